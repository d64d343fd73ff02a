// The handler and its command: the entry chosen (or named), its Exec line
// expanded for the one target, its program found, and the terminal
// emulator put before it for Terminal=true.

#include "handler.h"

#include "desktop_exec.h"
#include "vorn/debug.h"
#include "win32/winerror.h"

VORN_DEFAULT_DEBUG_CHANNEL(shell);

namespace vorn::freedesktop {
namespace {

struct terminal {
    const char *program;
    std::vector<std::string> before_command;
};

/// Puts a terminal emulator before the command, for Terminal=true
/// entries: the system's choice first, then the common ones, each with
/// how it takes a command. False when none is on PATH.
bool wrap_in_terminal(open_command *command)
{
    static const terminal terminals[] = {
        {"x-terminal-emulator", {"-e"}}, {"xdg-terminal-exec", {}}, {"gnome-terminal", {"--"}},
        {"konsole", {"-e"}},             {"xfce4-terminal", {"-x"}}, {"alacritty", {"-e"}},
        {"kitty", {}},                   {"foot", {}},               {"xterm", {"-e"}},
    };
    for (const auto &t : terminals) {
        std::string path = find_program(t.program);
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

/// The command of one entry for the request, or why it gives none.
DWORD command_of(const desktop_entry &entry, const open_request &request, open_command *command)
{
    const char *path = entry.path().c_str();
    std::string exec = entry.exec();
    if (exec.empty()) {
        TRACE("%s has no Exec line (D-Bus activation is not used)\n", path);
        return ERROR_NO_ASSOCIATION;
    }
    std::string try_exec = entry.try_exec();
    if (!try_exec.empty() && find_program(try_exec).empty()) {
        TRACE("%s: TryExec %s not found\n", path, try_exec.c_str());
        return ERROR_NO_ASSOCIATION;
    }
    // The name only for a line that asks for it: it is looked up in every
    // language of the user's.
    std::string name = exec.find("%c") != std::string::npos ? entry.name() : std::string();
    exec_entry fields{exec, entry.icon(), name, entry.path(), entry.file_urls()};
    exec_result result = expand_exec(fields, {{request.target, request.is_url}});
    if (result.status == exec_status::malformed) {
        WARN("%s: Exec line refused: %s\n", path, result.detail.c_str());
        return ERROR_BAD_FORMAT;
    }
    if (result.status == exec_status::needs_local_file) {
        TRACE("%s takes local files only: %s\n", path, result.detail.c_str());
        return ERROR_NO_ASSOCIATION;
    }
    command->argv = std::move(result.commands.front());
    command->image = find_program(command->argv[0]);
    if (command->image.empty()) {
        TRACE("%s: program %s not found\n", path, command->argv[0].c_str());
        return ERROR_FILE_NOT_FOUND;
    }
    command->argv[0] = command->image;
    if (entry.terminal() && !wrap_in_terminal(command)) {
        TRACE("%s: Terminal=true, and no terminal emulator is on PATH\n", path);
        return ERROR_NO_ASSOCIATION;
    }
    command->cwd = request.directory.empty() ? entry.working_dir() : request.directory;
    command->entry_id = entry.id();
    command->entry_path = entry.path();
    return ERROR_SUCCESS;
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

DWORD find_handler(const open_request &request, const type_hierarchy &types, open_command *command)
{
    *command = {};
    associations sources(types);
    const std::string &class_name = request.class_name;
    if (!class_name.empty() && class_name.find('/') == std::string::npos) {
        std::string id = class_name.ends_with(".desktop") ? class_name : class_name + ".desktop";
        const desktop_entry *entry = sources.entry(id);
        return entry ? command_of(*entry, request, command) : ERROR_NO_ASSOCIATION;
    }

    // The first entry that can serve is the handler; a refusal is kept to
    // be reported when none can.
    DWORD refusal = ERROR_NO_ASSOCIATION;
    auto accept = [&](const desktop_entry &entry) {
        open_command candidate;
        DWORD error = command_of(entry, request, &candidate);
        if (error == ERROR_BAD_FORMAT) refusal = error;
        if (error) return false;
        *command = std::move(candidate);
        return true;
    };
    const desktop_entry *chosen = nullptr;
    if (!class_name.empty()) chosen = sources.default_for(class_name, accept);
    else if (!request.type.empty()) chosen = sources.default_for(request.type, accept);
    else if (request.is_url) chosen = sources.default_for_exactly(scheme_type(request.target), accept);
    if (!chosen) return refusal;
    TRACE("handler %s (%s)\n", command->entry_id.c_str(), command->entry_path.c_str());
    return ERROR_SUCCESS;
}

}  // namespace vorn::freedesktop
