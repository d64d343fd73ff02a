// The launcher's command line: what each option puts into opts, what ends
// in the usage text, and how the child's parameter string is quoted.

#include "start.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

/// The launcher never frees what opts points to; between parses in one
/// process the old strings are kept here, reachable, as they would be.
void keep_previous_strings()
{
    static auto *kept = new std::vector<const void *>;
    kept->insert(kept->end(), {opts.title, opts.sei.lpParameters, opts.sei.lpFile,
                               opts.sei.lpDirectory});
}

/// Parses args (argv[0] is added) into a fresh opts; the vector keeps the
/// strings alive, as the argument vector lives for the process.
struct parsed {
    std::vector<std::u16string> storage;
    std::vector<WCHAR *> argv;

    explicit parsed(std::vector<std::u16string> args)
    {
        storage.push_back(u"start");
        storage.insert(storage.end(), args.begin(), args.end());
        for (auto &s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        keep_previous_strings();
        opts = {};
        parse_command_line(static_cast<int>(storage.size()), argv.data());
    }
};

std::u16string str(const WCHAR *s) { return s ? s : u"(null)"; }

std::u16string build(std::vector<std::u16string> args)
{
    std::vector<WCHAR *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    WCHAR *line = build_command_line(argv.data());
    std::u16string result = line;
    free(line);
    return result;
}

// Names that no search finds, so that the file stays as typed.
const std::u16string nofile = u"no-such-program-here";

}  // namespace

TEST(Options, DefaultsWithNoArguments)
{
    parsed p({});
    EXPECT_TRUE(str(opts.sei.lpFile).ends_with(u"cmd.exe"));
    EXPECT_EQ(str(opts.sei.lpParameters), u"");
    EXPECT_EQ(opts.sei.fMask, 0x500u);
    EXPECT_EQ(opts.sei.nShow, SW_SHOWNORMAL);
    EXPECT_EQ(str(opts.sei.lpVerb), u"open");
    EXPECT_EQ(opts.sei.lpDirectory, nullptr);
    EXPECT_EQ(opts.sei.lpClass, nullptr);
    EXPECT_EQ(opts.title, nullptr);
    EXPECT_EQ(opts.creation_flags, static_cast<DWORD>(CREATE_NEW_CONSOLE));
    EXPECT_EQ(opts.machine, 0);
    EXPECT_FALSE(opts.cp_inherit);
}

TEST(Options, EachOptionSetsItsField)
{
    struct {
        std::vector<std::u16string> args;
        ULONG mask;
        int show;
        DWORD flags;
        USHORT machine;
        BOOL inherit;
    } cases[] = {
        {{u"/min", nofile}, 0x500, SW_SHOWMINIMIZED, 0x10, 0, FALSE},
        {{u"/MAX", nofile}, 0x500, SW_SHOWMAXIMIZED, 0x10, 0, FALSE},
        {{u"/min", u"/max", nofile}, 0x500, SW_SHOWMAXIMIZED, 0x10, 0, FALSE},
        {{u"/b", nofile}, 0x500, 1, 0, 0, FALSE},
        {{u"/low", u"/high", nofile}, 0x500, 1, 0x10 | 0x40 | 0x80, 0, FALSE},
        {{u"/Normal", u"/realtime", nofile}, 0x500, 1, 0x10 | 0x20 | 0x100, 0, FALSE},
        {{u"/abovenormal", u"/belownormal", nofile}, 0x500, 1, 0x10 | 0x8000 | 0x4000, 0, FALSE},
        {{u"/separate", u"/shared", nofile}, 0x500, 1, 0x10 | 0x800 | 0x1000, 0, FALSE},
        {{u"/w", nofile}, 0x540, 1, 0x10, 0, FALSE},
        {{u"/WAIT", nofile}, 0x540, 1, 0x10, 0, FALSE},
        {{u"/machine", u"ARM64", nofile}, 0x500, 1, 0x10, 0xaa64, FALSE},
        {{u"/machine", u"x86", u"/machine", u"amd64", nofile}, 0x500, 1, 0x10, 0x8664, FALSE},
        {{u"/machine", u"arm", nofile}, 0x500, 1, 0x10, 0x1c4, FALSE},
        {{u"/node", u"0", u"/affinity", u"3", nofile}, 0x500, 1, 0x10, 0, FALSE},
        {{u"/iAnything", u"/I", nofile}, 0x500, 1, 0x10, 0, FALSE},
        // /exec replaces the mask and the flags, keeps the show state.
        {{u"/min", u"/high", u"/exec", nofile}, 0x8440, SW_SHOWMINIMIZED, 0, 0, TRUE},
        {{u"/exec"}, 0x8440, 1, 0, 0, TRUE},
        {{u"/machine", u"arm64", u"/b", u"/exec", nofile}, 0x8440, 1, 0, 0xaa64, TRUE},
    };
    for (auto &c : cases) {
        parsed p(c.args);
        SCOPED_TRACE(std::string(c.args[0].begin(), c.args[0].end()));
        EXPECT_EQ(opts.sei.fMask, c.mask);
        EXPECT_EQ(opts.sei.nShow, c.show);
        EXPECT_EQ(opts.creation_flags, c.flags);
        EXPECT_EQ(opts.machine, c.machine);
        EXPECT_EQ(opts.cp_inherit, c.inherit);
    }
}

