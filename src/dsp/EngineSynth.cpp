// Weights of the harmonic layer.
#include "Engine.h"
#include "Tuning.h"

#include <cmath>

namespace kelv
{

void Engine::harmonicWeights (float f0, float focus, float maxHz, float* weights) noexcept
{
    weights[0] = 0.0f;
    weights[1] = 0.0f;

    if (! (f0 > 0.0f))
    {
        for (int k = 2; k <= tuning::highestHarmonic; ++k)
            weights[k] = 0.0f;
        return;
    }

    // A bell over log-frequency, 0.8 octave wide, centred on the focus and tilted by 1/sqrt (k).
    const float twoVariance = 2.0f * tuning::focusSpreadOctaves * tuning::focusSpreadOctaves;
    float sum = 0.0f;

    for (int k = 2; k <= tuning::highestHarmonic; ++k)
    {
        const float fk = f0 * static_cast<float> (k);
        if (fk > maxHz)
        {
            weights[k] = 0.0f;
            continue;
        }

        const float octaves = std::log2 (fk / focus);
        weights[k] = std::exp (-(octaves * octaves) / twoVariance) / std::sqrt (static_cast<float> (k));
        sum += weights[k];
    }

    if (sum > tuning::smallestWeightSum)
        for (int k = 2; k <= tuning::highestHarmonic; ++k)
            weights[k] /= sum;
}

} // namespace kelv
