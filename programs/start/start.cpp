// start: starts a program, or opens a document, URL or folder in the
// program associated with it, and can wait for it and end with its code.
//
// wmain -> parse_command_line -> target resolution -> launch -> wait; a
// wait is prepared before the launch, so that the child is held from its
// first instant.

#include "start.h"

#include <cstdlib>
#include <cstring>

VORN_DEFINE_DEBUG_CHANNEL(start);

launch_options opts;

// ---- the command line --------------------------------------------------

VORN_HOT BOOL is_option(const WCHAR *arg, const WCHAR *opt)
{
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, arg, -1, opt, -1) == CSTR_EQUAL;
}

BOOL is_option_with_arg(WCHAR **argv, int *pos, const WCHAR *opt)
{
    if (!is_option(argv[*pos], opt)) return FALSE;
    (*pos)++;
    if (argv[*pos]) return TRUE;
    ERR("missing argument for %s\n", debugstr_w(opt));
    usage();
}

WCHAR *parse_title(const WCHAR *arg)
{
    // The leading quote is never copied, so the terminator always fits;
    // an empty title, which has no quote, needs the one character.
    size_t len = wcslen(arg);
    WCHAR *title = static_cast<WCHAR *>(malloc((len ? len : 1) * sizeof(WCHAR)));
    if (!title) return nullptr;
    WCHAR *dst = title;
    for (; *arg; arg++) {
        if (*arg != '"') *dst++ = *arg;
    }
    *dst = 0;
    return title;
}

VORN_HOT WCHAR *build_command_line(WCHAR **wargv)
{
    // Worst case: every character doubled, two quotes and a separator each.
    size_t len = 1;
    for (WCHAR **arg = wargv; *arg; arg++) len += 2 * wcslen(*arg) + 3;
    WCHAR *ret = static_cast<WCHAR *>(malloc(len * sizeof(WCHAR)));
    if (!ret) return nullptr;

    WCHAR *p = ret;
    for (WCHAR **arg = wargv; *arg; arg++) {
        const WCHAR *a = *arg;
        bool has_space = !*a || wcschr(a, ' ') || wcschr(a, '\t');
        bool has_quote = wcschr(a, '"') != nullptr;
        int bcount = 0;
        if (has_space) *p++ = '"';
        if (has_quote || has_space) {
            for (; *a; a++) {
                if (*a == '\\') {
                    bcount++;
                } else if (*a == '"') {
                    // Double the run already written, and escape the quote.
                    for (int i = 0; i <= bcount; i++) *p++ = '\\';
                    bcount = 0;
                } else {
                    bcount = 0;
                }
                *p++ = *a;
            }
        } else {
            size_t n = wcslen(a);
            memcpy(p, a, n * sizeof(WCHAR));
            p += n;
        }
        if (has_space) {
            // Trailing backslashes must not escape the closing quote.
            for (int i = 0; i < bcount; i++) *p++ = '\\';
            *p++ = '"';
        }
        *p++ = ' ';
    }
    if (p > ret) p--;  // the last separator becomes the terminator
    *p = 0;
    return ret;
}

namespace {

/// The priority and console options: rows that only add creation flags.
struct flag_option {
    const WCHAR *name;
    DWORD flag;
};

const flag_option flag_options[] = {
    {u"/low", IDLE_PRIORITY_CLASS},
    {u"/normal", NORMAL_PRIORITY_CLASS},
    {u"/high", HIGH_PRIORITY_CLASS},
    {u"/realtime", REALTIME_PRIORITY_CLASS},
    {u"/abovenormal", ABOVE_NORMAL_PRIORITY_CLASS},
    {u"/belownormal", BELOW_NORMAL_PRIORITY_CLASS},
    {u"/separate", CREATE_SEPARATE_WOW_VDM},
    {u"/shared", CREATE_SHARED_WOW_VDM},
};

struct machine_name {
    const WCHAR *name;
    USHORT machine;
};

const machine_name machine_names[] = {
    {u"x86", IMAGE_FILE_MACHINE_I386},
    {u"amd64", IMAGE_FILE_MACHINE_AMD64},
    {u"arm", IMAGE_FILE_MACHINE_ARMNT},
    {u"arm64", IMAGE_FILE_MACHINE_ARM64},
};

VORN_HOT void set_defaults()
{
    opts.sei.cbSize = sizeof(opts.sei);
    opts.sei.lpVerb = u"open";
    opts.sei.nShow = SW_SHOWNORMAL;
    opts.sei.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    opts.creation_flags = CREATE_NEW_CONSOLE;
    opts.cp_inherit = FALSE;
}

/// "/d" and "/i" are recognised by their first two characters alone.
bool has_letter(const WCHAR *arg, WCHAR upper)
{
    return arg[0] == '/' && (arg[1] & ~0x20) == upper;
}

VORN_HOT bool apply_flag_option(const WCHAR *arg)
{
    for (const auto &option : flag_options) {
        if (is_option(arg, option.name)) {
            opts.creation_flags |= option.flag;
            return true;
        }
    }
    return false;
}

void set_machine(const WCHAR *value)
{
    for (const auto &m : machine_names) {
        if (is_option(value, m.name)) {
            opts.machine = m.machine;
            return;
        }
    }
    usage();
}

/// The file from now on, and what a failure for want of memory names.
VORN_HOT void name_file(const WCHAR *file)
{
    opts.sei.lpFile = file;
    prepare_out_of_memory(file);
}

/// The Unix-name branch of target resolution.
void resolve_unix_name(const WCHAR *file)
{
    name_file(get_dos_filename(file));
    if (!opts.sei.lpDirectory) opts.sei.lpDirectory = get_parent_dir(opts.sei.lpFile);
    // Let the shell show its own error dialogs for this file.
    opts.sei.fMask &= ~SEE_MASK_FLAG_NO_UI;
}

/// An argument where the title may stand: one in double quotes, or an
/// empty one, which is what a POSIX shell hands over for `start "" ...`.
bool is_title(const WCHAR *arg) { return arg[0] == '"' || !arg[0]; }

VORN_HOT void resolve_target(const WCHAR *file, BOOL unix_mode, BOOL progid_open)
{
    WCHAR *fullpath;
    // An empty name names no file; the search would find the current
    // directory for it, through the empty PATHEXT entry.
    if (!file[0]) fatal_string_error(STRING_START_FAILED, ERROR_FILE_NOT_FOUND, file);
    if ((unix_mode || progid_open) && file[0] == '/')
        resolve_unix_name(file);
    else if (search_path(file, &fullpath))
        name_file(fullpath);
}

}  // namespace

VORN_HOT void parse_command_line(int argc, WCHAR **argv)
{
    const WCHAR *file;
    BOOL unix_mode = FALSE, progid_open = FALSE;
    int i;

    set_defaults();
    for (i = 1; i < argc; i++) {
        WCHAR *arg = argv[i];
        if (!opts.title && is_title(arg)) {
            // Without its copy the next quoted argument would be taken for
            // the title: the end, before any file is known to name.
            opts.title = parse_title(arg);
            if (!opts.title) fatal_out_of_memory();
            continue;
        }
        if (arg[0] != '/') break;

        if (has_letter(arg, 'D')) {
            if (arg[2]) {
                opts.sei.lpDirectory = &arg[2];
            } else if (argv[i + 1]) {
                opts.sei.lpDirectory = argv[++i];
            } else {
                ERR("you must specify a directory path for the /d option\n");
                usage();
            }
        } else if (is_option(arg, u"/b")) {
            opts.creation_flags &= ~CREATE_NEW_CONSOLE;
        } else if (has_letter(arg, 'I')) {
            TRACE("/i is ignored\n");
        } else if (is_option(arg, u"/min")) {
            opts.sei.nShow = SW_SHOWMINIMIZED;
        } else if (is_option(arg, u"/max")) {
            opts.sei.nShow = SW_SHOWMAXIMIZED;
        } else if (apply_flag_option(arg)) {
        } else if (is_option(arg, u"/w") || is_option(arg, u"/wait")) {
            opts.sei.fMask |= SEE_MASK_NOCLOSEPROCESS;
        } else if (is_option(arg, u"/?")) {
            usage();
        } else if (is_option_with_arg(argv, &i, u"/node")) {
            TRACE("/node is ignored\n");
        } else if (is_option_with_arg(argv, &i, u"/affinity")) {
            TRACE("/affinity is ignored\n");
        } else if (is_option_with_arg(argv, &i, u"/machine")) {
            set_machine(argv[i]);
        } else if (is_option_with_arg(argv, &i, u"/unix")) {
            unix_mode = TRUE;
            break;
        } else if (is_option(arg, u"/exec")) {
            opts.sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NO_CONSOLE;
            opts.creation_flags = 0;
            opts.cp_inherit = TRUE;
            i++;
            break;
        } else if (is_option_with_arg(argv, &i, u"/progIDOpen")) {
            opts.sei.lpClass = argv[i];
            opts.sei.fMask |= SEE_MASK_CLASSNAME;
            progid_open = TRUE;
            i++;
            if (!argv[i]) usage();
            break;
        } else {
            ERR("Unknown option '%s'\n", vorn_dbgstr_w(arg));
            usage();
        }
    }

    if (i == argc) {
        file = u"cmd.exe";
    } else {
        file = argv[i];
        i++;
    }
    // What a failure names until the resolution replaces it.
    name_file(file);
    opts.sei.lpParameters = build_command_line(argv + i);

    resolve_target(file, unix_mode, progid_open);
    // Parsing went on without the parameter string; the file is not
    // started without its arguments.
    if (!opts.sei.lpParameters) fatal_out_of_memory();
}

