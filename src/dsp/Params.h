#pragma once

#include "ParamTable.h"

#include <array>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kelv
{

/** The engine's per-block parameter record, in engine units.

    The audio callback fills one of these from the plug-in's fourteen parameters at the start of
    every block (fromUser); the engine sanitises it before use: a value that is not finite takes
    the default below, everything else is clamped to the engine's range of its row in
    param::table. Fields follow the table's order; the defaults are the table's, as the nearest
    engine values.
*/
struct Params
{
    float xover = param::nearestEngine (param::table[param::xover], param::table[param::xover].defaultValue);   ///< Hz
    float sub = param::nearestEngine (param::table[param::sub], param::table[param::sub].defaultValue);         ///< 0..1
    bool subOct = param::table[param::subOct].defaultValue > 0.5f;                                             ///< sub one octave down
    float harm = param::nearestEngine (param::table[param::harm], param::table[param::harm].defaultValue);      ///< 0..1
    float focus = param::nearestEngine (param::table[param::focus], param::table[param::focus].defaultValue);   ///< Hz
    float drive = param::nearestEngine (param::table[param::drive], param::table[param::drive].defaultValue);   ///< 0..1
    float color = param::nearestEngine (param::table[param::color], param::table[param::color].defaultValue);   ///< 0..1
    std::int32_t key = static_cast<std::int32_t> (param::table[param::key].defaultValue);     ///< 0 = AUTO (learnt), 1..12 = C..B
    std::int32_t scale = static_cast<std::int32_t> (param::table[param::scale].defaultValue); ///< 0 MAJOR, 1 MINOR, 2 CHROMATIC
    float lock = param::nearestEngine (param::table[param::lock], param::table[param::lock].defaultValue);      ///< 0..1
    float duck = param::nearestEngine (param::table[param::duck], param::table[param::duck].defaultValue);      ///< 0..1
    float mix = param::nearestEngine (param::table[param::mix], param::table[param::mix].defaultValue);         ///< 0..1
    float outputGain = param::nearestEngine (param::table[param::output], param::table[param::output].defaultValue); ///< linear
    bool phone = param::table[param::phone].defaultValue > 0.5f;                                               ///< phone check on
};

/** Calls visit (row, field) for every parameter in table order, with the field of `p` that holds
    it (a float, std::int32_t or bool reference): the one place that pairs rows with fields. */
template <typename Record, typename Visit>
constexpr void forEachField (Record& p, Visit&& visit)
{
    using namespace param;
    visit (table[xover], p.xover);
    visit (table[sub], p.sub);
    visit (table[subOct], p.subOct);
    visit (table[harm], p.harm);
    visit (table[focus], p.focus);
    visit (table[drive], p.drive);
    visit (table[color], p.color);
    visit (table[key], p.key);
    visit (table[scale], p.scale);
    visit (table[lock], p.lock);
    visit (table[duck], p.duck);
    visit (table[mix], p.mix);
    visit (table[output], p.outputGain);
    visit (table[phone], p.phone);
}

/** Values in user units, one per parameter in table order. */
using UserValues = std::array<float, param::count>;

/** The record the audio callback builds from the parameters' values in user units. */
inline Params fromUser (const UserValues& plain) noexcept
{
    Params p;
    std::size_t i = 0;
    forEachField (p, [&] (const param::Row& s, auto& field) {
        using Field = std::remove_reference_t<decltype (field)>;
        const float v = plain[i++];
        if constexpr (std::is_same_v<Field, bool>)
            field = param::toEngineFlag (s, v);
        else if constexpr (std::is_same_v<Field, std::int32_t>)
            field = param::toEngineIndex (s, v);
        else
            field = param::toEngine (s, v);
    });
    return p;
}

/** The record from the values a host holds, read (i) giving parameter i's in table order: each
    made what the parameter can hold (param::legalValue), then as fromUser. The plug-in's own
    parameters and the headless LV2's control ports are both read this way, so that one setting
    sounds the same, to the bit, in every format. */
template <typename Read>
Params fromHost (Read&& read) noexcept
{
    UserValues values;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = param::legalValue (param::table[i], read (i));
    return fromUser (values);
}

/** fromHost for one reader that asks block after block (an audio thread): hosts send the same
    values cycle after cycle, so the record is made again only where a value's bits change. At
    32-sample blocks, making it (a power for the output gain, a rounding for every stepped value)
    costs as much as a few samples of the sound. */
class HostRecord
{
public:
    template <typename Read>
    const Params& from (Read&& read) noexcept
    {
        UserValues now;
        for (std::size_t i = 0; i < now.size(); ++i)
            now[i] = read (i);
        if (! made || std::memcmp (now.data(), last.data(), sizeof (now)) != 0)
        {
            record = fromHost ([&now] (std::size_t i) { return now[i]; });
            last = now;
            made = true;
        }
        return record;
    }

private:
    UserValues last {};
    Params record {};
    bool made = false;
};

/** Every parameter's default in user units. */
constexpr UserValues userDefaults() noexcept
{
    UserValues v {};
    for (std::size_t i = 0; i < param::count; ++i)
        v[i] = param::table[i].defaultValue;
    return v;
}

} // namespace kelv
