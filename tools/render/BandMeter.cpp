/*
 * Splits one or two channels at splitHz and keeps a running sum of squares for each band, from
 * which the levels are worked out on demand. prepare() designs the filters and clears the state
 * and sums, so it comes before the first add() and again before an unrelated signal. add() carries
 * filter state and sums from one block to the next. levels() only reads them, so it can be called
 * between blocks.
 */
#include "BandMeter.h"

#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace render
{

namespace
{
    using Pair = BandMeter::Pair;
    using FloatPair = float __attribute__ ((vector_size (8)));

    // The floor keeps log10 away from zero: 1.0e-15 gives -150 dB, the same figure BandLevels
    // starts with.
    double toDb (double meanSquare) { return 10.0 * std::log10 (std::max (meanSquare, 1.0e-15)); }

    /** Through float and back, lane by lane: what Biquad::process returns. */
    Pair roundedToFloat (Pair v)
    {
        return __builtin_convertvector (__builtin_convertvector (v, FloatPair), Pair);
    }

    // A single NaN or infinity would otherwise stay in the recursive filter state and in the sums.
    double finite (float x) { return std::isfinite (x) ? static_cast<double> (x) : 0.0; }
} // namespace

void BandMeter::prepare (double sampleRate)
{
    // Section Qs of a fourth-order Butterworth response.
    const double qs[2] { 0.54119610014619698, 1.3065629648763766 };
    for (int s = 0; s < 2; ++s)
    {
        kelv::Biquad h, l;
        h.highpass (sampleRate, splitHz, qs[s]);
        l.lowpass (sampleRate, splitHz, qs[s]);
        for (auto [section, design] : { std::pair { &high[s], &h }, std::pair { &low[s], &l } })
        {
            const auto both = [] (double v) { return Pair { v, v }; };
            *section = Section { both (design->b0), both (design->b1), both (design->b2), both (design->a1), both (design->a2), {}, {} };
        }
    }
    highEnergy = lowEnergy = Pair {};
    samples[0] = samples[1] = 0;
}

void BandMeter::add (const float* const* data, int numChannels, int n)
{
    const int used = std::min (numChannels, 2);
    if (used <= 0 || n <= 0)
        return;
    // A mono signal runs in both lanes; only the first is counted.
    const float* left = data[0];
    // With one channel the index is 0, so data[1] is never read.
    const float* right = data[used - 1];

    Section h0 = high[0], h1 = high[1], l0 = low[0], l1 = low[1];
    Pair highSum = highEnergy, lowSum = lowEnergy;
    for (int i = 0; i < n; ++i)
    {
        const Pair x { finite (left[i]), finite (right[i]) };
        Pair h, l;
        kelv::biquadStep (h0.b0, h0.b1, h0.b2, h0.a1, h0.a2, h0.z1, h0.z2, x, h);
        kelv::biquadStep (h1.b0, h1.b1, h1.b2, h1.a1, h1.a2, h1.z1, h1.z2, roundedToFloat (h), h);
        kelv::biquadStep (l0.b0, l0.b1, l0.b2, l0.a1, l0.a2, l0.z1, l0.z2, x, l);
        kelv::biquadStep (l1.b0, l1.b1, l1.b2, l1.a1, l1.a2, l1.z1, l1.z2, roundedToFloat (l), l);
        h = roundedToFloat (h);
        l = roundedToFloat (l);
        highSum += h * h;
        lowSum += l * l;
    }
    high[0] = h0;
    high[1] = h1;
    low[0] = l0;
    low[1] = l1;
    highEnergy = highSum;
    lowEnergy = lowSum;
    // For mono, samples[1] stays 0, which makes levels() skip the duplicate lane.
    for (int c = 0; c < used; ++c)
        samples[c] += n;
}

BandLevels BandMeter::levels() const
{
    double highTotal = 0.0, lowTotal = 0.0;
    int counted = 0;
    for (int c = 0; c < 2; ++c)
    {
        if (samples[c] == 0)
            continue;
        highTotal += highEnergy[c] / static_cast<double> (samples[c]);
        lowTotal += lowEnergy[c] / static_cast<double> (samples[c]);
        ++counted;
    }
    if (counted == 0)
        return {};
    // Channels are averaged as power, before the logarithm: mean squares of 0.01 and 0 give 0.005,
    // about -23 dB.
    return { toDb (highTotal / counted), toDb (lowTotal / counted) };
}

} // namespace render
