// Documents, URLs and folders open in the program the freedesktop
// associations name, for real: a private XDG data and config
// home holds desktop entries whose program is the probe, and a
// mimeapps.list; the MIME database is the system's.

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/stat.h>

using namespace e2e;

namespace {

// gtest builds a new fixture for each test, so what one test does to the tree or to env does not
// reach another. A result travels through the file system: the probe, started as a handler, writes
// its argv, directory, session and nice value to the file PROBE_REPORT names, and the test reads
// it back. A test that expects a report from a second start removes the first one's file before
// it.
class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *dir : {"data/applications", "config", "bin", "docs/sub dir", "run"})
            std::filesystem::create_directories(root / dir);
        install_probe(probe());
        add_entry("text.desktop", "--text %f", "text/plain;");
        add_entry("pdf.desktop", "--pdf %f", "application/pdf;");
        add_entry("web.desktop", "--web %u", "x-scheme-handler/vornweb;");
        add_entry("folder.desktop", "--folder %F", "inode/directory;");
        // It lists no type, so a scan of MimeType keys cannot choose it. It is reached by name
        // alone: as a program id, a default or an added association.
        add_entry("other.desktop", "--other %u", "");
        // Broken entries beside the good ones must not disturb anything.
        write_file(root / "data/applications/garbage.desktop", "not [a key file\n\x01\x02\n");
        // The quote opened before "unterminated" is never closed. The entry lists text/plain as
        // text.desktop does, so it stands in the way of the very type that most tests open.
        add_entry("unquoted.desktop", "--x \"unterminated", "text/plain;");
        write_file(root / "config/mimeapps.list",
                   "[Default Applications]\n"
                   "text/plain=text.desktop\n"
                   "application/pdf=pdf.desktop\n"
                   "x-scheme-handler/vornweb=web.desktop\n"
                   "inode/directory=folder.desktop\n");
        write_file(root / "docs/notes.txt", "just some words\n");
        write_file(root / "docs/manual", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
        // This replaces the whole environment, so it has to come before the two calls below that
        // add to it.
        env = minimal_env();
        use_private_associations(env, root.path());
        // start hands its environment on to the handler, which is how the probe learns where to
        // write.
        set_env(env, "PROBE_REPORT", report_path());
    }

    std::string probe() const { return root / "bin/probe"; }
    std::string report_path() const { return root / "report"; }

    /// A desktop entry whose program is the probe, given args first.
    void add_entry(const std::string &id, const std::string &args, const std::string &mime_types,
                   const std::string &extra = "")
    {
        // args goes into the Exec line unescaped, so a test can write broken quoting or field
        // codes on purpose. For "pdf.desktop" the line is the quoted probe path followed by --pdf
        // %f. extra is put last and gets no newline added, so each key in it must bring its own.
        write_file(root / ("data/applications/" + id),
                   "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=\"" + probe() +
                       "\" " + args + "\nMimeType=" + mime_types + "\n" + extra);
    }

    // env is copied as it stands at the call, so set_env and unset_env take effect from the next
    // start on.
    run_result start(const std::vector<std::string> &args, const std::string &cwd = "")
    {
        run_options options;
        options.env = env;
        options.cwd = cwd;
        return run_start(args, options);
    }

    /// The handler's argv after the probe's own name.
    std::vector<std::string> handler_args()
    {
        // An empty result means no report, an empty argv, or a handler that got no arguments.
        // Tests that must know that nothing ran check for the report file instead.
        auto report = read_probe_report(report_path());
        if (!report || report->argv.empty()) return {};
        return {report->argv.begin() + 1, report->argv.end()};
    }

    temp_dir root;
    std::vector<std::string> env;
};

/// The trace lines of one channel and class, message text only.
std::vector<std::string> lines_of(const std::string &err, const std::string &prefix)
{
    std::vector<std::string> found;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        // The prefix may stand anywhere in the line, because a trace line begins with a changing
        // hex id. With the prefix "trace:shell:ShellExecuteExW failed: error ", a line ending in
        // "error 2" yields just "2"; lines without the prefix are dropped.
        auto at = line.find(prefix);
        if (at != std::string::npos) found.push_back(line.substr(at + prefix.size()));
    }
    return found;
}

}  // namespace

TEST_F(Shell, EachKindOpensInItsHandlerWithItsNameWhole)
{
    // The blank, the "&", the "%20" and the fragment must all reach the handler unchanged: nothing
    // decoded, escaped or cut off. The file: URL below is the contrast, since there the fragment
    // is dropped.
    const std::string url = "vornweb://host/a b?x=1&y=%20#frag";
    struct case_t {
        std::string target;
        std::vector<std::string> expected;
    } cases[] = {
        {dos_path(root / "docs/notes.txt"), {"--text", root / "docs/notes.txt"}},
        // No extension: the content says PDF.
        {dos_path(root / "docs/manual"), {"--pdf", root / "docs/manual"}},
        {url, {"--web", url}},
        {dos_path(root / "docs/sub dir"), {"--folder", root / "docs/sub dir"}},
        // A file: URL's fragment is no part of the file's name.
        {"file://" + (root / "docs/notes.txt") + "#part", {"--text", root / "docs/notes.txt"}},
    };
    for (const auto &c : cases) {
        // Without this, a case whose handler never ran would be judged by the report of the case
        // before it.
        std::filesystem::remove(report_path());
        auto result = start({"/wait", c.target});
        ASSERT_TRUE(result.exited) << c.target;
        EXPECT_EQ(result.exit_code, 0) << c.target << "\n" << result.out << result.err;
        EXPECT_EQ(handler_args(), c.expected) << c.target;
        EXPECT_EQ(result.err, "") << c.target;
    }
}

