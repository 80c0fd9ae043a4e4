#pragma once

#include <cmath>

namespace kelv
{

/** Notes are MIDI note numbers held as float, with fractions of a semitone: 69 is A at 440 Hz.
    Both conversions run in single precision. */
inline float hzToNote (float hz) noexcept
{
    return 69.0f + 12.0f * std::log2 (hz / 440.0f);
}

inline float noteToHz (float note) noexcept
{
    return 440.0f * std::exp2 ((note - 69.0f) / 12.0f);
}

} // namespace kelv
