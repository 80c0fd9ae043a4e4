/*
 * These tests drive the engine block by block and pin down its contract at the edges: unprepared
 * use, empty blocks, damaged samples, out-of-range parameters and rates, and a state that has gone
 * bad. A typical case prepares an engine, runs process on short buffers and compares the output,
 * the engine's own members or the display feed with values worked out by hand. Many use the
 * dry-only parameters, so that the expected output is plain input times gain. Smoothed parameters
 * jump to their targets in the first block after a prepare or reset and glide in later ones, so
 * the order of process and reset calls decides what a test sees.
 */
#include "dsp/Engine.h"
#include "helpers/EngineRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using kelv::Engine;
using kelv::Params;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/** Processes one mono block of constant input with fresh output buffers. */
std::vector<float> processConstant (Engine& e, float value, int n, const Params& p)
{
    // The two outputs take their size from the input declared before them in the same statement,
    // so the order of the three matters.
    std::vector<float> in (static_cast<size_t> (n), value), outL (in.size()), outR (in.size());
    e.process (in.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), n, p);
    // With no right input both outputs must be identical. A NaN in the output fails here too,
    // since it never equals itself.
    EXPECT_EQ (outL, outR);
    return outL;
}

//==============================================================================
TEST (EngineFrame, UnpreparedEngineCopiesItsInput)
{
    Engine e;
    const std::vector<float> left { 0.1f, -2.0f, 5.0f, nan }, right { 0.3f, 0.4f, -0.5f, 0.6f };
    std::vector<float> outL (4), outR (4);

    e.process (left.data(), right.data(), nullptr, nullptr, outL.data(), outR.data(), 4, Params {});
    // The right channel can be compared whole. The left one holds a NaN, which equals nothing, so
    // it is checked sample by sample.
    EXPECT_EQ (outR, right);
    EXPECT_EQ (outL[2], 5.0f); // no clip, no repair
    EXPECT_TRUE (std::isnan (outL[3]));

    e.process (right.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), 4, Params {});
    EXPECT_EQ (outL, right);
    EXPECT_EQ (outR, right);

    // Nothing else happened: the display feed is as constructed.
    EXPECT_EQ (e.feed.keyIndex.load(), -1);
    EXPECT_EQ (e.feed.bodyLevel.load(), 0.0f);
    EXPECT_EQ (e.feed.builtHz.load(), 0.0f);
}

TEST (EngineFrame, EmptyOrNegativeBlocksChangeNothing)
{
    Engine e;
    e.prepare (48000.0, 512);
    const auto bass = kelvtest::makeBassLine ({ { 33, 33, 0.2 } }, 48000.0);
    // Real audio first moves the state off its starting values; otherwise an accidental reset by
    // an empty block would go unnoticed.
    kelvtest::renderEngine (e, bass, &bass, Params {});

    const double phase = e.layers.phase;
    const float body = e.frontEnd.bodyEnv.value, smoothedMix = e.smoothers.smoothed[kelv::Smoothers::Mix], peak = e.kick.peak;
    const int hopCount = e.tracker.hopCount;
    // Marker values that no block would publish: if an empty call wrote to the feed, they would be
    // overwritten.
    e.feed.bodyLevel.store (-7.0f);
    e.feed.sidechainActive.store (5);

    // The buffers are larger than any block asked for and hold a marker, so a single stray write
    // shows.
    std::vector<float> outL (8, 42.0f), outR (8, 42.0f);
    Params loud;
    loud.outputGain = 0.0f;
    for (const int n : { 0, -1, -512 })
        e.process (bass.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), n, loud);

    EXPECT_EQ (outL, std::vector<float> (8, 42.0f));
    EXPECT_EQ (outR, std::vector<float> (8, 42.0f));
    EXPECT_EQ (e.layers.phase, phase);
    EXPECT_EQ (e.frontEnd.bodyEnv.value, body);
    EXPECT_EQ (e.smoothers.smoothed[kelv::Smoothers::Mix], smoothedMix);
    EXPECT_EQ (e.kick.peak, peak);
    EXPECT_EQ (e.tracker.hopCount, hopCount);
    EXPECT_EQ (e.feed.bodyLevel.load(), -7.0f);
    EXPECT_EQ (e.feed.sidechainActive.load(), 5);
}

