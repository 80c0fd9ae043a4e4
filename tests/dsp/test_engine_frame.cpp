#include "dsp/Engine.h"
#include "helpers/EngineProbe.h"
#include "helpers/BassSignals.h"
#include "helpers/EngineRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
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
    std::vector<float> in (static_cast<size_t> (n), value), outL (in.size()), outR (in.size());
    e.process (in.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), n, p);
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
    EXPECT_EQ (outR, right);
    EXPECT_EQ (outL[2], 5.0f); // no clip, no repair
    EXPECT_TRUE (std::isnan (outL[3]));

    e.process (right.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), 4, Params {});
    EXPECT_EQ (outL, right);
    EXPECT_EQ (outR, right);

    // Nothing else happened: the display feed is as constructed.
    EXPECT_EQ (e.display().keyIndex.load(), -1);
    EXPECT_EQ (e.display().bodyLevel.load(), 0.0f);
    EXPECT_EQ (e.display().builtHz.load(), 0.0f);
}

TEST (EngineFrame, EmptyOrNegativeBlocksChangeNothing)
{
    Engine e;
    e.prepare (48000.0, 512);
    const auto bass = kelvtest::makeBassLine ({ { 33, 33, 0.2 } }, 48000.0);
    kelvtest::renderEngine (e, bass, &bass, Params {});

    const double phase = kelv::EngineProbe::oscillatorPhase (e);
    const float body = kelv::EngineProbe::frontEnd (e).bodyEnv.value, smoothedMix = kelv::EngineProbe::smoothers (e).smoothed[kelv::Smoothers::Mix], peak = kelv::EngineProbe::kick (e).peak;
    const int hopCount = kelv::EngineProbe::tracker (e).hopCount;
    kelv::EngineProbe::feed (e).bodyLevel.store (-7.0f);
    kelv::EngineProbe::feed (e).sidechainActive.store (5);

    std::vector<float> outL (8, 42.0f), outR (8, 42.0f);
    Params loud;
    loud.outputGain = 0.0f;
    for (const int n : { 0, -1, -512 })
        e.process (bass.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), n, loud);

    EXPECT_EQ (outL, std::vector<float> (8, 42.0f));
    EXPECT_EQ (outR, std::vector<float> (8, 42.0f));
    EXPECT_EQ (kelv::EngineProbe::oscillatorPhase (e), phase);
    EXPECT_EQ (kelv::EngineProbe::frontEnd (e).bodyEnv.value, body);
    EXPECT_EQ (kelv::EngineProbe::smoothers (e).smoothed[kelv::Smoothers::Mix], smoothedMix);
    EXPECT_EQ (kelv::EngineProbe::kick (e).peak, peak);
    EXPECT_EQ (kelv::EngineProbe::tracker (e).hopCount, hopCount);
    EXPECT_EQ (e.display().bodyLevel.load(), -7.0f);
    EXPECT_EQ (e.display().sidechainActive.load(), 5);
}

TEST (EngineFrame, DryPathIsTransparentBelowTheKneeAndClipsAbove)
{
    struct Case
    {
        float in, out, tolerance;
    };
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

TEST (EngineFrame, RepairsInputSamples)
{
    Engine e;
    e.prepare (48000.0, 64);
    Params p = kelvtest::dryOnly();
    p.outputGain = 1.0e-5f; // low enough to see the clamp through the soft clip

    const std::vector<float> in { nan, 20000.0f, -inf, 10000.0f, -20000.0f, inf, 0.25f };
    std::vector<float> outL (in.size()), outR (in.size());
    e.process (in.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), static_cast<int> (in.size()), p);

    const float full = 10000.0f * 1.0e-5f;
    const std::vector<float> expected { 0.0f, full, 0.0f, full, -full, 0.0f, 0.25f * 1.0e-5f };
    EXPECT_EQ (outL, expected);
    EXPECT_EQ (outR, expected);

    // A NaN in the right channel is repaired on its own; the left one passes.
    const std::vector<float> left { 0.1f, 0.2f }, right { nan, 0.4f };
    p.outputGain = 1.0f;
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
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr (callers);
    const auto out = processConstant (e, denormal, 16, p);
    const unsigned int after = _mm_getcsr();
    _mm_setcsr (saved);

    EXPECT_EQ (after, callers);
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

    e.reset();
    p.outputGain = 12.0f;
    for (const float y : processConstant (e, 0.1f, 64, p))
        ASSERT_FLOAT_EQ (y, 0.8f);
}

