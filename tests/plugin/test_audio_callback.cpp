#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double fs = 48000.0;

// Takes the value in the parameter's own units and converts it, since the host-facing setter
// expects 0 to 1. The id must name an existing parameter.
void setPlain (KelvaruneProcessor& p, const juce::String& id, float plain)
{
    auto* r = p.apvts.getParameter (id);
    r->setValueNotifyingHost (r->convertTo0to1 (plain));
}

// The offset counts samples and shifts the phase, so a sine can carry on from an earlier block. At
// 48000 Hz a 100 Hz tone repeats every 480 samples.
void fillSine (juce::AudioBuffer<float>& b, int channel, float freq, float amp, int offset = 0)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (channel, i, amp * std::sin (2.0f * juce::MathConstants<float>::pi * freq * float (i + offset) / float (fs)));
}

struct Fixture : ::testing::Test
{
    KelvaruneProcessor proc;
    juce::MidiBuffer midi;

    void prepare (const juce::AudioChannelSet& main, const juce::AudioChannelSet& side)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (main);
        layout.inputBuses.add (side);
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (proc.setBusesLayout (layout));
        proc.prepareToPlay (fs, 512);
    }

    // Host buffer: max(inputs, outputs) channels, inputs in bus order.
    juce::AudioBuffer<float> hostBuffer (int samples)
    {
        // Mono input with no sidechain has one input but two outputs, so the buffer gets two
        // channels. Mono plus mono sidechain also gives two, with channel 1 serving as sidechain
        // on the way in and right output on the way out.
        const int ch = std::max (proc.getTotalNumInputChannels(), proc.getTotalNumOutputChannels());
        juce::AudioBuffer<float> b (ch, samples);
        b.clear();
        return b;
    }
};
} // namespace

TEST_F (Fixture, DryPathIsSoftClippedInputWhenLayersAreOff)
{
    prepare (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled());
    setPlain (proc, ids::mix, 0.0f);
    auto b = hostBuffer (512);
    for (int i = 0; i < 512; ++i)
    {
        b.setSample (0, i, 0.5f);
        b.setSample (1, i, -2.0f);
    }
    proc.processBlock (b, midi);
    // The left value is inside the clipper's range and must come back exactly; the right one,
    // -2.0, must stop at -1.0.
    EXPECT_EQ (b.getSample (0, 511), 0.5f);
    EXPECT_EQ (b.getSample (1, 511), -1.0f);
}

TEST_F (Fixture, MonoInputIsHeardOnBothOutputs)
{
    prepare (juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled());
    setPlain (proc, ids::mix, 0.0f);
    auto b = hostBuffer (256);
    ASSERT_EQ (b.getNumChannels(), 2);
    fillSine (b, 0, 220.0f, 0.3f);
    fillSine (b, 1, 1000.0f, 0.9f); // whatever the host leaves in the right output channel
    // The callback overwrites b in place, so the expected samples have to be saved first.
    const juce::AudioBuffer<float> in (b);
    proc.processBlock (b, midi);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (b.getSample (0, i), in.getSample (0, i));
        // Compared with channel 0 of the input: the 1000 Hz tone placed in channel 1 must be
        // replaced, not mixed in.
        ASSERT_EQ (b.getSample (1, i), in.getSample (0, i));
    }
}

TEST_F (Fixture, MonoSidechainOnMonoInputIsReadBeforeTheOutputOverwritesIt)
{
    // Mono input: the host buffer's second channel is the sidechain's only channel and
    // also the right output. A kick there must still reach the duck.
    prepare (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono());
    auto b = hostBuffer (4800);
    ASSERT_EQ (b.getNumChannels(), 2);
    for (int i = 0; i < 4800; ++i)
        b.setSample (1, i, i < 200 ? 0.9f : 0.0f);
    proc.processBlock (b, midi);
    EXPECT_EQ (proc.engine.display().sidechainActive.load(), 1);
}

TEST_F (Fixture, SidechainDisabledMeansNoSidechain)
{
    prepare (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled());
    auto b = hostBuffer (4800);
    proc.processBlock (b, midi);
    EXPECT_EQ (proc.engine.display().sidechainActive.load(), 0);
    EXPECT_EQ (proc.engine.display().duckDepth.load(), 0.0f);
}

TEST_F (Fixture, BypassPassesDryAndTheNextBlockStartsFromAResetEngine)
{
    prepare (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled());
    auto warm = hostBuffer (1000);
    fillSine (warm, 0, 55.0f, 0.5f);
    fillSine (warm, 1, 55.0f, 0.5f);
    proc.processBlock (warm, midi);
    ASSERT_NE (proc.engine.pitchTracker().writePos, 0);

    // The first 5 ms fade the processed sound out; then the input passes as it came.
    const int fade = static_cast<int> (KelvaruneProcessor::bypassFadeSeconds * fs);
    for (int k = 0; k < 3; ++k)
    {
        auto b = hostBuffer (300);
        fillSine (b, 0, 100.0f, 0.4f);
        fillSine (b, 1, 150.0f, 0.3f);
        const juce::AudioBuffer<float> in (b);
        proc.processBlockBypassed (b, midi);
        for (int i = k == 0 ? fade : 0; i < 300; ++i)
        {
            ASSERT_EQ (b.getSample (0, i), in.getSample (0, i));
            ASSERT_EQ (b.getSample (1, i), in.getSample (1, i));
        }
    }

    // An empty block neither processes nor consumes the pending reset.
    auto empty = hostBuffer (0);
    proc.processBlock (empty, midi);

    // After the reset the tracker has stored exactly this block's decimated samples (sound:
    // a reset tracker passes over digital silence).
    const int n = 3 * proc.engine.pitchTracker().decimation + 1;
    auto b = hostBuffer (n);
    fillSine (b, 0, 100.0f, 0.4f);
    fillSine (b, 1, 100.0f, 0.4f);
    proc.processBlock (b, midi);
    EXPECT_EQ (proc.engine.pitchTracker().writePos, 3);

    // Only once: the following block carries on.
    auto c = hostBuffer (n);
    fillSine (c, 0, 100.0f, 0.4f);
    fillSine (c, 1, 100.0f, 0.4f);
    proc.processBlock (c, midi);
    EXPECT_GT (proc.engine.pitchTracker().writePos, 3);
}

