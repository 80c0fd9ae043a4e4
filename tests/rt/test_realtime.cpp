// The audio callback allocates nothing, takes no lock, waits for nothing and makes no system
// call, with every feature of the engine at work inside the counted blocks.

#include "PluginProcessor.h"
#include "RealtimeProbe.h"
#include "helpers/EngineProbe.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <semaphore.h>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
void setPlain (KelvaruneProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** Runs fn on a thread of its own, standing in for the host's audio thread. */
template <typename Fn>
void onAudioThread (Fn&& fn)
{
    std::thread audio (std::forward<Fn> (fn));
    audio.join();
}

void printTally (std::ostream& os, const kelvrt::Tally& t)
{
    os << t.allocations << " allocations, " << t.deallocations << " deallocations, " << t.locks << " locks, "
       << t.waits << " waits, " << t.systemCalls << " system calls";
}
} // namespace

namespace kelvrt
{
void PrintTo (const Tally& t, std::ostream* os) { printTally (*os, t); }
} // namespace kelvrt

//==============================================================================
// Without this the other test could pass because nothing is counted at all.
TEST (RealtimeProbe, CountsDeliberateAllocationsLocksWaitsAndSystemCalls)
{
    kelvrt::Tally tally;
    onAudioThread ([&] {
        // Through volatile pointers, so the compiler cannot drop the pairs.
        void* (*volatile allocateFn) (std::size_t) = std::malloc;
        void (*volatile freeFn) (void*) = std::free;
        std::mutex mutex;
        sem_t semaphore;
        sem_init (&semaphore, 0, 1);

        tally = kelvrt::countCalls ([&] {
            freeFn (allocateFn (64));
            ::operator delete (::operator new (32));
            ::operator delete[] (::operator new[] (32));
            mutex.lock();
            mutex.unlock();
            sem_wait (&semaphore);
            std::this_thread::yield();
            [[maybe_unused]] const auto written = ::write (-1, "", 0);
        });
        sem_destroy (&semaphore);
    });

    EXPECT_GE (tally.allocations, 3);
    EXPECT_GE (tally.deallocations, 3);
    EXPECT_GE (tally.locks, 1);
    EXPECT_GE (tally.waits, 2);
    EXPECT_GE (tally.systemCalls, 1);
}

//==============================================================================
struct Layout
{
    const char* name;
    juce::AudioChannelSet main, side;
};

void PrintTo (const Layout& layout, std::ostream* os) { *os << layout.name; }

class AudioCallback : public ::testing::TestWithParam<Layout>
{
};

