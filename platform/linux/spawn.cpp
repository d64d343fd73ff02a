// The spawner: the platform's one way of starting a process. posix_spawn
// where it can express the request; a small clone-based spawner where it
// cannot (a nice value in effect from the child's first instruction, or a
// signal start was given ignored that start has since taken over). Either
// way exec failures come back synchronously, and the handle is a pidfd.

#include "process.h"

#include "vorn/debug.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(process);

namespace vorn {
namespace {

// ---- the signal state start was given ----------------------------------

/// What the platform has changed of the signal state, and what start was
/// given before each change. The first change of a disposition, or of the
/// mask, learns the old state from the call that makes it: nothing is read
/// that start never changes, since a child inherits that as it is.
struct signal_ledger {
    std::mutex lock;
    sigset_t changed{};        ///< dispositions the platform has set
    sigset_t given_ignored{};  ///< of those, the ones start was given ignored
    sigset_t now_ignored{};    ///< of those, the ones ignored now
    bool mask_changed = false;
    sigset_t given_mask{};     ///< the mask before its first change
};

// All bits clear: every set empty.
constinit signal_ledger ledger;

bool settable_signal(int sig) { return sig != SIGKILL && sig != SIGSTOP; }

/// What a child must be given of the signal state, as the ledger has it.
struct child_signals {
    sigset_t changed, given_ignored;
    bool set_mask;
    sigset_t mask;
    /// A signal start was given ignored and no longer ignores: posix_spawn
    /// cannot give it back ignored.
    bool ignored_taken_over;
};

child_signals signals_for_child()
{
    std::lock_guard hold(ledger.lock);
    child_signals out{ledger.changed, ledger.given_ignored, ledger.mask_changed, ledger.given_mask,
                      false};
    for (int sig = 1; sig < NSIG; sig++) {
        if (sigismember(&ledger.given_ignored, sig) && !sigismember(&ledger.now_ignored, sig))
            out.ignored_taken_over = true;
    }
    return out;
}

/// start waits for its children itself: an ignored SIGCHLD would have
/// them reaped behind its back and their exit status lost. Its children
/// still get SIGCHLD as start was given it.
void keep_exit_statuses()
{
    static const bool done = [] {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        return change_signal_action(SIGCHLD, dfl, nullptr) == 0;
    }();
    (void)done;
}

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// ---- argument vectors --------------------------------------------------

std::vector<char *> c_vector(const std::vector<std::string> &strings)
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
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig = 1; sig < NSIG; sig++) {
        if (sigismember(&given.changed, sig) && !sigismember(&given.given_ignored, sig))
            sigaddset(&defaults, sig);
    }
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

// ---- the clone-based spawner -------------------------------------------

/// Everything the child needs, prepared by the parent: between clone and
/// exec the child shares start's memory and must not allocate.
struct child_plan {
    const spawn_request *request;
    const spawn_extras *extras;
    const child_signals *signals;
    char *const *argv;
    char *const *envp;
    int exec_errno = 0;  ///< written by the child when it fails
};

/// As posix_spawn's child does: no handler survives (the child shares
/// start's memory until it execs), ignored signals stay ignored, and what
/// start changed goes back to what it was given.
void reset_child_signals(const child_signals &given)
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) {
        if (!settable_signal(sig)) continue;
        if (sigismember(&given.changed, sig)) {
            action.sa_handler = sigismember(&given.given_ignored, sig) ? SIG_IGN : SIG_DFL;
        } else {
            struct sigaction now {};
            // glibc's reserved signals refuse: fine.
            if (sigaction(sig, nullptr, &now) != 0 || ignores(now) || at_default(now)) continue;
            action.sa_handler = SIG_DFL;
        }
        sigaction(sig, &action, nullptr);
    }
}

void set_child_nice(const spawn_extras &extras)
{
    if (setpriority(PRIO_PROCESS, 0, *extras.nice) == 0) return;
    // Without the privilege to raise the priority, the best level allowed.
    if (errno == EACCES || errno == EPERM) setpriority(PRIO_PROCESS, 0, extras.fallback_nice);
}

bool prepare_child(const child_plan &plan)
{
    const spawn_request &request = *plan.request;
    if (request.new_session) {
        if (setsid() < 0) return false;
    } else if (request.new_process_group && setpgid(0, 0) < 0) {
        return false;
    }
    if (plan.extras->nice) set_child_nice(*plan.extras);
    if (!request.cwd.empty() && chdir(request.cwd.c_str()) < 0) return false;
    if (!request.inherit_fds && syscall(SYS_close_range, 3u, ~0u, 0u) < 0) return false;
    return true;
}

