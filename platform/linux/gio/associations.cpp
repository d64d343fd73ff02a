// The association module: which program opens a file, URL or folder, by
// the freedesktop rules (the MIME type from shared-mime-info through GIO's
// content types; the default application from the mimeapps.list files, the
// mimeinfo.cache files and the desktop entries, read with GLib's key-file
// parser), and the command that opens it. Never launches anything itself:
// no D-Bus, no GIO launch path, no VFS; shell.cpp spawns the command.

#include "freedesktop/desktop_exec.h"
#include "shell_module.h"
#include "win32/winerror.h"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#define VORN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

vorn_shell_log_fn log_sink;
bool trace_on;

__attribute__((format(printf, 2, 3))) void log_line(int level, const char *format, ...)
{
    if (!log_sink || (level == VORN_SHELL_LOG_TRACE && !trace_on)) return;
    va_list args;
    va_start(args, format);
    char *text = g_strdup_vprintf(format, args);
    va_end(args);
    log_sink(level, text);
    g_free(text);
}

#define MODULE_TRACE(...) log_line(VORN_SHELL_LOG_TRACE, __VA_ARGS__)
#define MODULE_WARN(...) log_line(VORN_SHELL_LOG_WARN, __VA_ARGS__)

struct gfree {
    void operator()(gpointer p) const { g_free(p); }
};
using gstring_ptr = std::unique_ptr<char, gfree>;

// ---- GLib's own messages -------------------------------------------------

std::string field_text(const GLogField &field)
{
    const char *value = static_cast<const char *>(field.value);
    if (!value) return {};
    return field.length < 0 ? std::string(value) : std::string(value, field.length);
}

/// GLib's warnings and criticals become the shell's warn lines; nothing of
/// GLib's reaches stderr directly.
GLogWriterOutput route_glib_log(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                gpointer)
{
    std::string domain = "GLib", message;
    for (gsize i = 0; i < n_fields; i++) {
        if (!strcmp(fields[i].key, "MESSAGE")) message = field_text(fields[i]);
        else if (!strcmp(fields[i].key, "GLIB_DOMAIN")) domain = field_text(fields[i]);
    }
    bool serious = level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
    log_line(serious ? VORN_SHELL_LOG_WARN : VORN_SHELL_LOG_TRACE, "%s: %s", domain.c_str(),
             message.c_str());
    return G_LOG_WRITER_HANDLED;
}

void route_old_glib_log(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
    GLogField fields[] = {{"GLIB_DOMAIN", domain ? domain : "GLib", -1},
                          {"MESSAGE", message ? message : "", -1}};
    route_glib_log(level, fields, 2, nullptr);
}

/// g_printerr and g_print, which GIO uses for a module it cannot load:
/// start's stdout and stderr are its own, so these become lines too.
void print_as_line(int level, const gchar *text)
{
    std::string line = text ? text : "";
    while (!line.empty() && line.back() == '\n') line.pop_back();
    log_line(level, "GLib: %s", line.c_str());
}

void route_glib_printerr(const gchar *text) { print_as_line(VORN_SHELL_LOG_WARN, text); }
void route_glib_print(const gchar *text) { print_as_line(VORN_SHELL_LOG_TRACE, text); }

// ---- the content type ------------------------------------------------------

/// Types of what is not a regular file, as GIO names them itself.
const char *special_file_type(mode_t mode)
{
    if (S_ISDIR(mode)) return "inode/directory";
    if (S_ISCHR(mode)) return "inode/chardevice";
    if (S_ISBLK(mode)) return "inode/blockdevice";
    if (S_ISFIFO(mode)) return "inode/fifo";
    if (S_ISSOCK(mode)) return "inode/socket";
    return nullptr;
}

/// The first bytes of the file, for the magic rules of the MIME database;
/// empty when it cannot be read (the name alone then decides).
std::string read_head(const char *path)
{
    // Enough for the magic rules that matter: GIO sniffs as much.
    constexpr size_t head_size = 4096;
    std::string head(head_size, '\0');
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        MODULE_TRACE("cannot read %s (%s): judged by its name", path, strerror(errno));
        return {};
    }
    ssize_t n;
    while ((n = read(fd, head.data(), head.size())) < 0 && errno == EINTR) {}
    close(fd);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return head;
}

