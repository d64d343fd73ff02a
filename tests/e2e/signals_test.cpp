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
#include <unistd.h>

using namespace e2e;

namespace {

/// start run in the background, so that a test can signal it while it
/// waits; under `host` (a program that execs start), when given.
class running_start {
public:
    running_start(const std::vector<std::string> &args, const std::vector<std::string> &env,
                  const std::vector<std::string> &host = {})
    {
        std::vector<std::string> argv = host;
        argv.push_back(start_binary());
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
        return eventually([&] {
            unsigned long long held = signal_set("SigBlk") | signal_set("SigCgt");
            return (signal_set("SigIgn") & bit(SIGINT)) && (held & bit(SIGTERM));
        });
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
    std::string text;
    if (!eventually([&] {
            text = read_file(path);
            return !text.empty() && text.back() == '\n';
        }))
        return {};
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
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

// A terminating signal start was given ignored (as nohup gives SIGHUP) or
// blocked stays so while it waits: it ends neither start nor the child,
// whose code comes back, and a blocked one is still pending.
TEST(Signals, SignalGivenIgnoredOrBlockedLeavesStartWaiting)
{
    temp_dir dir;
    install_probe(dir / "prog");
    auto env = minimal_env();
    set_env(env, "PROBE_EXIT", "7");
    for (bool blocked : {false, true}) {
        const char *how = blocked ? "blocked" : "ignored";
        probe_hold held(dir / ("hold-" + std::string(how)));
        held.hold(env);
        sigset_t hup, old_mask;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        pthread_sigmask(SIG_BLOCK, blocked ? &hup : nullptr, &old_mask);
        auto old_hup = signal(SIGHUP, blocked ? SIG_DFL : SIG_IGN);
        running_start start({"/wait", "/b", dos_path(dir / "prog")}, env);
        signal(SIGHUP, old_hup);
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        ASSERT_TRUE(start.wait_until_waiting()) << how;
        EXPECT_EQ(start.signal_set(blocked ? "SigBlk" : "SigIgn") & running_start::bit(SIGHUP),
                  running_start::bit(SIGHUP)) << how;
        kill(start.pid(), SIGHUP);
        // Then SIGINT, which the wait takes and passes over: signals are
        // taken lowest first, so once SIGINT is gone, SIGHUP was there to
        // be taken.
        kill(start.pid(), SIGINT);
        auto ended = [&] {
            siginfo_t info{};
            return waitid(P_PID, start.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid;
        };
        bool taken = false;
        eventually([&] {
            if (ended()) return true;
            taken = !(start.signal_set("ShdPnd") & running_start::bit(SIGINT));
            return taken;
        });
        if (blocked && taken) {
            EXPECT_TRUE(start.signal_set("ShdPnd") & running_start::bit(SIGHUP));
        }
        held.release();
        int status = start.wait();
        ASSERT_TRUE(WIFEXITED(status)) << how << ": status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 7) << how;
    }
}

// So too on a host that refuses the pidfd calls, where the child is
// signalled by its plain pid.
TEST(Signals, TerminatingSignalEndsTheDirectChildThenStart)
{
    // Left-over processes come to us, not to a PID 1 that may not reap.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::vector<std::string> refusing = {refuse_binary(), "pidfd_open", "pidfd_send_signal", "--"};
    std::vector<std::string> no_pidfd = {refuse_binary(), "pidfd_open", "clone_pidfd:EINVAL", "--"};
    struct {
        int sig;
        std::vector<std::string> host;
    } cases[] = {{SIGTERM, {}}, {SIGHUP, {}}, {SIGTERM, refusing}, {SIGTERM, no_pidfd}};
    for (const auto &c : cases) {
        std::string host = c.host.empty() ? "plain" : c.host[2];
        temp_dir dir;
        std::string pids = dir / "pids";
        running_start start({"/wait", "/unix", "/bin/sh", "-c",
                             "sleep 60 & echo $$ $! > \"$0\"; wait", pids},
                            minimal_env(), c.host);
        auto words = words_of(pids);
        ASSERT_EQ(words.size(), 2u) << host;
        pid_t shell = std::stoi(words[0]), grandchild = std::stoi(words[1]);
        ASSERT_TRUE(start.wait_until_waiting()) << host;

        kill(start.pid(), c.sig);
        int status = start.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << host << ": status " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig) << host;
        // The direct child was killed, and has come to us to be reaped.
        int child_status = 0;
        ASSERT_EQ(waitpid(shell, &child_status, 0), shell) << host;
        EXPECT_TRUE(WIFSIGNALED(child_status) && WTERMSIG(child_status) == SIGKILL) << host;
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
    // child, on either spawner (a waiting start takes the clone-based one;
    // one that does not wait, posix_spawn).
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    auto old_usr2 = signal(SIGUSR2, SIG_IGN);
    std::vector<run_result> results;
    for (std::vector<std::string> options : {std::vector<std::string>{"/wait"}, {"/wait", "/b"}, {"/b"}}) {
        options.insert(options.end(), {"/unix", "/bin/grep", "^Sig", "/proc/self/status"});
        results.push_back(run_start(options));
    }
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

namespace {

/// The one child of start, once it has one.
pid_t child_of(const running_start &start)
{
    pid_t child = 0;
    eventually([&] {
        auto children = children_of(start.pid());
        if (!children.empty()) child = children.front();
        return child != 0;
    });
    return child;
}

/// A program that runs until it is killed.
std::string sleeper(const temp_dir &dir)
{
    write_file(dir / "sleeper", "#!/bin/sh\nexec sleep 30\n", 0755);
    return dir / "sleeper";
}

}  // namespace

// The job is made, and its signals held, before the child is spawned: a
// SIGTERM at any moment from start's first instant either ends start
// before the child exists or is taken by the wait, which ends the child
// first. Nothing is ever left running.
TEST(Signals, SigtermAtAnyMomentLeavesNothingRunning)
{
    subreaper reaper;
    auto env = minimal_env();
    for (int run = 0; run < 120; run++) {
        running_start start({"/wait", "/b", "/unix", "/bin/sleep", "30"}, env);
        // Moments from 0 to 2.4 ms after the fork, spread over the runs:
        // start reaches its wait in about one.
        auto moment = std::chrono::steady_clock::now() + std::chrono::microseconds(run % 60 * 40);
        while (std::chrono::steady_clock::now() < moment) {}
        kill(start.pid(), SIGTERM);
        int status = start.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "run " << run << ": " << status;
        // Whatever start left has come to us, and must end at once.
        for (pid_t left : children_of(getpid())) {
            bool ended = ends_within(left, 1000);
            if (!ended) kill(left, SIGKILL);
            ASSERT_TRUE(ended) << "run " << run << " left process " << left << " running";
        }
    }
}

// SIGKILL cannot be caught: the child of a waiting start is set to die
// with it, a program with a console of its own or with /b, and a
// document's handler.
TEST(Signals, SigkillOfAWaitingStartEndsItsChild)
{
    subreaper reaper;
    temp_dir dir;
    auto env = minimal_env();
    use_private_associations(env, dir.path());
    write_file(dir / "data/applications/sleeper.desktop",
               "[Desktop Entry]\nType=Application\nName=S\nExec=\"" + sleeper(dir) +
                   "\" %f\nMimeType=text/plain;\n");
    write_file(dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=sleeper.desktop\n");
    write_file(dir / "notes.txt", "words\n");
    const std::vector<std::string> cases[] = {
        {"/wait", "/unix", "/bin/sleep", "30"},
        {"/wait", "/b", "/unix", "/bin/sleep", "30"},
        {"/wait", dos_path(dir / "notes.txt")},
    };
    for (const auto &args : cases) {
        running_start start(args, env);
        pid_t child = child_of(start);
        ASSERT_NE(child, 0) << args[1];
        kill(start.pid(), SIGKILL);
        start.wait();
        EXPECT_TRUE(ends_within(child, 1000)) << args[1];
    }
}

// Without a wait there is no job: the child outlives start, and nothing
// is set to kill it when start ends.
TEST(Signals, ANonWaitingStartsChildOutlivesIt)
{
    subreaper reaper;
    running_start start({"/b", "/unix", "/bin/sleep", "30"}, minimal_env());
    int status = start.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // start's child has come to us: running, and no SIGKILL on its way.
    auto left = children_of(getpid());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(ends_within(left[0], 0));
    EXPECT_FALSE(signal_pending(left[0], SIGKILL));
}
