#pragma once

#include "Approximations.h"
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
    /** The soft clip: magnitudes up to the knee pass unchanged, above it a tanh knee to 1. */
    static float softClip (float y) noexcept
    {
        using namespace tuning;
        const float mag = std::abs (y);
        if (mag <= clipKnee)
            return y;

        const float clipped = clipKnee + clipWidth * approx::tanhOf ((mag - clipKnee) / clipWidth);
        return y < 0.0f ? -clipped : clipped;
    }

    /** What process reads, count samples of each: the dry channels; the layer's parts, the sub
        contribution, the harmonic sum at the harmonic level and its own level (harmonicLevel)
        times its clarity gain (clarity), the bridge where it stands in (bridgeMix above 0; none
        when bridgeMix is null) with its harmonic sum at the harmonic level and its own level,
        and the overtones at the saturation's level; the duck gain. */
    struct Input
    {
        const float *dryL, *dryR;
        const float *subPart, *harmonicLevel, *clarity, *harmonics;
        const float *bridgeMix, *bridgeLevel, *bridgeHarmonics;
        const float *overtones, *duck;
        int count;
    };

    /** What process writes: the output channels before the phone check. */
    struct Output
    {
        float *wetL, *wetR;
    };

    /** count samples: the layer's parts summed and ducked, times the mix, onto the dry channels,
        times the output gain, soft-clipped. */
    [[gnu::always_inline]] void process (const Smoothers::Gains& gains, const Input& in, const Output& out) const noexcept
    {
        const int count = in.count;
        const bool overKnee = in.bridgeMix != nullptr ? mix<true> (gains, in, out) : mix<false> (gains, in, out);
        if (overKnee)
        {
            for (int j = 0; j < count; ++j)
            {
                out.wetL[j] = softClip (out.wetL[j]);
                out.wetR[j] = softClip (out.wetR[j]);
            }
        }
    }

private:
    /** The layers onto the dry signal, times the output gain; returns whether any sample lies
        beyond the clip's knee (or is not a number). */
    template <bool bridged>
    [[gnu::always_inline]] static bool mix (const Smoothers::Gains& gains, const Input& l, const Output& out) noexcept
    {
        const int count = l.count;
        const float *const dryL = l.dryL, *const dryR = l.dryR;
        float *const wetL = out.wetL, *const wetR = out.wetR;
        int overKnee = 0;
        for (int j = 0; j < count; ++j)
        {
            const float shapedPart = l.overtones[j] * gains[Smoothers::DriveMix][j] * l.duck[j];
            float harmPart = gains[Smoothers::Harm][j] * ((l.harmonicLevel[j] * l.clarity[j]) * l.harmonics[j]);
            if constexpr (bridged)
                harmPart = l.bridgeMix[j] > 0.0f ? harmPart + gains[Smoothers::Harm][j] * (l.bridgeLevel[j] * l.bridgeHarmonics[j])
                                                 : harmPart;
            const float layer = (l.subPart[j] + harmPart + shapedPart) * gains[Smoothers::Mix][j];
            // + 0: a zero leaves as +0, whatever the signs it came from, so that the phone check
            // leaves the output as it is while it is off (PhoneCheck::passWet), sections running or not.
            const float yL = (dryL[j] + layer) * gains[Smoothers::OutputGain][j] + 0.0f;
            const float yR = (dryR[j] + layer) * gains[Smoothers::OutputGain][j] + 0.0f;
            wetL[j] = yL;
            wetR[j] = yR;
            overKnee |= static_cast<int> (! (std::abs (yL) <= tuning::clipKnee)) | static_cast<int> (! (std::abs (yR) <= tuning::clipKnee)); // NaN too
        }
        return overKnee != 0;
    }
};

} // namespace kelv
