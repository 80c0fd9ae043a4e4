#pragma once

#include "dsp/ParamTable.h"

#include <cstdint>

// What the headless plug-in's binary and its generated TTL agree on: its URI and port indices.
namespace kelv::headless
{

inline constexpr const char* uri = "urn:vossiant:kelvarune-headless";
inline constexpr const char* name = "Kelvarune Headless";

/** Port indices: the audio ports, then one control input per parameter in the table's order
    (its identifier is the port's symbol), then the latency output. */
enum class Port : std::uint32_t
{
    inL,
    inR,
    sidechainL,
    sidechainR,
    outL,
    outR,
    firstControl,
    latency = firstControl + static_cast<std::uint32_t> (param::count),
};

inline constexpr std::uint32_t numPorts = static_cast<std::uint32_t> (Port::latency) + 1;

} // namespace kelv::headless
