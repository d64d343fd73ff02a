// The XDG base directories (the freedesktop Base Directory standard): where
// data and configuration files are looked for, the user's own first.
#pragma once

#include <string>
#include <vector>

namespace vorn::freedesktop {

/// $XDG_DATA_HOME (default ~/.local/share), then each entry of
/// $XDG_DATA_DIRS (default /usr/local/share:/usr/share), in order of
/// preference. Relative and empty entries are ignored, as the standard
/// asks; no entry ends in a slash, and none appears twice.
std::vector<std::string> data_dirs();

/// $XDG_CONFIG_HOME (default ~/.config), then each entry of
/// $XDG_CONFIG_DIRS (default /etc/xdg), as data_dirs().
std::vector<std::string> config_dirs();

}  // namespace vorn::freedesktop
