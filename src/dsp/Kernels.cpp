// The engine's vector kernels (see Kernels.h for what they promise).
#include "Kernels.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if KELV_WIDE_LANES
 #include <immintrin.h>
#endif

namespace kelv::kernels
{

//==============================================================================
// The saturation's tanh.
namespace
{
    // Floats side by side for the saturation's tanh, four or (with AVX2) eight; the arithmetic is per lane.
    struct FourFloats
    {
        using Float = float __attribute__ ((vector_size (16)));
        using Int = std::int32_t __attribute__ ((vector_size (16)));
    };

    struct EightFloats
    {
        using Float = float __attribute__ ((vector_size (32)));
        using Int = std::int32_t __attribute__ ((vector_size (32)));
    };

    /*  The steps of fdlibm's tanhf and expm1f, which glibc's libm uses for float tanh, with their
        constants, operations and rounding order, in every lane at once; each lane then ends in
        the branch that the scalar code would have taken for it. expm1f is only reached with the
        arguments that tanhf gives it, in [2, 44) and (-2, 0), so its branch for k = 1 is left out.

        fdlibm: Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved. Developed at
        SunPro, a Sun Microsystems, Inc. business. Permission to use, copy, modify, and
        distribute this software is freely granted, provided that this notice is preserved.

        Written without helper functions that take or return vectors, so that the same text
        compiles for either width.
    */
#define KELV_SELECT(mask, ifSet, ifClear) ((Float) (((mask) & (Int) (ifSet)) | (~(mask) & (Int) (ifClear))))

    /** tanhf of every lane of x into out. Lanes of non-finite x are left for the library. */
    template <typename Lanes>
    [[gnu::always_inline]] inline void tanhSteps (const typename Lanes::Float& x, typename Lanes::Float& out) noexcept
    {
        using Float = typename Lanes::Float;
        using Int = typename Lanes::Int;

        const Int bits = (Int) x;
        const Int ix = bits & INT32_MAX;
        const Int tiny = ix < 0x24000000;      // |x| < 2^-55
        const Int saturated = ix > 0x41afffff; // |x| >= 22
        const Int aboveOne = ix >= 0x3f800000;
        const Float ax = KELV_SELECT (tiny | saturated, Float {} + 1.0f, (Float) ix);
        const Float a = KELV_SELECT (aboveOne, ax + ax, ax * -2.0f);

        // expm1f (a)
        const Int aBits = (Int) a;
        const Int hx = aBits & INT32_MAX;
        const Int negative = aBits < 0;
        const Int unreduced = hx <= 0x3eb17218; // |a| <= ln2 / 2: k = 0
        const Int nearLn2 = hx < 0x3f851592;    // |a| < 1.5 ln2: k = +-1

        const float ln2Hi = 0x1.62e3p-1f, ln2Lo = 0x1.2fefa2p-17f;
        const Float kRounded = a * 0x1.715476p0f + KELV_SELECT (negative, Float {} - 0.5f, Float {} + 0.5f);
        const Int kFar = __builtin_convertvector (kRounded, Int); // truncates, as the scalar conversion
        const Float tFar = __builtin_convertvector (kFar, Float);

        const Float hi = KELV_SELECT (nearLn2, KELV_SELECT (negative, a + ln2Hi, a - ln2Hi), a - tFar * ln2Hi);
        const Float lo = KELV_SELECT (nearLn2, KELV_SELECT (negative, Float {} - ln2Lo, Float {} + ln2Lo), tFar * ln2Lo);
        const Int kNear = (negative & -1) | (~negative & 1);
        const Int k = ~unreduced & ((nearLn2 & kNear) | (~nearLn2 & kFar));
        const Float reduced = hi - lo;
        const Float c = (hi - reduced) - lo;
        const Float r = KELV_SELECT (unreduced, a, reduced);

        const Float hfx = r * 0.5f;
        const Float hxs = r * hfx;
        const Float r1 = ((((hxs * -0x1.aff6f6p-23f + 0x1.0cfca8p-18f) * hxs - 0x1.4ce19ap-14f) * hxs
                           + 0x1.a01a02p-10f) * hxs - 0x1.111112p-5f) * hxs + 1.0f;
        const Float t = 3.0f - r1 * hfx;
        const Float e0 = ((r1 - t) / (6.0f - t * r)) * hxs;
        const Float forKZero = r - (e0 * r - hxs);

        const Float e = ((e0 - c) * r - c) - hxs;
        const Float forKMinusOne = (r - e) * 0.5f - 0.5f;
        const Int exponent = k << 23;
        const Float powMinusK = (Float) ((0x7f - k) << 23);
        const Float forFarK = (Float) ((Int) (1.0f - (e - r)) + exponent) - 1.0f;
        const Float forSmallK = (Float) ((Int) ((1.0f - powMinusK) - (e - r)) + exponent);
        const Float forLargeK = (Float) ((Int) ((r - (e + powMinusK)) + 1.0f) + exponent);

        Float expm1 = KELV_SELECT (k <= 22, forSmallK, forLargeK);
        expm1 = KELV_SELECT ((k <= -2) | (k > 56), forFarK, expm1);
        expm1 = KELV_SELECT (k == -1, forKMinusOne, expm1);
        expm1 = KELV_SELECT (k == 0, forKZero, expm1);
        expm1 = KELV_SELECT (hx < 0x33000000, a, expm1);

        // tanhf
        const Float q = KELV_SELECT (aboveOne, Float {} + 2.0f, -expm1) / (expm1 + 2.0f);
        Float z = KELV_SELECT (aboveOne, 1.0f - q, q);
        z = KELV_SELECT (saturated, Float {} + (1.0f - 1.0e-30f), z);
        z = (Float) ((Int) z ^ (bits & INT32_MIN));
        out = KELV_SELECT (tiny, x * (1.0f + x), z);
    }

#undef KELV_SELECT