TEST_F(Shell, AssociationRulesChooseTheHandler)
{
    // A PNG that no mimeapps.list names: the entries' own MimeType keys.
    write_file(root / "docs/picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    std::filesystem::create_directories(root / "data/applications/vendor");
    // An entry in a subdirectory has the directory's name in its id, joined by a dash: this one is
    // vendor-viewer.desktop, the id that the removed association below uses.
    write_file(root / "data/applications/vendor/viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=V\nExec=\"" + probe() +
                   "\" --viewer %f\nMimeType=image/png;\n");
    // It lists image/png like the vendor's viewer, so both the scan of MimeType keys and the
    // explicit default in a later step could pick it if Hidden were ignored.
    add_entry("hidden.desktop", "--hidden %f", "image/png;", "Hidden=true\n");
    // The MIME database makes C source a subtype of text/plain. The fixture's default for
    // text/plain therefore competes with csource.desktop, which lists the type itself.
    write_file(root / "docs/main.c", "#include <stdio.h>\nint main(void) { return 0; }\n");
    write_file(root / "docs/fix.diff", "--- a\n+++ b\n");
    write_file(root / "docs/empty.pdf", "");
    add_entry("csource.desktop", "--csource %f", "text/x-csrc;");
    // It is a second entry for text/plain, and text.desktop stays the choice as the default until
    // the last step's desktop list names this one.
    add_entry("desk.desktop", "--desk %f", "text/plain;");
    std::string png = root / "docs/picture.png", c_file = root / "docs/main.c";
    struct step {
        const char *what;
        std::string mimeapps_extra;   // appended to the fixture's mimeapps.list
        std::string desktop_list;     // vorn-mimeapps.list, for XDG_CURRENT_DESKTOP=Vorn
        std::string file;
        std::string expected;         // the handler's first argument; empty: none
    } steps[] = {
        {"a subtype uses its parent's default", "", "", root / "docs/fix.diff", "--text"},
        // An empty file opens as text, whatever its name says.
        {"an empty file is text", "", "", root / "docs/empty.pdf", "--text"},
        // Its own application first, before a default of a broader type.
        {"the type's own application before a broader default", "", "", c_file, "--csource"},
        {"no default: an entry that lists the type", "", "", png, "--viewer"},
        {"an added association comes first",
         "[Added Associations]\nimage/png=other.desktop;\n", "", png, "--other"},
        {"a removed association is not used",
         "[Removed Associations]\nimage/png=vendor-viewer.desktop;\n", "", png, ""},
        {"a hidden entry is never used", "[Default Applications]\nimage/png=hidden.desktop;\n", "",
         png, "--viewer"},
        {"the desktop's own list comes first", "",
         "[Default Applications]\ntext/plain=desk.desktop;\n", root / "docs/notes.txt", "--desk"},
    };
    // Read once before the loop, so that each step starts from the fixture's list plus its own
    // addition and nothing piles up from step to step.
    std::string base = read_file(root / "config/mimeapps.list");
    // The names are tried in order and in lower case, so the first one makes vorn-mimeapps.list
    // count before the plain mimeapps.list.
    set_env(env, "XDG_CURRENT_DESKTOP", "Vorn:GNOME");
    // An empty PATHEXT leaves no extensions to retry with, so the step that expects no handler
    // ends with its first attempt.
    set_env(env, "PATHEXT", "");
    for (const auto &s : steps) {
        write_file(root / "config/mimeapps.list", base + s.mimeapps_extra);
        // Written even when the step has no text for it, so that a list from an earlier step
        // cannot stay behind.
        write_file(root / "config/vorn-mimeapps.list", s.desktop_list);
        std::filesystem::remove(report_path());
        auto result = start({"/wait", dos_path(s.file)});
        ASSERT_TRUE(result.exited) << s.what;
        if (s.expected.empty()) {
            EXPECT_EQ(result.exit_code, 1) << s.what;
            // The report was removed just before this start, so a file here could only come from a
            // handler that ran when none was allowed to.
            EXPECT_FALSE(std::filesystem::exists(report_path())) << s.what;
            continue;
        }
        EXPECT_EQ(result.exit_code, 0) << s.what << "\n" << result.out << result.err;
        EXPECT_EQ(handler_args(), (std::vector<std::string>{s.expected, s.file})) << s.what;
    }
}

TEST_F(Shell, TheUsersDefaultIsUsedWhateverItsEntryLists)
{
    // As the desktops have it: the user's default for PDF names an entry
    // that lists no type, under an alias of the type, and an administrator's
    // default for it stands in the second of two configuration
    // directories; the user's default for shell scripts lists only
    // text/plain, and another entry lists shell scripts.
    add_entry("shell.desktop", "--shell %f", "application/x-shellscript;");
    // This replaces the fixture's list rather than adding to it. Otherwise its
    // application/pdf=pdf.desktop would still be a user default under the type's main name, and
    // the alias would not be put to the test.
    write_file(root / "config/mimeapps.list", "[Default Applications]\n"
                                              "application/x-pdf=other.desktop\n"
                                              "application/x-shellscript=text.desktop\n");
    std::filesystem::create_directories(root / "admin");
    write_file(root / "admin/mimeapps.list", "[Default Applications]\napplication/pdf=pdf.desktop\n");
    // The first directory does not exist and has to be passed over without ending the search. The
    // administrator's list comes second, and still ranks below the user's.
    set_env(env, "XDG_CONFIG_DIRS", (root / "none") + ":" + (root / "admin"));
    write_file(root / "docs/script.sh", "echo hi\n");
    for (const auto &[file, expected] : std::vector<std::pair<std::string, std::string>>{
             {root / "docs/manual", "--other"}, {root / "docs/script.sh", "--text"}}) {
        std::filesystem::remove(report_path());
        auto result = start({"/wait", dos_path(file)});
        ASSERT_TRUE(result.exited) << file;
        EXPECT_EQ(result.exit_code, 0) << file << "\n" << result.out << result.err;
        EXPECT_EQ(handler_args(), (std::vector<std::string>{expected, file})) << file;
    }
}

TEST_F(Shell, LinksBackUpTheApplicationsTreeAreScannedOnce)
{
    // Two links to the directory itself: followed blindly, the scan for
    // MimeType keys walks 2^40 paths before the kernel stops it.
    write_file(root / "docs/picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // The fixture's mimeapps.list does not name image/png, so this entry can be found only by
    // scanning the tree that the links make endless.
    add_entry("viewer.desktop", "--viewer %f", "image/png;");
    std::filesystem::create_directory_symlink(".", root / "data/applications/again");
    // This one leads to data, which holds applications again, so its loop takes two steps where
    // the link above comes back in one.
    std::filesystem::create_directory_symlink("..", root / "data/applications/up");
    std::string png = root / "docs/picture.png";
    auto result = start({"/wait", dos_path(png)});
    ASSERT_TRUE(result.exited) << "start did not end";
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(handler_args(), (std::vector<std::string>{"--viewer", png}));
}

TEST_F(Shell, AnIdThatLinksMakeEndlessIsAnsweredAtOnce)
{
    // Two links back to the applications directory make every reading of
    // the id's dashes as vendor directories a path: 2^60 of them for this
    // id, whose file is nowhere. The harness kills a start that does not end.
    std::filesystem::create_directory_symlink(".", root / "data/applications/a");
    // With both links, "a-a-x.desktop" can be read as a/a/x.desktop or as a-a/x.desktop, among
    // others. Each reading leads back to this directory, so the same choice comes up again for the
    // rest of the id.
    std::filesystem::create_directory_symlink(".", root / "data/applications/a-a");
    std::string id;
    // The finished id has 60 * 2 + 9 = 129 characters, which is still a valid length for a single
    // Linux file name, so it cannot be turned down for its length alone.
    for (int i = 0; i < 60; i++) id += "a-";
    id += "x.desktop";
    std::string file = root / "docs/notes.txt";

    auto named = start({"/wait", "/progIDOpen", id, file});
    ASSERT_TRUE(named.exited) << "start did not end";
    EXPECT_EQ(named.exit_code, 1);
    EXPECT_NE(named.out.find(": No application is associated with the specified file"), std::string::npos)
        << named.out;

    // Named by mimeapps.list, before the default that is installed.
    write_file(root / "config/mimeapps.list", "[Default Applications]\ntext/plain=" + id + ";text.desktop\n");
    auto listed = start({"/wait", dos_path(file)});
    ASSERT_TRUE(listed.exited) << "start did not end";
    EXPECT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    // The id without a file is passed over, and the next one in the same list is used.
    EXPECT_EQ(handler_args(), (std::vector<std::string>{"--text", file}));
}

TEST_F(Shell, HandlerIsStartsOwnChildInASessionOfItsOwn)
{
    // 7 is neither the 0 nor the 1 that start ends with by itself in these tests, so seeing it
    // shows that the handler's own code was passed on.
    set_env(env, "PROBE_EXIT", "7");
    auto result = start({"/wait", "notes.txt", "ignored", "parameters"}, root / "docs");
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 7) << result.out << result.err;
    auto report = read_probe_report(report_path());
    ASSERT_TRUE(report);
    // Parameters are for programs; a document's handler gets the file alone.
    EXPECT_EQ(report->argv, (std::vector<std::string>{probe(), "--text", root / "docs/notes.txt"}));
    // A process whose session id equals its process id leads that session. Had the handler stayed
    // in the session it was started from, the two would differ.
    EXPECT_EQ(report->sid, report->pid);
    EXPECT_EQ(report->cwd, root / "docs");
}

TEST_F(Shell, WithoutWaitStartEndsAtOnceWithZero)
{
    // Were start to wait, its code would be 9. The report is not read here, because the handler
    // may still be running when start has ended.
    set_env(env, "PROBE_EXIT", "9");
    auto result = start({dos_path(root / "docs/notes.txt")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

TEST_F(Shell, ProgIdNamesTheEntryOrTheMimeType)
{
    std::string file = root / "docs/notes.txt";
    // An id works with or without its ".desktop" ending, and a MIME type stands for that type's
    // handler. The file is plain text in each case, so --other and --pdf show that the given name
    // overrules the file's own type.
    for (const auto &[progid, expected] : std::vector<std::pair<std::string, std::string>>{
             {"other.desktop", "--other"}, {"other", "--other"}, {"application/pdf", "--pdf"}}) {
        std::filesystem::remove(report_path());
        auto result = start({"/wait", "/progIDOpen", progid, file});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 0) << progid << "\n" << result.out << result.err;
        EXPECT_EQ(handler_args(), (std::vector<std::string>{expected, file})) << progid;
        // A Unix name opens in its own directory.
        auto report = read_probe_report(report_path());
        ASSERT_TRUE(report);
        EXPECT_EQ(report->cwd, root / "docs");
    }
}

TEST_F(Shell, EntryPathIsTheDirectoryUnlessOneIsAsked)
{
    // The run directory is neither the file's own nor the one given to /d below, so the reported
    // directory tells which of the three was used.
    add_entry("inpath.desktop", "--inpath %f", "text/x-vorn-inpath;", "Path=" + (root / "run") + "\n");
    std::string file = root / "docs/notes.txt";
    auto result = start({"/wait", "/progIDOpen", "inpath.desktop", dos_path(file)});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    auto report = read_probe_report(report_path());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->cwd, root / "run");

    std::filesystem::remove(report_path());
    // A directory asked for with /d overrules the entry's Path, though the entry and the file are
    // the same as before.
    result = start({"/wait", "/d", dos_path(root / "docs/sub dir"), "/progIDOpen", "inpath.desktop",
                    dos_path(file)});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    report = read_probe_report(report_path());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->cwd, root / "docs/sub dir");
}

TEST_F(Shell, LauncherOnlyOptionsChangeNothingForADocument)
{
    std::string file = dos_path(root / "docs/notes.txt");
    auto plain = start({"/wait", file});
    ASSERT_EQ(plain.exit_code, 0) << plain.out << plain.err;
    // It has to be read before the next start, which writes its report to the same path.
    auto expected = read_probe_report(report_path());
    ASSERT_TRUE(expected);

    std::filesystem::remove(report_path());
    // The title carries its quote characters inside the argument. /low and /high would alter a
    // program's priority, and the nice value is compared with the plain run's because it also
    // depends on where the tests themselves run.
    auto result = start({"\"a title\"", "/b", "/low", "/high", "/machine", "arm64", "/min", "/wait", file});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    auto report = read_probe_report(report_path());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv, expected->argv);
    EXPECT_EQ(report->nice, expected->nice);
    EXPECT_EQ(report->sid, report->pid);
}

