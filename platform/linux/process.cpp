// Processes: CreateProcessW and its attribute list, WaitForSingleObject and
// GetExitCodeProcess over the process objects the spawner gives out.
// CreateProcessW needs an application name (no search of the command line's
// first word) and gives the child start's own Unix environment: another
// environment block fails with ERROR_NOT_SUPPORTED. There are no thread
// objects: hThread is NULL, dwThreadId the process id.

#include "binary.h"
#include "jobs.h"
#include "process.h"
#include "signals.h"
#include "spawner.h"

#include "vorn/debug.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Turns Win32 process calls into a spawn request, and waits on the resulting child through its
// pidfd. CreateProcessW traces its arguments, validates and converts them into a spawn_request,
// works out the nice values and passes both to the spawner. The handle that comes back leads to a
// process_object, whose reaped flag and recorded status are the state that waiting and exit-code
// queries share. waitid can collect an ended child only once, so wait_for_change stores the result
// and later calls answer from the object. Inside vorn, failures of waiting travel in errno, with 0
// meaning "not yet"; the exported functions turn them into a Win32 last error.
VORN_DEFAULT_DEBUG_CHANNEL(process);

// The platform's own layout of an attribute list: a header and the entries.
struct _PROC_THREAD_ATTRIBUTE_LIST {
    // One attribute as given to UpdateProcThreadAttribute. Only the pointer to the value is kept,
    // so the caller's variable must outlive the CreateProcessW call that uses the list.
    struct entry {
        DWORD_PTR attribute;
        SIZE_T size;
        void *value;  // read when the process is created, as Windows does
    };
    // Holds attribute_list_magic between initialisation and deletion; the functions that take a
    // list use it to tell a live one from other memory.
    DWORD magic;
    // Capacity fixed at initialisation; used never passes it.
    DWORD count;
    DWORD used;
    // Declared with one element but really `count` long: the caller's buffer is sized by
    // attribute_list_size to hold the rest.
    entry entries[1];
};

