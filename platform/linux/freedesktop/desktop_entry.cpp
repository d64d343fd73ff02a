// Desktop entries: the file of an id, the keys the shell reads, and the
// program search that decides whether an entry is installed.

#include "desktop_entry.h"

#include "basedir.h"
#include "languages.h"
#include "vorn/debug.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(shell);

namespace vorn::freedesktop {
namespace {

constexpr std::string_view group = "Desktop Entry";

bool is_executable_file(const std::string &path)
{
    struct stat st;
    return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// path when it is a program, else empty.
std::string if_executable(std::string path) { return is_executable_file(path) ? path : std::string(); }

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

bool is_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

/// dir/name, absolute: a relative or empty dir is taken against the
/// current directory (the handler may be started in another).
std::string in_dir(std::string_view dir, std::string_view name)
{
    std::string path(dir);
    if (path.empty() || path[0] != '/') path = current_dir() + (path.empty() ? "" : "/" + path);
    return path + "/" + std::string(name);
}

/// The escapes of a value as written, in order: the character after each
/// backslash, '\0' for a lone one at the end.
std::string escapes_of(std::string_view raw)
{
    std::string escapes;
    for (size_t at = raw.find('\\'); at != std::string_view::npos; at = raw.find('\\', at + 2))
        escapes.push_back(at + 1 < raw.size() ? raw[at + 1] : '\0');
    return escapes;
}

/// Why the entry is passed over, or null: GLib's reader reports a \" in
/// Exec= (the format has no such escape) and a lone backslash ending
/// Path= as errors, and GIO then loads no application from the file.
const char *broken_value(const key_file &file)
{
    if (escapes_of(file.value(group, "Exec").value_or("")).find('"') != std::string::npos)
        return "its Exec line holds \\\", which no key file escapes";
    if (escapes_of(file.value(group, "Path").value_or("")).ends_with('\0'))
        return "its Path ends in a lone backslash";
    return nullptr;
}

/// Whether text is a name a directory can list: an empty component, "."
/// and ".." name no vendor directory.
bool is_name(std::string_view text) { return !text.empty() && text != "." && text != ".."; }

/// The search for an id's file below an applications directory, once it
/// is not the plain file there. The file is dir/p1/.../pn/rest for some
/// of the id's dashes read as "/", and the readings are tried in the
/// order of the plain recursion: the plain file first, then the dashes
/// from left to right, depth first. Followed path by path, two links back
/// to the directory make the readings exponentially many; so each
/// directory met (by device and inode) is listed once, the readings are
/// tried against its listing, and a position of the id that a directory
/// cannot finish is remembered for that directory, since no other path to
/// it can finish it either. The system calls are then, for each directory
/// reached, one listing and a stat for each name of it that the id holds
/// (where it cannot be listed, a stat for each name the id's readings ask
/// of it, each once).
class id_search {
public:
    explicit id_search(std::string_view id) : id_(id) {}

    /// The file below dir, or empty.
    std::string below(const std::string &dir)
    {
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
        std::string path = dir;
        return walk(node_of(st), 0, path) ? path : std::string();
    }

private:
    enum class kind : unsigned char { unknown, missing, file, directory };
    struct name {
        kind is = kind::unknown;
        size_t node = 0;  ///< when it is a directory
    };
    /// A directory, reached by whatever path.
    struct node {
        bool asked = false;   ///< for its listing
        bool listed = false;  ///< names holds it
        /// The names of its listing that the id can hold; where it cannot
        /// be listed (searchable, not readable), the names asked so far.
        std::map<std::string, name, std::less<>> names;
        std::vector<bool> failed;  ///< the positions of the id it cannot finish
    };

    /// Whether the id from pos on is a file below the directory at path,
    /// which is the node at; path then names it.
    bool walk(size_t at, size_t pos, std::string &path)
    {
        if (nodes_[at].failed[pos]) return false;
        list(at, path);
        std::string_view rest = id_.substr(pos);
        // The whole id at the top was asked of stat already. A file met
        // before by another path is asked again by this one: through more
        // links than the kernel follows (ELOOP), which only links back up
        // the tree make, a path names nothing although its directory
        // holds the file.
        bool here = false;
        if (pos > 0 && resolve(at, rest, path, &here).is == kind::file &&
            (here || is_file(path + "/" + std::string(rest)))) {
            path += '/';
            path += rest;
            return true;
        }
        // No name longer than NAME_MAX lies between two slashes.
        for (size_t dash = rest.find('-'); dash != std::string_view::npos && dash <= NAME_MAX;
             dash = rest.find('-', dash + 1)) {
            std::string_view sub = rest.substr(0, dash);
            const name &n = resolve(at, sub, path);
            if (n.is != kind::directory) continue;
            size_t end = path.size();
            path += '/';
            path += sub;
            if (walk(n.node, pos + dash + 1, path)) return true;
            path.resize(end);
        }
        nodes_[at].failed[pos] = true;
        return false;
    }

    /// What text is in the directory at path (the node at), asked of stat
    /// the first time only, which *here then says.
    const name &resolve(size_t at, std::string_view text, const std::string &path, bool *here = nullptr)
    {
        static const name missing{kind::missing};
        node &dir = nodes_[at];
        auto it = dir.names.find(text);
        if (it == dir.names.end()) {
            if (dir.listed || !is_name(text)) return missing;
            it = dir.names.emplace(std::string(text), name{}).first;
        }
        name &n = it->second;
        if (n.is != kind::unknown) return n;
        if (here) *here = true;
        struct stat st;
        std::string full = path + "/" + it->first;
        if (stat(full.c_str(), &st) != 0) {
            n.is = kind::missing;
        } else if (!S_ISDIR(st.st_mode)) {
            n.is = kind::file;
        } else {
            n.is = kind::directory;
            n.node = node_of(st);
        }
        return n;
    }

    /// The names of the directory at path that the id can hold, read once.
    void list(size_t at, const std::string &path)
    {
        node &dir = nodes_[at];
        if (dir.asked) return;
        dir.asked = true;
        DIR *listing = opendir(path.c_str());
        if (!listing) return;
        while (const dirent *e = readdir(listing)) {
            std::string_view text = e->d_name;
            if (!is_name(text) || id_.find(text) == std::string_view::npos) continue;
            dir.names.emplace(std::string(text), name{});
        }
        closedir(listing);
        dir.listed = true;
    }

    size_t node_of(const struct stat &st)
    {
        auto [it, added] = by_identity_.try_emplace({st.st_dev, st.st_ino}, nodes_.size());
        if (added) nodes_.emplace_back().failed.assign(id_.size() + 1, false);
        return it->second;
    }

    std::string_view id_;
    std::deque<node> nodes_;  ///< a deque: a node stays where it is as others are added
    std::map<std::pair<dev_t, ino_t>, size_t> by_identity_;
};

}  // namespace

std::vector<std::string> application_dirs()
{
    std::vector<std::string> dirs = data_dirs();
    for (auto &dir : dirs) dir += "/applications";
    return dirs;
}

std::string find_desktop_file(const std::string &dir, std::string_view id)
{
    // Every reading of the id is a path of the same length: one the kernel
    // refuses (ENAMETOOLONG) names no file, however its dashes are read.
    if (dir.size() + 1 + id.size() >= PATH_MAX) return {};
    std::string path = dir + "/" + std::string(id);
    if (is_file(path)) return path;
    if (id.find('-') == std::string_view::npos) return {};
    return id_search(id).below(dir);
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
    if (const char *why = broken_value(*file)) {
        WARN("%s refused: %s\n", path.c_str(), why);
        return std::nullopt;
    }
    desktop_entry entry(std::move(*file), std::move(id), path);
    entry.installed_ = entry.judge_installed();
    return entry;
}

status desktop_entry::judge_installed()
{
    const char *path = path_.c_str();
    // Parsed here, once: the program is the line's first word whatever it
    // is given, and the handler expands the same words for its target.
    std::string exec = text("Exec");
    exec_ = exec_line::parse(exec);
    if (exec.empty()) {
        TRACE("%s has no Exec line (D-Bus activation is not used)\n", path);
        return status::no_handler;
    }
    std::string try_exec = this->try_exec(), dir = working_dir();
    if (!try_exec.empty() && find_program(try_exec, dir).empty()) {
        TRACE("%s: TryExec %s not found\n", path, try_exec.c_str());
        return status::no_handler;
    }
    if (!exec_.ok()) {
        WARN("%s: Exec line refused: %s\n", path, exec_.error().c_str());
        return status::exec_refused;
    }
    program_ = find_program(exec_.program(), dir);
    if (program_.empty()) {
        TRACE("%s: program %s not found\n", path, exec_.program().c_str());
        return status::program_missing;
    }
    return status::ok;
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

std::string find_program(std::string_view name, std::string_view beside)
{
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) {
        // Relative to where the program runs: the entry's Path=, if any.
        return if_executable(name[0] == '/' ? std::string(name) : in_dir(beside, name));
    }
    const char *path_variable = getenv("PATH");
    std::string_view rest = path_variable ? path_variable : "/bin:/usr/bin:.";
    for (;;) {
        size_t colon = rest.find(':');
        // An empty entry is the current directory.
        std::string path = in_dir(rest.substr(0, colon), name);
        if (is_executable_file(path)) return path;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    // An entry may ship its program beside its working directory.
    return beside.empty() ? std::string() : if_executable(in_dir(beside, name));
}

}  // namespace vorn::freedesktop