TEST (EngineFrame, DryPathIsTransparentBelowTheKneeAndClipsAbove)
{
    struct Case
    {
        float in, out, tolerance;
    };
    // Up to a magnitude of 0.9 the output must equal the input. Above it the expected curve is 0.9
    // + 0.1 tanh ((x - 0.9) / 0.1), mirrored for negative input. For 2.0 that is tanh (11), less
    // than 1e-9 below 1, so the float result is exactly 1 and needs no tolerance.
    const Case cases[] {
        { 0.5f, 0.5f, 0.0f },          // exact
        { -0.9f, -0.9f, 0.0f },        // the knee itself passes
        { 0.95f, 0.94621f, 2.0e-5f },  // 0.9 + 0.1 tanh (0.5)
        { -0.95f, -0.94621f, 2.0e-5f },
        { 2.0f, 1.0f, 0.0f },
        { 50.0f, 1.0f, 0.0f },
        { -3.0f, -1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // A new engine for each case, and all 64 samples are checked: the gain and mix must be on
        // target from the very first one, as a fade-in would fail at once.
        Engine e;
        e.prepare (48000.0, 64);
        const auto out = processConstant (e, c.in, 64, kelvtest::dryOnly());
        for (const float y : out)
        {
            if (c.tolerance == 0.0f)
                ASSERT_EQ (y, c.out) << "input " << c.in;
            else
                ASSERT_NEAR (y, c.out, c.tolerance) << "input " << c.in;
        }
    }
}

// Two rules are told apart here: a NaN or an infinity becomes 0, while a finite sample beyond
// 10000 in magnitude is clamped and keeps its sign.
TEST (EngineFrame, RepairsInputSamples)
{
    Engine e;
    e.prepare (48000.0, 64);
    Params p = kelvtest::dryOnly();
    // At this gain 20000 leaves as 0.1 when clamped and would leave as 0.2 when not, both below
    // the 0.9 knee. At unity gain both would come out as 1 and the clamp could not be seen.
    p.outputGain = 1.0e-5f; // low enough to see the clamp through the soft clip

    const std::vector<float> in { nan, 20000.0f, -inf, 10000.0f, -20000.0f, inf, 0.25f };
    std::vector<float> outL (in.size()), outR (in.size());
    e.process (in.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), static_cast<int> (in.size()), p);

    // Worked out with the same float product as the output, so that the comparison can be exact.
    const float full = 10000.0f * 1.0e-5f;
    const std::vector<float> expected { 0.0f, full, 0.0f, full, -full, 0.0f, 0.25f * 1.0e-5f };
    EXPECT_EQ (outL, expected);
    EXPECT_EQ (outR, expected);

    // A NaN in the right channel is repaired on its own; the left one passes.
    const std::vector<float> left { 0.1f, 0.2f }, right { nan, 0.4f };
    p.outputGain = 1.0f;
    // Without the reset the gain would glide up from 1.0e-5, and the first sample could not come
    // out as exactly 0.1.
    e.reset();
    e.process (left.data(), right.data(), nullptr, nullptr, outL.data(), outR.data(), 2, p);
    EXPECT_EQ (outL[0], 0.1f);
    EXPECT_EQ (outR[0], 0.0f);
    EXPECT_EQ (outR[1], 0.4f);
}

#if defined(__SSE2__)
// Denormals are flushed while the engine runs (a denormal input reads as zero), whatever the
// caller had set, and the caller's setting is back afterwards.
TEST (EngineFrame, FlushesDenormalsDuringProcessAndRestoresTheCallersMode)
{
    Engine e;
    e.prepare (48000.0, 64);
    const Params p = kelvtest::dryOnly();
    const float denormal = 1.0e-40f;
    ASSERT_EQ (std::fpclassify (denormal), FP_SUBNORMAL);

    const unsigned int callers = _mm_getcsr() & ~0x8040u; // neither flush-to-zero nor denormals-are-zero
    // The mode the test itself was entered with, put back before any result is checked.
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr (callers);
    const auto out = processConstant (e, denormal, 16, p);
    const unsigned int after = _mm_getcsr();
    _mm_setcsr (saved);

    // The whole control word is compared, not only the two denormal bits, so rounding, masks and
    // status flags must also be as the caller left them.
    EXPECT_EQ (after, callers);
    // Checked only once the saved mode is back: with denormals-are-zero set, a leftover denormal
    // would compare equal to 0 and pass.
    for (const float y : out)
        EXPECT_EQ (y, 0.0f);
}
#endif

