// The association module: which program opens a file, URL or folder, by
// the freedesktop rules (the MIME type from shared-mime-info, the default
// application from mimeapps.list and the desktop entries, all through GIO),
// and the command that opens it. Never launches anything itself: no D-Bus,
// no GIO launch path; shell.cpp spawns the command.

#include "desktop_exec.h"
#include "shell_module.h"
#include "win32/winerror.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

struct gobject_unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using app_ptr = std::unique_ptr<GAppInfo, gobject_unref>;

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

/// GIO's default VFS would load the gvfs module, which talks to a D-Bus
/// session. Only local files are read here, so the local VFS is chosen
/// before anything asks for the default, and the variable is put back at
/// once: the programs start runs see the environment they were given.
void choose_local_vfs()
{
    const char *given = getenv("GIO_USE_VFS");
    std::string saved = given ? given : "";
    setenv("GIO_USE_VFS", "local", 1);
    g_vfs_get_default();
    if (given) setenv("GIO_USE_VFS", saved.c_str(), 1);
    else unsetenv("GIO_USE_VFS");
}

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

// ---- the handler -------------------------------------------------------------

app_ptr default_for_type(const std::string &type, bool must_support_uris)
{
    app_ptr app(g_app_info_get_default_for_type(type.c_str(), must_support_uris));
    if (!app) MODULE_TRACE("no default application for %s", type.c_str());
    return app;
}

/// The class the caller named: a MIME type has a slash, anything else is a
/// desktop-entry id, with or without its ".desktop".
app_ptr handler_for_class(const std::string &class_name)
{
    if (class_name.find('/') != std::string::npos) return default_for_type(class_name, false);
    std::string id = class_name;
    if (!g_str_has_suffix(id.c_str(), ".desktop")) id += ".desktop";
    app_ptr app(G_APP_INFO(g_desktop_app_info_new(id.c_str())));
    if (!app) MODULE_TRACE("no usable desktop entry %s", id.c_str());
    return app;
}

app_ptr handler_for_url(const std::string &url)
{
    gstring_ptr scheme(g_ascii_strdown(url.c_str(), url.find(':')));
    return default_for_type(std::string("x-scheme-handler/") + scheme.get(), true);
}

app_ptr choose_handler(const vorn_shell_request &request)
{
    if (request.class_name) return handler_for_class(request.class_name);
    std::string path;
    if (!request.is_url) return default_for_type(content_type_of(request.target), false);
    if (vorn::desktop::local_path_of_url(request.target, &path))
        return default_for_type(content_type_of(path.c_str()), false);
    return handler_for_url(request.target);
}

// ---- the command -------------------------------------------------------------

std::string entry_string(GDesktopAppInfo *info, const char *key)
{
    gstring_ptr value(g_desktop_app_info_get_string(info, key));
    return value ? value.get() : "";
}

/// A program named without a directory is looked for along PATH.
std::string find_program(const std::string &name)
{
    gstring_ptr path(g_find_program_in_path(name.c_str()));
    return path ? path.get() : "";
}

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

/// TryExec names a program that must exist for the entry to be used.
bool try_exec_found(GDesktopAppInfo *info)
{
    std::string try_exec = entry_string(info, "TryExec");
    if (try_exec.empty() || !find_program(try_exec).empty()) return true;
    MODULE_TRACE("TryExec %s not found", try_exec.c_str());
    return false;
}

vorn::desktop::exec_entry entry_fields(GDesktopAppInfo *info)
{
    gstring_ptr name(g_desktop_app_info_get_locale_string(info, "Name"));
    const char *location = g_desktop_app_info_get_filename(info);
    return {entry_string(info, "Exec"), entry_string(info, "Icon"), name ? name.get() : "",
            location ? location : ""};
}

unsigned expand_entry(GDesktopAppInfo *info, const vorn_shell_request &request,
                      std::vector<std::string> *argv)
{
    auto entry = entry_fields(info);
    if (entry.exec.empty()) {
        MODULE_TRACE("%s has no Exec line (D-Bus activation is not used)", entry.location.c_str());
        return ERROR_NO_ASSOCIATION;
    }
    auto result = vorn::desktop::expand_exec(entry, {{request.target, request.is_url != 0}});
    if (result.status == vorn::desktop::exec_status::malformed) {
        MODULE_WARN("%s: Exec line refused: %s", entry.location.c_str(), result.detail.c_str());
        return ERROR_BAD_FORMAT;
    }
    if (result.status == vorn::desktop::exec_status::needs_local_file) {
        MODULE_TRACE("%s takes local files only: %s", entry.location.c_str(), result.detail.c_str());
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

const char *app_name(GAppInfo *app)
{
    const char *id = g_app_info_get_id(app);
    return id ? id : "(no id)";
}

unsigned build_command(GDesktopAppInfo *info, const vorn_shell_request &request,
                       vorn_shell_command *command)
{
    if (!try_exec_found(info)) return ERROR_NO_ASSOCIATION;
    std::vector<std::string> argv;
    if (unsigned error = expand_entry(info, request, &argv)) return error;
    std::string image = find_program(argv[0]);
    if (image.empty()) {
        MODULE_TRACE("program %s not found", argv[0].c_str());
        return ERROR_FILE_NOT_FOUND;
    }
    argv[0] = image;
    if (g_desktop_app_info_get_boolean(info, "Terminal") && !wrap_in_terminal(&argv, &image)) {
        MODULE_TRACE("Terminal=true, and no terminal emulator is on PATH");
        return ERROR_NO_ASSOCIATION;
    }
    std::string cwd = request.directory ? request.directory : entry_string(info, "Path");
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
    choose_local_vfs();
    return 0;
}

VORN_EXPORT unsigned vorn_shell_resolve_v1(const vorn_shell_request *request,
                                           vorn_shell_command *command)
{
    *command = {};
    app_ptr app = choose_handler(*request);
    if (!app) return ERROR_NO_ASSOCIATION;
    if (!G_IS_DESKTOP_APP_INFO(app.get())) {
        MODULE_TRACE("handler %s is not a desktop entry", app_name(app.get()));
        return ERROR_NO_ASSOCIATION;
    }
    MODULE_TRACE("handler %s", app_name(app.get()));
    return build_command(G_DESKTOP_APP_INFO(app.get()), *request, command);
}

VORN_EXPORT void vorn_shell_free_v1(vorn_shell_command *command)
{
    g_free(command->image);
    g_strfreev(command->argv);
    g_free(command->cwd);
    *command = {};
}
