// Faults around start: output that cannot be written, the kernel's limits
// on what a child may be given, bytes that are not UTF-8, a working
// directory that is gone, a /d that names no directory. Each ends the way
// the user was promised (the child's code, or exit code 1 and message 103)
// and leaves no zombie behind.

#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

const std::string start_failed =
    "Application could not be started, or no application associated with the specified file.\n"
    "ShellExecuteEx failed: ";

/// A directory with the probe in it, as "probe", and where it reports.
struct probe_dir {
    temp_dir dir;
    std::string probe = dir / "probe";
    std::string report = dir / "report";
    std::vector<std::string> env = minimal_env();

    probe_dir()
    {
        install_probe(probe);
        set_env(env, "PROBE_REPORT", report);
    }
    bool started() const { return std::filesystem::exists(report); }
};

/// How a process started by spawn() ended.
struct ending {
    bool exited = false;
    int code = -1;
    int signal = 0;
};

enum class out_to { file, closed, full, broken_pipe };

struct spawn_options {
    std::vector<std::string> env;
    std::string cwd;
    bool remove_cwd = false;  ///< rmdir the working directory just before exec
    out_to out = out_to::file;
    std::string out_file;  ///< for out_to::file
};

[[noreturn]] void exec_start(const std::vector<std::string> &args, const spawn_options &o, int pipe_end)
{
    if (o.out == out_to::closed) close(1);
    if (o.out == out_to::broken_pipe) dup2(pipe_end, 1);
    if (o.out == out_to::file || o.out == out_to::full) {
        int fd = open(o.out == out_to::full ? "/dev/full" : o.out_file.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
    }
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(125);
    if (o.remove_cwd && rmdir(o.cwd.c_str()) != 0) _exit(125);
    for (int fd = 3; fd < 1024; fd++) close(fd);
    signal(SIGPIPE, SIG_DFL);
    std::vector<std::string> argv = {start_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    exec_argv(argv, o.env);
    _exit(errno == E2BIG ? 124 : 127);
}

ending wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    ending end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

/// Runs start to the end; exit code 124 means that start itself could not
/// be executed (E2BIG).
ending spawn(const std::vector<std::string> &args, const spawn_options &options)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) exec_start(args, options, fds[1]);
    close(fds[0]);  // the reader is gone before start writes anything
    close(fds[1]);
    return wait_for(pid);
}

/// Makes the test the reaper of everything start leaves behind, so that a
/// zombie start did not reap comes here, where it can be seen.
class subreaper : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override
    {
        expect_no_orphans();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    /// Nothing of start's is left: no child reparented to us, dead or alive.
    static void expect_no_orphans()
    {
        int status;
        pid_t left = waitpid(-1, &status, WNOHANG);
        EXPECT_EQ(left, -1) << "a process start left behind: " << left;
    }
};

using Faults = subreaper;

std::string status_line(pid_t pid, const std::string &name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
    return "";
}

}  // namespace

TEST_F(Faults, OutputThatCannotBeWrittenChangesNoExitCode)
{
    // A start failure still ends in 1, and a child's own code still comes
    // back, whatever standard output is; SIGPIPE never kills start.
    for (out_to out : {out_to::closed, out_to::full, out_to::broken_pipe}) {
        probe_dir p;
        spawn_options o{p.env, p.dir.path(), false, out, ""};
        ending failed = spawn({"no-such-program"}, o);
        EXPECT_TRUE(failed.exited) << "signal " << failed.signal;
        EXPECT_EQ(failed.code, 1);

        set_env(o.env, "PROBE_EXIT", "7");
        ending waited = spawn({"/wait", "/b", "probe"}, o);
        EXPECT_TRUE(waited.exited) << "signal " << waited.signal;
        EXPECT_EQ(waited.code, 7);
        EXPECT_TRUE(p.started());
    }
}

