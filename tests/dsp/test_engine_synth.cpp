/*
 * Checks the parts of the tuned layers one at a time: the harmonic weights, the switch to the
 * octave below, the oscillator's phase and the silence of the layers when there is nothing to
 * play. The weights are computed directly, without an engine. For the octave and phase tests a
 * note is written into the engine's control state and silence is processed, so the pitch stays
 * where it was put. The last tests render normally and compare the output with the input sample
 * for sample.
 */
#include "dsp/Engine.h"
#include "dsp/TonalLayers.h"
#include "helpers/EngineProbe.h"
#include "helpers/EngineRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace
{
using kelv::Engine;
using kelv::Params;

constexpr double fs = 48000.0;

struct Weights
{
    float w[25];

    Weights (float f0, float focus, float maxHz)
    {
        // Filled with -1 first, so that a slot the function left unwritten would fail the checks
        // for zero, sum or count.
        std::fill (std::begin (w), std::end (w), -1.0f);
        kelv::TonalLayers::harmonicWeights (f0, focus, maxHz, w);
    }

    // Starts at slot 2, the first that can hold a weight, and ends with slot 24.
    float sum() const { return std::accumulate (w + 2, w + 25, 0.0f); }
    // Subtracting w, not w + 2, makes the result the harmonic number itself.
    int largest() const { return static_cast<int> (std::max_element (w + 2, w + 25) - w); }
    int nonZero() const { return static_cast<int> (std::count_if (w + 2, w + 25, [] (float x) { return x != 0.0f; })); }
};

TEST (HarmonicWeights, FormABellAroundTheFocus)
{
    const Weights a (55.0f, 400.0f, 3800.0f);
    EXPECT_EQ (a.w[0], 0.0f);
    EXPECT_EQ (a.w[1], 0.0f);
    // The highest, 24 x 55 = 1320 Hz, is well under the limit of 3800, so all 23 slots are used.
    EXPECT_EQ (a.nonZero(), 23);
    EXPECT_NEAR (a.sum(), 1.0f, 1.0e-6f);
    // The peak is harmonic 6 at 330 Hz, somewhat below the focus, which lies at 400 / 55 = 7.3.
    EXPECT_EQ (a.largest(), 6);
    EXPECT_NEAR (a.w[6], 0.102f, 0.001f);
    EXPECT_NEAR (a.w[2], 0.012f, 0.001f);

    const Weights low (55.0f, 100.0f, 3800.0f);
    EXPECT_NEAR (low.w[2], 0.488f, 0.001f);
    EXPECT_NEAR (low.w[3], 0.269f, 0.001f);
    EXPECT_EQ (low.largest(), 2);
}

TEST (HarmonicWeights, StopAtTheUpperLimit)
{
    const Weights limited (200.0f, 400.0f, 1000.0f);
    // Harmonics 2 to 5 reach 400 to 1000 Hz, so one that falls exactly on the limit still counts.
    // The remaining weights are scaled to sum to 1 again.
    EXPECT_EQ (limited.nonZero(), 4);
    for (int k = 2; k <= 5; ++k)
        EXPECT_GT (limited.w[k], 0.0f);
    EXPECT_NEAR (limited.sum(), 1.0f, 1.0e-6f);

    // At 2000 Hz even the second harmonic, 4000 Hz, is over the limit. A zero or negative
    // fundamental must give no weights either, not NaN.
    for (const float f0 : { 2000.0f, 0.0f, -55.0f })
    {
        const Weights none (f0, 400.0f, 3800.0f);
        EXPECT_EQ (none.nonZero(), 0) << f0;
        EXPECT_EQ (none.w[0], 0.0f);
        EXPECT_EQ (none.w[1], 0.0f);
    }
}

//==============================================================================
/** An engine whose layer fundamental sits at a given frequency with the gate shut;
    a silent input keeps every hop unvoiced, so nothing moves the note. */
struct NoteRig
{
    explicit NoteRig (float hz)
    {
        e.prepare (fs, 64);
        // Converts the frequency to a note number, 55 Hz giving 33. Target and current note are
        // set together, so no glide starts between them.
        kelv::EngineProbe::control (e).targetNote = kelv::EngineProbe::control (e).currentNote = 69.0f + 12.0f * std::log2 (hz / 440.0f);
    }

    void run (int samples, const Params& p)
    {
        std::vector<float> silence (static_cast<size_t> (samples)), outL (silence.size()), outR (silence.size());
        e.process (silence.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), samples, p);
    }

    Engine e;
};

