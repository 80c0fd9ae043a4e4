#pragma once

namespace kelv
{

/** Twelve-bit mask of the pitch classes of a key (0..11, 0 = C) and scale (0 major, 1 minor,
    2 chromatic): bit i is pitch class i. A negative key or a scale of 2 or more gives 4095. */
int scaleMask (int key, int scale) noexcept;

/** Moves a note (MIDI, fractional) by lock (0..1) toward the nearest whole note whose pitch
    class is in the mask (0 counts as all twelve); of two equally near notes the lower wins.
    Notes of magnitude 1e9 and more, and non-finite ones, are left as they are. */
float correctToMask (float note, int mask, float lock) noexcept;

/** correctToMask with scaleMask (key, scale). */
float correctMidi (float note, int key, int scale, float lock) noexcept;

} // namespace kelv
