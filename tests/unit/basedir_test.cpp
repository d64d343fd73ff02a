// The XDG base directories: defaults, order, and the entries the standard
// says to ignore.

#include "freedesktop/basedir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

using vorn::freedesktop::config_dirs;
using vorn::freedesktop::data_dirs;
using list = std::vector<std::string>;

/// Sets (or, for a null value, unsets) the variables for one test and puts
/// them back afterwards.
class scoped_env {
public:
    scoped_env(std::initializer_list<std::pair<const char *, const char *>> vars)
    {
        for (auto [name, value] : vars) {
            const char *old = getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
    }
    ~scoped_env()
    {
        for (auto &[name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(BaseDirs, DefaultsFollowHome)
{
    scoped_env env{{"HOME", "/home/u"}, {"XDG_DATA_HOME", nullptr}, {"XDG_DATA_DIRS", nullptr},
                   {"XDG_CONFIG_HOME", ""}, {"XDG_CONFIG_DIRS", ""}};
    EXPECT_EQ(data_dirs(), (list{"/home/u/.local/share", "/usr/local/share", "/usr/share"}));
    EXPECT_EQ(config_dirs(), (list{"/home/u/.config", "/etc/xdg"}));
}

TEST(BaseDirs, UserFirstThenTheListInOrder)
{
    scoped_env env{{"XDG_DATA_HOME", "/d/home/"}, {"XDG_DATA_DIRS", "/b:/a//"},
                   {"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "/x:/y"}};
    EXPECT_EQ(data_dirs(), (list{"/d/home", "/b", "/a"}));
    EXPECT_EQ(config_dirs(), (list{"/c", "/x", "/y"}));
}

TEST(BaseDirs, RelativeEmptyAndRepeatedEntriesAreIgnored)
{
    scoped_env env{{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/data"},
                   {"XDG_DATA_DIRS", "::rel:/s:/s/:/h/.local/share:/"}};
    EXPECT_EQ(data_dirs(), (list{"/h/.local/share", "/s", "/"}));
}

}  // namespace