TEST (EngineFrame, OutputGainIsAppliedAndLimitedToEight)
{
    Engine e;
    e.prepare (48000.0, 64);
    Params p = kelvtest::dryOnly();

    p.outputGain = 0.0f;
    for (const float y : processConstant (e, 0.7f, 64, p))
        ASSERT_EQ (y, 0.0f);

    // Makes the next block start on its own gain rather than glide up from 0.
    e.reset();
    p.outputGain = 12.0f;
    // A gain of 12 is held to 8, and 0.1 * 8 = 0.8 stays below the soft clip's knee. Unlimited,
    // 1.2 would be clipped to about 0.9995 and fail.
    for (const float y : processConstant (e, 0.1f, 64, p))
        ASSERT_FLOAT_EQ (y, 0.8f);
}

// A value that is not finite counts as missing: it takes the parameter's default, as a saved
// state's does, never 0 (a NaN level would otherwise switch a layer off, and a NaN mix the plug-in).
TEST (EngineFrame, SanitiseGivesNonFiniteFieldsTheirDefaults)
{
    for (const float bad : { nan, inf, -inf })
    {
        Params p;
        p.xover = p.sub = p.harm = p.focus = p.drive = p.color = bad;
        p.lock = p.duck = p.mix = p.outputGain = bad;
        // Replacing the whole set with defaults as soon as one field is bad would lose these
        // switches; only the bad fields may change.
        p.subOct = true;
        p.phone = true;

        const auto s = Engine::sanitise (p);
        EXPECT_EQ (s.xover, 110.0f);
        EXPECT_EQ (s.sub, 0.4f);
        EXPECT_EQ (s.harm, 0.5f);
        EXPECT_EQ (s.focus, 400.0f);
        EXPECT_EQ (s.drive, 0.3f);
        EXPECT_EQ (s.color, 0.3f);
        EXPECT_EQ (s.lock, 1.0f);
        EXPECT_EQ (s.duck, 0.5f);
        EXPECT_EQ (s.mix, 1.0f);
        EXPECT_EQ (s.outputGain, 1.0f);
        EXPECT_TRUE (s.subOct);
        EXPECT_TRUE (s.phone);
    }
}

TEST (EngineFrame, SanitiseClampsEveryFieldToItsRange)
{
    struct Case
    {
        // A pointer to member lets one table cover all the float fields, with a single field out
        // of range at a time.
        float Params::*field;
        float in, out;
    };
    const Case cases[] {
        { &Params::xover, 5.0f, 30.0f },      { &Params::xover, 1000.0f, 400.0f },
        { &Params::sub, -0.5f, 0.0f },        { &Params::sub, 1.5f, 1.0f },
        { &Params::harm, 2.0f, 1.0f },        { &Params::focus, 50.0f, 100.0f },
        { &Params::focus, 9000.0f, 2000.0f }, { &Params::drive, -1.0f, 0.0f },
        { &Params::color, 3.0f, 1.0f },       { &Params::lock, 1.2f, 1.0f },
        { &Params::lock, -0.1f, 0.0f },       { &Params::duck, 7.0f, 1.0f },
        { &Params::mix, -2.0f, 0.0f },        { &Params::outputGain, 12.0f, 8.0f },
        { &Params::outputGain, -1.0f, 0.0f }, { &Params::xover, 123.4f, 123.4f },
    };
    for (const auto& c : cases)
    {
        Params p;
        p.*c.field = c.in;
        EXPECT_EQ (Engine::sanitise (p).*c.field, c.out) << "input " << c.in;
    }

    struct IntCase
    {
        std::int32_t Params::*field;
        std::int32_t in, out;
    };
    // The key is held to 0 to 12 and the scale to 0 to 2, both ends included; the rows with 7 and
    // 2 must pass unchanged.
    const IntCase intCases[] {
        { &Params::key, 13, 12 }, { &Params::key, -4, 0 }, { &Params::key, 7, 7 },
        { &Params::scale, -1, 0 }, { &Params::scale, 3, 2 }, { &Params::scale, 2, 2 },
    };
    for (const auto& c : intCases)
    {
        Params p;
        p.*c.field = c.in;
        EXPECT_EQ (Engine::sanitise (p).*c.field, c.out) << "input " << c.in;
    }
}

