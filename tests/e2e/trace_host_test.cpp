// A host's trace back end: each entry point the host exports is used, and
// the built-in fallbacks stand in for the rest; without a host, all four
// are the fallbacks.

#include "harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using namespace e2e;

namespace {

/// The environment with the host library preloaded. Under AddressSanitizer
/// the preloaded library comes before the sanitizer's runtime, which the
/// runtime must be told to accept.
std::vector<std::string> host_env()
{
    auto env = minimal_env();
    set_env(env, "LD_PRELOAD", TRACE_HOST_LIBRARY);
    std::string asan = "verify_asan_link_order=0";
    if (const char *value = getenv("ASAN_OPTIONS")) asan = std::string(value) + ":" + asan;
    set_env(env, "ASAN_OPTIONS", asan);
    return env;
}

}  // namespace

TEST(TraceHost, ExportedEntryPointsAreTheHostsAndTheOthersFallBack)
{
    run_options options;
    options.env = host_env();
    auto result = run({TRACE_CLIENT_BINARY}, options);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0);
    // The host's header returns what it printed; the fallback output and
    // flags query are the built-in ones.
    std::string host_header = "[host 1 start main] ";
    EXPECT_EQ(result.out, "flags 3\n"
                          "header " + std::to_string(host_header.size()) + "\n"
                          "output 8\n"
                          "strdup host:abc\n");
    EXPECT_EQ(result.err, host_header + "message\n");
}

TEST(TraceHost, WithoutAHostAllFourFallBack)
{
    run_options options;
    options.env = minimal_env();
    auto result = run({TRACE_CLIENT_BINARY}, options);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0);
    std::smatch header;
    ASSERT_TRUE(std::regex_match(result.err, header, std::regex("([0-9a-f]{4,}:err:start:main )message\n")))
        << result.err;
    EXPECT_EQ(result.out, "flags 3\n"
                          "header " + std::to_string(header[1].length()) + "\n"
                          "output 8\n"
                          "strdup abc\n");
}

TEST(TraceHost, StartsOwnLinesGoThroughTheHost)
{
    run_options options;
    options.env = host_env();
    // This host's header writes whatever reaches it; the classes come from
    // the fallback's flags query, which VORNDEBUG configures. With every
    // class on, the platform's trace lines come with start's own (the
    // message of memory run out, rendered ahead, before it), and all of
    // them go through the host.
    set_env(options.env, "VORNDEBUG", "+all");
    auto result = run_start({"/foo"}, options);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 1);
    std::string first = "[host 1 start parse_command_line] Unknown option 'host:L\"/foo\"'\n";
    EXPECT_NE(result.err.find("\n" + first), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("[host 3 resource LoadStringW]"), std::string::npos) << result.err;
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("[host ", 0), 0u) << line;

    // With nothing configured, start's first statement still reaches the
    // host (its channel starts with every bit set); the platform's channels
    // ask the flags first and stay silent.
    unset_env(options.env, "VORNDEBUG");
    result = run_start({"/foo"}, options);
    EXPECT_EQ(result.err, first);
}
