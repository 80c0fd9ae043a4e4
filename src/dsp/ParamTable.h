#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

/*  The fourteen parameters, one row each: everything that defines a parameter lives here once.

    The plug-in's parameter layout and its audio callback, the factory presets, the renderer's
    --set, the headless LV2's ports (its TTL is generated from this table) and the README's
    parameter table all read these rows.

    Values come in two kinds of units:
      - user units, what hosts show and save: Hz, percent 0..100, dB, a choice's index, 0/1;
      - engine units, what kelv::Params holds: Hz, fractions 0..1, linear gain, indices, flags.

    A value that is not a finite number counts as missing and takes the parameter's default,
    wherever it arrives: in a saved state, from a host or an LV2 control port, or in the engine's
    record.
*/
namespace kelv::param
{

enum class Kind
{
    number, ///< a float with a range, interval and skew
    toggle, ///< off or on, held as 0 or 1
    choice  ///< one of its items, held as the item's index
};

/** How a value in user units becomes the engine's. */
enum class Scaling
{
    same,     ///< as it is (Hz)
    percent,  ///< percent to a fraction
    decibels, ///< decibels to linear gain
    index,    ///< a choice's index, the nearest whole number
    flag      ///< a switch, on above one half
};

struct Row
{
    const char* id;   ///< identifier: host automation, saved state, --set, the LV2 port symbol
    const char* name; ///< the name hosts show
    Kind kind;
    float minimum, maximum, interval, skew; ///< user units; skew below 1 gives low values more travel
    float defaultValue;                     ///< user units (a choice's index, a toggle's 0 or 1)
    const char* unit;                       ///< "Hz", "%", "dB", or "" for a choice or a toggle
    const char* const* items;               ///< a choice's items in index order, else nullptr
    int numItems;
    Scaling scaling;
    float engineMinimum, engineMaximum; ///< what the engine clamps its record to, engine units
    bool setByPresets;                  ///< factory presets write it; else a preset leaves it alone
};

inline constexpr const char* keyItems[] { "AUTO", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
inline constexpr const char* scaleItems[] { "MAJOR", "MINOR", "CHROMATIC" };

/** Positions in the table, which is also the order of kelv::Params and of hosts' parameter lists. */
enum Index : std::size_t
{
    xover, sub, subOct, harm, focus, drive, color, key, scale, lock, duck, mix, output, phone, count
};

// The engine takes wider ranges than the controls reach: a crossover from 30 to 400 Hz, a focus
// from 100 Hz to 2 kHz, an output gain up to 8 (+18 dB).
// clang-format off
inline constexpr std::array<Row, count> table {{
    //  id        name               kind           min     max     step  skew  default unit  items       n
    //      scaling            engine min..max    presets
    { "xover",  "Crossover",       Kind::number,  60.0f,  220.0f, 1.0f, 0.6f, 110.0f, "Hz", nullptr,    0,
            Scaling::same,      30.0f,  400.0f,  true  },
    { "sub",    "Sub",             Kind::number,  0.0f,   100.0f, 1.0f, 1.0f, 40.0f,  "%",  nullptr,    0,
            Scaling::percent,   0.0f,   1.0f,    true  },
    { "subOct", "Sub Octave Down", Kind::toggle,  0.0f,   1.0f,   1.0f, 1.0f, 0.0f,   "",   nullptr,    0,
            Scaling::flag,      0.0f,   1.0f,    true  },
    { "harm",   "Harmonics",       Kind::number,  0.0f,   100.0f, 1.0f, 1.0f, 50.0f,  "%",  nullptr,    0,
            Scaling::percent,   0.0f,   1.0f,    true  },
    { "focus",  "Focus",           Kind::number,  150.0f, 1500.0f, 1.0f, 0.5f, 400.0f, "Hz", nullptr,   0,
            Scaling::same,      100.0f, 2000.0f, true  },
    { "drive",  "Drive",           Kind::number,  0.0f,   100.0f, 1.0f, 1.0f, 30.0f,  "%",  nullptr,    0,
            Scaling::percent,   0.0f,   1.0f,    true  },
    { "color",  "Color",           Kind::number,  0.0f,   100.0f, 1.0f, 1.0f, 30.0f,  "%",  nullptr,    0,
            Scaling::percent,   0.0f,   1.0f,    true  },
    { "key",    "Key",             Kind::choice,  0.0f,   12.0f,  1.0f, 1.0f, 0.0f,   "",   keyItems,   13,
            Scaling::index,     0.0f,   12.0f,   false },
    { "scale",  "Scale",           Kind::choice,  0.0f,   2.0f,   1.0f, 1.0f, 1.0f,   "",   scaleItems, 3,
            Scaling::index,     0.0f,   2.0f,    false },
    { "lock",   "Lock",            Kind::number,  0.0f,   100.0f, 1.0f, 1.0f, 100.0f, "%",  nullptr,    0,
            Scaling::percent,   0.0f,   1.0f,    true  },
    { "duck",   "Kick Duck",       Kind::number,  0.0f,   100.0f, 1.0f, 1.0f, 50.0f,  "%",  nullptr,    0,
            Scaling::percent,   0.0f,   1.0f,    true  },
    { "mix",    "Mix",             Kind::number,  0.0f,   100.0f, 1.0f, 1.0f, 100.0f, "%",  nullptr,    0,
            Scaling::percent,   0.0f,   1.0f,    true  },
    { "output", "Output",          Kind::number,  -24.0f, 12.0f,  0.1f, 1.0f, 0.0f,   "dB", nullptr,    0,
            Scaling::decibels,  0.0f,   8.0f,    false },
    { "phone",  "Phone Check",     Kind::toggle,  0.0f,   1.0f,   1.0f, 1.0f, 0.0f,   "",   nullptr,    0,
            Scaling::flag,      0.0f,   1.0f,    false },
}};
// clang-format on

/** The row of an identifier, or nullptr. */
constexpr const Row* find (std::string_view id) noexcept
{
    for (const auto& s : table)
        if (id == s.id)
            return &s;
    return nullptr;
}

/** Neither infinite nor NaN (which fails both comparisons). */
constexpr bool isFinite (float v) noexcept
{
    return v >= -std::numeric_limits<float>::max() && v <= std::numeric_limits<float>::max();
}

/** The value in user units the audio callback converts: the default in place of a value that
    is not finite. */
constexpr float orDefault (const Row& s, float plain) noexcept { return isFinite (plain) ? plain : s.defaultValue; }

/** What the audio callback hands the engine for a value in user units, as a float field takes it
    (Hz, fraction, gain). The percentages are multiplied by the float 0.01 and decibels turned
    into gain in float, exactly as the plug-in has always done it. */
inline float toEngine (const Row& s, float plain) noexcept
{
    const float v = orDefault (s, plain);
    switch (s.scaling)
    {
        case Scaling::percent: return v * 0.01f;
        case Scaling::decibels: return v > -100.0f ? std::pow (10.0f, v * 0.05f) : 0.0f;
        case Scaling::same:
        case Scaling::index:
        case Scaling::flag: break;
    }
    return v;
}

/** A choice's index for a value in user units: the nearest whole number, halves away from zero. */
inline std::int32_t toEngineIndex (const Row& s, float plain) noexcept
{
    return static_cast<std::int32_t> (std::lround (orDefault (s, plain)));
}

/** A switch for a value in user units: on above one half. */
constexpr bool toEngineFlag (const Row& s, float plain) noexcept { return orDefault (s, plain) > 0.5f; }

/** The engine value nearest to a value in user units, as defaults and factory presets hold it
    (0.3 for 30 %: the correctly rounded fraction, where the callback's product gives the float
    just below it). Usable at compile time for 0 dB, the only level a default or preset holds. */
constexpr float nearestEngine (const Row& s, float plain) noexcept
{
    if (s.scaling == Scaling::percent)
        return plain / 100.0f;
    if (s.scaling == Scaling::decibels)
        return plain >= 0.0f && plain <= 0.0f ? 1.0f : static_cast<float> (std::pow (10.0, 0.05 * static_cast<double> (plain)));
    return plain;
}

/** A factory preset's or the engine's value back in user units. */
inline float toUser (const Row& s, float engine) noexcept
{
    switch (s.scaling)
    {
        case Scaling::percent: return engine * 100.0f;
        case Scaling::decibels: return engine > 0.0f ? 20.0f * std::log10 (engine) : s.minimum;
        case Scaling::same:
        case Scaling::index:
        case Scaling::flag: break;
    }
    return engine;
}

/** A raw value from a host that writes plain floats (an LV2 control port) as the plug-in's own
    parameter would hold it: the default for a value that is not finite; a toggle on above 0
    (LV2's rule for toggled ports); otherwise clamped to the range and snapped to the interval,
    with the arithmetic of JUCE's ranges, so that the same setting sounds the same in every
    format. */
inline float legalValue (const Row& s, float raw) noexcept
{
    if (! isFinite (raw))
        return s.defaultValue;
    if (s.kind == Kind::toggle)
        return raw > 0.0f ? 1.0f : 0.0f;
    float v = raw;
    if (s.interval > 0.0f)
        v = s.minimum + s.interval * std::floor ((v - s.minimum) / s.interval + 0.5f);
    return v <= s.minimum ? s.minimum : (v >= s.maximum ? s.maximum : v);
}

} // namespace kelv::param
