// The engine's own float functions (tanh, the oscillators' sine and cosine, the harmonic sum)
// against the maths library over their whole input range, and the vector kernels against those
// functions at either width.
#include "dsp/Approximations.h"
#include "dsp/TonalLayers.h"
#include "dsp/Tuning.h"
#include "helpers/EngineProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace
{
namespace approx = kelv::approx;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr double pi = 3.141592653589793;

/** How many floats lie between a and b (0 where they are the same float, or both NaN). */
std::int64_t ulpsApart (float a, float b)
{
    if (std::isnan (a) && std::isnan (b))
        return 0;
    const auto ordered = [] (float x)
    {
        const auto bits = static_cast<std::int64_t> (std::bit_cast<std::int32_t> (x));
        return bits < 0 ? std::int64_t { INT32_MIN } - bits : bits;
    };
    return std::abs (ordered (a) - ordered (b));
}

bool sameBits (float a, float b) { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); }

std::vector<bool> widths()
{
    std::vector<bool> w { false };
    if (kelv::EngineProbe::wideLanesAvailable())
        w.push_back (true);
    return w;
}

//==============================================================================
// tanh: within 2 floats of the true value (the double tanh rounded) on a sweep through every
// finite float of both signs and densely around the branch at 0.55 and where it turns 1; odd,
// exactly 1 where tanh rounds to 1, x itself near zero, NaN for NaN. The kernel gives the very
// same floats at either width, also in a part vector.
TEST (Kernels, TanhIsWithinTwoFloatsOfTheTrueValueAndTheKernelGivesItsFloats)
{
    std::vector<float> x { 0.0f, -0.0f, 1.0e-45f, -1.0e-40f, 9.01f, 9.02f, 9.1f, 30.0f, 1.0e30f, inf, -inf, nan };
    for (std::uint64_t bits = 0; bits < 0x7f800000u; bits += 997)
    {
        const auto v = std::bit_cast<float> (static_cast<std::uint32_t> (bits));
        x.push_back (v);
        x.push_back (-v);
    }
    for (const float edge : { approx::tanhParts::smallLimit, 9.0f, 0.5f * std::log (3.0f) })
        for (float v = edge * 0.999f; v < edge * 1.001f; v = std::nextafter (v, inf))
            x.push_back (v);

    std::int64_t widest = 0;
    for (const float v : x)
    {
        const float y = approx::tanhOf (v);
        const auto truth = static_cast<float> (std::tanh (static_cast<double> (v)));
        widest = std::max (widest, ulpsApart (y, truth));
        ASSERT_LE (ulpsApart (y, truth), 2) << std::hexfloat << "tanh (" << v << ") = " << y << ", not " << truth;
        ASSERT_TRUE (sameBits (approx::tanhOf (-v), -y) || std::isnan (v)) << std::hexfloat << v;
        if (std::abs (v) >= 9.02f)
        {
            ASSERT_EQ (std::abs (y), 1.0f) << std::hexfloat << v;
        }
    }
    EXPECT_TRUE (std::isnan (approx::tanhOf (nan)));
    EXPECT_TRUE (sameBits (approx::tanhOf (-0.0f), -0.0f));
    EXPECT_EQ (approx::tanhOf (1.0e-20f), 1.0e-20f);
    EXPECT_GE (widest, 1); // the sweep does reach the error it allows

    for (const bool wide : widths())
    {
        std::vector<float> out (x.size());
        for (std::size_t start = 0; start < x.size(); start += 31) // odd lengths, so the last vector is partial
            kelv::EngineProbe::tanhOf (x.data() + start, out.data() + start, static_cast<int> (std::min<std::size_t> (31, x.size() - start)),
                                       wide);
        int mismatches = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (! sameBits (out[i], approx::tanhOf (x[i])) && ++mismatches <= 5)
                ADD_FAILURE() << (wide ? "eight" : "four") << " lanes, tanh (" << std::hexfloat << x[i] << "): " << out[i];
        EXPECT_EQ (mismatches, 0);
    }
}

