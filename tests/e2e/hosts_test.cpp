// The hosts that containers, sandboxes and hardened systems make: newer
// system calls refused by a seccomp filter, and /proc missing besides,
// where start falls back to the older ways and launches as anywhere else;
// start as the first process of a PID namespace, where every orphan comes
// to it to be reaped; and an executable on a noexec mount.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

/// What older container runtimes and sandbox profiles answer with ENOSYS.
const std::vector<std::string> newer_calls = {"clone3",      "pidfd_open", "pidfd_send_signal",
                                              "pidfd_getfd", "close_range", "openat2",
                                              "faccessat2",  "statx"};

/// The same, and clone refusing a pidfd, as a kernel before 5.2 does: no
/// pidfd at all.
std::vector<std::string> newer_calls_and_clone_pidfd()
{
    auto calls = newer_calls;
    calls.push_back("clone_pidfd:EINVAL");
    return calls;
}

/// unshare, making what it runs the first process of a PID namespace.
const std::vector<std::string> pid_namespace = {"/usr/bin/unshare", "--pid", "--fork",
                                                "--mount-proc"};

/// Whether this test may make namespaces with unshare and these options
/// (root, and a kernel and sandbox that allow them): it makes one.
bool can_unshare(std::vector<std::string> argv)
{
    if (geteuid() != 0) return false;
    argv.push_back("/bin/true");
    run_options options;
    options.env = minimal_env();
    return run(argv, options).exit_code == 0;
}

class Hosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_probe(prog());
        env = minimal_env();
        set_env(env, "PROBE_REPORT", report());
        use_private_associations(env, dir.path());
        write_file(dir / "data/applications/text.desktop",
                   "[Desktop Entry]\nType=Application\nName=T\nExec=\"" + prog() +
                       "\" --text %f\nMimeType=text/plain;\n");
        write_file(dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=text.desktop\n");
        write_file(notes(), "words\n");
    }

    std::string prog() const { return dir / "prog"; }
    std::string report() const { return dir / "report"; }
    std::string notes() const { return dir / "notes.txt"; }

    /// start with these arguments under `outer` (programs that exec the
    /// next: refuse, unshare), with fd 7 open and not close-on-exec, as a
    /// shell leaves one. quiet: output to /dev/null, for a child that
    /// outlives start and would hold the pipes.
    run_result start(const std::vector<std::string> &outer, const std::vector<std::string> &args,
                     bool quiet = false)
    {
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                          quiet ? "exec 7</dev/null; exec \"$@\" >/dev/null 2>&1"
                                                : "exec 7</dev/null; exec \"$@\"",
                                          "sh"};
        argv.insert(argv.end(), outer.begin(), outer.end());
        argv.push_back(start_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        run_options options;
        options.env = env;
        options.cwd = dir.path();
        return run(argv, options);
    }

    /// The launches of a program, waited for and not: each runs, with fds
    /// 0-2 only, and start ends with its code, or with 0 leaving it running.
    void expect_launches_run(const std::vector<std::string> &outer, const std::string &host)
    {
        set_env(env, "PROBE_EXIT", "3");
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"/wait", "/b", "prog"}, {"/wait", "prog"}}) {
            auto result = start(outer, args);
            EXPECT_EQ(result.exit_code, 3) << host << " " << args[1] << result.out << result.err;
            auto report = read_probe_report(this->report());
            ASSERT_TRUE(report) << host << " " << args[1];
            EXPECT_EQ(report->fds, (std::vector<int>{0, 1, 2})) << host << " " << args[1];
            std::filesystem::remove(this->report());
        }
        probe_hold held(dir / ("hold" + std::to_string(holds++)));
        held.hold(env);
        auto result = start(outer, {"/b", "prog"}, true);
        EXPECT_EQ(result.exit_code, 0) << host << " /b";
        auto report = wait_for_probe_report(this->report());
        ASSERT_TRUE(report) << host << " /b";
        EXPECT_EQ(report->fds, (std::vector<int>{0, 1, 2})) << host << " /b";
        EXPECT_FALSE(ends_within(report->pid, 0)) << host << " /b: the program was killed";
        held.release();
        unset_env(env, "PROBE_HOLD");
        unset_env(env, "PROBE_EXIT");
        std::filesystem::remove(this->report());
    }

    temp_dir dir;
    std::vector<std::string> env;
    int holds = 0;
};

/// refuse CALLS... --
std::vector<std::string> refusing(std::vector<std::string> calls)
{
    calls.insert(calls.begin(), refuse_binary());
    calls.push_back("--");
    return calls;
}

}  // namespace

// Each newer call start makes has its older way: descriptors closed one by
// one, the plain pid where no pidfd is given.
TEST_F(Hosts, LaunchesRunWhereNewerCallsAreRefused)
{
    subreaper reaper;
    expect_launches_run(refusing(newer_calls), "ENOSYS");
    expect_launches_run(refusing(newer_calls_and_clone_pidfd()), "no pidfd");
}

TEST_F(Hosts, DocumentsOpenWhereNewerCallsAreRefused)
{
    for (const auto &calls : {newer_calls, newer_calls_and_clone_pidfd()}) {
        auto result = start(refusing(calls), {"/wait", "notes.txt"});
        EXPECT_EQ(result.exit_code, 0) << calls.back() << result.out << result.err;
        auto report = read_probe_report(this->report());
        ASSERT_TRUE(report) << calls.back();
        EXPECT_EQ(report->argv, (std::vector<std::string>{prog(), "--text", notes()}));
        std::filesystem::remove(this->report());
    }
}

