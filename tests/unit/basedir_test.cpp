// The XDG base directories: defaults, order, and the entries the standard
// says to ignore.

#include "freedesktop/basedir.h"

#include "fixtures.h"

#include <gtest/gtest.h>


namespace {

using vorn::freedesktop::config_dirs;
using vorn::freedesktop::data_dirs;
using list = std::vector<std::string>;

TEST(BaseDirs, DefaultsFollowHome)
{
    // The data variables are given as nullptr and the config ones as empty strings, and both pairs
    // must lead to the same kind of default.
    scoped_env env{{"HOME", "/home/u"}, {"XDG_DATA_HOME", nullptr}, {"XDG_DATA_DIRS", nullptr},
                   {"XDG_CONFIG_HOME", ""}, {"XDG_CONFIG_DIRS", ""}};
    EXPECT_EQ(data_dirs(), (list{"/home/u/.local/share", "/usr/local/share", "/usr/share"}));
    EXPECT_EQ(config_dirs(), (list{"/home/u/.config", "/etc/xdg"}));
}

TEST(BaseDirs, UserFirstThenTheListInOrder)
{
    scoped_env env{{"XDG_DATA_HOME", "/d/home/"}, {"XDG_DATA_DIRS", "/b:/a//"},
                   {"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "/x:/y"}};
    // Trailing slashes are dropped, so "/a//" comes back as "/a", and /b stays ahead of /a because
    // the list is not sorted.
    EXPECT_EQ(data_dirs(), (list{"/d/home", "/b", "/a"}));
    EXPECT_EQ(config_dirs(), (list{"/c", "/x", "/y"}));
}

TEST(BaseDirs, RelativeEmptyAndRepeatedEntriesAreIgnored)
{
    // "/s/" counts as a repeat only once its slash is gone, while the bare "/" must survive that
    // trimming.
    scoped_env env{{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/data"},
                   {"XDG_DATA_DIRS", "::rel:/s:/s/:/h/.local/share:/"}};
    EXPECT_EQ(data_dirs(), (list{"/h/.local/share", "/s", "/"}));
}

}  // namespace
