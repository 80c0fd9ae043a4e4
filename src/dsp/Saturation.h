#pragma once

#include "Approximations.h"
#include "Biquad.h"
#include "Chunk.h"
#include "Compare.h"
#include "Kernels.h"
#include "Smoothers.h"

namespace kelv
{

/** The saturation layer: the low band driven into tanh with a bias (subtracting tanh of the bias
    keeps silence silent at any colour), then high-passed above the crossover, so that only the
    overtones the saturation makes remain, and softened at the top. */
class Saturation final
{
public:
    /** The low-pass for the rate. */
    void prepare (double sampleRate) noexcept;

    /** The high-pass at 1.6 x a new crossover; the state stays. */
    void setCrossover (double sampleRate, double crossoverHz) noexcept;

    /** Whether the filters stand at zero: on digital silence they stay there. */
    bool silent() const noexcept;

    /** Clears the filters. */
    void reset() noexcept;

    /** The overtones of count samples of the low band, driven by the smoothed drive gain and
        colour bias. wide: the AVX2 kernels, and the filters' fused steps. */
    template <bool wide>
    [[gnu::always_inline]] void process (const float* low, const Smoothers::Gains& gains, int count, float* overtones) noexcept
    {
        float driven[chunkLength];
        drive (low, gains, count, driven, wide);
        shape<wide> (driven, count, overtones);
    }

    /** At the end of a block: filter states that have decayed below tuning::tinyFilterState become zero. */
    void snapTinyStates() noexcept;

    /** Every value that a non-finite input could poison, as x - x summed (0 when all are finite). */
    double nonFiniteMarks() const noexcept;

private:
    Biquad shapeHp1, shapeHp2; ///< high-pass at 1.6 x the crossover, two identical sections
    Biquad shapeLp;            ///< low-pass at 3500 Hz

    /** tanh (low x gain + bias) - tanh (bias). */
    [[gnu::always_inline]] void drive (const float* low, const Smoothers::Gains& gains, int count, float* driven, bool wide) noexcept
    {
        const float* const gain = gains[Smoothers::DriveGain];
        const float* const bias = gains[Smoothers::ColorBias];
        float in[chunkLength];

        if (gains.resting && equal (tanhBiasOf, bias[0]))
        {
            // A resting bias: one offset for the chunk.
            for (int j = 0; j < count; ++j)
                in[j] = low[j] * gain[j] + bias[j];
            kernels::tanhOf (in, driven, count, wide);
            for (int j = 0; j < count; ++j)
                driven[j] -= tanhBias;
            return;
        }

        float offsets[chunkLength];
        for (int j = 0; j < count; ++j)
        {
            if (! equal (bias[j], tanhBiasOf))
            {
                tanhBiasOf = bias[j];
                tanhBias = approx::tanhOf (bias[j]);
            }
            offsets[j] = tanhBias;
            in[j] = low[j] * gain[j] + bias[j];
        }
        kernels::tanhOf (in, driven, count, wide);
        for (int j = 0; j < count; ++j)
            driven[j] -= offsets[j];
    }

    /** The high-pass and the low-pass. The second high-pass section runs beside the first, one
        sample behind it (two lanes), and the low-pass one more sample behind, so that within a
        step none waits. fused: biquadStep's fused steps. */
    template <bool fused>
    [[gnu::always_inline]] void shape (const float* driven, int count, float* overtones) noexcept
    {
        Biquad hp1 = shapeHp1, hp2 = shapeHp2, lp = shapeLp; // local, so their state stays in registers

        float fromHp1 = hp1.template process<fused> (driven[0]);
        if (count == 1)
        {
            overtones[0] = lp.template process<fused> (hp2.template process<fused> (fromHp1));
        }
        else
        {
            auto highPass = kernels::sectionPair (hp1, hp2);
            kernels::Double2 y;
            highPass.template process<fused> (kernels::Double2 { static_cast<double> (driven[1]), static_cast<double> (fromHp1) }, y);
            float fromHp2 = static_cast<float> (y[1]);
            fromHp1 = static_cast<float> (y[0]);

            for (int j = 2; j < count; ++j)
            {
                highPass.template process<fused> (kernels::Double2 { static_cast<double> (driven[j]), static_cast<double> (fromHp1) }, y);
                overtones[j - 2] = lp.template process<fused> (fromHp2);
                fromHp1 = static_cast<float> (y[0]);
                fromHp2 = static_cast<float> (y[1]);
            }

            kernels::storeState (highPass, hp1, hp2);
            overtones[count - 2] = lp.template process<fused> (fromHp2);
            overtones[count - 1] = lp.template process<fused> (hp2.template process<fused> (fromHp1));
        }

        shapeHp1.z1 = hp1.z1, shapeHp1.z2 = hp1.z2;
        shapeHp2.z1 = hp2.z1, shapeHp2.z2 = hp2.z2;
        shapeLp.z1 = lp.z1, shapeLp.z2 = lp.z2;
    }

    float tanhBiasOf = 0.0f, tanhBias = 0.0f; // tanhBias = tanh (tanhBiasOf), kept while the bias stays

    friend struct EngineProbe; // lets the tests see the filters
};

inline void Saturation::snapTinyStates() noexcept
{
    for (auto* section : { &shapeHp1, &shapeHp2, &shapeLp })
        section->snapToZero (tuning::tinyFilterState);
}

inline double Saturation::nonFiniteMarks() const noexcept
{
    double sum = 0.0;
    for (const auto* section : { &shapeHp1, &shapeHp2, &shapeLp })
        sum += (section->z1 - section->z1) + (section->z2 - section->z2);
    return sum;
}

} // namespace kelv
