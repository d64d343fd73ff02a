// The launcher's err lines when a message or a system text is missing, and
// what the user still sees: the fatal operations run in a child process.

#include "trace_fixture.h"

#include "start.h"

#include <unistd.h>

namespace {

constexpr int missing_message = 999;  // the table holds 101, 103 and 104 only
constexpr DWORD code_without_text = 0x2fffffff;

/// Called in the death test's child: standard output joins standard error,
/// so that one pattern checks both and their order.
void stdout_to_stderr()
{
    fflush(stdout);  // what the test program printed before stays out
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

}  // namespace

class TraceLinesTest : public TraceTest {
protected:
    void SetUp() override
    {
        TraceTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Whatever earlier tests cached, start's channel asks the back end.
        __vorn_dbch_start.flags = 0xff;
    }
};

TEST_F(TraceLinesTest, MissingMessageInFatalStringWritesNothingElse)
{
    EXPECT_EXIT((stdout_to_stderr(), fatal_string(missing_message)), testing::ExitedWithCode(1),
                "^[0-9a-f]{4,}:err:start:fatal_string LoadString failed, error 1814\n$");
}

TEST_F(TraceLinesTest, MissingMessageInFatalStringErrorKeepsTheSystemText)
{
    EXPECT_EXIT((stdout_to_stderr(), fatal_string_error(missing_message, ERROR_OUTOFMEMORY, u"x")),
                testing::ExitedWithCode(1),
                "^[0-9a-f]{4,}:err:start:fatal_string_error LoadString failed, error 1814\n"
                ": [^\n]+\n$");
}

TEST_F(TraceLinesTest, MissingSystemTextEndsWithoutALineEnd)
{
    EXPECT_EXIT((stdout_to_stderr(), fatal_error(u"Message", code_without_text, u"x")),
                testing::ExitedWithCode(1),
                "^Message: [0-9a-f]{4,}:err:start:fatal_error FormatMessage failed\n$");
}