TEST(Options, FileAndParameters)
{
    struct {
        std::vector<std::u16string> args;
        std::u16string file, params;
    } cases[] = {
        // An option after the file belongs to the child.
        {{nofile, u"/min", u"a b"}, nofile, u"/min \"a b\""},
        // The option arguments of /node and /affinity are never the file.
        {{u"/node", u"0", u"/affinity", u"3", nofile, u"x"}, nofile, u"x"},
        // Only the first argument with a leading quote is the title.
        {{u"\"my \"title\"", u"\"second", u"p"}, u"\"second", u"p"},
        // The argument after /exec is the file, even one that looks like an option.
        {{u"/exec", u"/min", u"x"}, u"/min", u"x"},
        {{u"/exec"}, u"cmd.exe", u""},
        {{u"/min"}, u"cmd.exe", u""},
    };
    for (auto &c : cases) {
        parsed p(c.args);
        std::u16string file = str(opts.sei.lpFile);
        // A found file is a full path ending in the name.
        EXPECT_TRUE(file == c.file || file.ends_with(u"\\" + c.file)) << std::string(file.begin(), file.end());
        EXPECT_EQ(str(opts.sei.lpParameters), c.params);
    }
}

TEST(Options, TitleLosesEveryQuote)
{
    parsed p({u"\"my \"ti\"tle\"", nofile});
    EXPECT_EQ(str(opts.title), u"my title");
    parsed q({u"\"only"});
    EXPECT_EQ(str(opts.title), u"only");
    // The title may stand anywhere among the options.
    parsed r({u"/min", u"\"late\"", u"/b", nofile});
    EXPECT_EQ(str(opts.title), u"late");
    EXPECT_EQ(opts.sei.nShow, SW_SHOWMINIMIZED);
    EXPECT_EQ(opts.creation_flags, 0u);
    // An empty argument, what a POSIX shell makes of "", is an empty title.
    parsed e({u"", u"/b", nofile});
    EXPECT_EQ(str(opts.title), u"");
    EXPECT_EQ(opts.creation_flags, 0u);
}

TEST(Options, DirectoryByPrefix)
{
    struct {
        std::vector<std::u16string> args;
        std::u16string dir;
    } cases[] = {
        {{u"/dZ:\\tmp", nofile}, u"Z:\\tmp"},
        {{u"/D", u"/looks-like-an-option", nofile}, u"/looks-like-an-option"},
        // Every argument beginning with /d is the directory option.
        {{u"/debug", nofile}, u"ebug"},
        {{u"/d", u"first", u"/d", u"second", nofile}, u"second"},
    };
    for (auto &c : cases) {
        parsed p(c.args);
        EXPECT_EQ(str(opts.sei.lpDirectory), c.dir);
    }
}

TEST(Options, ProgIdOpenTakesAClassAndAFile)
{
    parsed p({u"/progidopen", u"text/plain", nofile, u"arg"});
    EXPECT_EQ(str(opts.sei.lpClass), u"text/plain");
    EXPECT_EQ(opts.sei.fMask, 0x501u);
    EXPECT_EQ(str(opts.sei.lpParameters), u"arg");
}

