// parse_command_line on any argument vector. It runs in a jail (a chroot of
// a few files), so that the program search and the Unix-name branch work
// for real without ever reaching the machine's own files or devices. A
// malformed command line ends in usage(), whose exit comes back here as a
// long jump, so that one process tries many command lines.
//
// The launcher keeps its strings for the life of the process; the target
// frees the ones it can tell apart and runs without leak detection.

#include "fuzz_input.h"
#include "platform.h"
#include "start.h"

#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <climits>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

jmp_buf exit_jump;
bool catching_exit = false;

/// mkdir -p
void make_dirs(const std::string &path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == path.npos) return;
    }
}

/// Shows outside_path inside the jail at the same place.
void bind_into(const std::string &jail, const std::string &outside_path, bool read_only)
{
    char real[PATH_MAX];
    if (!realpath(outside_path.c_str(), real)) return;
    make_dirs(jail + real);
    if (mount(real, (jail + real).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) abort();
    if (read_only)
        mount(nullptr, (jail + real).c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
}

/// The directories libFuzzer reads and writes after this start-up: its
/// corpus directories, and those of -dict=, -artifact_prefix= and the like.
std::vector<std::string> fuzzer_directories(int argc, char **argv)
{
    std::vector<std::string> dirs;
    struct stat st;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg[0] == '-') {
            size_t equals = arg.find('=');
            if (equals == arg.npos || arg.find('/', equals) == arg.npos) continue;
            arg = arg.substr(equals + 1);
            arg = arg.substr(0, arg.rfind('/') + 1);
        }
        if (stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(arg);
    }
    return dirs;
}

/// Makes the jail and moves in: a mount namespace whose root holds a.txt,
/// docs/, progs/prog.exe and progs/tool, read-only /usr (for the
/// symbolizer), and the fuzzer's own directories. Never fuzzes unconfined.
void enter_jail(int argc, char **argv)
{
    char cwd[PATH_MAX];
    char root[] = "/tmp/start-fuzz-jail-XXXXXX";
    if (!getcwd(cwd, sizeof(cwd)) || !mkdtemp(root)) abort();
    std::string jail = root;
    make_dirs(jail + "/progs");
    make_dirs(jail + "/docs");
    for (const char *file : {"/a.txt", "/progs/prog.exe", "/progs/tool", "/docs/b c.txt"})
        close(open((jail + file).c_str(), O_WRONLY | O_CREAT, 0755));
    if (unshare(getuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        perror("options_fuzz: mount namespace");
        abort();
    }
    bind_into(jail, "/usr", true);
    for (const char *link : {"lib", "lib64", "bin"})
        symlink((std::string("usr/") + link).c_str(), (jail + "/" + link).c_str());
    for (const std::string &dir : fuzzer_directories(argc, argv)) bind_into(jail, dir, false);
    make_dirs(jail + cwd);
    if (chroot(root) != 0 || chdir(cwd) != 0) {
        perror("options_fuzz: chroot");
        abort();
    }
}

void free_if_not_in(const void *p, const std::vector<std::u16string> &args)
{
    auto *c = static_cast<const WCHAR *>(p);
    for (const auto &arg : args)
        if (c >= arg.data() && c <= arg.data() + arg.size()) return;
    free(const_cast<WCHAR *>(c));
}

/// What a parsed command line must look like.
void check_parsed(const std::vector<std::u16string> &args)
{
    FUZZ_CHECK(opts.sei.lpFile && opts.sei.lpParameters);
    FUZZ_CHECK(opts.sei.nShow >= SW_SHOWNORMAL && opts.sei.nShow <= SW_SHOWMAXIMIZED);
    USHORT m = opts.machine;
    FUZZ_CHECK(m == 0 || m == IMAGE_FILE_MACHINE_I386 || m == IMAGE_FILE_MACHINE_AMD64 ||
               m == IMAGE_FILE_MACHINE_ARMNT || m == IMAGE_FILE_MACHINE_ARM64);
    if (opts.sei.fMask & SEE_MASK_NO_CONSOLE) FUZZ_CHECK(opts.creation_flags == 0 && opts.cp_inherit);

    // The parameters are the last arguments, as the child will split them.
    auto params = vorn::split_command_line(opts.sei.lpParameters);
    FUZZ_CHECK(params.size() < args.size());
    FUZZ_CHECK(std::equal(params.begin(), params.end(), args.end() - params.size()));
}

}  // namespace

extern "C" [[noreturn]] void __real_exit(int code);

/// ExitProcess ends in exit(): inside the parser it comes back here.
extern "C" [[noreturn]] void __wrap_exit(int code)
{
    if (catching_exit) {
        catching_exit = false;
        longjmp(exit_jump, code + 1);
    }
    __real_exit(code);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);  // the usage text, every time
    close(null);
    enter_jail(*argc, *argv);
    setenv("PATH", "/progs", 1);
    unsetenv("PATHEXT");
    unsetenv("VORNDEBUG");
    setenv("LANG", "C.UTF-8", 1);
    vorn::init_environment(environ);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    // The first byte chooses how the arguments are spelt: UTF-8 (with
    // escaped bytes) or any UTF-16 units.
    std::vector<std::u16string> args = {u"start"};
    if (data[0] & 1) {
        for (auto &arg : fuzz::split_wide(data + 1, size - 1)) args.push_back(arg);
    } else {
        for (auto &arg : fuzz::split_bytes(data + 1, size - 1)) args.push_back(vorn::utf8_to_wide(arg));
    }
    if (size == 1) args.resize(1);
    if (args.size() > 64) return -1;
    std::vector<WCHAR *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    opts = {};
    catching_exit = true;
    if (setjmp(exit_jump) == 0) {
        parse_command_line(static_cast<int>(args.size()), argv.data());
        catching_exit = false;
        check_parsed(args);
        // The Unix-name branch (it clears SEE_MASK_FLAG_NO_UI) hands out a
        // name inside a block: that one stays.
        bool unix_branch = !(opts.sei.fMask & SEE_MASK_FLAG_NO_UI);
        if (!unix_branch && std::u16string_view(opts.sei.lpFile) != u"cmd.exe")
            free_if_not_in(opts.sei.lpFile, args);
        if (unix_branch && opts.sei.lpDirectory) free_if_not_in(opts.sei.lpDirectory, args);
    }
    free(const_cast<WCHAR *>(opts.sei.lpParameters));
    free(opts.title);
    return 0;
}

/// The launcher keeps its strings until the process ends, by design.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }
