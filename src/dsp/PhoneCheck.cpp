// The phone check's filters.
#include "PhoneCheck.h"
#include "Tuning.h"

#include <initializer_list>

namespace kelv
{

void PhoneCheck::prepare (double fs) noexcept
{
    for (auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->highpass (fs, tuning::phoneHighPassHz, tuning::sectionQ);
}

void PhoneCheck::reset() noexcept
{
    for (auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->reset();
}

double PhoneCheck::nonFiniteMarks() const noexcept
{
    double sum = 0.0;
    for (const auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        sum += (section->z1 - section->z1) + (section->z2 - section->z2);
    return sum;
}

} // namespace kelv
