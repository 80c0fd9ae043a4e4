#pragma once

#include "dsp/Biquad.h"

#include <juce_core/juce_core.h>

#include <array>

namespace render
{

/** RMS levels in dBFS (floored at -150) above and below the 300 Hz split, averaged over channels. */
struct BandLevels
{
    double phoneBandDb = -150.0; ///< above 300 Hz: what a phone-sized speaker can play
    double lowBandDb = -150.0;   ///< below 300 Hz
};

/** Energy above and below 300 Hz of up to two channels, each band through a fourth-order
    Butterworth filter (two sections). */
class BandMeter final
{
public:
    static constexpr double splitHz = 300.0;

    void prepare (double sampleRate);

    /** Adds n samples of each channel; non-finite samples count as silence. */
    void add (const float* const* data, int numChannels, int n);

    /** The mean of the channels' mean-square levels, per band, in dBFS. */
    BandLevels levels() const;

private:
    struct Channel
    {
        kelv::Biquad high[2], low[2];
        double highEnergy = 0.0, lowEnergy = 0.0;
        juce::int64 samples = 0;
    };
    std::array<Channel, 2> channels;
};

} // namespace render
