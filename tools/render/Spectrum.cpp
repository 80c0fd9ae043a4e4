/*
 * Adds up the windowed FFT power of both channels in one running sum and turns its mean into
 * decibels. prepare() must come first, since it builds the window and the FFTW plan and clears the
 * sums. add() gathers samples per channel and passes each full block to frame(), and powerDb()
 * divides the sum by the frames counted over both channels together.
 */
#include "Spectrum.h"

#include <algorithm>
#include <cmath>

namespace render
{

SpectrumMeter::~SpectrumMeter()
{
    if (plan != nullptr)
        fftw_destroy_plan (plan);
    fftw_free (spectrum);
    fftw_free (samples);
}

void SpectrumMeter::prepare (double sampleRate, juce::int64 totalSamples)
{
    rate = sampleRate;
    // For 1,000,000 samples the division gives 1666, so half a frame (4096) wins. For 28,800,000
    // it gives 48000, and add() then passes over 39808 samples between frames.
    hop = std::max<juce::int64> (size / 2, totalSamples / maxFrames);
    window.resize (size);
    for (int i = 0; i < size; ++i)
        window[static_cast<size_t> (i)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));
    for (auto& p : pending)
    {
        p.clear();
        p.reserve (size);
    }
    power.assign (size / 2 + 1, 0.0);
    // The buffers and the plan depend only on the constant size, so a repeated prepare() reuses
    // them.
    if (plan == nullptr)
    {
        // FFTW's real-input transform: size samples in, size / 2 + 1 bins out.
        samples = fftw_alloc_real (size);
        spectrum = fftw_alloc_complex (size / 2 + 1);
        plan = fftw_plan_dft_r2c_1d (size, samples, spectrum, FFTW_ESTIMATE);
    }
    frames = 0;
    skip[0] = skip[1] = 0;
    channelsSeen = 0;
}

void SpectrumMeter::frame (int channel)
{
    auto& p = pending[channel];
    for (size_t i = 0; i < static_cast<size_t> (size); ++i)
        samples[i] = i < p.size() ? static_cast<double> (p[i] * window[i]) : 0.0;
    fftw_execute (plan);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] += spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    ++frames;
}

void SpectrumMeter::add (const float* const* data, int numChannels, int n)
{
    numChannels = std::min (numChannels, 2);
    channelsSeen = std::max (channelsSeen, numChannels);
    for (int c = 0; c < numChannels; ++c)
    {
        auto& p = pending[c];
        for (int i = 0; i < n;)
        {
            // Between frames that are further apart than they are long: samples no frame holds.
            if (skip[c] > 0)
            {
                const auto skipped = std::min<juce::int64> (skip[c], n - i);
                skip[c] -= skipped;
                i += static_cast<int> (skipped);
                continue;
            }
            // Stops at a full frame, so pending never outgrows the space reserved for it.
            const int take = std::min (n - i, size - static_cast<int> (p.size()));
            for (int k = 0; k < take; ++k)
                p.push_back (std::isfinite (data[c][i + k]) ? data[c][i + k] : 0.0f);
            i += take;
            if (p.size() == static_cast<size_t> (size))
            {
                frame (c);
                // The next frame starts one hop after this one began.
                const auto keep = std::max<juce::int64> (0, size - hop);
                // With a hop of 4096 the newest 4096 samples stay as the first half of the next
                // frame; from 8192 up none stay.
                p.erase (p.begin(), p.end() - keep);
                skip[c] = std::max<juce::int64> (0, hop - size);
            }
        }
    }
}

std::vector<float> SpectrumMeter::powerDb()
{
    // Shorter than one frame: measure what there is, zero-padded.
    if (frames == 0)
        for (int c = 0; c < channelsSeen; ++c)
            if (! pending[c].empty())
                frame (c);
    const auto& sum = power;
    const auto count = frames;

    // A full-scale sine through the Hann window peaks at (size / 4)^2 in its bin.
    const double reference = (size / 4.0) * (size / 4.0);
    std::vector<float> db (sum.size(), -150.0f);
    // The 1.0e-30 keeps log10 away from zero: a silent bin comes to -300 dB, which the floor lifts
    // to -150.
    if (count > 0)
        for (size_t k = 0; k < sum.size(); ++k)
            db[k] = static_cast<float> (std::max (-150.0, 10.0 * std::log10 (sum[k] / static_cast<double> (count) / reference + 1.0e-30)));
    return db;
}

} // namespace render
