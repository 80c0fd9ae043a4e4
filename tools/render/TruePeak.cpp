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
    /** Two doubles in one register, each lane rounding as a lone double would. */
    using Pair = double __attribute__ ((vector_size (16)));
    constexpr int pairs = 4;
    constexpr int group = 2 * pairs; ///< output samples of one branch summed side by side

    Pair load (const double* p)
    {
        Pair v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }
} // namespace

void TruePeakMeter::prepare (int numChannels, double sampleRate)
{
    channels = std::clamp (numChannels, 1, 2);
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

    // Each branch over the block, a group of output samples at a time, their sums kept in
    // registers across the taps. Every output sample still adds its products in the order of
    // the taps, so it rounds as a sample-by-sample loop would.
    double peaks[group] {};
    const double* block = x.data() + h;
    for (const auto& b : branches)
    {
        const auto taps = b.coefficients.size();
        int i = 0;
        for (; i + group <= n; i += group)
        {
            Pair sum[pairs] {};
            for (size_t t = 0; t < taps; ++t)
            {
                const Pair c = { b.coefficients[t], b.coefficients[t] };
                const double* in = block + i - b.delays[t];
                for (int k = 0; k < pairs; ++k)
                    sum[k] += load (in + 2 * k) * c;
            }
            for (int k = 0; k < pairs; ++k)
                for (int lane = 0; lane < 2; ++lane)
                    peaks[2 * k + lane] = std::max (peaks[2 * k + lane], std::fabs (static_cast<double> (static_cast<float> (sum[k][lane]))));
        }
        for (; i < n; ++i)
        {
            double sum = 0.0;
            for (size_t t = 0; t < taps; ++t)
                sum += block[i - b.delays[t]] * b.coefficients[t];
            peaks[0] = std::max (peaks[0], std::fabs (static_cast<double> (static_cast<float> (sum))));
        }
    }
    double peakSoFar = truePeak[static_cast<size_t> (channel)];
    for (const double p : peaks)
        peakSoFar = std::max (peakSoFar, p);
    truePeak[static_cast<size_t> (channel)] = peakSoFar;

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
