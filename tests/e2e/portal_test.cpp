// Opening through the desktop portal from inside a sandbox: a private
// dbus-daemon, a stand-in portal (portal/stand_in_portal.py) that records
// each call and answers as a test asks, and start in a bubblewrap sandbox
// laid out as Flatpak lays one out (/usr read-only, the host's
// applications out of sight, /.flatpak-info, the bus at /run/flatpak/bus).
// Where bubblewrap cannot run, GIO_USE_PORTALS=1 and empty XDG directories
// stand in for the sandbox.

#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>

using namespace e2e;

namespace {

/// A process of the test's own (the bus, the portal, a start that is
/// waited for late), its standard output on a pipe; ended when it goes.
class background {
public:
    background(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const std::string &cwd = "/")
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(out[1], 1);
            dup2(null, 2);
            for (int fd = 3; fd < 1024; fd++) close(fd);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            exec_argv(argv, env);
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~background()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    background(const background &) = delete;
    background &operator=(const background &) = delete;

    pid_t pid() const { return pid_; }

    /// The next line of its output, waiting at most `ms` for it.
    std::string line(int ms = 10000)
    {
        std::string text;
        pollfd ready = {out_, POLLIN, 0};
        char c;
        while (poll(&ready, 1, ms) > 0 && read(out_, &c, 1) == 1 && c != '\n') text.push_back(c);
        return text;
    }

