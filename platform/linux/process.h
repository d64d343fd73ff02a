// What the process area's files (process.cpp, spawn.cpp, binary.cpp,
// jobs.cpp, terminal.cpp, reaper.cpp) share among themselves: the process
// object behind a process handle, the spawner's extra knobs, what the
// host refuses, and the pure helpers they are built from. The signal
// state start was given is in signals.h.
#pragma once

#include "platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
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

/// Reaps the process if it has ended (WEXITED and the extra options, such
/// as WNOHANG). True once reaped (also when it already was); false with
/// errno set when waitid fails, or with errno 0 when WNOHANG found it still
/// running.
bool reap_process(process_object *process, int options);

/// Signals the one process, never a group: by its pidfd, or by its plain
/// pid where there is none or the host refuses pidfd_send_signal. -1 with
/// errno set on failure. Async-signal-safe.
int signal_process(const process_object *process, int sig);

// ---- newer system calls a host refuses ----------------------------------

/// Whether a failed call was refused by the host (a seccomp filter, an
/// older kernel or sandbox) rather than failing on its merits.
inline bool refused_errno(int err) { return err == ENOSYS || err == EPERM; }

/// The newer calls the host has refused, each learnt from a failure of the
/// call itself: the older way is taken from then on, and nothing is
/// probed where the newer calls work.
struct host_refusals {
    std::atomic<bool> close_range{false};
    std::atomic<bool> pidfd_open{false};
    std::atomic<bool> clone_pidfd{false};
    std::atomic<bool> pidfd_send_signal{false};
};
extern host_refusals refused;

/// The highest descriptor open now (from /proc/self/fd), or, where /proc
/// cannot be read, the soft RLIMIT_NOFILE less one: what a child must
/// close up to where close_range is refused.
int highest_open_fd();

// ---- start as PID 1 or a subreaper (reaper.cpp) --------------------------

/// Registers a process object among start's own children, which the
/// reaper leaves to their handles; unregistered when it goes.
void add_own_child(process_object *process);
void remove_own_child(process_object *process);

/// Where start is PID 1 or a child subreaper, reaps every child that has
/// ended and is not one of start's own (orphans that came to start). Called
/// when a wait takes SIGCHLD; asks whether start reaps the first time only.
void reap_orphans();

/// The Windows exit code of a reaped process: its own code, or 128 + N for
/// a process ended by signal N.
DWORD exit_code_from_status(int code, int status);

// ---- priorities --------------------------------------------------------

/// The nice value a set of creation flags asks for: the lowest priority
/// (highest nice) of the classes named, or nothing when none is.
std::optional<int> nice_for_priority_classes(DWORD creation_flags);

/// The best nice value an unprivileged process may give itself when it
/// wants `wanted`: raising the nice value is always allowed, lowering it
/// only down to the RLIMIT_NICE ceiling (20 - limit) or the current value.
int best_unprivileged_nice(int wanted, int current, unsigned long long rlimit_nice);

/// What a spawn asks beyond spawn_request.
struct spawn_extras {
    /// Nice value in effect from the child's first instruction.
    std::optional<int> nice;
    /// Used when setting `nice` is refused for want of privilege.
    int fallback_nice = 0;
};

/// vorn::spawn_process with extras.
HANDLE spawn_process_with(const spawn_request &request, const spawn_extras &extras);

// ---- images (binary.cpp) ----------------------------------------------

/// A registered binfmt_misc format, as its entry in
/// /proc/sys/fs/binfmt_misc describes it.
struct binfmt_entry {
    bool enabled = false;
    bool by_extension = false;
    size_t offset = 0;
    std::string magic;      ///< bytes; for an extension, the extension
    std::string mask;       ///< bytes, as long as magic; empty: all bits
};

/// Parses the text of one entry file; nothing for a text that is not one.
std::optional<binfmt_entry> parse_binfmt_entry(std::string_view text);

/// Whether a file's execute bits let `uid` run it, as access(X_OK) judges
/// them apart from the mount: root needs any execute bit; anyone else the
/// one of the first class that names them (owner, the file's group when
/// in_group, others).
bool execute_bit_applies(mode_t mode, uid_t owner, uid_t uid, bool in_group);

/// Whether a file whose first bytes are `head` and whose name is `path`
/// matches the entry, as the kernel matches it.
bool binfmt_matches(const binfmt_entry &entry, std::string_view head, std::string_view path);

/// The ELF machine (e_machine) of an image, or nothing for a file that is
/// not ELF or cannot be read.
std::optional<unsigned> elf_machine(const std::string &path);

// ---- jobs and the terminal ---------------------------------------------

/// Whether some job is set to kill on close (from SetInformationJobObject
/// until its last handle closes): the job's signals are held meanwhile, and
/// a process spawned for a caller that keeps its handle is set to die with
/// start.
bool kill_on_close_job_exists();

/// The fd that every wait polls beside the process while a job is set to
/// kill on close: the terminating signals are blocked then and come
/// through it. -1 when there is none.
int job_signal_fd();

/// Reads one signal from job_signal_fd() and acts on it as start was set
/// to: one that ends start kills what the jobs hold and then start, by
/// that same signal (it does not return); an ignored one is passed over; a
/// handler runs. Returns the signal (SIGCHLD among them), 0 when none came.
int take_job_signal();

/// Waits without time limit. For a process that leads its own group while
/// start is the terminal's foreground group, the terminal is handed to that
/// group while it runs and the shell's job control is followed
/// (terminal.cpp). False with errno set when waiting fails.
bool wait_in_foreground(process_object *process);

}  // namespace vorn
