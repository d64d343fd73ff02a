// What the platform's areas share among themselves, and never show the
// launcher: the one place each for UTF-8/UTF-16 conversion, errno to Win32
// error, DOS names to Unix names, splitting command lines, and handles.
// Only generic Linux code lives under platform/linux/.
#pragma once

#include "win32/windows.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// ---- strings (strings.cpp) ---------------------------------------------

/// Strict UTF-8 to UTF-16: overlong forms and encoded surrogates are not
/// UTF-8; each byte that is not part of valid UTF-8 becomes the lone
/// surrogate U+DC80..U+DCFF, so that nothing is lost.
std::u16string utf8_to_wide(std::string_view bytes);

/// The way back: an escaped byte becomes that byte again. False when the
/// text holds a lone surrogate that did not come from a byte (*out then
/// holds what was converted before it).
bool wide_to_utf8(std::u16string_view text, std::string *out);

/// Whether the bytes are strict UTF-8 throughout (as utf8_to_wide decodes
/// it, with nothing to escape).
bool is_utf8(std::string_view bytes);

/// Simple Unicode case folding of one UTF-16 code unit (the same in every
/// locale).
char16_t fold_case(char16_t ch);

/// UTF-8 for output, which never fails: an escaped byte becomes that byte
/// again, any other lone surrogate becomes U+FFFD.
std::string encode_utf8(std::u16string_view text);

// ---- errors (errors.cpp) -----------------------------------------------

/// The one place that turns an errno value into a Win32 error code.
DWORD win32_error_from_errno(int err);

/// SetLastError(win32_error_from_errno(err)); returns the code.
DWORD set_last_error_from_errno(int err);

/// Sets the last error for a name that does not exist (ENOENT for that
/// Unix path): ERROR_FILE_NOT_FOUND when its directory exists, else
/// ERROR_PATH_NOT_FOUND. The directory is looked at only when the error is
/// read (GetLastError), and not at all when another error replaces it.
void set_missing_name_error(std::string_view unix_path);

/// Which of the two a missing name is, by a look at its directory now
/// (files.cpp); what GetLastError asks when it reads such an error.
DWORD missing_name_error(const std::string &unix_path);

/// Restores the last error on scope exit, a look still to come included:
/// tracing and bookkeeping must never change what a caller sees, nor make
/// it cost a system call.
class last_error_guard {
public:
    last_error_guard();
    ~last_error_guard();
    last_error_guard(const last_error_guard &) = delete;
    last_error_guard &operator=(const last_error_guard &) = delete;

private:
    DWORD saved_code_;
    std::string saved_missing_;
};

// ---- environment (environment.cpp) -------------------------------------

/// Takes the Unix environment that the Windows view is made from (PATH in
/// DOS form, PATHEXT defaulted), each variable converted when it is read.
/// The start-up calls it once; tests may call it again with another one.
void init_environment(char **envp);

/// The original Unix environment, as start was given it: what a Linux
/// child gets.
char **unix_environment();

// ---- resources (resources.cpp) -----------------------------------------

/// The language of the string table to use, from LANGUAGE, LC_ALL,
/// LC_MESSAGES and LANG as read through getenv, among those the table has
/// (table_has): the exact LANGID, else its primary language's neutral
/// entry, else English (0x0009).
LANGID choose_language(const char *(*getenv)(const char *), bool (*table_has)(LANGID));

// ---- memory (memory.cpp) ----------------------------------------------

/// Notes the main thread and the frame of the process entry on its stack:
/// IsBadStringPtrW then reads strings in the frames below it, as it reads
/// those in the executable's own image, without asking the kernel.
void note_main_stack(const void *entry_frame);

// ---- start-up (startup.cpp) --------------------------------------------

/// argv converted to UTF-16 once, null-terminated.
WCHAR **init_wide_argv(int argc, char **argv);

// ---- file names (files.cpp) --------------------------------------------

/// The one place that maps a DOS name (drive Z:, \\?\Z:\..., \\?\unix/...)
/// to a Unix path. Relative names are made absolute against the current
/// directory. False, with *error set (ERROR_PATH_NOT_FOUND for another
/// drive, ERROR_INVALID_NAME for a name that cannot exist), when the name
/// names nothing on this platform.
bool dos_to_unix(const WCHAR *dos_name, std::string *unix_path, DWORD *error);

/// dos_to_unix for a working directory: a drive and a colon alone ("Z:",
/// the folder of a file in the root) is that drive's root.
bool directory_to_unix(const WCHAR *dos_dir, std::string *unix_path, DWORD *error);

/// And back: an absolute Unix path as "Z:\..." with the reserved
/// characters and escaped bytes mapped as dos_to_unix expects them.
std::u16string unix_to_dos(std::string_view unix_path);

// ---- wildcards (wildcard.cpp) ------------------------------------------

/// Whether a file name matches a search mask by the Windows rules ("*",
/// "?", "name.*" matching "name" too ...), case-sensitively.
bool wildcard_match(std::u16string_view mask, std::u16string_view name);

/// The part of a mask before its first wildcard: every name the mask
/// matches begins with it.
std::u16string_view wildcard_prefix(std::u16string_view mask);

// ---- command lines (cmdline.cpp) ---------------------------------------

/// Splits a command line by the standard Windows rules (backslashes are
/// literal except before a double quote; 2n backslashes and a quote are n
/// backslashes and a delimiter, 2n+1 are n and a literal quote), exactly as
/// a child started by CreateProcessW reads it.
std::vector<std::u16string> split_command_line(const WCHAR *command_line);

// ---- handles (handles.cpp) ---------------------------------------------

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

// ---- console (console.cpp) ---------------------------------------------

/// The handle of standard input, output or error: fd 0, 1 or 2. These
/// live for the whole process; CloseHandle refuses them.
struct std_stream : kernel_object {
    static constexpr kind handle_kind = kind::std_stream;
    explicit std_stream(int fd) : kernel_object(kind::std_stream), fd(fd) {}
    const int fd;
};

// ---- processes (process.cpp) ------------------------------------------

/// What the shell asks of the spawner for a handler it has chosen: the
/// platform's one way of starting a process, which CreateProcessW uses too.
struct spawn_request {
    std::string image;               ///< absolute Unix path of the program
    std::vector<std::string> argv;   ///< argv[0] included
    std::string cwd;                 ///< empty: start's own
    bool new_session = false;        ///< setsid() in the child
    bool new_process_group = false;  ///< a process group of its own
    bool inherit_fds = false;        ///< false: only fds 0, 1 and 2
    /// The caller keeps the process handle, so that a job can hold the
    /// process: spawned while a job is set to kill on close, the child is
    /// set to die with start (SIGKILL of start included).
    bool handle_kept = false;
    /// With new_process_group: the child's group takes start's terminal
    /// (its standard input) before the program runs, so that the program
    /// never finds itself in the background of it.
    bool take_terminal = false;
};

/// Spawns the request and returns a process handle (the same kind that
/// CreateProcessW gives), or NULL with the last error set; exec failures
/// are reported here, synchronously.
HANDLE spawn_process(const spawn_request &request);

/// Whether start's standard input and output are its controlling terminal
/// and start is in that terminal's foreground process group: a program
/// can then run in start's own terminal, handed it as start waits
/// (terminal.cpp).
bool in_foreground_of_own_terminal();

// ---- modules (modules.cpp) ---------------------------------------------

/// The handle of the running executable, GetModuleHandleW(NULL).
HMODULE main_module();

}  // namespace vorn
