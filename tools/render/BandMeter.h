#pragma once

#include <juce_core/juce_core.h>

namespace render
{

/** RMS levels in dBFS (floored at -150) above and below the 300 Hz split, averaged over channels. */
struct BandLevels
{
    double phoneBandDb = -150.0; ///< above 300 Hz: what a phone-sized speaker can play
    double lowBandDb = -150.0;   ///< below 300 Hz
};

/** Energy above and below 300 Hz of up to two channels, each band through a fourth-order
    Butterworth filter (two sections of kelv::Biquad's, rounding to float between them as
    Biquad does). The two channels run side by side, one to each lane of a register. */
class BandMeter final
{
public:
    static constexpr double splitHz = 300.0;

    void prepare (double sampleRate);

    /** Adds n samples of each channel; non-finite samples count as silence. Always the same
        number of channels, 1 or 2. */
    void add (const float* const* data, int numChannels, int n);

    /** The mean of the channels' mean-square levels, per band, in dBFS. */
    BandLevels levels() const;

    /** Two doubles, one channel in each. */
    using Pair = double __attribute__ ((vector_size (16)));

private:
    struct Section
    {
        Pair b0, b1, b2, a1, a2;
        Pair z1 {}, z2 {};
    };

    Section high[2] {}, low[2] {};
    Pair highEnergy {}, lowEnergy {};
    juce::int64 samples[2] {};
};

} // namespace render
