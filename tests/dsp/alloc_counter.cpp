// Replaces the global allocation functions of the core test executable so that
// tests can prove a code path allocates nothing.
#include "helpers/AllocCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Counts requests, including ones that then fail; frees leave it alone. Nothing sets it back, so a
// test has to compare two readings.
std::atomic<std::size_t> counter { 0 };

void* countedAlloc (std::size_t size)
{
    counter.fetch_add (1, std::memory_order_relaxed);
    // malloc (0) may return null, which would look like a failure here, while operator new owes a
    // non-null pointer even for size 0.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t align)
{
    counter.fetch_add (1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t> (align);
    // Rounds up to a multiple of the alignment, as aligned_alloc may require: 100 bytes at
    // alignment 64 become 163 / 64 * 64 = 128.
    const auto rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

std::size_t kelvtest::allocationCount() noexcept { return counter.load(); }

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form reports failure as null, so the bad_alloc from countedAlloc must not leave
    // this noexcept function.
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }

// free accepts memory from both malloc and aligned_alloc, so each form of delete can share it.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