TEST (EngineFrame, SanitiseGivesNonFiniteFieldsTheirFallbacks)
{
    for (const float bad : { nan, inf, -inf })
    {
        Params p;
        p.xover = p.sub = p.harm = p.focus = p.drive = p.color = bad;
        p.lock = p.duck = p.mix = p.outputGain = bad;
        p.subOct = true;
        p.phone = true;

        const auto s = Engine::sanitise (p);
        EXPECT_EQ (s.xover, 110.0f);
        EXPECT_EQ (s.sub, 0.0f);
        EXPECT_EQ (s.harm, 0.0f);
        EXPECT_EQ (s.focus, 400.0f);
        EXPECT_EQ (s.drive, 0.0f);
        EXPECT_EQ (s.color, 0.0f);
        EXPECT_EQ (s.lock, 1.0f);
        EXPECT_EQ (s.duck, 0.0f);
        EXPECT_EQ (s.mix, 0.0f);
        EXPECT_EQ (s.outputGain, 1.0f);
        EXPECT_TRUE (s.subOct);
        EXPECT_TRUE (s.phone);
    }
}

TEST (EngineFrame, SanitiseClampsEveryFieldToItsRange)
{
    struct Case
    {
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
        EXPECT_EQ (kelv::EngineProbe::sampleRate (e), 44100.0);
        EXPECT_EQ (kelv::EngineProbe::tracker (e).sampleRate, 44100.0);
        EXPECT_EQ (kelv::EngineProbe::kick (e).rampLength, 88);
        EXPECT_TRUE (kelv::EngineProbe::prepared (e));

        // And it plays: a bass note comes out finite, with the layers on it.
        const auto bass = kelvtest::makeSine (55.0, 44100.0, 0.5, 0.3);
        const auto out = kelvtest::renderEngine (e, bass, &bass, Params {});
        for (const float y : out.left)
            ASSERT_TRUE (std::isfinite (y));
        EXPECT_GT (e.display().gateLevel.load(), 0.9f);
    }

    // The ends of the range are taken as they are.
    for (const double rate : { 8000.0, 768000.0 })
    {
        Engine e;
        e.prepare (rate, 512);
        EXPECT_EQ (kelv::EngineProbe::sampleRate (e), rate);
        EXPECT_EQ (kelv::EngineProbe::tracker (e).sampleRate, rate);
    }
}

TEST (EngineFrame, CrossoverIsDesignedLazilyAndOnlyForMovesOfAHundredthOfAHertz)
{
    Engine e;
    e.prepare (48000.0, 64);
    EXPECT_EQ (kelv::EngineProbe::lastXover (e), -1.0f);

    Params p = kelvtest::dryOnly();
    p.xover = 100.0f;
    processConstant (e, 0.1f, 64, p);
    kelv::Biquad lp, hp;
    lp.lowpass (48000.0, 100.0, 0.70710678);
    hp.highpass (48000.0, 160.0, 0.70710678);
    EXPECT_EQ (kelv::EngineProbe::lastXover (e), 100.0f);
    EXPECT_EQ (kelv::EngineProbe::frontEnd (e).xoverLp1.b0, lp.b0);
    EXPECT_EQ (kelv::EngineProbe::frontEnd (e).xoverLp2.a1, lp.a1);
    EXPECT_DOUBLE_EQ (kelv::EngineProbe::saturationHighPass (e, 1).b0, hp.b0);
    EXPECT_DOUBLE_EQ (kelv::EngineProbe::saturationHighPass (e, 2).a2, hp.a2);

    p.xover = 100.005f;
    processConstant (e, 0.1f, 64, p);
    EXPECT_EQ (kelv::EngineProbe::lastXover (e), 100.0f);
    EXPECT_EQ (kelv::EngineProbe::frontEnd (e).xoverLp1.b0, lp.b0);

    p.xover = 100.01f;
    const double z1 = kelv::EngineProbe::frontEnd (e).xoverLp1.z1;
    e.updateFilters (p);
    EXPECT_EQ (kelv::EngineProbe::lastXover (e), 100.01f);
    EXPECT_NE (kelv::EngineProbe::frontEnd (e).xoverLp1.b0, lp.b0);
    EXPECT_EQ (kelv::EngineProbe::frontEnd (e).xoverLp1.z1, z1); // redesigned on the running state

    p.xover = nan; // sanitised to 110 by process
    processConstant (e, 0.1f, 64, p);
    EXPECT_EQ (kelv::EngineProbe::lastXover (e), 110.0f);
}

