// The XDG base directories, read from the environment at each call (tests
// change it between calls; the lookup costs a few getenv calls).

#include "basedir.h"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace vorn::freedesktop {
namespace {

/// HOME, else the password database's home of the real user.
std::string home_dir()
{
    if (const char *home = getenv("HOME"); home && *home) return home;
    passwd entry, *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

/// An absolute directory without its trailing slashes ("/" stays "/");
/// empty for a relative or empty one.
std::string clean_dir(std::string_view dir)
{
    if (dir.empty() || dir[0] != '/') return {};
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    return std::string(dir);
}

void add_dir(std::vector<std::string> *dirs, std::string_view dir)
{
    std::string clean = clean_dir(dir);
    if (!clean.empty() && std::find(dirs->begin(), dirs->end(), clean) == dirs->end())
        dirs->push_back(std::move(clean));
}

/// The user's directory, then the colon-separated system list.
std::vector<std::string> dirs_of(const char *home_variable, const char *home_default,
                                 const char *list_variable, const char *list_default)
{
    std::vector<std::string> dirs;
    // A relative value is invalid, and so as good as unset.
    const char *home = getenv(home_variable);
    if (home && home[0] == '/') add_dir(&dirs, home);
    else if (std::string base = home_dir(); !base.empty()) add_dir(&dirs, base + home_default);

    const char *list = getenv(list_variable);
    std::string_view rest = list && *list ? list : list_default;
    for (;;) {
        size_t colon = rest.find(':');
        add_dir(&dirs, rest.substr(0, colon));
        if (colon == rest.npos) return dirs;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

std::vector<std::string> data_dirs()
{
    return dirs_of("XDG_DATA_HOME", "/.local/share", "XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

std::vector<std::string> config_dirs()
{
    return dirs_of("XDG_CONFIG_HOME", "/.config", "XDG_CONFIG_DIRS", "/etc/xdg");
}

}  // namespace vorn::freedesktop
