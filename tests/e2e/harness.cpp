/*
 * Starts a program in a forked child with a chosen environment, working directory and descriptors,
 * collects its output and exit status, and parses the line-based report that a probe writes.
 * run_start fills in defaults and passes to run, which forks; exec_child sets up descriptors 0 to
 * 2 and execs, while the parent reads both pipes until they close or the deadline passes. Tests
 * build an environment first, starting from minimal_env and editing it through set_env, since a
 * child gets nothing else. The rest prepares files, holds probes on a FIFO, and looks at processes
 * through /proc and pidfds.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

// The tests begin from the signal state a shell gives its foreground job:
// every signal at its default, none blocked (as ctest runs them). Run from
// a caller that ignores some (a script's background job ignores SIGINT and
// SIGQUIT, nohup SIGHUP), the program would hand that down to start and
// the probe, and a test of Ctrl+C would wait for ever. A test that needs a
// signal ignored or blocked sets it itself.
const bool signals_at_their_defaults = [] {
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction action {};
        // Exec puts a caught signal back to its default but keeps an ignored one ignored, so the
        // ignored ones are what must be reset here.
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    return true;
}();

}  // namespace

std::string start_binary() { return START_BINARY; }
std::string probe_binary() { return PROBE_BINARY; }
std::string refuse_binary() { return REFUSE_BINARY; }
std::string source_dir() { return SOURCE_DIR; }
std::string build_dir() { return BUILD_DIR; }

std::vector<std::string> minimal_env()
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    if (const char *home = getenv("HOME")) env.push_back(std::string("HOME=") + home);
    if (const char *tmp = getenv("TMPDIR")) env.push_back(std::string("TMPDIR=") + tmp);
    // Sanitizer settings of the test run reach start too.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char *value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

void set_env(std::vector<std::string> &env, const std::string &name, const std::string &value)
{
    // Removing first keeps one entry per name; with two, which one the child sees would depend on
    // how it searches.
    unset_env(env, name);
    env.push_back(name + "=" + value);
}

void unset_env(std::vector<std::string> &env, const std::string &name)
{
    std::erase_if(env, [&](const std::string &entry) {
        // The "=" is part of the comparison: removing PATH compares five characters with "PATH=",
        // so PATH_X=1 stays. An entry shorter than that cannot match.
        return entry.compare(0, name.size() + 1, name + "=") == 0;
    });
}

namespace {

void drain(int fd, std::string *into)
{
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) into->append(buffer, n);
}

// Runs between fork and exec and never returns. It leaves through _exit, so the exit handlers and
// stdio buffers copied from the test process are not run or flushed twice. Code 125 means the
// setup failed, 127 that the exec did.
[[noreturn]] void exec_child(const std::vector<std::string> &argv, const run_options &options,
                             int in_fd, int out_fd, int err_fd)
{
    if (options.close_stdin) {
        close(0);
    } else {
        dup2(in_fd, 0);
    }
    if (options.close_stdout) {
        close(1);
    } else if (!options.stdout_path.empty()) {
        // Opened before the chdir below, so a relative stdout_path is taken from the test's
        // directory, while a relative argv[0] is looked up from options.cwd.
        int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(125);
        dup2(fd, 1);
        // With close_stdin set, open may have returned the freed descriptor 0; this close leaves
        // standard input closed again.
        close(fd);
    } else {
        dup2(out_fd, 1);
    }
    dup2(err_fd, 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(125);
    // Close everything else, so the child sees only what a test gives it.
    for (int fd = 3; fd < 1024; fd++) close(fd);
    // run ignores SIGPIPE in the test process once it has input to write, and an ignored signal
    // would pass through fork and exec to later children.
    signal(SIGPIPE, SIG_DFL);
    exec_argv(argv, options.env);
    _exit(127);
}

}  // namespace

// The arrays point into the strings of argv and env, which must stay unchanged until execve.
// args[0] is used as a path, with no search of PATH.
void exec_argv(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    std::vector<char *> args, envp;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
}

run_result run(const std::vector<std::string> &argv, const run_options &options)
{
    run_result result;
    int in[2], out[2], err[2];
    // Close-on-exec covers the original descriptors; the copies dup2 makes in the child do not
    // have the flag, so they survive the exec.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) exec_child(argv, options, in[0], out[1], err[1]);
    // The parent must give up the child's ends: while it held a write end itself, its reads would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!options.close_stdin && !options.input.empty()) {
        // A child may end without reading its input; the write then fails with EPIPE instead of
        // killing the test process.
        signal(SIGPIPE, SIG_IGN);
        [[maybe_unused]] ssize_t n = write(in[1], options.input.data(), options.input.size());
    }
    close(in[1]);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    // The loop waits for both pipes to close, not for the child to end: a descendant that keeps
    // one open holds run here until the deadline.
    while (open_fds > 0) {
        int wait_ms = -1;
        if (options.timeout_ms > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Clamped because poll takes a negative timeout as no limit. With a limit of 20000 and
            // 150 ms gone, 19850 is left; 5 ms past the deadline gives 0, which still picks up
            // output that is ready.
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int ready = poll(fds, 2, wait_ms);
        if (ready == 0) {
            result.timed_out = true;
            // The child has not been waited for yet, so its pid cannot have passed to another
            // process, even if it has already ended.
            kill(pid, SIGKILL);
            break;
        }
        if (ready < 0 && errno == EINTR) continue;
        for (auto &p : fds) {
            // A closed pipe can report POLLHUP without POLLIN; it must still be read, as the read
            // returning 0 is what retires it.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = read(p.fd, buffer, sizeof(buffer));
            if (n > 0) {
                (p.fd == out[0] ? result.out : result.err).append(buffer, n);
            } else {
                close(p.fd);
                // poll skips negative descriptors, so the other pipe can go on alone.
                p.fd = -1;
                open_fds--;
            }
        }
    }
    for (auto &p : fds) {
        if (p.fd >= 0) {
            // A pipe is still open here only after a timeout; this keeps the output written before
            // the kill.
            drain(p.fd, p.fd == out[0] ? &result.out : &result.err);
            close(p.fd);
        }
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // timed_out is independent of these: a child that ended by itself while a descendant held its
    // pipes has both exited and timed_out set.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
    return result;
}

run_result run_start(const std::vector<std::string> &args, const run_options &options)
{
    std::vector<std::string> argv = {start_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    run_options with_env = options;
    // An empty env means the default here, whereas run passes an empty one on as it is.
    if (with_env.env.empty()) with_env.env = minimal_env();
    return run(argv, with_env);
}

void use_private_associations(std::vector<std::string> &env, const std::string &root)
{
    std::filesystem::create_directories(root + "/data/applications");
    std::filesystem::create_directories(root + "/config");
    set_env(env, "XDG_DATA_HOME", root + "/data");
    set_env(env, "XDG_CONFIG_HOME", root + "/config");
    set_env(env, "XDG_CONFIG_DIRS", root + "/config");
    // The system's MIME database, without the system's desktop entries: what
    // handles a type is the test's own choice, whatever this machine has.
    std::filesystem::create_directories(root + "/system");
    // Throws if the link exists, so each root can be prepared once.
    std::filesystem::create_directory_symlink("/usr/share/mime", root + "/system/mime");
    set_env(env, "XDG_DATA_DIRS", root + "/system");
    set_env(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
    unset_env(env, "DISPLAY");
    unset_env(env, "XDG_CURRENT_DESKTOP");
}

void write_file(const std::string &path, const std::string &content, int mode)
{
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the mode changes. chmod then sets the exact mode, whatever the umask.
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

// A file that cannot be opened gives an empty string, not a failure; the callers that poll or read
// /proc rely on that.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void install_probe(const std::string &path)
{
    std::filesystem::copy_file(probe_binary(), path,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
}

// The path must not exist yet, as mkfifo refuses one that does. On failure fd_ stays negative and
// release does nothing.
probe_hold::probe_hold(const std::string &path) : path_(path)
{
    // Read and write: a FIFO opened so on Linux needs no reader yet. Close
    // on exec, so that no child of the test holds the probe too.
    if (mkfifo(path.c_str(), 0600) != 0 || (fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0)
        ADD_FAILURE() << "probe hold " << path << ": " << strerror(errno);
}

probe_hold::~probe_hold() { release(); }

void probe_hold::hold(std::vector<std::string> &env) const { set_env(env, "PROBE_HOLD", path_); }

void probe_hold::release()
{
    if (fd_ >= 0) close(fd_);
    // Makes a second release, such as the destructor's, harmless: the number may by then belong to
    // another open file.
    fd_ = -1;
}

namespace {

// Turns \xHH back into its byte: in a\x20b, the backslash at index 1 yields 0x20, a space, and the
// index moves to 4, then on to b. A sequence cut short by the end of the text is copied as it
// stands.
std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<probe_report> read_probe_report(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "the probe wrote no report at " << path;
        return std::nullopt;
    }
    probe_report report;
    std::string line;
    bool ended = false;
    while (std::getline(in, line)) {
        std::string key = line.substr(0, line.find(' '));
        std::string rest = line.size() > key.size() ? line.substr(key.size() + 1) : "";
        if (key == "argv") {
            // The value follows a first field that is skipped unread; arguments are kept in the
            // order of their lines. Unescaping comes after the split, so an escaped space cannot
            // be taken for a separator.
            report.argv.push_back(unescape(rest.substr(rest.find(' ') + 1)));
        } else if (key == "cwd") {
            report.cwd = unescape(rest);
        } else if (key == "nice") {
            report.nice = std::stoi(rest);
        } else if (key == "pid") {
            report.pid = std::stol(rest);
        } else if (key == "ppid") {
            report.ppid = std::stol(rest);
        } else if (key == "pgid") {
            report.pgid = std::stol(rest);
        } else if (key == "sid") {
            report.sid = std::stol(rest);
        } else if (key == "tpgid") {
            report.tpgid = std::stol(rest);
        } else if (key == "fd") {
            report.fds.push_back(std::stoi(rest));
        } else if (key == "env") {
            auto space = rest.find(' ');
            // "env A" records an empty value, and "noenv A" records nullopt, so a test can tell an
            // empty variable from an unset one.
            report.env[rest.substr(0, space)] =
                space == std::string::npos ? "" : unescape(rest.substr(space + 1));
        } else if (key == "noenv") {
            report.env[rest] = std::nullopt;
        } else if (key == "end") {
            ended = true;
            break;  // the first report of the file
        }
    }
    if (!ended) {
        ADD_FAILURE() << "the probe's report at " << path << " is incomplete";
        return std::nullopt;
    }
    return report;
}

bool probe_report_complete(const std::string &path)
{
    return read_file(path).find("end\n") != std::string::npos;
}

std::optional<probe_report> wait_for_probe_report(const std::string &path)
{
    // The outcome of the wait is not looked at: if the report never becomes whole,
    // read_probe_report fails the test.
    eventually([&] { return probe_report_complete(path); });
    return read_probe_report(path);
}

std::string dos_path(const std::string &unix_path)
{
    std::string out = "Z:";
    for (char c : unix_path) out.push_back(c == '/' ? '\\' : c);
    return out;
}

std::vector<pid_t> children_of(pid_t pid)
{
    std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::istringstream in(read_file(task));
    std::vector<pid_t> children;
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
}

bool ends_within(pid_t pid, int ms)
{
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;  // gone, and reaped already
    pollfd ready = {fd, POLLIN, 0};
    int rc;
    while ((rc = poll(&ready, 1, ms)) < 0 && errno == EINTR) {}
    close(fd);
    if (rc <= 0) return false;
    // Does not block, and fails harmlessly when the process is not our child. For one that is, the
    // exit status is discarded, so a later waitpid cannot fetch it.
    waitpid(pid, nullptr, WNOHANG);
    return true;
}

bool signal_pending(pid_t pid, int sig)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    unsigned long long pending = 0;
    for (std::string line; std::getline(in, line);) {
        // SigPnd holds the signals pending for the thread, ShdPnd those for the whole process;
        // either counts. Both labels are seven characters, and stoull skips the blank after them.
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            pending |= std::stoull(line.substr(7), nullptr, 16);
    }
    // Signal n is bit n - 1: SIGTERM, 15, is bit 14, mask 0x4000. If the process is gone no line
    // was read, and the answer is false.
    return pending & (1ull << (sig - 1));
}

subreaper::subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

subreaper::~subreaper()
{
    // Takes in direct children the test started and has not waited for, not just adopted orphans.
    // SIGKILL cannot be caught, so the wait that follows it ends; a zombie is simply reaped.
    for (pid_t child : children_of(getpid())) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace e2e
