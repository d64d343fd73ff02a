// Memory: the executable's global operator new. An allocation failure is
// fatal, as every failure the user must see is: every form takes its
// memory from malloc, and where malloc has none, start ends with message
// 103 and the system's out-of-memory text, exit code 1, for the
// allocations of the C++ run time and of the platform too, which would
// otherwise throw a bad_alloc that nothing catches and end in abort().
//
// This file is built into the executable alone, never into a library:
// the tests, fuzz targets and benchmarks run on the ordinary allocator.
//
// As LLVM's report_bad_alloc_error, the failure never goes through the
// normal error path, which itself takes memory and would call back up
// from whatever layer asked for it: the launcher renders the message
// ahead (prepare_out_of_memory), and the failure writes those bytes with
// one write and ends. So this file speaks libc, as the allocator it
// replaces does.

#include "start.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

// Rendered when start is loaded, before the start-up converts argv: the
// language and the character set come from the environment start was
// given, which is known from the first instant, and the start-up's own
// allocations may be the first to fail. The launcher renders it again
// once the file has a name, where the text names it. Nothing is written
// when even this rendering failed (a character set other than UTF-8
// takes memory for iconv).
struct render_at_load {
    render_at_load() { prepare_out_of_memory(u""); }
} render_at_load_instance;

}  // namespace

#if !START_SANITIZED
// The sanitizers bring their own operator new, which checks that each
// block goes back through the form that took it: theirs is kept.

namespace {

/// Whether start was given standard output, as GetStdHandle asks: a
/// descriptor start opened itself under that number is close-on-exec.
bool has_standard_output()
{
    int flags = fcntl(STDOUT_FILENO, F_GETFD);
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

/// The end of a failed allocation: the message rendered ahead, then exit
/// code 1, with nothing run that could ask for memory again (no exit
/// handler, no destructor). SIGPIPE is blocked, so that a reader that has
/// gone is a failed write and not the end by a signal.
[[noreturn]] void report_bad_alloc()
{
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    const prepared_message &message = out_of_memory_message;
    if (has_standard_output()) {
        while (write(STDOUT_FILENO, message.bytes, message.size) < 0 && errno == EINTR) {}
    }
    _exit(1);
}

VORN_HOT void *allocate(size_t size)
{
    if (void *p = malloc(size ? size : 1)) return p;
    report_bad_alloc();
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
    if (void *p = malloc_aligned(size, static_cast<size_t>(alignment))) return p;
    report_bad_alloc();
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

VORN_HOT void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
VORN_HOT void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { free(p); }

#endif
