// The desktop portal client: whether start is sandboxed, and the OpenURI
// and OpenFile calls with the Request protocol of the portal's interfaces
// (org.freedesktop.portal.OpenURI, org.freedesktop.portal.Request). The
// D-Bus library, libdbus, is loaded with dlopen the first time the portal
// is asked, as SDL loads it, so that start links libc alone and a build
// needs no D-Bus headers: its few declarations below are our own, from
// its documented API.

#include "portal.h"

#include "freedesktop/desktop_exec.h"
#include "platform.h"
#include "unicode.h"
#include "vorn/debug.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string_view>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(portal);

namespace {

// ---- the sandbox, as GIO decides it ---------------------------------------

bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

/// The value of a top-level "confinement:" line, its quotes and blanks
/// trimmed.
std::string confinement_value(std::string_view line)
{
    line.remove_prefix(std::string_view("confinement:").size());
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
    };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return std::string(line);
}

/// The confinement a snap's meta/snap.yaml names: "strict", snapd's
/// default, where it names none; nothing where the file cannot be read.
std::optional<std::string> snap_confinement(const std::string &yaml)
{
    FILE *file = fopen(yaml.c_str(), "re");
    if (!file) {
        WARN("SNAP is set, and %s cannot be read (%s): not a Snap sandbox\n", yaml.c_str(),
             strerror(errno));
        return std::nullopt;
    }
    std::string confinement = "strict";
    char chunk[4096];
    bool line_start = true;
    // A line longer than the chunk comes in pieces: only a piece that
    // begins a line can be the key.
    while (fgets(chunk, sizeof(chunk), file)) {
        std::string_view piece(chunk);
        if (line_start && piece.starts_with("confinement:")) confinement = confinement_value(piece);
        line_start = piece.ends_with('\n');
    }
    fclose(file);
    return confinement;
}

