// The design's yardstick: the C++ yardstick making the system calls that
// `start /wait /b ./prog` makes, in start's order, and nothing else: what
// the design itself costs, before any of start's own code. The search's
// candidates in the current directory (the four default PATHEXT
// extensions, then the bare name), the job's hold (SIGINT ignored, the
// terminating signals blocked and read through a signalfd), the binary
// check (stat, access, the first bytes), the clone spawner (the child set
// to die with its parent), the handlers for the signals of faults, and the
// wait on the pidfd and the signalfd. run.sh shows that it makes as many
// system calls as start does.
// Usage: design PROGRAM   (PROGRAM relative to the current directory)
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

char **child_argv;
sigset_t child_mask;
pid_t parent;

void on_fault(int) {}

// As start's child: the parent-death setting and its check, the other
// descriptors closed, the mask start was given, exec; no libc on the way.
int child(void *)
{
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (syscall(SYS_getppid) != parent) syscall(SYS_exit_group, 127);
    syscall(SYS_close_range, 3, ~0u, 0);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &child_mask, nullptr, 8);
    syscall(SYS_execve, child_argv[0], child_argv, environ);
    syscall(SYS_exit_group, 127);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return 1;
    std::vector<char *> args(argv + 1, argv + argc);
    args.push_back(nullptr);
    char cwd[1024];
    if (!getcwd(cwd, sizeof cwd)) return 1;
    std::string path = std::string(cwd) + "/" + args[0];
    args[0] = path.data();
    child_argv = args.data();
    struct stat st;
    for (const char *ext : {".bat", ".com", ".cmd", ".exe"}) stat((path + ext).c_str(), &st);
    stat(path.c_str(), &st);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, nullptr);
    sigset_t held;
    sigfillset(&held);
    for (int sig : {SIGKILL, SIGSTOP, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH, SIGILL,
                    SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS})
        sigdelset(&held, sig);
    int signals = signalfd(-1, &held, SFD_NONBLOCK | SFD_CLOEXEC);
    pthread_sigmask(SIG_BLOCK, &held, &child_mask);

    stat(path.c_str(), &st);
    if (access(path.c_str(), X_OK) != 0) return 1;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    char head[256];
    if (fd < 0 || read(fd, head, sizeof head) < 4) return 1;
    close(fd);

    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, nullptr);
    parent = getpid();
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    alignas(16) static char stack[4096];
    int pidfd = -1;
    pid_t pid = clone(child, stack + sizeof stack, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD,
                      nullptr, &pidfd);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return 1;
    struct sigaction fault {};
    fault.sa_handler = on_fault;
    fault.sa_flags = SA_RESTART;
    for (int sig : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS}) sigaction(sig, &fault, nullptr);

    pollfd fds[2] = {{pidfd, POLLIN, 0}, {signals, POLLIN, 0}};
    poll(fds, 2, -1);
    siginfo_t info{};
    if (waitid(P_PIDFD, pidfd, &info, WEXITED | WNOHANG) != 0) return 1;
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}
