// The shell: ShellExecuteExW. An executable is started as CreateProcessW
// starts it; a document, URL or folder goes to the program the freedesktop
// associations name for it (freedesktop/: the MIME type from the
// shared-mime-info database, the default application from mimeapps.list,
// mimeinfo.cache and the desktop entries), spawned here as start's own
// child, so that start can wait for the real process; a program that must
// run in a terminal where no terminal window can open runs in start's own.
// Inside a sandbox, what no application there takes goes to the desktop
// portal (portal.cpp), and there is no process to hand back.

#include "freedesktop/desktop_exec.h"
#include "freedesktop/handler.h"
#include "freedesktop/mime.h"
#include "platform.h"
#include "portal.h"
#include "vorn/debug.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(shell);

namespace {

// ---- what is asked for ---------------------------------------------------

/// The text in UTF-8; false for a lone surrogate that came from no byte,
/// where the text would otherwise be cut short.
bool to_utf8(const WCHAR *text, std::string *out)
{
    out->clear();
    return !text || vorn::wide_to_utf8(text, out);
}

/// A URL has a scheme of two letters or more: "Z:\a" is a file name.
bool is_url(const WCHAR *name)
{
    auto is_alpha = [](WCHAR c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(name[0])) return false;
    const WCHAR *p = name + 1;
    while (is_alpha(*p) || (*p >= '0' && *p <= '9') || *p == '+' || *p == '-' || *p == '.') p++;
    return *p == ':' && p - name >= 2;
}

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// Why a file cannot be opened, as the file calls tell it; 0 when it exists.
DWORD check_exists(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return ERROR_SUCCESS;
    return errno == ENOENT ? vorn::missing_name_error(path) : vorn::win32_error_from_errno(errno);
}

/// The Unix form of a DOS name, or the error to report.
DWORD unix_name(const WCHAR *dos_name, std::string *path)
{
    DWORD error = ERROR_SUCCESS;
    if (!vorn::dos_to_unix(dos_name, path, &error)) return error ? error : ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
}

/// The working directory asked for, in Unix form; empty when none was.
DWORD requested_directory(const SHELLEXECUTEINFOW *info, std::string *dir)
{
    dir->clear();
    if (!info->lpDirectory || !*info->lpDirectory) return ERROR_SUCCESS;
    DWORD error = ERROR_SUCCESS;
    if (!vorn::directory_to_unix(info->lpDirectory, dir, &error)) return error ? error : ERROR_INVALID_NAME;
    return is_directory(*dir) ? ERROR_SUCCESS : ERROR_DIRECTORY;
}

bool is_open_verb(const WCHAR *verb)
{
    if (!verb || !*verb) return true;
    const WCHAR open[] = u"open";
    for (int i = 0; i < 5; i++) {
        if (vorn::fold_case(verb[i]) != open[i]) return false;
    }
    return true;
}

bool with_class(const SHELLEXECUTEINFOW *info)
{
    // SEE_MASK_CLASSKEY shares the bit, and names a registry key instead.
    return (info->fMask & SEE_MASK_CLASSKEY) == SEE_MASK_CLASSNAME && info->lpClass;
}

void trace_request(const SHELLEXECUTEINFOW *info)
{
    TRACE("verb %s file %s parameters %s directory %s mask %#x show %d\n",
          debugstr_w(info->lpVerb), debugstr_w(info->lpFile), debugstr_w(info->lpParameters),
          debugstr_w(info->lpDirectory), static_cast<unsigned>(info->fMask), info->nShow);
    if (with_class(info)) TRACE("class %s\n", debugstr_w(info->lpClass));
    // There is no window or dialog here for these to apply to.
    if (info->fMask & (SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC))
        TRACE("no-UI and no-async flags accepted; nothing to apply them to\n");
}

// ---- executables -----------------------------------------------------------

void keep_or_close(SHELLEXECUTEINFOW *info, HANDLE process)
{
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
        info->hProcess = process;
    } else {
        vorn::last_error_guard keep;
        CloseHandle(process);
    }
}

/// An empty lpDirectory asks for no directory, as for a document.
LPCWSTR requested_directory_or_null(const SHELLEXECUTEINFOW *info)
{
    return info->lpDirectory && *info->lpDirectory ? info->lpDirectory : nullptr;
}

