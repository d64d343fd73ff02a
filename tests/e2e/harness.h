// Running the built start (or any program) under a controlled environment,
// and reading what the probe child reports.
#pragma once

#include "eventually.h"
#include "scratch.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

/// Whether start and the tests are built with AddressSanitizer or
/// ThreadSanitizer, whose run times need what some tests take away
/// (START_SANITIZED: the build says so).
constexpr bool sanitized = START_SANITIZED;

/// Paths of the build, compiled in.
std::string start_binary();
std::string probe_binary();
std::string refuse_binary();
std::string source_dir();
std::string build_dir();

struct run_options {
    /// The whole environment of the child, as "NAME=value" entries; nothing
    /// is inherited. minimal_env() is a good start.
    std::vector<std::string> env;
    /// Working directory; empty: the test's own.
    std::string cwd;
    /// Bytes written to the child's stdin (then closed); ignored when
    /// close_stdin is set.
    std::string input;
    bool close_stdin = false;
    bool close_stdout = false;
    /// Standard output goes to this file instead of a pipe (e.g. /dev/full).
    std::string stdout_path;
    /// Kill the child after this many milliseconds (0: never).
    int timeout_ms = 20000;
};

struct run_result {
    bool exited = false;
    int exit_code = -1;    // when exited
    int term_signal = 0;   // when killed by a signal
    bool timed_out = false;
    std::string out;       // standard output (pipe)
    std::string err;       // standard error
};

/// PATH=/usr/bin:/bin, LANG=C.UTF-8, HOME and TMPDIR of the test, nothing
/// else (no VORNDEBUG, no DISPLAY, no DBUS session).
std::vector<std::string> minimal_env();

/// Replaces or adds NAME=value in env.
void set_env(std::vector<std::string> &env, const std::string &name, const std::string &value);
/// Removes NAME from env.
void unset_env(std::vector<std::string> &env, const std::string &name);

/// In a forked child: execve(argv[0], argv, env). Returns only when the
/// exec failed, with errno set.
void exec_argv(const std::vector<std::string> &argv, const std::vector<std::string> &env);

/// Runs program with argv (argv[0] included) and waits for it.
run_result run(const std::vector<std::string> &argv, const run_options &options = {});

/// Runs start with these arguments (argv[0] is added).
run_result run_start(const std::vector<std::string> &args, const run_options &options = {});

/// A private set of associations under root: desktop entries go to
/// root/data/applications and mimeapps.list to root/config (both made); the
/// system's MIME database stays (its desktop entries do not), and the
/// session bus names a dead socket.
void use_private_associations(std::vector<std::string> &env, const std::string &root);

void write_file(const std::string &path, const std::string &content, int mode = 0644);
std::string read_file(const std::string &path);
/// Copies the probe to path (mode 0755).
void install_probe(const std::string &path);

/// Keeps probes from ending until the test lets them go: a FIFO that a probe
/// given PROBE_HOLD reads until end of file before it ends. The test holds
/// the only write end; release() closes it, and every probe held ends
/// (one that opens the FIFO later ends at once). The destructor releases.
class probe_hold {
public:
    /// Makes the FIFO at path.
    explicit probe_hold(const std::string &path);
    ~probe_hold();
    probe_hold(const probe_hold &) = delete;
    probe_hold &operator=(const probe_hold &) = delete;
    /// Sets PROBE_HOLD in env, so that the probes it starts are held.
    void hold(std::vector<std::string> &env) const;
    void release();

private:
    std::string path_;
    int fd_ = -1;
};

/// What the probe wrote: it reports when PROBE_REPORT names a file.
struct probe_report {
    std::vector<std::string> argv;  // argv[0] included
    std::string cwd;
    int nice = 0;
    long pid = 0, ppid = 0, pgid = 0, sid = 0;
    long tpgid = 0;  // the foreground group of its standard input's terminal, -1 for none
    std::vector<int> fds;                              // open descriptors, ascending
    std::map<std::string, std::optional<std::string>> env;  // PROBE_ENV names
};

/// Parses the report file; fails the calling test if it is missing or bad.
std::optional<probe_report> read_probe_report(const std::string &path);

/// Whether the probe has written its whole report: a child that start did
/// not wait for may have begun it but not finished.
bool probe_report_complete(const std::string &path);
/// The report once it is whole, as read_probe_report parses it.
std::optional<probe_report> wait_for_probe_report(const std::string &path);

/// "Z:\..." form of an absolute Unix path, for naming files to start.
std::string dos_path(const std::string &unix_path);

// ---- processes a test leaves behind ----------------------------------------

/// The children of a process, as /proc lists them (zombies included).
std::vector<pid_t> children_of(pid_t pid);

/// Whether the process has ended, or ends within `ms` milliseconds: its
/// pidfd is polled, nothing sleeps. One that is a child of ours is reaped.
bool ends_within(pid_t pid, int ms);

/// Whether a signal is pending for the process (/proc/PID/status).
bool signal_pending(pid_t pid, int sig);

/// While it lives, this process is the subreaper of its descendants: what a
/// test's start leaves behind comes here, not to a PID 1 that may not reap.
/// What is left when it goes is killed and reaped.
class subreaper {
public:
    subreaper();
    ~subreaper();
    subreaper(const subreaper &) = delete;
    subreaper &operator=(const subreaper &) = delete;
};

}  // namespace e2e
