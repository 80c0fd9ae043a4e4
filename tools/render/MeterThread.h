#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace render
{

/** Runs a measurement of one signal on a thread of its own, beside the render. add() copies
    each block into a chunk and hands full chunks to the thread, which passes them on in the
    order they came; finish() hands over the last one and waits until all is measured. The
    measurement sees the same samples in the same order as it would block by block, only in
    larger pieces. A few chunks are in flight at most: a render that outruns its meter waits
    for it rather than piling up the file in memory. */
class MeterThread final
{
public:
    using Measure = std::function<void (const float* const* data, int n)>;

    /** numChannels: 1 or 2. measure is called on the thread, never on the caller's. */
    MeterThread (int numChannels, Measure measure);

    /** Stops the thread; what was not measured yet is dropped (finish() first to keep it). */
    ~MeterThread();

    MeterThread (const MeterThread&) = delete;
    MeterThread& operator= (const MeterThread&) = delete;

    void add (const float* const* data, int n);

    /** Measures what is left and returns when measure has seen every sample added. */
    void finish();

    static constexpr int chunkFrames = 16384;
    static constexpr int chunksInFlight = 4;

private:
    struct Chunk
    {
        std::vector<float> samples[2];
        int frames = 0;
    };

    void handOver(); // the filling chunk to the thread; waits for a free one
    void run();

    const int channels;
    Measure measure;
    std::vector<Chunk> chunks; // a ring: the thread reads where the caller wrote before
    size_t filling = 0;        // the chunk add() writes into
    size_t handedOver = 0;     // chunks handed to the thread, ever
    size_t measured = 0;       // chunks the thread has finished with, ever

    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    std::thread thread;
};

} // namespace render
