// Process and thread identity, and the tick count.

#include "base.h"

#include <ctime>
#include <unistd.h>

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetCurrentThreadId(void)
{
    // Not cached: a cached id would be wrong in a forked child.
    return static_cast<DWORD>(gettid());
}

DWORD WINAPI GetTickCount(void)
{
    // Milliseconds since boot, wrapping at 2^32 as the documented call does.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}
