// The renderer's true-peak meter against libebur128's own, which it stands in for: the same
// figure to the last bit, whatever the rate, the channels, the way a file is cut into blocks or
// the width of the registers it sums in.
#include "TruePeak.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<float>>; // channels of samples

double libraryPeak (const Signal& s, double rate)
{
    const auto channels = static_cast<unsigned> (s.size());
    auto* st = ebur128_init (channels, static_cast<unsigned long> (rate), EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved (s[0].size() * channels);
    for (size_t i = 0; i < s[0].size(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[i * channels + c] = std::isfinite (s[c][i]) ? s[c][i] : 0.0f;
    ebur128_add_frames_float (st, interleaved.data(), s[0].size());
    double peak = 0.0, v = 0.0;
    for (unsigned c = 0; c < channels; ++c)
        if (ebur128_true_peak (st, c, &v) == EBUR128_SUCCESS)
            peak = std::max (peak, v);
    ebur128_destroy (&st);
    return peak;
}

double meterPeak (const Signal& s, double rate, const std::vector<int>& blocks, bool wideLanes = true)
{
    render::TruePeakMeter meter;
    meter.prepare (static_cast<int> (s.size()), rate, wideLanes);
    size_t pos = 0;
    for (size_t b = 0; pos < s[0].size(); ++b)
    {
        const auto n = std::min (static_cast<size_t> (blocks[b % blocks.size()]), s[0].size() - pos);
        const float* data[2] { s[0].data() + pos, s.back().data() + pos };
        meter.add (data, static_cast<int> (n));
        pos += n;
    }
    return meter.peak();
}

Signal sine (double rate, double hz, double phase, double amplitude, double seconds, int channels)
{
    std::vector<float> x (static_cast<size_t> (rate * seconds));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (amplitude * std::sin (2.0 * M_PI * hz * static_cast<double> (i) / rate + phase));
    return Signal (static_cast<size_t> (channels), x);
}

Signal noise (double rate, double seconds, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> gauss (0.0f, 0.3f);
    Signal s (2, std::vector<float> (static_cast<size_t> (rate * seconds)));
    for (auto& c : s)
        for (auto& v : c)
            v = std::clamp (gauss (random), -1.0f, 1.0f); // clipped: the peaks between samples overshoot
    for (auto& v : s[1])
        v *= 0.5f;
    return s;
}
} // namespace

TEST (TruePeak, ReadsLibebur128sFigureAtEveryRateAndBlocking)
{
    struct Case
    {
        const char* what;
        Signal signal;
        double rate;
    };
    const std::vector<Case> cases {
        // A quarter of the rate at 45 degrees: every sample sits 3 dB under the peak between them.
        { "fs/4 at 45 degrees, 48 kHz, mono", sine (48000, 12000, M_PI / 4, 0.5, 0.5, 1), 48000 },
        { "fs/4 at 45 degrees, 96 kHz (2x)", sine (96000, 24000, M_PI / 4, 0.5, 0.5, 2), 96000 },
        { "fs/4 at 45 degrees, 192 kHz (the samples alone)", sine (192000, 48000, M_PI / 4, 0.5, 0.2, 2), 192000 },
        { "clipped noise, 44.1 kHz stereo", noise (44100, 2.0, 1), 44100 },
        { "clipped noise, 8 kHz", noise (8000, 3.0, 2), 8000 },
        { "clipped noise, 176.4 kHz", noise (176400, 0.5, 3), 176400 },
        { "a low sine, 48 kHz", sine (48000, 55, 0.3, 0.9, 1.0, 2), 48000 },
    };
    const std::vector<std::vector<int>> blockings { { 1 << 20 }, { 512 }, { 1, 7, 300, 4096, 13 } };

    for (const auto& c : cases)
    {
        const double want = libraryPeak (c.signal, c.rate);
        for (const auto& blocks : blockings)
            for (const bool wide : { true, false })
                EXPECT_EQ (meterPeak (c.signal, c.rate, blocks, wide), want)
                    << c.what << ", blocks of " << blocks[0] << "...," << (wide ? " wide" : " narrow") << " lanes";
    }

    // Oversampling at work, against the known answer: an eighth of the rate, its samples 0.7 dB
    // under its peak, which an interpolated point between two of them hits (the filter's
    // ripple reads a few hundredths of a dB high up there, as libebur128's does).
    const auto eighth = sine (48000, 6000, M_PI / 8, 0.5, 0.5, 1);
    EXPECT_NEAR (20.0 * std::log10 (meterPeak (eighth, 48000, { 512 })), 20.0 * std::log10 (0.5), 0.1);
    EXPECT_LT (20.0 * std::log10 (meterPeak (cases[2].signal, 192000, { 512 })), 20.0 * std::log10 (0.5) - 2.9);
}

TEST (TruePeak, CountsNonFiniteSamplesAsSilenceAndSilenceAsZero)
{
    auto s = sine (44100, 440, 0.0, 0.25, 0.5, 2);
    s[0][100] = std::numeric_limits<float>::quiet_NaN();
    s[1][2000] = std::numeric_limits<float>::infinity();
    s[0][3000] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ (meterPeak (s, 44100, { 512 }), libraryPeak (s, 44100));
    EXPECT_LT (meterPeak (s, 44100, { 512 }), 0.26);

    EXPECT_EQ (meterPeak (Signal (2, std::vector<float> (1000, 0.0f)), 48000, { 64 }), 0.0);
    render::TruePeakMeter nothing;
    nothing.prepare (2, 48000);
    EXPECT_EQ (nothing.peak(), 0.0);
}
