// The phone check's filters.
#include "PhoneCheck.h"
#include "Tuning.h"

#include <initializer_list>

namespace kelv
{

void PhoneCheck::prepare (double fs, bool steps) noexcept
{
    tanhSteps = steps;
    for (auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->highpass (fs, tuning::phoneHighPassHz, tuning::sectionQ);
}

void PhoneCheck::reset() noexcept
{
    for (auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->reset();
}

bool PhoneCheck::silent() const noexcept
{
    bool zero = true;
    for (const auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        zero = zero && section->z1 == 0.0 && section->z2 == 0.0;
    return zero;
}

void PhoneCheck::snapTinyStates() noexcept
{
    for (auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->snapToZero (tuning::tinyFilterState);
}

double PhoneCheck::nonFiniteMarks() const noexcept
{
    double sum = 0.0;
    for (const auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        sum += (section->z1 - section->z1) + (section->z2 - section->z2);
    return sum;
}

} // namespace kelv