TEST_F(Faults, ChildOfStartWithABrokenPipeHasSigpipeAtItsDefault)
{
    // start holds SIGPIPE back for its own writes; its child must not
    // inherit that, or it would never learn that its reader has gone.
    probe_dir p;
    spawn_options o{p.env, p.dir.path(), false, out_to::broken_pipe, ""};
    probe_hold held(p.dir / "hold");
    held.hold(o.env);
    ending end = spawn({"/b", "probe"}, o);
    ASSERT_TRUE(end.exited && end.code == 0) << end.code << " signal " << end.signal;
    auto report = wait_for_probe_report(p.report);
    ASSERT_TRUE(report);
    unsigned long long ignored = std::stoull(status_line(report->pid, "SigIgn"), nullptr, 16);
    unsigned long long blocked = std::stoull(status_line(report->pid, "SigBlk"), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(blocked & (1ull << (SIGPIPE - 1)), 0u);
    kill(report->pid, SIGKILL);
    waitpid(report->pid, nullptr, 0);  // it came to us when start ended
}

TEST_F(Faults, CommandLineOverTheKernelsLimitStartsNothing)
{
    // The child's argv[0] is its full Unix path, longer here than anything
    // start drops from its own command line: so the largest command line
    // that start itself can be given is too large for the child.
    probe_dir p;
    std::string deep = p.dir.path();
    for (int i = 0; i < 12; i++) deep += "/" + std::string(200, 'd');
    std::filesystem::create_directories(deep);
    install_probe(deep + "/probe");
    spawn_options o{p.env, deep, false, out_to::file, p.dir / "out"};

    // 20 arguments of 100 KiB each, and one whose size is searched for.
    std::vector<std::string> args = {"/wait", "/b", "probe"};
    for (int i = 0; i < 20; i++) args.push_back(std::string(100 * 1024, 'a'));
    args.push_back("");
    size_t low = 0, high = 4u << 20;  // low: start runs; high: it cannot
    while (high - low > 1) {
        size_t mid = (low + high) / 2;
        args.back().assign(mid, 'b');
        (spawn(args, o).code == 124 ? high : low) = mid;
    }
    ASSERT_GT(low, 0u) << "start could not be run with any command line of this size";
    args.back().assign(low, 'b');
    std::filesystem::remove(p.report);  // from the runs that fitted
    ending end = spawn(args, o);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 1);
    std::string out = read_file(p.dir / "out");
    EXPECT_EQ(out.rfind(start_failed, 0), 0u) << out.substr(0, 300);
    EXPECT_TRUE(out.ends_with("\n"));
    EXPECT_GT(out.size(), start_failed.size() + 10) << "no system text: " << out;
    EXPECT_FALSE(p.started());
}

TEST_F(Faults, ArgumentsAtTheLimitsReachTheChildWhole)
{
    // One argument as long as Linux lets any argument be (128 KiB with its
    // terminator), and 10,000 arguments, the awkward ones among them.
    std::vector<std::string> longest = {std::string(128 * 1024 - 1, 'x')};
    std::vector<std::string> many;
    const std::string awkward[] = {"", " ", "a b", "\"", "\\", "\\\"", "a\\\\", "\t", "'", "%PATH%"};
    for (int i = 0; i < 10000; i++) many.push_back(i % 10 ? "arg" + std::to_string(i) : awkward[i / 10 % 10]);

    for (const auto &given : {longest, many}) {
        probe_dir p;
        std::vector<std::string> args = {"/wait", "/b", "probe"};
        args.insert(args.end(), given.begin(), given.end());
        spawn_options o{p.env, p.dir.path(), false, out_to::file, p.dir / "out"};
        ending end = spawn(args, o);
        ASSERT_TRUE(end.exited);
        ASSERT_EQ(end.code, 0) << read_file(p.dir / "out").substr(0, 300);
        auto report = read_probe_report(p.report);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->argv.size(), given.size() + 1);
        EXPECT_TRUE(std::equal(given.begin(), given.end(), report->argv.begin() + 1));
    }
}

TEST_F(Faults, BytesThatAreNotUtf8SurviveEveryWayOut)
{
    // In the program's own name, in its arguments and in the environment.
    probe_dir p;
    const std::string bad_dir = p.dir / "dir-\xff\xfe";
    std::filesystem::create_directories(bad_dir);
    install_probe(bad_dir + "/pro\x80" "be");
    const std::vector<std::string> bad = {"\xff", "a\x80z", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                          "\xe2\x82", "ok \xfe space"};
    auto env = p.env;
    set_env(env, "PROBE_ENV", "BAD");
    set_env(env, "BAD", "\xff=\x80\xc3");
    std::vector<std::string> args = {"/wait", "/b", "dir-\xff\xfe/pro\x80" "be"};
    args.insert(args.end(), bad.begin(), bad.end());
    spawn_options o{env, p.dir.path(), false, out_to::file, p.dir / "out"};
    ending end = spawn(args, o);
    ASSERT_TRUE(end.exited);
    ASSERT_EQ(end.code, 0) << read_file(p.dir / "out");
    auto report = read_probe_report(p.report);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv[0], bad_dir + "/pro\x80" "be");
    ASSERT_EQ(report->argv.size(), bad.size() + 1);
    EXPECT_TRUE(std::equal(bad.begin(), bad.end(), report->argv.begin() + 1));
    EXPECT_EQ(report->env["BAD"], "\xff=\x80\xc3");
}

