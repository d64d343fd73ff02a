// The trace lines the built start writes on standard error, as VORNDEBUG
// chooses them: their exact text, their order, and nothing else.

#include "harness.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace e2e;

namespace {

/// The lines of text without their thread-id prefix; fails the test when a
/// line has none.
std::vector<std::string> trace_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    static const std::regex header("[0-9a-f]{4,}:(.*)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, header))
            lines.push_back(m[1]);
        else
            ADD_FAILURE() << "not a trace line: " << line;
    }
    return lines;
}

run_result run_traced(const std::vector<std::string> &args, const char *vorndebug,
                      const std::string &path = "/usr/bin:/bin")
{
    run_options options;
    options.env = minimal_env();
    set_env(options.env, "PATH", path);
    if (vorndebug) set_env(options.env, "VORNDEBUG", vorndebug);
    return run_start(args, options);
}

bool is_usage(const std::string &out)
{
    return out.rfind("Start a program, or open a document", 0) == 0 &&
           std::count(out.begin(), out.end(), '\n') == 27;
}

}  // namespace

TEST(TraceLines, MalformedCommandLinesGiveOneErrLineAndTheUsage)
{
    struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"/foo"}, "err:start:parse_command_line Unknown option 'L\"/foo\"'"},
        {{"/x\xc3\xa9"}, "err:start:parse_command_line Unknown option 'L\"/x\\00e9\"'"},
        // Spelt as the launcher spells the option, not as typed.
        {{"/MACHINE"}, "err:start:is_option_with_arg missing argument for L\"/machine\""},
        {{"/b", "/Node"}, "err:start:is_option_with_arg missing argument for L\"/node\""},
        {{"/D"}, "err:start:parse_command_line you must specify a directory path for the /d option"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto result = run_traced(c.args, nullptr);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(trace_lines(result.err), std::vector<std::string>{c.line});
        EXPECT_TRUE(is_usage(result.out)) << result.out;
    }
}

TEST(TraceLines, IgnoredOptionsThenTheSearch)
{
    temp_dir dir;
    auto result = run_traced({"/node", "1", "/affinity", "3", "/i", "notepad"}, "trace+start",
                             dir.path());
    ASSERT_TRUE(result.exited);
    auto lines = trace_lines(result.err);
    std::vector<std::string> expected = {
        "trace:start:parse_command_line /node is ignored",
        "trace:start:parse_command_line /affinity is ignored",
        "trace:start:parse_command_line /i is ignored",
        "trace:start:search_path Searching in 'L\".;" + std::regex_replace(dos_path(dir.path()), std::regex("\\\\"), "\\\\") +
            "\"' for 'L\"notepad\"'",
    };
    ASSERT_GE(lines.size(), expected.size()) << result.err;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected);
    // Only the start channel was asked for.
    for (auto &line : lines) EXPECT_NE(line.find(":start:"), std::string::npos) << line;
}

TEST(TraceLines, SearchInANamedDirectoryShowsItWithBackslashesDoubled)
{
    temp_dir dir;
    auto result = run_traced({dos_path(dir / "prog")}, "trace+start");
    ASSERT_TRUE(result.exited);
    std::string shown = std::regex_replace(dos_path(dir.path()) + "\\", std::regex("\\\\"), "\\\\");
    auto lines = trace_lines(result.err);
    ASSERT_FALSE(lines.empty()) << result.err;
    EXPECT_EQ(lines[0], "trace:start:search_path Searching in 'L\"" + shown + "\"' for 'L\"prog\"'");
}

TEST(TraceLines, DefaultShowsNoTraceClassAndMinusAllNothing)
{
    for (const char *vorndebug : {static_cast<const char *>(nullptr), "", "-all", "-start"}) {
        SCOPED_TRACE(vorndebug ? vorndebug : "(unset)");
        auto result = run_traced({"/node", "1", "/i", "/foo"}, vorndebug);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1);
        auto lines = trace_lines(result.err);
        if (vorndebug && *vorndebug)
            EXPECT_TRUE(lines.empty()) << result.err;
        else
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "err:start:parse_command_line Unknown option 'L\"/foo\"'"});
    }
}

