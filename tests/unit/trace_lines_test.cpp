// The launcher's err lines when a message or a system text is missing, and
// what the user still sees: the fatal operations run in a child process.

#include "trace_fixture.h"

#include "start.h"

#include <fcntl.h>
#include <string>

namespace {

constexpr int missing_message = 999;  // the table holds 101, 103 and 104 only
constexpr DWORD code_without_text = 0x2fffffff;

/// Standard output of a death test's child, which writes it into a file.
class child_stdout {
public:
    child_stdout() : path_(testing::TempDir() + "trace_lines_stdout") { unlink(path_.c_str()); }
    ~child_stdout() { unlink(path_.c_str()); }
    child_stdout(const child_stdout &) = delete;
    child_stdout &operator=(const child_stdout &) = delete;

    /// Called in the child: standard output goes to the file.
    void redirect() const
    {
        fflush(stdout);  // what the test program printed before stays out
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDOUT_FILENO);
    }
    std::string text() const
    {
        std::string text;
        if (FILE *file = fopen(path_.c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
            fclose(file);
        }
        return text;
    }

private:
    std::string path_;
};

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
    child_stdout out;
    EXPECT_EXIT((out.redirect(), fatal_string(missing_message)), testing::ExitedWithCode(1),
                "^[0-9a-f]{4,}:err:start:fatal_string LoadString failed, error 1814\n$");
    EXPECT_EQ(out.text(), "");
}

TEST_F(TraceLinesTest, MissingMessageInFatalStringErrorKeepsTheSystemText)
{
    child_stdout out;
    EXPECT_EXIT((out.redirect(), fatal_string_error(missing_message, ERROR_OUTOFMEMORY, u"x")),
                testing::ExitedWithCode(1),
                "^[0-9a-f]{4,}:err:start:fatal_string_error LoadString failed, error 1814\n$");
    std::string text = out.text();
    ASSERT_GT(text.size(), 3u);
    EXPECT_EQ(text.substr(0, 2), ": ");
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(TraceLinesTest, MissingSystemTextEndsWithoutALineEnd)
{
    child_stdout out;
    EXPECT_EXIT((out.redirect(), fatal_error(u"Message", code_without_text, u"x")),
                testing::ExitedWithCode(1),
                "^[0-9a-f]{4,}:err:start:fatal_error FormatMessage failed\n$");
    EXPECT_EQ(out.text(), "Message: ");
}