/// The MIME type of a local file by its name and content.
std::string content_type_of(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0 && special_file_type(st.st_mode))
        return special_file_type(st.st_mode);
    std::string head = read_head(path);
    gboolean uncertain = FALSE;
    gstring_ptr type(g_content_type_guess(path, reinterpret_cast<const guchar *>(head.data()),
                                          head.size(), &uncertain));
    gstring_ptr mime(g_content_type_get_mime_type(type.get()));
    std::string result = mime ? mime.get() : type.get();
    MODULE_TRACE("%s is %s%s", path, result.c_str(), uncertain ? " (uncertain)" : "");
    return result;
}

// ---- the lookup -----------------------------------------------------------
//
// Which desktop entry handles a type, by the freedesktop rules for MIME
// associations: the mimeapps.list files in their order of precedence
// (desktop-specific ones first at each level), then the mimeinfo.cache of
// each applications directory. Done here over GLib's key-file reader
// rather than through GDesktopAppInfo: that one indexes every data
// directory, sets up file monitors with a thread of their own and brings
// GIO's VFS along, which costs several times what the lookup itself does.

struct key_file_free {
    void operator()(GKeyFile *file) const { g_key_file_free(file); }
};
using key_file_ptr = std::unique_ptr<GKeyFile, key_file_free>;

struct strv_free {
    void operator()(char **list) const { g_strfreev(list); }
};
using strv_ptr = std::unique_ptr<char *, strv_free>;

key_file_ptr load_key_file(const std::string &path)
{
    key_file_ptr file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return nullptr;
    return file;
}

std::vector<std::string> string_list(GKeyFile *file, const char *group, const char *key)
{
    strv_ptr list(g_key_file_get_string_list(file, group, key, nullptr, nullptr));
    std::vector<std::string> out;
    for (char **p = list.get(); p && *p; p++) {
        if (**p) out.emplace_back(*p);
    }
    return out;
}

/// The desktops named by XDG_CURRENT_DESKTOP, lower case, in order.
std::vector<std::string> current_desktops()
{
    std::vector<std::string> out;
    const char *value = getenv("XDG_CURRENT_DESKTOP");
    strv_ptr names(g_strsplit(value ? value : "", ":", 0));
    for (char **p = names.get(); *p; p++) {
        gstring_ptr lower(g_ascii_strdown(*p, -1));
        if (*lower) out.emplace_back(lower.get());
    }
    return out;
}

/// Where desktop entries live: the user's applications directory first.
std::vector<std::string> application_dirs()
{
    std::vector<std::string> dirs = {std::string(g_get_user_data_dir()) + "/applications"};
    for (const char *const *dir = g_get_system_data_dirs(); *dir; dir++)
        dirs.push_back(std::string(*dir) + "/applications");
    return dirs;
}

/// Every mimeapps.list that may exist, highest precedence first.
std::vector<std::string> mimeapps_lists()
{
    std::vector<std::string> levels = {g_get_user_config_dir()};
    for (const char *const *dir = g_get_system_config_dirs(); *dir; dir++) levels.emplace_back(*dir);
    for (const auto &dir : application_dirs()) levels.push_back(dir);
    std::vector<std::string> lists;
    auto desktops = current_desktops();
    for (const auto &level : levels) {
        for (const auto &desktop : desktops) lists.push_back(level + "/" + desktop + "-mimeapps.list");
        lists.push_back(level + "/mimeapps.list");
    }
    return lists;
}

/// What the association rules read, loaded once per lookup.
struct association_sources {
    std::vector<key_file_ptr> lists;   ///< existing mimeapps.list files, in order
    std::vector<std::string> app_dirs;
};

association_sources load_sources()
{
    association_sources sources;
    for (const auto &path : mimeapps_lists()) {
        if (auto file = load_key_file(path)) {
            MODULE_TRACE("associations from %s", path.c_str());
            sources.lists.push_back(std::move(file));
        }
    }
    sources.app_dirs = application_dirs();
    return sources;
}

/// A desktop entry that can be run: the first of its id found, which
/// hides those of the same id further down the directories.
struct desktop_entry {
    key_file_ptr file;
    std::string id;
    std::string path;
};

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// The file of an id below dir: "a-b.desktop" is a-b.desktop or
/// a/b.desktop, the id being the path with its slashes as dashes.
std::string find_id_below(const std::string &dir, const std::string &rest)
{
    std::string path = dir + "/" + rest;
    if (access(path.c_str(), R_OK) == 0) return path;
    for (size_t dash = rest.find('-'); dash != std::string::npos; dash = rest.find('-', dash + 1)) {
        std::string sub = dir + "/" + rest.substr(0, dash);
        if (!is_directory(sub)) continue;
        std::string found = find_id_below(sub, rest.substr(dash + 1));
        if (!found.empty()) return found;
    }
    return {};
}

