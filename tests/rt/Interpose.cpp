// Replacements for the allocator, lock, wait and system-call entry points. Each one notes the
// call for the counting thread and forwards to the next definition (the C library's), found
// with dlsym (RTLD_NEXT, ...). The allocator is resolved on its first use; dlsym may itself
// allocate while that happens, which a small static arena serves.

#include "RealtimeProbe.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// Per-thread counting state. A thread switches its own probe on and off through beginCounting()
// and endCounting(), and note() writes to it in between.
struct Probe
{
    bool active;
    // Keeps its values after counting stops, until the next beginCounting() on the same thread
    // clears it.
    kelvrt::Tally tally;
};
// One copy per thread, so the counters need neither atomics nor a lock, and a thread that never
// called beginCounting() finds active false. It must stay free of set-up that allocates or locks,
// because note() reads it from inside those very calls.
thread_local Probe probe {};

enum class Kind
{
    allocation,
    deallocation,
    lock,
    wait,
    systemCall
};

// Runs inside malloc, the lock functions and the other wrappers, so it must not allocate, lock or
// print: that would re-enter a wrapper and count the probe's own work.
inline void note (Kind kind) noexcept
{
    if (! probe.active)
        return;
    auto& t = probe.tally;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a Kind added without a counter.
    switch (kind)
    {
        case Kind::allocation: ++t.allocations; break;
        case Kind::deallocation: ++t.deallocations; break;
        case Kind::lock: ++t.locks; break;
        case Kind::wait: ++t.waits; break;
        case Kind::systemCall: ++t.systemCalls; break;
    }
}

// RTLD_NEXT searches the objects loaded after the one holding this code, which skips the
// replacements below. A plain lookup by name could find the wrapper itself, and forwarding to that
// would recurse without end.
template <typename Fn>
Fn next (const char* name) noexcept
{
    auto* fn = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
    // Stops at the lookup instead of handing back a null pointer that a wrapper would call later,
    // far from the cause.
    if (fn == nullptr)
        std::abort();
    return fn;
}

//==============================================================================
using MallocFn = void* (*) (std::size_t);
using CallocFn = void* (*) (std::size_t, std::size_t);
using ReallocFn = void* (*) (void*, std::size_t);
using FreeFn = void (*) (void*);
using PosixMemalignFn = int (*) (void**, std::size_t, std::size_t);
using AlignedAllocFn = void* (*) (std::size_t, std::size_t);

// Null means not resolved yet. realMalloc, realCalloc and realRealloc are assigned before
// realFree, the pointer that allocatorReady() tests, so those three can be called once it returns
// true. Keep that order.
MallocFn realMalloc = nullptr;
CallocFn realCalloc = nullptr;
ReallocFn realRealloc = nullptr;
FreeFn realFree = nullptr;
PosixMemalignFn realPosixMemalign = nullptr;
AlignedAllocFn realAlignedAlloc = nullptr;
AlignedAllocFn realMemalign = nullptr;
// True while resolveAllocator() runs, so that an allocation made by dlsym itself goes to the arena
// and does not start a second resolution.
bool resolving = false;

// 65536 bytes handed out front to back. Static storage starts zeroed, and calloc relies on that
// when it takes memory from here.
alignas (std::max_align_t) char arena[1 << 16];
std::size_t arenaUsed = 0;

// Tells arena blocks from C library blocks, which release() and realloc must treat differently.
// The range is half open, and a null pointer is outside it.
bool inArena (const void* p) noexcept
{
    return p >= static_cast<const void*> (arena) && p < static_cast<const void*> (arena + sizeof (arena));
}

void* arenaAllocate (std::size_t n) noexcept
{
    // Rounds up to a multiple of 16 so that the next block starts aligned too: 20 becomes 35 and
    // then 32, while 32 stays 32.
    n = (n + 15) & ~static_cast<std::size_t> (15);
    // Nothing is ever given back to the arena, so the limit applies to the sum of all requests. A
    // request that fills it exactly still fits.
    if (arenaUsed + n > sizeof (arena))
        std::abort();
    void* p = arena + arenaUsed;
    arenaUsed += n;
    return p;
}