__attribute__((no_sanitize("address"))) int child_main(void *arg)
{
    auto *plan = static_cast<child_plan *>(arg);
    reset_child_signals(*plan->signals);
    if (prepare_child(*plan)) {
        pthread_sigmask(SIG_SETMASK, &plan->signals->mask, nullptr);
        execve(plan->request->image.c_str(), plan->argv, plan->envp);
    }
    plan->exec_errno = errno ? errno : ENOEXEC;
    _exit(127);
}

constexpr size_t child_stack_size = 1 << 20;

/// clone(CLONE_VM | CLONE_VFORK) on a stack of its own; the pidfd, or -1
/// with errno set. *pid receives the child's pid.
int spawn_with_clone(child_plan *plan, pid_t *pid)
{
    void *stack = mmap(nullptr, child_stack_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) return -1;
    // All signals blocked, so that none of start's handlers runs in the
    // child before it has reset them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // Unless start has changed its mask, the child gets the one it has.
    child_signals signals = *plan->signals;
    if (!signals.set_mask) signals.mask = old;
    plan->signals = &signals;
    int pidfd = -1;
    *pid = clone(child_main, static_cast<char *>(stack) + child_stack_size,
                 CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, plan, &pidfd);
    int clone_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    munmap(stack, child_stack_size);
    if (*pid < 0) {
        errno = clone_errno;
        return -1;
    }
    if (plan->exec_errno) {
        siginfo_t info;
        waitid(P_PIDFD, pidfd, &info, WEXITED);  // the failed child, reaped
        close(pidfd);
        errno = plan->exec_errno;
        return -1;
    }
    return pidfd;
}

// ---- both ways ---------------------------------------------------------

/// A pidfd for the child, or -1 with errno set.
int spawn_child(const spawn_request &request, const spawn_extras &extras, pid_t *pid)
{
    std::vector<char *> argv = c_vector(request.argv);
    char **envp = unix_environment();
    child_signals given = signals_for_child();
    if (extras.nice || given.ignored_taken_over) {
        child_plan plan{&request, &extras, &given, argv.data(), envp};
        return spawn_with_clone(&plan, pid);
    }
    *pid = spawn_with_posix(request, given, argv.data(), envp);
    if (*pid < 0) return -1;
    // The child cannot be reaped by anyone but us, so its pid stays valid.
    int pidfd = pidfd_open(*pid);
    if (pidfd < 0) {
        int err = errno;
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
        errno = err;
    }
    return pidfd;
}

}  // namespace

bool ignores(const struct sigaction &action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

bool at_default(const struct sigaction &action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

int change_signal_action(int sig, const struct sigaction &action, struct sigaction *old)
{
    std::lock_guard hold(ledger.lock);
    struct sigaction previous {};
    if (sigaction(sig, &action, &previous) != 0) return -1;
    if (!sigismember(&ledger.changed, sig)) {
        sigaddset(&ledger.changed, sig);
        if (ignores(previous)) sigaddset(&ledger.given_ignored, sig);
    }
    if (ignores(action)) sigaddset(&ledger.now_ignored, sig);
    else sigdelset(&ledger.now_ignored, sig);
    if (old) *old = previous;
    return 0;
}

void change_signal_mask(int how, const sigset_t &set, sigset_t *before)
{
    std::lock_guard hold(ledger.lock);
    sigset_t previous;
    pthread_sigmask(how, &set, &previous);
    if (before) *before = previous;
    if (ledger.mask_changed) return;
    ledger.given_mask = previous;
    ledger.mask_changed = true;
}

bool initially_ignored(int sig)
{
    {
        std::lock_guard hold(ledger.lock);
        if (sigismember(&ledger.changed, sig)) return sigismember(&ledger.given_ignored, sig);
    }
    // Never changed: as it is now.
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && ignores(now);
}

HANDLE spawn_process_with(const spawn_request &request, const spawn_extras &extras)
{
    keep_exit_statuses();
    {
        last_error_guard keep;
        TRACE("image %s, %zu arguments, cwd \"%s\", session %d, group %d, inherit %d, nice %s\n",
              request.image.c_str(), request.argv.size(), request.cwd.c_str(),
              request.new_session, request.new_process_group, request.inherit_fds,
              extras.nice ? std::to_string(*extras.nice).c_str() : "unchanged");
    }
    if (request.argv.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    pid_t pid = -1;
    int pidfd = spawn_child(request, extras, &pid);
    if (pidfd < 0) {
        set_last_error_from_errno(errno);
        return nullptr;
    }
    bool own_group = request.new_process_group && !request.new_session;
    return new process_object(pid, pidfd, own_group);
}

HANDLE spawn_process(const spawn_request &request)
{
    return spawn_process_with(request, spawn_extras{});
}

}  // namespace vorn
