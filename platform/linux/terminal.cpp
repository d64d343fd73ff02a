// The terminal while start waits: a child with a process group of its own
// gets the terminal while it runs in start's foreground, and start follows
// the shell's job control for it (Ctrl+Z stops start too, fg continues
// both). Signals only ever go to the one child, never to a group. And
// whether start has a terminal of its own to run a program in.

#include "process.h"
#include "signals.h"

#include "vorn/debug.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(process);

namespace vorn {
namespace {

/// start's controlling terminal when start is its foreground group, or the
/// process's group is, having taken it as it started; else -1.
VORN_HOT int foreground_terminal(const process_object *process)
{
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) return -1;
    pid_t foreground = tcgetpgrp(tty);
    if (foreground == getpgrp() || foreground == process->pid) return tty;
    close(tty);
    return -1;
}

/// tcsetpgrp with SIGTTOU blocked: taking the terminal back happens while
/// start is in the background, where it would otherwise be stopped.
void give_terminal(int tty, pid_t group)
{
    sigset_t ttou{}, old;
    add_signal(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    if (tcsetpgrp(tty, group) < 0) TRACE("tcsetpgrp(%d): %d\n", static_cast<int>(group), errno);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

/// Stopped by the terminal before it was handed over, for reading or
/// writing it from the background: nothing the user asked for.
bool stopped_from_background(const siginfo_t &info, int tty, const process_object *process)
{
    return (info.si_status == SIGTTIN || info.si_status == SIGTTOU) &&
           tcgetpgrp(tty) == process->pid;
}

/// The child stopped (Ctrl+Z): start stops too, so that the shell sees its
/// job stopped; once continued, the child goes on where start does. The
/// terminal comes back to start's group only while start is in the
/// foreground: continued in the background (bg), start has the shell's
/// terminal to leave alone. Whether start was continued in the foreground.
bool stop_with_child(int tty, const process_object *process, bool foreground)
{
    pid_t own = getpgrp();
    if (foreground) give_terminal(tty, own);
    TRACE("process %d stopped; stopping\n", static_cast<int>(process->pid));
    kill(getpid(), SIGSTOP);
    // Continued: by fg, with the terminal ours again, or by bg without it.
    foreground = tcgetpgrp(tty) == own;
    if (foreground) give_terminal(tty, process->pid);
    signal_process(process, SIGCONT);
    return foreground;
}

bool follow_job_control(process_object *process, int tty)
{
    pid_t own = getpgrp();
    bool foreground = true;
    give_terminal(tty, process->pid);
    for (;;) {
        siginfo_t info;
        if (!wait_for_event(process, WEXITED | WSTOPPED, -1, &info)) break;
        if (process->reaped) break;
        if (info.si_code != CLD_STOPPED) continue;
        if (stopped_from_background(info, tty, process)) {
            signal_process(process, SIGCONT);
        } else {
            foreground = stop_with_child(tty, process, foreground);
        }
    }
    int err = errno;
    if (foreground) give_terminal(tty, own);
    errno = err;
    return process->reaped;
}

}  // namespace

VORN_HOT bool in_foreground_of_own_terminal()
{
    struct stat in, out;
    if (fstat(0, &in) != 0 || fstat(1, &out) != 0 || !S_ISCHR(in.st_mode) || in.st_rdev != out.st_rdev)
        return false;
    // TIOCGSID answers for start's controlling terminal alone.
    pid_t session = tcgetsid(0);
    return session >= 0 && session == getsid(0) && tcgetpgrp(0) == getpgrp();
}

VORN_HOT bool wait_in_foreground(process_object *process)
{
    if (process->reaped) return true;
    int tty = process->own_group ? foreground_terminal(process) : -1;
    siginfo_t info;
    if (tty < 0) return wait_for_event(process, WEXITED, -1, &info);
    bool reaped = follow_job_control(process, tty);
    int err = errno;
    close(tty);
    errno = err;
    return reaped;
}

}  // namespace vorn