    /** tanhOf for one width of lanes: whole vectors straight through, the lanes of a last part
        vector zero, and the library for non-finite inputs. */
    template <typename Lanes>
    [[gnu::always_inline]] inline void tanhLanes (const float* x, float* out, int count) noexcept
    {
        using Float = typename Lanes::Float;
        using Int = typename Lanes::Int;
        constexpr int width = static_cast<int> (sizeof (Float) / sizeof (float));

        Int nonFinite {};
        for (int j = 0; j < count; j += width)
        {
            const int lanes = std::min (width, count - j);
            Float in {}, y;
            if (lanes == width)
                std::memcpy (&in, x + j, sizeof (in));
            else
                for (int lane = 0; lane < lanes; ++lane)
                    in[lane] = x[j + lane];

            nonFinite |= ((Int) in & INT32_MAX) > 0x7f7fffff;
            tanhSteps<Lanes> (in, y);

            if (lanes == width)
                std::memcpy (out + j, &y, sizeof (y));
            else
                for (int lane = 0; lane < lanes; ++lane)
                    out[j + lane] = y[lane];
        }

        bool anyNonFinite = false;
        for (int lane = 0; lane < width; ++lane)
            anyNonFinite = anyNonFinite || nonFinite[lane] != 0;

        if (anyNonFinite)
            for (int j = 0; j < count; ++j)
                if (! std::isfinite (x[j]))
                    out[j] = std::tanh (x[j]);
    }

