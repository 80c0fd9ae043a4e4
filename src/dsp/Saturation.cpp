// The saturation layer's filters.
#include "Saturation.h"
#include "Tuning.h"

#include <initializer_list>

namespace kelv
{

// Designs only the low-pass; the high-pass sections depend on the rate too, and get their
// coefficients from setCrossover.
void Saturation::prepare (double fs) noexcept
{
    // Set as a pair: drive reuses tanhBias whenever the bias equals tanhBiasOf.
    tanhBiasOf = 0.0f;
    tanhBias = 0.0f; // tanh (0)
    shapeLp.lowpass (fs, tuning::shapeLowPassHz, tuning::sectionQ);
}

void Saturation::setCrossover (double fs, double crossoverHz) noexcept
{
    shapeHp1.highpass (fs, tuning::shapeHighPassRatio * crossoverHz, tuning::sectionQ);
    shapeHp2.highpass (fs, tuning::shapeHighPassRatio * crossoverHz, tuning::sectionQ);
}

void Saturation::reset() noexcept
{
    for (auto* section : { &shapeHp1, &shapeHp2, &shapeLp })
        section->reset();
}

bool Saturation::silent() const noexcept
{
    // Tests for exact zeros, so a decaying tail gives false until snapTinyStates clears it.
    bool zero = true;
    for (const auto* section : { &shapeHp1, &shapeHp2, &shapeLp })
        zero = zero && section->z1 == 0.0 && section->z2 == 0.0;
    return zero;
}

} // namespace kelv
