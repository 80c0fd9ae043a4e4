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
        and its own level (harmonicLevel), the bridge where it stands in (bridgeMix above 0; none
        when bridgeMix is null) with its harmonic sum at the harmonic level and its own level, and
        the overtones at the saturation's level, ducked; times the mix, onto the dry channels,
        times the output gain, soft-clipped. */
    [[gnu::always_inline]] void process (const Smoothers::Gains& gains, const float* dryL, const float* dryR, const float* subPart,
                                         const float* harmonicLevel, const float* harmonics, const float* bridgeMix,
                                         const float* bridgeLevel, const float* bridgeHarmonics, const float* overtones,
                                         const float* duck, int count, float* wetL, float* wetR) const noexcept
    {
        const Layers layers { subPart, harmonicLevel, harmonics, bridgeMix, bridgeLevel, bridgeHarmonics, overtones, duck };
        const bool overKnee = bridgeMix != nullptr ? mix<true> (gains, dryL, dryR, layers, count, wetL, wetR)
                                                   : mix<false> (gains, dryL, dryR, layers, count, wetL, wetR);
        if (overKnee)
        {
            for (int j = 0; j < count; ++j)
            {
                wetL[j] = softClip (wetL[j], tanhSteps);
                wetR[j] = softClip (wetR[j], tanhSteps);
            }
        }
    }

private:
    /** The layers' contributions, chunk buffers. */
    struct Layers
    {
        const float *subPart, *harmonicLevel, *harmonics, *bridgeMix, *bridgeLevel, *bridgeHarmonics, *overtones, *duck;
    };

    /** The layers onto the dry signal, times the output gain; returns whether any sample lies
        beyond the clip's knee (or is not a number). */
    template <bool bridged>
    [[gnu::always_inline]] static bool mix (const Smoothers::Gains& gains, const float* dryL, const float* dryR, const Layers& l,
                                            int count, float* wetL, float* wetR) noexcept
    {
        int overKnee = 0;
        for (int j = 0; j < count; ++j)
        {
            const float shapedPart = l.overtones[j] * gains[Smoothers::DriveMix][j] * l.duck[j];
            float harmPart = gains[Smoothers::Harm][j] * (l.harmonicLevel[j] * l.harmonics[j]);
            if constexpr (bridged)
                harmPart = l.bridgeMix[j] > 0.0f ? harmPart + gains[Smoothers::Harm][j] * (l.bridgeLevel[j] * l.bridgeHarmonics[j])
                                                 : harmPart;
            const float layer = (l.subPart[j] + harmPart + shapedPart) * gains[Smoothers::Mix][j];
            const float yL = (dryL[j] + layer) * gains[Smoothers::OutputGain][j];
            const float yR = (dryR[j] + layer) * gains[Smoothers::OutputGain][j];
            wetL[j] = yL;
            wetR[j] = yR;
            overKnee |= static_cast<int> (! (std::abs (yL) <= tuning::clipKnee)) | static_cast<int> (! (std::abs (yR) <= tuning::clipKnee)); // NaN too
        }
        return overKnee != 0;
    }

    bool tanhSteps = false;
};

} // namespace kelv
