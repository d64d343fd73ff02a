// The title and the file as a POSIX shell hands them over: the quotes of
// `start "" /wait prog` are gone, so start sees an empty argument where the
// title stood. That empty argument is the (empty) title; an empty argument
// where the file stands names no file, and never the current folder.

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace e2e;

namespace {

constexpr int prog_code = 5;
const std::string not_found =
    "Application could not be started, or no application associated with the specified file.\n"
    "ShellExecuteEx failed: The system cannot find the file specified.\n";

class Title : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root / "cwd");
        install_probe(root / "cwd/prog");
        install_probe(root / "cwd/my prog");
        env = minimal_env();
        // A folder handler that reports too: opening the current folder
        // would show up as a report.
        use_private_associations(env, root.path());
        write_file(root / "data/applications/folder.desktop",
                   "[Desktop Entry]\nType=Application\nName=Folder\nExec=\"" + root / "cwd/prog" +
                       "\" --folder %f\nMimeType=inode/directory;\n");
        write_file(root / "config/mimeapps.list", "[Default Applications]\ninode/directory=folder.desktop\n");
        set_env(env, "PROBE_REPORT", root / "report");
        set_env(env, "PROBE_EXIT", std::to_string(prog_code));
    }

    run_result start(const std::vector<std::string> &args)
    {
        std::filesystem::remove(root / "report");
        run_options options;
        options.env = env;
        options.cwd = root / "cwd";
        return run_start(args, options);
    }

    temp_dir root;
    std::vector<std::string> env;
};

}  // namespace

TEST_F(Title, EmptyArgumentBeforeTheFileIsTheTitle)
{
    struct {
        std::vector<std::string> args;
        std::vector<std::string> argv;  ///< what the program got, argv[0] aside
    } cases[] = {
        {{"", "/wait", "./prog", "arg"}, {"arg"}},
        {{"/wait", "", "./prog"}, {}},
        {{"/b", "", "/wait", "./prog"}, {}},
        // The argument of /d is its directory; the title may follow it.
        {{"/d", ".", "", "/wait", "./prog"}, {}},
        // After the file, an empty argument is the program's.
        {{"", "/wait", "./prog", "", "x"}, {"", "x"}},
        // The quotes keep a program name with a space one argument.
        {{"", "/wait", "./my prog", "a b"}, {"a b"}},
    };
    for (const auto &c : cases) {
        std::string what = ::testing::PrintToString(c.args);
        auto result = start(c.args);
        ASSERT_TRUE(result.exited) << what;
        EXPECT_EQ(result.exit_code, prog_code) << what << "\n" << result.out;
        auto report = read_probe_report(root / "report");
        ASSERT_TRUE(report) << what;
        EXPECT_EQ(std::vector<std::string>(report->argv.begin() + 1, report->argv.end()), c.argv)
            << what;
    }
}

TEST_F(Title, EmptyArgumentWhereTheFileStandsOpensNothing)
{
    const std::vector<std::string> cases[] = {
        // A title alone: the file is cmd.exe, which is nowhere here.
        {""},
        {"", ""},
        {"\"a title\"", ""},
        {"/wait", "", ""},
        {"/unix", ""},
        {"/exec", ""},
        {"/progIDOpen", "folder.desktop", ""},
    };
    for (const auto &args : cases) {
        std::string what = ::testing::PrintToString(args);
        auto result = start(args);
        ASSERT_TRUE(result.exited) << what;
        EXPECT_EQ(result.exit_code, 1) << what;
        EXPECT_EQ(result.out, not_found) << what;
        EXPECT_FALSE(std::filesystem::exists(root / "report")) << what << ": something was opened";
    }
}
