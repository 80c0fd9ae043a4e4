#pragma once

#include <cstddef>

namespace kelvtest
{
/** Number of calls to the global operator new (all forms) and malloc-family calls made
    through it since the program started. The test executable that links
    alloc_counter.cpp replaces the global allocation functions to count them. */
std::size_t allocationCount() noexcept;

/** Counts the allocations made while a callable runs. */
template <typename Fn>
std::size_t countAllocations (Fn&& fn)
{
    const auto before = allocationCount();
    fn();
    return allocationCount() - before;
}
} // namespace kelvtest
