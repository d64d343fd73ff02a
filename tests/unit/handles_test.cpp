// The registry of live handles: closing one, in whatever order, takes that
// one away and leaves every other valid.

#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

HANDLE open_null()
{
    return CreateFileW(u"Z:\\dev\\null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// Only looks the handle up, so it can also be asked about one that is already closed, and a handle
// to any other kind of object would not count.
bool is_live(HANDLE h) { return vorn::object_from_handle(h, vorn::kernel_object::kind::file); }

TEST(Handles, ClosingOneInAnyOrderLeavesTheOthersValid)
{
    // Has to start sorted: next_permutation returns false after {2, 1, 0}, so all six orders run,
    // each on three new handles.
    std::array<int, 3> order = {0, 1, 2};
    do {
        std::array<HANDLE, 3> handles;
        for (auto &h : handles) {
            h = open_null();
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
        }
        std::array<bool, 3> open = {true, true, true};
        for (int closing : order) {
            EXPECT_TRUE(CloseHandle(handles[closing]));
            open[closing] = false;
            // With order {1, 0, 2} the first close must give live, closed, live.
            for (int i = 0; i < 3; i++) EXPECT_EQ(is_live(handles[i]), open[i]) << "handle " << i;
            EXPECT_FALSE(CloseHandle(handles[closing])) << "closed twice";
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
