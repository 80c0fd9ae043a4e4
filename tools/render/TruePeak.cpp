#include "TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace render
{

namespace
{
    constexpr unsigned taps = 49;
    constexpr double pi = 3.14159265358979323846;

    /** Doubles side by side in one register, each lane rounding as a lone double would. */
    using Pair = double __attribute__ ((vector_size (16)));
    using Quad = double __attribute__ ((vector_size (32)));

    // Vectors go by reference, so that the same text compiles inside and outside the function
    // built for wider registers.
    template <typename V>
    [[gnu::always_inline]] inline void load (V& v, const double* p)
    {
        std::memcpy (&v, p, sizeof (v));
    }

    using FloatPair = float __attribute__ ((vector_size (8)));
    using FloatQuad = float __attribute__ ((vector_size (16)));

    /** |v| rounded to float and back, lane by lane. */
    [[gnu::always_inline]] inline void magnitudeAsFloat (Pair& v)
    {
        v = __builtin_convertvector (__builtin_convertvector (v, FloatPair), Pair);
        v = v < 0.0 ? -v : v;
    }

    [[gnu::always_inline]] inline void magnitudeAsFloat (Quad& v)
    {
        v = __builtin_convertvector (__builtin_convertvector (v, FloatQuad), Quad);
        v = v < 0.0 ? -v : v;
    }

    /** One branch of the filter over a block, its peak folded into peak: a group of output
        samples at a time, their sums kept in registers across the taps (four registers, so
        that the additions of one tap do not wait for each other). Every output sample still
        adds its products in the order of the taps, so it rounds as a sample-by-sample loop
        would. block[-history .. -1] holds the samples before the block. */
    template <typename V>
    [[gnu::always_inline]] inline void branchPeak (const double* block, int n, const double* coefficients, const int* delays,
                                                   size_t count, double& peak)
    {
        constexpr int width = static_cast<int> (sizeof (V) / sizeof (double));
        constexpr size_t vectors = 4;
        constexpr int group = width * static_cast<int> (vectors);
        V peaks[vectors] {};
        int i = 0;
        for (; i + group <= n; i += group)
        {
            V sum[vectors] {};
            for (size_t t = 0; t < count; ++t)
            {
                const V c = V {} + coefficients[t];
                const double* in = block + i - delays[t];
                for (size_t k = 0; k < vectors; ++k)
                {
                    V x;
                    load (x, in + width * static_cast<int> (k));
                    sum[k] += x * c;
                }
            }
            for (size_t k = 0; k < vectors; ++k)
            {
                magnitudeAsFloat (sum[k]);
                peaks[k] = sum[k] > peaks[k] ? sum[k] : peaks[k];
            }
        }
        for (size_t k = 0; k < vectors; ++k)
            for (int lane = 0; lane < width; ++lane)
                peak = std::max (peak, peaks[k][lane]);
        for (; i < n; ++i)
        {
            double sum = 0.0;
            for (size_t t = 0; t < count; ++t)
                sum += block[i - delays[t]] * coefficients[t];
            peak = std::max (peak, std::fabs (static_cast<double> (static_cast<float> (sum))));
        }
    }

    void narrowPeak (const double* block, int n, const double* coefficients, const int* delays, size_t count, double& peak)
    {
        branchPeak<Pair> (block, n, coefficients, delays, count, peak);
    }

#if defined(__x86_64__)
    // The same sums four to a register where the processor has AVX2 (without fused
    // multiply-adds, which would round differently).
    __attribute__ ((target ("avx2"))) void widePeak (const double* block, int n, const double* coefficients, const int* delays,
                                                     size_t count, double& peak)
    {
        branchPeak<Quad> (block, n, coefficients, delays, count, peak);
    }

    bool wideLanesAvailable() { return __builtin_cpu_supports ("avx2") != 0; }
#else
    void widePeak (const double* block, int n, const double* coefficients, const int* delays, size_t count, double& peak)
    {
        narrowPeak (block, n, coefficients, delays, count, peak);
    }

    bool wideLanesAvailable() { return false; }
#endif
} // namespace

void TruePeakMeter::prepare (int numChannels, double sampleRate, bool wideLanes)
{
    channels = std::clamp (numChannels, 1, 2);
    wide = wideLanes && wideLanesAvailable();
    truePeak = {};
    samplePeak = {};
    branches.clear();

    const unsigned factor = sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;
    if (factor > 1)
    {
        // A windowed sinc of 49 taps cut into one branch per offset. Coefficients that
        // round to nothing are left out: every factor-th one of the sinc, and the window's ends.
        branches.resize (factor);
        for (unsigned j = 0; j < taps; ++j)
        {
            const double m = static_cast<double> (j) - static_cast<double> (taps - 1) / 2.0;
            double c = 1.0;
            if (std::fabs (m) > 0.000001)
                c = std::sin (m * pi / factor) / (m * pi / factor);
            c *= 0.5 * (1 - std::cos (2 * pi * j / (taps - 1)));
            if (std::fabs (c) > 0.000001)
            {
                auto& b = branches[j % factor];
                b.coefficients.push_back (c);
                b.delays.push_back (static_cast<int> (j / factor));
            }
        }
    }

    history = branches.empty() ? 0 : (static_cast<int> (taps + factor) - 1) / static_cast<int> (factor) - 1;
    for (auto& l : line)
        l.assign (static_cast<size_t> (history), 0.0);
}

void TruePeakMeter::add (const float* const* data, int n)
{
    if (n <= 0)
        return;
    for (int c = 0; c < channels; ++c)
        addChannel (c, data[c], n);
}

void TruePeakMeter::addChannel (int channel, const float* data, int n)
{
    auto& x = line[static_cast<size_t> (channel)];
    const auto h = static_cast<size_t> (history);
    x.resize (h + static_cast<size_t> (n));
    double sampleMax = samplePeak[static_cast<size_t> (channel)];
    for (int i = 0; i < n; ++i)
    {
        const double v = std::isfinite (data[i]) ? static_cast<double> (data[i]) : 0.0;
        x[h + static_cast<size_t> (i)] = v;
        sampleMax = std::max (sampleMax, std::fabs (v));
    }
    samplePeak[static_cast<size_t> (channel)] = sampleMax;

    auto& peak = truePeak[static_cast<size_t> (channel)];
    const auto run = wide ? widePeak : narrowPeak;
    for (const auto& b : branches)
        run (x.data() + h, n, b.coefficients.data(), b.delays.data(), b.coefficients.size(), peak);

    // Keep the last samples for the next block's first outputs.
    std::copy (x.end() - static_cast<std::ptrdiff_t> (h), x.end(), x.begin());
    x.resize (h);
}

double TruePeakMeter::peak() const
{
    double p = 0.0;
    for (int c = 0; c < channels; ++c)
        p = std::max ({ p, truePeak[static_cast<size_t> (c)], samplePeak[static_cast<size_t> (c)] });
    return p;
}

} // namespace render
