// Signals while start waits: SIGINT is ignored and the child's code still
// comes back; a terminating signal ends start's direct child (not the
// child's own children) and then start itself, by the same signal. And a
// child gets the signal mask and ignored signals start was given.

#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace e2e;

namespace {

/// start run in the background, so that a test can signal it while it waits.
class running_start {
public:
    running_start(const std::vector<std::string> &args, const std::vector<std::string> &env)
    {
        std::vector<std::string> argv = {start_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) exec(argv, env);
    }
    ~running_start()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    /// The mask of one "SigXxx:" line of start's /proc status.
    unsigned long long signal_set(const std::string &name) const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
        }
        return 0;
    }

    /// True once start ignores SIGINT and holds SIGTERM back (blocked, or
    /// caught): it has reached its wait, where such a signal is acted on.
    bool wait_until_waiting() const
    {
        for (int i = 0; i < 1000; i++) {
            unsigned long long held = signal_set("SigBlk") | signal_set("SigCgt");
            if ((signal_set("SigIgn") & bit(SIGINT)) && (held & bit(SIGTERM))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

    static unsigned long long bit(int sig) { return 1ull << (sig - 1); }

private:
    [[noreturn]] static void exec(const std::vector<std::string> &argv,
                                  const std::vector<std::string> &env)
    {
        exec_argv(argv, env);
        _exit(127);
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
};

std::vector<std::string> words_of(const std::string &path)
{
    for (int i = 0; i < 1000; i++) {
        std::string text = read_file(path);
        if (!text.empty() && text.back() == '\n') {
            std::istringstream in(text);
            std::vector<std::string> words;
            for (std::string w; in >> w;) words.push_back(w);
            return words;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace

TEST(Signals, SigintLeavesStartWaitingForTheChildsCode)
{
    temp_dir dir;
    install_probe(dir / "prog");
    auto env = minimal_env();
    set_env(env, "PROBE_EXIT", "7");
    for (const char *option : {"/wait", "/b"}) {
        probe_hold held(dir / ("hold-" + std::string(option + 1)));
        held.hold(env);
        running_start start({"/wait", option, dos_path(dir / "prog")}, env);
        ASSERT_TRUE(start.wait_until_waiting()) << option;
        // Ignored, SIGINT is gone once sent: the child ends only after it.
        kill(start.pid(), SIGINT);
        held.release();
        int status = start.wait();
        ASSERT_TRUE(WIFEXITED(status)) << option << " status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 7) << option;
    }
}

// A terminating signal start was given ignored (as nohup gives SIGHUP) stays
// ignored while it waits: the child runs on and its code comes back.
TEST(Signals, SignalGivenIgnoredStaysIgnoredWhileWaiting)
{
    temp_dir dir;
    install_probe(dir / "prog");
    auto env = minimal_env();
    probe_hold held(dir / "hold");
    held.hold(env);
    set_env(env, "PROBE_EXIT", "7");
    auto old_hup = signal(SIGHUP, SIG_IGN);
    running_start start({"/wait", "/b", dos_path(dir / "prog")}, env);
    signal(SIGHUP, old_hup);
    ASSERT_TRUE(start.wait_until_waiting());
    EXPECT_TRUE(start.signal_set("SigIgn") & running_start::bit(SIGHUP));
    kill(start.pid(), SIGHUP);
    held.release();
    int status = start.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(Signals, TerminatingSignalEndsTheDirectChildThenStart)
{
    // Left-over processes come to us, not to a PID 1 that may not reap.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (int sig : {SIGTERM, SIGHUP}) {
        temp_dir dir;
        std::string pids = dir / "pids";
        running_start start({"/wait", "/unix", "/bin/sh", "-c",
                             "sleep 60 & echo $$ $! > \"$0\"; wait", pids},
                            minimal_env());
        auto words = words_of(pids);
        ASSERT_EQ(words.size(), 2u);
        pid_t shell = std::stoi(words[0]), grandchild = std::stoi(words[1]);
        ASSERT_TRUE(start.wait_until_waiting());

        kill(start.pid(), sig);
        int status = start.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        // The direct child was killed, and has come to us to be reaped.
        int child_status = 0;
        ASSERT_EQ(waitpid(shell, &child_status, 0), shell);
        EXPECT_TRUE(WIFSIGNALED(child_status) && WTERMSIG(child_status) == SIGKILL);
        // Its own child is not in the job: still running.
        EXPECT_EQ(waitpid(grandchild, nullptr, WNOHANG), 0);
        kill(grandchild, SIGKILL);
        waitpid(grandchild, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Signals, ChildGetsTheSignalStateStartWasGiven)
{
    // SIGUSR2 ignored and SIGUSR1 blocked in start's parent: so in start's
    // child, on either spawner (a priority takes the clone-based one).
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    auto old_usr2 = signal(SIGUSR2, SIG_IGN);
    std::vector<run_result> results;
    for (const char *option : {"/normal", "/b"})
        results.push_back(run_start({"/wait", option, "/unix", "/bin/grep", "^Sig", "/proc/self/status"}));
    signal(SIGUSR2, old_usr2);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    for (const auto &result : results) {
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        auto set = [&](const std::string &name) {
            auto at = result.out.find(name + ":");
            return at == std::string::npos ? ~0ull : std::stoull(result.out.substr(at + name.size() + 1), nullptr, 16);
        };
        EXPECT_EQ(set("SigIgn"), running_start::bit(SIGUSR2)) << result.out;
        EXPECT_EQ(set("SigBlk"), running_start::bit(SIGUSR1)) << result.out;
    }
}
