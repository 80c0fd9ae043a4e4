// The engine's vector kernels: filter sections side by side, the saturation's tanh, the
// oscillators' sines, the harmonic recurrence, the denormal guard and the choice of width.
//
// What they promise, once for all of them: every kernel gives, bit for bit, what the plain
// per-sample formula it stands for gives (the same operations in the same order on each lane,
// without fused multiply-adds; tanh and the sines equal to the maths library's results), at
// either width. Four lanes (SSE2) always; eight (AVX2) where the processor has them, chosen once
// by wideLanesAvailable(). The tests hold each kernel against the library and the whole engine
// against its recorded output at both widths.
#pragma once

#include "Biquad.h"
#include "Tuning.h" // KELV_WIDE_LANES

#include <cstdint>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace kelv::kernels
{

/** Whether the processor runs the kernels built for AVX2 (twice as wide, same results). */
bool wideLanesAvailable() noexcept;

/** tanh of count floats into out (not overlapping x), equal to std::tanh of each. Where the
    library's tanhf is fdlibm's (glibc's is), its steps run here, four or (wide) eight lanes
    at a time; otherwise, or when stepsMatchLibrary is false, the library itself runs. */
void tanhOf (const float* x, float* out, int count, bool stepsMatchLibrary, bool wide) noexcept;

/** tanh of one float, by the same rule: wherever the steps run, every tanh of the engine (the
    saturation, its bias, the soft clip) is fdlibm's tanhf to the bit, on every processor, even
    where the system library rounds some inputs otherwise (glibc's arm64 build, whose expm1f
    fuses multiply-adds). */
float tanhOf (float x, bool stepsMatchLibrary) noexcept;

/** Whether the steps of tanhOf give std::tanh's results on a spread of inputs that passes
    through every branch of them (which fdlibm's tanhf does, and other algorithms do not). */
bool tanhStepsMatchLibrary() noexcept;

/** For each of count (at most 64) phases: sin and cos of the phase and sin of half of it,
    in double and rounded to float, each equal to static_cast<float> (std::sin (...)) or
    std::cos; two or (wide) eight phases at a time. */
void oscillatorSines (const double* phases, int count, float* sines, float* cosines, float* halfSines, bool wide) noexcept;

/** For count samples: the sum over k = 2..24 of weights[k] sin (k phase), from the sine and
    twice the cosine of each phase, by the Chebyshev recurrence accumulated from k = 2 up. */
void harmonicSum (const float* sines, const float* twoCos, const float* weights, float* harmonics, int count, bool wide) noexcept;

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
// Two doubles side by side; the arithmetic is per lane, so each lane rounds as a lone double would.
using Double2 = double __attribute__ ((vector_size (16)));

/** Two independent filter sections, one per lane, each with the arithmetic of Biquad::process. */
struct SectionPair
{
    Double2 b0, b1, b2, a1, a2, z1, z2;

    SectionPair (const Biquad& a, const Biquad& b) noexcept
        : b0 { a.b0, b.b0 }, b1 { a.b1, b.b1 }, b2 { a.b2, b.b2 }, a1 { a.a1, b.a1 }, a2 { a.a2, b.a2 },
          z1 { a.z1, b.z1 }, z2 { a.z2, b.z2 }
    {
    }

    void storeState (Biquad& a, Biquad& b) const noexcept
    {
        a.z1 = z1[0];
        a.z2 = z2[0];
        b.z1 = z1[1];
        b.z2 = z2[1];
    }

    Double2 process (Double2 in) noexcept
    {
        Double2 y;
        biquadStep (b0, b1, b2, a1, a2, z1, z2, in, y);
        return y;
    }
};

// Four doubles side by side (used in the AVX2 build only), per lane as Double2.
using Double4 = double __attribute__ ((vector_size (32)));
using Float4 = float __attribute__ ((vector_size (16)));


/** Four independent filter sections, one per lane: two pairs side by side, each lane with the
    arithmetic of Biquad::process. */
struct SectionQuad
{
    Double4 b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, z1 {}, z2 {};

    /** The coefficients and state of two pairs: a in lanes 0 and 1, b in 2 and 3. */
    [[gnu::always_inline]] void join (const SectionPair& a, const SectionPair& b) noexcept
    {
        b0 = Double4 { a.b0[0], a.b0[1], b.b0[0], b.b0[1] };
        b1 = Double4 { a.b1[0], a.b1[1], b.b1[0], b.b1[1] };
        b2 = Double4 { a.b2[0], a.b2[1], b.b2[0], b.b2[1] };
        a1 = Double4 { a.a1[0], a.a1[1], b.a1[0], b.a1[1] };
        a2 = Double4 { a.a2[0], a.a2[1], b.a2[0], b.a2[1] };
        z1 = Double4 { a.z1[0], a.z1[1], b.z1[0], b.z1[1] };
        z2 = Double4 { a.z2[0], a.z2[1], b.z2[0], b.z2[1] };
    }

    /** The state back into the two pairs it was joined from. */
    [[gnu::always_inline]] void storeState (SectionPair& a, SectionPair& b) const noexcept
    {
        a.z1 = Double2 { z1[0], z1[1] };
        a.z2 = Double2 { z2[0], z2[1] };
        b.z1 = Double2 { z1[2], z1[3] };
        b.z2 = Double2 { z2[2], z2[3] };
    }

    // Vectors by reference, so that the same text compiles outside the AVX2 functions too.
    [[gnu::always_inline]] void process (const Double4& in, Double4& y) noexcept
    {
        biquadStep (b0, b1, b2, a1, a2, z1, z2, in, y);
    }
};

/** Both lanes rounded to float and widened again: the float that passes between two sections. */
inline Double2 throughFloat (Double2 v) noexcept
{
#if defined(__SSE2__)
    return _mm_cvtps_pd (_mm_cvtpd_ps (v));
#else
    return Double2 { static_cast<double> (static_cast<float> (v[0])), static_cast<double> (static_cast<float> (v[1])) };
#endif
}

} // namespace kelv::kernels
