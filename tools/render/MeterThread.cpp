/*
 * Passes audio from the caller to a worker thread through a ring of chunks, steered by two running
 * counts. handedOver minus measured is the number of chunks waiting or being measured, and each
 * count modulo the ring size gives a slot. Both counts change under the lock; samples are copied
 * and measured outside it, since a slot belongs to one side at a time.
 */
#include "MeterThread.h"

#include <algorithm>

namespace render
{

MeterThread::MeterThread (int numChannels, Measure m)
    : channels (std::clamp (numChannels, 1, 2)), measure (std::move (m)), chunks (chunksInFlight)
{
    for (auto& chunk : chunks)
        for (int c = 0; c < channels; ++c)
            chunk.samples[c].resize (chunkFrames);
    // Started last, once the chunks that run() reads have their storage.
    thread = std::thread ([this] { run(); });
}

MeterThread::~MeterThread()
{
    {
        std::lock_guard<std::mutex> l (lock);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void MeterThread::add (const float* const* data, int n)
{
    // A block may straddle chunks: with 16000 frames already in, 512 more split into 384 and 128.
    for (int done = 0; done < n;)
    {
        auto& chunk = chunks[filling];
        const int count = std::min (n - done, chunkFrames - chunk.frames);
        for (int c = 0; c < channels; ++c)
            std::copy (data[c] + done, data[c] + done + count, chunk.samples[c].begin() + chunk.frames);
        chunk.frames += count;
        done += count;
        if (chunk.frames == chunkFrames)
            handOver();
    }
}

void MeterThread::handOver()
{
    std::unique_lock<std::mutex> l (lock);
    ++handedOver;
    changed.notify_all();
    // The next chunk in the ring must be measured before it is filled again.
    changed.wait (l, [this] { return handedOver - measured < chunks.size(); });
    filling = handedOver % chunks.size();
    chunks[filling].frames = 0;
}

void MeterThread::finish()
{
    if (chunks[filling].frames > 0)
        handOver();
    std::unique_lock<std::mutex> l (lock);
    changed.wait (l, [this] { return measured == handedOver; });
}

void MeterThread::run()
{
    for (;;)
    {
        size_t next = 0;
        {
            std::unique_lock<std::mutex> l (lock);
            changed.wait (l, [this] { return stopping || measured < handedOver; });
            if (stopping)
                return;
            next = measured % chunks.size();
        }
        const auto& chunk = chunks[next];
        // For mono both pointers name channel 0, so data[1] is valid too.
        const float* data[2] { chunk.samples[0].data(), chunk.samples[channels - 1].data() };
        measure (data, chunk.frames);
        {
            std::lock_guard<std::mutex> l (lock);
            ++measured;
        }
        changed.notify_all();
    }
}

} // namespace render
