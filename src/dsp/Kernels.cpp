// The engine's vector kernels (see Kernels.h for what they promise).
#include "Kernels.h"

#include "Approximations.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if KELV_WIDE_LANES
 #include <immintrin.h>
#endif

namespace kelv::kernels
{

//==============================================================================
// Lanes of floats (and their bits), and of doubles beside them, four or (with AVX2) eight. The
// arithmetic is per lane, so each lane rounds as the scalar functions of Approximations.h do.
// Written without helper functions that take or return vectors by value, so that the same text
// compiles for either width.
namespace
{
    struct FourLanes
    {
        using Float = float __attribute__ ((vector_size (16)));
        using Int = std::int32_t __attribute__ ((vector_size (16)));
        using Double = double __attribute__ ((vector_size (32)));
    };

    struct EightLanes
    {
        using Float = float __attribute__ ((vector_size (32)));
        using Int = std::int32_t __attribute__ ((vector_size (32)));
        using Double = double __attribute__ ((vector_size (64)));
    };

    // ifSet where mask is all ones, ifClear where it is zero, lane by lane (Float and Int: the lanes' types).
#define KELV_SELECT(mask, ifSet, ifClear) ((Float) (((mask) & (Int) (ifSet)) | (~(mask) & (Int) (ifClear))))

    /** Loads count (0 to the width) values into a vector, the lanes beyond them zero. */
    template <typename Vector, typename T>
    [[gnu::always_inline]] inline void loadPart (const T* from, int count, Vector& v) noexcept
    {
        if (count * static_cast<int> (sizeof (T)) == static_cast<int> (sizeof (Vector)))
        {
            std::memcpy (&v, from, sizeof (Vector));
            return;
        }
        v = Vector {};
        for (int lane = 0; lane < count; ++lane)
            v[lane] = from[lane];
    }

    /** Stores the first count (1 to the width) lanes of a vector. */
    template <typename Vector, typename T>
    [[gnu::always_inline]] inline void storePart (const Vector& v, int count, T* to) noexcept
    {
        if (count * static_cast<int> (sizeof (T)) == static_cast<int> (sizeof (Vector)))
        {
            std::memcpy (to, &v, sizeof (Vector));
            return;
        }
        for (int lane = 0; lane < count; ++lane)
            to[lane] = v[lane];
    }

    /** approx::tanhOf in every lane. */
    template <typename Lanes>
    [[gnu::always_inline]] inline void tanhInLanes (const typename Lanes::Float& x, typename Lanes::Float& out) noexcept
    {
        using Float = typename Lanes::Float;
        using Int = typename Lanes::Int;
        using namespace approx::tanhParts;

        const Float magnitude = (Float) ((Int) x & INT32_MAX);
        const Float ax = KELV_SELECT (magnitude > onesFrom, Float {} + onesFrom, magnitude);

        // nearZero (ax)
        const Float z = ax * ax;
        const Float small = ax + (ax * z) * ((((p4 * z + p3) * z + p2) * z + p1) * z + p0);

        // awayFromZero (ax), with expMinus (ax + ax)
        const Float y = ax + ax;
        const Float shifted = y * log2e + roundingShift;
        const Float n = shifted - roundingShift;
        const Float r = (y - n * ln2High) - n * ln2Low;
        const Float s = -r;
        const Float poly = (((((e6 * s + e5) * s + e4) * s + e3) * s + e2) * s + e1) * s + e0;
        const Int nBits = (Int) shifted - std::bit_cast<std::int32_t> (roundingShift);
        const Float e = poly * (Float) ((127 - nBits) << 23);
        const Float large = (1.0f - e) / (1.0f + e);

        const Float magnitudeOut = KELV_SELECT (ax < smallLimit, small, large);
        out = (Float) (((Int) magnitudeOut & INT32_MAX) | ((Int) x & INT32_MIN));
    }

    template <typename Lanes>
    [[gnu::always_inline]] inline void tanhLanes (const float* x, float* out, int count) noexcept
    {
        using Float = typename Lanes::Float;
        constexpr int width = static_cast<int> (sizeof (Float) / sizeof (float));
        for (int j = 0; j < count; j += width)
        {
            const int lanes = std::min (width, count - j);
            Float in, y;
            loadPart (x + j, lanes, in);
            tanhInLanes<Lanes> (in, y);
            storePart (y, lanes, out + j);
        }
    }

