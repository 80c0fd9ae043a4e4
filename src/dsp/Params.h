#pragma once

#include <cstdint>

namespace kelv
{

/** The engine's per-block parameter record, in engine units.

    The audio callback fills one of these from the plug-in's fourteen parameters
    at the start of every block; the engine sanitises it before use (non-finite
    values take the defaults below, everything else is clamped to its range).
    Fields follow the order of the plug-in's parameter identifiers.
*/
struct Params
{
    float xover = 110.0f;       ///< crossover frequency, Hz (30..400)
    float sub = 0.4f;           ///< sub layer level, 0..1
    bool subOct = false;        ///< sub layer one octave down
    float harm = 0.5f;          ///< harmonic layer level, 0..1
    float focus = 400.0f;       ///< centre of the harmonic spread, Hz (100..2000)
    float drive = 0.3f;         ///< saturation amount, 0..1
    float color = 0.3f;         ///< saturation asymmetry, 0..1
    std::int32_t key = 0;       ///< 0 = AUTO (learnt), 1..12 = pitch class 0..11 (C..B)
    std::int32_t scale = 1;     ///< 0 = MAJOR, 1 = MINOR, 2 = CHROMATIC
    float lock = 1.0f;          ///< pull of each new note onto the snapped note, 0..1
    float duck = 0.5f;          ///< kick duck depth, 0..1
    float mix = 1.0f;           ///< level of all new layers, 0..1
    float outputGain = 1.0f;    ///< linear output gain (0..8)
    bool phone = false;         ///< phone-check monitoring (320 Hz high-pass) on
};

} // namespace kelv
