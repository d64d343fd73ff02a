// Starting an executable: exit codes with and without waiting, the child's
// argv byte for byte, its directory, nice value, process group and open
// descriptors, the machine check, and images that exec refuses.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

using namespace e2e;

namespace {

// Runs start on a probe program that writes down what it was given, then compares that report and
// start's own exit code with what the options call for. gtest builds the fixture anew for each
// test, so the directory, the installed probe and the environment are not shared between tests.
// start() passes env and cwd as they stand at the call, so a test changes them first. The report's
// existence is the evidence that a child ran, so tests with several runs remove it in between: a
// stale one would pass for a new child's.
class Launch : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_probe(prog());
        env = minimal_env();
        set_env(env, "PROBE_REPORT", report());
    }

    std::string prog() const { return dir / "prog"; }
    std::string report() const { return dir / "report"; }

    run_result start(std::vector<std::string> args)
    {
        run_options options;
        options.env = env;
        options.cwd = cwd;
        return run_start(args, options);
    }

    bool ran() const { return std::filesystem::exists(report()); }

    temp_dir dir;
    std::vector<std::string> env;
    std::string cwd;
};

std::string host_machine()
{
    // Zeroed first, so a failed uname leaves an empty name. Whatever is not "aarch64" becomes
    // "amd64": "x86_64" does, and so would an empty name.
    utsname name{};
    uname(&name);
    return std::string(name.machine) == "aarch64" ? "arm64" : "amd64";
}

}  // namespace

TEST_F(Launch, WithoutWaitEndsAtOnceWithZero)
{
    // The hold goes into env before the run, so that the child is still there when its state is
    // read from /proc.
    probe_hold held(dir / "hold");
    held.hold(env);
    // Not 0, so that the child's code cannot be mistaken for start's own.
    set_env(env, "PROBE_EXIT", "3");
    // Output to /dev/null, so that the run ends with start and not with the
    // child, which would hold the harness's pipes.
    run_options options;
    options.env = env;
    // The word "sh" after the script becomes $0, and what follows it becomes "$@". The exec
    // replaces the shell, so the exit code seen here is start's.
    auto result = run({"/bin/sh", "-c", "exec \"$@\" >/dev/null 2>&1", "sh", start_binary(),
                       dos_path(prog())},
                      options);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    // Nothing waits for the child here, so its report may appear only after start has ended; hence
    // a wait, not a single read.
    auto report = wait_for_probe_report(this->report());
    ASSERT_TRUE(report);
    // start has ended while its child is held (running or waiting to be
    // released, not a zombie).
    std::string stat = read_file("/proc/" + std::to_string(report->pid) + "/stat");
    // The state letter follows the name in parentheses: in "123 (prog) S 1" the match is at 9 and
    // the letter at 11. The first match will do because the probe's file name holds no ") ".
    auto state = stat.find(") ");
    ASSERT_NE(state, std::string::npos);
    EXPECT_TRUE(stat[state + 2] == 'S' || stat[state + 2] == 'R') << stat;
    // The child is start's and not this process's, so it is ended by the pid it reported.
    kill(report->pid, SIGKILL);
}

TEST_F(Launch, WaitEndsWithTheChildsCode)
{
    // A child ended by signal N counts as 128 + N: 15 gives 143 and 9 gives 137. 255 is the
    // largest code an exit status can carry.
    struct {
        const char *option, *variable, *value;
        int code;
    } cases[] = {
        {"/wait", "PROBE_EXIT", "0", 0},     {"/wait", "PROBE_EXIT", "3", 3},
        {"/w", "PROBE_EXIT", "255", 255},    {"/exec", "PROBE_EXIT", "3", 3},
        {"/wait", "PROBE_SIGNAL", "15", 143}, {"/exec", "PROBE_SIGNAL", "9", 137},
    };
    for (const auto &c : cases) {
        set_env(env, c.variable, c.value);
        auto result = start({c.option, dos_path(prog())});
        // A variable left set would reach the later cases too, where PROBE_EXIT would stand beside
        // PROBE_SIGNAL.
        unset_env(env, c.variable);
        ASSERT_TRUE(result.exited) << c.option << " " << c.variable << "=" << c.value;
        EXPECT_EQ(result.exit_code, c.code) << c.option << " " << c.variable << "=" << c.value;
        EXPECT_TRUE(ran());
        std::filesystem::remove(report());
    }
}

