// start's messages on standard output: the exact bytes to a pipe, a file
// and a terminal, in the locale's character set and language, and exit
// code 1 even where the output cannot be written.

#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <iconv.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace e2e;

namespace {

// Bytes of the English /? text, with each line ended by a line feed alone. Any change to that
// wording changes this number too.
constexpr size_t usage_length = 1425;

// An empty locpath leaves LOCPATH as minimal_env gave it; the tests below pass an empty folder
// instead.
std::vector<std::string> env_with_lang(const std::string &lang, const std::string &locpath = "")
{
    auto env = minimal_env();
    set_env(env, "LANG", lang);
    // A folder without locales: start must not depend on them being built.
    if (!locpath.empty()) set_env(env, "LOCPATH", locpath);
    return env;
}

run_options with_env(std::vector<std::string> env)
{
    run_options options;
    options.env = std::move(env);
    return options;
}

/// bytes (UTF-8) in another character set, as iconv gives it.
std::string recode(const std::string &bytes, const char *to)
{
    iconv_t cd = iconv_open(to, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Room for four bytes out per byte in, cut below to what iconv used: 10 bytes in give 40, and
    // with 33 left over the result is 7 long.
    std::string out(bytes.size() * 4, '\0');
    char *in = const_cast<char *>(bytes.data()), *dst = out.data();
    size_t in_left = bytes.size(), out_left = out.size();
    EXPECT_NE(iconv(cd, &in, &in_left, &dst, &out_left), static_cast<size_t>(-1)) << to;
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

/// How a program started with its stdout on fd ended.
struct ending {
    bool exited = false;
    // Stays -1 when a signal ended the process, a value that no exit status (0 to 255) can equal.
    int code = -1;
    int signal = 0;
};

ending wait_for(pid_t pid)
{
    int status;
    // A signal that arrives during the wait only interrupts it, so the wait is taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    ending e;
    if (WIFEXITED(status)) e.exited = true, e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

/// Starts start with stdout on out_fd (and stderr to err_fd, or /dev/null).
pid_t spawn_start(const std::vector<std::string> &args, const std::vector<std::string> &env,
                  int out_fd, int err_fd = -1)
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    // A new session has no controlling terminal, so start cannot reach the one the tests run from.
    setsid();
    dup2(out_fd, 1);
    int err = err_fd >= 0 ? err_fd : open("/dev/null", O_WRONLY);
    dup2(err, 2);
    // Without this, start would inherit the test's own ends of the pipes and the pseudo-terminal;
    // only 0, 1 and 2 stay open.
    for (int fd = 3; fd < 1024; fd++) close(fd);
    // An ignored SIGPIPE would survive exec and hide a start that dies of it; the default makes
    // the test with the vanished reader mean something.
    signal(SIGPIPE, SIG_DFL);
    std::vector<std::string> argv = {start_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    exec_argv(argv, env);
    // Reached only when exec fails. _exit keeps the forked copy of the test program from running
    // its exit handlers, and 127 cannot pass for the expected 1.
    _exit(127);
}

struct terminal_run {
    std::string out;
    std::string err;
    ending end;
};

/// Runs start on a pseudo-terminal in raw mode, so the bytes arrive as
/// start wrote them.
terminal_run run_on_terminal(const std::vector<std::string> &args,
                             const std::vector<std::string> &env)
{
    int master, slave;
    termios raw;
    terminal_run run;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << strerror(errno);
        return run;
    }
    tcgetattr(slave, &raw);
    // Otherwise the terminal's output processing could turn each "\n" into "\r\n".
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = spawn_start(args, env, slave, err[1]);
    // The child has its own copies by now. If these stayed open here, the reads below would wait
    // for ever, since a writer would still exist.
    close(slave);
    close(err[1]);
    char buffer[4096];
    ssize_t n;
    // EIO once the last writer has gone.
    while ((n = read(master, buffer, sizeof(buffer))) > 0) run.out.append(buffer, n);
    while ((n = read(err[0], buffer, sizeof(buffer))) > 0) run.err.append(buffer, n);
    close(master);
    close(err[0]);
    // Only after both reads: a child blocked on a full terminal buffer would never exit.
    run.end = wait_for(pid);
    return run;
}

TEST(ConsoleOutput, UsageToAPipeIsTheExactText)
{
    auto result = run_start({"/?"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out.size(), usage_length);
    EXPECT_EQ(result.out.rfind("Start a program, or open a document", 0), 0u) << "no byte-order mark";
    EXPECT_TRUE(result.out.ends_with("/?             Display this help and exit.\n"));
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
    // A zero byte would mean that UTF-16 units or a terminator had reached the output.
    EXPECT_EQ(result.out.find('\0'), std::string::npos);
    EXPECT_EQ(result.err, "");
}

TEST(ConsoleOutput, UsageToAFileIsTheSameBytes)
{
    temp_dir dir;
    run_options options;
    options.stdout_path = dir / "out.txt";
    auto to_file = run_start({"/?"}, options);
    ASSERT_TRUE(to_file.exited);
    EXPECT_EQ(to_file.exit_code, 1);
    EXPECT_EQ(read_file(dir / "out.txt"), run_start({"/?"}).out);
}

TEST(ConsoleOutput, TerminalGetsTheSameTextThroughTheConsole)
{
    auto env = minimal_env();
    // The trace goes to stderr and names the calls made. The bytes alone could not tell a console
    // write from a file write.
    set_env(env, "VORNDEBUG", "+console");
    auto run = run_on_terminal({"/?"}, env);
    ASSERT_TRUE(run.end.exited);
    EXPECT_EQ(run.end.code, 1);
    EXPECT_EQ(run.out, run_start({"/?"}).out);
    // Written as a console, not as a file.
    EXPECT_NE(run.err.find("WriteConsoleW"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("WriteFile"), std::string::npos) << run.err;
}

TEST(ConsoleOutput, TerminalInTheLocalesCharacterSet)
{
    temp_dir no_locales;
    // The UTF-8 run is the reference: recoded, it must equal what the terminal receives, so both
    // runs must pick the same language.
    auto utf8 = run_start({"/?"}, with_env(env_with_lang("ru_RU.UTF-8", no_locales.path())));
    auto run = run_on_terminal({"/?"}, env_with_lang("ru_RU.KOI8-R", no_locales.path()));
    ASSERT_TRUE(run.end.exited);
    EXPECT_EQ(run.out, recode(utf8.out, "KOI8-R"));
}

TEST(ConsoleOutput, UnwritableOutputStillEndsWithOne)
{
    run_options closed;
    closed.close_stdout = true;
    auto result = run_start({"/?"}, closed);
    ASSERT_TRUE(result.exited) << "signal " << result.term_signal;
    EXPECT_EQ(result.exit_code, 1);

    run_options full;
    // Opening this device succeeds, but each write to it fails with ENOSPC, unlike the closed
    // descriptor above, which is no valid output at all.
    full.stdout_path = "/dev/full";
    result = run_start({"/?"}, full);
    ASSERT_TRUE(result.exited) << "signal " << result.term_signal;
    EXPECT_EQ(result.exit_code, 1);
}

TEST(ConsoleOutput, ReaderThatHasGoneDoesNotKillStart)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Closed before the fork, so no process holds a read end and the first write already meets a
    // broken pipe.
    close(fds[0]);
    pid_t pid = spawn_start({"/?"}, minimal_env(), fds[1]);
    close(fds[1]);
    ending end = wait_for(pid);
    EXPECT_EQ(end.signal, 0) << "killed by signal " << end.signal;
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 1);
}

TEST(ConsoleOutput, LanguageAndCharacterSetComeFromTheLocale)
{
    temp_dir no_locales;
    auto english = run_start({"/?"}).out;
    auto german = run_start({"/?"}, with_env(env_with_lang("de_DE.UTF-8", no_locales.path())));
    ASSERT_TRUE(german.exited);
    EXPECT_EQ(german.exit_code, 1);
    EXPECT_NE(german.out, english);
    EXPECT_NE(german.out.find("\xc3\xb6"), std::string::npos) << "an o-umlaut in UTF-8";

    auto latin1 = run_start({"/?"}, with_env(env_with_lang("de_DE.ISO-8859-1", no_locales.path())));
    // The o-umlaut shows the difference: C3 B6 in UTF-8 becomes the single byte F6 here.
    EXPECT_EQ(latin1.out, recode(german.out, "ISO-8859-1"));

    auto russian = run_start({"/?"}, with_env(env_with_lang("ru_RU.UTF-8", no_locales.path())));
    auto koi8 = run_start({"/?"}, with_env(env_with_lang("ru_RU.KOI8-R", no_locales.path())));
    EXPECT_NE(russian.out.find("\xd0\x97"), std::string::npos) << "Cyrillic in UTF-8";
    // The letter checked above, D0 97 in UTF-8, is the one byte FA in KOI8-R.
    EXPECT_EQ(koi8.out, recode(russian.out, "KOI8-R"));

    // LANGUAGE picks the language, the locale the character set.
    auto env = env_with_lang("de_DE.UTF-8", no_locales.path());
    // A list in order of preference: ru comes first and wins over both de and the German LANG,
    // while the output stays UTF-8.
    set_env(env, "LANGUAGE", "ru:de");
    EXPECT_EQ(run_start({"/?"}, with_env(env)).out, russian.out);
    // The C locale is English whatever LANGUAGE says.
    env = minimal_env();
    set_env(env, "LANG", "C");
    set_env(env, "LANGUAGE", "de");
    EXPECT_EQ(run_start({"/?"}, with_env(env)).out, english);
}

}  // namespace