// ---- the launch --------------------------------------------------------

namespace {

// The launch's buffers are never freed, as the process ends soon after;
// they stay reachable until then, so that a leak checker reports only
// real leaks. Volatile, or an optimising build drops the stores that
// nothing reads back.
LPPROC_THREAD_ATTRIBUTE_LIST volatile attribute_list;
WCHAR *volatile child_commandline;
WCHAR *volatile pathext_value;

/// Adds the machine attribute to si; the list and its value outlive the
/// call, as CreateProcessW reads them.
void add_machine_attribute(STARTUPINFOEXW *si)
{
    SIZE_T size = 1024;
    auto list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(malloc(size));
    attribute_list = list;
    if (!list) fatal_out_of_memory();
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &opts.machine,
                              sizeof(opts.machine), nullptr, nullptr);
    si->StartupInfo.cb = sizeof(STARTUPINFOEXW);
    opts.creation_flags |= EXTENDED_STARTUPINFO_PRESENT;
    si->lpAttributeList = list;
}

/// "\"file\" parameters": the file quoted, one space, the parameters.
VORN_HOT WCHAR *child_command_line()
{
    const WCHAR *params = opts.sei.lpParameters ? opts.sei.lpParameters : u"";
    size_t len = wcslen(opts.sei.lpFile) + wcslen(params) + 4;
    WCHAR *commandline = static_cast<WCHAR *>(malloc(len * sizeof(WCHAR)));
    child_commandline = commandline;
    if (!commandline) fatal_out_of_memory();
    swprintf(commandline, len, u"\"%s\" %s", opts.sei.lpFile, params);
    return commandline;
}

VORN_HOT void start_executable()
{
    STARTUPINFOEXW si;
    PROCESS_INFORMATION process_information;

    memset(&si, 0, sizeof(si));
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
    if (opts.machine) add_machine_attribute(&si);
    WCHAR *commandline = child_command_line();

    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = static_cast<WORD>(opts.sei.nShow);
    si.StartupInfo.lpTitle = opts.title;

    if (!CreateProcessW(opts.sei.lpFile, commandline, nullptr, nullptr, opts.cp_inherit,
                        opts.creation_flags, nullptr, opts.sei.lpDirectory, &si.StartupInfo,
                        &process_information))
        fatal_string_error(STRING_START_FAILED, GetLastError(), opts.sei.lpFile);
    opts.sei.hProcess = process_information.hProcess;
}