/// Whether `snapctl is-connected desktop` succeeds: the snap may use the
/// portal. Never for a set-user-ID start, which must not run a helper
/// found along the caller's PATH.
bool snap_desktop_connected()
{
    if (getauxval(AT_SECURE)) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; fd++)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char program[] = "snapctl", verb[] = "is-connected", plug[] = "desktop";
    char *argv[] = {program, verb, plug, nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, program, &actions, &attributes, argv, vorn::unix_environment());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc) {
        TRACE("snapctl cannot run: %s\n", strerror(rc));
        return false;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool decide_portal()
{
    if (exists("/.flatpak-info")) {
        TRACE("in a Flatpak sandbox\n");
        return true;
    }
    if (const char *snap = getenv("SNAP")) {
        auto confinement = snap_confinement(std::string(snap) + "/meta/snap.yaml");
        if (confinement && *confinement != "classic") {
            bool connected = snap_desktop_connected();
            TRACE("in a Snap sandbox (%s), desktop plug %s\n", confinement->c_str(),
                  connected ? "connected" : "not connected");
            return connected;
        }
    }
    const char *forced = getenv("GIO_USE_PORTALS");
    return forced && forced[0] == '1';
}

// ---- libdbus, as its documented API declares it ---------------------------

using dbus_bool_t = uint32_t;
struct DBusConnection;
struct DBusMessage;

/// The library's error record: name and message are its public fields.
struct DBusError {
    const char *name;
    const char *message;
    unsigned int flags;  // the library's own bit fields
    void *padding;
};

/// Room for the library's iterator, which the caller allocates: 72 bytes
/// and pointer-aligned on LP64. The library writes no more than its own
/// size, so more room is harmless.
struct DBusMessageIter {
    alignas(void *) unsigned char opaque[128];
};

constexpr int DBUS_TYPE_INVALID = 0;
constexpr int DBUS_TYPE_STRING = 's';
constexpr int DBUS_TYPE_OBJECT_PATH = 'o';
constexpr int DBUS_TYPE_UINT32 = 'u';
constexpr int DBUS_TYPE_UNIX_FD = 'h';
constexpr int DBUS_TYPE_ARRAY = 'a';
constexpr int DBUS_TYPE_VARIANT = 'v';
constexpr int DBUS_TYPE_DICT_ENTRY = 'e';
/// The library's default, 25 seconds, for the reply to a method call.
constexpr int DBUS_TIMEOUT_USE_DEFAULT = -1;

constexpr char dbus_library_name[] = "libdbus-1.so.3";

#define VORN_DBUS_FUNCTIONS(F)                                                                       \
    F(void, dbus_error_init, (DBusError *))                                                          \
    F(void, dbus_error_free, (DBusError *))                                                          \
    F(void, dbus_connection_set_change_sigpipe, (dbus_bool_t))                                       \
    F(DBusConnection *, dbus_connection_open_private, (const char *, DBusError *))                   \
    F(void, dbus_connection_set_exit_on_disconnect, (DBusConnection *, dbus_bool_t))                 \
    F(dbus_bool_t, dbus_bus_register, (DBusConnection *, DBusError *))                               \
    F(const char *, dbus_bus_get_unique_name, (DBusConnection *))                                    \
    F(void, dbus_bus_add_match, (DBusConnection *, const char *, DBusError *))                       \
    F(dbus_bool_t, dbus_bus_name_has_owner, (DBusConnection *, const char *, DBusError *))           \
    F(dbus_bool_t, dbus_connection_can_send_type, (DBusConnection *, int))                           \
    F(DBusMessage *, dbus_message_new_method_call,                                                   \
      (const char *, const char *, const char *, const char *))                                      \
    F(void, dbus_message_iter_init_append, (DBusMessage *, DBusMessageIter *))                       \
    F(dbus_bool_t, dbus_message_iter_append_basic, (DBusMessageIter *, int, const void *))           \
    F(dbus_bool_t, dbus_message_iter_open_container,                                                 \
      (DBusMessageIter *, int, const char *, DBusMessageIter *))                                     \
    F(dbus_bool_t, dbus_message_iter_close_container, (DBusMessageIter *, DBusMessageIter *))        \
    F(DBusMessage *, dbus_connection_send_with_reply_and_block,                                      \
      (DBusConnection *, DBusMessage *, int, DBusError *))                                           \
    F(dbus_bool_t, dbus_message_get_args, (DBusMessage *, DBusError *, int, ...))                    \
    F(const char *, dbus_message_get_sender, (DBusMessage *))                                        \
    F(const char *, dbus_message_get_path, (DBusMessage *))                                          \
    F(dbus_bool_t, dbus_message_is_signal, (DBusMessage *, const char *, const char *))              \
    F(dbus_bool_t, dbus_connection_get_is_connected, (DBusConnection *))                             \
    F(dbus_bool_t, dbus_connection_read_write, (DBusConnection *, int))                              \
    F(DBusMessage *, dbus_connection_pop_message, (DBusConnection *))                                \
    F(void, dbus_message_unref, (DBusMessage *))                                                     \
    F(void, dbus_connection_close, (DBusConnection *))                                               \
    F(void, dbus_connection_unref, (DBusConnection *))

struct dbus_library {
#define VORN_DBUS_POINTER(result, name, parameters) result(*name) parameters = nullptr;
    VORN_DBUS_FUNCTIONS(VORN_DBUS_POINTER)
#undef VORN_DBUS_POINTER
};

/// The library with every function it must have, or null.
const dbus_library *load_dbus()
{
    static dbus_library dbus;
    void *library = dlopen(dbus_library_name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        TRACE("%s\n", dlerror());
        return nullptr;
    }
    bool complete = true;
#define VORN_DBUS_RESOLVE(result, name, parameters)                                                \
    dbus.name = reinterpret_cast<decltype(dbus.name)>(dlsym(library, #name));                      \
    if (!dbus.name) {                                                                              \
        WARN("%s has no %s\n", dbus_library_name, #name);                                          \
        complete = false;                                                                          \
    }
    VORN_DBUS_FUNCTIONS(VORN_DBUS_RESOLVE)
#undef VORN_DBUS_RESOLVE
    return complete ? &dbus : nullptr;
}

/// A DBusError that frees itself.
struct bus_error {
    explicit bus_error(const dbus_library &library) : dbus(library)
    {
        dbus.dbus_error_init(&error);
    }
    ~bus_error() { dbus.dbus_error_free(&error); }
    bus_error(const bus_error &) = delete;
    bus_error &operator=(const bus_error &) = delete;
    bool is(std::string_view name) const { return error.name && name == error.name; }
    const dbus_library &dbus;
    DBusError error;
};

/// A message that is unreferenced when it goes.
struct message_ref {
    message_ref(const dbus_library &library, DBusMessage *held) : dbus(library), message(held) {}
    ~message_ref()
    {
        if (message) dbus.dbus_message_unref(message);
    }
    message_ref(const message_ref &) = delete;
    message_ref &operator=(const message_ref &) = delete;
    const dbus_library &dbus;
    DBusMessage *message;
};

// ---- the session bus ------------------------------------------------------

constexpr char portal_name[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char open_uri_interface[] = "org.freedesktop.portal.OpenURI";
constexpr char request_interface[] = "org.freedesktop.portal.Request";
constexpr char bus_name[] = "org.freedesktop.DBus";

/// A value in a D-Bus address: bytes other than the few it allows are
/// escaped as %XX.
std::string escape_address_value(std::string_view value)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : value) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("-_/.\\*").find(c) != std::string_view::npos;
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[static_cast<unsigned char>(c) >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

/// An address list without its autolaunch: entries, which would start a
/// bus of their own rather than reach the session's.
std::string without_autolaunch(std::string_view addresses)
{
    std::string kept;
    while (!addresses.empty()) {
        size_t end = addresses.find(';');
        std::string_view entry = addresses.substr(0, end);
        if (!entry.empty() && !entry.starts_with("autolaunch:")) {
            if (!kept.empty()) kept.push_back(';');
            kept += entry;
        }
        addresses.remove_prefix(end == std::string_view::npos ? addresses.size() : end + 1);
    }
    return kept;
}

/// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else
/// $XDG_RUNTIME_DIR/bus where it exists; empty for none. A bus is never
/// launched for this.
std::string session_bus_address()
{
    if (const char *address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return without_autolaunch(address);
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    std::string socket = std::string(runtime) + "/bus";
    return exists(socket.c_str()) ? "unix:path=" + escape_address_value(socket) : std::string();
}

/// A private connection to the session bus, closed when it goes.
class bus_connection {
public:
    explicit bus_connection(const dbus_library &library) : dbus(library) {}
    ~bus_connection()
    {
        if (!connection) return;
        dbus.dbus_connection_close(connection);
        dbus.dbus_connection_unref(connection);
    }
    bus_connection(const bus_connection &) = delete;
    bus_connection &operator=(const bus_connection &) = delete;

    /// Connects and says hello to the bus; the Win32 error if it cannot.
    DWORD open(const std::string &address)
    {
        // The library would otherwise ignore SIGPIPE for the whole process,
        // and every program that start ran later would inherit that.
        dbus.dbus_connection_set_change_sigpipe(false);
        bus_error error(dbus);
        connection = dbus.dbus_connection_open_private(address.c_str(), &error.error);
        if (connection) {
            dbus.dbus_connection_set_exit_on_disconnect(connection, false);
            if (dbus.dbus_bus_register(connection, &error.error)) return ERROR_SUCCESS;
        }
        TRACE("session bus: %s\n", error.error.message ? error.error.message : "(no reason)");
        return error.is("org.freedesktop.DBus.Error.NoMemory") ? ERROR_NOT_ENOUGH_MEMORY
                                                               : ERROR_NOT_CONNECTED;
    }

    const dbus_library &dbus;
    DBusConnection *connection = nullptr;
};

// ---- the request -----------------------------------------------------------

/// The handle_token: start's own prefix and a random number, a valid
/// object-path element that another client cannot guess.
std::string request_token()
{
    uint64_t value = 0;
    if (getrandom(&value, sizeof(value), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(value))) {
        // Where the call is refused (an old kernel, a seccomp filter), the
        // device gives the same numbers; the clock makes do without it.
        int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd < 0 || read(fd, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value))) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            value = (static_cast<uint64_t>(now.tv_nsec) << 32) ^ now.tv_sec ^ getpid();
        }
        if (fd >= 0) close(fd);
    }
    char token[32];
    snprintf(token, sizeof(token), "start_%016llx", static_cast<unsigned long long>(value));
    return token;
}

/// Where the portal puts the Request object of a call: the caller's unique
/// name without its ':' and with '_' for each '.', then the token.
std::string request_path(std::string_view unique_name, const std::string &token)
{
    std::string path = "/org/freedesktop/portal/desktop/request/";
    if (unique_name.starts_with(':')) unique_name.remove_prefix(1);
    for (char c : unique_name) path.push_back(c == '.' ? '_' : c);
    return path + "/" + token;
}

std::string response_rule(const std::string &path)
{
    return std::string("type='signal',interface='") + request_interface +
           "',member='Response',path='" + path + "'";
}

std::string portal_owner_rule()
{
    return std::string("type='signal',sender='") + bus_name + "',interface='" + bus_name +
           "',member='NameOwnerChanged',arg0='" + portal_name + "'";
}

/// What the call opens: a descriptor on a local file or folder, or a URL.
struct call_target {
    int fd = -1;
    std::string url;
};

bool append_string_option(const dbus_library &dbus, DBusMessageIter *options, const char *key,
                          const char *value)
{
    DBusMessageIter entry, variant;
    return dbus.dbus_message_iter_open_container(options, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           dbus.dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
           dbus.dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant) &&
           dbus.dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value) &&
           dbus.dbus_message_iter_close_container(&entry, &variant) &&
           dbus.dbus_message_iter_close_container(options, &entry);
}

/// The options: the handle_token, and the activation_token that gives the
/// opened window the focus, where there is one.
bool append_options(const dbus_library &dbus, DBusMessageIter *arguments, const std::string &token)
{
    DBusMessageIter options;
    if (!dbus.dbus_message_iter_open_container(arguments, DBUS_TYPE_ARRAY, "{sv}", &options))
        return false;
    if (!append_string_option(dbus, &options, "handle_token", token.c_str())) return false;
    const char *activation = getenv("XDG_ACTIVATION_TOKEN");
    if (activation && *activation) {
        if (!vorn::is_utf8(activation))
            TRACE("XDG_ACTIVATION_TOKEN is not UTF-8: not passed on\n");
        else if (!append_string_option(dbus, &options, "activation_token", activation))
            return false;
    }
    return dbus.dbus_message_iter_close_container(arguments, &options);
}

/// OpenFile(parent_window, fd, options) or OpenURI(parent_window, uri,
/// options); null where memory ran out.
DBusMessage *open_call(const dbus_library &dbus, const call_target &target,
                       const std::string &token)
{
    bool file = target.fd >= 0;
    DBusMessage *message = dbus.dbus_message_new_method_call(
        portal_name, portal_path, open_uri_interface, file ? "OpenFile" : "OpenURI");
    if (!message) return nullptr;
    DBusMessageIter arguments;
    dbus.dbus_message_iter_init_append(message, &arguments);
    // No window of start's own to stand the portal's dialog over.
    const char *parent_window = "";
    const char *url = target.url.c_str();
    bool built =
        dbus.dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parent_window) &&
        (file ? dbus.dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UNIX_FD, &target.fd)
              : dbus.dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &url)) &&
        append_options(dbus, &arguments, token);
    if (built) return message;
    dbus.dbus_message_unref(message);
    return nullptr;
}

