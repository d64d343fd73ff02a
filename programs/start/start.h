// The launcher's own functions and its one record of options, shared by its
// files and its tests. The launcher speaks only the Windows-style API.
#pragma once

#include "messages.h"
#include "vorn/debug.h"
#include "win32/windows.h"

/// The launch request: what parse_command_line and target resolution fill
/// in, and what wmain reads and completes.
struct launch_options {
    /// The request handed to ShellExecuteExW; its file, parameters,
    /// directory and show state also feed CreateProcessW.
    SHELLEXECUTEINFOW sei;
    /// Title of the child's console window; null means none.
    WCHAR *title;
    /// Creation flags for CreateProcessW.
    DWORD creation_flags;
    /// IMAGE_FILE_MACHINE_* the child must run as; 0 means no preference.
    /// Its own storage is the value of the machine attribute.
    USHORT machine;
    /// Whether the child inherits start's inheritable handles.
    BOOL cp_inherit;
};

/// The one record, zero-filled at program start; it lives for the process.
extern launch_options opts;

// The launcher's trace channel, "start", shared by all its files.
VORN_DECLARE_DEBUG_CHANNEL(start);
static struct __vorn_debug_channel *const __vorn_dbch___default = &__vorn_dbch_start;

// ---- the command line (start.cpp) --------------------------------------

/// Fills opts from argv (argc arguments and a null element) and resolves
/// the file into opts.sei.lpFile. A malformed command line ends in usage().
void parse_command_line(int argc, WCHAR **argv);

/// TRUE when arg is opt as a whole word, ignoring case.
BOOL is_option(const WCHAR *arg, const WCHAR *opt);

/// For an option that takes the next argument: on a match, advances *pos
/// onto that argument and returns TRUE; usage() when there is none.
BOOL is_option_with_arg(WCHAR **argv, int *pos, const WCHAR *opt);

/// A copy of arg without any of its double quotes; null without memory.
WCHAR *parse_title(const WCHAR *arg);

/// The null-terminated argument list joined and quoted so that a child
/// splitting its command line by the Windows rules gets the same arguments
/// back; null without memory.
WCHAR *build_command_line(WCHAR **wargv);

// ---- messages (output.cpp) ---------------------------------------------

/// The characters a message of the table may take, its terminator included.
constexpr int message_size = 2048;

/// Message `which` of the table in the user's language into msg; empty when
/// the table lacks it, which an err line tells under the caller's name.
void load_message(int which, WCHAR (&msg)[message_size], const char *caller);

/// Writes message to standard output as it is: to the console, or as bytes
/// in the OEM code page.
void output(const WCHAR *message);

/// msg, ": ", the system's text for error_code (filename as its %1) and a
/// line feed; then exit code 1.
[[noreturn]] void fatal_error(const WCHAR *msg, DWORD error_code, const WCHAR *filename);
/// Message `which` of the table, then as fatal_error.
[[noreturn]] void fatal_string_error(int which, DWORD error_code, const WCHAR *filename);
/// Message `which` alone; then exit code 1.
[[noreturn]] void fatal_string(int which);
/// The usage text; then exit code 1.
[[noreturn]] void usage(void);

// ---- out of memory (output.cpp) ----------------------------------------

/// Message 103 with the system's out-of-memory text, in the bytes that
/// output() would write for it: rendered ahead, since a failed allocation
/// can take no memory to render it. Empty until first rendered.
struct prepared_message {
    char bytes[1536];
    size_t size;
};

/// What an allocation failure writes. The executable's operator new reads
/// it and calls nothing of the launcher (programs/start/memory.cpp).
extern prepared_message out_of_memory_message;

/// Renders out_of_memory_message with filename, the name that a failure
/// would report from now on: none at first, then the file as typed, then
/// as resolved.
void prepare_out_of_memory(const WCHAR *filename);

/// Where the launcher's own failed allocations end: out_of_memory_message
/// on standard output, then exit code 1.
[[noreturn]] void fatal_out_of_memory();

// ---- the program search (search.cpp) -----------------------------------

/// Whether take(entry, length) holds for an entry of a ";" list (PATHEXT),
/// each tried in order, the empty ones included, until one does.
template <typename Take> bool any_list_entry(const WCHAR *list, Take take)
{
    for (const WCHAR *entry = list;;) {
        const WCHAR *end = wcschr(entry, ';');
        size_t len = end ? static_cast<size_t>(end - entry) : wcslen(entry);
        if (take(entry, len)) return true;
        if (!end) return false;
        entry = end + 1;
    }
}

/// Looks for firstParam in the current directory and along PATH (or in its
/// own directory when it names one), with the PATHEXT extensions. TRUE with
/// a new string in *full_path when found.
BOOL search_path(const WCHAR *firstParam, WCHAR **full_path);

/// Where the search asks its quick filter (is anything in the directory
/// named like the stem followed by ".*"?) before it tries the extensions:
/// only where the answer may change which file is found (what search_path
/// does), in every directory, or nowhere. The last two are for comparison.
enum class quick_filter { where_it_decides, always, never };

/// search_path with the quick filter asked as `filter` says.
BOOL search_path(const WCHAR *firstParam, WCHAR **full_path, quick_filter filter);

// ---- Unix file names (unixname.cpp) ------------------------------------

/// The DOS name of an absolute Unix file name; message 104 and exit code 1
/// when the file cannot be opened.
WCHAR *get_dos_filename(const WCHAR *unix_file);

/// A new string holding everything in path before its last backslash.
WCHAR *get_parent_dir(const WCHAR *path);
