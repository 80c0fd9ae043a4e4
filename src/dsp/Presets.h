#pragma once

#include "Params.h"

#include <vector>

namespace kelv
{

/** One factory preset: a name and a complete engine parameter record. */
struct Preset
{
    const char* name;
    Params params;
};

/** The eight factory presets, built once on first use. Index order is the preset number
    used everywhere (preset box, saved state). */
const std::vector<Preset>& presets();

} // namespace kelv
