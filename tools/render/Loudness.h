#pragma once

#include "TruePeak.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace render
{

/** Loudness as broadcasters measure it (EBU R128, ITU-R BS.1770). */
struct Loudness
{
    double integratedLufs = -HUGE_VAL; ///< gated programme loudness; -inf when silent or shorter than one 400 ms block
    double rangeLu = 0.0;              ///< loudness range (LRA)
    double truePeakDbtp = -HUGE_VAL;   ///< highest inter-sample peak of any channel, 4x oversampled

    bool measurable() const { return std::isfinite (integratedLufs); }
};

/** A BS.1770 meter over up to two channels: loudness and its range through libebur128,
    the true peak through TruePeakMeter, which reads the same figures at a fraction of the
    library's cost. A mono file is measured
    as it is heard, on both speakers of a stereo system (counted twice, +3 dB over a single
    channel), so that a mono input and the plug-in's stereo output compare fairly: the
    same signal reads the same in both. */
class LoudnessMeter final
{
public:
    LoudnessMeter() = default;
    ~LoudnessMeter();

    juce::Result prepare (int numChannels, double sampleRate);

    /** Adds n samples of each channel; non-finite samples count as silence. */
    void add (const float* const* data, int n);

    Loudness result() const;

private:
    void* state = nullptr;
    int channels = 0;
    juce::HeapBlock<float> interleaved;
    int capacity = 0;
    TruePeakMeter truePeak;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};

/** "-14.2 LUFS", or "silent" when there is no integrated loudness. */
juce::String lufsText (double lufs);

} // namespace render
