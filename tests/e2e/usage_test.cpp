// start /? and malformed command lines; --help and --version alone.

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace e2e;

TEST(Usage, QuestionMarkExitsOne)
{
    auto result = run_start({"/?"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
}

// A malformed command line ends in the usage text before anything starts,
// whatever stands behind it.
TEST(Usage, MalformedCommandLinesStartNothing)
{
    temp_dir dir;
    install_probe(dir / "probe");
    auto env = minimal_env();
    set_env(env, "PATH", dir.path());
    set_env(env, "PROBE_REPORT", dir / "report");
    const std::vector<std::string> cases[] = {
        {"/min", "/?", "probe"},
        {"/wait", "/minx", "probe"},
        {"/machine", "mips", "probe"},
        {"/b", "/progIDOpen", "probe"},
        {"/wait", "/d"},
    };
    run_options options;
    options.env = env;
    for (const auto &args : cases) {
        auto result = run_start(args, options);
        ASSERT_TRUE(result.exited) << args[1];
        EXPECT_EQ(result.exit_code, 1) << args[1];
        EXPECT_EQ(result.out.rfind("Start a program, or open a document", 0), 0u) << args[1];
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "report"));
}

// --help alone is the usage text of /?, in the same language, on standard
// output, with exit code 0 instead of 1; --version names the version, the
// copyright and the licence.
TEST(Usage, GnuHelpAndVersionAlone)
{
    for (const char *lang : {"C.UTF-8", "de_DE.UTF-8"}) {
        run_options options;
        options.env = minimal_env();
        set_env(options.env, "LANG", lang);
        auto question = run_start({"/?"}, options);
        auto help = run_start({"--help"}, options);
        ASSERT_TRUE(help.exited) << lang;
        EXPECT_EQ(help.exit_code, 0) << lang;
        EXPECT_EQ(help.out, question.out) << lang;
        EXPECT_EQ(help.err, "") << lang;
    }
    // The copyright line is LICENSE's, word for word.
    std::istringstream license(read_file(source_dir() + "/LICENSE"));
    std::string copyright;
    while (std::getline(license, copyright) && copyright.rfind("Copyright (c) ", 0) != 0) {}
    auto version = run_start({"--version"});
    ASSERT_TRUE(version.exited);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "start " START_VERSION "\n" + copyright +
                               "\nThis is free software under the MIT License; there is NO WARRANTY.\n");
    EXPECT_EQ(version.err, "");
}

// Only the whole command line is a GNU option. Anywhere else --help and
// --version, and every other word that begins with --, are file names as
// any other: found in the current directory, or not found at all.
TEST(Usage, GnuWordsElsewhereAreFiles)
{
    temp_dir dir;
    install_probe(dir / "--help");
    install_probe(dir / "--version");
    run_options options;
    options.env = minimal_env();
    options.cwd = dir.path();
    set_env(options.env, "PROBE_REPORT", dir / "report");
    set_env(options.env, "PROBE_EXIT", "7");

    // A file named --help still runs: after an option, or as ./--help.
    struct started { std::vector<std::string> args, child_argv; };
    const started found[] = {
        {{"/wait", "--help"}, {dir / "--help"}},
        {{"/wait", "./--help", "--version"}, {dir / "--help", "--version"}},
        {{"/wait", "--version", "--help"}, {dir / "--version", "--help"}},
    };
    for (const auto &c : found) {
        std::filesystem::remove(dir / "report");
        auto result = run_start(c.args, options);
        ASSERT_TRUE(result.exited) << c.args[1];
        EXPECT_EQ(result.exit_code, 7) << c.args[1];
        auto report = read_probe_report(dir / "report");
        ASSERT_TRUE(report) << c.args[1];
        EXPECT_EQ(report->argv, c.child_argv) << c.args[1];
    }

    // Alone, --help is the usage text: the file of that name is not started.
    std::filesystem::remove(dir / "report");
    auto help = run_start({"--help"}, options);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Start a program, or open a document", 0), 0u) << help.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "report"));

    // Where no such file is, they fail as any missing file does.
    temp_dir empty;
    options.cwd = empty.path();
    const std::vector<std::string> missing[] = {
        {"--help", "x"}, {"--version", "--help"}, {"--HELP"}, {"--Version"}, {"--verbose"}, {"--"},
    };
    for (const auto &args : missing) {
        auto result = run_start(args, options);
        ASSERT_TRUE(result.exited) << args[0];
        EXPECT_EQ(result.exit_code, 1) << args[0];
        EXPECT_NE(result.out.find("cannot find the file"), std::string::npos) << args[0] << ": " << result.out;
    }
}
