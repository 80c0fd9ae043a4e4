// The tonal layers: the harmonic weights, and the oscillators' set-up.
#include "TonalLayers.h"

#include <cmath>

namespace kelv
{

using namespace tuning;

void TonalLayers::harmonicWeights (float f0, float focus, float maxFrequency, float* out) noexcept
{
    out[0] = 0.0f;
    out[1] = 0.0f;

    // Written as a negation so that a NaN fundamental also ends here, before the logarithm.
    if (! (f0 > 0.0f))
    {
        for (int k = 2; k <= highestHarmonic; ++k)
            out[k] = 0.0f;
        return;
    }

    // A bell over log-frequency, 0.8 octave wide, centred on the focus and tilted by 1/sqrt (k).
    const float twoVariance = 2.0f * focusSpreadOctaves * focusSpreadOctaves;
    float sum = 0.0f;

    for (int k = 2; k <= highestHarmonic; ++k)
    {
        const float fk = f0 * static_cast<float> (k);
        if (fk > maxFrequency)
        {
            out[k] = 0.0f;
            continue;
        }

        // With f0 at 100 Hz and the focus at 400 Hz, harmonic 4 lies 0 octaves away and gets
        // 1/sqrt (4) = 0.5 before scaling; harmonic 8, one octave up, gets about 0.16.
        const float octaves = std::log2 (fk / focus);
        out[k] = std::exp (-(octaves * octaves) / twoVariance) / std::sqrt (static_cast<float> (k));
        sum += out[k];
    }

    // The sum is 0 when every harmonic lies above maxFrequency; dividing then would turn the
    // weights into NaN.
    if (sum > smallestWeightSum)
        for (int k = 2; k <= highestHarmonic; ++k)
            out[k] /= sum;
}

void TonalLayers::prepare (double fs) noexcept
{
    sampleRate = fs;
    maxHz = std::min (maxHzRatio * static_cast<float> (fs), tuning::maxHz);
    reset();
}

void TonalLayers::reset() noexcept
{
    phase = 0.0;
    std::fill (std::begin (weights), std::end (weights), 0.0f);
    weightsCountdown = 0;
    ++version;
    // No real frequency matches -1, so the next refresh cannot return early and keep the zeroed
    // weights.
    weightsHz = -1.0f;
    weightsFocus = -1.0f;
    stepHz = -1.0f;
    phaseStep = 0.0;
}

} // namespace kelv
