// The platform's base: the thread's last error and the one errno to Win32
// mapping, the process heap, handles, module lookup, ids and ticks, the
// string-pointer probe and the run-time library's string functions. It is
// what the trace back end stands on, so it writes no trace line and calls
// nothing above it (the build links it alone to prove that).
#pragma once

#include "unicode.h"
#include "win32/windows.h"

#include <atomic>
#include <string_view>

/// For state that the start-up reads before anything writes it: the
/// out-of-memory message is rendered at load, before the run time's own
/// constructors, and in .bss such a read can be the first touch of its
/// page, which maps the zero page only to fault a second time at the
/// store that follows. .data lies on the page that the loader writes as
/// it relocates.
#define VORN_READ_FIRST __attribute__((section(".data")))

namespace vorn {

// ---- the last error (errors.cpp) ----------------------------------------

/// The one place that turns an errno value into a Win32 error code.
DWORD win32_error_from_errno(int err);

/// SetLastError(win32_error_from_errno(err)); returns the code.
DWORD set_last_error_from_errno(int err);

/// The one rule for a name that does not exist (ENOENT for that Unix path),
/// as Windows tells it: ERROR_FILE_NOT_FOUND when the directory it would be
/// in is there, ERROR_PATH_NOT_FOUND when that is missing or no directory.
/// Trailing slashes name the same entry ("/a/b/" is b in /a). Looks at the
/// directory now, with one stat.
DWORD missing_name_error(std::string_view unix_path);

/// Sets the last error for a name that does not exist, by that rule; the
/// directory is looked at only when the error is read (GetLastError), and
/// not at all when another error replaces it, so that a search that misses
/// several names in one directory looks at it once at most.
void set_missing_name_error(std::string_view unix_path);

/// The thread's last error as it is kept: a code, or a missing name whose
/// look at its directory is still to come.
struct last_error_state {
    DWORD code;
    /// The Unix path of the missing name while that look is to come, else
    /// empty. Plain storage: the state outlives the thread's destructors,
    /// since exit-time code may still set it.
    char missing[512];
};

/// Restores the last error on scope exit as it was, a look still to come
/// included: for a call that must not change what its caller sees (the
/// trace back end around every line, a clean-up after a failure). It takes
/// the state raw: keeping it costs no system call and calls nothing.
class last_error_guard {
public:
    last_error_guard();
    ~last_error_guard();
    last_error_guard(const last_error_guard &) = delete;
    last_error_guard &operator=(const last_error_guard &) = delete;

private:
    last_error_state saved_;
};

// ---- memory (memory.cpp) ------------------------------------------------

/// Notes the main thread and the frame of the process entry on its stack:
/// IsBadStringPtrW then reads strings in the frames below it, as it reads
/// those in the executable's own image, without asking the kernel.
void note_main_stack(const void *entry_frame);

// ---- handles (handles.cpp) ----------------------------------------------

class handle_registry;

/// Every HANDLE the platform gives out points to one of these. CloseHandle
/// lets go of it; the live handles are registered, so that a stale or
/// made-up handle fails with ERROR_INVALID_HANDLE instead of being followed.
struct kernel_object {
    enum class kind { file, find, process, job, std_stream };

    explicit kernel_object(kind k);
    virtual ~kernel_object();
    kernel_object(const kernel_object &) = delete;
    kernel_object &operator=(const kernel_object &) = delete;

    /// One more holder beside the handle (a job holds its processes): the
    /// object outlives its handle until every holder has let go.
    void retain();
    /// Lets go of the object; the last holder, its handle included,
    /// deletes it.
    void release();

    const kind object_kind;

private:
    friend class handle_registry;

    std::atomic<int> holders_{1};  ///< the handle
    /// The registry's links, null while not registered: it is a list
    /// through the objects themselves, so that registering takes no memory.
    kernel_object *prev_ = nullptr, *next_ = nullptr;
};

/// The live object of that kind behind a handle, or null with
/// ERROR_INVALID_HANDLE.
kernel_object *object_from_handle(HANDLE handle, kernel_object::kind k);

template <typename T> T *handle_cast(HANDLE handle)
{
    return static_cast<T *>(object_from_handle(handle, T::handle_kind));
}

// ---- modules (modules.cpp) ----------------------------------------------

/// The handle of the running executable, GetModuleHandleW(NULL).
HMODULE main_module();

}  // namespace vorn
