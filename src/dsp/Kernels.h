// The engine's vector kernels: filter sections side by side, the saturation's tanh, the
// oscillators' sines, the harmonic recurrence, the denormal guard and the choice of width.
//
// What they promise, once for all of them: every kernel gives, bit for bit, what the plain
// per-sample formula it stands for gives (the same operations in the same order on each lane,
// without fused multiply-adds; tanh, the sines and the harmonic sum are those of
// Approximations.h), at either width. Four lanes (SSE2) always; eight (AVX2, with FMA) where the
// processor has them, chosen once by wideLanesAvailable(). Two exceptions, asked for by name:
// the filter sections' fused steps (biquadStep) and the harmonic recurrence's, which the AVX2
// path of the engine takes and which round otherwise in the last bits. The tests hold each
// kernel against its formula, and the whole engine against its recorded output at both widths
// and against the plain reference (the AVX2 path within a tolerance).
#pragma once

#include "Biquad.h"
#include "Tuning.h" // KELV_WIDE_LANES

#include <cstdint>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace kelv::kernels
{

/** Whether the processor runs the kernels built for AVX2 (twice as wide, same results) and the
    engine's path built for AVX2 with fused multiply-adds. */
bool wideLanesAvailable() noexcept;

/** tanh of count floats into out (not overlapping x): approx::tanhOf of each, four or (wide)
    eight lanes at a time. Every tanh of the engine (the saturation, its bias, the soft clip) is
    approx::tanhOf, the same floats on every processor. */
void tanhOf (const float* x, float* out, int count, bool wide) noexcept;

/** For each of count phases: sin and cos of the phase and (unless halfSines is null) sin of
    half of it, each approx::sineCosineOf's, four or (wide) eight phases at a time. */
void oscillatorSines (const double* phases, int count, float* sines, float* cosines, float* halfSines, bool wide) noexcept;

/** For count samples: the sum over k = 2..24 of weights[k] sin (k phase), from the sine and
    twice the cosine of each phase, as approx::harmonicSum gives it (the recurrence from k = 2 up
    to the last weight that counts); wide: with fused multiply-adds. */
void harmonicSum (const float* sines, const float* twoCos, const float* weights, float* harmonics, int count, bool wide) noexcept;

/** The phase after steps repetitions of: phase += step; if (phase >= wrap) phase -= wrap; in
    double, exactly as those steps leave it, at a fraction of their cost. While a step keeps
    the phase within one binade of doubles it adds the same whole number of units in the last
    place each time, so runs of such steps are taken at once, and only the steps that cross
    into the next binade or wrap are taken one by one. For a step of 0.01 that is about 15 of
    the 1250 steps from 0 to 4 pi. (Phases outside 0 to wrap, and steps outside 0 to 1, go one
    step at a time.) */
double phaseAfter (double phase, double step, double wrap, std::int64_t steps) noexcept;

/** Every phase of count such steps from phase, into phases (phases[j] after j + 1 steps), exactly
    as the steps leave them; returns the last (phase itself for count 0). By phaseAfter's rule: a
    step from a phase that a step within its binade gave adds the same units as the step before
    it, so after two steps one by one within a binade the rest of its run is one multiple each,
    none waiting for the one before. (Phases outside 0 to wrap, and steps outside 0 to 1, go one step
    at a time.) */
double phaseSteps (double phase, double step, double wrap, double* phases, int count) noexcept;

/** The sums that say how well a stretch repeats at lags neighbouring lags, lag + i (i from 0 to
    lags - 1; lags 4 or 8), each over its own window, the last windows[i] samples before end
    (end[-windows[i]] to end[-1]): cross = sum x[n] x[n - lag - i], squares = sum (x[n]^2 +
    x[n - lag - i]^2) and energy = sum x[n]^2, in double, from the earliest sample of the window
    on, as a plain loop over one lag sums them. Four lags at a time, or (wide, lags 8) eight.
    end[-windows[i] - lag - i] must be readable. */
struct RepeatSums
{
    double cross[8], squares[8], energy[8];
};
void repeatSums (const float* end, int lag, int lags, const int* windows, RepeatSums& sums, bool wide) noexcept;

//==============================================================================
/** Flush-to-zero and denormals-are-zero for the lifetime of the object, as a host's audio
    callback usually sets them: the decaying envelopes, gate and cross-fades would
    otherwise crawl through denormal numbers, which the processor handles very slowly. */
class ScopedFlushDenormals
{
public:
#if defined(__SSE2__)
    // Hosts usually have the flags set already; then the register is left alone.
    ScopedFlushDenormals() noexcept : saved (_mm_getcsr())
    {
        if ((saved & flushBits) != flushBits)
            _mm_setcsr (saved | flushBits);
    }
    ~ScopedFlushDenormals()
    {
        if ((saved & flushBits) != flushBits)
            _mm_setcsr (saved);
    }

private:
    static constexpr unsigned int flushBits = 0x8040u; // FTZ and DAZ
    unsigned int saved;
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
    ScopedFlushDenormals() noexcept
    {
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        const std::uint64_t flushed = saved | flushBit;
        asm volatile ("msr fpcr, %0" : : "r"(flushed));
    }
    ~ScopedFlushDenormals() { asm volatile ("msr fpcr, %0" : : "r"(saved)); }

private:
    static constexpr std::uint64_t flushBit = 1u << 24; // FZ
    std::uint64_t saved;
#endif
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;
};

//==============================================================================
// Doubles side by side; the arithmetic is per lane, so each lane rounds as a lone double would.
// Four lanes only in the AVX2 build; vectors of four go by reference, so that the same text
// compiles outside the functions built for AVX2 too.
using Double2 = double __attribute__ ((vector_size (16)));
using Double4 = double __attribute__ ((vector_size (32)));
using Float4 = float __attribute__ ((vector_size (16)));

/** Independent filter sections side by side, one per lane, each lane with the arithmetic of
    Biquad::process. */
template <typename Vector>
struct SectionLanes
{
    Vector b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, z1 {}, z2 {};

    template <bool fused = false>
    [[gnu::always_inline]] void process (const Vector& in, Vector& y) noexcept
    {
        biquadStep<fused> (b0, b1, b2, a1, a2, z1, z2, in, y);
    }
};

/** Two sections side by side: a in lane 0, b in lane 1. */
inline SectionLanes<Double2> sectionPair (const Biquad& a, const Biquad& b) noexcept
{
    return { Double2 { a.b0, b.b0 }, Double2 { a.b1, b.b1 }, Double2 { a.b2, b.b2 }, Double2 { a.a1, b.a1 },
             Double2 { a.a2, b.a2 }, Double2 { a.z1, b.z1 }, Double2 { a.z2, b.z2 } };
}

/** The state of a pair back into the sections it was made of. */
inline void storeState (const SectionLanes<Double2>& pair, Biquad& a, Biquad& b) noexcept
{
    a.z1 = pair.z1[0];
    a.z2 = pair.z2[0];
    b.z1 = pair.z1[1];
    b.z2 = pair.z2[1];
}

/** Two pairs side by side in four lanes (a in lanes 0 and 1, b in 2 and 3), and back. */
[[gnu::always_inline]] inline void join (const SectionLanes<Double2>& a, const SectionLanes<Double2>& b, SectionLanes<Double4>& four) noexcept
{
    four.b0 = Double4 { a.b0[0], a.b0[1], b.b0[0], b.b0[1] };
    four.b1 = Double4 { a.b1[0], a.b1[1], b.b1[0], b.b1[1] };
    four.b2 = Double4 { a.b2[0], a.b2[1], b.b2[0], b.b2[1] };
    four.a1 = Double4 { a.a1[0], a.a1[1], b.a1[0], b.a1[1] };
    four.a2 = Double4 { a.a2[0], a.a2[1], b.a2[0], b.a2[1] };
    four.z1 = Double4 { a.z1[0], a.z1[1], b.z1[0], b.z1[1] };
    four.z2 = Double4 { a.z2[0], a.z2[1], b.z2[0], b.z2[1] };
}

[[gnu::always_inline]] inline void split (const SectionLanes<Double4>& four, SectionLanes<Double2>& a, SectionLanes<Double2>& b) noexcept
{
    a.z1 = Double2 { four.z1[0], four.z1[1] };
    a.z2 = Double2 { four.z2[0], four.z2[1] };
    b.z1 = Double2 { four.z1[2], four.z1[3] };
    b.z2 = Double2 { four.z2[2], four.z2[3] };
}

/** Every lane rounded to float and widened again: the float that passes between two sections. */
inline Double2 throughFloat (Double2 v) noexcept
{
#if defined(__SSE2__)
    return _mm_cvtps_pd (_mm_cvtpd_ps (v));
#else
    return Double2 { static_cast<double> (static_cast<float> (v[0])), static_cast<double> (static_cast<float> (v[1])) };
#endif
}

[[gnu::always_inline]] inline void throughFloat (const Double2& v, Double2& out) noexcept { out = throughFloat (v); }

[[gnu::always_inline]] inline void throughFloat (const Double4& v, Double4& out) noexcept
{
    out = __builtin_convertvector (__builtin_convertvector (v, Float4), Double4);
}

/** Two sections in cascade on every lane, the second one sample behind the first, so that
    within a step neither waits for the other: start with sample 0, then step with each later
    sample (which gives the output of the sample before it), then finish (the output of the
    last). Between the two sections each lane passes a float, as Biquad::process does. */
template <typename Vector>
struct StaggeredCascade
{
    SectionLanes<Vector> first, second;
    Vector fromFirst {};

    template <bool fused = false>
    [[gnu::always_inline]] void start (const Vector& in) noexcept { first.template process<fused> (in, fromFirst); }

    template <bool fused = false>
    [[gnu::always_inline]] void step (const Vector& in, Vector& previousOut) noexcept
    {
        Vector next, between;
        first.template process<fused> (in, next);
        throughFloat (fromFirst, between);
        second.template process<fused> (between, previousOut);
        fromFirst = next;
    }

    template <bool fused = false>
    [[gnu::always_inline]] void finish (Vector& lastOut) noexcept
    {
        Vector between;
        throughFloat (fromFirst, between);
        second.template process<fused> (between, lastOut);
    }
};

/** Two staggered pairs side by side in four lanes (a in lanes 0 and 1, b in 2 and 3), and back. */
[[gnu::always_inline]] inline void join (const StaggeredCascade<Double2>& a, const StaggeredCascade<Double2>& b,
                                         StaggeredCascade<Double4>& four) noexcept
{
    join (a.first, b.first, four.first);
    join (a.second, b.second, four.second);
    four.fromFirst = Double4 { a.fromFirst[0], a.fromFirst[1], b.fromFirst[0], b.fromFirst[1] };
}

[[gnu::always_inline]] inline void split (const StaggeredCascade<Double4>& four, StaggeredCascade<Double2>& a,
                                          StaggeredCascade<Double2>& b) noexcept
{
    split (four.first, a.first, b.first);
    split (four.second, a.second, b.second);
    a.fromFirst = Double2 { four.fromFirst[0], four.fromFirst[1] };
    b.fromFirst = Double2 { four.fromFirst[2], four.fromFirst[3] };
}

} // namespace kelv::kernels
