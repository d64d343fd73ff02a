// start /? and malformed command lines.

#include "harness.h"

#include <gtest/gtest.h>

using namespace e2e;

TEST(Usage, QuestionMarkExitsOne)
{
    auto result = run_start({"/?"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
}
