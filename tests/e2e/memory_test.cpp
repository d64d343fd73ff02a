// Out of memory: under an address-space limit that leaves start room to be
// loaded but not for what it allocates (a long argument is converted,
// quoted and split several times over), start ends with message 103 and the
// system's out-of-memory text, exit code 1, and starts nothing; never an
// abort. The limit that does so depends on the machine and on where the
// loader places things, so it is searched for, not written down.

#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

const std::string start_failed =
    "Application could not be started, or no application associated with the specified file.\n"
    "ShellExecuteEx failed: ";
// ERROR_OUTOFMEMORY from start's own allocations, ERROR_NOT_ENOUGH_MEMORY
// from a system call refused for want of memory.
const std::string out_of_memory[] = {
    start_failed + "Not enough memory resources are available to complete this operation.\n",
    start_failed + "Not enough memory resources are available to process this command.\n",
};

/// How one run under a limit came out.
enum class outcome {
    not_executed,   ///< too little room for the kernel's exec (SIGSEGV, nothing written)
    not_loaded,     ///< too little room for the loader (127, nothing on stdout)
    out_of_memory,  ///< message 103 with an out-of-memory text, exit code 1
    started,        ///< the probe ran and start gave back its code
    other,          ///< anything else: a signal above all
};

struct limited_run {
    outcome result = outcome::other;
    std::string what;  ///< how it ended, for a failure's message
};

std::string read_fd(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    return text;
}

/// start, its argument vector and environment made before the fork, so
/// that the child only sets the limit and executes.
class limited_start {
public:
    limited_start(const std::vector<std::string> &args, std::vector<std::string> env, std::string report)
        : args_(args), env_(std::move(env)), report_(std::move(report))
    {
        args_.insert(args_.begin(), start_binary());
        for (auto &a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (auto &e : env_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }

    /// Runs start with its address space limited to `limit` bytes.
    limited_run run(rlim_t limit) const
    {
        std::filesystem::remove(report_);
        int out = memfd_create("out", MFD_CLOEXEC), err = memfd_create("err", MFD_CLOEXEC);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out, 1);
            dup2(err, 2);
            rlimit rl{limit, limit};
            if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(125);
            alarm(10);  // a start that hangs ends by SIGALRM, and the test says so
            execve(argv_[0], argv_.data(), envp_.data());
            _exit(126);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        std::string stdout_text = read_fd(out), stderr_text = read_fd(err);
        close(out);
        close(err);
        return classify(status, stdout_text, stderr_text, limit);
    }

private:
    limited_run classify(int status, const std::string &out, const std::string &err, rlim_t limit) const
    {
        bool started = std::filesystem::exists(report_);
        std::string what = "limit " + std::to_string(limit / 1024) + " KiB: ";
        if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            bool silent = sig == SIGSEGV && out.empty() && err.empty() && !started;
            return {silent ? outcome::not_executed : outcome::other,
                    what + "signal " + std::to_string(sig) + ", stderr \"" + err + "\""};
        }
        int code = WEXITSTATUS(status);
        what += "exit code " + std::to_string(code) + ", stdout \"" + out + "\", stderr \"" + err + "\"";
        if (code == 127 && out.empty() && !started) return {outcome::not_loaded, what};
        if (code == 42 && started) return {outcome::started, what};
        bool message = out == out_of_memory[0] || out == out_of_memory[1];
        if (code == 1 && message && !started) return {outcome::out_of_memory, what};
        return {outcome::other, what};
    }

    std::vector<std::string> args_, env_;
    std::string report_;
    std::vector<char *> argv_, envp_;
};

}  // namespace

TEST(Memory, OutOfMemoryIsMessage103AndExitCode1)
{
    // The sanitizers' run times reserve more address space than any such
    // limit leaves.
    if (START_SANITIZED) GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
    temp_dir dir;
    std::string probe = dir / "probe";
    install_probe(probe);
    std::vector<std::string> env = minimal_env();
    set_env(env, "PROBE_REPORT", dir / "report");
    set_env(env, "PROBE_EXIT", "42");
    // Near the kernel's limit for one argument: start holds it several
    // times over (UTF-16, quoted, split again), the probe once.
    std::string argument(100000, 'x');
    limited_start start({"/wait", "/b", dos_path(probe), argument}, env, dir / "report");

    // Between a limit too low for exec and one that is plenty, by halves,
    // until a run lands where start's own allocations fail. Down here a
    // silent SIGSEGV is the kernel giving up on the exec.
    rlim_t low = 1 << 20, high = 256 << 20;
    limited_run too_low = start.run(low), plenty = start.run(high);
    ASSERT_EQ(too_low.result, outcome::not_executed) << too_low.what;
    ASSERT_EQ(plenty.result, outcome::started) << plenty.what;
    rlim_t found = 0;
    while (!found && high - low > 4096) {
        rlim_t mid = low + (high - low) / 2;
        limited_run r = start.run(mid);
        ASSERT_NE(r.result, outcome::other) << r.what;
        if (r.result == outcome::out_of_memory) found = mid;
        else (r.result == outcome::started ? high : low) = mid;
    }
    ASSERT_NE(found, 0u) << "no limit between " << low << " and " << high
                         << " bytes made start's own allocations fail";

    // Around it, each allocation in turn is the one that fails: every run
    // is refused by the loader, ends in the message, or starts the probe;
    // none ends by a signal (the kernel's exec needs far less than this).
    for (rlim_t limit = found - (256 << 10); limit < found + (256 << 10); limit += 16 << 10) {
        limited_run r = start.run(limit);
        EXPECT_TRUE(r.result == outcome::not_loaded || r.result == outcome::out_of_memory ||
                    r.result == outcome::started)
            << r.what;
    }
}

// The system's text is taken into a buffer on the stack, so that the message
// of memory run out needs none; one that does not fit there (its insert is
// a long file name) still comes whole.
TEST(Memory, SystemTextTooLongForTheStackComesWhole)
{
    temp_dir dir;
    std::string deep = dir.path();
    for (char c : {'a', 'b', 'c'}) deep += "/" + std::string(200, c);
    std::filesystem::create_directories(deep);
    install_probe(deep + "/probe");
    utsname name;
    uname(&name);
    std::string foreign = std::string(name.machine) == "aarch64" ? "amd64" : "arm64";

    std::string file = dos_path(deep + "/probe");
    auto result = run_start({"/machine", foreign, "/wait", file});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, start_failed + file + " is not a valid application.\n");
}
