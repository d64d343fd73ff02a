// The environment: the Unix one exactly as start was given it (what a
// Linux child gets), and the Windows view of it that GetEnvironmentVariableW
// reads: names and values in UTF-16, PATH in DOS form, PATHEXT defaulted,
// each converted only when it is read.

#include "platform.h"
#include "vorn/debug.h"

#include <cstring>
#include <optional>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(environment);

namespace vorn {
namespace {

/// Where the Unix environment has none: the usual list, and an empty
/// entry last so that Linux programs, which carry no extension, are found.
constexpr char16_t default_pathext[] = u".bat;.com;.cmd;.exe;";

struct environment_view {
    /// A copy of the pointer array: setenv may free the one it was given.
    std::vector<char *> unix_envp;
    bool built = false;
};

/// Never destroyed: read at exit too.
constinit never_destroyed<environment_view> the_view;

environment_view &view() { return the_view.value; }

/// One Unix PATH entry in DOS form. An empty entry is the current
/// directory; one holding ";" is quoted, so that the list stays whole.
VORN_HOT std::u16string dos_path_entry(std::string_view entry)
{
    if (entry.empty()) return u".";
    std::u16string dos = unix_to_dos(entry);
    if (dos.find(u';') != dos.npos) return u"\"" + dos + u"\"";
    return dos;
}

VORN_HOT std::u16string dos_path_list(std::string_view unix_list)
{
    std::u16string out;
    for (size_t pos = 0;;) {
        size_t end = unix_list.find(':', pos);
        if (pos) out.push_back(u';');
        out += dos_path_entry(unix_list.substr(pos, end == unix_list.npos ? end : end - pos));
        if (end == unix_list.npos) return out;
        pos = end + 1;
    }
}

/// The value of a Unix entry ("name=value") if its name is this Windows
/// name. Unit for unit while both are ASCII, as names nearly always are, so
/// that an entry of another name is passed over at its first difference;
/// else by converting the Unix name.
VORN_HOT std::optional<std::string_view> value_if_named(const char *entry, std::u16string_view name)
{
    if (name.empty()) return std::nullopt;  // no entry has an empty name
    for (size_t i = 0; i <= name.size(); i++) {
        auto byte = static_cast<unsigned char>(entry[i]);
        if (i == name.size()) {
            if (byte != '=') return std::nullopt;
            return std::string_view(entry + i + 1);
        }
        if (byte >= 0x80 || name[i] >= 0x80) break;
        if (byte != name[i] || byte == '=') return std::nullopt;
    }
    std::string_view whole(entry);
    size_t equals = whole.find('=');
    if (equals == whole.npos || equals == 0 || utf8_to_wide(whole.substr(0, equals)) != name)
        return std::nullopt;
    return whole.substr(equals + 1);
}

/// The Windows value of a variable, converted from the Unix environment
/// when it is asked for: nothing else of the environment is ever
/// converted. The first entry of a name counts. A Windows variable cannot
/// be empty (setting one to "" removes it), so an empty Unix one is absent,
/// and so an empty PATHEXT is this platform's "PATHEXT not set"; an empty
/// PATH is one empty entry, the current directory.
VORN_HOT std::optional<std::u16string> windows_value(std::u16string_view name)
{
    if (!view().built) init_environment(environ);
    bool is_path = name == u"PATH", is_pathext = name == u"PATHEXT", pathext_given = false;
    for (char *entry : view().unix_envp) {
        if (!entry) break;
        std::optional<std::string_view> value = value_if_named(entry, name);
        if (!value) continue;
        pathext_given |= is_pathext;
        if (value->empty() && !is_path) continue;
        return is_path ? dos_path_list(*value) : utf8_to_wide(*value);
    }
    if (is_pathext && !pathext_given) return std::u16string(default_pathext);
    return std::nullopt;
}

}  // namespace

VORN_HOT void init_environment(char **envp)
{
    environment_view &env = view();
    size_t count = 0;
    while (envp && envp[count]) count++;
    // One allocation for the whole array and its terminator.
    env.unix_envp.reserve(count + 1);
    env.unix_envp.assign(envp, envp + count);
    env.unix_envp.push_back(nullptr);
    env.built = true;
}

VORN_HOT char **unix_environment()
{
    if (!view().built) init_environment(environ);
    return view().unix_envp.data();
}

}  // namespace vorn

VORN_HOT DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    TRACE("%s %p %u\n", debugstr_w(lpName), lpBuffer, nSize);
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<std::u16string> value = vorn::windows_value(lpName);
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    size_t len = value->size();
    if (!lpBuffer || nSize <= len) return static_cast<DWORD>(len + 1);
    std::memcpy(lpBuffer, value->c_str(), (len + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(len);
}
