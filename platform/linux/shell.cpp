// The shell: ShellExecuteExW. An executable is started as CreateProcessW
// starts it; a document, URL or folder goes to the program the freedesktop
// associations name for it. The associations live in a module of their own
// (platform/linux/gio/), loaded on first use, so that starting an
// executable never loads GIO; the handler it names is spawned here, as
// start's own child, so that start can wait for the real process.

#include "gio/shell_module.h"
#include "platform.h"
#include "vorn/debug.h"

#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(shell);

namespace {

// ---- the association module --------------------------------------------

struct association_module {
    vorn_shell_resolve_fn resolve = nullptr;
    vorn_shell_free_fn free = nullptr;
};

/// What the module and GLib under it report, as the shell's own lines.
void associations(int level, const char *text)
{
    if (level == VORN_SHELL_LOG_WARN) WARN("%s\n", text);
    else TRACE("%s\n", text);
}

/// <dir of the executable>/VORN_SHELL_MODULE_RELDIR/VORN_SHELL_MODULE_FILE:
/// the same place in the build tree and the installed tree.
std::string module_path()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return {};
    std::string path(exe, n);
    path.resize(path.rfind('/') + 1);
    return path + VORN_SHELL_MODULE_RELDIR "/" VORN_SHELL_MODULE_FILE;
}

void *module_symbol(void *library, const char *name)
{
    void *symbol = dlsym(library, name);
    if (!symbol) WARN("%s: no %s\n", VORN_SHELL_MODULE_FILE, name);
    return symbol;
}

/// Loads the module and initialises it; 0, or the error to report.
DWORD open_module(association_module *module)
{
    std::string path = module_path();
    void *library = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        WARN("cannot load the association module %s: %s\n", path.c_str(), dlerror());
        return ERROR_MOD_NOT_FOUND;
    }
    auto init = reinterpret_cast<vorn_shell_init_fn>(module_symbol(library, VORN_SHELL_INIT));
    module->resolve = reinterpret_cast<vorn_shell_resolve_fn>(module_symbol(library, VORN_SHELL_RESOLVE));
    module->free = reinterpret_cast<vorn_shell_free_fn>(module_symbol(library, VORN_SHELL_FREE));
    if (!init || !module->resolve || !module->free) return ERROR_PROC_NOT_FOUND;
    init(associations, TRACE_ON(shell));
    TRACE("loaded %s\n", path.c_str());
    return ERROR_SUCCESS;
}

/// The module, loaded once; null with the last error set when it cannot be.
const association_module *load_module()
{
    static association_module module;
    static DWORD error = open_module(&module);
    if (error) {
        SetLastError(error);
        return nullptr;
    }
    return &module;
}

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

/// Why a file cannot be opened: ERROR_FILE_NOT_FOUND when its directory
/// exists, ERROR_PATH_NOT_FOUND when that does not; 0 when it exists.
DWORD check_exists(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return ERROR_SUCCESS;
    if (errno != ENOENT) return vorn::win32_error_from_errno(errno);
    std::string dir = path.substr(0, path.find_last_of('/'));
    return dir.empty() || is_directory(dir) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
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
BOOL start_executable(SHELLEXECUTEINFOW *info)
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

HANDLE spawn_handler(const vorn_shell_command &command)
{
    vorn::spawn_request request;
    request.image = command.image;
    for (char **arg = command.argv; *arg; arg++) request.argv.emplace_back(*arg);
    if (command.cwd) request.cwd = command.cwd;
    // Like a program started from a desktop: a session of its own.
    request.new_session = true;
    TRACE("handler %s, directory %s\n", command.image, command.cwd ? command.cwd : "(start's)");
    return vorn::spawn_process(request);
}

/// The associated program, found by the module and spawned here.
DWORD open_with_handler(SHELLEXECUTEINFOW *info, const std::string &target, bool url,
                        const std::string &directory)
{
    const association_module *module = load_module();
    if (!module) return GetLastError();
    std::string class_name;
    if (with_class(info) && !to_utf8(info->lpClass, &class_name)) return ERROR_NO_UNICODE_TRANSLATION;
    vorn_shell_request request = {target.c_str(), url, class_name.empty() ? nullptr : class_name.c_str(),
                                  directory.empty() ? nullptr : directory.c_str()};
    vorn_shell_command command = {};
    if (DWORD error = module->resolve(&request, &command)) return error;
    HANDLE process = spawn_handler(command);
    DWORD error = process ? ERROR_SUCCESS : GetLastError();
    module->free(&command);
    if (process) keep_or_close(info, process);
    return error;
}

/// A file name: an executable is started, anything else opened.
DWORD execute_file(SHELLEXECUTEINFOW *info, const std::string &directory)
{
    std::string path;
    if (DWORD error = unix_name(info->lpFile, &path)) return error;
    if (DWORD error = check_exists(path)) return error;
    if (!with_class(info) && is_executable(info->lpFile))
        return start_executable(info) ? ERROR_SUCCESS : GetLastError();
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
