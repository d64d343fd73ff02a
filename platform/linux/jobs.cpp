// Job objects and Ctrl+C. A job holds the processes assigned to it, not
// their children (silent breakaway). Kill on close: when start ends, by
// exit or by any signal whose default is to terminate (SIGKILL aside,
// which cannot be caught), the job's processes are killed, and start then
// dies of the same signal so that its parent sees it.
//
// From the moment a job is set to kill on close until its last handle
// closes, those signals are blocked and come through a signalfd that every
// wait polls beside the process: one call for all of them. Held from before
// the process is spawned, a signal at any moment either ends start before
// there is a child to leave behind, or is taken by the wait once the job
// holds the child, and ends it first. A mask cannot hold back the signals
// that a fault raises (the kernel delivers them anyway, at their default),
// so those few are caught with a handler instead.

#include "jobs.h"
#include "process.h"
#include "signals.h"

#include "vorn/debug.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sys/signalfd.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(process);

namespace vorn {
namespace {

struct job_object;

/// The processes of all jobs, where a signal handler can reach them. A
/// slot holds its process object (retained), not a copy of its pidfd, and
/// names the job that holds it: assigning a process takes no memory, so
/// that nothing can fail for want of it once the process exists.
struct member_slot {
    std::atomic<process_object *> process{nullptr};
    std::atomic<bool> kill_on_close{false};
    job_object *job = nullptr;  ///< guarded by the members' lock
};
constexpr size_t max_members = 64;
member_slot members[max_members];

constexpr DWORD supported_limits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                   JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK |
                                   JOB_OBJECT_LIMIT_BREAKAWAY_OK;

/// Async-signal-safe: only atomics and pidfd_send_signal. A process that
/// has been reaped is past killing.
VORN_HOT void kill_members()
{
    for (member_slot &slot : members) {
        process_object *process = slot.process.load();
        if (process && slot.kill_on_close.load() && !process->reaped.load())
            signal_process(process, SIGKILL);
    }
}

/// Raised by a fault of start's own code (abort() among them), which a
/// blocked mask does not hold back.
constexpr int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

/// The signals whose default is not to end the process: it stops,
/// continues or ignores it.
constexpr int harmless_signals[] = {SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU,
                                    SIGURG, SIGWINCH};

/// start is still there after its own terminating signal at its default:
/// it is a PID namespace's first process, for which the kernel drops that
/// action. It ends as a shell reports a death by the signal.
[[noreturn]] void end_as_killed_by(int sig) { _exit(128 + sig); }

void end_with_jobs(int sig)
{
    kill_members();
    // Blocked while this handler runs: delivered, with its default, here.
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t one{};
    add_signal(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    end_as_killed_by(sig);
}

/// Catches sig if it still has its default: an ignored signal stays
/// ignored, and a handler someone else installed stays theirs.
VORN_HOT void catch_if_default(int sig)
{
    struct sigaction action {}, old {};  // an empty sa_mask
    action.sa_handler = end_with_jobs;
    action.sa_flags = SA_RESTART;
    // One call where the default is found (the usual case), two otherwise.
    if (change_signal_action(sig, action, &old) == 0 && !at_default(old))
        change_signal_action(sig, old, nullptr);
}

/// When start exits, what jobs that kill on close hold is killed. Taken
/// down with the other static objects, whose destructors are registered
/// before main runs: an atexit call of its own would bring libc's atexit
/// stub, alone in the executable's last page of code, onto the path.
struct kill_at_exit {
    VORN_HOT ~kill_at_exit() { kill_members(); }
} kill_at_exit_instance;

/// Whether the handlers for the signals of faults are in place.
constinit std::mutex armed_lock;
bool armed = false;  ///< guarded by armed_lock

/// Once a job that kills on close first holds a process: handlers for the
/// signals of faults. Not before: with nothing to kill they would serve
/// nothing, and a child spawned meanwhile would have to set each back.
VORN_HOT void arm_kill_on_close()
{
    std::lock_guard guard(armed_lock);
    if (armed) return;
    for (int sig : fault_signals) catch_if_default(sig);
    armed = true;
}

// ---- the signals held while a job kills on close ------------------------

struct held_signals {
    std::mutex lock;
    bool holding = false;
    int fd = -1;          ///< the signalfd, while holding
    sigset_t blocked{};   ///< what the hold blocked that start had not blocked itself
    bool caught = false;  ///< no signalfd could be made: the signals are caught instead
};
constinit held_signals held;

/// The terminating signals that a mask holds back (all but SIGKILL, which
/// nothing holds back, and those of faults), and SIGCHLD, which tells a
/// wait that follows job control of a stopped child.
VORN_HOT sigset_t held_set()
{
    sigset_t set;
    sigfillset(&set);  // all but the two real-time signals glibc keeps for itself
    remove_signal(&set, SIGKILL);
    for (int sig : fault_signals) remove_signal(&set, sig);
    for (int sig : harmless_signals) remove_signal(&set, sig);
    add_signal(&set, SIGCHLD);
    return set;
}

/// Jobs set to kill on close whose last handle is still open. Guarded by
/// the members' lock.
size_t killing_jobs = 0;

/// Holds the signals back while some job is set to kill on close; lets
/// them through again (any that came are then delivered as start has
/// them) once none is. The signalfd lives as long as the hold: a process
/// forked meanwhile, or a later hold, makes its own. Called with the
/// members' lock held.
VORN_HOT void update_hold()
{
    bool needed = killing_jobs > 0;
    std::lock_guard hold(held.lock);
    if (needed == held.holding || held.caught) return;
    sigset_t set = held_set();
    if (!needed) {
        held.holding = false;
        change_signal_mask(SIG_UNBLOCK, held.blocked);
        close(held.fd);
        held.fd = -1;
        return;
    }
    sigset_t before;
    change_signal_mask(SIG_BLOCK, set, &before);
    held.blocked = signals_but(set, before);
    // A signal start was given blocked stays pending, as it would in a
    // start that never unblocks it: the fd takes only what the hold
    // blocked, and SIGCHLD, which the wait needs whatever start was given.
    sigset_t taken = held.blocked;
    add_signal(&taken, SIGCHLD);
    held.fd = signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
    if (held.fd < 0) {
        // Out of descriptors: a handler for each signal instead, for good.
        WARN("no signalfd (%d): the job's signals are caught\n", errno);
        held.caught = true;
        for (int sig = next_signal(held.blocked, 0); sig; sig = next_signal(held.blocked, sig)) {
            if (sig != SIGCHLD) catch_if_default(sig);
        }
        change_signal_mask(SIG_UNBLOCK, held.blocked);
        return;
    }
    held.holding = true;
}

/// A signal that came while held, delivered now as start has it: its
/// default (which ends start, so the jobs' processes go first), or a
/// handler. An ignored one is passed over, as if it never came.
void deliver_as_given(int sig)
{
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0 || ignores(now)) return;
    if (at_default(now)) kill_members();
    sigset_t one{};
    add_signal(&one, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);  // delivered here
    if (at_default(now)) end_as_killed_by(sig);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

struct job_object : kernel_object {
    static constexpr kind handle_kind = kind::job;

    job_object() : kernel_object(kind::job) {}
    ~job_object() override;

    DWORD limit_flags = 0;
    size_t member_count = 0;  ///< slots naming this job; guarded by the members' lock
};

std::mutex &members_lock()
{
    static std::mutex lock;
    return lock;
}

bool kills_on_close(DWORD limit_flags) { return limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE; }

/// Closing a job's last handle kills what it holds, with kill on close.
job_object::~job_object()
{
    std::lock_guard guard(members_lock());
    for (member_slot &slot : members) {
        if (slot.job != this) continue;
        process_object *process = slot.process.exchange(nullptr);
        if (slot.kill_on_close.load() && !process->reaped) signal_process(process, SIGKILL);
        slot.kill_on_close = false;
        slot.job = nullptr;
        process->release();
    }
    if (kills_on_close(limit_flags)) killing_jobs--;
    update_hold();
}

/// Puts the process in a free slot of the job; false when all are taken.
VORN_HOT bool take_slot(job_object *job, process_object *process, bool kill_on_close)
{
    std::lock_guard guard(members_lock());
    for (member_slot &slot : members) {
        if (slot.process.load()) continue;
        process->retain();
        slot.kill_on_close = kill_on_close;
        slot.job = job;
        slot.process = process;
        job->member_count++;
        return true;
    }
    return false;
}

VORN_HOT bool holds_processes(job_object *job)
{
    std::lock_guard guard(members_lock());
    return job->member_count > 0;
}

VORN_HOT void apply_limits(job_object *job, DWORD flags)
{
    bool kill = kills_on_close(flags);
    if (kill && holds_processes(job)) arm_kill_on_close();
    {
        std::lock_guard guard(members_lock());
        if (kill && !kills_on_close(job->limit_flags)) killing_jobs++;
        else if (!kill && kills_on_close(job->limit_flags)) killing_jobs--;
        job->limit_flags = flags;
        for (member_slot &slot : members) {
            if (slot.job == job) slot.kill_on_close = kill;
        }
        update_hold();
    }
    if (!(flags & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK))
        TRACE("job %p holds its processes only, not their children\n", job);
}

}  // namespace

HANDLE create_kill_on_close_job()
{
    auto *job = new job_object;
    DWORD limits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    TRACE("job %p, limits %#x\n", job, limits);
    apply_limits(job, limits);
    return job;
}

VORN_HOT bool kill_on_close_job_exists()
{
    std::lock_guard guard(members_lock());
    return killing_jobs > 0;
}

VORN_HOT int job_signal_fd()
{
    std::lock_guard hold(held.lock);
    return held.holding ? held.fd : -1;
}

int take_job_signal()
{
    int fd = job_signal_fd();
    signalfd_siginfo info;
    if (fd < 0 || read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    int sig = static_cast<int>(info.ssi_signo);
    if (sig != SIGCHLD) {
        TRACE("signal %d while a job kills on close\n", sig);
        deliver_as_given(sig);
    }
    return sig;
}

namespace {

/// The limit flags of a limit record; false with the last error set.
VORN_HOT bool limit_flags_of(JOBOBJECTINFOCLASS cls, const void *info, DWORD size, DWORD *flags)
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

VORN_HOT HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCSTR lpName)
{
    TRACE("name %s\n", lpName ? lpName : "(none)");
    if (lpName) {
        // Named jobs are shared between processes; there are none to share with.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return new vorn::job_object;
}

VORN_HOT BOOL WINAPI SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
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
    TRACE("job %p, class %d, limits %#x\n", job, JobObjectInformationClass, flags);
    vorn::apply_limits(job, flags);
    return TRUE;
}

VORN_HOT BOOL WINAPI AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess)
{
    auto *job = vorn::handle_cast<vorn::job_object>(hJob);
    auto *process = job ? vorn::handle_cast<vorn::process_object>(hProcess) : nullptr;
    if (!process) return FALSE;
    bool kill = vorn::kills_on_close(job->limit_flags);
    if (kill) vorn::arm_kill_on_close();
    if (!vorn::take_slot(job, process, kill)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    TRACE("job %p, process %d\n", job, static_cast<int>(process->pid));
    return TRUE;
}

VORN_HOT BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add)
{
    TRACE("handler %p, add %d\n", reinterpret_cast<void *>(HandlerRoutine), Add);
    if (HandlerRoutine) {
        // Handler routines would run inside a signal handler; none is offered.
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    struct sigaction action {};  // an empty sa_mask
    if (Add) {
        action.sa_handler = SIG_IGN;
        vorn::change_signal_action(SIGINT, action, nullptr);
    } else if (!vorn::initially_ignored(SIGINT)) {
        // While a job holds signals back, SIGINT is among them.
        action.sa_handler = SIG_DFL;
        vorn::change_signal_action(SIGINT, action, nullptr);
        std::lock_guard hold(vorn::held.lock);
        if (vorn::held.caught) vorn::catch_if_default(SIGINT);
    }
    return TRUE;
}
