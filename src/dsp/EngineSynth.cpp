// Weights of the harmonic layer, and the sines of the oscillators.
#include "Engine.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define KELV_WIDE_LANES 1 // x86: the sines are also built for AVX2, chosen when the processor has it
#else
 #define KELV_WIDE_LANES 0
#endif

#include <algorithm>
#include <bit>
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
    // Doubles side by side, two or (with AVX2) eight, with their bits and their rounding to float;
    // the arithmetic is per lane, so each lane rounds as a lone double would.
    struct TwoDoubles
    {
        using Double = double __attribute__ ((vector_size (16)));
        using Bits = std::int64_t __attribute__ ((vector_size (16)));
        using Float = float __attribute__ ((vector_size (8)));
        using Mask = std::int32_t __attribute__ ((vector_size (8)));
    };

    // With AVX2: two vectors of four side by side, as the two halves of one, so that their
    // chains of operations overlap.
    struct EightDoubles
    {
        using Double = double __attribute__ ((vector_size (64)));
        using Bits = std::int64_t __attribute__ ((vector_size (64)));
        using Float = float __attribute__ ((vector_size (32)));
        using Mask = std::int32_t __attribute__ ((vector_size (32)));
    };

    constexpr double twoOverPi = 0x1.45f306dc9c883p-1;
    // pi/2 in three parts; the first two have at most 33 significant bits, so k times them is exact.
    constexpr double halfPiHigh = 0x1.921fb544p0;
    constexpr double halfPiMid = 0x1.0b4611a6p-34;
    constexpr double halfPiLow = 0x1.3198a2e037073p-69;
    constexpr double roundingShift = 0x1.8p52; // adding it rounds to an integer, which lands in the low bits

    /** Phases beyond this (and non-finite ones) go to the maths library. */
    constexpr double largestPhase = 13.0;

    /*  The helpers take and give vectors by reference, so that the same text compiles for
        either width. */

    /** sin and cos for |x| <= largestPhase, within a few units in the last place of a double.

        x = k pi/2 + r with |r| <= pi/4; r comes out with a relative error near 2^-53 even where
        x is as close to a multiple of pi/2 as a double gets (about 4e-17 of it). The Taylor series
        stop where the first omitted term is below 2^-53 of the result. */
    template <typename Lanes>
    [[gnu::always_inline]] inline void sineCosine (const typename Lanes::Double& x, typename Lanes::Double& sinX,
                                                   typename Lanes::Double& cosX) noexcept
    {
        using Double = typename Lanes::Double;
        using Bits = typename Lanes::Bits;

        const Double shifted = x * twoOverPi + roundingShift;
        const Double k = shifted - roundingShift;
        const Bits quadrant = (Bits) shifted;

        const Double r = ((x - k * halfPiHigh) - k * halfPiMid) - k * halfPiLow;
        const Double z = r * r;

        // Both series in z = r^2, evaluated in pairs of terms (Estrin) for a short chain of operations.
        const Double z2 = z * z;
        const Double z4 = z2 * z2;
        const Double sinPoly = ((z * (1.0 / 120.0) - 1.0 / 6.0) + z2 * (z * (1.0 / 362880.0) - 1.0 / 5040.0))
                               + z4 * ((z * (1.0 / 6227020800.0) - 1.0 / 39916800.0) + z2 * (-1.0 / 1307674368000.0));
        const Double cosPoly = ((1.0 / 24.0 - z * (1.0 / 720.0)) + z2 * (1.0 / 40320.0 - z * (1.0 / 3628800.0)))
                               + z4 * ((1.0 / 479001600.0 - z * (1.0 / 87178291200.0)) + z2 * (1.0 / 20922789888000.0));
        const Double sinR = r + (r * z) * sinPoly;
        const Double cosR = (1.0 - z * 0.5) + z2 * cosPoly;

        // Quadrants 1 and 3 swap sine and cosine; the signs follow (sin: 2 and 3, cos: 1 and 2).
        const Bits swap = Bits {} - (quadrant & 1); // all ones or zero
        const Bits sinSign = (quadrant & 2) << 62;
        const Bits cosSign = ((quadrant + 1) & 2) << 62;
        const Bits sinBits = (Bits) sinR, cosBits = (Bits) cosR;
        const Bits exchange = (sinBits ^ cosBits) & swap;

        sinX = (Double) ((sinBits ^ exchange) ^ sinSign);
        cosX = (Double) ((cosBits ^ exchange) ^ cosSign);
    }

    /** Rounds every lane of v to float into rounded, and clears the lanes of clear where some
        double within 2^-40 of the value (relative) rounds to another float. Where they all round
        alike, the library's result, which lies far closer than that to the true value as v does,
        rounds alike too. The lanes cleared (about one value in 30000, and NaN, and zero, whose
        sign the library decides) are left to the library. */
    template <typename Lanes>
    [[gnu::always_inline]] inline void roundClearly (const typename Lanes::Double& v, typename Lanes::Float& rounded,
                                                     typename Lanes::Mask& clear) noexcept
    {
        using Double = typename Lanes::Double;
        using Bits = typename Lanes::Bits;
        using Float = typename Lanes::Float;

        const Double margin = (Double) ((Bits) v & INT64_MAX) * 0x1p-40;
        rounded = __builtin_convertvector (v, Float);
        clear &= (__builtin_convertvector (v - margin, Float) == __builtin_convertvector (v + margin, Float))
                 & (rounded != Float {});
    }

    /** Below this, the cosine formed from the half angle is left to the library (see sinesLanes). */
    constexpr double smallestDerivedCosine = 0x1p-8;

    /** The sines of count (at most 64) phases, a vector of lanes at a time (the lanes of a last
        part vector repeat its last phase); bit j of the result is set where sample j was not
        rounded clearly.

        Only the half angle goes through sineCosine: sin x = 2 sin (x/2) cos (x/2) keeps the
        relative accuracy of its factors, and cos x = (cos (x/2) - sin (x/2)) (cos (x/2) + sin (x/2))
        is off by at most about 2^-49 absolute (factors within 2^-52, each sum or difference then
        within 2^-51; measured over 20 million phases: 2^-51), so within 2^-41 of itself wherever
        it is at least 2^-8 in size. Smaller cosines (about one phase in four hundred) are left
        to the library. */
    template <typename Lanes>
    [[gnu::always_inline]] inline std::uint64_t sinesLanes (const double* phases, int count, float* sines, float* cosines,
                                                            float* halfSines) noexcept
    {
        using Double = typename Lanes::Double;
        using Bits = typename Lanes::Bits;
        using Float = typename Lanes::Float;
        using Mask = typename Lanes::Mask;
        constexpr int width = static_cast<int> (sizeof (Double) / sizeof (double));
        assert (count <= 64);

        std::uint64_t doubtful = 0;
        for (int j = 0; j < count; j += width)
        {
            const int lanes = std::min (width, count - j);
            Double x;
            if (lanes == width)
                std::memcpy (&x, phases + j, sizeof (x));
            else
                for (int lane = 0; lane < width; ++lane)
                    x[lane] = phases[j + std::min (lane, lanes - 1)];

            // A phase out of range becomes NaN here, which never rounds clearly.
            const Bits inRange = (Double) ((Bits) x & INT64_MAX) <= largestPhase;
            x = (Double) ((inRange & (Bits) x) | (~inRange & (Bits) (Double {} + std::numeric_limits<double>::quiet_NaN())));

            Double halfSin, halfCos;
            sineCosine<Lanes> (x * 0.5, halfSin, halfCos);
            const Double sinX = (halfSin * halfCos) * 2.0;
            const Double cosX = (halfCos - halfSin) * (halfCos + halfSin);

            Mask clear = __builtin_convertvector ((Double) ((Bits) cosX & INT64_MAX) >= smallestDerivedCosine, Mask);
            Float s, c, h;
            roundClearly<Lanes> (sinX, s, clear);
            roundClearly<Lanes> (cosX, c, clear);
            roundClearly<Lanes> (halfSin, h, clear);

            if (lanes == width)
            {
                std::memcpy (sines + j, &s, sizeof (s));
                std::memcpy (cosines + j, &c, sizeof (c));
                std::memcpy (halfSines + j, &h, sizeof (h));
            }
            else
            {
                for (int lane = 0; lane < lanes; ++lane)
                {
                    sines[j + lane] = s[lane];
                    cosines[j + lane] = c[lane];
                    halfSines[j + lane] = h[lane];
                }
            }

            for (int lane = 0; lane < lanes; ++lane)
                doubtful |= static_cast<std::uint64_t> (clear[lane] == 0) << (j + lane);
        }

        return doubtful;
    }

    //==============================================================================
    // Floats side by side for the harmonic recurrence, four or (with AVX2) eight.
    using Float4 = float __attribute__ ((vector_size (16)));
    using Float8 = float __attribute__ ((vector_size (32)));

    /** The harmonic sum for count samples, four vectors of samples at a time: each sample's
        recurrence is its own lane, and the four vectors are independent chains side by side. */
    template <typename Float>
    [[gnu::always_inline]] inline void harmonicLanes (const float* sines, const float* twoCos, const float* weights,
                                                      float* harmonics, int count) noexcept
    {
        constexpr int width = static_cast<int> (sizeof (Float) / sizeof (float));
        constexpr int group = 4;

        for (int j = 0; j < count; j += width * group)
        {
            Float c[group], prev[group], cur[group], sum[group];
            for (int v = 0; v < group; ++v)
            {
                const int at = j + v * width;
                if (at + width <= count)
                {
                    std::memcpy (&c[v], twoCos + at, sizeof (Float));
                    std::memcpy (&prev[v], sines + at, sizeof (Float));
                }
                else
                {
                    c[v] = Float {};
                    prev[v] = Float {};
                    for (int lane = 0; at + lane < count; ++lane)
                    {
                        c[v][lane] = twoCos[at + lane];
                        prev[v][lane] = sines[at + lane];
                    }
                }
                cur[v] = c[v] * prev[v];
                sum[v] = Float {};
            }

            for (int k = 2; k <= 24; ++k)
            {
                const float w = weights[k];
                for (int v = 0; v < group; ++v)
                {
                    sum[v] += w * cur[v];
                    const Float next = c[v] * cur[v] - prev[v];
                    prev[v] = cur[v];
                    cur[v] = next;
                }
            }

            for (int v = 0; v < group; ++v)
            {
                const int at = j + v * width;
                if (at + width <= count)
                    std::memcpy (harmonics + at, &sum[v], sizeof (Float));
                else
                    for (int lane = 0; at + lane < count; ++lane)
                        harmonics[at + lane] = sum[v][lane];
            }
        }
    }

    void harmonicsFourWide (const float* sines, const float* twoCos, const float* weights, float* harmonics, int count) noexcept
    {
        harmonicLanes<Float4> (sines, twoCos, weights, harmonics, count);
    }

