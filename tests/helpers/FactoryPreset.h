#pragma once

// A factory preset's values by its name, for tests that play music through a preset.

#include "dsp/Presets.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvtest
{

/** The values of the factory preset called name; a test failure and the defaults where there is none. */
inline kelv::Params factoryPreset (const char* name)
{
    for (const auto& p : kelv::presets())
        if (std::string (p.name) == name)
            return p.params;
    ADD_FAILURE() << "no factory preset " << name;
    return {};
}

} // namespace kelvtest
