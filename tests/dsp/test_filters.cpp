/*
 * Measures filter sections by running sines through them and comparing tone amplitudes, and checks
 * coefficients and running state directly on the fields. measuredGain accepts any callable that
 * maps one sample to the next, so the same measurement serves single chains and the sum of two
 * parallel ones. The envelope follower is driven with a step up and a step down, and its value is
 * read after one time constant of each.
 */
#include "dsp/Biquad.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using kelv::Biquad;
using kelv::EnvFollower;

constexpr double fs = 48000.0;
// This is 1 / sqrt (2), the Butterworth value: each section is 3.01 dB down at its corner, so two
// in series are 6.02 dB down.
constexpr double q = 0.70710678;

double toDb (double gain) { return 20.0 * std::log10 (gain); }

/** Gain of a chain of sections for a sine at hz, measured on the second half of one second. */
template <typename Chain>
double measuredGain (double hz, Chain&& chain)
{
    const auto in = kelvtest::makeSine (hz, fs, 1.0, 0.5);
    std::vector<float> out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = chain (in[i]);

    // Skipping the first half keeps the start-up transient of the filters out of the result.
    const size_t half = in.size() / 2;
    return kelvtest::toneAmplitude (out, half, half, hz, fs) / kelvtest::toneAmplitude (in, half, half, hz, fs);
}

TEST (Biquad, DefaultSectionPassesItsInputUnchanged)
{
    Biquad b;
    // The small and large values would reveal flushing to zero or clipping.
    for (const float x : { 0.0f, 0.25f, -1.0f, 1.0e-7f, 3000.0f })
        EXPECT_EQ (b.process (x), x);
}

TEST (Biquad, TwoLowPassSectionsMakeAFourthOrderLinkwitzRiley)
{
    const auto gainDb = [] (double hz)
    {
        // Fresh sections for each frequency, so no state leaks from one measurement into the next.
        Biquad a, b;
        a.lowpass (fs, 110.0, q);
        b.lowpass (fs, 110.0, q);
        return toDb (measuredGain (hz, [&] (float x) { return b.process (a.process (x)); }));
    };

    EXPECT_NEAR (gainDb (20.0), 0.0, 0.05);
    EXPECT_NEAR (gainDb (110.0), -6.02, 0.05);
    // At four times the corner one section has a gain of 1 / sqrt (257), so two give 1 / 257,
    // which is -48.2 dB.
    EXPECT_NEAR (gainDb (440.0), -48.2, 0.3); // 24 dB per octave per section pair at two octaves up
}

TEST (Biquad, HighPassMirrorsTheLowPassAndTheirSumIsFlat)
{
    for (const double hz : { 30.0, 80.0, 110.0, 160.0, 500.0, 2000.0 })
    {
        Biquad lp1, lp2, hp1, hp2;
        lp1.lowpass (fs, 110.0, q);
        lp2.lowpass (fs, 110.0, q);
        hp1.highpass (fs, 110.0, q);
        hp2.highpass (fs, 110.0, q);

        // The sum is an all-pass: its level is flat but its phase turns, so the gain is compared
        // and not the samples.
        const double sumGain = measuredGain (hz, [&] (float x)
                                             { return lp2.process (lp1.process (x)) + hp2.process (hp1.process (x)); });
        EXPECT_NEAR (toDb (sumGain), 0.0, 0.01) << hz << " Hz";
    }

    Biquad hp1, hp2;
    hp1.highpass (fs, 110.0, q);
    hp2.highpass (fs, 110.0, q);
    EXPECT_NEAR (toDb (measuredGain (110.0, [&] (float x) { return hp2.process (hp1.process (x)); })), -6.02, 0.05);
}

TEST (Biquad, CornerIsLimitedBelowNyquist)
{
    Biquad tooHigh, limit;
    // Above Nyquist (24000 Hz) the corner is held at 0.49 of the rate, here 23520 Hz.
    tooHigh.lowpass (fs, 30000.0, q);
    limit.lowpass (fs, 0.49 * fs, q);
    EXPECT_EQ (tooHigh.b0, limit.b0);
    EXPECT_EQ (tooHigh.a1, limit.a1);
    EXPECT_EQ (tooHigh.a2, limit.a2);

    tooHigh.highpass (8000.0, 5600.0, q); // 1.6 x a 3500 Hz crossover at a low rate
    limit.highpass (8000.0, 0.49 * 8000.0, q);
    EXPECT_EQ (tooHigh.b1, limit.b1);
    EXPECT_EQ (tooHigh.a1, limit.a1);

    // Still stable: poles inside the unit circle.
    EXPECT_LT (std::abs (tooHigh.a2), 1.0);
}

TEST (Biquad, RedesignKeepsTheRunningState)
{
    Biquad b;
    b.lowpass (fs, 100.0, q);
    for (int i = 0; i < 100; ++i)
        b.process (0.5f);

    // The state is non-zero by now, so a redesign that cleared it would be noticed.
    const double z1 = b.z1, z2 = b.z2, oldB0 = b.b0;
    b.lowpass (fs, 200.0, q);
    EXPECT_EQ (b.z1, z1);
    EXPECT_EQ (b.z2, z2);
    EXPECT_NE (b.b0, oldB0);

    b.reset();
    EXPECT_EQ (b.z1, 0.0);
    EXPECT_EQ (b.z2, 0.0);
}

TEST (EnvFollower, ReachesOneMinusOneOverEAfterItsTimeConstants)
{
    EnvFollower env;
    env.prepare (fs, 1.5, 90.0);

    float previous = 0.0f;
    for (int i = 0; i < 72; ++i) // 1.5 ms
    {
        const float v = env.process (1.0f);
        EXPECT_GT (v, previous);
        EXPECT_LE (v, 1.0f);
        previous = v;
    }
    EXPECT_NEAR (env.value, 1.0 - std::exp (-1.0), 0.01);

    // About 28 attack time constants bring the value practically to one, so the release starts
    // from a known level.
    for (int i = 0; i < 2000; ++i)
        env.process (1.0f);

    for (int i = 0; i < 4320; ++i) // 90 ms of silence
        env.process (0.0f);
    EXPECT_NEAR (env.value, std::exp (-1.0), 0.01);

    // Preparing again also clears the held value.
    env.prepare (fs, 1.5, 90.0);
    EXPECT_EQ (env.value, 0.0f);
}

} // namespace
