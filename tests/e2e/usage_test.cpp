// start /? and malformed command lines.

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>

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
