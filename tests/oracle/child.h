// GIO and GLib read the environment once per process (the XDG directories,
// the languages): each setup is asked in a child process of its own.
#pragma once

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

/// What f returns when run in a child process; empty when the child fails.
inline std::string output_of_child(const std::function<std::string()> &f)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = f();
        ssize_t written = write(fds[1], out.data(), out.size());
        _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}