/// Whether the portal's name has an owner now.
bool portal_present(const bus_connection &bus)
{
    bus_error error(bus.dbus);
    return bus.dbus.dbus_bus_name_has_owner(bus.connection, portal_name, &error.error);
}

/// The Win32 error of a failed call to the portal.
DWORD call_error(const bus_connection &bus, const bus_error &error)
{
    TRACE("%s: %s\n", error.error.name ? error.error.name : "(no error)",
          error.error.message ? error.error.message : "");
    if (error.is("org.freedesktop.DBus.Error.NoMemory")) return ERROR_NOT_ENOUGH_MEMORY;
    if (error.is("org.freedesktop.DBus.Error.Disconnected") ||
        !bus.dbus.dbus_connection_get_is_connected(bus.connection))
        return ERROR_CONNECTION_ABORTED;
    if (error.is("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error.is("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        (error.error.name &&
         std::string_view(error.error.name).starts_with("org.freedesktop.DBus.Error.Spawn.")))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    // The bus answers a call whose callee left with the same error as the
    // library gives when the reply is late: whether the portal's name
    // still has an owner tells them apart.
    if (error.is("org.freedesktop.DBus.Error.NoReply") ||
        error.is("org.freedesktop.DBus.Error.Timeout"))
        return portal_present(bus) ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_PROCESS_ABORTED;
    return ERROR_OPEN_FAILED;
}

DWORD response_error(uint32_t response)
{
    switch (response) {
    case 0: return ERROR_SUCCESS;
    case 1: return ERROR_CANCELLED;
    default: return ERROR_OPEN_FAILED;
    }
}

/// The open request, from its call to the portal's answer.
struct open_request {
    std::string path;           ///< where the Response is expected
    std::string handle;         ///< where the portal says it is
    std::string portal_unique;  ///< the portal's own connection
};

bool is_from(const dbus_library &dbus, DBusMessage *message, const std::string &sender)
{
    const char *from = dbus.dbus_message_get_sender(message);
    return from && sender == from;
}

/// What a message says of the request: its outcome, or nothing (not one
/// of ours, or the request is still open).
std::optional<DWORD> outcome_of(const dbus_library &dbus, DBusMessage *message,
                                const open_request &request)
{
    if (dbus.dbus_message_is_signal(message, "org.freedesktop.DBus.Local", "Disconnected")) {
        TRACE("the connection to the bus closed\n");
        return ERROR_CONNECTION_ABORTED;
    }
    if (dbus.dbus_message_is_signal(message, request_interface, "Response")) {
        const char *path = dbus.dbus_message_get_path(message);
        if (!path || !is_from(dbus, message, request.portal_unique) ||
            (request.path != path && request.handle != path))
            return std::nullopt;
        bus_error error(dbus);
        uint32_t response = 0;
        if (!dbus.dbus_message_get_args(message, &error.error, DBUS_TYPE_UINT32, &response,
                                        DBUS_TYPE_INVALID)) {
            WARN("the portal's Response has no response code\n");
            return ERROR_OPEN_FAILED;
        }
        TRACE("response %u\n", response);
        return response_error(response);
    }
    if (dbus.dbus_message_is_signal(message, bus_name, "NameOwnerChanged") &&
        is_from(dbus, message, bus_name)) {
        bus_error error(dbus);
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        if (!dbus.dbus_message_get_args(message, &error.error, DBUS_TYPE_STRING, &name,
                                        DBUS_TYPE_STRING, &old_owner, DBUS_TYPE_STRING, &new_owner,
                                        DBUS_TYPE_INVALID))
            return std::nullopt;
        if (std::string_view(name) == portal_name && request.portal_unique == old_owner) {
            TRACE("the portal left the bus before it answered\n");
            return ERROR_PROCESS_ABORTED;
        }
    }
    return std::nullopt;
}

/// Waits, without a limit (the portal may be showing a chooser), for the
/// Response, or for the portal or the connection to go.
DWORD wait_for_response(const bus_connection &bus, const open_request &request)
{
    const dbus_library &dbus = bus.dbus;
    auto outcome_queued = [&]() -> std::optional<DWORD> {
        while (DBusMessage *message = dbus.dbus_connection_pop_message(bus.connection)) {
            message_ref held(dbus, message);
            if (auto outcome = outcome_of(dbus, message, request)) return outcome;
        }
        return std::nullopt;
    };
    for (;;) {
        if (auto outcome = outcome_queued()) return *outcome;
        if (!dbus.dbus_connection_read_write(bus.connection, -1))
            return outcome_queued().value_or(ERROR_CONNECTION_ABORTED);
    }
}

bool add_match(const bus_connection &bus, const std::string &rule, DWORD *failure)
{
    bus_error error(bus.dbus);
    bus.dbus.dbus_bus_add_match(bus.connection, rule.c_str(), &error.error);
    if (!error.error.name) return true;
    *failure = call_error(bus, error);
    return false;
}

/// Makes the call and waits for its answer.
DWORD ask_portal(const dbus_library &dbus, const call_target &target)
{
    std::string address = session_bus_address();
    if (address.empty()) {
        TRACE("no session bus: DBUS_SESSION_BUS_ADDRESS is not set, and XDG_RUNTIME_DIR has no "
              "bus\n");
        return ERROR_NOT_CONNECTED;
    }
    bus_connection bus(dbus);
    if (DWORD error = bus.open(address)) return error;
    if (target.fd >= 0 && !dbus.dbus_connection_can_send_type(bus.connection, DBUS_TYPE_UNIX_FD)) {
        TRACE("the bus connection cannot pass a file descriptor\n");
        return ERROR_NOT_SUPPORTED;
    }
    std::string token = request_token();
    open_request request;
    request.path = request_path(dbus.dbus_bus_get_unique_name(bus.connection), token);
    // Both before the call, so that an answer that comes at once, or a
    // portal that leaves at once, is not missed.
    DWORD failure = ERROR_SUCCESS;
    if (!add_match(bus, response_rule(request.path), &failure) ||
        !add_match(bus, portal_owner_rule(), &failure))
        return failure;
    message_ref call(dbus, open_call(dbus, target, token));
    if (!call.message) return ERROR_NOT_ENOUGH_MEMORY;
    TRACE("%s\n", target.fd >= 0 ? "OpenFile" : "OpenURI");
    bus_error error(dbus);
    message_ref reply(dbus,
                      dbus.dbus_connection_send_with_reply_and_block(
                          bus.connection, call.message, DBUS_TIMEOUT_USE_DEFAULT, &error.error));
    if (!reply.message) return call_error(bus, error);
    const char *handle = nullptr;
    if (!dbus.dbus_message_get_args(reply.message, &error.error, DBUS_TYPE_OBJECT_PATH, &handle,
                                    DBUS_TYPE_INVALID)) {
        WARN("the portal's reply has no request handle\n");
        return ERROR_OPEN_FAILED;
    }
    request.handle = handle;
    const char *sender = dbus.dbus_message_get_sender(reply.message);
    request.portal_unique = sender ? sender : "";
    // An older portal chooses the path itself.
    if (request.handle != request.path && !add_match(bus, response_rule(request.handle), &failure))
        return failure;
    return wait_for_response(bus, request);
}

/// The descriptor the portal is given for a local file or folder, opened as
/// GIO opens it: read-only, never O_PATH, which the portal refuses from
/// Snap and from a caller that is not sandboxed. O_NONBLOCK only while it
/// opens, so that a FIFO with no writer cannot hang start.
int open_for_portal(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

/// The call's target: a descriptor for a local file or folder (a file:
/// URL's path, which holds no fragment); any other URL as it was given.
DWORD prepare_target(const std::string &target, bool url, call_target *call)
{
    std::string path = target;
    if (url && !vorn::freedesktop::local_path_of_url(target, &path)) {
        if (!vorn::is_utf8(target)) return ERROR_NO_UNICODE_TRANSLATION;
        call->url = target;
        return ERROR_SUCCESS;
    }
    call->fd = open_for_portal(path);
    if (call->fd < 0) {
        TRACE("open %s: %s\n", path.c_str(), strerror(errno));
        return vorn::win32_error_from_errno(errno);
    }
    return ERROR_SUCCESS;
}

}  // namespace

namespace vorn {

bool portal_is_used()
{
    static const bool used = decide_portal();
    return used;
}

DWORD open_through_portal(const std::string &target, bool url)
{
    static std::optional<DWORD> answer;
    if (answer) {
        TRACE("the portal has answered this run already: error %u\n",
              static_cast<unsigned>(*answer));
        return *answer;
    }
    call_target call;
    if (DWORD error = prepare_target(target, url, &call)) return error;
    const dbus_library *dbus = load_dbus();
    answer = dbus ? ask_portal(*dbus, call) : ERROR_DLL_NOT_FOUND;
    if (call.fd >= 0) close(call.fd);
    TRACE("%s: error %u\n", target.c_str(), static_cast<unsigned>(*answer));
    return *answer;
}

}  // namespace vorn
