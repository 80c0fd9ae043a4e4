/*
 * Checks the kick detector and its ducking envelope sample by sample, then the saturation layer by
 * its spectrum. The ducking tests feed a sidechain to an engine with silent input and read the
 * envelope, the position in the rise and the smoothed values through the probe. An onset starts a
 * short rise to 1, the envelope holds there while the onset lasts, then decays. The shaping tests
 * turn the tuned layers off and subtract the input, so only the saturation remains.
 */
#include "dsp/Engine.h"
#include "helpers/EngineProbe.h"
#include "helpers/EngineRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using kelv::Engine;
using kelv::Params;

/** Feeds a sidechain one sample per block so the duck state can be read after every sample. */
struct DuckRig
{
    // The engine is prepared for blocks of one sample, matching the single sample that step
    // passes.
    explicit DuckRig (double rate = 48000.0) { e.prepare (rate, 1); }

    // The right channel is handed over only when stereo is true; otherwise its pointer is null and
    // the default NaN stays out of the engine.
    void step (float sc, float scRight = std::numeric_limits<float>::signaling_NaN(), bool stereo = false)
    {
        const float in = 0.0f;
        float outL = 0.0f, outR = 0.0f;
        e.process (&in, nullptr, &sc, stereo ? &scRight : nullptr, &outL, &outR, 1, params);
    }

    // Rebuilds the gain on the layers from the smoothed envelope and the smoothed depth: 1 leaves
    // them alone, 0 silences them.
    float duckGain() { return 1.0f - kelv::EngineProbe::kick (e).smoothed * kelv::EngineProbe::smoothers (e).smoothed[kelv::Smoothers::Duck]; }

    Engine e;
    Params params;
};

TEST (KickDuck, RiseTakesTwoMillisecondsAlongAnSCurve)
{
    // Two milliseconds in whole samples: 44100 Hz gives 88.2, which becomes 88.
    for (const auto& [rate, rampLength] : { std::pair { 48000.0, 96 }, std::pair { 44100.0, 88 }, std::pair { 8000.0, 16 } })
    {
        DuckRig rig (rate);
        rig.params.duck = 1.0f;
        EXPECT_EQ (kelv::EngineProbe::kick (rig.e).rampLength, rampLength);

        // Silence first, so that the step that follows is a clear onset and not part of the
        // start-up.
        for (int i = 0; i < 100; ++i)
            rig.step (0.0f);
        EXPECT_EQ (kelv::EngineProbe::kick (rig.e).envelope, 0.0f);

        rig.step (0.5f); // the onset fires at the first sample of the click
        ASSERT_EQ (kelv::EngineProbe::kick (rig.e).rampPos, 1);
        float previous = kelv::EngineProbe::kick (rig.e).envelope;
        // The onset was sample 1 and this loop covers 2 to rampLength - 1, leaving exactly one
        // more sample to finish. At 48 kHz that is 1, then 2 to 95, then 96.
        for (int i = 2; i < rampLength; ++i)
        {
            rig.step (0.5f);
            ASSERT_GT (kelv::EngineProbe::kick (rig.e).envelope, previous);
            ASSERT_LT (kelv::EngineProbe::kick (rig.e).envelope, 1.0f);
            previous = kelv::EngineProbe::kick (rig.e).envelope;
        }
        rig.step (0.5f);
        EXPECT_EQ (kelv::EngineProbe::kick (rig.e).envelope, 1.0f) << rate;
        // A position of -1 means that no rise is running.
        EXPECT_EQ (kelv::EngineProbe::kick (rig.e).rampPos, -1);
    }
}

