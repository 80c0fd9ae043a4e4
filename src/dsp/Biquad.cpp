/*
 * Computes the coefficients for the filter sections and the envelope follower, whose per-sample
 * steps are inline in the header. Both filter designs share designTrig and divide by its a0,
 * because the step formula assumes a leading denominator coefficient of 1.
 */
#include "Biquad.h"

#include <algorithm>
#include <cmath>

namespace kelv
{

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    struct Trig
    {
        double cosW, alpha, a0;
    };

    // The corner is held below Nyquist so that a high crossover at a low rate stays stable.
    Trig designTrig (double sampleRate, double frequencyHz, double q) noexcept
    {
        // At 48 kHz the corner stops at 23520 Hz, which keeps w below pi and its sine positive.
        const double w = twoPi * std::min (0.49 * sampleRate, frequencyHz) / sampleRate;
        const double alpha = std::sin (w) / (2.0 * q);
        return { std::cos (w), alpha, 1.0 + alpha };
    }
} // namespace

void Biquad::lowpass (double sampleRate, double frequencyHz, double q) noexcept
{
    const auto t = designTrig (sampleRate, frequencyHz, q);
    b0 = 0.5 * (1.0 - t.cosW) / t.a0;
    b1 = (1.0 - t.cosW) / t.a0;
    b2 = b0;
    a1 = -2.0 * t.cosW / t.a0;
    a2 = (1.0 - t.alpha) / t.a0;
}

void Biquad::highpass (double sampleRate, double frequencyHz, double q) noexcept
{
    const auto t = designTrig (sampleRate, frequencyHz, q);
    b0 = 0.5 * (1.0 + t.cosW) / t.a0;
    b1 = -(1.0 + t.cosW) / t.a0;
    b2 = b0;
    a1 = -2.0 * t.cosW / t.a0;
    a2 = (1.0 - t.alpha) / t.a0;
}

void EnvFollower::prepare (double sampleRate, double attackMs, double releaseMs) noexcept
{
    // After attackMs of constant input the value has covered about 63 % of the distance; 10 ms at
    // 48 kHz is 480 samples.
    attack = static_cast<float> (1.0 - std::exp (-1.0 / (attackMs * sampleRate * 0.001)));
    release = static_cast<float> (1.0 - std::exp (-1.0 / (releaseMs * sampleRate * 0.001)));
    value = 0.0f;
}

} // namespace kelv
