// The environment: the Unix one exactly as start was given it (what a
// Linux child gets), and the Windows view of it that GetEnvironmentVariableW
// reads: names and values in UTF-16, PATH in DOS form, PATHEXT defaulted.

#include "platform.h"
#include "vorn/debug.h"

#include <cstring>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(environment);

namespace vorn {
namespace {

/// Where the Unix environment has none: the usual list, and an empty
/// entry last so that Linux programs, which carry no extension, are found.
constexpr char16_t default_pathext[] = u".bat;.com;.cmd;.exe;";

struct variable {
    std::u16string name;
    std::u16string value;
};

struct environment_view {
    /// A copy of the pointer array: setenv may free the one it was given.
    std::vector<char *> unix_envp;
    std::vector<variable> variables;  ///< in the order of envp; the first of a name counts
    bool built = false;
};

environment_view &view()
{
    static auto *the_view = new environment_view;  // never destroyed: read at exit too
    return *the_view;
}

/// One Unix PATH entry in DOS form. An empty entry is the current
/// directory; one holding ";" is quoted, so that the list stays whole.
std::u16string dos_path_entry(std::string_view entry)
{
    if (entry.empty()) return u".";
    std::u16string dos = unix_to_dos(entry);
    if (dos.find(u';') != dos.npos) return u"\"" + dos + u"\"";
    return dos;
}

std::u16string dos_path_list(std::string_view unix_list)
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

variable windows_variable(std::string_view name, std::string_view value)
{
    variable v{utf8_to_wide(name), {}};
    v.value = name == "PATH" ? dos_path_list(value) : utf8_to_wide(value);
    return v;
}

const variable *find_variable(std::u16string_view name)
{
    if (!view().built) init_environment(environ);
    for (const variable &v : view().variables)
        if (v.name == name) return &v;
    return nullptr;
}

}  // namespace

void init_environment(char **envp)
{
    environment_view &env = view();
    env.unix_envp.clear();
    for (char **entry = envp; entry && *entry; entry++) env.unix_envp.push_back(*entry);
    env.unix_envp.push_back(nullptr);
    env.variables.clear();
    bool has_pathext = false;
    for (char **entry = envp; entry && *entry; entry++) {
        const char *equals = strchr(*entry, '=');
        if (!equals || equals == *entry) continue;
        std::string_view name(*entry, equals - *entry);
        has_pathext |= name == "PATHEXT";
        // A Windows variable cannot be empty: setting one to "" removes it.
        // So an empty PATHEXT is this platform's "PATHEXT not set". An
        // empty PATH is one empty entry, the current directory.
        if (!equals[1] && name != "PATH") continue;
        env.variables.push_back(windows_variable(name, equals + 1));
    }
    if (!has_pathext) env.variables.push_back({u"PATHEXT", default_pathext});
    env.built = true;
}

char **unix_environment()
{
    if (!view().built) init_environment(environ);
    return view().unix_envp.data();
}

}  // namespace vorn

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    TRACE("%s %p %u\n", debugstr_w(lpName), lpBuffer, nSize);
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const vorn::variable *v = vorn::find_variable(lpName);
    if (!v) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    size_t len = v->value.size();
    if (!lpBuffer || nSize <= len) return static_cast<DWORD>(len + 1);
    std::memcpy(lpBuffer, v->value.c_str(), (len + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(len);
}