TEST_F(Launch, ChildGetsItsArgumentsByteForByte)
{
    // These strain quoting and splitting: an empty argument, one of blanks alone, backslashes
    // before a quote and at the end, and bytes that are not UTF-8. "/min" stands after the
    // program, so it belongs to the child and is not an option of start.
    std::vector<std::string> args = {
        "plain", "two words", "", "tab\there", "quote\"inside", "\"", "back\\slash",
        "trailing\\", "space and trailing\\", "\\\\\"", "a\\\\\"b c", "  ", "/min",
        "\xc3\xbcnicode", "\xff\xfe not UTF-8 \x80", "new\nline",
    };
    std::vector<std::string> command = {"/wait", dos_path(prog())};
    command.insert(command.end(), args.begin(), args.end());
    auto result = start(command);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    auto report = read_probe_report(this->report());
    ASSERT_TRUE(report);
    // One more than args, for argv[0]. This must stop the test on a mismatch, since the loop below
    // indexes by args.size().
    ASSERT_EQ(report->argv.size(), args.size() + 1);
    EXPECT_EQ(report->argv[0], prog());  // the image's Unix path
    for (size_t i = 0; i < args.size(); i++) EXPECT_EQ(report->argv[i + 1], args[i]) << i;
}

TEST_F(Launch, DirectoryOptionAndARelativeProgramName)
{
    std::filesystem::create_directory(dir / "work");
    std::filesystem::create_directory(dir / "bin");
    install_probe(dir / "bin/tool");
    cwd = dir.path();
    // The directory may follow /d as the next argument or be joined to it. There is no bin/tool
    // under work, so a search from the child's directory would not find the program.
    for (const std::vector<std::string> &command : {
             std::vector<std::string>{"/wait", "/d", dos_path(dir / "work"), "bin\\tool"},
             std::vector<std::string>{"/wait", "/d" + dos_path(dir / "work"), "bin\\tool"},
         }) {
        auto result = start(command);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 0) << result.out;
        auto report = read_probe_report(this->report());
        ASSERT_TRUE(report);
        EXPECT_EQ(report->cwd, dir / "work");
        // Found against start's own directory, not the child's.
        EXPECT_EQ(report->argv[0], dir / "bin/tool");
        std::filesystem::remove(this->report());
    }
    // A directory that is not one: nothing is started.
    auto result = start({"/wait", "/d", dos_path(prog()), "bin\\tool"});
    EXPECT_EQ(result.exit_code, 1);
    // The loop removed the last report, so one found here could only come from this run.
    EXPECT_FALSE(ran());
}

