#pragma once

#include <bit>
#include <cstdint>
#include <functional>

namespace kelv
{

/** Whether two floats hold the same bits (a NaN is the same as itself, -0 is not +0): how the
    engine tells that a value has come to rest at a fixed point of its arithmetic. */
inline bool same (float a, float b) noexcept
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}

/** The arithmetic a == b of two floats (a NaN equals nothing, -0 equals +0), where the engine
    means exactly that; written out so that code built with warnings on float comparisons
    (the plug-in's) can include the engine's headers. */
inline bool equal (float a, float b) noexcept
{
    return std::equal_to<float>() (a, b);
}

} // namespace kelv
