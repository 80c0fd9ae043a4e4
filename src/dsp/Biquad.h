#pragma once

namespace kelv
{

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

    float process (float x) noexcept
    {
        const auto in = static_cast<double> (x);
        const double y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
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
        value += (x - value) * (x > value ? attack : release);
        return value;
    }
};

} // namespace kelv
