// The choice of a document's handler by the freedesktop associations, and
// its start: what the shell does for a document once its MIME type is
// known, without start's own start-up around it.
//   handler_bench DATA TYPE FILE          choose, start the handler, wait; end with its code
//   handler_bench --time N DATA TYPE FILE choose N times; print the microseconds per choice
// DATA is XDG_DATA_HOME for the choice: set here, so that no wrapper
// process has to set it.

#include "freedesktop/handler.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

/// The MIME database's part without a database: a type is its own alias,
/// and has the implicit parents alone.
struct implicit_types : vorn::freedesktop::type_hierarchy {
    std::string unalias(std::string_view type) const override { return std::string(type); }
    std::vector<std::string> broader_types(std::string_view type) const override
    {
        std::vector<std::string> chain = {std::string(type)};
        if (type.starts_with("text/") && type != "text/plain") chain.push_back("text/plain");
        chain.push_back("application/octet-stream");
        return chain;
    }
    std::vector<std::string> aliases_of(std::string_view) const override { return {}; }
};

bool choose(const implicit_types &types, const char *type, const char *file,
            vorn::freedesktop::open_command *command)
{
    vorn::freedesktop::open_request request{file, false, type, "", ""};
    auto error = vorn::freedesktop::find_handler(request, types, command);
    bool found = error == vorn::freedesktop::status::ok;
    if (!found) fprintf(stderr, "handler_bench: no handler for %s (status %d)\n", file, static_cast<int>(error));
    return found;
}

int start_and_wait(const vorn::freedesktop::open_command &command)
{
    std::vector<char *> argv;
    for (const auto &arg : command.argv) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, command.image.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 1;
    int status;
    if (waitpid(pid, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char **argv)
{
    implicit_types types;
    vorn::freedesktop::open_command command;
    if (argc == 6 && !strcmp(argv[1], "--time")) {
        int n = atoi(argv[2]);
        setenv("XDG_DATA_HOME", argv[3], 1);
        auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++) {
            if (!choose(types, argv[4], argv[5], &command)) return 1;
        }
        std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - begin;
        printf("%.1f\n", spent.count() / n);
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: handler_bench [--time N] DATA TYPE FILE\n");
        return 2;
    }
    setenv("XDG_DATA_HOME", argv[1], 1);
    if (!choose(types, argv[2], argv[3], &command)) return 1;
    return start_and_wait(command);
}