TEST_F(Launch, PriorityClassesGiveNiceValues)
{
    // Negative nice values take privilege, and the values below are stated for a start that is
    // itself at nice 0.
    if (geteuid() != 0 || getpriority(PRIO_PROCESS, 0) != 0)
        GTEST_SKIP() << "needs root at nice 0 to see every level";
    // With two classes given, the lower priority wins whatever the order: /low before /high gives
    // 19, and /realtime before /abovenormal gives -5.
    struct {
        std::vector<std::string> options;
        int nice;
    } cases[] = {
        {{"/low"}, 19},          {{"/belownormal"}, 10}, {{"/normal"}, 0},
        {{"/abovenormal"}, -5},  {{"/high"}, -10},       {{"/realtime"}, -20},
        {{"/low", "/high"}, 19}, {{"/b", "/realtime", "/abovenormal"}, -5},
    };
    for (const auto &c : cases) {
        std::vector<std::string> command = {"/wait"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.push_back(dos_path(prog()));
        auto result = start(command);
        ASSERT_EQ(result.exit_code, 0) << c.options[0];
        auto report = read_probe_report(this->report());
        ASSERT_TRUE(report);
        EXPECT_EQ(report->nice, c.nice) << c.options[0];
        std::filesystem::remove(this->report());
    }
}

TEST_F(Launch, UnprivilegedGetTheBestLevelAllowed)
{
    rlimit limit{};
    getrlimit(RLIMIT_NICE, &limit);
    // The lowest nice value an unprivileged process may take is 20 minus this limit. At 0 it
    // cannot go below its present value; at 30 it could reach -10, and /high would not stay at 0.
    if (geteuid() != 0 || getpriority(PRIO_PROCESS, 0) != 0 || limit.rlim_cur != 0)
        GTEST_SKIP() << "needs root (to become nobody) at nice 0 with RLIMIT_NICE 0";
    // The probe runs as another user here and must be able to create its report in this directory.
    chmod(dir.path().c_str(), 0777);
    // Classes above normal stay at 0 and start still succeeds; lowering the priority needs no
    // privilege, so 10 and 19 are reached.
    struct {
        const char *option;
        int nice;
    } cases[] = {{"/realtime", 0}, {"/high", 0}, {"/belownormal", 10}, {"/low", 19}};
    for (const auto &c : cases) {
        run_options options;
        options.env = env;
        auto result = run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           start_binary(), "/wait", c.option, dos_path(prog())},
                          options);
        ASSERT_EQ(result.exit_code, 0) << c.option << result.out << result.err;
        auto report = read_probe_report(this->report());
        ASSERT_TRUE(report);
        EXPECT_EQ(report->nice, c.nice) << c.option;
        std::filesystem::remove(this->report());
    }
}

TEST_F(Launch, NewConsoleIsAProcessGroupOfItsOwn)
{
    auto result = start({"/wait", dos_path(prog())});
    ASSERT_EQ(result.exit_code, 0);
    auto own = read_probe_report(report());
    ASSERT_TRUE(own);
    // A process whose group id equals its own pid leads that group.
    EXPECT_EQ(own->pgid, own->pid);
    EXPECT_EQ(own->sid, getsid(0));  // still start's session
    std::filesystem::remove(report());

    for (const char *option : {"/b", "/exec"}) {
        result = start({"/wait", option, dos_path(prog())});
        ASSERT_EQ(result.exit_code, 0) << option;
        auto shared = read_probe_report(report());
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->pgid, getpgrp()) << option;  // start's group, which is ours
        std::filesystem::remove(report());
    }
}

TEST_F(Launch, OnlyExecPassesInheritedDescriptors)
{
    // A shell opens fd 7 without close-on-exec and becomes start.
    auto with_fd7 = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec 7</dev/null; exec \"$@\"", "sh",
                                          start_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        run_options options;
        options.env = env;
        return run(argv, options);
    };
    // Fd 7 gets through with /exec alone. The /b case shows that sharing start's process group
    // does not bring its descriptors along.
    struct {
        std::vector<std::string> args;
        std::vector<int> fds;
    } cases[] = {
        {{"/exec", dos_path(prog())}, {0, 1, 2, 7}},
        {{"/wait", dos_path(prog())}, {0, 1, 2}},
        {{"/wait", "/b", dos_path(prog())}, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        auto result = with_fd7(c.args);
        ASSERT_EQ(result.exit_code, 0) << c.args[0] << result.out << result.err;
        auto report = read_probe_report(this->report());
        ASSERT_TRUE(report);
        // The whole list is compared, so an extra descriptor fails the test as surely as a missing
        // one.
        EXPECT_EQ(report->fds, c.fds) << c.args[0];
        std::filesystem::remove(this->report());
    }
}