TEST (KickDuck, HoldsWhileTheOnsetLastsThenFallsWithNinetyMilliseconds)
{
    DuckRig rig;
    rig.params.duck = 1.0f;
    for (int i = 0; i < 100; ++i)
        rig.step (0.0f);

    // A step to 0.5: the fast envelope stays above 2.2 x the slow one for about 12 ms.
    int held = 0;
    // The envelope is still low during the rise, so the other two conditions keep the loop going
    // until the top is reached. After that only the envelope decides, and the loop ends when it
    // begins to fall.
    while (kelv::EngineProbe::kick (rig.e).envelope > 0.9999f || kelv::EngineProbe::kick (rig.e).rampPos >= 0 || held < 96)
    {
        rig.step (0.5f);
        ++held;
        // By 300 samples, 6.25 ms, the rise is over and the smoothing has settled, so the gain can
        // be judged.
        if (held > 300 && kelv::EngineProbe::kick (rig.e).envelope == 1.0f)
        {
            EXPECT_LT (rig.duckGain(), 1.0e-3f); // the layers are silent while the kick holds
        }
        // Ends the test after one second if the envelope never lets go.
        ASSERT_LT (held, 48000);
    }
    std::printf ("[          ] duck held for %.2f ms\n", held / 48.0);
    // Counted from the step itself, so the 2 ms rise is included.
    EXPECT_NEAR (held / 48.0, 12.0, 2.0);

    const float start = kelv::EngineProbe::kick (rig.e).envelope;
    // The sidechain stays at 0.5 during the fall, which shows that a lasting level does not hold
    // the duck once the onset is over.
    for (int i = 0; i < 4320; ++i) // 90 ms
        rig.step (0.5f);
    EXPECT_NEAR (kelv::EngineProbe::kick (rig.e).envelope / start, std::exp (-1.0f), 0.002f);
}

TEST (KickDuck, OnsetAtFullDuckSnapsToOneWithoutANewRise)
{
    DuckRig rig;
    for (int i = 0; i < 100; ++i)
        rig.step (0.0f);
    // Setting the envelope by hand puts it just above 0.999, where a new onset has nothing worth
    // ramping and jumps to the top.
    kelv::EngineProbe::kick (rig.e).envelope = 0.9995f;
    rig.step (0.5f);
    EXPECT_EQ (kelv::EngineProbe::kick (rig.e).envelope, 1.0f);
    EXPECT_EQ (kelv::EngineProbe::kick (rig.e).rampPos, -1);

    // Below 0.999 a rise starts from where the envelope stands.
    DuckRig partial;
    for (int i = 0; i < 100; ++i)
        partial.step (0.0f);
    kelv::EngineProbe::kick (partial.e).envelope = 0.4f;
    partial.step (0.5f);
    EXPECT_EQ (kelv::EngineProbe::kick (partial.e).rampStart, 0.4f);
    EXPECT_GT (kelv::EngineProbe::kick (partial.e).envelope, 0.4f);
    // The S-curve starts flat, so its first sample moves only slightly from 0.4.
    EXPECT_LT (kelv::EngineProbe::kick (partial.e).envelope, 0.401f);
}

TEST (KickDuck, SteadyToneDucksOnlyOnce)
{
    DuckRig rig;
    const auto tone = kelvtest::makeSine (100.0, 48000.0, 3.0, 0.5);
    int rises = 0;
    for (const float x : tone)
    {
        rig.step (x);
        // The position equals 1 only on the first sample of a rise, so each rise is counted once.
        rises += kelv::EngineProbe::kick (rig.e).rampPos == 1 ? 1 : 0;
    }
    EXPECT_EQ (rises, 1);
    // Three seconds are over 30 time constants of 90 ms, so the single duck at the start has long
    // died away.
    EXPECT_LT (kelv::EngineProbe::kick (rig.e).envelope, 1.0e-6f);
}

TEST (KickDuck, QuietOrCancellingSidechainNeverDucks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    DuckRig rig;
    for (int i = 0; i < 4800; ++i)
    {
        rig.step (0.0f);
        // A NaN sample must count as silence; if it entered the envelopes it would stay there and
        // spoil every later value.
        rig.step (nan);
        rig.step (0.5f, -0.5f, true); // a stereo sidechain is averaged
    }
    EXPECT_EQ (kelv::EngineProbe::kick (rig.e).envelope, 0.0f);
    EXPECT_EQ (kelv::EngineProbe::kick (rig.e).smoothed, 0.0f);
    EXPECT_EQ (rig.e.display().sidechainActive.load(), 0);
    EXPECT_EQ (rig.e.display().duckDepth.load(), 0.0f);
}

