// The start-up's handler for an exception that nothing catches: what() of
// a standard exception on stderr, then the process ends by SIGABRT, as the
// C++ run time's own handler ends it.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace e2e;

TEST(Uncaught, ExceptionsEndInAbortWithWhatTheyAre)
{
    struct { const char *thrown, *err; } cases[] = {
        {"what", "terminate called after throwing an exception\n  what():  the reason\n"},
        {"int", "terminate called after throwing an exception\n"},
        {"none", "terminate called without an active exception\n"},
    };
    for (const auto &c : cases) {
        run_options options;
        options.env = minimal_env();
        auto result = run({UNCAUGHT_BINARY, c.thrown}, options);
        EXPECT_FALSE(result.exited) << c.thrown;
        EXPECT_EQ(result.term_signal, SIGABRT) << c.thrown;
        EXPECT_EQ(result.err, c.err) << c.thrown;
        EXPECT_EQ(result.out, "") << c.thrown;
    }
}
