// The Exec line of a desktop entry, parsed once and expanded into the
// argument vectors to run: its quoting and escaping rules and every field
// code, as the Desktop Entry standard defines them. Pure: no GIO, no file
// system, so that the rules can be tested on their own.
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
struct exec_fields {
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

/// One argument of a parsed Exec line: quoted words stay, even when empty.
struct exec_word {
    /// Literal text, or one field code (code != 0).
    struct piece {
        std::string text;
        char code = 0;
    };
    std::vector<piece> pieces;
    bool quoted = false;
};

/// An Exec line parsed once, when its entry is read: unquoted into its
/// words, with the field codes located, so that the program is known
/// before any target is, and each command is built from the words alone.
class exec_line {
public:
    /// The line of an entry without one: refused, for having no program.
    exec_line() = default;

    /// Parses an Exec value whose string escapes (\s, \\ ...) are already
    /// undone. A line that breaks the rules is kept refused (error() says
    /// why): its expansion fails as malformed.
    static exec_line parse(std::string_view exec);

    bool ok() const { return error_.empty(); }
    /// Why the line is refused; empty when it is not.
    const std::string &error() const { return error_; }
    /// The first word, as written: the program to look for. Empty when
    /// refused.
    const std::string &program() const { return program_; }
    /// Whether the line holds the field code (%c: the name is needed).
    bool uses(char code) const;

    /// The commands for these targets. %f and %F give local paths (a
    /// file: URL is decoded to its path, without its fragment); %u and %U
    /// give URLs as they are and local files as plain paths, which the
    /// Desktop Entry standard allows and every program accepts, or as
    /// file: URLs where fields.file_urls asks for them; a file: URL with a
    /// fragment stays as it is, as GIO passes it.
    /// %i gives "--icon" and the icon (nothing without one; a themed name
    /// without a .png, .svg or .xpm suffix, as GIO gives it), %c the name,
    /// %k the location, %% a percent sign; the deprecated codes are
    /// dropped. An argument made only of field codes that expand to
    /// nothing disappears. A line without any of %f %F %u %U takes its
    /// targets as if it ended in %f: the entry claims the file's type, and
    /// the desktops pass the file. argv[0] is program().
    exec_result expand(const exec_fields &fields, const std::vector<exec_target> &targets) const;

private:
    std::vector<exec_word> words_;  ///< with the %f a line without file codes implies
    std::string program_;
    std::string error_ = "no program";
    /// %f or %u: each target gets a command of its own.
    bool one_target_each_ = false;
};

/// The local path a file: URL names (percent escapes decoded, host empty or
/// "localhost", a fragment after "#" dropped); false for any other URL.
bool local_path_of_url(const std::string &url, std::string *path);

/// The file: URL of an absolute path: every byte but the letters, digits
/// and !$&'()*+,-./:=@_~ percent-encoded.
std::string file_url_of(std::string_view path);

}  // namespace vorn::freedesktop
