// Memory: the process heap, LocalFree, and a string probe that reads no
// unmapped memory and raises no signal.

#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// There is one heap: malloc's. Its handle is only a token.
int process_heap_token;

bool is_process_heap(HANDLE heap) { return heap == &process_heap_token; }

/// Copies len bytes from addr through the kernel, which reports an
/// unmapped address as EFAULT instead of faulting.
bool probe_read(const void *addr, void *copy, size_t len)
{
    iovec local{copy, len};
    iovec remote{const_cast<void *>(addr), len};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

}  // namespace

HANDLE WINAPI GetProcessHeap(void) { return &process_heap_token; }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    if (!is_process_heap(heap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void *mem = (flags & HEAP_ZERO_MEMORY) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (!mem) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return mem;
}

LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes)
{
    if (!is_process_heap(heap) || !mem) {
        SetLastError(!mem ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    size_t old_size = (flags & HEAP_ZERO_MEMORY) ? malloc_usable_size(mem) : 0;
    void *grown = realloc(mem, bytes ? bytes : 1);
    if (!grown) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((flags & HEAP_ZERO_MEMORY) && bytes > old_size)
        memset(static_cast<char *>(grown) + old_size, 0, bytes - old_size);
    return grown;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID mem)
{
    if (!is_process_heap(heap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    free(mem);
    return TRUE;
}

HLOCAL WINAPI LocalFree(HLOCAL mem)
{
    free(mem);
    return nullptr;
}

namespace {

/// How many units to read from addr at once: those wholly inside its page,
/// or the one unit that straddles the page end.
size_t units_to_page_end(uintptr_t addr, size_t page, size_t limit)
{
    size_t units = (page - addr % page) / sizeof(WCHAR);
    return std::min(std::max<size_t>(units, 1), limit);
}

}  // namespace

BOOL WINAPI IsBadStringPtrW(LPCWSTR str, UINT_PTR max)
{
    if (!str) return max != 0;
    const size_t page = sysconf(_SC_PAGESIZE);
    auto addr = reinterpret_cast<uintptr_t>(str);
    WCHAR chunk[2048];
    for (UINT_PTR left = max; left;) {
        size_t count = units_to_page_end(addr, page, std::min<UINT_PTR>(left, std::size(chunk)));
        if (!probe_read(reinterpret_cast<const void *>(addr), chunk, count * sizeof(WCHAR))) return TRUE;
        for (size_t i = 0; i < count; i++) {
            if (!chunk[i]) return FALSE;
        }
        addr += count * sizeof(WCHAR);
        left -= count;
    }
    return FALSE;
}
