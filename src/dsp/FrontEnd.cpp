// The front end: crossover, envelope of the low band, and the pitch tracker's anti-alias low-pass.
#include "FrontEnd.h"
#include "Compare.h"
#include "PitchTracker.h"

#include <initializer_list>

namespace kelv
{

// Leaves the crossover sections alone; setCrossover designs them, as their frequency can move
// between blocks.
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

bool FrontEnd::silent() const noexcept
{
    // Tries one silent step on a copy, so the check changes nothing; an envelope still falling
    // differs after it and makes the result false.
    float env = bodyEnv.value;
    envelopeStep (env, 0.0f, bodyEnv.attack, bodyEnv.release);
    bool zero = same (env, bodyEnv.value) || equal (env, 0.0f);
    // The exact test can succeed because snapTinyStates zeroes decayed states; -0.0 passes as
    // well.
    for (const auto* section : { &xoverLp1, &xoverLp2, &antiAlias1, &antiAlias2 })
        zero = zero && section->z1 == 0.0 && section->z2 == 0.0;
    return zero;
}

// Call only when silent() holds: on filters still ringing, the reset would cut off their tail.
void FrontEnd::settleSilent() noexcept
{
    for (auto* section : { &xoverLp1, &xoverLp2, &antiAlias1, &antiAlias2 })
        section->reset();
    envelopeStep (bodyEnv.value, 0.0f, bodyEnv.attack, bodyEnv.release);
}

} // namespace kelv