//==============================================================================
// The oscillators' sine and cosine: within one float of the true values (the double library's,
// rounded) over the oscillator's range, 0 to 4 pi, densely around every multiple of pi/2 where
// the quadrant changes and at random, and over phases up to 2^20; NaN for non-finite phases.
// The kernel gives the same floats for the phase and half of it at either width.
TEST (Kernels, OscillatorSinesAreWithinOneFloatAndTheKernelGivesTheirFloats)
{
    std::vector<double> phases { 0.0, 1.0e-300, 4.0 * pi, std::nextafter (4.0 * pi, 0.0), 13.0, -2.0, 100.0, -512.25, 1.0e5, 1.0e6 };
    for (int k = 1; k <= 8; ++k)
    {
        double x = k * pi / 2.0;
        for (int step = 0; step < 200; ++step)
            x = std::nextafter (x, 0.0);
        for (int step = 0; step < 400; ++step, x = std::nextafter (x, 100.0))
            phases.push_back (x);
        for (double offset = -1.0e-3; offset < 1.0e-3; offset += 1.0e-6)
            phases.push_back (k * pi / 2.0 + offset);
        phases.push_back (k * pi / 4.0 + k * pi / 2.0); // the reduced angle at its widest
    }
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> anywhere (0.0, 4.0 * pi), far (-0x1p20, 0x1p20);
    for (int i = 0; i < 300000; ++i)
        phases.push_back (anywhere (rng));
    for (int i = 0; i < 10000; ++i)
        phases.push_back (far (rng));

    int nearest = 0;
    for (const double x : phases)
    {
        const auto v = approx::sineCosineOf (x);
        const auto sine = static_cast<float> (std::sin (x)), cosine = static_cast<float> (std::cos (x));
        ASSERT_LE (ulpsApart (v.sine, sine), 1) << std::hexfloat << "sin (" << x << ") = " << v.sine << ", not " << sine;
        ASSERT_LE (ulpsApart (v.cosine, cosine), 1) << std::hexfloat << "cos (" << x << ") = " << v.cosine << ", not " << cosine;
        nearest += v.sine == sine && v.cosine == cosine ? 1 : 0;
    }
    EXPECT_GT (nearest, static_cast<int> (phases.size() * 8 / 10)); // mostly the nearest floats themselves

    for (const double x : { static_cast<double> (nan), static_cast<double> (inf), static_cast<double> (-inf) })
    {
        EXPECT_TRUE (std::isnan (approx::sineCosineOf (x).sine));
        EXPECT_TRUE (std::isnan (approx::sineCosineOf (x).cosine));
    }

    phases.push_back (static_cast<double> (nan));
    for (const bool wide : widths())
    {
        std::vector<float> sines (phases.size()), cosines (phases.size()), halfSines (phases.size());
        for (std::size_t start = 0; start < phases.size(); start += 29) // odd chunks, so the last vector is partial
        {
            const auto count = static_cast<int> (std::min<std::size_t> (29, phases.size() - start));
            kelv::EngineProbe::oscillatorSines (phases.data() + start, count, sines.data() + start, cosines.data() + start,
                                                halfSines.data() + start, wide);
        }
        int mismatches = 0;
        for (std::size_t i = 0; i < phases.size(); ++i)
        {
            const auto v = approx::sineCosineOf (phases[i]);
            const bool same = sameBits (sines[i], v.sine) && sameBits (cosines[i], v.cosine)
                              && sameBits (halfSines[i], approx::sineCosineOf (phases[i] / 2.0).sine);
            if (! same && ++mismatches <= 5)
                ADD_FAILURE() << (wide ? "eight" : "four") << " lanes, phase " << std::hexfloat << phases[i] << ": " << sines[i] << " "
                              << cosines[i] << " " << halfSines[i];
        }
        EXPECT_EQ (mismatches, 0);

        // Without the half sines (where the octave below is not faded in): the same sines and cosines.
        std::vector<float> alone (29), aloneCos (29);
        kelv::EngineProbe::oscillatorSines (phases.data(), 29, alone.data(), aloneCos.data(), nullptr, wide);
        EXPECT_TRUE (std::equal (alone.begin(), alone.end(), sines.begin()));
        EXPECT_TRUE (std::equal (aloneCos.begin(), aloneCos.end(), cosines.begin()));
    }
}

