// Memory: the process heap, LocalFree, and a string probe that reads no
// unmapped memory and raises no signal.

#include "base.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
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

// ---- memory start owns ---------------------------------------------------

// The main thread and the frame of the process entry on its stack, as
// note_main_stack recorded them. The main thread is known by where its own
// copy of thread_marker lies: taking that address calls nothing in the C
// library.
thread_local char thread_marker;
const char *main_thread_marker;
std::atomic<uintptr_t> main_stack_base{0};

struct address_range {
    uintptr_t begin, end;
};

/// The readable segments of the executable image this code is part of:
/// mapped for the life of the process. Found once, without the kernel.
struct image_ranges {
    address_range ranges[16];
    size_t count = 0;
};

VORN_HOT int collect_own_segments(dl_phdr_info *info, size_t, void *data)
{
    auto *image = static_cast<image_ranges *>(data);
    auto self = reinterpret_cast<uintptr_t>(&main_stack_base);
    image_ranges found;
    bool ours = false;
    for (int i = 0; i < info->dlpi_phnum && found.count < std::size(found.ranges); i++) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        uintptr_t begin = info->dlpi_addr + segment.p_vaddr, end = begin + segment.p_memsz;
        ours |= self >= begin && self < end;
        if (segment.p_flags & PF_R) found.ranges[found.count++] = {begin, end};
    }
    if (!ours) return 0;
    *image = found;
    return 1;
}

VORN_HOT const image_ranges &own_image()
{
    static const image_ranges image = [] {
        image_ranges found;
        dl_iterate_phdr(collect_own_segments, &found);
        return found;
    }();
    return image;
}

/// The end of the memory start owns that holds addr: the caller's stack
/// (on the main thread, up to the entry's frame) or a segment of the image;
/// addr itself when it is in neither.
VORN_HOT __attribute__((noinline)) uintptr_t owned_until(uintptr_t addr)
{
    uintptr_t base = main_stack_base.load(std::memory_order_acquire);
    if (base && &thread_marker == main_thread_marker) {
        // Every frame between this one and the entry's is mapped stack.
        auto innermost = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        if (addr >= innermost && addr < base) return base;
    }
    for (size_t i = 0; i < own_image().count; i++) {
        const address_range &range = own_image().ranges[i];
        if (addr >= range.begin && addr < range.end) return range.end;
    }
    return addr;
}

}  // namespace

namespace vorn {

VORN_HOT void note_main_stack(const void *entry_frame)
{
    main_thread_marker = &thread_marker;
    main_stack_base.store(reinterpret_cast<uintptr_t>(entry_frame), std::memory_order_release);
}

}  // namespace vorn

namespace {

/// The rest of a string, max units from addr on, read through the kernel a
/// page at a time. Apart from the caller: its buffer would deepen the
/// stack of every probe.
__attribute__((noinline)) BOOL probe_through_kernel(uintptr_t addr, UINT_PTR max)
{
    const size_t page = sysconf(_SC_PAGESIZE);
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

}  // namespace

VORN_HOT BOOL WINAPI IsBadStringPtrW(LPCWSTR str, UINT_PTR max)
{
    if (!str) return max != 0;
    auto addr = reinterpret_cast<uintptr_t>(str);
    // In memory start owns, the string is read as it is; the kernel is
    // asked only about what lies beyond.
    for (uintptr_t owned = owned_until(addr); max && addr + sizeof(WCHAR) <= owned; max--) {
        WCHAR unit;
        memcpy(&unit, reinterpret_cast<const void *>(addr), sizeof unit);
        if (!unit) return FALSE;
        addr += sizeof(WCHAR);
    }
    return max ? probe_through_kernel(addr, max) : FALSE;
}