#if KELV_WIDE_LANES
    __attribute__ ((target ("avx2"))) void harmonicsEightWide (const float* sines, const float* twoCos, const float* weights,
                                                               float* harmonics, int count) noexcept
    {
        harmonicLanes<Float8> (sines, twoCos, weights, harmonics, count);
    }
#endif

    std::uint64_t sinesTwoWide (const double* phases, int count, float* sines, float* cosines, float* halfSines) noexcept
    {
        return sinesLanes<TwoDoubles> (phases, count, sines, cosines, halfSines);
    }

#if KELV_WIDE_LANES
    __attribute__ ((target ("avx2"))) std::uint64_t sinesEightWide (const double* phases, int count, float* sines,
                                                                   float* cosines, float* halfSines) noexcept
    {
        return sinesLanes<EightDoubles> (phases, count, sines, cosines, halfSines);
    }
#endif
} // namespace

/*  sin (k phase) for k = 2..24 by the Chebyshev recurrence, s(k+1) = 2 cos (phase) s(k) - s(k-1),
    and the weighted sum of them, for every sample of a chunk at once (the weights are fixed
    within a chunk). Each sample's arithmetic is that of the plain loop over k.
*/
void Engine::harmonicSum (const float* sines, const float* twoCos, const float* weights, float* harmonics, int count,
                          bool wide) noexcept
{
#if KELV_WIDE_LANES
    if (wide)
    {
        harmonicsEightWide (sines, twoCos, weights, harmonics, count);
        return;
    }
#endif
    (void) wide;
    harmonicsFourWide (sines, twoCos, weights, harmonics, count);
}

/*  One double sine and cosine per sample (and a second sine for the octave below) are most of
    the oscillators' cost in the maths library. The phases of a chunk are known in advance, so
    their sines are computed here, several to a vector, to nearly double accuracy, and rounded to
    float; where that rounding is not clear-cut, the library decides. The floats are the
    library's either way.
*/
void Engine::oscillatorSines (const double* phases, int count, float* sines, float* cosines, float* halfSines,
                              bool wide) noexcept
{
#if KELV_WIDE_LANES
    std::uint64_t doubtful = wide ? sinesEightWide (phases, count, sines, cosines, halfSines)
                                  : sinesTwoWide (phases, count, sines, cosines, halfSines);
#else
    (void) wide;
    std::uint64_t doubtful = sinesTwoWide (phases, count, sines, cosines, halfSines);
#endif

    // The samples whose values were not clear-cut: the library settles them.
    for (; doubtful != 0; doubtful &= doubtful - 1)
    {
        const int j = std::countr_zero (doubtful);
        const double phase = phases[j];
        sines[j] = static_cast<float> (std::sin (phase));
        cosines[j] = static_cast<float> (std::cos (phase));
        halfSines[j] = static_cast<float> (std::sin (phase / 2.0));
    }
}

} // namespace kelv
