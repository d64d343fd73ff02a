// The terminal while start waits, on a pseudo-terminal whose session start
// leads, as a shell's foreground job would: the child's group gets the
// terminal, Ctrl+C reaches the child and not start, Ctrl+Z stops the child
// and then start with the terminal back in start's group, SIGCONT resumes.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace e2e;

namespace {

class Terminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_probe(dir / "prog");
        env = minimal_env();
        set_env(env, "PROBE_REPORT", dir / "report");
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }

    /// start /wait prog in a new session on a pseudo-terminal; false when
    /// none can be had.
    bool launch() { return launch_argv({start_binary(), "/wait", dos_path(dir / "prog")}); }

    /// argv in a new session on a pseudo-terminal, which is its controlling
    /// terminal; false when none can be had.
    bool launch_argv(const std::vector<std::string> &argv)
    {
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) return false;
        if (pid == 0) {
            exec_argv(argv, env);
            _exit(127);
        }
        return true;
    }

    /// The probe's pid, once it runs in the terminal's foreground.
    pid_t child_in_foreground()
    {
        pid_t child = 0;
        eventually([&] {
            if (!probe_report_complete(dir / "report")) return false;
            child = read_probe_report(dir / "report")->pid;
            return tcgetpgrp(master) == child;
        });
        return child;
    }

    temp_dir dir;
    std::vector<std::string> env;
    pid_t pid = -1;
    int master = -1;
};

}  // namespace

