// The handler and its command: the entry chosen (or named), its Exec line
// expanded for the one target, and the terminal emulator put before it for
// Terminal=true where a display can show it.

#include "handler.h"

#include "desktop_exec.h"
#include "vorn/debug.h"

#include <cstdlib>

VORN_DEFAULT_DEBUG_CHANNEL(shell);

namespace vorn::freedesktop {
namespace {

struct terminal {
    const char *program;
    std::vector<std::string> before_command;
};

/// Whether a terminal emulator could open a window: an X or Wayland
/// display is named.
bool has_display()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = getenv(name);
        if (value && *value) return true;
    }
    return false;
}

/// Puts a terminal emulator before the command, for Terminal=true
/// entries: the system's choice first, then those GIO knows in its order,
/// then a few more, each with how it takes a command. Each is looked for
/// as the entry's own programs are, beside its working directory too.
/// False when none is found.
bool wrap_in_terminal(const desktop_entry &entry, open_command *command)
{
    static const terminal terminals[] = {
        {"x-terminal-emulator", {"-e"}}, {"xdg-terminal-exec", {}}, {"kgx", {"-e"}},
        {"gnome-terminal", {"--"}},      {"mate-terminal", {"-x"}}, {"xfce4-terminal", {"-x"}},
        {"tilix", {"-e"}},               {"konsole", {"-e"}},       {"nxterm", {"-e"}},
        {"color-xterm", {"-e"}},         {"rxvt", {"-e"}},          {"dtterm", {"-e"}},
        {"xterm", {"-e"}},               {"alacritty", {"-e"}},     {"kitty", {}},
        {"foot", {}},
    };
    std::string beside = entry.working_dir();
    for (const auto &t : terminals) {
        std::string path = find_program(t.program, beside);
        if (path.empty()) continue;
        std::vector<std::string> wrapped = {path};
        wrapped.insert(wrapped.end(), t.before_command.begin(), t.before_command.end());
        wrapped.insert(wrapped.end(), command->argv.begin(), command->argv.end());
        command->argv = std::move(wrapped);
        command->image = path;
        TRACE("in the terminal emulator %s\n", path.c_str());
        return true;
    }
    return false;
}

/// The command line of an installed entry for the target, or no_handler
/// for a URL that its line cannot take.
status expand_for(const desktop_entry &entry, const open_request &request, open_command *command)
{
    const exec_line &line = entry.exec();
    // The name only for a line that asks for it: it is looked up in every
    // language of the user's.
    std::string name = line.uses('c') ? entry.name() : std::string();
    exec_fields fields{entry.icon(), name, entry.path(), entry.file_urls()};
    exec_result result = line.expand(fields, {{request.target, request.is_url}});
    if (result.status != exec_status::ok) {
        TRACE("%s takes local files only: %s\n", entry.path().c_str(), result.detail.c_str());
        return status::no_handler;
    }
    command->argv = std::move(result.commands.front());
    command->argv[0] = command->image = entry.program();
    command->entry_id = entry.id();
    command->entry_path = entry.path();
    return status::ok;
}

/// What the chosen entry asks for besides its command line: a terminal
/// emulator, or a terminal that is there already; a working directory.
status finish(const desktop_entry &entry, const open_request &request, open_command *command)
{
    if (entry.terminal() && !(has_display() && wrap_in_terminal(entry, command))) {
        TRACE("%s: Terminal=true, and no terminal window can open\n", entry.path().c_str());
        command->needs_terminal = true;
    }
    command->cwd = request.directory.empty() ? entry.working_dir() : request.directory;
    TRACE("handler %s (%s)\n", entry.id().c_str(), entry.path().c_str());
    return status::ok;
}

/// x-scheme-handler/ and the URL's scheme in lower case.
std::string scheme_type(const std::string &url)
{
    std::string type = "x-scheme-handler/" + url.substr(0, url.find(':'));
    for (char &c : type) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return type;
}

}  // namespace

status find_handler(const open_request &request, const type_hierarchy &types, open_command *command)
{
    *command = {};
    associations sources(types);
    const std::string &class_name = request.class_name;
    const desktop_entry *chosen = nullptr;
    status error = status::no_handler;
    if (!class_name.empty() && class_name.find('/') == std::string::npos) {
        std::string id = class_name.ends_with(".desktop") ? class_name : class_name + ".desktop";
        chosen = sources.entry(id, &error);
        if (chosen) error = expand_for(*chosen, request, command);
    } else {
        // The first entry that can take the target is the handler; a
        // refused Exec line is what is reported when none can.
        auto take = [&](const std::string &id) {
            status why;
            const desktop_entry *entry = sources.entry(id, &why);
            if (why == status::exec_refused) error = why;
            if (!entry || expand_for(*entry, request, command) != status::ok) return false;
            chosen = entry;
            return true;
        };
        if (!class_name.empty()) sources.default_for(class_name, take);
        else if (!request.type.empty()) sources.default_for(request.type, take);
        else if (request.is_url) sources.default_for_exactly(scheme_type(request.target), take);
        if (chosen) error = status::ok;
    }
    if (error == status::ok) error = finish(*chosen, request, command);
    if (error != status::ok) *command = {};
    return error;
}

}  // namespace vorn::freedesktop
