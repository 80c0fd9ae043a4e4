#pragma once

// Counts the calls a thread makes to the allocator, to locks, to blocking waits and to a few
// system calls. Interpose.cpp replaces those functions for the whole test program and
// forwards every call to the C library; only the counting thread's calls are counted.

namespace kelvrt
{
struct Tally
{
    long allocations = 0;   ///< malloc family and every operator new
    long deallocations = 0; ///< free and every operator delete (null pointers not counted)
    long locks = 0;         ///< mutex, rwlock and spin lock acquisitions, try-locks included
    long waits = 0;         ///< condition and semaphore waits, sleeps, yields, joins
    long systemCalls = 0;   ///< read, write, syscall, and wake-ups that may enter the kernel

    long total() const noexcept { return allocations + deallocations + locks + waits + systemCalls; }

    Tally& operator+= (const Tally& other) noexcept
    {
        allocations += other.allocations;
        deallocations += other.deallocations;
        locks += other.locks;
        waits += other.waits;
        systemCalls += other.systemCalls;
        return *this;
    }
};

/** Starts counting this thread's calls from zero. */
void beginCounting() noexcept;

/** Stops counting on this thread and returns what was counted since beginCounting(). */
Tally endCounting() noexcept;

/** The calls this thread makes while fn runs. */
template <typename Fn>
Tally countCalls (Fn&& fn)
{
    beginCounting();
    fn();
    return endCounting();
}
} // namespace kelvrt