TEST(Options, UnixWithARelativeNameIsSearched)
{
    parsed p({u"/unix", nofile, u"a", u"b"});
    EXPECT_EQ(str(opts.sei.lpFile), nofile);
    EXPECT_EQ(str(opts.sei.lpParameters), u"a b");
    EXPECT_EQ(opts.sei.fMask, 0x500u);  // the no-UI bit stays
}

TEST(Options, UnixNameOpensInItsFolderWithTheShellsDialogs)
{
    temp_dir dir;
    std::string file = dir.write("a.txt", "");
    std::u16string unix_name(file.begin(), file.end());
    std::u16string dos_dir = u"Z:" + std::u16string(dir.path().begin(), dir.path().end());
    for (auto &c : dos_dir) {
        if (c == '/') c = '\\';
    }

    struct {
        std::vector<std::u16string> args;
        std::u16string file, directory;
        ULONG mask;
    } cases[] = {
        {{u"/unix", unix_name, u"p"}, dos_dir + u"\\a.txt", dos_dir, 0x100},
        {{u"/wait", u"/unix", unix_name}, dos_dir + u"\\a.txt", dos_dir, 0x140},
        {{u"/d", u"C:\\work", u"/unix", unix_name}, dos_dir + u"\\a.txt", u"C:\\work", 0x100},
        {{u"/progIDOpen", u"text/plain", unix_name}, dos_dir + u"\\a.txt", dos_dir, 0x101},
        {{u"/unix", u"/"}, u"Z:\\", u"Z:", 0x100},
    };
    for (auto &c : cases) {
        parsed p(c.args);
        SCOPED_TRACE(std::string(c.args.back().begin(), c.args.back().end()));
        EXPECT_EQ(str(opts.sei.lpFile), c.file);
        EXPECT_EQ(str(opts.sei.lpDirectory), c.directory);
        EXPECT_EQ(opts.sei.fMask, c.mask);
    }
}

using OptionsDeathTest = ::testing::Test;

TEST(OptionsDeathTest, MalformedCommandLinesEndInUsage)
{
    const std::vector<std::u16string> cases[] = {
        {u"/?"},
        {u"/d"},
        {u"/node"},
        {u"/affinity"},
        {u"/machine"},
        {u"/machine", u"mips", nofile},
        {u"/unix"},
        {u"/progIDOpen"},
        {u"/progIDOpen", u"text/plain"},
        {u"/minx", nofile},
        {u"/", nofile},
        {u"/wait2", nofile},
    };
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (auto &args : cases) {
        EXPECT_EXIT(parsed p(args), ::testing::ExitedWithCode(1), "")
            << std::string(args[0].begin(), args[0].end());
    }
}

TEST(BuildCommandLine, QuotesAsTheChildSplits)
{
    struct {
        std::vector<std::u16string> args;
        std::u16string line;
    } cases[] = {
        {{}, u""},
        {{u""}, u"\"\""},
        {{u"a", u"b"}, u"a b"},
        {{u"a b"}, u"\"a b\""},
        {{u"a\tb"}, u"\"a\tb\""},
        {{u"a\nb"}, u"a\nb"},
        {{u"a\"b"}, u"a\\\"b"},
        {{u"C:\\dir\\"}, u"C:\\dir\\"},
        {{u"C:\\my dir\\"}, u"\"C:\\my dir\\\\\""},
        {{u"a\\\\\"b"}, u"a\\\\\\\\\\\"b"},
        {{u"x\\\\y"}, u"x\\\\y"},
        {{u"\""}, u"\\\""},
        {{u"\"a b\\"}, u"\"\\\"a b\\\\\""},
        {{u"q\"\\"}, u"q\\\"\\"},
    };
    for (auto &c : cases) EXPECT_EQ(build(c.args), c.line);
}

TEST(UnixNames, ParentDirectory)
{
    struct {
        std::u16string path, parent;
    } cases[] = {
        {u"Z:\\home\\user\\a.txt", u"Z:\\home\\user"},
        {u"Z:\\a.txt", u"Z:"},
        {u"Z:\\", u"Z:"},
        {u"a.txt", u""},
        {u"Z:/x/y", u""},
    };
    for (auto &c : cases) {
        WCHAR *parent = get_parent_dir(c.path.c_str());
        EXPECT_EQ(std::u16string(parent), c.parent);
        free(parent);
    }
}
