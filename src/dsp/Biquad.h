#pragma once

#include <cmath>
#include <type_traits>

namespace kelv
{

/** out = a x b + c rounded once (a fused multiply-add), for double or each lane of a vector of
    two or four doubles. Only for code that runs on processors with fused multiply-adds and is
    inlined into functions built for them (the engine's AVX2 path). With GCC the vectors'
    instruction is written out, as GCC offers its own only in code built for such processors
    throughout, and does not join the lanes' builtins into one; clang (which checks the
    registers of written-out instructions before inlining) takes the lanes' builtins, with the
    same result. */
template <typename T>
[[gnu::always_inline]] inline void fusedMultiplyAdd (const T& a, const T& b, const T& c, T& out) noexcept
{
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && ! defined(__clang__)
    if constexpr (! std::is_same_v<T, double>)
    {
        out = c;
        asm ("vfmadd231pd %2, %1, %0" : "+x"(out) : "x"(a), "x"(b));
        return;
    }
#endif
    if constexpr (std::is_same_v<T, double>)
        out = __builtin_fma (a, b, c);
    else
        for (int lane = 0; lane < static_cast<int> (sizeof (T) / sizeof (double)); ++lane)
            out[lane] = __builtin_fma (a[lane], b[lane], c[lane]);
}

/** One sample through a second-order section in transposed direct form II:
    y = b0 x + z1; z1 = b1 x - a1 y + z2; z2 = b2 x - a2 y.
    T is double, or a vector of doubles holding one section per lane (each lane then rounds as
    a lone double would). The one place this formula is written: Biquad and the engine's wide
    filter runs both step through it. Vectors go by reference, so that the same text compiles
    inside and outside the functions built for wider registers.

    fused: the products of y fused with the additions that take them (and b0 x with z1), which
    halves the chain from one sample's y to the next (the engine's AVX2 path; within about an
    ulp of a double of the plain steps). */
template <bool fused = false, typename T>
[[gnu::always_inline]] inline void biquadStep (const T& b0, const T& b1, const T& b2, const T& a1, const T& a2,
                                               T& z1, T& z2, const T& x, T& y) noexcept
{
    if constexpr (fused)
    {
        fusedMultiplyAdd (b0, x, z1, y);
        const T minusA1 = -a1, minusA2 = -a2, fromX1 = b1 * x + z2, fromX2 = b2 * x;
        fusedMultiplyAdd (minusA1, y, fromX1, z1);
        fusedMultiplyAdd (minusA2, y, fromX2, z2);
    }
    else
    {
        y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
    }
}

/** One step of a one-pole attack/release follower: value moves toward x by attack while x is
    above it, else by release. The one place this formula is written (EnvFollower and the
    engine's crossover run). */
template <typename T>
[[gnu::always_inline]] inline void envelopeStep (T& value, const T& x, const T& attack, const T& release) noexcept
{
    value += (x - value) * (x > value ? attack : release);
}

/** One second-order filter section in transposed direct form II.

    Coefficients and state are doubles, samples in and out are floats.
    A default-constructed section passes its input unchanged.
*/
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    /** Audio EQ Cookbook low-pass. The corner is limited to 0.49 x sampleRate; the state stays. */
    void lowpass (double sampleRate, double frequencyHz, double q) noexcept;

    /** Audio EQ Cookbook high-pass. The corner is limited to 0.49 x sampleRate; the state stays. */
    void highpass (double sampleRate, double frequencyHz, double q) noexcept;

    /** Clears the state, keeps the coefficients. */
    void reset() noexcept { z1 = z2 = 0.0; }

    /** Sets a state smaller than tiny (in magnitude) to exactly +0. */
    void snapToZero (double tiny) noexcept
    {
        z1 = std::abs (z1) < tiny ? 0.0 : z1;
        z2 = std::abs (z2) < tiny ? 0.0 : z2;
    }

    template <bool fused = false>
    [[gnu::always_inline]] float process (float x) noexcept
    {
        const auto in = static_cast<double> (x);
        double y;
        biquadStep<fused> (b0, b1, b2, a1, a2, z1, z2, in, y);
        return static_cast<float> (y);
    }
};

/** One-pole attack/release envelope follower; the engine feeds it magnitudes. */
struct EnvFollower
{
    float attack = 0.0f;
    float release = 0.0f;
    float value = 0.0f;

    /** Sets both smoothing coefficients and clears the value. */
    void prepare (double sampleRate, double attackMs, double releaseMs) noexcept;

    float process (float x) noexcept
    {
        envelopeStep (value, x, attack, release);
        return value;
    }
};

} // namespace kelv
