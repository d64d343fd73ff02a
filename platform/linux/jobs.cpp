// Job objects and Ctrl+C. A job holds the processes assigned to it, not
// their children (silent breakaway). Kill on close: when start ends, by
// exit or by any signal whose default is to terminate (SIGKILL aside,
// which cannot be caught), the job's processes are killed, and start then
// dies of the same signal so that its parent sees it.

#include "process.h"

#include "vorn/debug.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(process);

namespace vorn {
namespace {

/// The processes of all jobs, where a signal handler can reach them.
struct member_slot {
    std::atomic<int> pidfd{-1};
    std::atomic<bool> kill_on_close{false};
};
constexpr size_t max_members = 64;
member_slot members[max_members];

constexpr DWORD supported_limits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                   JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK |
                                   JOB_OBJECT_LIMIT_BREAKAWAY_OK;

/// Async-signal-safe: only atomics and pidfd_send_signal.
void kill_members()
{
    for (member_slot &slot : members) {
        int fd = slot.pidfd.load();
        if (fd >= 0 && slot.kill_on_close.load()) signal_process(fd, SIGKILL);
    }
}

void end_with_jobs(int sig)
{
    int saved = errno;
    kill_members();
    // Blocked while this handler runs: delivered, with its default, on return.
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved;
}

bool terminates_by_default(int sig)
{
    switch (sig) {
    case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGTRAP: case SIGABRT:
    case SIGBUS: case SIGFPE: case SIGUSR1: case SIGSEGV: case SIGUSR2: case SIGPIPE:
    case SIGALRM: case SIGTERM: case SIGSTKFLT: case SIGXCPU: case SIGXFSZ:
    case SIGVTALRM: case SIGPROF: case SIGIO: case SIGPWR: case SIGSYS:
        return true;
    default:
        return sig >= SIGRTMIN && sig <= SIGRTMAX;
    }
}

/// Catches sig if it still has its default: an ignored signal (one start
/// was given ignored, or SIGINT while Ctrl+C is off) stays ignored, and a
/// handler someone else installed stays theirs.
void catch_if_default(int sig)
{
    struct sigaction action {}, old {};
    action.sa_handler = end_with_jobs;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // One call where the default is found (the usual case), two otherwise.
    if (sigaction(sig, &action, &old) == 0 &&
        (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)))
        sigaction(sig, &old, nullptr);
}

std::atomic<bool> armed{false};

void arm_kill_on_close()
{
    static std::once_flag once;
    std::call_once(once, [] {
        armed = true;
        record_initial_signals();
        for (int sig = 1; sig < NSIG; sig++) {
            if (terminates_by_default(sig)) catch_if_default(sig);
        }
        atexit(kill_members);
    });
}

struct job_object : kernel_object {
    static constexpr kind handle_kind = kind::job;

    job_object() : kernel_object(kind::job) {}
    ~job_object() override;

    DWORD limit_flags = 0;
    std::vector<member_slot *> slots;
};

/// Closing a job's last handle kills what it holds, with kill on close.
job_object::~job_object()
{
    for (member_slot *slot : slots) {
        int fd = slot->pidfd.exchange(-1);
        if (slot->kill_on_close.load()) signal_process(fd, SIGKILL);
        slot->kill_on_close = false;
        close(fd);
    }
}

std::mutex &members_lock()
{
    static std::mutex lock;
    return lock;
}

/// A free slot holding a copy of pidfd, or null when all are taken.
member_slot *take_slot(int pidfd, bool kill_on_close)
{
    std::lock_guard guard(members_lock());
    for (member_slot &slot : members) {
        if (slot.pidfd.load() >= 0) continue;
        int copy = fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return nullptr;
        slot.kill_on_close = kill_on_close;
        slot.pidfd = copy;
        return &slot;
    }
    errno = ENOSPC;
    return nullptr;
}

void apply_limits(job_object *job, DWORD flags)
{
    job->limit_flags = flags;
    bool kill = flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    for (member_slot *slot : job->slots) slot->kill_on_close = kill;
    if (kill) arm_kill_on_close();
    if (!(flags & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK))
        TRACE("job %p holds its processes only, not their children\n", job);
}

/// The limit flags of a limit record; false with the last error set.
bool limit_flags_of(JOBOBJECTINFOCLASS cls, const void *info, DWORD size, DWORD *flags)
{
    if (cls == JobObjectExtendedLimitInformation && size == sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
        *flags = static_cast<const JOBOBJECT_EXTENDED_LIMIT_INFORMATION *>(info)
                     ->BasicLimitInformation.LimitFlags;
    } else if (cls == JobObjectBasicLimitInformation && size == sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION)) {
        *flags = static_cast<const JOBOBJECT_BASIC_LIMIT_INFORMATION *>(info)->LimitFlags;
        if (*flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) return SetLastError(ERROR_INVALID_PARAMETER), false;
    } else {
        SetLastError(cls == JobObjectExtendedLimitInformation || cls == JobObjectBasicLimitInformation
                         ? ERROR_INVALID_PARAMETER
                         : ERROR_NOT_SUPPORTED);
        return false;
    }
    if (*flags & ~supported_limits) {
        WARN("unsupported job limits %#x\n", *flags & ~supported_limits);
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace vorn

HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCSTR lpName)
{
    {
        vorn::last_error_guard keep;
        TRACE("name %s\n", lpName ? lpName : "(none)");
    }
    if (lpName) {
        // Named jobs are shared between processes; there are none to share with.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return new vorn::job_object;
}

BOOL WINAPI SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                                    LPVOID lpJobObjectInformation,
                                    DWORD cbJobObjectInformationLength)
{
    auto *job = vorn::handle_cast<vorn::job_object>(hJob);
    if (!job) return FALSE;
    if (!lpJobObjectInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD flags;
    if (!vorn::limit_flags_of(JobObjectInformationClass, lpJobObjectInformation,
                              cbJobObjectInformationLength, &flags))
        return FALSE;
    {
        vorn::last_error_guard keep;
        TRACE("job %p, class %d, limits %#x\n", job, JobObjectInformationClass, flags);
    }
    vorn::apply_limits(job, flags);
    return TRUE;
}

BOOL WINAPI AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess)
{
    auto *job = vorn::handle_cast<vorn::job_object>(hJob);
    auto *process = job ? vorn::handle_cast<vorn::process_object>(hProcess) : nullptr;
    if (!process) return FALSE;
    bool kill = job->limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    vorn::member_slot *slot = vorn::take_slot(process->pidfd, kill);
    if (!slot) {
        vorn::set_last_error_from_errno(errno == ENOSPC ? ENOMEM : errno);
        return FALSE;
    }
    job->slots.push_back(slot);
    {
        vorn::last_error_guard keep;
        TRACE("job %p, process %d\n", job, static_cast<int>(process->pid));
    }
    return TRUE;
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add)
{
    {
        vorn::last_error_guard keep;
        TRACE("handler %p, add %d\n", reinterpret_cast<void *>(HandlerRoutine), Add);
    }
    if (HandlerRoutine) {
        // Handler routines would run inside a signal handler; none is offered.
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    vorn::record_initial_signals();
    if (Add) {
        signal(SIGINT, SIG_IGN);
    } else if (!vorn::initially_ignored(SIGINT)) {
        signal(SIGINT, SIG_DFL);
        if (vorn::armed) vorn::catch_if_default(SIGINT);
    }
    return TRUE;
}