std::string entry_string(GKeyFile *file, const char *key)
{
    gstring_ptr value(g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr));
    return value ? value.get() : "";
}

bool entry_flag(GKeyFile *file, const char *key)
{
    return g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
}

/// A program named without a directory is looked for along PATH.
std::string find_program(const std::string &name)
{
    gstring_ptr path(g_find_program_in_path(name.c_str()));
    return path ? path.get() : "";
}

/// Whether the entry may be used: an application, not hidden, with its
/// TryExec program present.
bool usable(GKeyFile *file, const std::string &path)
{
    if (entry_string(file, "Type") != "Application" || entry_flag(file, "Hidden")) {
        MODULE_TRACE("%s is no application to run", path.c_str());
        return false;
    }
    std::string try_exec = entry_string(file, "TryExec");
    if (!try_exec.empty() && find_program(try_exec).empty()) {
        MODULE_TRACE("%s: TryExec %s not found", path.c_str(), try_exec.c_str());
        return false;
    }
    return true;
}

std::optional<desktop_entry> load_entry(const association_sources &sources, const std::string &id)
{
    for (const auto &dir : sources.app_dirs) {
        std::string path = find_id_below(dir, id);
        if (path.empty()) continue;
        key_file_ptr file = load_key_file(path);
        if (!file || !usable(file.get(), path)) return std::nullopt;
        return desktop_entry{std::move(file), id, path};
    }
    return std::nullopt;
}

bool takes_urls(GKeyFile *file)
{
    std::string exec = entry_string(file, "Exec");
    return exec.find("%u") != std::string::npos || exec.find("%U") != std::string::npos;
}

/// The types an association may be recorded under for this one: itself,
/// then the types it is a kind of (text/x-csrc is text/plain), the more
/// specific first.
std::vector<std::string> matching_types(const std::string &type, const std::vector<std::string> &keys)
{
    std::vector<std::string> exact, broader;
    for (const auto &key : keys) {
        if (g_content_type_equals(type.c_str(), key.c_str())) exact.push_back(key);
        else if (g_content_type_is_a(type.c_str(), key.c_str())) broader.push_back(key);
    }
    auto broader_count = [&](const std::string &t) {
        return std::count_if(broader.begin(), broader.end(), [&](const std::string &o) {
            return o != t && g_content_type_is_a(t.c_str(), o.c_str());
        });
    };
    std::stable_sort(broader.begin(), broader.end(), [&](const std::string &a, const std::string &b) {
        return broader_count(a) > broader_count(b);
    });
    exact.insert(exact.end(), broader.begin(), broader.end());
    return exact;
}

std::vector<std::string> group_keys(GKeyFile *file, const char *group)
{
    strv_ptr keys(g_key_file_get_keys(file, group, nullptr, nullptr));
    std::vector<std::string> out;
    for (char **p = keys.get(); p && *p; p++) out.emplace_back(*p);
    return out;
}

/// Whether a directory is one the scan has not been in yet; a link back up
/// the tree would otherwise be walked again at every depth.
bool first_visit(const std::string &dir, std::vector<std::pair<dev_t, ino_t>> *visited)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return false;
    std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(visited->begin(), visited->end(), id) != visited->end()) return false;
    visited->push_back(id);
    return true;
}

/// The desktop files of one directory without a mimeinfo.cache, read for
/// their MimeType keys as the cache would have recorded them.
void scan_mime_types(const std::string &dir, const std::string &prefix, GKeyFile *cache,
                     std::vector<std::pair<dev_t, ino_t>> *visited)
{
    if (!first_visit(dir, visited)) return;
    GDir *listing = g_dir_open(dir.c_str(), 0, nullptr);
    if (!listing) return;
    while (const char *name = g_dir_read_name(listing)) {
        std::string path = dir + "/" + name;
        if (is_directory(path)) {
            scan_mime_types(path, prefix + name + "-", cache, visited);
        } else if (g_str_has_suffix(name, ".desktop")) {
            key_file_ptr file = load_key_file(path);
            if (!file) continue;
            for (const auto &type : string_list(file.get(), G_KEY_FILE_DESKTOP_GROUP, "MimeType")) {
                auto ids = string_list(cache, "MIME Cache", type.c_str());
                ids.push_back(prefix + name);
                std::vector<const char *> list;
                for (const auto &id : ids) list.push_back(id.c_str());
                g_key_file_set_string_list(cache, "MIME Cache", type.c_str(), list.data(), list.size());
            }
        }
    }
    g_dir_close(listing);
}

