/*
 * Measures how much energy lies on each side of the split frequency. prepare() sets up the
 * filters, add() accumulates squared filter output per channel over as many blocks as wanted, and
 * levels() turns the sums into dB without changing them.
 */
#include "BandMeter.h"

#include <algorithm>
#include <cmath>

namespace render
{

namespace
{
    // The input is a power, hence 10 and not 20: a mean square of 0.5 gives -3.0 dB. The lower
    // bound of 1.0e-15 gives -150 dB and avoids log10 (0).
    double toDb (double meanSquare) { return 10.0 * std::log10 (std::max (meanSquare, 1.0e-15)); }
} // namespace

void BandMeter::prepare (double sampleRate)
{
    // Section Qs of a fourth-order Butterworth response.
    const double qs[2] { 0.54119610014619698, 1.3065629648763766 };
    for (auto& ch : channels)
    {
        for (int s = 0; s < 2; ++s)
        {
            ch.high[s].highpass (sampleRate, splitHz, qs[s]);
            ch.low[s].lowpass (sampleRate, splitHz, qs[s]);
        }
    }
}

void BandMeter::add (const float* const* data, int numChannels, int n)
{
    for (int c = 0; c < std::min (numChannels, 2); ++c)
    {
        auto& ch = channels[static_cast<size_t> (c)];
        for (int i = 0; i < n; ++i)
        {
            // A single NaN or infinity would stay in the recursive filters and spoil every later
            // sum.
            const float x = std::isfinite (data[c][i]) ? data[c][i] : 0.0f;
            const double h = ch.high[1].process (ch.high[0].process (x));
            const double l = ch.low[1].process (ch.low[0].process (x));
            ch.highEnergy += h * h;
            ch.lowEnergy += l * l;
        }
        ch.samples += n;
    }
}

BandLevels BandMeter::levels() const
{
    double high = 0.0, low = 0.0;
    int counted = 0;
    for (const auto& ch : channels)
    {
        // Mono input leaves the second channel empty; counting it in the mean would read 3 dB low.
        if (ch.samples == 0)
            continue;
        high += ch.highEnergy / static_cast<double> (ch.samples);
        low += ch.lowEnergy / static_cast<double> (ch.samples);
        ++counted;
    }
    if (counted == 0)
        return {};
    return { toDb (high / counted), toDb (low / counted) };
}

} // namespace render
