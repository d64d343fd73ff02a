// Memory: an allocation failure is fatal, as every failure the user must
// see is. Every form of the global operator new takes its memory from
// malloc, and where malloc has none, start ends with message 103 and the
// system's out-of-memory text, exit code 1: the allocations of the C++ run
// time and of the platform included, which would otherwise throw a
// bad_alloc that nothing catches and end in abort().
//
// The end is reached from inside the call that asked for memory, and the
// message's own path (the platform's strings) takes memory too. From the
// moment start ends so, what malloc still refuses comes from a reserve
// kept for it, and what that path writes goes through buffers on the stack
// (the stack's first 128 KiB are mapped from the start, so that using them
// takes no address space that a limit could refuse).

#include "start.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

/// What the message path may take once malloc has failed (a few short
/// strings): a buffer in the frame of fatal_out_of_memory, which lasts
/// until the process ends. It exists only once start is ending, so that it
/// costs nothing before; operator delete passes over what it gave out.
constexpr size_t reserve_size = 16384;
std::atomic<unsigned char *> reserve{nullptr};

}  // namespace

void fatal_out_of_memory(const WCHAR *filename)
{
    alignas(std::max_align_t) unsigned char kept[reserve_size];
    reserve.store(kept, std::memory_order_release);
    fatal_string_error(STRING_START_FAILED, ERROR_OUTOFMEMORY, filename);
}

#if !START_SANITIZED
// AddressSanitizer and ThreadSanitizer bring their own operator new, which
// checks that each block goes back through the form that took it; they
// cannot run under a limit that would make it fail.

namespace {

/// How much of the reserve is given out.
std::atomic<size_t> reserve_used{0};

bool in_reserve(const void *p)
{
    auto address = reinterpret_cast<uintptr_t>(p);
    auto begin = reinterpret_cast<uintptr_t>(reserve.load(std::memory_order_acquire));
    return begin && address >= begin && address < begin + reserve_size;
}

/// size bytes at the given alignment (a power of two) from the reserve.
/// Once it is spent, nothing more can be said: the exit code is still 1.
void *from_reserve(unsigned char *kept, size_t size, size_t alignment)
{
    if (size > reserve_size) _Exit(1);
    size_t span = size + alignment;
    size_t taken = reserve_used.fetch_add(span, std::memory_order_relaxed);
    if (taken > reserve_size || reserve_size - taken < span) _Exit(1);
    auto address = reinterpret_cast<uintptr_t>(kept + taken);
    address = (address + alignment - 1) & ~(alignment - 1);
    return reinterpret_cast<void *>(address);
}

/// What a refused allocation comes to: the reserve while start is already
/// ending for want of memory, else that end, naming the file being
/// started (the name as typed until it is resolved; none before it is
/// known).
void *refused(size_t size, size_t alignment)
{
    if (unsigned char *kept = reserve.load(std::memory_order_acquire))
        return from_reserve(kept, size, alignment);
    fatal_out_of_memory(opts.sei.lpFile ? opts.sei.lpFile : u"");
}

VORN_HOT void *allocate(size_t size)
{
    if (void *p = malloc(size ? size : 1)) return p;
    return refused(size, alignof(std::max_align_t));
}

/// aligned_alloc asks for a size that is a multiple of the alignment.
void *malloc_aligned(size_t size, size_t alignment)
{
    if (size > SIZE_MAX - alignment) return nullptr;
    size_t rounded = (size + alignment - 1) & ~(alignment - 1);
    return aligned_alloc(alignment, rounded ? rounded : alignment);
}

void *allocate(size_t size, std::align_val_t alignment)
{
    auto align = static_cast<size_t>(alignment);
    if (void *p = malloc_aligned(size, align)) return p;
    return refused(size, align);
}

VORN_HOT void release(void *p)
{
    if (!in_reserve(p)) free(p);
}

}  // namespace

VORN_HOT void *operator new(size_t size) { return allocate(size); }
void *operator new[](size_t size) { return allocate(size); }
void *operator new(size_t size, std::align_val_t alignment) { return allocate(size, alignment); }
void *operator new[](size_t size, std::align_val_t alignment) { return allocate(size, alignment); }

// The nothrow forms are asked for by code that copes with null itself
// (stable_sort's buffer, which then sorts in place): they end nothing.
void *operator new(size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return malloc(size ? size : 1);
}
void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return malloc_aligned(size, static_cast<size_t>(alignment));
}
void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return malloc_aligned(size, static_cast<size_t>(alignment));
}

VORN_HOT void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
VORN_HOT void operator delete(void *p, size_t) noexcept { release(p); }
void operator delete[](void *p, size_t) noexcept { release(p); }
void operator delete(void *p, std::align_val_t) noexcept { release(p); }
void operator delete[](void *p, std::align_val_t) noexcept { release(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { release(p); }

#endif
