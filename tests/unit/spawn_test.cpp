// The spawner, waiting and jobs, on real processes: exec failures come back
// at once as Win32 errors, exit statuses are kept, handles follow the
// inheritance asked for, on both the posix_spawn and the clone path.

#include "process.h"
#include "signals.h"
#include "spawner.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SpawnTest : public ::testing::TestWithParam<bool> {
protected:
    /// Spawns argv on the path this test is run for: a nice value of its
    /// own takes the clone spawner, none takes posix_spawn (unless the
    /// child must die with this process, which only the clone spawner can
    /// set up).
    HANDLE spawn(std::vector<std::string> argv, bool inherit = false, bool handle_kept = false)
    {
        vorn::spawn_request request;
        request.image = argv[0];
        request.argv = std::move(argv);
        request.inherit_fds = inherit;
        request.handle_kept = handle_kept;
        vorn::spawn_extras extras;
        if (GetParam()) extras.nice = extras.fallback_nice = 0;
        return vorn::spawn_process_with(request, extras);
    }

    DWORD run(std::vector<std::string> argv, bool inherit = false)
    {
        HANDLE process = spawn(std::move(argv), inherit);
        EXPECT_TRUE(process) << GetLastError();
        if (!process) return ~0u;
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        DWORD code = ~0u;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        CloseHandle(process);
        return code;
    }

    /// For the programs a test writes.
    temp_dir scratch_;
    const std::string dir_ = scratch_.path();
};

}  // namespace

TEST_P(SpawnTest, ExecFailuresComeBackAsWin32Errors)
{
    struct {
        std::string image;
        DWORD error;
    } cases[] = {
        {dir_ + "/missing", ERROR_FILE_NOT_FOUND},
        {scratch_.write("not-executable", "#!/bin/sh\n", 0644), ERROR_ACCESS_DENIED},
        {dir_, ERROR_ACCESS_DENIED},
        {scratch_.write("text", "echo hello\n", 0755), ERROR_BAD_EXE_FORMAT},
        {scratch_.write("bad-elf", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, 'x'), 0755),
         ERROR_BAD_EXE_FORMAT},
    };
    for (const auto &c : cases) {
        SetLastError(0);
        EXPECT_EQ(spawn({c.image}), nullptr) << c.image;
        EXPECT_EQ(GetLastError(), c.error) << c.image;
    }
}

TEST_P(SpawnTest, WaitingKeepsTheExitCode)
{
    struct {
        const char *script;
        DWORD code;
    } cases[] = {
        {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255},
        {"kill -KILL $$", 128 + SIGKILL}, {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto &c : cases) {
        HANDLE process = spawn({"/bin/sh", "-c", c.script});
        ASSERT_TRUE(process);
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        DWORD code = ~0u;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, c.code) << c.script;
        // Asking again gives the same: the status is kept, not lost.
        EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, c.code) << c.script;
        CloseHandle(process);
    }
}

TEST_P(SpawnTest, TimeoutsAndStillActive)
{
    HANDLE process = spawn({"/bin/sleep", "30"});
    ASSERT_TRUE(process);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(process, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    auto *object = vorn::handle_cast<vorn::process_object>(process);
    ASSERT_EQ(vorn::signal_process(object, SIGTERM), 0);
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 128u + SIGTERM);
    CloseHandle(process);
}

TEST_P(SpawnTest, OnlyStandardFdsUnlessInheriting)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // without close-on-exec, as an inheritable handle is
    std::string probe = "test -e /proc/self/fd/" + std::to_string(fds[0]);
    EXPECT_EQ(run({"/bin/sh", "-c", probe}), 1u);
    EXPECT_EQ(run({"/bin/sh", "-c", probe}, true), 0u);
    EXPECT_EQ(run({"/bin/sh", "-c", "test -e /proc/self/fd/0 && test -e /proc/self/fd/2"}), 0u);
    close(fds[0]);
    close(fds[1]);
}

TEST_P(SpawnTest, KillOnJobCloseEndsTheJobsProcess)
{
    HANDLE process = spawn({"/bin/sleep", "30"});
    ASSERT_TRUE(process);
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_TRUE(job);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info)));
    ASSERT_TRUE(AssignProcessToJobObject(job, process));
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(CloseHandle(job));
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 128u + SIGKILL);
    CloseHandle(process);
}

namespace {

/// A job that kills its processes on close.
HANDLE kill_on_close_job()
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    EXPECT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info)));
    return job;
}

bool blocked_here(int sig)
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, sig);
}

/// The "SigXxx:" line of /proc/self/status, as written there.
std::string status_line(const std::string &name)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
    return "";
}

}  // namespace

// From the moment a job is set to kill on close, before it holds any
// process, the terminating signals are held back; a process started
// meanwhile still gets the mask and the dispositions this process was
// given (SIGINT, ignored here meanwhile, among them), before and after the
// job holds a process, and closing the job lets them through again.
TEST_P(SpawnTest, SignalsHeldFromTheJobsCreationAndNotPassedOn)
{
    ASSERT_FALSE(blocked_here(SIGTERM));
    std::string given_mask = status_line("SigBlk"), given_ignored = status_line("SigIgn");
    HANDLE job = kill_on_close_job();
    EXPECT_TRUE(blocked_here(SIGTERM));
    EXPECT_TRUE(blocked_here(SIGHUP));
    EXPECT_FALSE(blocked_here(SIGSEGV));  // a mask cannot hold back a fault
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));

    std::string script = scratch_.write("state",
                                        "#!/bin/sh\ngrep -q '^SigBlk:[[:space:]]*" + given_mask +
                                            "$' /proc/self/status && grep -q '^SigIgn:[[:space:]]*" +
                                            given_ignored + "$' /proc/self/status\n",
                                        0755);
    for (bool handle_kept : {false, true}) {
        HANDLE process = spawn({script}, false, handle_kept);
        ASSERT_TRUE(process);
        ASSERT_TRUE(AssignProcessToJobObject(job, process));
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        DWORD code = ~0u;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, 0u) << "handle kept " << handle_kept;
        CloseHandle(process);
    }

    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
    ASSERT_TRUE(CloseHandle(job));
    EXPECT_FALSE(blocked_here(SIGTERM));
}