key_file_ptr mime_cache_of(const std::string &dir)
{
    if (auto cache = load_key_file(dir + "/mimeinfo.cache")) return cache;
    key_file_ptr cache(g_key_file_new());
    std::vector<std::pair<dev_t, ino_t>> visited;
    scan_mime_types(dir, "", cache.get(), &visited);
    return cache;
}

/// One group of association lists: where they come from, in order.
struct association_group {
    GKeyFile *file;
    const char *group;
};

/// The first usable entry that a group of lists names for the type.
std::optional<desktop_entry> first_listed(const association_sources &sources,
                                          const std::vector<association_group> &groups,
                                          const std::string &type, bool urls,
                                          const std::vector<std::string> &removed)
{
    std::vector<std::string> keys;
    for (const auto &g : groups) {
        auto k = group_keys(g.file, g.group);
        keys.insert(keys.end(), k.begin(), k.end());
    }
    for (const auto &key : matching_types(type, keys)) {
        for (const auto &g : groups) {
            for (const auto &id : string_list(g.file, g.group, key.c_str())) {
                if (std::find(removed.begin(), removed.end(), id) != removed.end()) continue;
                auto entry = load_entry(sources, id);
                if (entry && (!urls || takes_urls(entry->file.get()))) return entry;
            }
        }
    }
    return std::nullopt;
}

/// The default application for a type: the lists' Default Applications,
/// else the associations added in the lists and recorded in the caches,
/// less those the lists remove.
std::optional<desktop_entry> default_for_type(const std::string &type, bool urls)
{
    auto sources = load_sources();
    std::vector<association_group> defaults, added;
    std::vector<std::string> removed;
    for (const auto &list : sources.lists) {
        defaults.push_back({list.get(), "Default Applications"});
        added.push_back({list.get(), "Added Associations"});
        for (const auto &key : matching_types(type, group_keys(list.get(), "Removed Associations"))) {
            auto ids = string_list(list.get(), "Removed Associations", key.c_str());
            removed.insert(removed.end(), ids.begin(), ids.end());
        }
    }
    if (auto entry = first_listed(sources, defaults, type, urls, {})) return entry;
    std::vector<key_file_ptr> caches;
    for (const auto &dir : sources.app_dirs) {
        caches.push_back(mime_cache_of(dir));
        added.push_back({caches.back().get(), "MIME Cache"});
    }
    if (auto entry = first_listed(sources, added, type, urls, removed)) return entry;
    MODULE_TRACE("no application for %s", type.c_str());
    return std::nullopt;
}

/// The class the caller named: a MIME type has a slash, anything else is a
/// desktop-entry id, with or without its ".desktop".
std::optional<desktop_entry> handler_for_class(const std::string &class_name)
{
    if (class_name.find('/') != std::string::npos) return default_for_type(class_name, false);
    std::string id = class_name;
    if (!g_str_has_suffix(id.c_str(), ".desktop")) id += ".desktop";
    auto entry = load_entry(load_sources(), id);
    if (!entry) MODULE_TRACE("no usable desktop entry %s", id.c_str());
    return entry;
}

std::optional<desktop_entry> handler_for_url(const std::string &url)
{
    gstring_ptr scheme(g_ascii_strdown(url.c_str(), url.find(':')));
    return default_for_type(std::string("x-scheme-handler/") + scheme.get(), true);
}

std::optional<desktop_entry> choose_handler(const vorn_shell_request &request)
{
    if (request.class_name) return handler_for_class(request.class_name);
    std::string path;
    if (!request.is_url) return default_for_type(content_type_of(request.target), false);
    if (vorn::freedesktop::local_path_of_url(request.target, &path))
        return default_for_type(content_type_of(path.c_str()), false);
    return handler_for_url(request.target);
}

// ---- the command -------------------------------------------------------------

struct terminal {
    const char *program;
    std::vector<std::string> before_command;
};

