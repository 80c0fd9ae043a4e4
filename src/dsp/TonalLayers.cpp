// The tonal layers: the harmonic weights, and the oscillators' set-up.
#include "TonalLayers.h"

#include <cmath>

namespace kelv
{

using namespace tuning;

namespace
{
    /** For each harmonic k: log2 (k), and the tilt 1 / sqrt (k). Made once, as the program loads. */
    struct HarmonicSteps
    {
        float octaves[numHarmonicSlots] {}, tilt[numHarmonicSlots] {};

        HarmonicSteps() noexcept
        {
            for (int k = 1; k <= highestHarmonic; ++k)
            {
                octaves[k] = std::log2 (static_cast<float> (k));
                tilt[k] = 1.0f / std::sqrt (static_cast<float> (k));
            }
        }
    };

    const HarmonicSteps harmonicSteps;
} // namespace

void TonalLayers::harmonicWeights (float f0, float focus, float maxFrequency, float* out) noexcept
{
    out[0] = 0.0f;
    out[1] = 0.0f;

    if (! (f0 > 0.0f))
    {
        for (int k = 2; k <= highestHarmonic; ++k)
            out[k] = 0.0f;
        return;
    }

    // A bell over log-frequency, 0.8 octave wide, centred on the focus and tilted by 1/sqrt (k).
    // Harmonic k lies log2 (k) octaves above the fundamental: one logarithm for all of them.
    const float minusOneOverTwoVariance = -1.0f / (2.0f * focusSpreadOctaves * focusSpreadOctaves);
    const float fundamentalOctaves = std::log2 (f0 / focus);
    float sum = 0.0f;

    for (int k = 2; k <= highestHarmonic; ++k)
    {
        const float fk = f0 * static_cast<float> (k);
        if (fk > maxFrequency)
        {
            out[k] = 0.0f;
            continue;
        }

        const float octaves = fundamentalOctaves + harmonicSteps.octaves[k];
        out[k] = std::exp ((octaves * octaves) * minusOneOverTwoVariance) * harmonicSteps.tilt[k];
        sum += out[k];
    }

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