TEST_F(Shell, TerminalEntriesRunInTheTerminalEmulatorOnPath)
{
    add_entry("term.desktop", "--term %f", "", "Terminal=true\n");
    std::string file = root / "docs/notes.txt";
    // Only the fixture's bin: no system terminal emulator can be found;
    // and a display for the emulator's window.
    set_env(env, "PATH", root / "bin");
    set_env(env, "PATHEXT", "");
    set_env(env, "DISPLAY", ":7");
    // At this point bin holds only the probe under its own name, so the entry is fine but there is
    // no terminal to run it in.
    auto none = start({"/wait", "/progIDOpen", "term.desktop", file});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(report_path()));

    // The probe now plays the emulator, so the report shows the command line a terminal is given:
    // "-e", then the entry's program and its arguments as separate words.
    install_probe(root / "bin/x-terminal-emulator");
    auto result = start({"/wait", "/progIDOpen", "term.desktop", file});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    auto report = read_probe_report(report_path());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv, (std::vector<std::string>{root / "bin/x-terminal-emulator", "-e", probe(),
                                                      "--term", file}));
}

TEST_F(Shell, UnusableHandlersFailWithTheirReason)
{
    // TryExec names a file that does not exist, so the entry counts as not installed, although its
    // Exec program is there.
    add_entry("tryexec.desktop", "--never %f", "", "TryExec=" + (root / "bin/not-there") + "\n");
    add_entry("badcode.desktop", "--bad %x %f", "");
    // It lists the URL's scheme, but %f takes local files only, so a vornlocal: URL cannot be
    // handed to it.
    add_entry("onlylocal.desktop", "--local %f", "x-scheme-handler/vornlocal;");
    // The length is needed because the first byte is zero: without it the string would be empty,
    // and an empty file opens as text instead of failing.
    write_file(root / "docs/blob.vornxyz", std::string("\x00\x01\x02\x03\xfe\xff", 6));
    set_env(env, "VORNDEBUG", "+shell");
    // Retries with extensions could log failures of their own, while each case below compares
    // against a list of exactly one.
    set_env(env, "PATHEXT", "");
    struct case_t {
        std::vector<std::string> args;
        // The error number as the trace prints it. The last two rows differ only in the directory:
        // 2 when it exists and the file does not, 3 when the directory is missing too. 11 is for
        // an Exec line with an unknown field code, and 1155 covers the rows where no usable
        // handler is found.
        std::string error;
    } cases[] = {
        {{dos_path(root / "docs/blob.vornxyz")}, "1155"},
        {{"/progIDOpen", "nothing-such.desktop", root / "docs/notes.txt"}, "1155"},
        {{"/progIDOpen", "tryexec.desktop", root / "docs/notes.txt"}, "1155"},
        {{"/progIDOpen", "badcode.desktop", root / "docs/notes.txt"}, "11"},
        {{"/progIDOpen", "onlylocal.desktop", "vornlocal://x/y"}, "1155"},
        {{"vornnone://x"}, "1155"},
        {{dos_path(root / "docs/missing.txt")}, "2"},
        {{dos_path(root / "nodir/missing.txt")}, "3"},
    };
    for (const auto &c : cases) {
        auto result = start(c.args);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1) << c.args.back();
        auto failures = lines_of(result.err, "trace:shell:ShellExecuteExW failed: error ");
        EXPECT_EQ(failures, std::vector<std::string>{c.error}) << c.args.back() << "\n" << result.err;
    }
    // One check after the loop is enough: no case may run a handler, and nothing in the loop
    // removes a report.
    EXPECT_FALSE(std::filesystem::exists(report_path()));
}

