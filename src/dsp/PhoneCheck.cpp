// The phone check's filters.
#include "PhoneCheck.h"
#include "Tuning.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace kelv
{

void PhoneCheck::prepare (double fs)
{
    for (auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->highpass (fs, tuning::phoneHighPassHz, tuning::sectionQ);

    // Rounded up so the ring never falls short of the catch-up time: 50 ms at 11025 Hz is 551.25
    // samples, so 552.
    const auto length = static_cast<std::size_t> (std::ceil (tuning::phoneCatchUpSeconds * fs));
    pastL.assign (length, 0.0f);
    pastR.assign (length, 0.0f);
    // Must follow the resizing: a pastAt left from a longer ring could lie past the end of a
    // shorter one.
    reset();
}

void PhoneCheck::reset() noexcept
{
    for (auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        section->reset();
    running = false;
    pastAt = 0;
    // With a zero count catchUp reads nothing, so the old samples can stay in the ring.
    pastCount = 0;
}

kernels::StaggeredCascade<kernels::Double2> PhoneCheck::restingSections() const noexcept
{
    kernels::StaggeredCascade<kernels::Double2> sections { kernels::sectionPair (phoneL1, phoneR1),
                                                           kernels::sectionPair (phoneL2, phoneR2) };
    // The members may still hold the last block's state when heard switches the check off
    // mid-block.
    for (auto* section : { &sections.first, &sections.second })
        section->z1 = section->z2 = kernels::Double2 {};
    return sections;
}

bool PhoneCheck::silent() const noexcept
{
    bool zero = true; // resting sections stand at zero
    for (const auto* section : { &phoneL1, &phoneL2, &phoneR1, &phoneR2 })
        zero = zero && section->z1 == 0.0 && section->z2 == 0.0;
    return zero;
}

} // namespace kelv