TEST (EngineFrame, InvalidSampleRateFallsBackTo44100)
{
    // Outside 8 kHz to 768 kHz too: absurd rates would overflow the sizes derived from them.
    for (const double rate : { 0.0, -48000.0, static_cast<double> (nan), static_cast<double> (inf), 1.0, 7999.0,
                               768001.0, 1.0e13, 1.0e300 })
    {
        SCOPED_TRACE (rate);
        Engine e;
        ASSERT_NO_THROW (e.prepare (rate, 512));
        EXPECT_EQ (e.sampleRate, 44100.0);
        // The tracker keeps a rate of its own, so the fallback must be made before the rate is
        // handed on. If only the engine's copy were corrected, the tracker would still work from
        // the bad one.
        EXPECT_EQ (e.tracker.sampleRate, 44100.0);
        EXPECT_EQ (e.kick.rampLength, 88);
        EXPECT_TRUE (e.prepared);

        // And it plays: a bass note comes out finite, with the layers on it.
        const auto bass = kelvtest::makeSine (55.0, 44100.0, 0.5, 0.3);
        // The note is generated at the fallback rate, so it really is 55 Hz to the engine,
        // whatever rate was asked for.
        const auto out = kelvtest::renderEngine (e, bass, &bass, Params {});
        for (const float y : out.left)
            ASSERT_TRUE (std::isfinite (y));
        EXPECT_GT (e.feed.gateLevel.load(), 0.9f);
    }

    // The ends of the range are taken as they are.
    for (const double rate : { 8000.0, 768000.0 })
    {
        Engine e;
        e.prepare (rate, 512);
        EXPECT_EQ (e.sampleRate, rate);
        EXPECT_EQ (e.tracker.sampleRate, rate);
    }
}

TEST (EngineFrame, CrossoverIsDesignedLazilyAndOnlyForMovesOfAHundredthOfAHertz)
{
    Engine e;
    e.prepare (48000.0, 64);
    // No sanitised crossover can be near -1, since the range starts at 30 Hz, so the first block
    // is bound to design the filters.
    EXPECT_EQ (e.lastXover, -1.0f);

    Params p = kelvtest::dryOnly();
    p.xover = 100.0f;
    processConstant (e, 0.1f, 64, p);
    // Reference filters designed apart from the engine: for a crossover of 100 Hz the low-pass
    // sits at 100 Hz and the saturation's high-pass at 160 Hz.
    kelv::Biquad lp, hp;
    lp.lowpass (48000.0, 100.0, 0.70710678);
    hp.highpass (48000.0, 160.0, 0.70710678);
    EXPECT_EQ (e.lastXover, 100.0f);
    EXPECT_EQ (e.frontEnd.xoverLp1.b0, lp.b0);
    EXPECT_EQ (e.frontEnd.xoverLp2.a1, lp.a1);
    EXPECT_DOUBLE_EQ (e.saturation.shapeHp1.b0, hp.b0);
    EXPECT_DOUBLE_EQ (e.saturation.shapeHp2.a2, hp.a2);

    // A move of 0.005 Hz is below the threshold, and lastXover stays at the frequency last
    // designed, not the one last asked for.
    p.xover = 100.005f;
    processConstant (e, 0.1f, 64, p);
    EXPECT_EQ (e.lastXover, 100.0f);
    EXPECT_EQ (e.frontEnd.xoverLp1.b0, lp.b0);

    // Only 0.005 Hz from the previous request but 0.01 Hz from the last design, so it counts.
    // Measuring from the last design keeps a slow sweep of tiny moves from being ignored for good.
    p.xover = 100.01f;
    const double z1 = e.frontEnd.xoverLp1.z1;
    // Called directly rather than through process, so that no sample runs through the filter and
    // its memory can be compared exactly.
    e.updateFilters (p);
    EXPECT_EQ (e.lastXover, 100.01f);
    EXPECT_NE (e.frontEnd.xoverLp1.b0, lp.b0);
    EXPECT_EQ (e.frontEnd.xoverLp1.z1, z1); // redesigned on the running state

    p.xover = nan; // sanitised to 110 by process
    processConstant (e, 0.1f, 64, p);
    EXPECT_EQ (e.lastXover, 110.0f);
}

