// The terminal while start waits, on a pseudo-terminal whose session start
// leads, as a shell's foreground job would: the child's group gets the
// terminal, Ctrl+C reaches the child and not start, Ctrl+Z stops the child
// and then start with the terminal back in start's group, SIGCONT resumes.

#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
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
    bool launch()
    {
        std::vector<std::string> argv = {start_binary(), "/wait", dos_path(dir / "prog")};
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) return false;
        if (pid == 0) {
            exec_argv(argv, env);
            _exit(127);
        }
        return true;
    }

    static bool eventually(const std::function<bool()> &condition)
    {
        for (int i = 0; i < 1000; i++) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /// The probe's pid, once it runs in the terminal's foreground.
    pid_t child_in_foreground()
    {
        pid_t child = 0;
        eventually([&] {
            if (read_file(dir / "report").find("end\n") == std::string::npos) return false;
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
