// Desktop entries: the file of an id, the keys the shell reads, and the
// program search that decides whether an entry is installed.

#include "desktop_entry.h"

#include "basedir.h"
#include "desktop_exec.h"
#include "vorn/debug.h"
#include "win32/winerror.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(shell);

namespace vorn::freedesktop {
namespace {

constexpr std::string_view group = "Desktop Entry";

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_executable_file(const std::string &path)
{
    struct stat st;
    return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string current_dir()
{
    std::string dir(4096, '\0');
    while (!getcwd(dir.data(), dir.size())) {
        if (errno != ERANGE) return {};
        dir.resize(dir.size() * 2);
    }
    dir.resize(dir.find('\0'));
    return dir;
}

/// dir/name, absolute: a relative or empty dir is taken against the
/// current directory (the handler may be started in another).
std::string in_dir(std::string_view dir, std::string_view name)
{
    std::string path(dir);
    if (path.empty() || path[0] != '/') path = current_dir() + (path.empty() ? "" : "/" + path);
    return path + "/" + std::string(name);
}

}  // namespace

std::vector<std::string> application_dirs()
{
    std::vector<std::string> dirs = data_dirs();
    for (auto &dir : dirs) dir += "/applications";
    return dirs;
}

std::string find_desktop_file(const std::string &dir, std::string_view id)
{
    std::string path = dir + "/" + std::string(id);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return path;
    // Each "-" may stand for a "/" of a vendor directory.
    for (size_t dash = id.find('-'); dash != std::string_view::npos; dash = id.find('-', dash + 1)) {
        std::string sub = dir + "/" + std::string(id.substr(0, dash));
        if (!is_directory(sub)) continue;
        std::string found = find_desktop_file(sub, id.substr(dash + 1));
        if (!found.empty()) return found;
    }
    return {};
}

std::optional<desktop_entry> desktop_entry::read(const std::string &path, std::string id)
{
    auto file = key_file::load(path);
    if (!file) return std::nullopt;
    if (!file->has_group(group)) {
        TRACE("%s has no [Desktop Entry] group\n", path.c_str());
        return std::nullopt;
    }
    auto type = file->string(group, "Type");
    if (type != "Application") {
        TRACE("%s is of type %s, not an application\n", path.c_str(), type ? type->c_str() : "(none)");
        return std::nullopt;
    }
    desktop_entry entry(std::move(*file), std::move(id), path);
    entry.installed_ = entry.judge_installed();
    return entry;
}

DWORD desktop_entry::judge_installed()
{
    const char *path = path_.c_str();
    std::string exec = this->exec();
    if (exec.empty()) {
        TRACE("%s has no Exec line (D-Bus activation is not used)\n", path);
        return ERROR_NO_ASSOCIATION;
    }
    std::string try_exec = this->try_exec();
    if (!try_exec.empty() && find_program(try_exec).empty()) {
        TRACE("%s: TryExec %s not found\n", path, try_exec.c_str());
        return ERROR_NO_ASSOCIATION;
    }
    // The program is the line's first word whatever it is given.
    exec_result words = expand_exec({exec, "", "", path_, false}, {});
    if (words.status != exec_status::ok) {
        WARN("%s: Exec line refused: %s\n", path, words.detail.c_str());
        return ERROR_BAD_FORMAT;
    }
    program_ = find_program(words.commands.front().front());
    if (program_.empty()) {
        TRACE("%s: program %s not found\n", path, words.commands.front().front().c_str());
        return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

bool desktop_entry::flag(const char *key) const { return file_.boolean(group, key).value_or(false); }

std::string desktop_entry::text(const char *key) const { return file_.string(group, key).value_or(""); }

std::string desktop_entry::name() const
{
    return file_.locale_string(group, "Name", language_names()).value_or("");
}

std::vector<std::string> desktop_entry::mime_types() const
{
    return file_.string_list(group, "MimeType").value_or(std::vector<std::string>());
}

std::string find_program(std::string_view name)
{
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) {
        std::string path = name[0] == '/' ? std::string(name) : in_dir("", name);
        return is_executable_file(path) ? path : std::string();
    }
    const char *path_variable = getenv("PATH");
    std::string_view rest = path_variable ? path_variable : "/bin:/usr/bin:.";
    for (;;) {
        size_t colon = rest.find(':');
        // An empty entry is the current directory.
        std::string path = in_dir(rest.substr(0, colon), name);
        if (is_executable_file(path)) return path;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace vorn::freedesktop