/// A terminal emulator for Terminal=true entries: the system's choice
/// first, then the common ones, each with how it takes a command.
bool wrap_in_terminal(std::vector<std::string> *argv, std::string *image)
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
        wrapped.insert(wrapped.end(), argv->begin(), argv->end());
        *argv = std::move(wrapped);
        *image = path;
        MODULE_TRACE("in the terminal emulator %s", path.c_str());
        return true;
    }
    return false;
}

vorn::freedesktop::exec_entry entry_fields(const desktop_entry &entry)
{
    gstring_ptr name(g_key_file_get_locale_string(entry.file.get(), G_KEY_FILE_DESKTOP_GROUP, "Name",
                                                  nullptr, nullptr));
    return {entry_string(entry.file.get(), "Exec"), entry_string(entry.file.get(), "Icon"),
            name ? name.get() : "", entry.path};
}

unsigned expand_entry(const desktop_entry &entry, const vorn_shell_request &request,
                      std::vector<std::string> *argv)
{
    auto fields = entry_fields(entry);
    if (fields.exec.empty()) {
        MODULE_TRACE("%s has no Exec line (D-Bus activation is not used)", entry.path.c_str());
        return ERROR_NO_ASSOCIATION;
    }
    auto result = vorn::freedesktop::expand_exec(fields, {{request.target, request.is_url != 0}});
    if (result.status == vorn::freedesktop::exec_status::malformed) {
        MODULE_WARN("%s: Exec line refused: %s", entry.path.c_str(), result.detail.c_str());
        return ERROR_BAD_FORMAT;
    }
    if (result.status == vorn::freedesktop::exec_status::needs_local_file) {
        MODULE_TRACE("%s takes local files only: %s", entry.path.c_str(), result.detail.c_str());
        return ERROR_NO_ASSOCIATION;
    }
    *argv = std::move(result.commands.front());
    return ERROR_SUCCESS;
}

char *copy_string(const std::string &text) { return g_strdup(text.c_str()); }

void fill_command(const std::string &image, const std::vector<std::string> &argv,
                  const std::string &cwd, vorn_shell_command *command)
{
    command->image = copy_string(image);
    command->argv = g_new0(char *, argv.size() + 1);
    for (size_t i = 0; i < argv.size(); i++) command->argv[i] = copy_string(argv[i]);
    command->cwd = cwd.empty() ? nullptr : copy_string(cwd);
}

unsigned build_command(const desktop_entry &entry, const vorn_shell_request &request,
                       vorn_shell_command *command)
{
    std::vector<std::string> argv;
    if (unsigned error = expand_entry(entry, request, &argv)) return error;
    std::string image = find_program(argv[0]);
    if (image.empty()) {
        MODULE_TRACE("program %s not found", argv[0].c_str());
        return ERROR_FILE_NOT_FOUND;
    }
    argv[0] = image;
    if (entry_flag(entry.file.get(), "Terminal") && !wrap_in_terminal(&argv, &image)) {
        MODULE_TRACE("Terminal=true, and no terminal emulator is on PATH");
        return ERROR_NO_ASSOCIATION;
    }
    std::string cwd = request.directory ? request.directory : entry_string(entry.file.get(), "Path");
    fill_command(image, argv, cwd, command);
    return ERROR_SUCCESS;
}

}  // namespace

VORN_EXPORT int vorn_shell_init_v1(vorn_shell_log_fn log, int trace)
{
    static bool initialised;
    log_sink = log;
    trace_on = trace != 0;
    if (initialised) return 0;
    initialised = true;
    // Every way GLib reports: structured messages, the older g_log, and
    // its printing functions.
    g_log_set_writer_func(route_glib_log, nullptr, nullptr);
    g_log_set_default_handler(route_old_glib_log, nullptr);
    g_set_printerr_handler(route_glib_printerr);
    g_set_print_handler(route_glib_print);
    return 0;
}

VORN_EXPORT unsigned vorn_shell_resolve_v1(const vorn_shell_request *request,
                                           vorn_shell_command *command)
{
    *command = {};
    auto entry = choose_handler(*request);
    if (!entry) return ERROR_NO_ASSOCIATION;
    MODULE_TRACE("handler %s (%s)", entry->id.c_str(), entry->path.c_str());
    return build_command(*entry, *request, command);
}

VORN_EXPORT void vorn_shell_free_v1(vorn_shell_command *command)
{
    g_free(command->image);
    g_strfreev(command->argv);
    g_free(command->cwd);
    *command = {};
}
