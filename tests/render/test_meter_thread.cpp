// The thread that measures beside the render: every sample reaches the measurement once, in
// order, whatever the sizes of the blocks handed to it; and it can be left at any point.
#include "MeterThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
/** A stereo ramp handed over in blocks of the given sizes, in turn. */
std::vector<float> feed (render::MeterThread& meter, int total, const std::vector<int>& blocks, float rightOffset)
{
    std::vector<float> left (static_cast<size_t> (total)), right (left.size());
    for (int i = 0; i < total; ++i)
    {
        left[static_cast<size_t> (i)] = static_cast<float> (i);
        right[static_cast<size_t> (i)] = static_cast<float> (i) + rightOffset;
    }
    for (int pos = 0, b = 0; pos < total; ++b)
    {
        const int n = std::min (blocks[static_cast<size_t> (b) % blocks.size()], total - pos);
        const float* data[2] { left.data() + pos, right.data() + pos };
        meter.add (data, n);
        pos += n;
    }
    return left;
}
} // namespace

TEST (MeterThread, MeasuresEverySampleOnceAndInOrder)
{
    constexpr int chunk = render::MeterThread::chunkFrames;
    struct Case
    {
        int total;
        std::vector<int> blocks;
    };
    // Less than a chunk, exactly a ring of chunks, many rings in odd blocks, a block longer than the ring.
    const std::vector<Case> cases { { 1000, { 64 } },
                                    { chunk * render::MeterThread::chunksInFlight, { 512 } },
                                    { chunk * 11 + 5, { 1, 7, 4096, 333 } },
                                    { chunk * 9 + 3, { chunk * 6 } } };
    for (const auto& c : cases)
    {
        std::vector<float> seenLeft;
        bool rightFollowsLeft = true;
        {
            render::MeterThread meter (2, [&] (const float* const* data, int n) {
                // A slow measurement: the render must wait for it, not overwrite what it reads.
                std::this_thread::sleep_for (std::chrono::microseconds (50));
                for (int i = 0; i < n; ++i)
                {
                    seenLeft.push_back (data[0][i]);
                    rightFollowsLeft = rightFollowsLeft && data[1][i] == data[0][i] + 0.5f;
                }
            });
            const auto sent = feed (meter, c.total, c.blocks, 0.5f);
            meter.finish();
            EXPECT_EQ (seenLeft, sent) << c.total << " samples";
        }
        EXPECT_TRUE (rightFollowsLeft) << c.total << " samples";
    }
}

TEST (MeterThread, MonoAndAnEmptyFinishAndAnAbandonedRun)
{
    int seen = 0;
    {
        render::MeterThread meter (1, [&] (const float* const* data, int n) {
            for (int i = 0; i < n; ++i)
                seen += data[0][i] == static_cast<float> (seen) ? 1 : 0;
        });
        meter.finish(); // nothing added yet
        feed (meter, 40000, { 1000 }, 0.0f);
        meter.finish();
        EXPECT_EQ (seen, 40000);
    }

    // A render that fails half-way destroys its meters unfinished: that must neither hang nor
    // measure further.
    std::atomic<int> calls { 0 };
    {
        render::MeterThread meter (2, [&] (const float* const*, int) {
            ++calls;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        });
        feed (meter, render::MeterThread::chunkFrames * 3, { 512 }, 0.0f);
    }
    EXPECT_LE (calls.load(), 3);
}