/// As CreateProcessW starts it: lpParameters as its command-line tail, in
/// a console (process group) of its own unless SEE_MASK_NO_CONSOLE.
BOOL run_executable(SHELLEXECUTEINFOW *info)
{
    std::u16string command_line = u"\"";
    command_line += info->lpFile;
    command_line += u"\" ";
    if (info->lpParameters) command_line += info->lpParameters;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(info->nShow);
    DWORD flags = (info->fMask & SEE_MASK_NO_CONSOLE) ? 0 : CREATE_NEW_CONSOLE;
    PROCESS_INFORMATION pi = {};
    TRACE("executable %s, creation flags %#x\n", debugstr_w(info->lpFile), flags);
    if (!CreateProcessW(info->lpFile, command_line.data(), nullptr, nullptr, FALSE, flags,
                        nullptr, requested_directory_or_null(info), &si, &pi))
        return FALSE;
    if (pi.hThread) {
        vorn::last_error_guard keep;
        CloseHandle(pi.hThread);
    }
    keep_or_close(info, pi.hProcess);
    return TRUE;
}

bool is_executable(const WCHAR *file)
{
    // A refusal is an answer here, not a failure of this call.
    vorn::last_error_guard keep;
    DWORD type;
    return GetBinaryTypeW(file, &type);
}

// ---- documents, URLs and folders -------------------------------------------

/// The MIME database, as the associations ask it.
struct system_types : vorn::freedesktop::type_hierarchy {
    std::string unalias(std::string_view type) const override { return vorn::freedesktop::unalias(type); }
    std::vector<std::string> broader_types(std::string_view type) const override
    {
        return vorn::freedesktop::broader_types(type);
    }
    std::vector<std::string> aliases_of(std::string_view type) const override
    {
        return vorn::freedesktop::aliases_of(type);
    }
};

/// The MIME type of what is opened: a local file's by its name and
/// contents (a file: URL names one); none for any other URL, whose scheme
/// decides.
std::string type_of_target(const std::string &target, bool url)
{
    std::string path = target;
    if (url && !vorn::freedesktop::local_path_of_url(target, &path)) return {};
    std::string type = vorn::freedesktop::type_of_file(path);
    // A file: URL may name a file that is not there: its name alone speaks.
    return type.empty() ? vorn::freedesktop::type_of_name(path) : type;
}

vorn::spawn_request handler_request(const vorn::freedesktop::open_command &command)
{
    vorn::spawn_request request;
    request.image = command.image;
    request.argv = command.argv;
    request.cwd = command.cwd;
    return request;
}

HANDLE spawn_handler(const vorn::freedesktop::open_command &command, bool handle_kept)
{
    vorn::spawn_request request = handler_request(command);
    // Like a program started from a desktop: a session of its own.
    request.new_session = true;
    request.handle_kept = handle_kept;
    TRACE("handler %s, directory %s\n", command.image.c_str(),
          command.cwd.empty() ? "(start's)" : command.cwd.c_str());
    return vorn::spawn_process(request);
}

