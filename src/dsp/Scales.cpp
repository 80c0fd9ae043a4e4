// Scale masks and the note-correction rule of the engine.
#include "Scales.h"
#include "Tuning.h"

#include <cmath>

namespace kelv
{

namespace
{
    constexpr int chromaticMask = tuning::allPitchClasses;
    constexpr int majorIntervals[7] { 0, 2, 4, 5, 7, 9, 11 };
    constexpr int minorIntervals[7] { 0, 2, 3, 5, 7, 8, 10 };

    int pitchClassOf (long long note) noexcept
    {
        return static_cast<int> (((note % 12) + 12) % 12);
    }
} // namespace

int scaleMask (int key, int scale) noexcept
{
    if (scale >= 2 || key < 0)
        return chromaticMask;

    const int* intervals = scale == 0 ? majorIntervals : minorIntervals;
    int mask = 0;
    for (int i = 0; i < 7; ++i)
        mask |= 1 << ((key % 12 + intervals[i]) % 12);

    return mask;
}

float correctToMask (float note, int mask, float lock) noexcept
{
    // Beyond this a float has no room for a fraction of a semitone; such input is left alone.
    if (! (std::abs (note) < 1.0e9f))
        return note;

    if (mask == 0)
        mask = chromaticMask;

    // Fourteen consecutive whole notes hold every pitch class; scanning upward with a
    // small margin lets the lower of two equally near notes win.
    const auto base = static_cast<long long> (std::floor (note));
    float best = note;
    float bestDistance = 1.0e9f;

    for (long long n = base - 6; n <= base + 7; ++n)
    {
        if ((mask & (1 << pitchClassOf (n))) == 0)
            continue;

        const float d = std::abs (static_cast<float> (n) - note);
        if (d < bestDistance - 1.0e-6f)
        {
            best = static_cast<float> (n);
            bestDistance = d;
        }
    }

    return note + lock * (best - note);
}

float correctMidi (float note, int key, int scale, float lock) noexcept
{
    return correctToMask (note, scaleMask (key, scale), lock);
}

} // namespace kelv
