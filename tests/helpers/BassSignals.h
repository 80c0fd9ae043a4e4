#pragma once

// Synthetic bass notes for the analysis tests and the pitch evaluation tool.

#include <cmath>
#include <cstddef>
#include <vector>

namespace kelvtest
{

enum class BassShape
{
    sine,     ///< pure sine
    saw,      ///< band-limited sawtooth (PolyBLEP): every harmonic, falling as 1/k
    pluck     ///< decaying partials whose fundamental is weaker than the second harmonic
};

inline const char* shapeName (BassShape s) noexcept
{
    switch (s)
    {
        case BassShape::sine: return "sine";
        case BassShape::saw:  return "sawtooth";
        case BassShape::pluck: return "pluck";
    }
    return "?";
}

/** Appends numSamples of a note at hz to out. amplitude is the peak of the sine and the
    sawtooth and the initial level of the pluck's strongest partial. */
inline void appendBassNote (std::vector<float>& out, BassShape shape, double hz, double sampleRate,
                            std::size_t numSamples, double amplitude = 0.5)
{
    constexpr double twoPi = 6.283185307179586;
    const double dt = hz / sampleRate;
    out.reserve (out.size() + numSamples);

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        const double ph = std::fmod (static_cast<double> (i) * dt, 1.0);
        double y = 0.0;

        switch (shape)
        {
            case BassShape::sine:
                y = amplitude * std::sin (twoPi * ph);
                break;

            case BassShape::saw:
            {
                // Naive ramp minus a polynomial step correction around each wrap.
                double v = 2.0 * ph - 1.0;
                if (ph < dt)
                {
                    const double x = ph / dt;
                    v -= x + x - x * x - 1.0;
                }
                else if (ph > 1.0 - dt)
                {
                    const double x = (ph - 1.0) / dt;
                    v -= x * x + x + x + 1.0;
                }
                y = amplitude * v;
                break;
            }

            case BassShape::pluck:
            {
                // Partial levels relative to the second harmonic, and their decay times in seconds.
                constexpr double level[6] { 0.35, 1.0, 0.55, 0.35, 0.2, 0.12 };
                constexpr double decay[6] { 1.6, 1.2, 0.7, 0.45, 0.3, 0.2 };
                const double attack = 1.0 - std::exp (-t / 0.002);
                for (int k = 0; k < 6; ++k)
                {
                    const double partialHz = hz * (k + 1);
                    if (partialHz >= 0.45 * sampleRate)
                        break;
                    y += level[k] * std::exp (-t / decay[k])
                         * std::sin (twoPi * std::fmod (static_cast<double> (i) * dt * (k + 1), 1.0) + 0.3 * k);
                }
                y *= amplitude * attack;
                break;
            }
        }

        out.push_back (static_cast<float> (y));
    }
}

inline std::vector<float> makeBassNote (BassShape shape, double hz, double sampleRate, double seconds,
                                        double amplitude = 0.5)
{
    std::vector<float> out;
    appendBassNote (out, shape, hz, sampleRate, static_cast<std::size_t> (seconds * sampleRate), amplitude);
    return out;
}

/** Signed distance of hz from reference in cents. */
inline double centsBetween (double hz, double reference)
{
    return 1200.0 * std::log2 (hz / reference);
}

} // namespace kelvtest