    /// Its exit code (128 + N for signal N), once it has ended within `ms`.
    std::optional<int> exit_code(int ms)
    {
        int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        pollfd ready = {fd, POLLIN, 0};
        bool ended = fd >= 0 && poll(&ready, 1, ms) > 0;
        if (fd >= 0) close(fd);
        int status;
        if (!ended || waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

/// One call the portal recorded.
struct portal_call {
    std::string method, uri;
    std::string file;  ///< OpenFile: DEVICE:INODE of what the descriptor names
    unsigned long flags = 0;
    std::map<std::string, std::string> options;
};

std::vector<portal_call> read_calls(const std::string &record)
{
    std::vector<portal_call> calls;
    std::istringstream in(read_file(record));
    portal_call call;
    for (std::string line; std::getline(in, line);) {
        std::string key = line.substr(0, line.find(' '));
        std::string value = line.size() > key.size() ? line.substr(key.size() + 1) : "";
        if (key == "method")
            call.method = value;
        else if (key == "uri")
            call.uri = value;
        else if (key == "file")
            call.file = value;
        else if (key == "flags")
            call.flags = std::stoul(value, nullptr, 8);
        else if (key == "option")
            call.options[value.substr(0, value.find(' '))] = value.substr(value.find(' ') + 1);
        else if (key == "end")
            calls.push_back(std::exchange(call, {}));
    }
    return calls;
}

/// DEVICE:INODE of a file, as the portal records what a descriptor names.
std::string file_id(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

/// Whether the bus and the stand-in portal can run here.
bool bus_and_portal_run()
{
    static const bool run_here = [] {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0) return false;
        run_options options;
        options.env = minimal_env();
        auto result = run({"/usr/bin/python3", "-c", "from gi.repository import Gio"}, options);
        return result.exited && result.exit_code == 0;
    }();
    return run_here;
}

bool bwrap_runs()
{
    static const bool runs = [] {
        if (access("/usr/bin/bwrap", X_OK) != 0) return false;
        run_options options;
        options.env = minimal_env();
        auto result =
            run({"/usr/bin/bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "/bin/true"}, options);
        return result.exited && result.exit_code == 0;
    }();
    return runs;
}

const char bus_config[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@BUS@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class Portal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bus_and_portal_run())
            GTEST_SKIP()
                << "dbus-daemon or /usr/bin/python3 with gi is missing (tools/deps installs them)";
        for (const char *dir : {"docs/folder", "empty", "bin"})
            std::filesystem::create_directories(root / dir);
        write_file(root / "docs/notes.txt", "just some words\n");
        write_file(root / "flatpak-info", "[Application]\nname=org.example.Start\n");
        install_probe(root / "bin/probe");
        host_env = minimal_env();
        use_private_associations(host_env, root / "assoc");
        std::string config = bus_config;
        config.replace(config.find("@BUS@"), 5, root / "bus");
        write_file(root / "bus.conf", config);
        bus = std::make_unique<background>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + (root / "bus.conf"),
                                     "--nofork", "--print-address=1"},
            minimal_env());
        ASSERT_NE(bus->line(), "") << "dbus-daemon did not start";
    }

    /// The stand-in portal, on the bus once this returns.
    void start_portal(int response, const std::string &answer = "now", bool own_handle = false)
    {
        std::vector<std::string> argv = {
            "/usr/bin/python3", source_dir() + "/tests/e2e/portal/stand_in_portal.py",
            "--address", "unix:path=" + (root / "bus"),
            "--record", record(),
            "--response", std::to_string(response),
            "--answer", answer};
        if (own_handle) argv.push_back("--own-handle");
        portal = std::make_unique<background>(argv, minimal_env());
        ASSERT_EQ(portal->line(), "ready") << "the stand-in portal did not start";
    }

    std::string record() const { return root / "calls"; }

    /// A document's name as start inside the sandbox sees it.
    std::string inside(const std::string &name) const
    {
        return (bwrap_runs() ? std::string("/sandbox/docs") : root.path() + "/docs") + "/" + name;
    }

    /// The environment inside the sandbox, its session bus on the
    /// portal's; `extra` added.
    std::vector<std::string> sandbox_env(const std::vector<std::string> &extra = {}) const
    {
        std::vector<std::string> env = bwrap_runs() ? minimal_env() : host_env;
        if (bwrap_runs()) {
            set_env(env, "PATH", "/app/bin:/usr/bin:/bin");
            set_env(env, "HOME", "/sandbox/home");
            set_env(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/flatpak/bus");
        } else {
            set_env(env, "PATH", root / "bin" + ":/usr/bin:/bin");
            set_env(env, "GIO_USE_PORTALS", "1");
            set_env(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "bus"));
        }
        for (const auto &entry : extra) {
            auto equals = entry.find('=');
            if (equals == std::string::npos)
                unset_env(env, entry);
            else
                set_env(env, entry.substr(0, equals), entry.substr(equals + 1));
        }
        return env;
    }

    /// start with these arguments, inside the sandbox, in the documents'
    /// directory.
    std::vector<std::string> sandboxed(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv;
        if (bwrap_runs()) {
            argv = {"/usr/bin/bwrap",
                    "--ro-bind", "/usr", "/usr",
                    "--symlink", "usr/lib", "/lib",
                    "--symlink", "usr/lib64", "/lib64",
                    "--symlink", "usr/bin", "/bin",
                    "--tmpfs", "/usr/share/applications",
                    "--proc", "/proc",
                    "--dev", "/dev",
                    "--tmpfs", "/tmp",
                    "--ro-bind", root / "flatpak-info", "/.flatpak-info",
                    "--bind", root / "bus", "/run/flatpak/bus",
                    "--ro-bind", start_binary(), "/app/bin/start",
                    "--ro-bind", root / "bin/probe", "/app/bin/probe",
                    "--bind", root / "docs", "/sandbox/docs",
                    "--chdir", "/sandbox/docs",
                    "--die-with-parent"};
            if (std::filesystem::exists("/usr/local/share/applications"))
                argv.insert(argv.end(), {"--tmpfs", "/usr/local/share/applications"});
            argv.push_back("/app/bin/start");
        } else {
            argv = {start_binary()};
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    run_result start(const std::vector<std::string> &args,
                     const std::vector<std::string> &extra = {}) const
    {
        run_options options;
        options.env = sandbox_env(extra);
        options.cwd = root / "docs";
        return run(sandboxed(args), options);
    }

    temp_dir root;
    /// start's environment on the host: associations of the test's own.
    std::vector<std::string> host_env;
    std::unique_ptr<background> bus, portal;
};

const std::string failed =
    "Application could not be started, or no application associated with the specified "
    "file.\nShellExecuteEx failed: ";

}  // namespace

TEST_F(Portal, DocumentsFoldersAndUrlsOpenThroughTheirCalls)
{
    start_portal(0);
    const std::string url = "https://example.org/search?q=a+b&lang=en#top";
    struct case_t {
        std::vector<std::string> args;
        std::string method, target;  // the file the descriptor names, or the URL
        std::vector<std::string> extra = {};
    } cases[] = {
        {{"/wait", "notes.txt"}, "OpenFile", root / "docs/notes.txt"},
        {{"notes.txt"}, "OpenFile", root / "docs/notes.txt"},
        {{"/wait", "folder"}, "OpenFile", root / "docs/folder"},
        {{url}, "OpenURI", url, {"XDG_ACTIVATION_TOKEN=focus-42"}},
        // A file: URL is its path, the fragment left out.
        {{"/wait", "file://" + inside("notes.txt") + "#section"},
         "OpenFile",
         root / "docs/notes.txt"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(record());
        auto result = start(c.args, c.extra);
        std::string name = c.args.back();
        EXPECT_EQ(result.exit_code, 0) << name << "\n" << result.out << result.err;
        EXPECT_EQ(result.out + result.err, "") << name;
        auto calls = read_calls(record());
        ASSERT_EQ(calls.size(), 1u) << name;
        EXPECT_EQ(calls[0].method, c.method) << name;
        EXPECT_EQ(c.method == "OpenFile" ? calls[0].file : calls[0].uri,
                  c.method == "OpenFile" ? file_id(c.target) : c.target)
            << name;
        if (c.method == "OpenFile") {
            // Opened to read, as GIO opens it: never O_PATH, which the
            // portal refuses, and blocking.
            EXPECT_EQ(calls[0].flags & O_ACCMODE, static_cast<unsigned long>(O_RDONLY)) << name;
            EXPECT_EQ(calls[0].flags & (O_PATH | O_NONBLOCK), 0u) << name;
        }
        EXPECT_TRUE(
            std::regex_match(calls[0].options["handle_token"], std::regex("start_[0-9a-f]{16}")))
            << name << ": " << calls[0].options["handle_token"];
        EXPECT_EQ(calls[0].options.size(), c.extra.empty() ? 1u : 2u) << name;
        if (!c.extra.empty()) {
            EXPECT_EQ(calls[0].options["activation_token"], "focus-42");
        }
    }
}

TEST_F(Portal, EachResponseIsAnExitCodeAndTheFirstAnswerIsFinal)
{
    struct case_t {
        int response;
        int exit_code;
        std::string text;
    } cases[] = {
        {0, 0, ""},
        {1, 1, failed + "The choice of an application was cancelled.\n"},
        {2, 1, failed + "The desktop portal could not open it.\n"},
    };
    for (const auto &c : cases) {
        start_portal(c.response);
        std::filesystem::remove(record());
        // A refused URL is tried again with each PATHEXT extension: the
        // portal, once it has answered, is not asked again.
        auto result = start({"https://example.org/?q=1"});
        EXPECT_EQ(result.exit_code, c.exit_code) << c.response;
        EXPECT_EQ(result.out + result.err, c.text) << c.response;
        EXPECT_EQ(read_calls(record()).size(), 1u) << c.response;
    }
}

TEST_F(Portal, StartWaitsForALateAnswerWhereverTheRequestLives)
{
    // An older portal puts the request where it likes, and says where.
    for (bool own_handle : {false, true}) {
        start_portal(0, "late", own_handle);
        std::filesystem::remove(record());
        // Without /wait too: start ends only once the portal has answered.
        background waiting(sandboxed({"notes.txt"}), sandbox_env(), root / "docs");
        ASSERT_TRUE(eventually([&] { return read_calls(record()).size() == 1; })) << own_handle;
        EXPECT_EQ(waiting.exit_code(0), std::nullopt) << "start ended before the answer";
        kill(portal->pid(), SIGUSR1);
        if (!own_handle) {
            EXPECT_EQ(waiting.exit_code(20000), 0);
            continue;
        }
        // start can match a path of the portal's choosing only once the
        // call's reply has named it: an answer sent before that is lost,
        // as with any such portal, so this one answers until start hears.
        std::optional<int> code;
        EXPECT_TRUE(eventually([&] {
            kill(portal->pid(), SIGUSR1);
            return (code = waiting.exit_code(50)).has_value();
        }));
        EXPECT_EQ(code, 0);
    }
}

TEST_F(Portal, APortalThatLeavesBeforeItAnswersIsAFailure)
{
    // "leave": the call returns its handle, and no Response follows;
    // "vanish": the call itself is never returned.
    for (const char *answer : {"leave", "vanish"}) {
        start_portal(0, answer);
        auto result = start({"/wait", "notes.txt"});
        EXPECT_EQ(result.exit_code, 1) << answer;
        EXPECT_EQ(result.out + result.err,
                  failed + "The desktop portal left the session bus before it answered.\n")
            << answer;
    }
}

TEST_F(Portal, NoPortalOrNoBusIsNamed)
{
    const std::string no_bus =
        failed + "There is no session bus to reach the desktop portal through.\n";
    std::string missing_socket = bwrap_runs() ? "/run/flatpak/no-bus" : root / "no-bus";
    std::string runtime_dir = bwrap_runs() ? "/tmp" : root / "empty";
    struct case_t {
        const char *what;
        std::vector<std::string> extra;
        std::string text;
    } cases[] = {
        {"no portal",
         {},
         failed +
             "The desktop portal (org.freedesktop.portal.Desktop) is not on the session bus.\n"},
        {"an address that names nothing",
         {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + missing_socket},
         no_bus},
        {"no address, no bus in XDG_RUNTIME_DIR",
         {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime_dir},
         no_bus},
        // Never a bus of start's own making.
        {"an autolaunch address", {"DBUS_SESSION_BUS_ADDRESS=autolaunch:"}, no_bus},
    };
    for (const auto &c : cases) {
        auto result = start({"/wait", "notes.txt"}, c.extra);
        EXPECT_EQ(result.exit_code, 1) << c.what;
        EXPECT_EQ(result.out + result.err, c.text) << c.what;
    }
}

TEST_F(Portal, ProgramsAndClassesNeverGoThroughIt)
{
    start_portal(0);
    auto program = start({"/wait", "/b", "probe"}, {"PROBE_EXIT=7"});
    EXPECT_EQ(program.exit_code, 7) << program.err;
    auto with_class = start({"/ProgIDOpen", "nothing.desktop", "notes.txt"});
    EXPECT_EQ(with_class.exit_code, 1);
    EXPECT_EQ(with_class.out + with_class.err,
              failed +
                  "No application is associated with the specified file for this operation.\n");
    EXPECT_EQ(read_calls(record()).size(), 0u);
}

TEST_F(Portal, OnTheHostNoBusIsTouched)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (tools/deps installs it)";
    start_portal(0);
    std::vector<std::string> env = host_env;
    // A live bus with a portal on it, which a host start must leave alone.
    set_env(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "bus"));
    // LeakSanitizer cannot run under ptrace; the other tests look for leaks.
    const char *asan = getenv("ASAN_OPTIONS");
    set_env(env, "ASAN_OPTIONS",
            asan && *asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0");
    struct case_t {
        const char *what;
        bool handler;
        int exit_code;
    } cases[] = {{"a handler", true, 0}, {"no handler", false, 1}};
    for (const auto &c : cases) {
        std::filesystem::remove(root / "assoc/data/applications/text.desktop");
        if (c.handler)
            write_file(root / "assoc/data/applications/text.desktop",
                       "[Desktop Entry]\nType=Application\nName=Text\nExec=" +
                           (root / "bin/probe") + " %f\nMimeType=text/plain;\n");
        run_options options;
        options.env = env;
        options.cwd = root / "docs";
        auto result = run({"/usr/bin/strace", "-f", "-qq", "-e", "trace=connect", "-o",
                           root / "trace", start_binary(), "/wait", "notes.txt"},
                          options);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.what << "\n" << result.err;
        EXPECT_EQ(read_file(root / "trace").find("connect("), std::string::npos)
            << c.what << ":\n"
            << read_file(root / "trace");
    }
    EXPECT_EQ(read_calls(record()).size(), 0u);
}

TEST_F(Portal, ASnapUsesItWhenStrictlyConfinedWithTheDesktopPlugConnected)
{
    start_portal(0);
    std::filesystem::create_directories(root / "snap/meta");
    std::filesystem::create_directories(root / "snapctl");
    struct case_t {
        std::string yaml;
        int snapctl_exit;
        bool gio_use_portals;
        bool portal;
    } cases[] = {
        {"name: viewer\nconfinement: strict\n", 0, false, true},
        // snapd's default confinement is strict.
        {"name: viewer\n", 0, false, true},
        // Inside a strict Snap the plug decides, not GIO_USE_PORTALS.
        {"name: viewer\nconfinement: strict\n", 1, true, false},
        {"name: viewer\nconfinement: classic\n", 0, false, false},
        // Only a top-level key counts.
        {"name: viewer\napps:\n  confinement: strict\nconfinement: 'classic'\n", 0, false, false},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(record());
        write_file(root / "snap/meta/snap.yaml", c.yaml);
        write_file(root / "snapctl/snapctl",
                   "#!/bin/sh\n[ \"$*\" = 'is-connected desktop' ] && exit " +
                       std::to_string(c.snapctl_exit) + "\nexit 3\n",
                   0755);
        std::vector<std::string> env = host_env;
        set_env(env, "PATH", root / "snapctl" + ":/usr/bin:/bin");
        set_env(env, "SNAP", root / "snap");
        set_env(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "bus"));
        if (c.gio_use_portals) set_env(env, "GIO_USE_PORTALS", "1");
        run_options options;
        options.env = env;
        options.cwd = root / "docs";
        auto result = run_start({"/wait", "notes.txt"}, options);
        EXPECT_EQ(result.exit_code, c.portal ? 0 : 1) << c.yaml << result.out;
        EXPECT_EQ(read_calls(record()).size(), c.portal ? 1u : 0u) << c.yaml;
    }
}