TEST (EngineFrame, NonFiniteStateSilencesTheBlockAndRestartsWithSnappedSmoothers)
{
    Engine e;
    e.prepare (48000.0, 256);
    const auto in = kelvtest::makeSine (80.0, 48000.0, 256.0 / 48000.0, 0.2);
    Params p = kelvtest::dryOnly();
    // Uses up the jump to target that the first block after prepare makes, so a later jump can
    // only come from the restart.
    processConstant (e, 0.2f, 256, p);

    e.keyTracker.key = 4; // a learnt key survives the restart
    e.keyTracker.scale = 1;
    e.layers.phase = static_cast<double> (nan);
    p.outputGain = 0.5f;

    // Filled with ones to prove that the silent block is really written and not just left alone.
    std::vector<float> outL (256, 1.0f), outR (256, 1.0f);
    e.process (in.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), 256, p);
    EXPECT_EQ (outL, std::vector<float> (256, 0.0f));
    EXPECT_EQ (outR, std::vector<float> (256, 0.0f));
    EXPECT_EQ (e.layers.phase, 0.0);
    EXPECT_EQ (e.control.currentNote, 33.0f);
    // The flag must still be set when the failed block ends, since the block after it is the one
    // that uses it.
    EXPECT_TRUE (e.smoothers.snapToTargets);
    EXPECT_EQ (e.keyTracker.key, 4);
    EXPECT_EQ (e.feed.pitchValid.load(), 0);

    // The next block starts at the new gain at once instead of gliding there.
    e.process (in.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), 256, p);
    // The sine peaks at 0.2, well below the knee, so the output is exactly input times gain from
    // the first sample on.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (outL[i], in[i] * 0.5f) << i;

    // Without the restart the same change glides.
    Engine glide;
    glide.prepare (48000.0, 256);
    processConstant (glide, 0.2f, 256, kelvtest::dryOnly());
    glide.process (in.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), 256, p);
    // Sample 64 is 1.33 ms into a glide of two 10 ms stages, where the gain has only fallen to
    // about 0.996; a jump would already give 0.5.
    EXPECT_GT (outL[64], in[64] * 0.51f);
}

TEST (EngineFrame, PhoneCheckFadesInFasterThanTheOtherSmoothers)
{
    // DC through the 320 Hz high-pass settles to 0, so the output shows (1 - fade) directly.
    const auto halfwayMs = [] (bool phone)
    {
        Engine e;
        e.prepare (48000.0, 64);
        Params p = kelvtest::dryOnly();
        // Sets the starting point. Had the change been in force in this first block, the smoothers
        // would have jumped to it and there would be no fade to time.
        processConstant (e, 0.5f, 4800, p);

        if (phone)
            p.phone = true;
        else
            p.outputGain = 0.0f;

        const auto out = processConstant (e, 0.5f, 4800, p);
        EXPECT_NEAR (out.back(), 0.0f, 2.0e-3f);
        // 0.25 is half of the 0.5 input, and 48 samples make a millisecond at this rate. If the
        // level never gets there, the -1 returned below fails the timing checks.
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] < 0.25f)
                return static_cast<double> (i) / 48.0;
        return -1.0;
    };

    // Two one-pole stages of time constant T cross one half at 1.678 T.
    const double phoneMs = halfwayMs (true);
    const double gainMs = halfwayMs (false);
    std::printf ("[          ] halfway: phone fade %.2f ms, output gain %.2f ms\n", phoneMs, gainMs);
    EXPECT_NEAR (phoneMs, 1.678 * 5.0, 0.2);
    EXPECT_NEAR (gainMs, 1.678 * 10.0, 0.2);
}