    void tanhFourWide (const float* x, float* out, int count) noexcept { tanhLanes<FourLanes> (x, out, count); }

#if KELV_WIDE_LANES
    __attribute__ ((target ("avx2"))) void tanhEightWide (const float* x, float* out, int count) noexcept
    {
        tanhLanes<EightLanes> (x, out, count);
    }
#endif
} // namespace

void tanhOf (const float* x, float* out, int count, bool wide) noexcept
{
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

bool wideLanesAvailable() noexcept
{
#if KELV_WIDE_LANES
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
#else
    return false;
#endif
}

//==============================================================================
// The oscillators' sines and the harmonic recurrence.
namespace
{
    /** approx::sineCosineOf in every lane. */
    template <typename Lanes>
    [[gnu::always_inline]] inline void sineCosineInLanes (const typename Lanes::Double& x, typename Lanes::Float& sine,
                                                          typename Lanes::Float& cosine) noexcept
    {
        using Float = typename Lanes::Float;
        using Int = typename Lanes::Int;
        using Double = typename Lanes::Double;
        using namespace approx::sineParts;

        const Double k = (x * twoOverPi + roundingShift) - roundingShift;
        const Double r = (x - k * halfPiHigh) - k * halfPiLow;
        const Float rf = __builtin_convertvector (r, Float);
        const Float rLow = __builtin_convertvector (r - __builtin_convertvector (rf, Double), Float);

        const Float z = rf * rf;
        const Float sinR = rf + (rLow + (rf * z) * (((s3 * z + s2) * z + s1) * z + s0));
        const Float cosR = 1.0f + (z * ((((c2 * z + c1) * z + c0) * z) - 0.5f) - rf * rLow);

        // Quadrants 1 and 3 swap sine and cosine; the signs follow (sin: 2 and 3, cos: 1 and 2).
        const Int quadrant = (Int) (__builtin_convertvector (k, Float) + 0x1.8p23f) & 3;
        const Int swap = (quadrant & 1) != 0;
        const Int sinSign = (quadrant & 2) << 30;
        const Int cosSign = ((quadrant + 1) & 2) << 30;
        sine = (Float) ((Int) KELV_SELECT (swap, cosR, sinR) ^ sinSign);
        cosine = (Float) ((Int) KELV_SELECT (swap, sinR, cosR) ^ cosSign);
    }

#undef KELV_SELECT

    /** The sines of count phases, a vector of lanes at a time (the lanes of a last part vector
        zero); the half sines where withHalf. */
    template <typename Lanes, bool withHalf>
    [[gnu::always_inline]] inline void sinesLanes (const double* phases, int count, float* sines, float* cosines,
                                                   float* halfSines) noexcept
    {
        using Float = typename Lanes::Float;
        using Double = typename Lanes::Double;
        constexpr int width = static_cast<int> (sizeof (Float) / sizeof (float));

        for (int j = 0; j < count; j += width)
        {
            const int lanes = std::min (width, count - j);
            Double x;
            loadPart (phases + j, lanes, x);

            Float s, c;
            sineCosineInLanes<Lanes> (x, s, c);
            storePart (s, lanes, sines + j);
            storePart (c, lanes, cosines + j);
            if constexpr (withHalf)
            {
                Float h, unused;
                sineCosineInLanes<Lanes> (x * 0.5, h, unused);
                storePart (h, lanes, halfSines + j);
            }
        }
    }

    void sinesFourWide (const double* phases, int count, float* sines, float* cosines, float* halfSines) noexcept
    {
        if (halfSines != nullptr)
            sinesLanes<FourLanes, true> (phases, count, sines, cosines, halfSines);
        else
            sinesLanes<FourLanes, false> (phases, count, sines, cosines, halfSines);
    }

#if KELV_WIDE_LANES
    __attribute__ ((target ("avx2"))) void sinesEightWide (const double* phases, int count, float* sines, float* cosines,
                                                           float* halfSines) noexcept
    {
        if (halfSines != nullptr)
            sinesLanes<EightLanes, true> (phases, count, sines, cosines, halfSines);
        else
            sinesLanes<EightLanes, false> (phases, count, sines, cosines, halfSines);
    }
#endif

    //==============================================================================
    // Floats side by side for the harmonic recurrence, four or (with AVX2) eight.
    using Float4 = float __attribute__ ((vector_size (16)));
    using Float8 = float __attribute__ ((vector_size (32)));

    /** One sample's recurrence per lane: twice the cosine, sin (k - 1) a, sin (k a), and the sum. */
    template <typename Float>
    struct Chain
    {
        Float c, prev, cur, sum;

        [[gnu::always_inline]] void start (const float* sines, const float* twoCos, int lanes) noexcept
        {
            loadPart (twoCos, lanes, c);
            loadPart (sines, lanes, prev);
            cur = c * prev;
            sum = Float {};
        }

        /** sum + w cur, and the next sine c cur - prev; then (twice) with w2 from there. Where
            the function they are inlined into fuses multiply-adds (the AVX2 path), each of
            them rounds once. Two steps at a time, so that the sines trade places in their
            registers instead of moving. */
        [[gnu::always_inline]] void step (float w) noexcept
        {
            sum += w * cur;
            prev = c * cur - prev;
            std::swap (prev, cur);
        }

        [[gnu::always_inline]] void twoSteps (float w, float w2) noexcept
        {
            sum += w * cur;
            prev = c * cur - prev; // the next sine
            sum += w2 * prev;
            cur = c * prev - cur; // the one after
        }

#if defined(__clang__)
        // clang fuses where the statements ask for it (GCC by the function's option, see below).
        [[gnu::always_inline]] void stepFused (float w) noexcept
        {
 #pragma clang fp contract(fast)
            sum += w * cur;
            prev = c * cur - prev;
            std::swap (prev, cur);
        }

        [[gnu::always_inline]] void twoStepsFused (float w, float w2) noexcept
        {
 #pragma clang fp contract(fast)
            sum += w * cur;
            prev = c * cur - prev;
            sum += w2 * prev;
            cur = c * prev - cur;
        }
#else
        [[gnu::always_inline]] void stepFused (float w) noexcept { step (w); }
        [[gnu::always_inline]] void twoStepsFused (float w, float w2) noexcept { twoSteps (w, w2); }
#endif
    };

    /** The harmonic sum up to harmonic last for the samples j .. j + group x width - 1 (those
        below count), group (1, 2 or 4) vectors of samples side by side: each sample's recurrence
        is its own lane, and the vectors are independent chains (named, not an array, so that
        they stay in registers). */
    template <typename Float, int group, bool fused>
    [[gnu::always_inline]] inline void harmonicGroup (const float* sines, const float* twoCos, const float* weights, int last,
                                                      float* harmonics, int j, int count) noexcept
    {
        constexpr int width = static_cast<int> (sizeof (Float) / sizeof (float));
        const auto lanesFrom = [&] (int at) { return std::clamp (count - at, 0, width); };

        Chain<Float> a, b, c, d;
        a.start (sines + j, twoCos + j, lanesFrom (j));
        if constexpr (group > 1)
            b.start (sines + j + width, twoCos + j + width, lanesFrom (j + width));
        if constexpr (group > 2)
        {
            c.start (sines + j + 2 * width, twoCos + j + 2 * width, lanesFrom (j + 2 * width));
            d.start (sines + j + 3 * width, twoCos + j + 3 * width, lanesFrom (j + 3 * width));
        }

        const auto each = [&] (auto&& stepOne)
        {
            stepOne (a);
            if constexpr (group > 1)
                stepOne (b);
            if constexpr (group > 2)
                stepOne (c), stepOne (d);
        };
        int k = 2;
        for (; k < last; k += 2)
        {
            const float w = weights[k], w2 = weights[k + 1];
            if constexpr (fused)
                each ([&] (Chain<Float>& chain) { chain.twoStepsFused (w, w2); });
            else
                each ([&] (Chain<Float>& chain) { chain.twoSteps (w, w2); });
        }
        if (k == last)
        {
            const float w = weights[k];
            if constexpr (fused)
                each ([&] (Chain<Float>& chain) { chain.stepFused (w); });
            else
                each ([&] (Chain<Float>& chain) { chain.step (w); });
        }

        storePart (a.sum, lanesFrom (j), harmonics + j);
        if constexpr (group > 1)
            if (lanesFrom (j + width) > 0)
                storePart (b.sum, lanesFrom (j + width), harmonics + j + width);
        if constexpr (group > 2)
        {
            if (lanesFrom (j + 2 * width) > 0)
                storePart (c.sum, lanesFrom (j + 2 * width), harmonics + j + 2 * width);
            if (lanesFrom (j + 3 * width) > 0)
                storePart (d.sum, lanesFrom (j + 3 * width), harmonics + j + 3 * width);
        }
    }

    /** The harmonic sum for count samples, four vectors at a time, and a shorter group for the
        last few samples, so that a short stretch costs no more than its length. */
    template <typename Float, bool fused>
    [[gnu::always_inline]] inline void harmonicLanes (const float* sines, const float* twoCos, const float* weights,
                                                      float* harmonics, int count) noexcept
    {
        constexpr int width = static_cast<int> (sizeof (Float) / sizeof (float));
        const int last = approx::lastWeightThatCounts (weights, tuning::highestHarmonic);
        if (last < 2)
        {
            std::fill (harmonics, harmonics + count, 0.0f);
            return;
        }

        int j = 0;
        for (; j + 2 * width < count; j += 4 * width)
            harmonicGroup<Float, 4, fused> (sines, twoCos, weights, last, harmonics, j, count);

        if (j + width < count)
            harmonicGroup<Float, 2, fused> (sines, twoCos, weights, last, harmonics, j, count);
        else if (j < count)
            harmonicGroup<Float, 1, fused> (sines, twoCos, weights, last, harmonics, j, count);
    }

    void harmonicsFourWide (const float* sines, const float* twoCos, const float* weights, float* harmonics, int count) noexcept
    {
        harmonicLanes<Float4, false> (sines, twoCos, weights, harmonics, count);
    }

#if KELV_WIDE_LANES
    // GCC fuses by the function's option (clang by weighAndStepFused's pragma): both fuse the same
    // two multiply-adds of each step, so the AVX2 path gives the same floats from either.
 #if defined(__clang__)
  #define KELV_FUSED
 #else
  #define KELV_FUSED , optimize ("fp-contract=fast")
 #endif
    __attribute__ ((target ("avx2,fma") KELV_FUSED)) void harmonicsEightWide (const float* sines, const float* twoCos,
                                                                            const float* weights, float* harmonics, int count) noexcept
    {
        harmonicLanes<Float8, true> (sines, twoCos, weights, harmonics, count);
    }
 #undef KELV_FUSED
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
        // The multiples below the top: a prefix of them, as rounding keeps their order. How many,
        // from their quotient, put right by the multiples at its end; then all of them at once.
        const double base = phase;
        const int remaining = count - j;
        const double room = (top - base) / increment;
        int run = room >= static_cast<double> (remaining) ? remaining : static_cast<int> (room);
        const auto below = [&] (int k) { return base + static_cast<double> (k) * increment < top; };
        while (run > 0 && ! below (run))
            --run;
        while (run < remaining && below (run + 1))
            ++run;
        for (int k = 1; k <= run; ++k)
            phases[j + k - 1] = base + static_cast<double> (k) * increment;
        j += run;
        phase = phases[j - 1];
    }
    return phase;
}

/*  sin (k phase) for k = 2 up to the last weight that counts, by the Chebyshev recurrence,
    s(k+1) = 2 cos (phase) s(k) - s(k-1), and the weighted sum of them, for every sample of a
    chunk at once (the weights are fixed within a chunk). Each sample's arithmetic is that of
    approx::harmonicSum; on the AVX2 path its multiply-adds are fused.
*/
void harmonicSum (const float* sines, const float* twoCos, const float* weights, float* harmonics, int count, bool wide) noexcept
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

/*  One sine and cosine per sample and a second sine for the octave below, several phases to a
    vector: approx::sineCosineOf in every lane.
*/
void oscillatorSines (const double* phases, int count, float* sines, float* cosines, float* halfSines, bool wide) noexcept
{
#if KELV_WIDE_LANES
    if (wide)
    {
        sinesEightWide (phases, count, sines, cosines, halfSines);
        return;
    }
#endif
    (void) wide;
    sinesFourWide (phases, count, sines, cosines, halfSines);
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
