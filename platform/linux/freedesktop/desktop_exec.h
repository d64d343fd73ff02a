// The Exec line of a desktop entry, expanded into the argument vectors to
// run: its quoting and escaping rules and every field code, as the Desktop
// Entry standard defines them. Pure: no GIO, no file system, so that
// the rules can be tested on their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::freedesktop {

/// One file or URL handed to the entry.
struct exec_target {
    std::string value;    ///< an absolute local path, or a URL
    bool is_url = false;
};

/// What an Exec line may refer to besides its targets.
struct exec_entry {
    std::string exec;      ///< the Exec value, its string escapes (\s, \\ ...) already undone
    std::string icon;      ///< Icon=, empty when missing
    std::string name;      ///< Name= in the user's language
    std::string location;  ///< the desktop file's own path
    /// X-GIO-NoFuse=true: %u and %U give local files as file: URLs too.
    bool file_urls = false;
};

enum class exec_status {
    ok,
    malformed,          ///< the line breaks the rules (see detail)
    needs_local_file,   ///< %f or %F given a URL that is no local file
};

struct exec_result {
    exec_status status = exec_status::ok;
    std::string detail;  ///< why, when not ok
    /// One argument vector per process to start: an entry with %f or %u
    /// takes one target each, so several targets give several commands.
    std::vector<std::vector<std::string>> commands;
};

/// Expands entry.exec for these targets. %f and %F give local paths (a
/// file: URL is decoded to its path, without its fragment); %u and %U give
/// URLs as they are and local files as plain paths, which the Desktop
/// Entry standard allows and every program accepts, or as file: URLs where
/// entry.file_urls asks for them; a file: URL with a fragment stays as it
/// is, as GIO passes it.
/// %i gives "--icon" and the icon (nothing without one; a themed name
/// without a .png, .svg or .xpm suffix, as GIO gives it), %c the name, %k
/// the location, %% a percent sign; the deprecated codes are dropped. An
/// argument made only of field codes that expand to nothing disappears. A
/// line without any of %f %F %u %U takes its targets as if it ended in
/// %f: the entry claims the file's type, and the desktops pass the file.
exec_result expand_exec(const exec_entry &entry, const std::vector<exec_target> &targets);

/// The local path a file: URL names (percent escapes decoded, host empty or
/// "localhost", a fragment after "#" dropped); false for any other URL.
bool local_path_of_url(const std::string &url, std::string *path);

/// The file: URL of an absolute path: every byte but the letters, digits
/// and !$&'()*+,-./:=@_~ percent-encoded.
std::string file_url_of(std::string_view path);

}  // namespace vorn::freedesktop