// Without close_range and without /proc to list the descriptors, they are
// closed up to the soft RLIMIT_NOFILE.
TEST_F(Hosts, LaunchesRunWithoutProcToo)
{
    if (sanitized) GTEST_SKIP() << "the sanitizers' run times need /proc";
    if (!can_unshare({"/usr/bin/unshare", "--mount"})) GTEST_SKIP() << "needs root and a mount namespace";
    subreaper reaper;
    std::vector<std::string> outer = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                      "mount -t tmpfs none /proc && exec \"$@\"", "sh"};
    auto filter = refusing(newer_calls);
    outer.insert(outer.end(), filter.begin(), filter.end());
    expect_launches_run(outer, "no /proc");
}

// A host that refuses prctl: the parent-death setting is lost, which start
// says on the process channel, and the program runs.
TEST_F(Hosts, ARefusedParentDeathSettingIsAWarning)
{
    set_env(env, "VORNDEBUG", "warn+process");
    set_env(env, "PROBE_EXIT", "3");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"/wait", "/b", "prog"}, {"/wait", "prog"}, {"/wait", "notes.txt"}}) {
        auto result = start(refusing({"prctl:EPERM"}), args);
        EXPECT_EQ(result.exit_code, 3) << args.back() << result.out << result.err;
        EXPECT_NE(result.err.find("warn:process:"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("parent-death"), std::string::npos) << result.err;
        EXPECT_TRUE(std::filesystem::exists(report())) << args.back();
        std::filesystem::remove(report());
    }
}

namespace {

/// A program that orphans a subshell at once, which ends with 9 a moment
/// later; it ends with 5 once the subshell's /proc entry has gone (it was
/// reaped), with 1 if it is still there after 5 s. Its pid comes through
/// a pipe: a file would be written in /bin, the directory /unix runs the
/// shell in, which every run at the same time shares.
const std::vector<std::string> orphan_maker = {
    "/wait", "/b", "/unix", "/bin/sh", "-c",
    "pid=$(sh -c '(sleep 0.2; exit 9) >/dev/null & echo $!') i=0\n"
    "while [ -e /proc/$pid ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done\n"
    "[ -e /proc/$pid ] && exit 1\n"
    "exit 5\n"};

}  // namespace

// As PID 1 or a child subreaper, start reaps every orphan that ends while
// it waits, and ends with its own child's code, not an orphan's.
TEST_F(Hosts, AsPid1StartReapsOrphans)
{
    if (!can_unshare(pid_namespace)) GTEST_SKIP() << "needs root and a PID namespace";
    auto result = start(pid_namespace, orphan_maker);
    EXPECT_EQ(result.exit_code, 5) << "1: the orphan is still a zombie" << result.out << result.err;
}

TEST_F(Hosts, AsASubreaperStartReapsOrphans)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) _exit(125);
        std::vector<std::string> argv = {start_binary()};
        argv.insert(argv.end(), orphan_maker.begin(), orphan_maker.end());
        exec_argv(argv, env);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << "1: the orphan is still a zombie; status " << status;
}

// The kernel drops the default action of a signal to a namespace's first
// process: start, ended by SIGTERM, ends its child and exits with 143.
TEST_F(Hosts, AsPid1AStartEndedBySigtermExitsWith143)
{
    if (!can_unshare(pid_namespace)) GTEST_SKIP() << "needs root and a PID namespace";
    subreaper reaper;
    probe_hold held(dir / "hold");
    held.hold(env);
    std::vector<std::string> argv = pid_namespace;
    argv.insert(argv.end(), {start_binary(), "/wait", "/b", dos_path(prog())});
    pid_t unshare = fork();
    if (unshare == 0) {
        exec_argv(argv, env);
        _exit(127);
    }
    auto report = wait_for_probe_report(this->report());
    ASSERT_TRUE(report);
    auto starts = children_of(unshare);
    ASSERT_EQ(starts.size(), 1u);
    kill(starts[0], SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(unshare, &status, 0), unshare);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 143);
}

// On a noexec mount an executable is still one: exec's refusal is reported
// as it is, and a desktop entry whose program lies there is not
// installed, as in GIO, so the next handler opens the document.
TEST_F(Hosts, ANoexecMountRefusesToRunWhatIsThere)
{
    if (!can_unshare({"/usr/bin/unshare", "--mount"})) GTEST_SKIP() << "needs root and a mount namespace";
    std::filesystem::create_directory(dir / "noexec");
    std::vector<std::string> outer = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                      "mount -t tmpfs -o noexec none noexec && cp \"$0\" noexec/prog && "
                                      "exec \"$@\"",
                                      probe_binary()};
    auto result = start(outer, {"/wait", "/b", "noexec\\prog"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("Access is denied."), std::string::npos) << result.out << result.err;
    EXPECT_FALSE(std::filesystem::exists(report()));

    write_file(dir / "data/applications/there.desktop",
               "[Desktop Entry]\nType=Application\nName=N\nExec=\"" + dir / "noexec/prog" +
                   "\" --there %f\nMimeType=text/plain;\n");
    write_file(dir / "config/mimeapps.list",
               "[Default Applications]\ntext/plain=there.desktop;text.desktop;\n");
    result = start(outer, {"/wait", "notes.txt"});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    auto report = read_probe_report(this->report());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv, (std::vector<std::string>{prog(), "--text", notes()}));
}
