// The processor shared by the host's audio thread and the message thread, as in a real
// session: while audio runs (with the host automating a parameter now and then, and a bypassed
// stretch here and there), the message thread moves parameters, applies presets, saves and
// restores state, asks for relearns and reads the display feed the way the editor does.

#include "PluginProcessor.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 256;

void setPlain (KelvaruneProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->beginChangeGesture();
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
    param->endChangeGesture();
}

/** What the editor and the listen display read, checked for values they could not draw. */
struct DisplayCheck
{
    int bad = 0;
    int reads = 0;

    void read (const KelvaruneProcessor& proc)
    {
        bool ok = true;
        kelv::forEachDisplayValue (
            [&] (const kelv::DisplayValue& v, const auto& value)
            {
                const auto x = static_cast<float> (value.load());
                ok = ok && x >= v.lowest && x <= v.highest; // false for NaN
            },
            proc.engine.display());

        const auto p = proc.readParams();
        ok = ok && p.xover >= 60.0f && p.xover <= 220.0f && p.key >= 0 && p.key <= 12 && p.scale >= 0 && p.scale <= 2;
        ok = ok && proc.currentPreset.load() >= -2 && proc.currentPreset.load() <= 7;

        bad += ok ? 0 : 1;
        ++reads;
    }
};
} // namespace

TEST (Threads, AudioAndMessageThreadsShareTheProcessor)
{
    KelvaruneProcessor proc;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (proc.setBusesLayout (layout));
    setPlain (proc, ids::subOct, 1.0f);
    proc.prepareToPlay (fs, blockSize);

    std::vector<kelvtest::BassStep> steps;
    for (const double note : { 45.0, 48.0, 52.0, 43.0, 40.0, 47.0 })
        steps.push_back ({ note, note, 0.3, 0.0, 0.7 });
    const auto bass = kelvtest::makeBassLine (steps, fs);
    const auto kicks = kelvtest::makeKicks ({ 0.1, 0.6, 1.1, 1.6 }, fs, static_cast<double> (bass.size()) / fs);

    constexpr int totalBlocks = 2400; // about 13 s of audio
    std::atomic<bool> audioDone { false };
    std::atomic<int> blocksDone { 0 };
    bool outputOk = true;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (4, blockSize);
        juce::MidiBuffer midi;
        std::size_t pos = 0;
        for (int b = 0; b < totalBlocks; ++b)
        {
            if (pos + blockSize > bass.size())
                pos = 0;
            buffer.copyFrom (0, 0, bass.data() + pos, blockSize);
            buffer.copyFrom (1, 0, bass.data() + pos, blockSize, 0.7f);
            buffer.copyFrom (2, 0, kicks.data() + pos, blockSize);
            buffer.copyFrom (3, 0, kicks.data() + pos, blockSize);
            pos += blockSize;

            // Host automation arrives on the audio thread.
            if (b % 50 == 25)
                proc.apvts.getParameter (ids::drive)->setValueNotifyingHost (static_cast<float> (b % 7) / 7.0f);

            if (b % 97 < 3)
                proc.processBlockBypassed (buffer, midi);
            else
                proc.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float y = buffer.getSample (ch, i);
                    outputOk = outputOk && std::isfinite (y) && std::abs (y) <= 1.0f;
                }
            blocksDone.store (b + 1);
        }
        audioDone.store (true);
    });

    DisplayCheck display;
    juce::MemoryBlock saved;
    int restores = 0, presets = 0;
    for (int round = 0; ! audioDone.load(); ++round)
    {
        switch (round % 6)
        {
            case 0:
                setPlain (proc, ids::xover, 60.0f + static_cast<float> ((round * 37) % 160));
                setPlain (proc, ids::focus, 150.0f + static_cast<float> ((round * 131) % 1350));
                setPlain (proc, ids::key, static_cast<float> (round % 13));
                setPlain (proc, ids::scale, static_cast<float> (round % 3));
                setPlain (proc, ids::output, -12.0f + static_cast<float> (round % 24));
                break;
            case 1:
                proc.applyPreset ((round / 6) % 8);
                ++presets;
                break;
            case 2:
                saved.reset();
                proc.getStateInformation (saved);
                break;
            case 3:
                proc.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
                ++restores;
                break;
            case 4:
                if (round % 24 == 4)
                    proc.engine.requestRelearn();
                display.read (proc);
                break;
            default:
                // Timers of the parameter tree, as the message loop would run them.
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                display.read (proc);
                break;
        }
    }
    audio.join();

    EXPECT_TRUE (outputOk);
    EXPECT_EQ (display.bad, 0) << "of " << display.reads << " reads";
    EXPECT_GT (restores, 10);
    EXPECT_GT (presets, 10);
    EXPECT_EQ (blocksDone.load(), totalBlocks);

    // With the audio stopped, a saved state still restores exactly.
    proc.applyPreset (5);
    juce::MemoryBlock before, after;
    proc.getStateInformation (before);
    setPlain (proc, ids::mix, 10.0f);
    proc.setStateInformation (before.getData(), static_cast<int> (before.getSize()));
    proc.getStateInformation (after);
    EXPECT_EQ (before, after);
    EXPECT_EQ (proc.currentPreset.load(), 5);
}
