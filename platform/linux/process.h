// The process object behind a process handle, which the process area's
// files share: waiting for it (in the terminal's foreground too, in
// terminal.cpp), signalling it, and the reaper's list of start's own.
#pragma once

#include "platform.h"

#include <atomic>
#include <csignal>
#include <sys/types.h>

namespace vorn {

/// The object behind a process handle: a pidfd, and the exit status once
/// the process has been reaped.
struct process_object : kernel_object {
    static constexpr kind handle_kind = kind::process;

    process_object(pid_t pid, int pidfd, bool own_group);
    ~process_object() override;

    /// Names the process as long as it is not reaped: start's own child is
    /// reaped by nobody else (see reap_orphans).
    const pid_t pid;
    /// Close-on-exec; owned by this object. -1 where the host gives no
    /// pidfd: the plain pid serves, and waits wake on SIGCHLD instead.
    const int pidfd;
    /// The child leads a process group of its own in start's session, so
    /// that the terminal can be handed to it while start waits.
    const bool own_group;
    /// Set once waitid has reaped the process; status is then valid.
    /// Atomic: a job's fault handler reads it.
    std::atomic<bool> reaped{false};
    /// siginfo_t's si_code (CLD_EXITED, CLD_KILLED, CLD_DUMPED) and si_status.
    int exit_code_kind = 0;
    int exit_status = 0;
    /// The next of start's own children; guarded by the reaper's lock.
    process_object *next_own = nullptr;
};

/// Waits for a change of the process (waitid(P_PIDFD) with these options,
/// retried after EINTR), recording its status when it has ended. False with
/// errno set when waitid fails; with WNOHANG and no change, true with
/// info->si_pid 0.
bool wait_for_change(process_object *process, int options, siginfo_t *info);

/// Waits until the process changes as `options` asks (WEXITED, and
/// WSTOPPED too for job control), at most `ms` milliseconds (negative: no
/// limit), taking the signals of a job that kills on close as they come.
/// True once it has (info says how); false with errno 0 when the time is
/// up, or with errno set when waiting fails.
bool wait_for_event(process_object *process, int options, long long ms, siginfo_t *info);

/// Waits without time limit. For a process that leads its own group while
/// start is the terminal's foreground group, the terminal is handed to that
/// group while it runs and the shell's job control is followed
/// (terminal.cpp). False with errno set when waiting fails.
bool wait_in_foreground(process_object *process);

/// Reaps the process if it has ended (WEXITED and the extra options, such
/// as WNOHANG). True once reaped (also when it already was); false with
/// errno set when waitid fails, or with errno 0 when WNOHANG found it still
/// running.
bool reap_process(process_object *process, int options);

/// The Windows exit code of a reaped process: its own code, or 128 + N for
/// a process ended by signal N.
DWORD exit_code_from_status(int code, int status);

/// Signals the one process, never a group: by its pidfd, or by its plain
/// pid where there is none or the host refuses pidfd_send_signal. -1 with
/// errno set on failure. Async-signal-safe.
int signal_process(const process_object *process, int sig);

// ---- start as PID 1 or a subreaper (reaper.cpp) --------------------------

/// Registers a process object among start's own children, which the
/// reaper leaves to their handles; unregistered when it goes.
void add_own_child(process_object *process);
void remove_own_child(process_object *process);

/// Where start is PID 1 or a child subreaper, reaps every child that has
/// ended and is not one of start's own (orphans that came to start). Called
/// when a wait takes SIGCHLD; asks whether start reaps the first time only.
void reap_orphans();

}  // namespace vorn
