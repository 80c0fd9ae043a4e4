#pragma once

#include "Kernels.h"
#include "Smoothers.h"
#include "Tuning.h"

#include <cmath>

namespace kelv
{

/** The output stage: the layers onto the dry signal, the same mono layer on both channels, the
    output gain, and a soft clip that is transparent up to 0.9 and never exceeds 1. */
class OutputStage final
{
public:
    /** tanhSteps: the soft clip's tanh through kernels::tanhOf's steps. */
    void prepare (bool steps) noexcept { tanhSteps = steps; }

    /** The soft clip: magnitudes up to the knee pass unchanged, above it a tanh knee to 1. */
    static float softClip (float y, bool tanhSteps) noexcept
    {
        using namespace tuning;
        const float mag = std::abs (y);
        if (mag <= clipKnee)
            return y;

        const float clipped = clipKnee + clipWidth * kernels::tanhOf ((mag - clipKnee) / clipWidth, tanhSteps);
        return y < 0.0f ? -clipped : clipped;
    }

    /** count samples: the layer is the sub contribution, the harmonic sum at the harmonic level
        and the body's level (level), and the overtones at the saturation's level, ducked; times
        the mix, onto the dry channels, times the output gain, soft-clipped. */
    [[gnu::always_inline]] void process (const Smoothers::Gains& gains, const float* dryL, const float* dryR, const float* subPart,
                                         const float* level, const float* harmonics, const float* overtones, const float* duck,
                                         int count, float* wetL, float* wetR) const noexcept
    {
        int overKnee = 0;
        for (int j = 0; j < count; ++j)
        {
            const float shapedPart = overtones[j] * gains[Smoothers::DriveMix][j] * duck[j];
            const float harmPart = gains[Smoothers::Harm][j] * (level[j] * harmonics[j]);
            const float layer = (subPart[j] + harmPart + shapedPart) * gains[Smoothers::Mix][j];
            const float yL = (dryL[j] + layer) * gains[Smoothers::OutputGain][j];
            const float yR = (dryR[j] + layer) * gains[Smoothers::OutputGain][j];
            wetL[j] = yL;
            wetR[j] = yR;
            overKnee |= static_cast<int> (! (std::abs (yL) <= tuning::clipKnee)) | static_cast<int> (! (std::abs (yR) <= tuning::clipKnee)); // NaN too
        }

        if (overKnee != 0)
        {
            for (int j = 0; j < count; ++j)
            {
                wetL[j] = softClip (wetL[j], tanhSteps);
                wetR[j] = softClip (wetR[j], tanhSteps);
            }
        }
    }

private:
    bool tanhSteps = false;
};

} // namespace kelv