//==============================================================================
// The harmonic sum, for weights as the layers make them (high and low fundamentals and focus,
// some cut off at the top) and for none: the kernel gives approx::harmonicSum's floats on the
// plain path, and within a hair of them with fused multiply-adds; the sum stops at the last
// weight that counts without moving away from the full sum by more than the weights it leaves.
TEST (Kernels, HarmonicSumStopsAtTheLastWeightThatCountsAndTheKernelGivesIt)
{
    constexpr int slots = kelv::tuning::numHarmonicSlots, highest = kelv::tuning::highestHarmonic;
    struct Case
    {
        float f0, focus, maxHz;
    };
    const Case cases[] { { 40.0f, 180.0f, 3800.0f }, { 110.0f, 250.0f, 3800.0f }, { 300.0f, 400.0f, 3800.0f },
                         { 25.0f, 2000.0f, 3800.0f }, { 55.0f, 120.0f, 900.0f }, { 0.0f, 180.0f, 3800.0f } };

    std::mt19937 rng (3);
    std::uniform_real_distribution<double> anywhere (0.0, 4.0 * pi);
    constexpr int count = 61;
    std::vector<float> sines (count), twoCos (count), out (count);
    for (int j = 0; j < count; ++j)
    {
        const double a = j < 4 ? j * pi / 2.0 : anywhere (rng); // the first few where sin a is 0 or 1
        const auto v = approx::sineCosineOf (a);
        sines[static_cast<std::size_t> (j)] = v.sine;
        twoCos[static_cast<std::size_t> (j)] = 2.0f * v.cosine;
    }

    for (const auto& c : cases)
    {
        float w[slots];
        kelv::TonalLayers::harmonicWeights (c.f0, c.focus, c.maxHz, w);
        const int last = approx::lastWeightThatCounts (w, highest);
        for (int k = last + 1; k <= highest; ++k)
            ASSERT_LE (std::abs (w[k]), approx::negligibleWeight);
        if (c.f0 == 0.0f)
            EXPECT_EQ (last, 1);
        else
            EXPECT_GT (std::abs (w[last]), approx::negligibleWeight);

        for (int j = 0; j < count; ++j)
        {
            const float s = sines[static_cast<std::size_t> (j)], twoC = twoCos[static_cast<std::size_t> (j)];
            const float full = approx::harmonicSum (s, twoC, w, highest);
            EXPECT_NEAR (approx::harmonicSum (s, twoC, w, last), full, static_cast<float> (highest - last) * approx::negligibleWeight + 1.0e-6f);
        }

        for (const bool wide : widths())
            for (const int length : { count, 1, 7, 8, 9, 17 })
            {
                kelv::EngineProbe::harmonicSum (sines.data(), twoCos.data(), w, out.data(), length, wide);
                for (int j = 0; j < length; ++j)
                {
                    const float plain = approx::harmonicSum (sines[static_cast<std::size_t> (j)], twoCos[static_cast<std::size_t> (j)], w, last);
                    if (wide) // fused: a few float roundings of sums of size up to 1, carried through 24 steps
                        ASSERT_NEAR (out[static_cast<std::size_t> (j)], plain, 2.0e-5f) << "f0 " << c.f0 << ", sample " << j;
                    else
                        ASSERT_TRUE (sameBits (out[static_cast<std::size_t> (j)], plain)) << "f0 " << c.f0 << ", sample " << j;
                }
            }
    }
}

} // namespace