TEST (OctaveDown, EngagesAtTwentyFourHertzAndLeavesBelowTwentyThree)
{
    Params p;
    p.subOct = true;

    struct Case
    {
        float hz;
        bool before, after;
    };
    const Case cases[] {
        { 55.0f, false, true },
        { 48.0f, false, true },  // f / 2 = 24 engages
        { 47.0f, false, false }, // 23.5: inside the hysteresis, stays as it was
        { 47.0f, true, true },
        { 45.9f, true, false },  // 22.95 leaves
        { 45.9f, false, false },
    };
    for (const auto& c : cases)
    {
        NoteRig rig (c.hz);
        // The outcome between 23 and 24 Hz depends on the earlier state, so each case sets it
        // before running.
        kelv::EngineProbe::control (rig.e).octaveDown = c.before;
        rig.run (64, p);
        EXPECT_EQ (kelv::EngineProbe::control (rig.e).octaveDown, c.after) << c.hz << " Hz, engaged before: " << c.before;
    }

    NoteRig off (55.0f);
    kelv::EngineProbe::control (off.e).octaveDown = true;
    // Switching the option off releases the octave at once, although 55 Hz is high enough to keep
    // it.
    off.run (64, Params {});
    EXPECT_FALSE (kelv::EngineProbe::control (off.e).octaveDown);
}

TEST (OctaveDown, CrossFadesThroughTwoFiveMillisecondStages)
{
    NoteRig rig (55.0f);
    Params p;
    p.subOct = true;
    // One sample is enough for the decision and the displayed frequency to change; only the mix
    // takes time to follow.
    rig.run (1, p);
    EXPECT_TRUE (kelv::EngineProbe::control (rig.e).octaveDown);
    EXPECT_EQ (rig.e.display().builtHz.load(), 27.5f);

    // Two equal one-pole stages reach 1 - (1 + x) exp (-x) after x time constants. This is one
    // half at x = 1.678, and 1.678 x 5 ms = 8.39 ms, or 403 samples.
    rig.run (402, p); // 8.39 ms in all: two 5 ms stages cross one half
    EXPECT_NEAR (kelv::EngineProbe::control (rig.e).octaveMix, 0.5f, 0.01f);
    rig.run (4800, p);
    EXPECT_GT (kelv::EngineProbe::control (rig.e).octaveMix, 0.999f);

    p.subOct = false;
    rig.run (403, p);
    EXPECT_FALSE (kelv::EngineProbe::control (rig.e).octaveDown);
    EXPECT_EQ (rig.e.display().builtHz.load(), 55.0f);
    EXPECT_NEAR (kelv::EngineProbe::control (rig.e).octaveMix, 0.5f, 0.01f);
}

TEST (Oscillator, PhaseStaysWithinTwoPeriodsUpToNyquist)
{
    for (const float hz : { 20.0f, 55.0f, 7000.0f, 23999.0f, 24000.0f })
    {
        NoteRig rig (hz);
        // One sample per call, so the phase is checked after every step. At 24000 Hz each step is
        // half a period, the largest tested.
        for (int i = 0; i < 2000; ++i)
        {
            rig.run (1, Params {});
            ASSERT_GE (kelv::EngineProbe::oscillatorPhase (rig.e), 0.0);
            // The range is two periods because the octave below uses half the phase. Wrapping
            // after one period would shift that half by pi and flip the sign of its sine.
            ASSERT_LT (kelv::EngineProbe::oscillatorPhase (rig.e), 4.0 * 3.14159265358979323846);
        }
    }
}

TEST (Layers, SilenceStaysSilentWithAnyColourAndDrive)
{
    for (const float color : { 0.0f, 0.5f, 1.0f })
    {
        Engine e;
        e.prepare (fs, 256);
        Params p;
        p.color = color;
        p.drive = 1.0f;
        p.sub = p.harm = 1.0f;
        p.subOct = true;
        const std::vector<float> silence (24000, 0.0f);
        const auto out = kelvtest::renderEngine (e, silence, &silence, p);
        // An asymmetric curve can turn zero input into a constant offset, so the comparison is
        // with exact silence.
        EXPECT_EQ (out.left, silence) << "colour " << color;
        EXPECT_EQ (out.right, silence);
    }
}

TEST (Layers, ShutGateAddsNothingToTheDrySignal)
{
    // The first voiced hop (sample 1440) cannot open the gate; the second (2880) can. Until the
    // first hop nothing is added; from it on the bridge stands in for the harmonic layer until
    // the gate opens, so without the bridge nothing is added until the second.
    for (const bool bridge : { true, false })
    {
        Engine e;
        e.prepare (fs, 256);
        if (! bridge)
            kelv::EngineProbe::withoutBridge (e);
        Params p;
        // The saturation does not wait for the gate and would add to the signal before the first
        // hop.
        p.drive = 0.0f;
        const auto bass = kelvtest::makeSine (55.0, fs, 0.1, 0.4);
        const auto out = kelvtest::renderEngine (e, bass, nullptr, p);
        for (size_t i = 0; i < (bridge ? 1440u : 2880u); ++i)
            ASSERT_EQ (out.left[i], bass[i]) << i << (bridge ? "" : ", without the bridge");
        if (bridge)
        {
            // Between the two hops the gate is still shut, so what is heard here can only be the
            // bridge.
            EXPECT_GT (kelvtest::rms (kelvtest::difference (out.left, bass), 1440, 2880), 0.001) << "the bridge stands in";
        }
    }
}

} // namespace