TEST (EngineFrame, NonFiniteStateSilencesTheBlockAndRestartsWithSnappedSmoothers)
{
    Engine e;
    e.prepare (48000.0, 256);
    const auto in = kelvtest::makeSine (80.0, 48000.0, 256.0 / 48000.0, 0.2);
    Params p = kelvtest::dryOnly();
    processConstant (e, 0.2f, 256, p);

    kelv::EngineProbe::keys (e).key = 4; // a learnt key survives the restart
    kelv::EngineProbe::keys (e).scale = 1;
    kelv::EngineProbe::oscillatorPhase (e) = static_cast<double> (nan);
    p.outputGain = 0.5f;

    std::vector<float> outL (256, 1.0f), outR (256, 1.0f);
    e.process (in.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), 256, p);
    EXPECT_EQ (outL, std::vector<float> (256, 0.0f));
    EXPECT_EQ (outR, std::vector<float> (256, 0.0f));
    EXPECT_EQ (kelv::EngineProbe::oscillatorPhase (e), 0.0);
    EXPECT_EQ (kelv::EngineProbe::control (e).currentNote, 33.0f);
    EXPECT_TRUE (kelv::EngineProbe::smoothers (e).snapToTargets);
    EXPECT_EQ (kelv::EngineProbe::keys (e).key, 4);
    EXPECT_EQ (e.display().pitchValid.load(), 0);

    // The next block starts at the new gain at once instead of gliding there.
    e.process (in.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), 256, p);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (outL[i], in[i] * 0.5f) << i;

    // Without the restart the same change glides.
    Engine glide;
    glide.prepare (48000.0, 256);
    processConstant (glide, 0.2f, 256, kelvtest::dryOnly());
    glide.process (in.data(), nullptr, nullptr, nullptr, outL.data(), outR.data(), 256, p);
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
        processConstant (e, 0.5f, 4800, p);

        if (phone)
            p.phone = true;
        else
            p.outputGain = 0.0f;

        const auto out = processConstant (e, 0.5f, 4800, p);
        EXPECT_NEAR (out.back(), 0.0f, 2.0e-3f);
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

/** Noise that clips at full scale, with spikes far beyond it: what a damaged or hostile input
    gives the engine. */
std::vector<float> clampedNoiseWithSpikes (std::size_t n)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-3.0f, 3.0f);
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = i % 97 == 0 ? (i % 2 == 0 ? 1.0e6f : -1.0e6f) : std::clamp (noise (random), -1.0f, 1.0f);
    return x;
}