namespace vorn {

constinit host_refusals refused;

VORN_HOT process_object::process_object(pid_t pid, int pidfd, bool own_group)
    : kernel_object(kind::process), pid(pid), pidfd(pidfd), own_group(own_group)
{
    add_own_child(this);
}

process_object::~process_object()
{
    remove_own_child(this);
    if (pidfd >= 0) close(pidfd);
}

VORN_HOT bool wait_for_change(process_object *process, int options, siginfo_t *info)
{
    *info = siginfo_t{};
    idtype_t type = process->pidfd >= 0 ? P_PIDFD : P_PID;
    id_t id = static_cast<id_t>(process->pidfd >= 0 ? process->pidfd : process->pid);
    int rc;
    while ((rc = waitid(type, id, info, options)) < 0 && errno == EINTR) {}
    if (rc < 0) return false;
    int code = info->si_code;
    if (info->si_pid && (code == CLD_EXITED || code == CLD_KILLED || code == CLD_DUMPED)) {
        process->exit_code_kind = code;
        process->exit_status = info->si_status;
        process->reaped = true;
    }
    return true;
}

namespace {

using wait_clock = std::chrono::steady_clock;

wait_clock::time_point deadline_after(long long ms)
{
    return ms < 0 ? wait_clock::time_point::max() : wait_clock::now() + std::chrono::milliseconds(ms);
}

/// The milliseconds left until the deadline, 0 once it has passed; -1
/// for none.
int ms_left(wait_clock::time_point deadline)
{
    if (deadline == wait_clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - wait_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

/// A timed wait with neither a pidfd nor a job's signalfd to poll: it
/// wakes on SIGCHLD, blocked meanwhile so that none comes between the look
/// at the process and the wait.
bool wait_on_sigchld(process_object *process, int options, long long ms, siginfo_t *info)
{
    sigset_t chld{}, old;
    add_signal(&chld, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &chld, &old);
    auto deadline = deadline_after(ms);
    bool changed;
    for (;;) {
        changed = wait_for_change(process, options | WNOHANG, info);
        if (!changed || info->si_pid) break;
        int left = ms_left(deadline);
        if (left == 0) {
            errno = 0;
            changed = false;
            break;
        }
        timespec wait{left / 1000, left % 1000 * 1000000L};
        sigtimedwait(&chld, nullptr, &wait);
    }
    int err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return changed;
}

}  // namespace

VORN_HOT bool wait_for_event(process_object *process, int options, long long ms, siginfo_t *info)
{
    int sigfd = job_signal_fd();
    if (sigfd < 0 && ms < 0) return wait_for_change(process, options, info);
    if (sigfd < 0 && process->pidfd < 0) return wait_on_sigchld(process, options, ms, info);
    auto deadline = deadline_after(ms);
    // Without a pidfd, only SIGCHLD tells of a change, and one SIGCHLD may
    // stand for several: the process is looked at before every wait.
    bool changed = process->pidfd < 0;
    for (;;) {
        if (changed) {
            if (!wait_for_change(process, options | WNOHANG, info)) return false;
            if (info->si_pid) return true;
        }
        // poll passes over a negative fd: without a pidfd, the signalfd alone.
        pollfd fds[2] = {{process->pidfd, POLLIN, 0}, {sigfd, POLLIN, 0}};
        int ready = poll(fds, sigfd < 0 ? 1 : 2, ms_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0 && (ms < 0 || wait_clock::now() >= deadline)) {
            errno = 0;
            return false;
        }
        // An ended process first: a signal that came with its end is
        // taken as coming after it.
        changed = fds[0].revents;
        if (!changed && sigfd >= 0 && fds[1].revents && take_job_signal() == SIGCHLD) {
            reap_orphans();
            changed = (options & WSTOPPED) || process->pidfd < 0;
        }
    }
}

VORN_HOT bool reap_process(process_object *process, int options)
{
    // A second waitid on a reaped process would fail with ECHILD, so the recorded result answers
    // instead.
    if (process->reaped) return true;
    siginfo_t info;
    if (!wait_for_change(process, WEXITED | options, &info)) return false;
    if (!process->reaped) errno = 0;  // WNOHANG, and still running
    return process->reaped;
}

int signal_process(const process_object *process, int sig)
{
    if (process->pidfd >= 0 && !refused.pidfd_send_signal.load()) {
        int rc = static_cast<int>(syscall(SYS_pidfd_send_signal, process->pidfd, sig, nullptr, 0));
        if (rc == 0 || !refused_errno(errno)) return rc;
        refused.pidfd_send_signal = true;
    }
    // Unreaped, the child still holds its pid.
    return kill(process->pid, sig);
}

int highest_open_fd()
{
    if (DIR *dir = opendir("/proc/self/fd")) {
        int highest = 2, own = dirfd(dir);
        while (dirent *entry = readdir(dir)) {
            int fd = atoi(entry->d_name);
            if (fd != own) highest = std::max(highest, fd);
        }
        closedir(dir);
        return highest;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX)) - 1;
}

VORN_HOT DWORD exit_code_from_status(int code, int status)
{
    // A child killed by SIGKILL (9) yields 137, the number a shell would report.
    if (code == CLD_KILLED || code == CLD_DUMPED) return 128 + status;
    return static_cast<DWORD>(status);
}

// ---- priorities --------------------------------------------------------

VORN_HOT std::optional<int> nice_for_priority_classes(DWORD creation_flags)
{
    static constexpr struct { DWORD flag; int nice; } classes[] = {
        {IDLE_PRIORITY_CLASS, 19},  {BELOW_NORMAL_PRIORITY_CLASS, 10},
        {NORMAL_PRIORITY_CLASS, 0}, {ABOVE_NORMAL_PRIORITY_CLASS, -5},
        {HIGH_PRIORITY_CLASS, -10}, {REALTIME_PRIORITY_CLASS, -20},
    };
    // Lowest priority first: the first class named wins.
    for (const auto &c : classes) {
        // IDLE and HIGH together give 19, since the idle entry is met first.
        if (creation_flags & c.flag) return c.nice;
    }
    // Nothing differs from 0 here: NORMAL_PRIORITY_CLASS asks for nice 0 explicitly, while no
    // class makes no request at all.
    return std::nullopt;
}

// With wanted -10, current 0 and a limit of 25, the ceiling is -5 and so is the result. With a
// limit of 0 the ceiling is 20, the current 0 is the lower bound and the result is 0. A wanted 10
// stays 10, as raising needs no privilege.
int best_unprivileged_nice(int wanted, int current, unsigned long long rlimit_nice)
{
    // RLIMIT_NICE's ceiling is 20 - limit; limits beyond 40 mean -20.
    int ceiling = 20 - static_cast<int>(std::min<unsigned long long>(rlimit_nice, 40));
    return std::max(wanted, std::min(current, ceiling));
}

namespace {

// ---- CreateProcessW's parts --------------------------------------------

constexpr DWORD attribute_list_magic = 0x41545452;  // "ATTR"

// Counts from the offset of entries, so that padding after the header is included. With 8-byte
// pointers and sizes, two attributes need 16 + 2 * 24 = 64 bytes.
size_t attribute_list_size(DWORD count)
{
    return offsetof(_PROC_THREAD_ATTRIBUTE_LIST, entries) +
           count * sizeof(_PROC_THREAD_ATTRIBUTE_LIST::entry);
}

// Computes the fallback beforehand, from start's own nice value and limit, so that the spawner has
// it ready if the wanted value is refused.
VORN_HOT spawn_extras priority_extras(DWORD creation_flags)
{
    spawn_extras extras;
    extras.nice = nice_for_priority_classes(creation_flags);
    if (!extras.nice) return extras;
    // getpriority may return -1 as a genuine nice value, so only errno, cleared beforehand, shows
    // a failure.
    errno = 0;
    int current = getpriority(PRIO_PROCESS, 0);
    if (errno) current = 0;
    // Zeroed so that a failing getrlimit reads as limit 0, which allows no lowering below the
    // current value.
    rlimit limit{};
    getrlimit(RLIMIT_NICE, &limit);
    unsigned long long cur = limit.rlim_cur == RLIM_INFINITY ? 40 : limit.rlim_cur;
    extras.fallback_nice = best_unprivileged_nice(*extras.nice, current, cur);
    return extras;
}

/// The Unix path of the image; false with the last error set.
VORN_HOT bool image_path(LPCWSTR application, std::string *path)
{
    DWORD error;
    if (!application || !*application) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (dos_to_unix(application, path, &error)) return true;
    SetLastError(error);
    return false;
}

/// The child's working directory (empty: start's own); false with
/// ERROR_DIRECTORY when it is not a directory.
VORN_HOT bool working_directory(LPCWSTR directory, std::string *path)
{
    // The path is left untouched, and an empty cwd in the request means start's own.
    if (!directory) return true;
    DWORD error;
    struct stat st;
    // Whatever goes wrong, a name that cannot be mapped included, is reported as ERROR_DIRECTORY;
    // the mapping's own error is dropped. stat follows symbolic links, so a link to a directory is
    // accepted.
    if (directory_to_unix(directory, path, &error) && stat(path->c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
        return true;
    SetLastError(ERROR_DIRECTORY);
    return false;
}

/// argv[0] is the image; the rest is the command line after its first
/// element, split as the child's own start-up would split it.
VORN_HOT bool child_argv(const std::string &image, LPCWSTR command_line, std::vector<std::string> *argv)
{
    std::vector<std::u16string> words;
    if (command_line) words = split_command_line(command_line);
    argv->clear();
    argv->reserve(std::max<size_t>(words.size(), 1));
    argv->push_back(image);
    // Starts at 1 because the image has taken the place of the first word: for image
    // /usr/bin/tool, the line `x a "b c"` gives /usr/bin/tool, a and b c. A null or wordless line
    // leaves the image alone.
    for (size_t i = 1; i < words.size(); i++) {
        std::string arg;
        if (!wide_to_utf8(words[i], &arg)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        argv->push_back(std::move(arg));
    }
    return true;
}

const _PROC_THREAD_ATTRIBUTE_LIST *attribute_list(const STARTUPINFOW *si, DWORD flags)
{
    // Without this flag the record is a plain STARTUPINFOW, and the field after it must not be
    // read.
    if (!(flags & EXTENDED_STARTUPINFO_PRESENT)) return nullptr;
    return reinterpret_cast<const STARTUPINFOEXW *>(si)->lpAttributeList;
}

VORN_HOT bool valid_startup_info(const STARTUPINFOW *si, DWORD flags)
{
    if (!si || si->cb < sizeof(STARTUPINFOW)) return false;
    if (!(flags & EXTENDED_STARTUPINFO_PRESENT)) return true;
    const auto *list = attribute_list(si, flags);
    // A null list is allowed and means no attributes; a list that was never initialised, or was
    // deleted, fails on its magic.
    return si->cb >= sizeof(STARTUPINFOEXW) && (!list || list->magic == attribute_list_magic);
}

/// The ELF machine an IMAGE_FILE_MACHINE_* number stands for.
std::optional<unsigned> elf_machine_for(USHORT machine)
{
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386: return 3;
    case IMAGE_FILE_MACHINE_AMD64: return 62;
    case IMAGE_FILE_MACHINE_ARMNT: return 40;
    case IMAGE_FILE_MACHINE_ARM64: return 183;
    default: return std::nullopt;
    }
}

/// The machine attribute, honoured as a check of the image's ELF machine.
/// Images that are not ELF (scripts, binfmt_misc formats) name no machine.
VORN_HOT bool check_machine(const _PROC_THREAD_ATTRIBUTE_LIST *list, const std::string &image)
{
    if (!list) return true;
    for (DWORD i = 0; i < list->used; i++) {
        const auto &entry = list->entries[i];
        if (entry.attribute != PROC_THREAD_ATTRIBUTE_MACHINE_TYPE) continue;
        // The first read of the caller's value; UpdateProcThreadAttribute has made sure that it is
        // the size of a USHORT.
        USHORT machine = *static_cast<const USHORT *>(entry.value);
        auto actual = elf_machine(image);
        // A machine number that elf_machine_for does not know gives nothing, which never equals a
        // known machine, so an ELF image is then refused. Asking for ARM64 (183) with an x86-64
        // image (62) fails in the same way.
        if (!actual || elf_machine_for(machine) == actual) continue;
        TRACE_AS("CreateProcessW", "machine %#x asked for, image %s is ELF machine %u\n",
                 machine, image.c_str(), *actual);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return false;
    }
    return true;
}

void trace_attributes(const _PROC_THREAD_ATTRIBUTE_LIST *list)
{
    if (!list || list->magic != attribute_list_magic) return;
    for (DWORD i = 0; i < list->used; i++) {
        const auto &entry = list->entries[i];
        TRACE_AS("CreateProcessW", "attribute %#lx, %zu bytes, value %#x\n",
                 static_cast<unsigned long>(entry.attribute), entry.size,
                 entry.size == 2 ? *static_cast<const USHORT *>(entry.value) : 0u);
    }
}

// Runs before the arguments are validated, so it makes its own checks for a null record, its size
// and the list's magic.
VORN_HOT void trace_create(LPCWSTR application, LPCWSTR command_line, BOOL inherit, DWORD flags,
                  LPCWSTR directory, const STARTUPINFOW *si)
{
    const char *name = "CreateProcessW";
    TRACE_AS(name, "application %s, command line %s\n", debugstr_w(application),
             debugstr_w(command_line));
    TRACE_AS(name, "flags %#x, inherit %d, directory %s\n", flags, inherit, debugstr_w(directory));
    if (!si) return;
    // Title and show state: no window exists to apply them to.
    TRACE_AS(name, "cb %u, title %s, flags %#x, show %u\n", si->cb, debugstr_w(si->lpTitle),
             si->dwFlags, si->wShowWindow);
    if (si->cb >= sizeof(STARTUPINFOEXW)) trace_attributes(attribute_list(si, flags));
    if (flags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS))
        WARN_AS(name, "ignored: suspended or debugged start (flags %#x)\n", flags);
    if (si->dwFlags & STARTF_USESTDHANDLES)
        WARN_AS(name, "ignored: the standard handles of the start-up record\n");
}

VORN_HOT bool prepare_request(LPCWSTR application, LPCWSTR command_line, BOOL inherit, DWORD flags,
                     LPCWSTR directory, const STARTUPINFOW *si, spawn_request *request)
{
    // Must come first: the later steps read the list through si. The order of the checks also
    // decides which error is reported when several arguments are bad.
    if (!valid_startup_info(si, flags)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!image_path(application, &request->image) || !working_directory(directory, &request->cwd))
        return false;
    if (!check_machine(attribute_list(si, flags), request->image)) return false;
    if (!child_argv(request->image, command_line, &request->argv)) return false;
    // No console windows here: a new console is a process group of its
    // own, so that Ctrl+C in start's terminal does not reach the child.
    request->new_process_group = flags & (CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP);
    request->inherit_fds = inherit;
    request->handle_kept = true;  // the caller's, in lpProcessInformation
    return true;
}

// ---- waiting -----------------------------------------------------------

/// Waits up to `ms` for the process to end; WAIT_OBJECT_0, WAIT_TIMEOUT, or
/// WAIT_FAILED with errno set.
DWORD wait_with_timeout(process_object *process, DWORD ms)
{
    siginfo_t info;
    if (wait_for_event(process, WEXITED, ms, &info)) return WAIT_OBJECT_0;
    // errno is 0 only when the time ran out, as wait_for_event promises.
    return errno ? WAIT_FAILED : WAIT_TIMEOUT;
}

}  // namespace
}  // namespace vorn

VORN_HOT BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                           DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation)
{
    vorn::trace_create(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags,
                       lpCurrentDirectory, lpStartupInfo);
    // When both conditions hold, the environment block decides the error.
    if (!lpProcessInformation || lpEnvironment) {
        // A Linux child gets start's own Unix environment; no other is offered.
        SetLastError(lpEnvironment ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    vorn::spawn_request request;
    if (!vorn::prepare_request(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags,
                               lpCurrentDirectory, lpStartupInfo, &request))
        return FALSE;
    // priority_extras is separate from the request because spawn_request has no field for nice
    // values.
    HANDLE process = vorn::spawn_process_with(request, vorn::priority_extras(dwCreationFlags));
    if (!process) return FALSE;
    lpProcessInformation->hProcess = process;
    lpProcessInformation->hThread = nullptr;  // no thread objects on this platform
    lpProcessInformation->dwProcessId = vorn::handle_cast<vorn::process_object>(process)->pid;
    lpProcessInformation->dwThreadId = lpProcessInformation->dwProcessId;
    return TRUE;
}

// Usually called twice: first with a null list to learn the size, which fails with
// ERROR_INSUFFICIENT_BUFFER and fills *lpSize, then with a buffer of at least that size.
BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList,
                                              DWORD dwAttributeCount, DWORD dwFlags,
                                              SIZE_T *lpSize)
{
    if (dwFlags || !lpSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t needed = vorn::attribute_list_size(dwAttributeCount);
    if (!lpAttributeList || *lpSize < needed) {
        *lpSize = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    lpAttributeList->magic = vorn::attribute_list_magic;
    lpAttributeList->count = dwAttributeCount;
    lpAttributeList->used = 0;
    *lpSize = needed;
    return TRUE;
}

BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList,
                                      DWORD dwFlags, DWORD_PTR Attribute, LPVOID lpValue,
                                      SIZE_T cbSize, LPVOID lpPreviousValue,
                                      SIZE_T *lpReturnSize)
{
    // The last two parameters must be null, as no previous value is ever handed back.
    if (!lpAttributeList || lpAttributeList->magic != vorn::attribute_list_magic || dwFlags ||
        !lpValue || lpPreviousValue || lpReturnSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (Attribute != PROC_THREAD_ATTRIBUTE_MACHINE_TYPE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // A full list is refused here, which keeps the append below inside the buffer sized for count
    // entries.
    if (cbSize != sizeof(USHORT) || lpAttributeList->used == lpAttributeList->count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpAttributeList->entries[lpAttributeList->used++] = {Attribute, cbSize, lpValue};
    return TRUE;
}

// Clearing the magic makes later calls reject the list until it is initialised again. A null
// pointer or a list without the magic is ignored.
void WINAPI DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList)
{
    // The storage is the caller's; nothing was taken for it.
    if (lpAttributeList && lpAttributeList->magic == vorn::attribute_list_magic)
        lpAttributeList->magic = 0;
}

VORN_HOT DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    TRACE("handle %p, %u ms\n", hHandle, dwMilliseconds);
    auto *process = vorn::handle_cast<vorn::process_object>(hHandle);
    if (!process) return WAIT_FAILED;
    // An ended process stays signalled, so repeated waits succeed at once without another waitid.
    if (process->reaped) return WAIT_OBJECT_0;
    if (dwMilliseconds != INFINITE) {
        DWORD result = vorn::wait_with_timeout(process, dwMilliseconds);
        if (result == WAIT_FAILED) vorn::set_last_error_from_errno(errno);
        return result;
    }
    // Only the unlimited wait can hand over the terminal; a timed one leaves it where it is.
    if (vorn::wait_in_foreground(process)) return WAIT_OBJECT_0;
    vorn::set_last_error_from_errno(errno);
    return WAIT_FAILED;
}

VORN_HOT BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    auto *process = vorn::handle_cast<vorn::process_object>(hProcess);
    if (!process) return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The query itself reaps a process that has ended, and later waits then see the reaped flag.
    if (!vorn::reap_process(process, WNOHANG)) {
        // errno 0 means the process is still running, which is a successful answer. STILL_ACTIVE
        // (259) cannot be confused with a real result, since Linux exit statuses stop at 255.
        if (errno) return vorn::set_last_error_from_errno(errno), FALSE;
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    *lpExitCode = vorn::exit_code_from_status(process->exit_code_kind, process->exit_status);
    TRACE("process %d ended with %u\n", static_cast<int>(process->pid), *lpExitCode);
    return TRUE;
}