// What a failure reports must not depend on which channels are on: a trace
// line that changed the last error, or told a missing name before the
// caller read it, would show here as another message.
TEST(TraceLines, EveryChannelOnChangesNoFailure)
{
    temp_dir dir;
    write_file(dir / "file", "");
    write_file(dir / "doc.vornunknown", "");
    run_options options;
    options.cwd = dir.path();
    options.env = minimal_env();
    use_private_associations(options.env, dir / "assoc");
    const std::vector<std::string> cases[] = {
        {"missing"},
        {""},
        {"nodir\\missing"},
        {"file\\missing"},
        {"missing\\"},
        {dos_path(dir / "nodir/missing")},
        {"/wait", "missing"},
        {"/exec", "missing"},
        {"/d", "nodir", "file"},
        {"/unix", dir / "missing"},
        {"doc.vornunknown"},
        {"/progIDOpen", "none.desktop", "doc.vornunknown"},
        {"/foo"},
        {"/machine"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.front());
        run_result quiet = run_start(args, options);
        run_options traced_options = options;
        set_env(traced_options.env, "VORNDEBUG", "+all");
        run_result traced = run_start(args, traced_options);
        ASSERT_TRUE(quiet.exited && traced.exited);
        EXPECT_EQ(quiet.exit_code, 1);
        EXPECT_EQ(traced.exit_code, quiet.exit_code);
        EXPECT_EQ(traced.out, quiet.out);
        EXPECT_FALSE(traced.err.empty());
    }
}

TEST(TraceLines, PrefixesComeFirstWhenAskedFor)
{
    auto result = run_traced({"/foo"}, "+timestamp,+pid");
    ASSERT_TRUE(result.exited);
    EXPECT_TRUE(std::regex_match(
        result.err,
        std::regex(" *[0-9]+\\.[0-9]{3}:[0-9a-f]{4,}:[0-9a-f]{4,}:err:start:parse_command_line "
                   "Unknown option 'L\"/foo\"'\n")))
        << result.err;
}

namespace {

/// Runs start with the kernel's string probe (process_vm_readv) refused,
/// as a seccomp filter makes it fail with EPERM; its standard error, or
/// nothing where no filter can be installed on this machine.
std::optional<std::string> run_without_kernel_probe(const std::vector<std::string> &args,
                                                    const std::vector<std::string> &env)
{
    std::vector<std::string> argv = {refuse_binary(), "process_vm_readv:EPERM", "--", start_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    run_options options;
    options.env = env;
    auto result = run(argv, options);
    if (result.exit_code == 125) return std::nullopt;
    return result.err;
}

}  // namespace

// The strings start quotes in its own trace lines lie in its own memory
// (its stack, its image): they are read as they are, never through the
// kernel's probe, so the search line is the same with that probe refused.
TEST(TraceLines, OwnStringsAreQuotedWithoutTheKernel)
{
    temp_dir dir;
    auto env = minimal_env();
    set_env(env, "PATH", "/usr/bin:/bin");
    set_env(env, "VORNDEBUG", "trace+start");
    auto err = run_without_kernel_probe({"/wait", "/b", dos_path(dir / "prog")}, env);
    if (!err) GTEST_SKIP() << "no seccomp filter for this machine";
    std::string shown = std::regex_replace(dos_path(dir.path()) + "\\", std::regex("\\\\"), "\\\\");
    auto lines = trace_lines(*err);
    ASSERT_FALSE(lines.empty()) << *err;
    EXPECT_EQ(lines[0], "trace:start:search_path Searching in 'L\"" + shown + "\"' for 'L\"prog\"'");
}