TEST_F(Terminal, CtrlCReachesTheChildAndNotStart)
{
    probe_hold held(dir / "hold");
    held.hold(env);
    ASSERT_TRUE(launch());
    ASSERT_NE(child_in_foreground(), 0);
    ASSERT_EQ(write(master, "\x03", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "start itself was ended: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
}

TEST_F(Terminal, CtrlZStopsBothAndSigcontResumes)
{
    probe_hold held(dir / "hold");
    held.hold(env);
    set_env(env, "PROBE_EXIT", "4");
    ASSERT_TRUE(launch());
    pid_t child = child_in_foreground();
    ASSERT_NE(child, 0);

    ASSERT_EQ(write(master, "\x1a", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    // The terminal is back in start's group, as a shell expects of a stopped job.
    EXPECT_EQ(tcgetpgrp(master), pid);

    // fg: the shell continues start, which hands the terminal on and
    // continues its child, which then ends with its own code.
    kill(pid, SIGCONT);
    EXPECT_TRUE(eventually([&] { return tcgetpgrp(master) == child; }));
    held.release();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

namespace {

/// Where start runs, as a shell or a service would run it.
enum class placement {
    foreground,      ///< the foreground job of its controlling terminal
    background,      ///< a background job of that terminal
    no_controlling,  ///< on a terminal, in a session that has none (setsid)
    no_terminal,     ///< on pipes, as from cron
};

const char *name_of(placement where)
{
    switch (where) {
    case placement::foreground: return "in the foreground";
    case placement::background: return "in the background";
    case placement::no_controlling: return "on a terminal that is not the controlling one";
    case placement::no_terminal: return "on no terminal";
    }
    return "?";
}

/// A Terminal=true handler whose program is the probe, opened on a
/// pseudo-terminal where start is placed as asked.
class TerminalHandler : public Terminal {
protected:
    void SetUp() override
    {
        Terminal::SetUp();
        use_private_associations(env, dir.path());
        std::filesystem::create_directories(dir / "bin");
        install_probe(dir / "bin/prog");
        write_file(dir / "data/applications/term.desktop",
                   "[Desktop Entry]\nType=Application\nName=T\nExec=\"" + (dir / "bin/prog") +
                       "\" --edit %f\nMimeType=text/plain;\nTerminal=true\n");
        write_file(dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=term.desktop\n");
        write_file(dir / "notes.txt", "words\n");
        // The fixture's bin alone: no terminal emulator of this machine's.
        set_env(env, "PATH", dir / "bin");
        set_env(env, "PATHEXT", "");
        set_env(env, "PROBE_EXIT", "5");
    }
    void TearDown() override
    {
        if (status_fd >= 0) close(status_fd);
        Terminal::TearDown();
    }

    /// start with these arguments, placed as asked; false when no
    /// pseudo-terminal can be had. On a controlling terminal, start runs
    /// as a shell's job: the session is led by a process of its own, which
    /// outlives start, so that nothing start leaves is ended by the
    /// session's end.
    bool launch_placed(std::vector<std::string> args, placement where)
    {
        args.insert(args.begin(), start_binary());
        if (where == placement::no_controlling) return launch_without_controlling_terminal(args);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0) return false;
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) lead_session(args, where == placement::foreground, fds[1]);
        close(fds[1]);
        status_fd = fds[0];
        return pid > 0 && read(status_fd, &start_pid, sizeof start_pid) == sizeof start_pid;
    }

    /// start's exit code (128 + N for signal N), once it has ended.
    int wait_for_start()
    {
        int status = 0;
        if (status_fd < 0) {
            waitpid(pid, &status, 0);
            pid = -1;
        } else if (read(status_fd, &status, sizeof status) != sizeof status) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /// What was written to the terminal, once the session has ended.
    std::string terminal_output()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        std::string text;
        fcntl(master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        close(master);
        master = -1;
        if (status_fd >= 0) close(status_fd);
        status_fd = -1;
        return text;
    }

    /// The next wait status the session's leader reports; -1 when none comes.
    int next_status()
    {
        int status = -1;
        return read(status_fd, &status, sizeof status) == sizeof status ? status : -1;
    }

    std::pair<int, std::string> finish()
    {
        int code = wait_for_start();
        return {code, terminal_output()};
    }

    pid_t start_pid = -1;
    /// The leader, as a shell's bg: when start stops, the terminal goes
    /// back to the leader's group, start is continued without it, and its
    /// stop is reported before its end.
    bool background_on_stop = false;

private:
    /// The session leader, as a shell: start in a process group of its own,
    /// handed the terminal or not; start's pid and then its wait status go
    /// to `report`, and the leader stays until it is killed.
    [[noreturn]] void lead_session(const std::vector<std::string> &argv, bool foreground, int report)
    {
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            if (foreground) {
                sigset_t ttou;
                sigemptyset(&ttou);
                sigaddset(&ttou, SIGTTOU);
                sigprocmask(SIG_BLOCK, &ttou, nullptr);
                tcsetpgrp(0, getpid());
                sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
            }
            exec_argv(argv, env);
            _exit(127);
        }
        // Nothing of the test's stays open here: a probe hold's last writer
        // is the test's own.
        if (report > 3) close_range(3, report - 1, 0);
        close_range(report + 1, ~0u, 0);
        int status = 0;
        if (write(report, &job, sizeof job) != sizeof job) _exit(1);
        waitpid(job, &status, background_on_stop ? WUNTRACED : 0);
        if (WIFSTOPPED(status)) {
            sigset_t ttou;
            sigemptyset(&ttou);
            sigaddset(&ttou, SIGTTOU);
            sigprocmask(SIG_BLOCK, &ttou, nullptr);
            tcsetpgrp(0, getpgrp());
            kill(-job, SIGCONT);
            if (write(report, &status, sizeof status) != sizeof status) _exit(1);
            waitpid(job, &status, 0);
        }
        if (write(report, &status, sizeof status) != sizeof status) _exit(1);
        for (;;) pause();
    }

    bool launch_without_controlling_terminal(const std::vector<std::string> &argv)
    {
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) return false;
        pid = fork();
        if (pid == 0) {
            setsid();
            for (int fd = 0; fd < 3; fd++) dup2(slave, fd);
            exec_argv(argv, env);
            _exit(127);
        }
        close(slave);
        start_pid = pid;
        return pid > 0;
    }

    int status_fd = -1;
};

}  // namespace

// Where no terminal window can open (no display, or no emulator for one),
// the handler runs in start's own terminal: in start's session, with a
// process group of its own that holds the terminal from its first
// instruction. The shell waits for it, since the two cannot share the
// terminal; start ends with its code under /wait, with 0 without.
TEST_F(TerminalHandler, RunsInStartsOwnTerminalWhereNoWindowCanOpen)
{
    install_probe(dir / "bin/emulator");
    struct {
        const char *display;
        bool emulator;
    } cases[] = {{nullptr, false}, {nullptr, true}, {":7", false}};
    for (const auto &c : cases) {
        for (bool wait : {true, false}) {
            std::string what = std::string(c.display ? "a display" : "no display") +
                               (c.emulator ? ", an emulator" : ", none") + (wait ? ", /wait" : "");
            if (c.display) set_env(env, "DISPLAY", c.display);
            else unset_env(env, "DISPLAY");
            std::filesystem::remove(dir / "bin/x-terminal-emulator");
            if (c.emulator) std::filesystem::create_symlink("emulator", dir / "bin/x-terminal-emulator");
            std::filesystem::remove(dir / "report");
            std::vector<std::string> args = {dos_path(dir / "notes.txt")};
            if (wait) args.insert(args.begin(), "/wait");
            ASSERT_TRUE(launch_placed(args, placement::foreground));
            pid_t session = pid;
            int code = wait_for_start();
            EXPECT_EQ(tcgetpgrp(master), start_pid) << what << ": the terminal was not given back";
            std::string text = terminal_output();
            EXPECT_EQ(code, wait ? 5 : 0) << what << "\n" << text;
            auto report = read_probe_report(dir / "report");
            ASSERT_TRUE(report) << what;
            EXPECT_EQ(report->argv, (std::vector<std::string>{dir / "bin/prog", "--edit", dir / "notes.txt"}))
                << what;
            EXPECT_EQ(report->ppid, start_pid) << what;
            EXPECT_EQ(report->sid, session) << what;
            EXPECT_EQ(report->pgid, report->pid) << what;
            EXPECT_EQ(report->tpgid, report->pgid) << what << ": the handler does not hold the terminal";
        }
    }
}

// With a display and an emulator found, the handler runs in the emulator,
// which is started as a desktop's program is: a session of its own.
TEST_F(TerminalHandler, RunsInTheEmulatorWhereAWindowCanOpen)
{
    install_probe(dir / "bin/x-terminal-emulator");
    set_env(env, "DISPLAY", ":7");
    ASSERT_TRUE(launch_placed({"/wait", dos_path(dir / "notes.txt")}, placement::foreground));
    auto [code, text] = finish();
    EXPECT_EQ(code, 5) << text;
    auto report = read_probe_report(dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv, (std::vector<std::string>{dir / "bin/x-terminal-emulator", "-e", dir / "bin/prog",
                                                      "--edit", dir / "notes.txt"}));
    EXPECT_EQ(report->sid, report->pid);
}

// Without a terminal to hand over (none at all, one that is not start's
// controlling terminal, or start in its background), start fails with a
// reason that names the missing terminal, and starts nothing.
TEST_F(TerminalHandler, FailsWithoutATerminalToHandOver)
{
    for (placement where : {placement::background, placement::no_controlling, placement::no_terminal}) {
        for (bool wait : {true, false}) {
            std::string what = std::string(name_of(where)) + (wait ? ", /wait" : "");
            std::vector<std::string> args = {dos_path(dir / "notes.txt")};
            if (wait) args.insert(args.begin(), "/wait");
            int code;
            std::string text;
            if (where == placement::no_terminal) {
                run_options options;
                options.env = env;
                auto result = run_start(args, options);
                code = result.exit_code;
                text = result.out;
            } else {
                ASSERT_TRUE(launch_placed(args, where)) << what;
                std::tie(code, text) = finish();
            }
            EXPECT_EQ(code, 1) << what << "\n" << text;
            EXPECT_NE(text.find("The application must run in a terminal, and no terminal is available for it."),
                      std::string::npos)
                << what << "\n" << text;
            EXPECT_FALSE(std::filesystem::exists(dir / "report")) << what;
        }
    }
}

// A start waiting for a handler in its terminal holds it as a waiting
// start holds its child: SIGTERM and SIGKILL of start end the handler.
TEST_F(TerminalHandler, WhateverEndsStartEndsTheHandler)
{
    subreaper reaper;
    probe_hold held(dir / "hold");
    held.hold(env);
    for (int sig : {SIGTERM, SIGKILL}) {
        for (bool wait : {true, false}) {
            std::filesystem::remove(dir / "report");
            std::vector<std::string> args = {dos_path(dir / "notes.txt")};
            if (wait) args.insert(args.begin(), "/wait");
            ASSERT_TRUE(launch_placed(args, placement::foreground));
            pid_t handler = child_in_foreground();
            ASSERT_NE(handler, 0) << sig << wait;
            kill(start_pid, sig);
            EXPECT_EQ(wait_for_start(), 128 + sig) << sig << wait;
            // The session lives on: the handler ends by start's end alone.
            EXPECT_TRUE(ends_within(handler, 1000)) << sig << wait;
            terminal_output();
        }
    }
}

// Job control is kept for a handler in start's terminal: Ctrl+Z stops it
// and then start, the terminal back in start's group for the shell; fg
// (SIGCONT to start) hands the terminal over again and resumes the handler.
TEST_F(TerminalHandler, CtrlZStopsTheHandlerAndStart)
{
    subreaper reaper;
    probe_hold held(dir / "hold");
    held.hold(env);
    ASSERT_TRUE(launch_placed({dos_path(dir / "notes.txt")}, placement::foreground));
    pid_t handler = child_in_foreground();
    ASSERT_NE(handler, 0);
    ASSERT_EQ(write(master, "\x1a", 1), 1);
    auto state_of = [](pid_t p) {
        std::string stat = read_file("/proc/" + std::to_string(p) + "/stat");
        auto name_end = stat.rfind(')');
        return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
    };
    EXPECT_TRUE(eventually([&] { return state_of(start_pid) == 'T'; }));
    EXPECT_EQ(state_of(handler), 'T');
    EXPECT_EQ(tcgetpgrp(master), start_pid);

    kill(start_pid, SIGCONT);
    EXPECT_TRUE(eventually([&] { return tcgetpgrp(master) == handler && state_of(handler) != 'T'; }));
    kill(start_pid, SIGTERM);
    EXPECT_EQ(wait_for_start(), 128 + SIGTERM);
    EXPECT_TRUE(ends_within(handler, 1000));
    terminal_output();
}

// A start stopped with its handler and continued in the background (bg)
// leaves the terminal with the shell, which took it back: its handler goes
// on without it, and start takes nothing from the shell when it ends.
TEST_F(TerminalHandler, ContinuedInTheBackgroundItLeavesTheShellTheTerminal)
{
    subreaper reaper;
    probe_hold held(dir / "hold");
    held.hold(env);
    background_on_stop = true;
    ASSERT_TRUE(launch_placed({dos_path(dir / "notes.txt")}, placement::foreground));
    ASSERT_NE(child_in_foreground(), 0);
    ASSERT_EQ(write(master, "\x1a", 1), 1);
    int stopped = next_status();
    ASSERT_TRUE(WIFSTOPPED(stopped)) << stopped;
    held.release();
    EXPECT_EQ(wait_for_start(), 0);
    EXPECT_EQ(tcgetpgrp(master), pid) << "the terminal was taken from the shell";
    terminal_output();
}

// A handler whose program cannot be run fails before it runs: the terminal
// it took as it started is start's again, for the message and the shell.
TEST_F(TerminalHandler, AHandlerThatCannotRunLeavesStartTheTerminal)
{
    write_file(dir / "bin/prog", "no image the system can run\n", 0755);
    ASSERT_TRUE(launch_placed({"/wait", dos_path(dir / "notes.txt")}, placement::foreground));
    int code = wait_for_start();
    EXPECT_EQ(tcgetpgrp(master), start_pid) << "the terminal was left to the failed child";
    std::string text = terminal_output();
    EXPECT_EQ(code, 1) << text;
}
