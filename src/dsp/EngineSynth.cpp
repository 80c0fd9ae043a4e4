// Weights of the harmonic layer, and the sines of the oscillators.
#include "Engine.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kelv
{

void Engine::harmonicWeights (float f0, float focus, float maxHz, float* weights) noexcept
{
    weights[0] = 0.0f;
    weights[1] = 0.0f;

    if (! (f0 > 0.0f))
    {
        for (int k = 2; k <= 24; ++k)
            weights[k] = 0.0f;
        return;
    }

    // A bell over log-frequency, 0.8 octave wide, centred on the focus and tilted by 1/sqrt (k).
    const float twoVariance = 2.0f * 0.8f * 0.8f;
    float sum = 0.0f;

    for (int k = 2; k <= 24; ++k)
    {
        const float fk = f0 * static_cast<float> (k);
        if (fk > maxHz)
        {
            weights[k] = 0.0f;
            continue;
        }

        const float octaves = std::log2 (fk / focus);
        weights[k] = std::exp (-(octaves * octaves) / twoVariance) / std::sqrt (static_cast<float> (k));
        sum += weights[k];
    }

    if (sum > 1.0e-9f)
        for (int k = 2; k <= 24; ++k)
            weights[k] /= sum;
}

//==============================================================================
namespace
{
    // Two doubles side by side; the arithmetic is per lane, so each lane rounds as a lone double would.
    using Double2 = double __attribute__ ((vector_size (16)));
    using Bits2 = std::int64_t __attribute__ ((vector_size (16)));

    constexpr Double2 splat (double x) noexcept { return Double2 { x, x }; }

    constexpr Double2 twoOverPi = splat (0x1.45f306dc9c883p-1);
    // pi/2 in three parts; the first two have at most 33 significant bits, so k times them is exact.
    constexpr Double2 halfPiHigh = splat (0x1.921fb544p0);
    constexpr Double2 halfPiMid = splat (0x1.0b4611a6p-34);
    constexpr Double2 halfPiLow = splat (0x1.3198a2e037073p-69);
    constexpr Double2 roundingShift = splat (0x1.8p52); // adding it rounds to an integer, which lands in the low bits

    /** Phases beyond this (and non-finite ones) go to the maths library. */
    constexpr double largestPhase = 13.0;

    struct SineCosine
    {
        Double2 sin, cos;
    };

    /** sin and cos for |x| <= largestPhase, within a few units in the last place of a double.

        x = k pi/2 + r with |r| <= pi/4; r comes out with a relative error near 2^-53 even where
        x is as close to a multiple of pi/2 as a double gets (about 4e-17 of it). The Taylor series
        stop where the first omitted term is below 2^-53 of the result. */
    [[gnu::always_inline]] inline SineCosine sineCosine (Double2 x) noexcept
    {
        const Double2 shifted = x * twoOverPi + roundingShift;
        const Double2 k = shifted - roundingShift;
        const Bits2 quadrant = (Bits2) shifted;

        const Double2 r = ((x - k * halfPiHigh) - k * halfPiMid) - k * halfPiLow;
        const Double2 z = r * r;

        // Both series in z = r^2, evaluated in pairs of terms (Estrin) for a short chain of operations.
        const Double2 z2 = z * z;
        const Double2 z4 = z2 * z2;
        const Double2 sinPoly = ((splat (-1.0 / 6.0) + z * splat (1.0 / 120.0)) + z2 * (splat (-1.0 / 5040.0) + z * splat (1.0 / 362880.0)))
                                + z4 * ((splat (-1.0 / 39916800.0) + z * splat (1.0 / 6227020800.0)) + z2 * splat (-1.0 / 1307674368000.0));
        const Double2 cosPoly = ((splat (1.0 / 24.0) + z * splat (-1.0 / 720.0)) + z2 * (splat (1.0 / 40320.0) + z * splat (-1.0 / 3628800.0)))
                                + z4 * ((splat (1.0 / 479001600.0) + z * splat (-1.0 / 87178291200.0)) + z2 * splat (1.0 / 20922789888000.0));
        const Double2 sinR = r + (r * z) * sinPoly;
        const Double2 cosR = (splat (1.0) - splat (0.5) * z) + z2 * cosPoly;

        // Quadrants 1 and 3 swap sine and cosine; the signs follow (sin: 2 and 3, cos: 1 and 2).
        const Bits2 swap = Bits2 {} - (quadrant & 1); // all ones or zero
        const Bits2 sinSign = (quadrant & 2) << 62;
        const Bits2 cosSign = ((quadrant + 1) & 2) << 62;
        const Bits2 sinBits = (Bits2) sinR, cosBits = (Bits2) cosR;
        const Bits2 exchange = (sinBits ^ cosBits) & swap;

        return { (Double2) ((sinBits ^ exchange) ^ sinSign), (Double2) ((cosBits ^ exchange) ^ cosSign) };
    }

    using Float2 = float __attribute__ ((vector_size (8)));
    using Mask2 = std::int32_t __attribute__ ((vector_size (8)));

    /** Rounds both lanes to float. Returns a mask of the lanes where every double within 2^-40 of
        the value (relative) rounds to the same float: the library's result lies far closer than
        that to the true value, and so does v, so there both round alike. The other lanes (about
        one value in 30000, and NaN, and zero, whose sign the library decides) are not set. */
    Mask2 roundClearly (Double2 v, float* rounded) noexcept
    {
        const Double2 margin = (Double2) ((Bits2) v & INT64_MAX) * splat (0x1p-40);
        const Float2 nearest = __builtin_convertvector (v, Float2);
        std::memcpy (rounded, &nearest, sizeof (nearest));
        return (__builtin_convertvector (v - margin, Float2) == __builtin_convertvector (v + margin, Float2))
               & (nearest != Float2 {});
    }
} // namespace

/*  One double sine and cosine per sample (and a second sine for the octave below) are most of
    the oscillators' cost in the maths library. The phases of a chunk are known in advance, so
    their sines are computed here, two to a vector and several vectors at once, to double
    accuracy, and rounded to float; where that rounding is not clear-cut, the library decides.
    The floats are the library's either way.
*/
void Engine::oscillatorSines (const double* phases, int count, float* sines, float* cosines, float* halfSines) noexcept
{
    // A phase out of range becomes NaN here, which never rounds clearly: the library takes it.
    const auto evaluate = [] (Double2 x, float* sinOut, float* cosOut, float* halfOut)
    {
        const Bits2 inRange = (Double2) ((Bits2) x & INT64_MAX) <= splat (largestPhase);
        x = (Double2) ((inRange & (Bits2) x) | (~inRange & (Bits2) splat (std::numeric_limits<double>::quiet_NaN())));
        const SineCosine full = sineCosine (x);
        const Double2 half = sineCosine (x * splat (0.5)).sin;
        return roundClearly (full.sin, sinOut) & roundClearly (full.cos, cosOut) & roundClearly (half, halfOut);
    };

    Mask2 clear { -1, -1 };
    int j = 0;
    for (; j + 2 <= count; j += 2)
    {
        Double2 x;
        std::memcpy (&x, phases + j, sizeof (x));
        clear &= evaluate (x, sines + j, cosines + j, halfSines + j);
    }

    if (j < count)
    {
        float s[2], c[2], h[2];
        clear &= evaluate (Double2 { phases[j], phases[j] }, s, c, h);
        sines[j] = s[0];
        cosines[j] = c[0];
        halfSines[j] = h[0];
    }

    if (clear[0] != 0 && clear[1] != 0)
        return;

    // Some value was not clear-cut: find it again, and let the library settle it.
    for (j = 0; j < count; ++j)
    {
        const double phase = phases[j];
        const bool inRange = std::abs (phase) <= largestPhase;
        const Double2 x { phase, phase };
        float unused[2];
        const auto doubtful = [&] (Double2 value) { return ! inRange || roundClearly (value, unused)[0] == 0; };

        if (doubtful (sineCosine (x).sin))
            sines[j] = static_cast<float> (std::sin (phase));
        if (doubtful (sineCosine (x).cos))
            cosines[j] = static_cast<float> (std::cos (phase));
        if (doubtful (sineCosine (x * splat (0.5)).sin))
            halfSines[j] = static_cast<float> (std::sin (phase / 2.0));
    }
}

} // namespace kelv