    void tanhFourWide (const float* x, float* out, int count) noexcept { tanhLanes<FourFloats> (x, out, count); }

#if KELV_WIDE_LANES
    __attribute__ ((target ("avx2"))) void tanhEightWide (const float* x, float* out, int count) noexcept
    {
        tanhLanes<EightFloats> (x, out, count);
    }
#endif
} // namespace

void tanhOf (const float* x, float* out, int count, bool stepsMatchLibrary, bool wide) noexcept
{
    if (! stepsMatchLibrary)
    {
        for (int j = 0; j < count; ++j)
            out[j] = std::tanh (x[j]);
        return;
    }

#if KELV_WIDE_LANES
    if (wide)
    {
        tanhEightWide (x, out, count);
        return;
    }
#endif
    (void) wide;
    tanhFourWide (x, out, count);
}

float tanhOf (float x, bool stepsMatchLibrary) noexcept
{
    if (! stepsMatchLibrary)
        return std::tanh (x);

    float y;
    tanhFourWide (&x, &y, 1);
    return y;
}

bool wideLanesAvailable() noexcept
{
#if KELV_WIDE_LANES
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
#else
    return false;
#endif
}

bool tanhStepsMatchLibrary() noexcept
{
    // Every branch of the steps: tiny, below and above ln2 / 4 and 0.75 ln2 and 1, every k of
    // expm1 up to past 56, the saturated range; and a sweep in between, both signs. (The steps
    // are the same text at either width.)
    float probes[2 * 1024];
    int n = 0;
    for (const float edge : { 0x1p-55f, 0x1p-26f, 0.1732868f, 0.519860f, 1.0f, 22.0f })
    {
        float v = edge;
        for (int step = 0; step < 8; ++step, v = std::nextafter (v, 0.0f))
            probes[n++] = v;
    }
    for (int k = 2; k <= 64; ++k)
    {
        const float v = (static_cast<float> (k) - 0.5f) * 0.34657359f; // where expm1's k steps
        probes[n++] = std::nextafter (v, 0.0f);
        probes[n++] = v;
        probes[n++] = std::nextafter (v, 100.0f);
    }
    for (float v = 1.0e-8f; v < 30.0f && n < 1024; v *= 1.03f)
        probes[n++] = v;
    for (int i = 0; i < n; ++i)
        probes[n + i] = -probes[i];
    n *= 2;

    float steps[2 * 1024];
    tanhOf (probes, steps, n, true, false);
    for (int i = 0; i < n; ++i)
    {
        const float library = std::tanh (probes[i]);
        if (std::memcmp (&steps[i], &library, sizeof (float)) != 0)
            return false;
    }
    return true;
}

//==============================================================================
// The oscillators' sines and the harmonic recurrence.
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

    /** The harmonic sum for the samples j .. j + group x width - 1 (those below count), group
        vectors of samples side by side: each sample's recurrence is its own lane, and the
        vectors are independent chains. */
    template <typename Float, std::size_t group>
    [[gnu::always_inline]] inline void harmonicGroup (const float* sines, const float* twoCos, const float* weights,
                                                      float* harmonics, int j, int count) noexcept
    {
        constexpr int width = static_cast<int> (sizeof (Float) / sizeof (float));

        Float c[group], prev[group], cur[group], sum[group];
        for (std::size_t v = 0; v < group; ++v)
        {
            const int at = j + static_cast<int> (v) * width;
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
            for (std::size_t v = 0; v < group; ++v)
            {
                sum[v] += w * cur[v];
                const Float next = c[v] * cur[v] - prev[v];
                prev[v] = cur[v];
                cur[v] = next;
            }
        }

        for (std::size_t v = 0; v < group; ++v)
        {
            const int at = j + static_cast<int> (v) * width;
            if (at + width <= count)
                std::memcpy (harmonics + at, &sum[v], sizeof (Float));
            else
                for (int lane = 0; at + lane < count; ++lane)
                    harmonics[at + lane] = sum[v][lane];
        }
    }