void resolveAllocator() noexcept
{
    // Must be set before the first lookup. If dlsym calls malloc, allocatorReady() then sees
    // realFree null and resolving true, returns false, and allocate() uses the arena instead of
    // coming back here.
    resolving = true;
    realMalloc = next<MallocFn> ("malloc");
    realCalloc = next<CallocFn> ("calloc");
    realRealloc = next<ReallocFn> ("realloc");
    realFree = next<FreeFn> ("free");
    realPosixMemalign = next<PosixMemalignFn> ("posix_memalign");
    realAlignedAlloc = next<AlignedAllocFn> ("aligned_alloc");
    realMemalign = next<AlignedAllocFn> ("memalign");
    resolving = false;
}

// Resolves on the first call from any allocator entry point. False means the call came from within
// the resolution, and the caller must manage without the C library.
inline bool allocatorReady() noexcept
{
    if (realFree == nullptr && ! resolving)
        resolveAllocator();
    return realFree != nullptr;
}

// Common path of malloc and the unaligned operator new forms. Arena blocks are not counted; other
// requests are counted before forwarding, so a failed one counts as well.
void* allocate (std::size_t n) noexcept
{
    if (! allocatorReady())
        return arenaAllocate (n);
    note (Kind::allocation);
    return realMalloc (n);
}

// Used by the aligned operator new forms. The alignment must be a power of two and a multiple of
// sizeof (void*), as posix_memalign demands.
void* allocateAligned (std::size_t alignment, std::size_t n) noexcept
{
    if (! allocatorReady())
        return nullptr;
    note (Kind::allocation);
    void* p = nullptr;
    // posix_memalign reports failure through its return value, so that decides the result and not
    // p.
    return realPosixMemalign (&p, alignment, n) == 0 ? p : nullptr;
}

// Common path of free and every operator delete. Arena blocks are ignored because the C library
// never issued them and cannot free them; their space stays used.
void release (void* p) noexcept
{
    if (p == nullptr || inArena (p))
        return;
    if (! allocatorReady())
        return;
    note (Kind::deallocation);
    realFree (p);
}

//==============================================================================
// The other entry points are resolved before main, while the program is single-threaded.
#define KELV_NEXT(name) next<decltype (&::name)> (#name)

// Taking the type from the header's declaration keeps each pointer in step with the function it
// forwards to. The wrappers call these without a null check, so a new wrapper needs both a pointer
// here and an assignment in resolveEverything().
decltype (&::pthread_mutex_lock) realMutexLock;
decltype (&::pthread_mutex_trylock) realMutexTrylock;
decltype (&::pthread_mutex_timedlock) realMutexTimedlock;
decltype (&::pthread_rwlock_rdlock) realRwRdlock;
decltype (&::pthread_rwlock_wrlock) realRwWrlock;
decltype (&::pthread_rwlock_tryrdlock) realRwTryrdlock;
decltype (&::pthread_rwlock_trywrlock) realRwTrywrlock;
decltype (&::pthread_rwlock_timedrdlock) realRwTimedrdlock;
decltype (&::pthread_rwlock_timedwrlock) realRwTimedwrlock;
decltype (&::pthread_spin_lock) realSpinLock;
decltype (&::pthread_spin_trylock) realSpinTrylock;
decltype (&::pthread_cond_wait) realCondWait;
decltype (&::pthread_cond_timedwait) realCondTimedwait;
decltype (&::pthread_cond_signal) realCondSignal;
decltype (&::pthread_cond_broadcast) realCondBroadcast;
decltype (&::pthread_join) realJoin;
decltype (&::sem_wait) realSemWait;
decltype (&::sem_timedwait) realSemTimedwait;
decltype (&::sem_trywait) realSemTrywait;
decltype (&::sem_post) realSemPost;
decltype (&::nanosleep) realNanosleep;
decltype (&::clock_nanosleep) realClockNanosleep;
decltype (&::usleep) realUsleep;
decltype (&::sched_yield) realSchedYield;
decltype (&::read) realRead;
decltype (&::write) realWrite;
long (*realSyscall) (long, ...);