TEST_F(Faults, DeletedWorkingDirectory)
{
    // Nothing can be found in a directory that is gone, but a program named
    // by its full path, or found along PATH, still runs; a missing one is
    // a start failure.
    probe_dir p;
    std::string gone = p.dir / "gone";
    struct {
        std::string file;
        int code;
    } cases[] = {
        {dos_path(p.probe), 5},
        {"probe", 5},  // along PATH
        {"no-such-program", 1},
    };
    for (const auto &c : cases) {
        std::filesystem::create_directory(gone);
        std::filesystem::remove(p.report);
        auto env = p.env;
        set_env(env, "PATH", p.dir.path() + ":/usr/bin:/bin");
        set_env(env, "PROBE_EXIT", "5");
        spawn_options o{env, gone, true, out_to::file, p.dir / "out"};
        ending end = spawn({"/wait", "/b", c.file}, o);
        ASSERT_TRUE(end.exited) << c.file << ": signal " << end.signal;
        EXPECT_EQ(end.code, c.code) << c.file << ": " << read_file(p.dir / "out");
        EXPECT_EQ(p.started(), c.code == 5) << c.file;
        if (c.code == 1) {
            EXPECT_EQ(read_file(p.dir / "out").rfind(start_failed, 0), 0u);
        }
    }
}

TEST_F(Faults, DirectoryOptionThatNamesNoDirectory)
{
    // Message 103 with the text for ERROR_DIRECTORY; the program is not run.
    probe_dir p;
    write_file(p.dir / "plain-file", "x");
    for (const std::string &dir : {dos_path(p.dir / "missing"), dos_path(p.dir / "plain-file"), std::string("Q:\\other-drive")}) {
        std::filesystem::remove(p.report);
        spawn_options o{p.env, p.dir.path(), false, out_to::file, p.dir / "out"};
        ending end = spawn({"/wait", "/b", "/d", dir, "probe"}, o);
        ASSERT_TRUE(end.exited) << dir;
        EXPECT_EQ(end.code, 1) << dir;
        EXPECT_EQ(read_file(p.dir / "out"), start_failed + "The directory name is invalid.\n") << dir;
        EXPECT_FALSE(p.started()) << dir;
    }
}

TEST_F(Faults, PathAndPathextUnsetOrEmpty)
{
    // Without a usable PATH only the current directory is searched; with
    // PATHEXT empty the standard list is used, which a Linux program (no
    // extension) does not match along PATH but a ".exe" does.
    probe_dir p;
    temp_dir elsewhere;
    install_probe(elsewhere / "inpath");
    install_probe(elsewhere / "inpath2.exe");
    struct {
        std::optional<std::string> path, pathext;
        std::string file;
        int code;
    } cases[] = {
        {std::nullopt, std::nullopt, "probe", 3},
        {"", std::nullopt, "probe", 3},
        {std::nullopt, std::nullopt, "inpath", 1},
        {"", std::nullopt, "inpath", 1},
        {elsewhere.path(), std::nullopt, "inpath", 3},
        {elsewhere.path(), "", "inpath2", 3},
        {elsewhere.path(), "", "inpath", 1},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(p.report);
        auto env = p.env;
        set_env(env, "PROBE_EXIT", "3");
        set_env(env, "PROBE_REPORT", p.report);
        if (c.path) set_env(env, "PATH", *c.path);
        else unset_env(env, "PATH");
        if (c.pathext) set_env(env, "PATHEXT", *c.pathext);
        spawn_options o{env, p.dir.path(), false, out_to::file, p.dir / "out"};
        ending end = spawn({"/wait", "/b", c.file}, o);
        std::string label = c.file + " PATH=" + c.path.value_or("(unset)") + " PATHEXT=" +
                            c.pathext.value_or("(unset)");
        ASSERT_TRUE(end.exited) << label;
        EXPECT_EQ(end.code, c.code) << label << ": " << read_file(p.dir / "out");
        EXPECT_EQ(p.started(), c.code == 3) << label;
    }
}

// The Exec-line expander lets a line through whose program word is made of
// deprecated field codes alone ("%D", or "%d %f", where the document itself
// would stand in the program's place); start then crashes (SIGSEGV) on the
// empty argument vector. Disabled until the expander rejects such lines.
TEST_F(Faults, ExecLineWithoutAProgramIsAStartFailure)
{
    for (const std::string &exec : {std::string("%D"), std::string("%d %f")}) {
        temp_dir dir;
        auto env = minimal_env();
        use_private_associations(env, dir.path());
        write_file(dir / "data/applications/broken.desktop",
                   "[Desktop Entry]\nType=Application\nName=Broken\nExec=" + exec + "\nMimeType=text/plain;\n");
        write_file(dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=broken.desktop\n");
        write_file(dir / "notes.txt", "just text\n");
        spawn_options o{env, dir.path(), false, out_to::file, dir / "out"};
        ending end = spawn({"/wait", "notes.txt"}, o);
        ASSERT_TRUE(end.exited) << exec << ": signal " << end.signal;
        EXPECT_EQ(end.code, 1) << exec;
        EXPECT_EQ(read_file(dir / "out").rfind(start_failed, 0), 0u) << exec << ": " << read_file(dir / "out");
    }
}