    /** The harmonic sum for count samples, four vectors at a time, and a shorter group for the
        last few samples, so that a short stretch costs no more than its length. */
    template <typename Float>
    [[gnu::always_inline]] inline void harmonicLanes (const float* sines, const float* twoCos, const float* weights,
                                                      float* harmonics, int count) noexcept
    {
        constexpr int width = static_cast<int> (sizeof (Float) / sizeof (float));

        int j = 0;
        for (; j + 2 * width < count; j += 4 * width)
            harmonicGroup<Float, 4> (sines, twoCos, weights, harmonics, j, count);

        if (j + width < count)
            harmonicGroup<Float, 2> (sines, twoCos, weights, harmonics, j, count);
        else if (j < count)
            harmonicGroup<Float, 1> (sines, twoCos, weights, harmonics, j, count);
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
    // With fused multiply-adds where GCC finds them (the series, the reduction): the results
    // stay those of the library, as roundClearly's margin of 2^-40 is far wider than anything
    // the fusing moves (a unit or two in the last place of a double), and the arithmetic only
    // gets shorter. (clang leaves the operations apart, with the same results.)
 #if defined(__clang__)
  #define KELV_FUSED_WHERE_FOUND
 #else
  #define KELV_FUSED_WHERE_FOUND , optimize ("fp-contract=fast")
 #endif
    __attribute__ ((target ("avx2,fma") KELV_FUSED_WHERE_FOUND)) std::uint64_t sinesEightWide (const double* phases, int count,
                                                                                              float* sines, float* cosines,
                                                                                              float* halfSines) noexcept
    {
        return sinesLanes<EightDoubles> (phases, count, sines, cosines, halfSines);
    }
 #undef KELV_FUSED_WHERE_FOUND
#endif
} // namespace

/*  Within the binade [2^(e-1), 2^e) the doubles are the whole multiples M of u = 2^(e-53),
    M from 2^52 to 2^53. A step from M u adds step / u = q + frac units (exactly, a scaling by a
    power of two) and rounds to the nearest whole multiple: M + q below half a unit, M + q + 1
    above, and on a tie the even one of the two, which after one step is always reached by the
    same even increment. So as long as the result stays below the binade's top (and below the
    wrap), every step adds the same increment d. */
double phaseAfter (double phase, double step, double wrap, std::int64_t steps) noexcept
{
    const auto oneStep = [&]
    {
        phase += step;
        if (phase >= wrap)
            phase -= wrap;
        --steps;
    };

    if (! (step > 0.0 && step < 1.0 && phase >= 0.0 && phase < wrap && wrap >= 1.0 && wrap < 0x1p52))
    {
        while (steps > 0)
            oneStep();
        return phase;
    }

    // The binade of a positive normal double x: x in [2^(e-1), 2^e) for e = its biased exponent
    // - 1022; and the double 2^(53 - e), the number of units in the last place per 1 there.
    const auto binadeOf = [] (double x) { return static_cast<int> ((std::bit_cast<std::uint64_t> (x) >> 52) & 0x7ff) - 1022; };
    const auto unitsPerOneIn = [] (int e) { return std::bit_cast<double> (static_cast<std::uint64_t> (53 - e + 1023) << 52); };
    const int wrapExponent = binadeOf (wrap);

    while (steps > 0)
    {
        if (phase == 0.0)
        {
            oneStep();
            continue;
        }

        const int e = binadeOf (phase); // phases from 0 to wrap are normal doubles or 0
        const double unitsPerOne = unitsPerOneIn (e);
        const double stepUnits = step * unitsPerOne;
        if (stepUnits >= 0x1p51) // the step leaves the binade at once
        {
            oneStep();
            continue;
        }

        const auto q = static_cast<std::int64_t> (stepUnits);
        const double frac = stepUnits - static_cast<double> (q);
        const auto units = static_cast<std::int64_t> (phase * unitsPerOne);
        std::int64_t d = frac < 0.5 ? q : q + 1;
        if (frac == 0.5)
        {
            if ((units & 1) != 0) // the first step of a tie lands on an even multiple
            {
                oneStep();
                continue;
            }
            d = (q & 1) != 0 ? q + 1 : q;
        }

        // The last multiple from which a step stays below the binade's top and below the wrap.
        std::int64_t last = (std::int64_t { 1 } << 53) - q - 1;
        if (e == wrapExponent)
            last = std::min (last, static_cast<std::int64_t> (wrap * unitsPerOne) - 1 - d);
        if (units > last)
        {
            oneStep();
            continue;
        }

        const std::int64_t run = d == 0 ? steps : std::min (steps, (last - units) / d + 1);
        phase = static_cast<double> (units + run * d) / unitsPerOne;
        steps -= run;
    }
    return phase;
}

double phaseSteps (double phase, double step, double wrap, double* phases, int count) noexcept
{
    int j = 0;
    const auto oneStep = [&]
    {
        phase += step;
        if (phase >= wrap)
            phase -= wrap;
        phases[j++] = phase;
    };

    if (! (step > 0.0 && step < 1.0 && phase >= 0.0 && phase < wrap && wrap >= 1.0 && wrap < 0x1p52))
    {
        while (j < count)
            oneStep();
        return phase;
    }

    const auto binadeOf = [] (double x) { return static_cast<int> ((std::bit_cast<std::uint64_t> (x) >> 52) & 0x7ff); };
    while (j < count)
    {
        // A step within the phase's binade (it rounded there, so that on a tie it left an even
        // multiple of the unit), then one more, which shows the run's increment.
        const double before = phase;
        oneStep();
        if (j == count)
            break;
        const double from = phase;
        oneStep();
        const int e = binadeOf (from);
        if (! (before > 0.0 && from > before && phase > from) || binadeOf (before) != e || binadeOf (phase) != e)
            continue;

        // From here every step adds the increment while it stays below the binade's top and the
        // wrap: the multiples are exact (the increment has at most 53 - 6 significant units where
        // 64 of them stay within the binade; past that they lie beyond its top anyway).
        const double increment = phase - from; // exact: both in one binade
        const double top = std::min (std::bit_cast<double> (static_cast<std::uint64_t> (e + 1) << 52), wrap);
        const double base = phase;
        for (int k = 1; j < count; ++k, ++j)
        {
            const double next = base + static_cast<double> (k) * increment;
            if (! (next < top))
                break;
            phases[j] = next;
        }
        phase = phases[j - 1];
    }
    return phase;
}

/*  sin (k phase) for k = 2..24 by the Chebyshev recurrence, s(k+1) = 2 cos (phase) s(k) - s(k-1),
    and the weighted sum of them, for every sample of a chunk at once (the weights are fixed
    within a chunk). Each sample's arithmetic is that of the plain loop over k.
*/
void harmonicSum (const float* sines, const float* twoCos, const float* weights, float* harmonics, int count,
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
void oscillatorSines (const double* phases, int count, float* sines, float* cosines, float* halfSines,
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

//==============================================================================
// How well a stretch repeats, at several lags at once.
namespace
{
    /** Each of lags lags alone over what its window holds beyond the shortest window (common),
        into sums from lane first on. */
    [[gnu::always_inline]] inline void repeatStarts (const float* end, int lag, int lags, const int* windows, int common, RepeatSums& sums,
                                                     int first) noexcept
    {
        for (int i = 0; i < lags; ++i)
        {
            double cross = 0.0, squares = 0.0, energy = 0.0;
            for (int n = -windows[i]; n < -common; ++n)
            {
                const auto a = static_cast<double> (end[n]), b = static_cast<double> (end[n - lag - i]);
                cross += a * b;
                squares += a * a + b * b;
                energy += a * a;
            }
            sums.cross[first + i] = cross;
            sums.squares[first + i] = squares;
            sums.energy[first + i] = energy;
        }
    }

#if ! defined(__SSE2__)
    using Float2 = float __attribute__ ((vector_size (8)));
#endif

    /** One sample more into the sums of two vectors of lanes (high and low: their delayed samples). */
    template <typename Vector>
    [[gnu::always_inline]] inline void accumulate (const Vector& latest, const Vector& square, const Vector& high, const Vector& low,
                                                   Vector& crossHigh, Vector& crossLow, Vector& squaresHigh, Vector& squaresLow,
                                                   Vector& energyHigh, Vector& energyLow) noexcept
    {
        crossHigh += latest * high;
        crossLow += latest * low;
        squaresHigh += square + high * high;
        squaresLow += square + low * low;
        energyHigh += square;
        energyLow += square;
    }

    /** Four lags from lag, into sums from lane first on: the delayed samples of lags + 3 and + 2
        in one pair of lanes, of + 1 and + 0 in the other, in the order they lie in memory. */
    void repeatSumsFour (const float* end, int lag, const int* windows, RepeatSums& sums, int first) noexcept
    {
        const int common = std::min (std::min (windows[0], windows[1]), std::min (windows[2], windows[3]));
        repeatStarts (end, lag, 4, windows, common, sums, first);
        double* const cross = sums.cross + first;
        double* const squares = sums.squares + first;
        double* const energy = sums.energy + first;
        Double2 crossHigh { cross[3], cross[2] }, crossLow { cross[1], cross[0] };
        Double2 squaresHigh { squares[3], squares[2] }, squaresLow { squares[1], squares[0] };
        Double2 energyHigh { energy[3], energy[2] }, energyLow { energy[1], energy[0] };
        for (int n = -common; n < 0; ++n)
        {
            const auto a = static_cast<double> (end[n]);
            const Double2 latest { a, a }, square = latest * latest;
#if defined(__SSE2__)
            const __m128 back = _mm_loadu_ps (end + n - lag - 3);
            const Double2 high = _mm_cvtps_pd (back), low = _mm_cvtps_pd (_mm_movehl_ps (back, back));
#else
            Float2 pairs[2];
            std::memcpy (pairs, end + n - lag - 3, sizeof (pairs));
            const auto high = __builtin_convertvector (pairs[0], Double2), low = __builtin_convertvector (pairs[1], Double2);
#endif
            accumulate (latest, square, high, low, crossHigh, crossLow, squaresHigh, squaresLow, energyHigh, energyLow);
        }
        for (int i = 0; i < 2; ++i)
        {
            cross[3 - i] = crossHigh[i];
            cross[1 - i] = crossLow[i];
            squares[3 - i] = squaresHigh[i];
            squares[1 - i] = squaresLow[i];
            energy[3 - i] = energyHigh[i];
            energy[1 - i] = energyLow[i];
        }
    }

#if KELV_WIDE_LANES
    /** Eight lags from lag: lags + 7 to + 4 in one vector of lanes, + 3 to + 0 in the other. */
    __attribute__ ((target ("avx2"))) void repeatSumsEightWide (const float* end, int lag, const int* windows, RepeatSums& sums) noexcept
    {
        int common = windows[0];
        for (int i = 1; i < 8; ++i)
            common = std::min (common, windows[i]);
        repeatStarts (end, lag, 8, windows, common, sums, 0);
        const double *const c = sums.cross, *const q = sums.squares, *const e = sums.energy;
        Double4 crossHigh { c[7], c[6], c[5], c[4] }, crossLow { c[3], c[2], c[1], c[0] };
        Double4 squaresHigh { q[7], q[6], q[5], q[4] }, squaresLow { q[3], q[2], q[1], q[0] };
        Double4 energyHigh { e[7], e[6], e[5], e[4] }, energyLow { e[3], e[2], e[1], e[0] };
        for (int n = -common; n < 0; ++n)
        {
            const auto a = static_cast<double> (end[n]);
            const Double4 latest { a, a, a, a }, square = latest * latest;
            const float* const back = end + n - lag - 7;
            const Double4 high = _mm256_cvtps_pd (_mm_loadu_ps (back)), low = _mm256_cvtps_pd (_mm_loadu_ps (back + 4));
            accumulate (latest, square, high, low, crossHigh, crossLow, squaresHigh, squaresLow, energyHigh, energyLow);
        }
        for (int i = 0; i < 4; ++i)
        {
            sums.cross[7 - i] = crossHigh[i];
            sums.cross[3 - i] = crossLow[i];
            sums.squares[7 - i] = squaresHigh[i];
            sums.squares[3 - i] = squaresLow[i];
            sums.energy[7 - i] = energyHigh[i];
            sums.energy[3 - i] = energyLow[i];
        }
    }
#endif
} // namespace

void repeatSums (const float* end, int lag, int lags, const int* windows, RepeatSums& sums, bool wide) noexcept
{
    assert (lags == 4 || lags == 8);
#if KELV_WIDE_LANES
    if (wide && lags == 8)
    {
        repeatSumsEightWide (end, lag, windows, sums);
        return;
    }
#endif
    (void) wide;
    for (int first = 0; first < lags; first += 4)
        repeatSumsFour (end, lag + first, windows + first, sums, first);
}

} // namespace kelv::kernels