// Priorities up to 100 are reserved for the implementation, so 101 is the earliest available. It
// runs before the ordinary static constructors of the same binary, which may already lock a mutex.
__attribute__ ((constructor (101))) void resolveEverything()
{
    // Comes first so that anything the lookups below allocate is served by the C library and not
    // by the arena. It does nothing if an earlier malloc has already resolved the allocator.
    allocatorReady();
    realMutexLock = KELV_NEXT (pthread_mutex_lock);
    realMutexTrylock = KELV_NEXT (pthread_mutex_trylock);
    realMutexTimedlock = KELV_NEXT (pthread_mutex_timedlock);
    realRwRdlock = KELV_NEXT (pthread_rwlock_rdlock);
    realRwWrlock = KELV_NEXT (pthread_rwlock_wrlock);
    realRwTryrdlock = KELV_NEXT (pthread_rwlock_tryrdlock);
    realRwTrywrlock = KELV_NEXT (pthread_rwlock_trywrlock);
    realRwTimedrdlock = KELV_NEXT (pthread_rwlock_timedrdlock);
    realRwTimedwrlock = KELV_NEXT (pthread_rwlock_timedwrlock);
    realSpinLock = KELV_NEXT (pthread_spin_lock);
    realSpinTrylock = KELV_NEXT (pthread_spin_trylock);
    realCondWait = KELV_NEXT (pthread_cond_wait);
    realCondTimedwait = KELV_NEXT (pthread_cond_timedwait);
    realCondSignal = KELV_NEXT (pthread_cond_signal);
    realCondBroadcast = KELV_NEXT (pthread_cond_broadcast);
    realJoin = KELV_NEXT (pthread_join);
    realSemWait = KELV_NEXT (sem_wait);
    realSemTimedwait = KELV_NEXT (sem_timedwait);
    realSemTrywait = KELV_NEXT (sem_trywait);
    realSemPost = KELV_NEXT (sem_post);
    realNanosleep = KELV_NEXT (nanosleep);
    realClockNanosleep = KELV_NEXT (clock_nanosleep);
    realUsleep = KELV_NEXT (usleep);
    realSchedYield = KELV_NEXT (sched_yield);
    realRead = KELV_NEXT (read);
    realWrite = KELV_NEXT (write);
    realSyscall = next<long (*) (long, ...)> ("syscall");
}
#undef KELV_NEXT
} // namespace

//==============================================================================
namespace kelvrt
{
// Calls do not nest: a second one on the same thread discards the counts so far, and the first
// endCounting() stops counting altogether.
void beginCounting() noexcept
{
    probe.tally = {};
    probe.active = true;
}

// Must run on the thread that called beginCounting(), since it reads that thread's probe.
Tally endCounting() noexcept
{
    probe.active = false;
    return probe.tally;
}
} // namespace kelvrt