// A process spawned while a job is set to kill on close, for a caller that
// keeps its handle, dies with this process, even of SIGKILL (which no
// handler sees); without such a job, or with its handle let go, it lives on.
TEST_P(SpawnTest, AChildSpawnedWhileAJobKillsOnCloseDiesWithItsParent)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct {
        bool job, handle_kept, dies;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto &c : cases) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t parent = fork();
        if (parent == 0) {
            if (c.job) kill_on_close_job();
            HANDLE sleeper = spawn({"/bin/sleep", "30"}, false, c.handle_kept);
            pid_t pid = sleeper ? vorn::handle_cast<vorn::process_object>(sleeper)->pid : 0;
            if (::write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
            for (;;) pause();
        }
        close(report[1]);
        pid_t child = 0;
        ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        close(report[0]);
        ASSERT_GT(child, 0);
        int fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(fd, 0);
        kill(parent, SIGKILL);
        waitpid(parent, nullptr, 0);
        pollfd ended = {fd, POLLIN, 0};
        EXPECT_EQ(poll(&ended, 1, c.dies ? 1000 : 0), c.dies ? 1 : 0)
            << "job " << c.job << ", handle kept " << c.handle_kept;
        close(fd);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Where no signalfd can be made (no descriptor left), the job catches its
// signals with handlers instead of holding them back.
TEST_P(SpawnTest, WithoutASignalfdTheJobsSignalsAreCaught)
{
    if (START_SANITIZED)
        GTEST_SKIP() << "the sanitizers' own run time needs the descriptors this test takes away";
    pid_t tester = fork();
    if (tester == 0) {
        HANDLE sleeper = spawn({"/bin/sleep", "5"});
        if (!sleeper) _exit(2);
        int last = vorn::handle_cast<vorn::process_object>(sleeper)->pidfd;
        rlimit none{static_cast<rlim_t>(last + 1), static_cast<rlim_t>(last + 1)};
        setrlimit(RLIMIT_NOFILE, &none);  // every lower descriptor is taken
        if (dup(0) >= 0) _exit(3);
        HANDLE job = kill_on_close_job();
        if (!AssignProcessToJobObject(job, sleeper)) _exit(4);
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        bool caught = !vorn::at_default(now) && !vorn::ignores(now) && !blocked_here(SIGTERM);
        CloseHandle(job);
        _exit(caught ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The job holds the process itself: with its handle closed first, closing
// the job still kills it.
TEST_P(SpawnTest, AJobKillsAProcessWhoseHandleIsClosed)
{
    HANDLE sleeper = spawn({"/bin/sleep", "30"});
    ASSERT_TRUE(sleeper);
    pid_t pid = vorn::handle_cast<vorn::process_object>(sleeper)->pid;
    HANDLE job = kill_on_close_job();
    ASSERT_TRUE(AssignProcessToJobObject(job, sleeper));
    ASSERT_TRUE(CloseHandle(sleeper));
    DWORD code;
    EXPECT_FALSE(GetExitCodeProcess(sleeper, &code));  // the handle is gone at once
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_TRUE(CloseHandle(job));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A host that gives no pidfd: the plain pid names the unreaped child, and
// waits wake on SIGCHLD, through a job's signalfd or without one.
TEST(ProcessHandles, WithoutAPidfdThePlainPidServes)
{
    for (bool in_job : {false, true}) {
        HANDLE job = in_job ? kill_on_close_job() : nullptr;
        pid_t pid = fork();
        if (pid == 0) {
            sigset_t none{};
            sigprocmask(SIG_SETMASK, &none, nullptr);  // the job's hold is ours alone
            execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
            _exit(127);
        }
        auto *object = new vorn::process_object(pid, -1, false);
        HANDLE process = object;
        if (job) {
            ASSERT_TRUE(AssignProcessToJobObject(job, process));
        }
        EXPECT_EQ(WaitForSingleObject(process, 20), WAIT_TIMEOUT) << in_job;
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << in_job;
        ASSERT_EQ(vorn::signal_process(object, SIGTERM), 0);
        EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0) << in_job;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, 128u + SIGTERM) << in_job;
        CloseHandle(process);
        if (job) CloseHandle(job);
    }
}

INSTANTIATE_TEST_SUITE_P(BothSpawners, SpawnTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "clone" : "posix_spawn"; });

TEST(ProcessHandles, BadHandlesFailAtOnce)
{
    DWORD code = 7;
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeProcess(job, &code));  // a job is not a process
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(AssignProcessToJobObject(job, nullptr));
    CloseHandle(job);
    EXPECT_EQ(code, 7u);
}

TEST(ProcessHandles, UnsupportedJobLimitsAreRefused)
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = 0x100;  // a job memory limit
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, 4));
    CloseHandle(job);
}