TEST (EngineFrame, PhoneCheckStaysWithinFullScaleAndSoundsAsTheHighPassedOutputBelowTheKnee)
{
    // The phone check takes the bass away under an output clipped near full scale, which leaves
    // the rest standing higher than the output itself. What it plays must stay within +-1, and
    // where the high-passed output is not hot it is the high-passed output, to the bit.
    constexpr double fs = 48000.0;
    Params everyLayer;
    everyLayer.sub = everyLayer.harm = everyLayer.drive = 0.8f;
    const float minus1dB = 0.891f;

    struct Case
    {
        const char* name;
        std::vector<float> input;
        Params params;
        bool hot; // the high-passed output goes past the knee
    };
    const Case cases[] {
        { "saw at -1 dBFS, every layer", kelvtest::makeBassNote (kelvtest::BassShape::saw, 55.0, fs, 1.0, minus1dB), everyLayer, true },
        { "saw at -1 dBFS, dry", kelvtest::makeBassNote (kelvtest::BassShape::saw, 55.0, fs, 1.0, minus1dB), kelvtest::dryOnly(), true },
        { "clamped noise with spikes", clampedNoiseWithSpikes (48000), everyLayer, true },
        { "saw at -20 dBFS, every layer", kelvtest::makeBassNote (kelvtest::BassShape::saw, 55.0, fs, 1.0, 0.1), everyLayer, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Engine normal, checked;
        normal.prepare (fs, 256);
        checked.prepare (fs, 256);
        Params phone = c.params;
        phone.phone = true;
        const auto wet = kelvtest::renderEngine (normal, c.input, nullptr, c.params).left;
        const auto heard = kelvtest::renderEngine (checked, c.input, nullptr, phone).left;

        // The output's own high-pass, as the check runs it (two sections, in cascade).
        kelv::Biquad hp1, hp2;
        hp1.highpass (fs, kelv::tuning::phoneHighPassHz, kelv::tuning::sectionQ);
        hp2.highpass (fs, kelv::tuning::phoneHighPassHz, kelv::tuning::sectionQ);

        float loudestHighPassed = 0.0f, loudest = 0.0f;
        std::size_t belowKnee = 0;
        for (std::size_t i = 0; i < wet.size(); ++i)
        {
            const float high = hp2.process (hp1.process (wet[i]));
            loudestHighPassed = std::max (loudestHighPassed, std::abs (high));
            loudest = std::max (loudest, std::abs (heard[i]));
            if (std::abs (high) <= kelv::tuning::clipKnee)
            {
                ++belowKnee;
                ASSERT_EQ (heard[i], wet[i] + (high - wet[i]) * 1.0f) << "sample " << i;
            }
        }

        std::printf ("[          ] %-30s high-passed output peaks at %.3f, the phone check at %.3f\n", c.name,
                     static_cast<double> (loudestHighPassed), static_cast<double> (loudest));
        EXPECT_LE (loudest, 1.0f);
        EXPECT_EQ (loudestHighPassed > 1.0f, c.hot);
        EXPECT_GT (belowKnee, wet.size() / 2);
    }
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
    for (size_t start = 0; start < bass.size(); start += 128)
    {
        const int n = static_cast<int> (std::min<size_t> (128, bass.size() - start));
        inPlace.process (left.data() + start, right.data() + start, nullptr, nullptr,
                         left.data() + start, right.data() + start, n, p);
    }
    EXPECT_EQ (left, reference.left);
    EXPECT_EQ (right, reference.right);
}

TEST (EngineFrame, DisplayFeedAfterBlocks)
{
    Engine e;
    EXPECT_EQ (e.display().keyIndex.load(), -1);
    e.prepare (48000.0, 64);
    EXPECT_EQ (e.display().keyIndex.load(), -1);

    Params p;
    p.sub = 0.5f;
    p.harm = 0.25f;
    const auto bass = kelvtest::makeSine (55.0, 48000.0, 0.02, 0.3);
    kelvtest::renderEngine (e, bass, nullptr, p, 64);

    // Until a hop sets a note the layers sit at A1.
    EXPECT_EQ (e.display().builtHz.load(), 55.0f);
    EXPECT_EQ (e.display().sidechainActive.load(), 0);
    EXPECT_EQ (e.display().duckDepth.load(), 0.0f);
    EXPECT_EQ (e.display().bodyLevel.load(), kelv::EngineProbe::frontEnd (e).bodyEnv.value);
    EXPECT_GT (e.display().bodyLevel.load(), 0.05f);
    EXPECT_EQ (e.display().gateLevel.load(), 0.0f);
    EXPECT_FLOAT_EQ (e.display().subLevel.load(), 0.4f);
    EXPECT_EQ (e.display().harmonicLevels[0].load(), 0.0f);
    float harmonicSum = 0.0f;
    for (int k = 2; k <= 24; ++k)
        harmonicSum += e.display().harmonicLevels[k].load();
    EXPECT_NEAR (harmonicSum, 0.3f, 1.0e-5f);

    e.resetState();
    EXPECT_EQ (e.display().subLevel.load(), 0.0f);
    EXPECT_EQ (e.display().pitchValid.load(), 0);

    // Octave down engages at once for a 55 Hz fundamental.
    p.subOct = true;
    processConstant (e, 0.0f, 64, p);
    EXPECT_EQ (e.display().builtHz.load(), 27.5f);

    e.reset();
    processConstant (e, 0.0f, 64, Params {});
    EXPECT_EQ (e.display().builtHz.load(), 55.0f);
}

} // namespace
