#pragma once

#include "Params.h"

#include <vector>

namespace kelv
{

/** One factory preset: a name and its values. The values are kept in user units, as hosts show
    them (Hz, %, 0/1), for every parameter of param::table; a preset applies only the rows marked
    setByPresets, and holds the defaults in the others. `params` is the same sound as the engine's
    record, converted by the table. */
struct Preset
{
    const char* name;
    UserValues values;
    Params params;
};

/** The eight factory presets, built once on first use. Index order is the preset number
    used everywhere (preset box, saved state, LV2 preset URIs). */
const std::vector<Preset>& presets();

} // namespace kelv