/// A program that must run in a terminal where no terminal window can
/// open: in start's own, when start has one in its foreground. It runs in
/// start's session (a session of its own could never be handed the
/// terminal) with a process group of its own that takes the terminal, and
/// the shell's job control is followed as for a wait. Two programs cannot
/// share one terminal's input, so this waits for it even when no wait was
/// asked for, in a job of its own made before the spawn: whatever ends
/// start ends the program, as for a waiting start. The handle handed back
/// holds its exit code.
DWORD run_in_own_terminal(SHELLEXECUTEINFOW *info, const vorn::freedesktop::open_command &command)
{
    if (!vorn::in_foreground_of_own_terminal()) {
        TRACE("%s must run in a terminal; start is not in the foreground of its own\n",
              command.image.c_str());
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    HANDLE job = vorn::create_kill_on_close_job();
    vorn::spawn_request request = handler_request(command);
    request.new_process_group = true;
    request.take_terminal = true;
    request.handle_kept = true;
    TRACE("handler %s in start's terminal, directory %s\n", command.image.c_str(),
          command.cwd.empty() ? "(start's)" : command.cwd.c_str());
    HANDLE process = vorn::spawn_process(request);
    DWORD error = process ? ERROR_SUCCESS : GetLastError();
    vorn::last_error_guard keep;
    if (process) {
        AssignProcessToJobObject(job, process);
        WaitForSingleObject(process, INFINITE);
    }
    CloseHandle(job);
    if (process) keep_or_close(info, process);
    return error;
}

/// The Win32 error of a handler that cannot be found.
DWORD handler_error(vorn::freedesktop::status status)
{
    switch (status) {
    case vorn::freedesktop::status::ok: return ERROR_SUCCESS;
    case vorn::freedesktop::status::no_handler: return ERROR_NO_ASSOCIATION;
    case vorn::freedesktop::status::exec_refused: return ERROR_BAD_FORMAT;
    case vorn::freedesktop::status::program_missing: return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_NO_ASSOCIATION;
}

/// The associated program, chosen by the freedesktop rules and spawned.
DWORD open_with_handler(SHELLEXECUTEINFOW *info, const std::string &target, bool url,
                        const std::string &directory)
{
    vorn::freedesktop::open_request request;
    if (with_class(info) && !to_utf8(info->lpClass, &request.class_name)) return ERROR_NO_UNICODE_TRANSLATION;
    request.target = target;
    request.is_url = url;
    request.directory = directory;
    if (request.class_name.empty()) request.type = type_of_target(target, url);
    vorn::freedesktop::open_command command;
    auto status = vorn::freedesktop::find_handler(request, system_types(), &command);
    // As GIO does: what no application inside a sandbox takes goes to the
    // desktop portal, and nothing is asked until that lookup has failed.
    // A class names an application, never the portal's choice.
    if (status == vorn::freedesktop::status::no_handler && request.class_name.empty() &&
        vorn::portal_is_used())
        return vorn::open_through_portal(target, url);
    if (DWORD error = handler_error(status)) return error;
    if (command.needs_terminal) return run_in_own_terminal(info, command);
    HANDLE process = spawn_handler(command, info->fMask & SEE_MASK_NOCLOSEPROCESS);
    if (!process) return GetLastError();
    keep_or_close(info, process);
    return ERROR_SUCCESS;
}

/// A file name: an executable is started, anything else opened.
DWORD execute_file(SHELLEXECUTEINFOW *info, const std::string &directory)
{
    std::string path;
    if (DWORD error = unix_name(info->lpFile, &path)) return error;
    if (DWORD error = check_exists(path)) return error;
    if (!with_class(info) && is_executable(info->lpFile))
        return run_executable(info) ? ERROR_SUCCESS : GetLastError();
    if (info->lpParameters && *info->lpParameters)
        TRACE("parameters %s ignored: %s is no program\n", debugstr_w(info->lpParameters),
              debugstr_w(info->lpFile));
    return open_with_handler(info, path, false, directory);
}

DWORD execute(SHELLEXECUTEINFOW *info)
{
    if (!is_open_verb(info->lpVerb)) return ERROR_NO_ASSOCIATION;
    std::string directory;
    if (DWORD error = requested_directory(info, &directory)) return error;
    if (!is_url(info->lpFile)) return execute_file(info, directory);
    if (info->lpParameters && *info->lpParameters)
        TRACE("parameters %s ignored for a URL\n", debugstr_w(info->lpParameters));
    std::string url;
    if (!to_utf8(info->lpFile, &url)) return ERROR_NO_UNICODE_TRANSLATION;
    return open_with_handler(info, url, true, directory);
}

/// The SE_ERR_* value hInstApp reports for an error.
ULONG_PTR instance_code(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS: return 33;  // anything above 32 means success
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return SE_ERR_OOM;
    case ERROR_MOD_NOT_FOUND: return SE_ERR_DLLNOTFOUND;
    default: return SE_ERR_NOASSOC;
    }
}

}  // namespace

/// Starts lpFile, or opens it in the program associated with it, and
/// returns once that program has started (its handle in hProcess with
/// SEE_MASK_NOCLOSEPROCESS). Except for a handler that must run in start's
/// own terminal: two programs cannot share the terminal's input, so this
/// waits until the handler has ended, and its handle holds its exit code.
/// And inside a sandbox, for what goes to the desktop portal: this returns
/// once the portal has answered, with no process to hand back.
BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW *info)
{
    if (!info || info->cbSize != sizeof(*info) || !info->lpFile || !*info->lpFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    trace_request(info);
    info->hProcess = nullptr;
    DWORD error = execute(info);
    info->hInstApp = reinterpret_cast<HINSTANCE>(instance_code(error));
    if (error) {
        TRACE("failed: error %u\n", static_cast<unsigned>(error));
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
