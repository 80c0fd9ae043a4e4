// The engine's float functions: tanh, the oscillators' sine and cosine, and the harmonic sum,
// each written once here as a plain scalar function, accurate to about a unit in the last place
// of a float. The vector kernels (Kernels.h) run the very same operations in every lane, so that
// on the plain path they give these functions' floats bit for bit, on every processor (no
// multiply and add is fused here: the core builds with -ffp-contract=off).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace kelv::approx
{

//==============================================================================
/*  tanh, within 2 units in the last place of a float of the true value (measured over every
    float: 2 at most, and the nearest float itself for 99 in 100), odd, exactly 1 from where
    tanh rounds to 1 in float on (|x| > 9.02; the argument is held at 9.1 there), x itself for
    tiny x, NaN for NaN.

    Below |x| = 0.55: x + x^3 P (x^2), P a near-minimax fit of degree 4 (relative error of its
    own 4e-9). From there: (1 - e) / (1 + e) with e = exp (-2 |x|) at most 1/3, which loses no
    accuracy: an error of e shows at most 3/8 of it in the result. exp (-y) = 2^-n exp (-r) with
    y = n ln 2 + r, |r| <= ln 2 / 2 (ln 2 in two parts, the first short enough that n times it is
    exact), and exp (-r) a near-minimax polynomial of degree 6 (relative error 3e-9). */
namespace tanhParts
{
    constexpr float smallLimit = 0.55f;
    constexpr float onesFrom = 9.1f;

    constexpr float p4 = -0.0066102278f, p3 = 0.021309389f, p2 = -0.053909429f, p1 = 0.13333114f, p0 = -0.33333332f;

    constexpr float log2e = 0x1.715476p0f;
    constexpr float ln2High = 0x1.62e4p-1f; // 17 significant bits: n ln2High is exact for n < 64
    constexpr float ln2Low = 0x1.7f7d1cp-20f;
    constexpr float roundingShift = 0x1.8p23f; // adding it rounds to an integer

    constexpr float e6 = 0.0013941116f, e5 = 0.0083751328f, e4 = 0.041666353f, e3 = 0.16666415f, e2 = 0.5f,
                    e1 = 1.0000000377f, e0 = 1.0f;

    /** x + x^3 P (x^2), for |x| below smallLimit. */
    inline float nearZero (float x) noexcept
    {
        const float z = x * x;
        return x + (x * z) * ((((p4 * z + p3) * z + p2) * z + p1) * z + p0);
    }

    /** exp (-y) for y from 0 to 2 onesFrom. */
    inline float expMinus (float y) noexcept
    {
        const float shifted = y * log2e + roundingShift;
        const float n = shifted - roundingShift;
        const float r = (y - n * ln2High) - n * ln2Low;
        const float s = -r;
        const float poly = (((((e6 * s + e5) * s + e4) * s + e3) * s + e2) * s + e1) * s + e0;
        // 2^-n, n read from the low bits of shifted (where it landed; NaN leaves them meaningless, and poly NaN)
        const std::uint32_t whole = std::bit_cast<std::uint32_t> (shifted) - std::bit_cast<std::uint32_t> (roundingShift);
        return poly * std::bit_cast<float> ((127u - whole) << 23);
    }

    /** (1 - e) / (1 + e), e = exp (-2 |x|), for |x| from smallLimit to onesFrom. */
    inline float awayFromZero (float ax) noexcept
    {
        const float e = expMinus (ax + ax);
        return (1.0f - e) / (1.0f + e);
    }
} // namespace tanhParts

inline float tanhOf (float x) noexcept
{
    using namespace tanhParts;
    const float magnitude = std::abs (x);
    const float ax = magnitude > onesFrom ? onesFrom : magnitude; // NaN stays NaN
    const float y = ax < smallLimit ? nearZero (ax) : awayFromZero (ax);
    return std::copysign (y, x);
}

//==============================================================================
/*  sin and cos of a phase (radians) in float, each within one unit in the last place of the
    true value (measured over 20 million phases from 0 to 4 pi: the nearest float itself for
    94 in 100, the next one for the rest; absolute error under 8e-8), for |x| up to 2^20; NaN
    for non-finite x.

    x = k pi/2 + r with |r| <= pi/4, in double (pi/2 in two parts, the first of 33 significant
    bits, so that k times it is exact): r comes out within 2^-60 of the truth or so. r is then
    a float and the float that is left of it (rLow), and the series of sin and cos in r^2 are
    near-minimax fits (degrees 9 and 8; relative error 2e-11 and 8e-10 of their own), with the
    left-over part added where it counts: sin (r) = r + (rLow + r^3 S (r^2)), cos (r) = 1 +
    (r^2 (-1/2 + r^2 C (r^2)) - r rLow). Quadrants 1 and 3 swap sine and cosine, with signs. */
struct SineCosine
{
    float sine, cosine;
};

namespace sineParts
{
    constexpr double twoOverPi = 0x1.45f306dc9c883p-1;
    constexpr double halfPiHigh = 0x1.921fb544p0;
    constexpr double halfPiLow = 0x1.0b4611a626331p-34;
    constexpr double roundingShift = 0x1.8p52; // adding it rounds to an integer

    constexpr float s3 = 2.7249926e-6f, s2 = -0.00019840087f, s1 = 0.0083333319f, s0 = -0.16666667f;
    constexpr float c2 = 2.4547942e-5f, c1 = -0.0013888303f, c0 = 0.041666665f;

    /** The quarter turns k (as a double) and what is left, r, of x. */
    inline double reduce (double x, double& k) noexcept
    {
        k = (x * twoOverPi + roundingShift) - roundingShift;
        return (x - k * halfPiHigh) - k * halfPiLow;
    }

    /** sin and cos of r = r + rLow, |r| <= pi/4. */
    inline SineCosine ofReduced (float r, float rLow) noexcept
    {
        const float z = r * r;
        const float sine = r + (rLow + (r * z) * (((s3 * z + s2) * z + s1) * z + s0));
        const float cosine = 1.0f + (z * ((((c2 * z + c1) * z + c0) * z) - 0.5f) - r * rLow);
        return { sine, cosine };
    }
} // namespace sineParts

inline SineCosine sineCosineOf (double x) noexcept
{
    using namespace sineParts;
    double k;
    const double r = reduce (x, k);
    const auto rf = static_cast<float> (r);
    const auto rLow = static_cast<float> (r - static_cast<double> (rf));
    const SineCosine v = ofReduced (rf, rLow);

    // The quadrant: k modulo 4, from the low bits of k shifted as a float (k, a whole number of
    // at most 21 bits, is exact as a float; a NaN k leaves the bits meaningless, and v NaN).
    switch (std::bit_cast<std::int32_t> (static_cast<float> (k) + 0x1.8p23f) & 3)
    {
        case 0: return v;
        case 1: return { v.cosine, -v.sine };
        case 2: return { -v.sine, -v.cosine };
        default: return { -v.cosine, v.sine };
    }
}

//==============================================================================
/** Harmonic weights at or below this (-120 dB of their sum, which is 1) add nothing one could
    hear; the sum stops at the last weight above it. */
constexpr float negligibleWeight = 1.0e-6f;

/** The highest k (1 to highest) whose weight is above negligibleWeight; 1 where none is. */
inline int lastWeightThatCounts (const float* weights, int highest) noexcept
{
    int last = highest;
    while (last >= 2 && ! (std::abs (weights[last]) > negligibleWeight))
        --last;
    return last < 2 ? 1 : last;
}

/** The sum over k = 2 .. last of weights[k] sin (k a), from s = sin a and twoC = 2 cos a, by the
    Chebyshev recurrence sin ((k + 1) a) = 2 cos a sin (k a) - sin ((k - 1) a). */
inline float harmonicSum (float s, float twoC, const float* weights, int last) noexcept
{
    float previous = s;
    float current = twoC * s;
    float sum = 0.0f;
    for (int k = 2; k <= last; ++k)
    {
        sum += weights[k] * current;
        const float next = twoC * current - previous;
        previous = current;
        current = next;
    }
    return sum;
}

} // namespace kelv::approx