TEST (EngineFrame, OutputsMayShareTheInputBuffers)
{
    const auto bass = kelvtest::makeBassLine ({ { 33, 33, 0.3 }, { 36, 36, 0.3 } }, 48000.0);
    Params p;
    p.subOct = true;
    p.phone = true;

    Engine separate, inPlace;
    separate.prepare (48000.0, 128);
    inPlace.prepare (48000.0, 128);

    const auto reference = kelvtest::renderEngine (separate, bass, nullptr, p, 128);

    std::vector<float> left = bass, right = bass;
    // The blocks must be cut at 128 as in the reference render, so that sharing the buffers is the
    // only difference between the two engines.
    for (size_t start = 0; start < bass.size(); start += 128)
    {
        const int n = static_cast<int> (std::min<size_t> (128, bass.size() - start));
        // Each output overwrites its own input, so a sample that process read again after writing
        // it would already be changed and the exact comparison below would fail.
        inPlace.process (left.data() + start, right.data() + start, nullptr, nullptr,
                         left.data() + start, right.data() + start, n, p);
    }
    EXPECT_EQ (left, reference.left);
    EXPECT_EQ (right, reference.right);
}

TEST (EngineFrame, DisplayFeedAfterBlocks)
{
    Engine e;
    EXPECT_EQ (e.feed.keyIndex.load(), -1);
    e.prepare (48000.0, 64);
    EXPECT_EQ (e.feed.keyIndex.load(), -1);

    Params p;
    p.sub = 0.5f;
    p.harm = 0.25f;
    const auto bass = kelvtest::makeSine (55.0, 48000.0, 0.02, 0.3);
    kelvtest::renderEngine (e, bass, nullptr, p, 64);

    // Until a hop sets a note the layers sit at A1.
    EXPECT_EQ (e.feed.builtHz.load(), 55.0f);
    EXPECT_EQ (e.feed.sidechainActive.load(), 0);
    EXPECT_EQ (e.feed.duckDepth.load(), 0.0f);
    EXPECT_EQ (e.feed.bodyLevel.load(), e.frontEnd.bodyEnv.value);
    EXPECT_GT (e.feed.bodyLevel.load(), 0.05f);
    EXPECT_EQ (e.feed.gateLevel.load(), 0.0f);
    // The published levels are scaled from the parameters: 0.5 gives 0.4 here, and 0.25 gives
    // harmonics adding up to 0.3 below. They are not multiplied by the gate, which is still at 0.
    EXPECT_FLOAT_EQ (e.feed.subLevel.load(), 0.4f);
    EXPECT_EQ (e.feed.harmonicLevels[0].load(), 0.0f);
    float harmonicSum = 0.0f;
    // The index is the harmonic's number, so the sum starts at the second. The tolerance leaves
    // room for the rounding of 23 separate floats.
    for (int k = 2; k <= 24; ++k)
        harmonicSum += e.feed.harmonicLevels[k].load();
    EXPECT_NEAR (harmonicSum, 0.3f, 1.0e-5f);

    e.resetState();
    EXPECT_EQ (e.feed.subLevel.load(), 0.0f);
    EXPECT_EQ (e.feed.pitchValid.load(), 0);

    // Octave down engages at once for a 55 Hz fundamental.
    p.subOct = true;
    // Silence is enough here: with no note found the layers stay at 55 Hz, and the switch alone
    // must halve that to 27.5 Hz within one block.
    processConstant (e, 0.0f, 64, p);
    EXPECT_EQ (e.feed.builtHz.load(), 27.5f);

    e.reset();
    processConstant (e, 0.0f, 64, Params {});
    EXPECT_EQ (e.feed.builtHz.load(), 55.0f);
}

} // namespace
