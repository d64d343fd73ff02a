// Desktop entries of applications (the freedesktop Desktop Entry standard): where the
// file of a desktop-file id lies, what an entry says, and whether the
// program it names is installed.
#pragma once

#include "desktop_exec.h"
#include "key_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::freedesktop {

/// Why an entry cannot serve, or no handler is found: the readers' own
/// answers, which the shell tells the caller as Win32 error codes.
enum class status {
    ok,
    /// Nothing handles the target: no such entry, a hidden one, no Exec
    /// line, TryExec not found, a URL for an entry that takes files only.
    no_handler,
    /// The Exec line is refused (a warn line says why).
    exec_refused,
    /// The program of the Exec line is not found.
    program_missing,
};

/// The directories desktop entries are found in, in order of precedence:
/// applications/ below each data directory (data_dirs()).
std::vector<std::string> application_dirs();

/// The file of a desktop-file id (which holds no "/") below one
/// applications directory: the id is the file's path below it with each
/// "/" as "-", so "vendor-app.desktop" is vendor-app.desktop, else
/// vendor/app.desktop. Of several, the plain file first, then the dashes
/// read from left to right, depth first; a vendor directory is a name in
/// its directory (never empty, "." or ".."). Empty when it has none. An
/// id whose file lies in dir costs one stat, an id without a dash no
/// listing; whatever links the tree holds, the cost grows no faster than
/// the id's length times the directories it reaches.
std::string find_desktop_file(const std::string &dir, std::string_view id);

/// An application's desktop entry: its [Desktop Entry] group, with
/// Type=Application.
class desktop_entry {
public:
    /// The entry in the file at path, or nullopt when the file cannot be
    /// read, is refused, or holds no application (a trace line says which);
    /// or when its Exec= holds \" or its Path= ends in a lone backslash,
    /// values GLib's reader fails (a warn line says which).
    /// Whether it is installed is judged here, once, and its Exec line
    /// parsed.
    static std::optional<desktop_entry> read(const std::string &path, std::string id);

    /// Whether the application is installed, as the desktops judge it:
    /// status::ok, or why not: no_handler (no Exec line, or TryExec not
    /// found), exec_refused (the Exec line is refused; a warn line says
    /// why), program_missing (its program not found).
    status installed() const { return installed_; }
    /// The absolute path of the Exec line's program, when installed.
    const std::string &program() const { return program_; }

    const std::string &id() const { return id_; }
    const std::string &path() const { return path_; }

    /// Hidden=true: the entry is deleted, and hides those of its id below.
    bool hidden() const { return flag("Hidden"); }
    bool terminal() const { return flag("Terminal"); }
    /// X-GIO-NoFuse=true: the program wants file: URLs, not paths, in %u.
    bool file_urls() const { return flag("X-GIO-NoFuse"); }
    /// Exec=, parsed when the entry is read: refused where it is missing,
    /// not UTF-8 or breaks the rules, and the entry is then not installed.
    const exec_line &exec() const { return exec_; }
    /// TryExec=, Path=, Icon= (empty when missing or not UTF-8).
    std::string try_exec() const { return text("TryExec"); }
    std::string working_dir() const { return text("Path"); }
    std::string icon() const { return text("Icon"); }
    /// Name= in the user's language (language_names(), languages.h).
    std::string name() const;
    /// The types of MimeType=, as written.
    std::vector<std::string> mime_types() const;

private:
    desktop_entry(key_file file, std::string id, std::string path)
        : file_(std::move(file)), id_(std::move(id)), path_(std::move(path))
    {
    }
    bool flag(const char *key) const;
    std::string text(const char *key) const;
    status judge_installed();

    key_file file_;
    std::string id_, path_;
    status installed_ = status::ok;
    exec_line exec_;
    std::string program_;
};

/// The absolute path of a program as GLib's desktops look it up, for an
/// entry whose working directory (Path=) is beside: a name with a "/" as
/// it is, a relative one taken against beside (where it will run), or
/// against the current directory when beside is empty; any other along
/// PATH, then in beside. It must be an executable regular file. Empty
/// when there is none.
std::string find_program(std::string_view name, std::string_view beside = {});

}  // namespace vorn::freedesktop