TEST (KickDuck, SidechainCountsAsActiveForAboutSevenSecondsAfterAPeak)
{
    Engine e;
    e.prepare (48000.0, 480);
    std::vector<float> sc (480, 0.0f), in (480, 0.0f), out (480);
    // A single sample at full level, cleared after the first block, so what follows measures only
    // how long the peak is remembered.
    sc[0] = 1.0f;

    double lastActive = 0.0;
    for (int block = 0; block < 800; ++block)
    {
        e.process (in.data(), nullptr, sc.data(), nullptr, out.data(), out.data(), 480, Params {});
        sc[0] = 0.0f;
        if (e.display().sidechainActive.load() == 1)
            lastActive = (block + 1) * 0.01;
    }
    std::printf ("[          ] sidechain active for %.2f s\n", lastActive);
    EXPECT_NEAR (lastActive, 6.9, 0.02);

    // Without a sidechain the peak hold is forgotten at once.
    sc[0] = 1.0f;
    e.process (in.data(), nullptr, sc.data(), nullptr, out.data(), out.data(), 480, Params {});
    EXPECT_EQ (e.display().sidechainActive.load(), 1);
    // A null pointer means that no sidechain is connected, unlike the silent one above, which
    // stays active for seconds.
    e.process (in.data(), nullptr, nullptr, nullptr, out.data(), out.data(), 480, Params {});
    EXPECT_EQ (e.display().sidechainActive.load(), 0);
    EXPECT_EQ (kelv::EngineProbe::kick (e).peak, 0.0f);
    EXPECT_EQ (e.display().duckDepth.load(), 0.0f);
}

TEST (KickDuck, DepthZeroLeavesTheLayersAlone)
{
    const auto bass = kelvtest::makeBassLine ({ { 33, 33, 1.5 } }, 48000.0);
    const auto kicks = kelvtest::makeKicks ({ 0.5, 1.0 }, 48000.0, 1.5);
    Params p;
    p.duck = 0.0f;

    Engine plain, ducked;
    plain.prepare (48000.0, 256);
    ducked.prepare (48000.0, 256);
    const auto reference = kelvtest::renderEngine (plain, bass, nullptr, p);
    // The display shows only the latest depth, so the maximum is gathered after every block.
    float deepest = 0.0f;
    const auto out = kelvtest::renderEngine (ducked, bass, &kicks, p, 256,
                                             [&] (Engine& e, size_t) { deepest = std::max (deepest, e.display().duckDepth.load()); });
    EXPECT_EQ (out.left, reference.left);
    EXPECT_EQ (deepest, 0.0f);
    // Guards against passing for the wrong reason: the kicks were detected, and only the depth of
    // 0 kept them from the layers.
    EXPECT_GT (kelv::EngineProbe::kick (ducked).envelope + kelv::EngineProbe::kick (ducked).smoothed, 0.0f); // the detector did run
}

//==============================================================================
/** The saturation layer alone (no sub, no harmonics) for a 55 Hz sine of the given level. */
std::vector<float> shapedLayer (float drive, float color, double amplitude)
{
    Engine e;
    e.prepare (48000.0, 256);
    Params p;
    // With both tuned layers at zero, whatever differs from the input comes from the saturation.
    p.sub = p.harm = 0.0f;
    p.drive = drive;
    p.color = color;
    const auto bass = kelvtest::makeSine (55.0, 48000.0, 1.0, amplitude);
    return kelvtest::difference (kelvtest::renderEngine (e, bass, nullptr, p).left, bass);
}

TEST (Shaping, AddsOnlyOvertonesAboveTheCrossover)
{
    const auto layer = shapedLayer (1.0f, 0.0f, 0.1);
    // Only the second half second is measured, after the filters and level followers have settled.
    const auto amp = [&] (double hz) { return kelvtest::toneAmplitude (layer, 24000, 24000, hz, 48000.0); };

    std::printf ("[          ] drive 1, colour 0: 55 Hz %.5f, 165 Hz %.5f, 275 Hz %.5f, 385 Hz %.5f\n",
                 amp (55), amp (165), amp (275), amp (385));
    EXPECT_GT (amp (275), 0.01);       // odd overtones from the symmetric curve
    EXPECT_GT (amp (385), 0.005);
    // Driven this hard the low band is nearly a square wave, whose fundamental is three times
    // its third harmonic; the high-pass leaves it well below.
    EXPECT_LT (amp (55), 0.15 * amp (165));
    EXPECT_LT (amp (220), 1.0e-3 * amp (275)); // no even overtones without colour
}

TEST (Shaping, ColourAddsEvenOvertonesAndDriveZeroAddsNothing)
{
    const auto coloured = shapedLayer (1.0f, 1.0f, 0.1);
    // 220 Hz is the fourth harmonic, the same one that had to be missing without colour.
    EXPECT_GT (kelvtest::toneAmplitude (coloured, 24000, 24000, 220.0, 48000.0), 0.005);

    // Colour is at full here, so this also shows that it adds nothing by itself when drive is 0.
    const auto clean = shapedLayer (0.0f, 1.0f, 0.3);
    for (const float x : clean)
        ASSERT_EQ (x, 0.0f);
}

} // namespace