TEST_F (Fixture, BypassedMonoInputIsCopiedToTheRightOutput)
{
    prepare (juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled());
    auto b = hostBuffer (128);
    fillSine (b, 0, 300.0f, 0.7f);
    proc.processBlockBypassed (b, midi);
    // hostBuffer cleared the right channel, so it can match the sine on the left only if the
    // callback copied it there.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (b.getSample (1, i), b.getSample (0, i));
}

TEST_F (Fixture, BypassReleasedHalfwayThroughItsFadeGoesBackWithoutAResetOnBothSidesOfAMonoInput)
{
    // Two processors hear the same mono note; the second is bypassed for 128 samples, less
    // than the 240 of its fade, so its engine runs on throughout and is not reset.
    prepare (juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled());
    KelvaruneProcessor plain;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (plain.setBusesLayout (layout));
    plain.prepareToPlay (fs, 512);

    constexpr int block = 64;
    float largestDifference = 0.0f, differenceAfterFade = 0.0f, sideMismatch = 0.0f;
    for (int k = 0; k < 400; ++k)
    {
        auto b = hostBuffer (block);
        fillSine (b, 0, 98.0f, 0.5f, k * block);
        fillSine (b, 1, 3000.0f, 0.9f); // whatever the host leaves in the right output channel
        auto reference = b;
        plain.processBlock (reference, midi);
        if (k == 300 || k == 301)
            proc.processBlockBypassed (b, midi);
        else
            proc.processBlock (b, midi);

        for (int i = 0; i < block; ++i)
        {
            const auto difference = std::abs (b.getSample (0, i) - reference.getSample (0, i));
            largestDifference = std::max (largestDifference, difference);
            if (k >= 304)
                differenceAfterFade = std::max (differenceAfterFade, difference);
            sideMismatch = std::max (sideMismatch, std::abs (b.getSample (1, i) - b.getSample (0, i)));
        }
    }
    EXPECT_GT (largestDifference, 1.0e-3f) << "the bypass should have faded the layers partly out";
    EXPECT_EQ (differenceAfterFade, 0.0f) << "once faded back in, the output is the uninterrupted one";
    EXPECT_EQ (sideMismatch, 0.0f) << "a mono input is heard alike on both sides, also while fading";
}

TEST_F (Fixture, BypassedFromTheFirstBlockAfterPreparePassesTheInputAsItCame)
{
    // Nothing processed has been heard since the host prepared the plug-in (a project opened with
    // it bypassed, playback started again, a new rate chosen while bypassed), so there is nothing
    // to fade out: with OUTPUT at +12 dB a fade would start the playback with a burst. A release
    // afterwards still fades the processed sound in from the dry input.
    prepare (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled());
    setPlain (proc, ids::output, 12.0f);
    for (const char* moment : { "the first block", "a block after prepareToPlay while bypassed" })
    {
        SCOPED_TRACE (moment);
        proc.prepareToPlay (fs, 512);
        for (int k = 0; k < 2; ++k)
        {
            auto b = hostBuffer (128);
            fillSine (b, 0, 55.0f, 0.2f, k * 128);
            fillSine (b, 1, 55.0f, 0.2f, k * 128);
            const juce::AudioBuffer<float> in (b);
            proc.processBlockBypassed (b, midi);
            for (int i = 0; i < 128; ++i)
            {
                ASSERT_EQ (b.getSample (0, i), in.getSample (0, i)) << "block " << k << ", sample " << i;
                ASSERT_EQ (b.getSample (1, i), in.getSample (1, i)) << "block " << k << ", sample " << i;
            }
        }
    }

    auto b = hostBuffer (512);
    fillSine (b, 0, 55.0f, 0.2f, 256);
    fillSine (b, 1, 55.0f, 0.2f, 256);
    const juce::AudioBuffer<float> in (b);
    proc.processBlock (b, midi);
    const int fade = static_cast<int> (KelvaruneProcessor::bypassFadeSeconds * fs);
    EXPECT_LT (std::abs (b.getSample (0, 0) - in.getSample (0, 0)), 0.02f) << "the release starts from the dry input";
    EXPECT_NEAR (b.getSample (0, fade + 10) / in.getSample (0, fade + 10), 4.0f, 0.5f) << "and ends at +12 dB";
}
