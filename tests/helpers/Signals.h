#pragma once

// Signal makers and measurements for the engine tests and benchmarks.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kelvtest
{

constexpr double signalTwoPi = 6.283185307179586476925286766559;

inline double hzOfNote (double note) { return 440.0 * std::exp2 ((note - 69.0) / 12.0); }

inline std::size_t samplesFor (double seconds, double sampleRate)
{
    return static_cast<std::size_t> (std::lround (seconds * sampleRate));
}

/** A sine of constant frequency and amplitude. */
inline std::vector<float> makeSine (double hz, double sampleRate, double seconds, double amplitude = 0.5,
                                    double startPhase = 0.0)
{
    std::vector<float> out (samplesFor (seconds, sampleRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float> (amplitude * std::sin (startPhase + signalTwoPi * hz * static_cast<double> (i) / sampleRate));
    return out;
}

/** One stretch of a bass line: the pitch moves from startNote to endNote (linear in
    semitones) over glideSeconds, then holds; amplitude 0 makes a rest. */
struct BassStep
{
    double startNote;
    double endNote;
    double seconds;
    double glideSeconds = 0.0;
    double amplitude = 0.3;
};

/** A phase-continuous bass line: fundamental plus a weaker second and third harmonic, with
    5 ms level ramps wherever the amplitude changes, so the input itself has no clicks. */
inline std::vector<float> makeBassLine (const std::vector<BassStep>& steps, double sampleRate)
{
    std::vector<float> out;
    double phase = 0.0;
    double level = 0.0;
    const double levelCoef = 1.0 - std::exp (-1.0 / (0.005 * sampleRate));

    for (const auto& step : steps)
    {
        const auto n = samplesFor (step.seconds, sampleRate);
        const auto glide = samplesFor (step.glideSeconds, sampleRate);
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = glide > 0 ? std::min (1.0, static_cast<double> (i) / static_cast<double> (glide)) : 1.0;
            const double hz = hzOfNote (step.startNote + (step.endNote - step.startNote) * t);
            phase = std::fmod (phase + signalTwoPi * hz / sampleRate, signalTwoPi * 6.0);
            level += (step.amplitude - level) * levelCoef;
            const double y = std::sin (phase) + 0.35 * std::sin (2.0 * phase) + 0.15 * std::sin (3.0 * phase);
            out.push_back (static_cast<float> (level * y / 1.3));
        }
    }
    return out;
}

/** Kick drums: a pitch-dropping sine burst (150 Hz down to 50 Hz) with a 1 ms attack and a
    fast decay, at every given onset time. */
inline std::vector<float> makeKicks (const std::vector<double>& onsetSeconds, double sampleRate, double totalSeconds,
                                     double amplitude = 0.8)
{
    std::vector<float> out (samplesFor (totalSeconds, sampleRate), 0.0f);
    for (const double onset : onsetSeconds)
    {
        double phase = 0.0;
        const auto start = samplesFor (onset, sampleRate);
        for (std::size_t i = start; i < out.size() && i < start + samplesFor (0.4, sampleRate); ++i)
        {
            const double t = static_cast<double> (i - start) / sampleRate;
            const double hz = 50.0 + 100.0 * std::exp (-t / 0.03);
            phase += signalTwoPi * hz / sampleRate;
            const double env = std::min (1.0, t / 0.001) * std::exp (-t / 0.12);
            out[i] += static_cast<float> (amplitude * env * std::sin (phase));
        }
    }
    return out;
}

/** Amplitude of the component at hz within x[start, start + length), by projection onto a
    Hann-windowed sine and cosine (choose length as whole periods for exact results). */
inline double toneAmplitude (const std::vector<float>& x, std::size_t start, std::size_t length, double hz,
                             double sampleRate)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (signalTwoPi * (static_cast<double> (i) + 0.5) / static_cast<double> (length));
        const double arg = signalTwoPi * hz * static_cast<double> (start + i) / sampleRate;
        const double v = static_cast<double> (x[start + i]);
        re += w * v * std::cos (arg);
        im += w * v * std::sin (arg);
        windowSum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

/** Largest |x[i] - x[i - 1]| for i in [begin + 1, end). */
inline float maxStep (const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    float largest = 0.0f;
    for (std::size_t i = std::max<std::size_t> (begin, 1); i < std::min (end, x.size()); ++i)
        largest = std::max (largest, std::abs (x[i] - x[i - 1]));
    return largest;
}

inline double rms (const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        sum += static_cast<double> (x[i]) * static_cast<double> (x[i]);
    return end > begin ? std::sqrt (sum / static_cast<double> (end - begin)) : 0.0;
}

inline std::vector<float> difference (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d (std::min (a.size(), b.size()));
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

} // namespace kelvtest