TEST_F(Launch, ClosedStdinStaysClosedAndNothingElseLeaks)
{
    run_options options;
    options.env = env;
    // A new descriptor takes the lowest free number, so with 0 closed the first file start opens
    // lands there and, if inherited, would look like the child's standard input.
    options.close_stdin = true;
    auto result = run_start({"/wait", dos_path(prog())}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    auto report = read_probe_report(this->report());
    ASSERT_TRUE(report);
    // Whatever start opened in the free slot 0 was close-on-exec.
    EXPECT_EQ(report->fds, (std::vector<int>{1, 2}));
}

TEST_F(Launch, MachineIsCheckedAgainstTheImage)
{
    // 5 can only be the child's code: start's own failures here end with 1.
    set_env(env, "PROBE_EXIT", "5");
    auto result = start({"/machine", host_machine(), "/wait", dos_path(prog())});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_TRUE(ran());
    std::filesystem::remove(report());

    // The other 64-bit machine, whichever host this is. x86 and arm are never what host_machine()
    // returns, so all three differ from the probe's machine, and x86 is refused on an amd64 host
    // too.
    std::string foreign = host_machine() == "amd64" ? "arm64" : "amd64";
    for (const std::string &machine : {foreign, std::string("x86"), std::string("arm")}) {
        result = start({"/machine", machine, "/wait", dos_path(prog())});
        EXPECT_EQ(result.exit_code, 1) << machine;
        EXPECT_FALSE(result.out.empty()) << machine;
        EXPECT_FALSE(ran()) << machine;
    }
}

TEST_F(Launch, ImagesThatExecRefusesEndInTheStartFailure)
{
    // ELF by its first bytes, so it is taken for an executable; garbage after.
    std::string bad = dir / "bad";
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape. The length 7 is 4 bytes of signature and 3 after it. Mode 0755 leaves the contents
    // as the reason for the refusal.
    write_file(bad, std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(120, '\x5a'), 0755);
    // Puts the trace of process calls on stderr, where the checks below look for it.
    set_env(env, "VORNDEBUG", "+process");
    for (const char *option : {"/wait", "/b"}) {
        auto result = start({option, dos_path(bad)});
        EXPECT_EQ(result.exit_code, 1) << option;
        EXPECT_FALSE(result.out.empty()) << option;
        // Refused by exec, and not handed to the shell after that.
        EXPECT_NE(result.err.find(":CreateProcessW "), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(":shell:"), std::string::npos) << result.err;
    }
}

TEST_F(Launch, RegisteredBinfmtFormatsAreExecutables)
{
    const std::string binfmt = "/proc/sys/fs/binfmt_misc";
    // rfind from position 0 can match only at the very start, which makes it a prefix test.
    if (read_file(binfmt + "/status").rfind("enabled", 0) != 0)
        GTEST_SKIP() << "binfmt_misc is not mounted here";
    // The first enabled entry that matches by magic at offset 0.
    std::string magic;
    for (const auto &entry : std::filesystem::directory_iterator(binfmt)) {
        std::string text = read_file(entry.path());
        auto at = text.find("\nmagic ");
        // The directory also holds "status", which begins with "enabled" but has no magic line.
        // Entries with a mask are passed over, so that the magic is the file's exact first bytes.
        if (text.rfind("enabled", 0) != 0 || text.find("offset 0\n") == std::string::npos ||
            at == std::string::npos || text.find("\nmask ") != std::string::npos)
            continue;
        // "\nmagic " is 7 characters long, so the digits start at at + 7 and run to the line's
        // end. With at = 50 and the next newline at 61, 61 - 50 - 7 = 4 digits are taken, which
        // the loop turns into 2 bytes.
        std::string hex = text.substr(at + 7, text.find('\n', at + 7) - at - 7);
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            magic.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        break;
    }
    if (magic.empty()) GTEST_SKIP() << "no binfmt_misc entry by plain magic is registered";
    std::string file = dir / "foreign";
    write_file(file, magic + std::string(64, '\0'), 0755);
    set_env(env, "VORNDEBUG", "+process");
    // The exit code is left unchecked, since it depends on the interpreter registered on this
    // machine.
    auto result = start({"/b", dos_path(file)});
    // Taken for an executable: CreateProcessW was asked, not the shell.
    EXPECT_NE(result.err.find(":CreateProcessW "), std::string::npos) << result.err;
}
