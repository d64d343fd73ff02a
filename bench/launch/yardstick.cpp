// The C++ yardstick: the minimal launcher again, written in C++ and linked
// as start is (libstdc++ and libgcc static), so that what the C++ run time
// itself costs at start-up (its exception machinery, whose emergency pool
// is the first block on the heap, and the code it brings) is part of the
// floor: the first container a C++ program uses brings all of it.
// Usage: yardstick++ PROGRAM [ARG...]
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 2) return 1;
    std::vector<char *> args(argv + 1, argv + argc);
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 1;
    int status;
    if (waitpid(pid, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