TEST_F(Shell, EntriesWithValuesTheKeyFileReaderFailsAreRefused)
{
    // A \" in Exec (no key-file escape), a lone backslash ending Path:
    // nothing runs, and the shell's channel says why.
    add_entry("quote.desktop", R"(--quote \"x\" %f)", "");
    // In the file this is a single backslash right before the line's end, so there is no character
    // left for it to escape.
    add_entry("path.desktop", "--path %f", "", "Path=" + (root / "docs") + "\\\n");
    set_env(env, "VORNDEBUG", "warn+shell");
    set_env(env, "PATHEXT", "");
    const std::pair<std::string, std::string> cases[] = {
        {"quote.desktop", "its Exec line holds"},
        {"path.desktop", "its Path ends in a lone backslash"},
    };
    for (const auto &[id, why] : cases) {
        auto result = start({"/wait", "/progIDOpen", id, root / "docs/notes.txt"});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1) << id << "\n" << result.out << result.err;
        auto warned = lines_of(result.err, "refused: ");
        ASSERT_EQ(warned.size(), 1u) << id << "\n" << result.err;
        EXPECT_TRUE(warned[0].starts_with(why)) << warned[0];
        // lines_of cuts away all that precedes the reason, so the class and channel are checked on
        // the whole output.
        EXPECT_NE(result.err.find("warn:shell:"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(report_path()));
}

TEST_F(Shell, PathextRetryTriesEachEntryAndNamesTheOriginal)
{
    set_env(env, "VORNDEBUG", "+shell");
    const std::string not_found = "The system cannot find the file specified.";
    struct case_t {
        std::string pathext;
        // The names in the order they are tried: first as typed, then with each extension, spelled
        // as PATHEXT has it. Empty entries add no attempt, so ";.TXT;;" gives just one retry.
        std::vector<std::string> tried;
        std::string error_text;
    } cases[] = {
        {".COM;.EXE", {"ghost", "ghost.COM", "ghost.EXE"}, not_found},
        {";.TXT;;", {"ghost", "ghost.TXT"}, not_found},
        // No list at all: the first call's error, never the query's.
        {"", {"ghost"}, not_found},
    };
    for (const auto &c : cases) {
        set_env(env, "PATHEXT", c.pathext);
        auto result = start({"ghost"}, root / "docs");
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1);
        std::vector<std::string> tried;
        // The backslash before the last quote keeps the raw string from ending there; to the regex
        // it is a plain quote. The group catches the file name between the quotes.
        std::regex file_of(R"(file L"([^"]*)\")");
        for (const auto &line : lines_of(result.err, "trace:shell:trace_request verb ")) {
            std::smatch m;
            if (std::regex_search(line, m, file_of)) tried.push_back(m[1]);
        }
        EXPECT_EQ(tried, c.tried) << "PATHEXT=" << c.pathext << "\n" << result.err;
        EXPECT_NE(result.out.find(": " + c.error_text + "\n"), std::string::npos) << result.out;
        // The message must not name a retry such as "ghost.EXE", which the user never typed.
        EXPECT_EQ(result.out.find("ghost."), std::string::npos) << result.out;
    }
}

// The retries only look for other files: a file that is there but that
// nothing opens keeps the shell's reason for it.
TEST_F(Shell, RefusalKeepsTheReasonOfTheFileThatIsThere)
{
    write_file(root / "docs/data.bin", std::string("\0\x01\x02binary\xff", 10));
    const struct {
        std::optional<std::string> pathext;
        std::string typed, error_text;
    } cases[] = {
        {std::nullopt, "data.bin", "No application is associated with the specified file for this operation."},
        {"", "data.bin", "No application is associated with the specified file for this operation."},
        {std::nullopt, "missing.txt", "The system cannot find the file specified."},
        {"", "missing.txt", "The system cannot find the file specified."},
    };
    for (const auto &c : cases) {
        // env is kept from case to case, so an unset PATHEXT has to be removed actively: the third
        // case would otherwise run with the empty value of the second.
        if (c.pathext) set_env(env, "PATHEXT", *c.pathext);
        else unset_env(env, "PATHEXT");
        auto result = start({c.typed}, root / "docs");
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1) << c.typed;
        // The whole output is compared, so a second message from a retry would fail the test as
        // well.
        EXPECT_EQ(result.out, "Application could not be started, or no application associated with "
                              "the specified file.\nShellExecuteEx failed: " + c.error_text + "\n")
            << c.typed << " PATHEXT " << c.pathext.value_or("(unset)");
    }
    EXPECT_FALSE(std::filesystem::exists(report_path()));
}

TEST_F(Shell, StderrHoldsTraceLinesOnly)
{
    // Broken entries around (the fixture's), and every line the shell has.
    std::string file = dos_path(root / "docs/notes.txt");

    auto quiet = start({"/wait", file});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.out << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");

    set_env(env, "VORNDEBUG", "+shell");
    set_env(env, "PATHEXT", "");
    // Four hex digits, the class, the channel, a function name, a blank and the text. regex_match
    // needs the entire line to fit, so a stray message or even an empty line fails.
    std::regex trace_line(R"([0-9a-f]{4}:(trace|warn):shell:[A-Za-z_]+ .*)");
    auto traced = start({"/wait", file});
    EXPECT_EQ(traced.exit_code, 0);
    // Naming the entry by its id forces the shell to judge the broken one, which opening the file
    // by its type would pass over for the default.
    auto broken = start({"/wait", "/progIDOpen", "unquoted.desktop", root / "docs/notes.txt"});
    EXPECT_EQ(broken.exit_code, 1);
    for (const auto &err : {traced.err, broken.err}) {
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            EXPECT_TRUE(std::regex_match(line, trace_line)) << line;
    }
    // What is wrong with an entry is said on the shell's channel.
    auto refused = lines_of(broken.err, "warn:shell:judge_installed ");
    // This has to stop the test on failure, since the next line reads the first element.
    ASSERT_EQ(refused.size(), 1u) << broken.err;
    EXPECT_NE(refused[0].find("unterminated quote"), std::string::npos) << refused[0];
}