TEST_P (AudioCallback, NeitherAllocatesNorLocksNorWaitsWithEveryFeatureOn)
{
    constexpr double fs = 48000.0;
    constexpr int maxBlock = 4096;

    KelvaruneProcessor proc;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (GetParam().main);
    layout.inputBuses.add (GetParam().side);
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (proc.setBusesLayout (layout));

    // Every layer, octave down, saturation, kick duck, phone check, the key learnt (AUTO).
    setPlain (proc, ids::sub, 100.0f);
    setPlain (proc, ids::subOct, 1.0f);
    setPlain (proc, ids::harm, 100.0f);
    setPlain (proc, ids::drive, 80.0f);
    setPlain (proc, ids::color, 60.0f);
    setPlain (proc, ids::duck, 100.0f);
    setPlain (proc, ids::phone, 1.0f);
    setPlain (proc, ids::key, 0.0f);
    proc.prepareToPlay (fs, maxBlock);

    // The tracker finishes an analysis every 30 ms: the largest blocks hold several hops.
    const auto& tracker = proc.engine.pitchTracker();
    ASSERT_LT (tracker.hop * tracker.decimation, maxBlock);

    // Eight seconds of a bass line that walks through A minor, kicks twice a second.
    std::vector<kelvtest::BassStep> steps;
    const double notes[] = { 45, 48, 52, 50, 43, 45, 40, 47 };
    for (int bar = 0; bar < 4; ++bar)
        for (const double note : notes)
            steps.push_back ({ note, note, 0.25, 0.0, 0.6 });
    const auto bass = kelvtest::makeBassLine (steps, fs);
    std::vector<double> onsets;
    for (double t = 0.1; t < 8.0; t += 0.5)
        onsets.push_back (t);
    const auto kicks = kelvtest::makeKicks (onsets, fs, static_cast<double> (bass.size()) / fs);

    juce::AudioBuffer<float> buffer (std::max (proc.getTotalNumInputChannels(), 2), maxBlock);
    juce::MidiBuffer midi;
    const int mainChannels = proc.getChannelCountOfBus (true, 0);
    const int inputs = proc.getTotalNumInputChannels();

    kelvrt::Tally tally;
    int blocks = 0;
    bool sawVoiced = false, sawGate = false, sawSidechain = false, sawDuck = false, sawOctaveDown = false;

    onAudioThread ([&] {
        const int sizes[] = { maxBlock, 512, 1, 37, maxBlock, 2000, 64 };
        std::size_t start = 0;
        for (int call = 0; start < bass.size(); ++call)
        {
            const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (sizes[call % 7]), bass.size() - start));

            // Between blocks, as a host would: fill the buffer, now and then automate a
            // parameter or ask for a relearn. None of this is counted.
            buffer.setSize (buffer.getNumChannels(), n, false, false, true);
            for (int ch = 0; ch < inputs; ++ch)
                buffer.copyFrom (ch, 0, (ch < mainChannels ? bass : kicks).data() + start, n);
            if (call % 40 == 20)
                setPlain (proc, ids::xover, call % 80 == 20 ? 140.0f : 90.0f);
            if (call % 40 == 30)
                setPlain (proc, ids::focus, call % 80 == 30 ? 900.0f : 300.0f);
            if (call == 150)
                proc.engine.requestRelearn();

            // A short bypassed stretch, then the resume that resets the engine.
            const bool bypassed = call >= 100 && call < 104;
            tally += kelvrt::countCalls ([&] {
                if (bypassed)
                    proc.processBlockBypassed (buffer, midi);
                else
                    proc.processBlock (buffer, midi);
            });

            sawVoiced = sawVoiced || proc.engine.display().pitchValid.load() == 1;
            sawGate = sawGate || proc.engine.display().gateLevel.load() > 0.5f;
            sawSidechain = sawSidechain || proc.engine.display().sidechainActive.load() == 1;
            sawDuck = sawDuck || proc.engine.display().duckDepth.load() > 0.1f;
            sawOctaveDown = sawOctaveDown || kelv::EngineProbe::control (proc.engine).octaveDown;
            start += static_cast<std::size_t> (n);
            ++blocks;
        }
    });

    EXPECT_EQ (tally.total(), 0) << [&] { std::ostringstream s; printTally (s, tally); return s.str(); }();
    EXPECT_EQ (tally.allocations, 0);
    EXPECT_EQ (tally.locks, 0);

    // The counted blocks did run every path.
    EXPECT_GT (blocks, 100);
    EXPECT_TRUE (sawVoiced);
    EXPECT_TRUE (sawGate);
    EXPECT_TRUE (sawSidechain);
    EXPECT_TRUE (sawDuck);
    EXPECT_TRUE (sawOctaveDown);
    EXPECT_GE (proc.engine.display().keyIndex.load(), 0) << "the key was never learnt";
    EXPECT_FALSE (proc.engine.relearnPending()) << "the relearn was never consumed";
}

INSTANTIATE_TEST_SUITE_P (Layouts, AudioCallback,
                          ::testing::Values (Layout { "StereoWithStereoSidechain", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
                                             Layout { "MonoWithMonoSidechain", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() }),
                          [] (const auto& info) { return std::string (info.param.name); });
