// What the platform's areas share among themselves, and never show the
// launcher: the one place each for DOS names to Unix names, splitting
// command lines and spawning, over the base (base.h: the last error, errno
// to Win32 error, handles) and UTF-8/UTF-16 (unicode.h). Only generic Linux
// code lives under platform/linux/.
#pragma once

#include "base.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

/// A T built before any code runs and never destroyed (as Chromium's
/// base::NoDestructor): for state that exit-time code may still read, with
/// no guard to take on first use and nothing to undo at exit.
template <typename T> union never_destroyed {
    constexpr never_destroyed() : value() {}
    VORN_HOT ~never_destroyed() {}  // still called at every exit
    T value;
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

// ---- start-up (startup.cpp) --------------------------------------------

/// argv converted to UTF-16 once, null-terminated.
WCHAR **init_wide_argv(int argc, char **argv);

// ---- file names (names.cpp) --------------------------------------------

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

// ---- jobs (jobs.cpp) --------------------------------------------------

/// A job that kills the processes assigned to it (not their children)
/// when its last handle closes or start ends, as a waiting start's: kill
/// on close and silent breakaway. CloseHandle closes it.
HANDLE create_kill_on_close_job();

}  // namespace vorn
