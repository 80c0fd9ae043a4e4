// The front end: crossover, envelope of the low band, and the pitch tracker's anti-alias low-pass.
#include "FrontEnd.h"
#include "PitchTracker.h"

#include <initializer_list>

namespace kelv
{

void FrontEnd::prepare (double fs) noexcept
{
    bodyEnv.prepare (fs, tuning::bodyEnvelope.attackMs, tuning::bodyEnvelope.releaseMs);
    PitchTracker::designAntiAlias (fs, antiAlias1, antiAlias2);
}

void FrontEnd::setCrossover (double fs, double frequencyHz) noexcept
{
    xoverLp1.lowpass (fs, frequencyHz, tuning::sectionQ);
    xoverLp2.lowpass (fs, frequencyHz, tuning::sectionQ);
}

void FrontEnd::reset() noexcept
{
    for (auto* section : { &xoverLp1, &xoverLp2, &antiAlias1, &antiAlias2 })
        section->reset();
    bodyEnv.value = 0.0f;
}

double FrontEnd::nonFiniteMarks() const noexcept
{
    double sum = static_cast<double> (bodyEnv.value) - static_cast<double> (bodyEnv.value);
    for (const auto* section : { &xoverLp1, &xoverLp2 })
        sum += (section->z1 - section->z1) + (section->z2 - section->z2);
    return sum;
}

} // namespace kelv