bool is_missing_file(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

/// After a refused shell call: what the failure will report is the first
/// reason that is not a missing file (the shell's reason for a file that
/// is there, which the retries only looked past), else the last refusal.
void note_refusal(DWORD *reported)
{
    DWORD error = GetLastError();
    if (!*reported || is_missing_file(*reported)) *reported = error;
}

/// Hands the file to the shell; when it refuses, tries the name again with
/// each PATHEXT extension appended, exactly as the list spells it.
void shell_execute_with_retry()
{
    if (ShellExecuteExW(&opts.sei)) return;

    DWORD reported = 0;
    note_refusal(&reported);
    const WCHAR *filename = opts.sei.lpFile;
    DWORD size = GetEnvironmentVariableW(u"PATHEXT", nullptr, 0);
    if (!size) fatal_string_error(STRING_START_FAILED, reported, filename);

    WCHAR *env = static_cast<WCHAR *>(malloc(size * sizeof(WCHAR)));
    pathext_value = env;
    if (!env) fatal_out_of_memory();
    GetEnvironmentVariableW(u"PATHEXT", env, size);

    size_t filename_len = wcslen(filename);
    WCHAR *name = static_cast<WCHAR *>(malloc((size + filename_len) * sizeof(WCHAR)));
    if (!name) fatal_out_of_memory();
    memcpy(name, filename, filename_len * sizeof(WCHAR));
    // A failure for want of memory still names the first call's file, as
    // every other end of the retry does.
    opts.sei.lpFile = name;

    auto opens = [&](const WCHAR *ext, size_t ext_len) {
        if (!ext_len) return false;
        memcpy(name + filename_len, ext, ext_len * sizeof(WCHAR));
        name[filename_len + ext_len] = 0;
        if (ShellExecuteExW(&opts.sei)) return true;
        note_refusal(&reported);
        return false;
    };
    if (any_list_entry(env, opens)) return;
    fatal_string_error(STRING_START_FAILED, reported, filename);
}

/// "/w", "/wait" and "/exec" ask for a wait.
bool waits() { return opts.sei.fMask & SEE_MASK_NOCLOSEPROCESS; }

/// The wait's first steps, taken before the launch: ignore Ctrl+C, and make
/// the job that ends the child if start ends first. From here on a signal
/// that would end start either ends it before the child exists or is taken
/// by the wait, which ends the child first; and the child, spawned while
/// the job exists, dies with start whatever ends start.
VORN_HOT HANDLE prepare_wait()
{
    SetConsoleCtrlHandler(nullptr, TRUE);
    HANDLE hJob = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    memset(&info, 0, sizeof(info));
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &info, sizeof(info));
    return hJob;
}

/// With a wait requested: keep the child in the job, wait for it, and end
/// with its exit code.
[[noreturn]] VORN_HOT void done(HANDLE hJob)
{
    if (!waits()) ExitProcess(0);

    // The shell handed the file to a program already running: nothing to
    // wait for.
    if (!opts.sei.hProcess) ExitProcess(0);
    AssignProcessToJobObject(hJob, opts.sei.hProcess);
    WaitForSingleObject(opts.sei.hProcess, INFINITE);
    DWORD exitcode;
    if (!GetExitCodeProcess(opts.sei.hProcess, &exitcode)) exitcode = 1;
    ExitProcess(exitcode);
}

/// "--help" or "--version" as the whole command line, by the GNU
/// conventions that help2man and packagers' scripts rely on: the usage text
/// or the version, and exit code 0. Any other command line, one of these
/// words among other arguments included, is read as start reads it, so a
/// file named --help is still started as ./--help or by /wait --help.
VORN_HOT void gnu_standard_options(int argc, WCHAR *argv[])
{
    if (argc != 2) return;
    if (!wcscmp(argv[1], u"--help")) {
        WCHAR msg[message_size];
        load_message(STRING_USAGE, msg, __func__);
        output(msg);
        ExitProcess(0);
    }
    if (!wcscmp(argv[1], u"--version")) {
        // The copyright line is LICENSE's own, which the build reads.
        output(u"start " START_VERSION u"\n" START_COPYRIGHT u"\n"
               u"This is free software under the MIT License; there is NO WARRANTY.\n");
        ExitProcess(0);
    }
}

}  // namespace

VORN_HOT int wmain(int argc, WCHAR *argv[])
{
    DWORD binary_type;
    HANDLE hJob = nullptr;

    gnu_standard_options(argc, argv);
    parse_command_line(argc, argv);
    if (waits()) hJob = prepare_wait();
    if (GetBinaryTypeW(opts.sei.lpFile, &binary_type))
        start_executable();
    else
        shell_execute_with_retry();
    done(hJob);
}