//==============================================================================
extern "C"
{
void* malloc (std::size_t n) { return allocate (n); }

void free (void* p) { release (p); }

void* calloc (std::size_t count, std::size_t size)
{
    if (! allocatorReady())
        return arenaAllocate (count * size); // the arena is zeroed and never reused
    note (Kind::allocation);
    return realCalloc (count, size);
}

void* realloc (void* p, std::size_t n)
{
    // The C library's realloc cannot take an arena pointer, so the contents move to a new block
    // and the old one is abandoned.
    if (inArena (p))
    {
        void* moved = allocate (n);
        // The arena records no block sizes, so the copy is bounded by n and by the distance to the
        // arena's end. With p 32 bytes before the end and n at 100, 32 bytes are copied.
        if (moved != nullptr)
            std::memcpy (moved, p, std::min (n, static_cast<std::size_t> (arena + sizeof (arena) - static_cast<char*> (p))));
        return moved;
    }
    if (! allocatorReady())
        return arenaAllocate (n);
    // Counts as one allocation whether the block grows in place or moves, and no deallocation is
    // noted.
    note (Kind::allocation);
    return realRealloc (p, n);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t n)
{
    // posix_memalign returns its error code and does not go through errno. The caller's pointer is
    // left untouched.
    if (! allocatorReady())
        return ENOMEM;
    note (Kind::allocation);
    return realPosixMemalign (out, alignment, n);
}

void* aligned_alloc (std::size_t alignment, std::size_t n)
{
    if (! allocatorReady())
        return nullptr;
    note (Kind::allocation);
    return realAlignedAlloc (alignment, n);
}

void* memalign (std::size_t alignment, std::size_t n)
{
    if (! allocatorReady())
        return nullptr;
    note (Kind::allocation);
    return realMemalign (alignment, n);
}

// This and the wrappers below note the call before forwarding, so it counts even if it then blocks
// or fails. Unlocking is not intercepted.
int pthread_mutex_lock (pthread_mutex_t* m) { note (Kind::lock); return realMutexLock (m); }
int pthread_mutex_trylock (pthread_mutex_t* m) { note (Kind::lock); return realMutexTrylock (m); }
int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t) { note (Kind::lock); return realMutexTimedlock (m, t); }
int pthread_rwlock_rdlock (pthread_rwlock_t* l) { note (Kind::lock); return realRwRdlock (l); }
int pthread_rwlock_wrlock (pthread_rwlock_t* l) { note (Kind::lock); return realRwWrlock (l); }
int pthread_rwlock_tryrdlock (pthread_rwlock_t* l) { note (Kind::lock); return realRwTryrdlock (l); }
int pthread_rwlock_trywrlock (pthread_rwlock_t* l) { note (Kind::lock); return realRwTrywrlock (l); }
int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const timespec* t) { note (Kind::lock); return realRwTimedrdlock (l, t); }
int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const timespec* t) { note (Kind::lock); return realRwTimedwrlock (l, t); }
int pthread_spin_lock (pthread_spinlock_t* l) { note (Kind::lock); return realSpinLock (l); }
int pthread_spin_trylock (pthread_spinlock_t* l) { note (Kind::lock); return realSpinTrylock (l); }

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { note (Kind::wait); return realCondWait (c, m); }
int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) { note (Kind::wait); return realCondTimedwait (c, m, t); }
int pthread_join (pthread_t t, void** result) { note (Kind::wait); return realJoin (t, result); }
int sem_wait (sem_t* s) { note (Kind::wait); return realSemWait (s); }
int sem_timedwait (sem_t* s, const timespec* t) { note (Kind::wait); return realSemTimedwait (s, t); }
// Counted as a wait although it returns at once when the semaphore is zero.
int sem_trywait (sem_t* s) { note (Kind::wait); return realSemTrywait (s); }
int nanosleep (const timespec* t, timespec* rest) { note (Kind::wait); return realNanosleep (t, rest); }
int clock_nanosleep (clockid_t c, int flags, const timespec* t, timespec* rest) { note (Kind::wait); return realClockNanosleep (c, flags, t, rest); }
int usleep (useconds_t us) { note (Kind::wait); return realUsleep (us); }
int sched_yield() { note (Kind::wait); return realSchedYield(); }

// Counted on every call, whether or not a thread is waiting to be woken.
int pthread_cond_signal (pthread_cond_t* c) { note (Kind::systemCall); return realCondSignal (c); }
int pthread_cond_broadcast (pthread_cond_t* c) { note (Kind::systemCall); return realCondBroadcast (c); }
int sem_post (sem_t* s) { note (Kind::systemCall); return realSemPost (s); }
ssize_t read (int fd, void* buffer, std::size_t n) { note (Kind::systemCall); return realRead (fd, buffer, n); }
ssize_t write (int fd, const void* buffer, std::size_t n) { note (Kind::systemCall); return realWrite (fd, buffer, n); }

long syscall (long number, ...)
{
    note (Kind::systemCall);
    // Every Linux system call takes at most six word-sized arguments.
    va_list args;
    va_start (args, number);
    long a[6];
    // Nothing here tells how many arguments the caller passed, so six are read and forwarded each
    // time; a system call that takes fewer ignores the rest.
    for (auto& x : a)
        x = va_arg (args, long);
    va_end (args);
    return realSyscall (number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
} // extern "C"

//==============================================================================
void* operator new (std::size_t n)
{
    // Calls allocate() and not malloc, so one new adds one to the count.
    if (auto* p = allocate (n))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t n) { return operator new (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a)
{
    // Raises small alignments to what posix_memalign accepts: with 8-byte pointers, 4 becomes 8
    // and 64 stays 64.
    if (auto* p = allocateAligned (std::max (sizeof (void*), static_cast<std::size_t> (a)), n))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t n, std::align_val_t a) { return operator new (n, a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAligned (std::max (sizeof (void*), static_cast<std::size_t> (a)), n);
}
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept { return operator new (n, a, t); }

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
// Memory from posix_memalign is freed with plain free, so the aligned forms can drop the alignment
// and share release() with the others.
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
