// The program that opens a document, URL or folder, and the command that
// starts it: the default application of its type (associations.h), its
// Exec line expanded for the target (desktop_exec.h), Terminal= and Path=
// applied: what the entry asks for. Nothing is started here: the shell
// spawns the command, and judges whether a terminal is there for it.
#pragma once

#include "associations.h"

#include <string>
#include <vector>

namespace vorn::freedesktop {

/// What is to be opened, and how the handler is chosen.
struct open_request {
    /// The absolute Unix path of a file or folder, or a URL. A file: URL
    /// of this machine is handed to the program as the file it names
    /// (without its fragment; to %u and %U, one with a fragment as it is).
    std::string target;
    bool is_url = false;
    /// The MIME type of the file: of target, or of the local file a file:
    /// URL names. Empty for a URL of any other kind, whose handler is that
    /// of x-scheme-handler/SCHEME.
    std::string type;
    /// A class to open it with instead (/progIDOpen): a desktop-file id,
    /// with or without its ".desktop", or a MIME type (it has a "/").
    /// Empty: chosen by the type, or by the URL's scheme.
    std::string class_name;
    /// The working directory asked for; empty: the entry's Path=, else
    /// start's own.
    std::string directory;
};

/// How to start the handler.
struct open_command {
    std::string image;              ///< absolute path of the program to run
    std::vector<std::string> argv;  ///< argv[0] (the image) included
    std::string cwd;                ///< empty: start's own directory
    std::string entry_id;           ///< the desktop entry it comes from
    std::string entry_path;
    /// Terminal=true, and no terminal window can open (no display, or no
    /// terminal emulator found): the program must run in a terminal that
    /// is there already.
    bool needs_terminal = false;
};

/// Chooses the handler and builds its command. A Terminal=true handler
/// runs in a terminal emulator where a display (DISPLAY or
/// WAYLAND_DISPLAY) can show its window and one is found (on PATH, or
/// beside the entry's Path=, as its own programs are); else the
/// command is the program alone, needs_terminal set. Where the choice is
/// the default application, an entry that cannot serve (not installed: its
/// program or TryExec not found, no Exec line, its Exec line refused; or a
/// URL for a line that takes files only) is passed over for the next.
/// Returns status::ok with *command filled, or:
/// - no_handler: nothing handles the target, or the entry named by
///   class_name cannot (no such entry, hidden, no Exec line, TryExec not
///   found, a URL for an entry that takes files only);
/// - exec_refused: the Exec line of the entry named is refused, or no
///   entry serves and one passed over had its Exec line refused (a warn
///   line says why);
/// - program_missing: the program of the entry named is not found.
status find_handler(const open_request &request, const type_hierarchy &types, open_command *command);

}  // namespace vorn::freedesktop
