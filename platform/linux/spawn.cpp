// The spawner: the platform's one way of starting a process. posix_spawn
// where it can express the request; a small clone-based spawner where it
// cannot: a child set to die with start, a nice value in effect from the
// child's first instruction, a signal start was given ignored that start
// has since taken over, a child that takes the terminal before it runs.
// Either way exec failures come back synchronously, and the handle is a
// pidfd. Spawning stays on the main thread: the parent-death setting
// follows the thread that spawned.

#include "jobs.h"
#include "process.h"
#include "signals.h"
#include "spawner.h"

#include "vorn/debug.h"

#include <cerrno>
#include <csignal>
#include <new>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(process);

namespace vorn {
namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// ---- argument vectors --------------------------------------------------

VORN_HOT std::vector<char *> c_vector(const std::vector<std::string> &strings)
{
    std::vector<char *> out;
    out.reserve(strings.size() + 1);
    for (const auto &s : strings) out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// ---- posix_spawn -------------------------------------------------------

/// glibc keeps two real-time signals for itself, which sigaddset refuses;
/// unless they are named in the default set, its posix_spawn leaves them
/// ignored in the child, which start was not given.
void add_reserved_signals(sigset_t *set)
{
    auto *words = reinterpret_cast<unsigned long *>(set);
    constexpr int bits = 8 * sizeof(unsigned long);
    for (int sig = 32; sig < SIGRTMIN; sig++) {
        words[(sig - 1) / bits] |= 1ul << ((sig - 1) % bits);
    }
}

/// The child resets every handler and keeps every ignored signal by
/// itself; what it must be told is where start's own changes differ from
/// what start was given: those signals start was given at their default
/// go back to it, and the mask goes back to the one start was given.
void set_spawn_signals(const child_signals &given, posix_spawnattr_t *attr, short *flags)
{
    sigset_t defaults = signals_but(given.changed, given.given_ignored);
    add_reserved_signals(&defaults);
    posix_spawnattr_setsigdefault(attr, &defaults);
    *flags |= POSIX_SPAWN_SETSIGDEF;
    if (given.set_mask) {
        posix_spawnattr_setsigmask(attr, &given.mask);
        *flags |= POSIX_SPAWN_SETSIGMASK;
    }
}

int set_spawn_attributes(const spawn_request &request, const child_signals &given,
                         posix_spawnattr_t *attr)
{
    short flags = 0;
    set_spawn_signals(given, attr, &flags);
    if (request.new_session) {
        flags |= POSIX_SPAWN_SETSID;  // a session leader has a group of its own too
    } else if (request.new_process_group) {
        posix_spawnattr_setpgroup(attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    return posix_spawnattr_setflags(attr, flags);
}

int set_file_actions(const spawn_request &request, posix_spawn_file_actions_t *actions)
{
    int err = 0;
    if (!request.cwd.empty()) err = posix_spawn_file_actions_addchdir_np(actions, request.cwd.c_str());
    if (!err && !request.inherit_fds) err = posix_spawn_file_actions_addclosefrom_np(actions, 3);
    return err;
}

/// posix_spawn; the pid, or -1 with errno set.
pid_t spawn_with_posix(const spawn_request &request, const child_signals &given,
                       char *const *argv, char *const *envp)
{
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    pid_t pid = -1;
    int err = set_spawn_attributes(request, given, &attr);
    if (!err) err = set_file_actions(request, &actions);
    if (!err) err = posix_spawn(&pid, request.image.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err) {
        errno = err;
        return -1;
    }
    return pid;
}

// ---- system calls that leave errno alone -------------------------------

// Between clone and exec the child runs on start's memory, with start's
// thread pointer: glibc's wrappers would write start's errno on a failure.
// These return -errno instead and touch nothing but registers.
#if defined(__x86_64__) || defined(__aarch64__)

VORN_HOT __attribute__((no_sanitize("address"))) long raw_syscall(long nr, long a = 0, long b = 0,
                                                         long c = 0, long d = 0)
{
#if defined(__x86_64__)
    register long r10 asm("r10") = d;
    long ret;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return ret;
#else
    register long x8 asm("x8") = nr;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
#endif
}

/// The kernel's struct sigaction on both architectures, with its 64-bit
/// signal set.
struct kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

VORN_HOT __attribute__((no_sanitize("address"))) long set_disposition(int sig, bool ignore)
{
    kernel_sigaction action{ignore ? SIG_IGN : SIG_DFL, 0, nullptr, 0};
    return raw_syscall(SYS_rt_sigaction, sig, reinterpret_cast<long>(&action), 0, sizeof action.mask);
}

VORN_HOT __attribute__((no_sanitize("address"))) long set_mask(const sigset_t *mask)
{
    return raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(mask), 0,
                       sizeof(kernel_sigaction::mask));
}

#else

// Other architectures: glibc's own calls, whose structure layouts differ
// from one architecture to the next. They write errno on a failure, so
// the parent puts its errno back once the child has gone (spawn_with_clone).
long raw_syscall(long nr, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long ret = syscall(nr, a, b, c, d);
    return ret == -1 ? -errno : ret;
}

long set_disposition(int sig, bool ignore)
{
    struct sigaction action {};
    action.sa_handler = ignore ? SIG_IGN : SIG_DFL;
    return sigaction(sig, &action, nullptr) == 0 ? 0 : -errno;
}

long set_mask(const sigset_t *mask) { return sigprocmask(SIG_SETMASK, mask, nullptr) == 0 ? 0 : -errno; }

#endif

// ---- the clone-based spawner -------------------------------------------

/// Everything the child needs, prepared by the parent: between clone and
/// exec the child shares start's memory, and allocates nothing, takes no
/// lock and calls no function of libc.
struct child_plan {
    const char *image;
    char *const *argv;
    char *const *envp;
    const char *cwd;  ///< null: start's own
    bool new_session, new_process_group, take_terminal, close_fds;
    bool set_nice;
    int nice, fallback_nice;
    /// Set to die with start, whose pid this is.
    bool die_with_start;
    pid_t parent;
    /// The dispositions that go back to what start was given.
    int resets;
    struct {
        int sig;
        bool ignore;
    } reset[NSIG];
    /// The mask start was given; when start has never changed its own,
    /// the one it has is taken at the clone.
    bool mask_given;
    sigset_t mask;
    /// Where close_range is refused: the descriptors from 3 up to this
    /// one are closed one by one.
    int close_up_to;
    // Written by the child:
    long error = 0;  ///< -errno, when it fails
    bool close_range_refused = false;  ///< it failed for this alone
    bool parent_death_refused = false;  ///< it runs without the setting
};

/// The dispositions the platform changed that are not what start was
/// given: set back, before the mask lets any signal in. Exec would reset
/// the handlers by itself, but not before a signal let in by the mask
/// could run one in the child, on start's memory. Every other disposition
/// is as start was given it, or a handler of no platform's: exec resets it.
VORN_HOT void plan_resets(const child_signals &given, child_plan *plan)
{
    plan->resets = 0;
    for (int sig = next_signal(given.differing, 0); sig; sig = next_signal(given.differing, sig))
        plan->reset[plan->resets++] = {sig, has_signal(given.given_ignored, sig)};
}

VORN_HOT child_plan make_plan(const spawn_request &request, const spawn_extras &extras,
                     const child_signals &given, char *const *argv, char *const *envp,
                     bool die_with_start)
{
    child_plan plan{};
    plan.image = request.image.c_str();
    plan.argv = argv;
    plan.envp = envp;
    plan.cwd = request.cwd.empty() ? nullptr : request.cwd.c_str();
    plan.new_session = request.new_session;
    plan.new_process_group = request.new_process_group;
    plan.take_terminal = request.take_terminal;
    plan.close_fds = !request.inherit_fds;
    plan.set_nice = extras.nice.has_value();
    plan.nice = extras.nice.value_or(0);
    plan.fallback_nice = extras.fallback_nice;
    plan.die_with_start = die_with_start;
    if (die_with_start) plan.parent = getpid();
    plan_resets(given, &plan);
    plan.mask_given = given.set_mask;
    plan.mask = given.mask;
    plan.close_up_to = plan.close_fds && refused.close_range ? highest_open_fd() : -1;
    return plan;
}

VORN_HOT __attribute__((no_sanitize("address"))) long die_with_parent(pid_t parent)
{
    long rc = raw_syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    // Start may have been killed while it waited for this child: the
    // setting then came too late, and the child is another's already.
    if (rc == 0 && raw_syscall(SYS_getppid) != parent) raw_syscall(SYS_exit_group, 127);
    return rc;
}

VORN_HOT __attribute__((no_sanitize("address"))) long set_group(const child_plan &plan)
{
    // A session leader has a group of its own too.
    if (plan.new_session) {
        long rc = raw_syscall(SYS_setsid);
        return rc < 0 ? rc : 0;
    }
    if (!plan.new_process_group) return 0;
    long rc = raw_syscall(SYS_setpgid, 0, 0);
    if (rc == 0 && plan.take_terminal) {
        // Every signal is blocked here, SIGTTOU too, so this is allowed
        // from the background; should it fail, the parent hands the
        // terminal over as it waits.
        pid_t self = static_cast<pid_t>(raw_syscall(SYS_getpid));
        raw_syscall(SYS_ioctl, 0, TIOCSPGRP, reinterpret_cast<long>(&self));
    }
    return rc;
}

__attribute__((no_sanitize("address"))) void set_child_nice(const child_plan &plan)
{
    long rc = raw_syscall(SYS_setpriority, PRIO_PROCESS, 0, plan.nice);
    // Without the privilege to raise the priority, the best level allowed.
    if (rc == -EACCES || rc == -EPERM) raw_syscall(SYS_setpriority, PRIO_PROCESS, 0, plan.fallback_nice);
}

/// Where the host refuses close_range, the child tells the parent, which
/// learns the highest descriptor open and spawns again.
VORN_HOT __attribute__((no_sanitize("address"))) long close_descriptors(child_plan *plan)
{
    if (plan->close_up_to < 0) {
        long rc = raw_syscall(SYS_close_range, 3, ~0u, 0);
        plan->close_range_refused = rc == -ENOSYS || rc == -EPERM;
        return rc;
    }
    for (long fd = 3; fd <= plan->close_up_to; fd++) raw_syscall(SYS_close, fd);
    return 0;
}

/// 0, or -errno of the step that failed.
VORN_HOT __attribute__((no_sanitize("address"))) long prepare_child(child_plan *plan)
{
    long rc = 0;
    // A host that refuses the parent-death setting still runs the program:
    // start warns once the child has gone on to exec.
    if (plan->die_with_start) plan->parent_death_refused = die_with_parent(plan->parent) < 0;
    for (int i = 0; i < plan->resets; i++) {
        if ((rc = set_disposition(plan->reset[i].sig, plan->reset[i].ignore)) < 0) return rc;
    }
    if ((rc = set_group(*plan)) < 0) return rc;
    if (plan->set_nice) set_child_nice(*plan);
    if (plan->cwd && (rc = raw_syscall(SYS_chdir, reinterpret_cast<long>(plan->cwd))) < 0) return rc;
    if (plan->close_fds && (rc = close_descriptors(plan)) < 0) return rc;
    return set_mask(&plan->mask);
}

VORN_HOT __attribute__((no_sanitize("address"))) int child_main(void *arg)
{
    auto *plan = static_cast<child_plan *>(arg);
    long rc = prepare_child(plan);
    if (rc == 0)
        rc = raw_syscall(SYS_execve, reinterpret_cast<long>(plan->image),
                         reinterpret_cast<long>(plan->argv), reinterpret_cast<long>(plan->envp));
    plan->error = rc < 0 ? rc : -ENOEXEC;
    raw_syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

/// Enough for child_main and what it calls many times over, in any build
/// (a debug build with the sanitizers takes 232 bytes), and no more: it is
/// the deepest frame of a launch, and every page of stack it reaches is a
/// page fault.
constexpr size_t child_stack_size = 4096;

/// clone(CLONE_VM | CLONE_VFORK), the child on a stack in this frame: this
/// thread waits until the child has exec'd or failed. The child's pid, or
/// -1 with errno set; *pidfd receives its pidfd, or -1 for none.
VORN_HOT pid_t clone_child(child_plan *plan, int *pidfd)
{
    alignas(16) char stack[child_stack_size];
    // All signals blocked, so that none of start's handlers runs in the
    // child before it has reset them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // Unless start has changed its mask, the child gets the one it has.
    if (!plan->mask_given) plan->mask = old;
    int saved_errno = errno;
    plan->error = 0;
    *pidfd = -1;  // as a kernel that does not know CLONE_PIDFD leaves it
    int flags = CLONE_VM | CLONE_VFORK | SIGCHLD | (refused.clone_pidfd ? 0 : CLONE_PIDFD);
    pid_t pid = clone(child_main, stack + sizeof stack, flags, plan, pidfd);
    int clone_errno = errno;
    // A child that took the terminal and then failed leaves it to a group
    // that is gone: start's again, while SIGTTOU is still blocked.
    if (pid > 0 && plan->error && plan->take_terminal && tcgetpgrp(0) == pid) tcsetpgrp(0, getpgrp());
    errno = saved_errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) errno = clone_errno;
    return pid;
}

/// The clone-based spawn, taking the older way where the host refuses a
/// pidfd from clone, or close_range in the child. False with errno set.
VORN_HOT bool spawn_with_clone(child_plan *plan, pid_t *pid, int *pidfd)
{
    for (;;) {
        *pid = clone_child(plan, pidfd);
        if (*pid < 0 && !refused.clone_pidfd && (errno == EINVAL || refused_errno(errno))) {
            refused.clone_pidfd = true;
            continue;
        }
        if (*pid < 0) return false;
        if (!plan->error) break;
        siginfo_t info;
        waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED);  // the failed child, reaped
        if (*pidfd >= 0) close(*pidfd);
        if (!plan->close_range_refused) {
            errno = static_cast<int>(-plan->error);
            return false;
        }
        refused.close_range = true;
        plan->close_up_to = highest_open_fd();
    }
    if (plan->parent_death_refused)
        WARN("the host refuses the parent-death setting: process %d outlives a start killed by SIGKILL\n",
             static_cast<int>(*pid));
    return true;
}

// ---- both ways ---------------------------------------------------------

/// Whether the host refuses close_range, which the posix_spawn that just
/// failed may have asked for the child: glibc then scans /proc, which may
/// be missing too. Asked after a failure only, of a range that holds no
/// descriptor.
bool close_range_refused_after_failure(const spawn_request &request)
{
    if (request.inherit_fds || refused.close_range) return false;
    int err = errno;
    refused.close_range = syscall(SYS_close_range, ~0u, ~0u, 0) != 0 && refused_errno(errno);
    errno = err;
    return refused.close_range;
}

/// The child and its pidfd (-1 where the host gives none); false with
/// errno set.
VORN_HOT bool spawn_child(const spawn_request &request, const spawn_extras &extras, pid_t *pid,
                          int *pidfd)
{
    std::vector<char *> argv = c_vector(request.argv);
    char **envp = unix_environment();
    child_signals given = signals_for_child();
    // A child that must die with start is for a waiting start, or for the
    // shell's hand-over of the terminal: posix_spawn cannot set that.
    bool die_with_start = request.handle_kept && kill_on_close_job_exists();
    bool close_by_hand = !request.inherit_fds && refused.close_range;
    if (die_with_start || extras.nice || given.ignored_taken_over || request.take_terminal ||
        close_by_hand) {
        if (die_with_start) TRACE("set to die with start\n");
        child_plan plan = make_plan(request, extras, given, argv.data(), envp, die_with_start);
        return spawn_with_clone(&plan, pid, pidfd);
    }
    *pid = spawn_with_posix(request, given, argv.data(), envp);
    if (*pid < 0) {
        return close_range_refused_after_failure(request) && spawn_child(request, extras, pid, pidfd);
    }
    // The child cannot be reaped by anyone but us, so its pid stays valid:
    // without a pidfd, the plain pid serves.
    *pidfd = refused.pidfd_open ? -1 : pidfd_open(*pid);
    if (*pidfd < 0 && refused_errno(errno)) refused.pidfd_open = true;
    return true;
}

}  // namespace

VORN_HOT HANDLE spawn_process_with(const spawn_request &request, const spawn_extras &extras)
{
    keep_exit_statuses();
    TRACE("image %s, %zu arguments, cwd \"%s\", session %d, group %d, inherit %d, nice %s\n",
          request.image.c_str(), request.argv.size(), request.cwd.c_str(),
          request.new_session, request.new_process_group, request.inherit_fds,
          extras.nice ? std::to_string(*extras.nice).c_str() : "unchanged");
    if (request.argv.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The handle's memory is taken before the child exists: an allocation
    // that fails ends start, and must not leave a child that was started.
    void *memory = ::operator new(sizeof(process_object));
    pid_t pid = -1;
    int pidfd = -1;
    if (!spawn_child(request, extras, &pid, &pidfd)) {
        int err = errno;
        ::operator delete(memory);
        set_last_error_from_errno(err);
        return nullptr;
    }
    bool own_group = request.new_process_group && !request.new_session;
    return new (memory) process_object(pid, pidfd, own_group);
}

HANDLE spawn_process(const spawn_request &request)
{
    return spawn_process_with(request, spawn_extras{});
}

}  // namespace vorn
