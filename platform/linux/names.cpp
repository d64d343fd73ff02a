// File names: the one mapping between DOS names and Unix paths, and the
// calls that are names alone (the full path name, the current directory).
// Drive Z: is the Unix root; no other drive, UNC share or DOS device exists
// here.

#include "files.h"
#include "vorn/debug.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(file);

namespace vorn {
namespace {

// A character a DOS name cannot hold is written U+F000 plus its code.
constexpr char16_t private_base = 0xf000;
constexpr char16_t private_last = 0xf0ff;
constexpr char16_t byte_escape_base = 0xdc00;

/// Characters of a Unix name that a DOS name cannot hold anywhere.
bool is_reserved(char16_t ch)
{
    switch (ch) {
    case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        return false;
    }
}

bool is_private(char16_t ch) { return ch >= private_base && ch <= private_last; }

bool is_trimmed(char16_t ch) { return ch == '.' || ch == ' '; }

/// The components of a path, split at any run of the separator.
template <typename Char>
std::vector<std::basic_string_view<Char>> split_components(std::basic_string_view<Char> path,
                                                          Char separator)
{
    std::vector<std::basic_string_view<Char>> parts;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find(separator, pos);
        if (end == path.npos) end = path.size();
        if (end > pos) parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

bool is_drive_letter(char16_t ch) { return (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z'; }

/// The UTF-8 bytes of a private-range character, each as an escaped byte:
/// a Unix name that already holds such a character must not read back as
/// the reserved character it would stand for.
void append_as_escaped_bytes(std::u16string *out, char16_t ch)
{
    const unsigned bytes[3] = {0xe0u | (ch >> 12), 0x80u | ((ch >> 6) & 0x3f), 0x80u | (ch & 0x3f)};
    for (unsigned b : bytes) out->push_back(static_cast<char16_t>(byte_escape_base + b));
}

}  // namespace

bool has_drive(std::u16string_view name)
{
    return name.size() >= 2 && is_drive_letter(name[0]) && name[1] == ':';
}

namespace {

/// ASCII bytes appended as the UTF-16 units they are.
void append_ascii(std::u16string *out, std::string_view ascii)
{
    size_t at = out->size();
    out->resize(at + ascii.size());
    std::copy(ascii.begin(), ascii.end(), out->begin() + static_cast<ptrdiff_t>(at));
}

/// One Unix file name (no slash in it) as a DOS file name, appended to out.
VORN_HOT void append_dos_component(std::u16string *out, std::string_view name)
{
    if (name == "." || name == "..") {
        append_ascii(out, name);
        return;
    }
    size_t start = out->size();
    // The usual name, ASCII with no reserved character, is taken over as
    // it is; any other goes through UTF-16 and the escapes.
    bool plain = std::all_of(name.begin(), name.end(), [](char byte) {
        return static_cast<unsigned char>(byte) < 0x80 && !is_reserved(byte);
    });
    if (plain) {
        append_ascii(out, name);
    } else {
        for (char16_t ch : utf8_to_wide(name)) {
            if (is_reserved(ch)) out->push_back(private_base + ch);
            else if (is_private(ch)) append_as_escaped_bytes(out, ch);
            else out->push_back(ch);
        }
    }
    // Windows drops a trailing dot or space; the escaped one stays.
    if (out->size() > start && is_trimmed(out->back())) out->back() += private_base;
}

}  // namespace

std::u16string dos_component(std::string_view name)
{
    std::u16string out;
    append_dos_component(&out, name);
    return out;
}

bool unescape_name(std::u16string_view name, std::string *out)
{
    std::u16string plain(name);
    for (char16_t &ch : plain) {
        if (is_reserved(ch) || ch == '/') return false;
        char16_t code = ch - private_base;
        if (is_private(ch) && (is_reserved(code) || is_trimmed(code))) ch = code;
    }
    return wide_to_utf8(plain, out);
}

namespace {

bool is_unix_drive(std::u16string_view name) { return has_drive(name) && (name[0] | 0x20) == 'z'; }

/// One DOS file name as Unix bytes. False for a name no file can have,
/// including an escaped "." or "..", which would walk the tree.
bool unix_component(std::u16string_view name, std::string *out, DWORD *error)
{
    if (!unescape_name(name, out) || *out == "." || *out == "..")
        return *error = ERROR_INVALID_NAME, false;
    return true;
}

}  // namespace

VORN_HOT std::u16string unix_to_dos(std::string_view unix_path)
{
    std::u16string out;
    out.reserve(unix_path.size() + 3);
    if (!unix_path.empty() && unix_path[0] == '/') out = u"Z:\\";
    bool any = false;
    for (size_t pos = 0; pos < unix_path.size();) {
        size_t end = std::find(unix_path.begin() + pos, unix_path.end(), '/') - unix_path.begin();
        if (end > pos) {
            if (any) out.push_back('\\');
            append_dos_component(&out, unix_path.substr(pos, end - pos));
            any = true;
        }
        pos = end + 1;
    }
    if (any && unix_path.back() == '/') out.push_back('\\');
    return out;
}

namespace {

/// The current directory, in DOS form ("Z:\...").
VORN_HOT bool current_directory(std::u16string *out, DWORD *error)
{
    // Read on the stack where it fits, as it nearly always does.
    char local[1024];
    if (getcwd(local, sizeof local)) {
        *out = unix_to_dos(local);
        return true;
    }
    for (std::string buffer(sizeof local, '\0'); errno == ERANGE;) {
        buffer.resize(buffer.size() * 2);
        if (getcwd(buffer.data(), buffer.size())) {
            *out = unix_to_dos(buffer.c_str());
            return true;
        }
    }
    *error = win32_error_from_errno(errno);
    return false;
}

/// Whether name is word, ASCII letters compared without case.
bool equals_ignoring_ascii_case(std::u16string_view name, std::string_view word)
{
    if (name.size() != word.size()) return false;
    for (size_t i = 0; i < name.size(); i++) {
        char16_t ch = name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i];
        if (ch != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

/// A bare DOS device name (CON, NUL, COM1 ...), which names a device, not
/// a file in the current directory.
VORN_HOT bool is_device_name(std::u16string_view name)
{
    while (!name.empty() && is_trimmed(name.back())) name.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equals_ignoring_ascii_case(name, device)) return true;
    }
    std::u16string_view prefix = name.substr(0, 3);
    return name.size() == 4 &&
           (equals_ignoring_ascii_case(prefix, "COM") || equals_ignoring_ascii_case(prefix, "LPT")) &&
           name[3] >= '1' && name[3] <= '9';
}

/// Where a name is rooted: the root (always ending in a backslash), and
/// what is still to be walked below it: a part of the current directory
/// (for a name relative to it), then the name's own part.
struct rooted_name {
    std::u16string root;
    std::u16string_view below_cwd;
    std::u16string_view rest;
};

/// The root of a UNC name "\\server\share\...": ".." never climbs above it.
rooted_name split_unc(std::u16string_view name)
{
    size_t server_end = name.find('\\', 2);
    size_t share_end = server_end == name.npos ? name.npos : name.find('\\', server_end + 1);
    if (share_end == name.npos) return {std::u16string(name) + u"\\", {}, {}};
    return {std::u16string(name.substr(0, share_end + 1)), {}, name.substr(share_end + 1)};
}

/// The name below the current directory (read into *cwd, which the result
/// then points into), or below the root of its drive.
VORN_HOT bool split_root(std::u16string_view name, std::u16string *cwd, rooted_name *out,
                         DWORD *error)
{
    if (name.starts_with(u"\\\\.\\") || name.starts_with(u"\\\\?\\")) {
        *out = {std::u16string(name.substr(0, 4)), {}, name.substr(4)};
        return true;
    }
    if (name.starts_with(u"\\\\")) return *out = split_unc(name), true;
    if (has_drive(name) && name.size() > 2 && name[2] == '\\') {
        *out = {std::u16string(name.substr(0, 3)), {}, name.substr(3)};
        return true;
    }
    if (has_drive(name) && !is_unix_drive(name)) {
        // Only drive Z: has a current directory of its own; the others are
        // taken at their root.
        *out = {std::u16string(name.substr(0, 2)) + u"\\", {}, name.substr(2)};
        return true;
    }
    if (!current_directory(cwd, error)) return false;
    std::u16string_view dir(*cwd);
    if (name[0] == '\\') {
        *out = {std::u16string(dir.substr(0, 3)), {}, name.substr(1)};
        return true;
    }
    *out = {std::u16string(dir.substr(0, 3)), dir.substr(3), name.substr(has_drive(name) ? 2 : 0)};
    return true;
}

/// Walks the components of rest onto *out, whose first root_size units
/// are the root: "." stays, ".." climbs (never above the root), and each
/// component loses its trailing dots and spaces.
VORN_HOT void walk_components(std::u16string_view rest, size_t root_size, std::u16string *out)
{
    for (size_t pos = 0; pos < rest.size();) {
        size_t end = std::min(rest.find('\\', pos), rest.size());
        std::u16string_view part = rest.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            size_t sep = out->rfind('\\');
            out->resize(sep == out->npos || sep < root_size ? root_size : sep);
            continue;
        }
        while (!part.empty() && is_trimmed(part.back())) part.remove_suffix(1);
        if (part.empty()) continue;
        if (out->size() > root_size) out->push_back('\\');
        out->append(part);
    }
}

/// The lexical full path of a DOS name, as GetFullPathNameW gives it.
VORN_HOT bool full_dos_path(std::u16string_view name, std::u16string *out, DWORD *error)
{
    if (name.empty()) return *error = ERROR_INVALID_NAME, false;
    if (name.starts_with(u"\\\\?\\")) return *out = name, true;
    if (is_device_name(name)) return *out = u"\\\\.\\" + std::u16string(name), true;
    // Slashes are backslashes; a copy is made only of a name that has any.
    std::u16string slashed;
    if (name.find(u'/') != name.npos) {
        slashed = name;
        std::replace(slashed.begin(), slashed.end(), u'/', u'\\');
        name = slashed;
    }
    std::u16string cwd;
    rooted_name rooted;
    if (!split_root(name, &cwd, &rooted, error)) return false;
    // The walk goes through the directory's part, then the name's; the
    // whole ends in a backslash where the last part that has any does.
    std::u16string_view last = rooted.rest.empty() ? rooted.below_cwd : rooted.rest;
    bool trailing = !last.empty() && last.back() == '\\';
    size_t root_size = rooted.root.size();
    *out = std::move(rooted.root);
    out->reserve(root_size + rooted.below_cwd.size() + rooted.rest.size() + 1);
    walk_components(rooted.below_cwd, root_size, out);
    walk_components(rooted.rest, root_size, out);
    if (trailing && out->size() > root_size) out->push_back('\\');
    return true;
}

/// A full DOS name on drive Z: as a Unix path; under \\?\ the components
/// are taken as they are, with nothing collapsed or trimmed.
bool drive_path_to_unix(std::u16string_view full, std::string *unix_path, DWORD *error)
{
    if (full.starts_with(u"\\\\.\\")) return *error = ERROR_FILE_NOT_FOUND, false;
    if (!is_unix_drive(full) || (full.size() > 2 && full[2] != '\\'))
        return *error = ERROR_PATH_NOT_FOUND, false;
    std::u16string_view rest = full.substr(2);
    unix_path->clear();
    unix_path->push_back('/');
    std::string part_bytes;
    for (auto part : split_components(rest, u'\\')) {
        if (!unix_component(part, &part_bytes, error)) return false;
        if (unix_path->size() > 1) unix_path->push_back('/');
        *unix_path += part_bytes;
    }
    if (unix_path->size() > 1 && rest.back() == '\\') unix_path->push_back('/');
    return true;
}

/// "\\?\unix/...": the rest is a Unix path, byte for byte.
bool unix_namespace_to_unix(std::u16string_view rest, std::string *unix_path, DWORD *error)
{
    if (!wide_to_utf8(rest, unix_path)) return *error = ERROR_INVALID_NAME, false;
    return true;
}

/// A character that a component takes over as it is: none that separates,
/// is reserved, stands in for another (the private range) or is half of a
/// pair, which the general mapping handles.
bool plain_character(char16_t ch)
{
    return ch != '\\' && ch != '/' && !is_reserved(ch) && !is_private(ch) && (ch < 0xd800 || ch > 0xdfff);
}

/// The usual name, a full path on drive Z: whose every component is taken
/// over as it is, mapped in one pass. False for any other name (one with
/// ".", "..", an empty component, a trailing dot or blank, or a character
/// that plain_character refuses), which the general mapping takes.
VORN_HOT bool plain_drive_path_to_unix(std::u16string_view name, std::string *unix_path)
{
    if (!is_unix_drive(name) || name.size() < 3 || name[2] != '\\') return false;
    // Written into room for the longest form, three bytes a unit, then cut.
    unix_path->resize(3 * name.size());
    char *out = unix_path->data();
    size_t len = 0, component = 3;
    out[len++] = '/';
    for (size_t i = 3; i < name.size(); i++) {
        char16_t ch = name[i];
        if (ch == '\\') {
            if (i == component || is_trimmed(name[i - 1])) return false;
            out[len++] = '/';
            component = i + 1;
        } else if (!plain_character(ch)) {
            return false;
        } else if (ch < 0x80) {
            out[len++] = static_cast<char>(ch);
        } else if (ch < 0x800) {
            out[len++] = static_cast<char>(0xc0 | (ch >> 6));
            out[len++] = static_cast<char>(0x80 | (ch & 0x3f));
        } else {
            out[len++] = static_cast<char>(0xe0 | (ch >> 12));
            out[len++] = static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
            out[len++] = static_cast<char>(0x80 | (ch & 0x3f));
        }
    }
    unix_path->resize(len);
    // A last component ends the name (a trailing backslash ends none).
    return component == name.size() || !is_trimmed(name.back());
}

}  // namespace

VORN_HOT bool dos_to_unix(const WCHAR *dos_name, std::string *unix_path, DWORD *error)
{
    if (!dos_name) return *error = ERROR_INVALID_PARAMETER, false;
    std::u16string_view name(dos_name);
    if (plain_drive_path_to_unix(name, unix_path)) return true;
    if (name.starts_with(u"\\\\?\\unix/")) return unix_namespace_to_unix(name.substr(8), unix_path, error);
    if (name.starts_with(u"\\\\?\\")) return drive_path_to_unix(name.substr(4), unix_path, error);
    std::u16string full;
    if (!full_dos_path(name, &full, error)) return false;
    return drive_path_to_unix(full, unix_path, error);
}

VORN_HOT bool directory_to_unix(const WCHAR *dos_dir, std::string *unix_path, DWORD *error)
{
    // "Z:" alone, the folder of a file in the drive's root, is that root:
    // the drive's own current directory would be start's, not the file's.
    if (dos_dir && dos_dir[0] && dos_dir[1] == ':' && !dos_dir[2]) {
        const WCHAR root[] = {dos_dir[0], ':', '\\', 0};
        return dos_to_unix(root, unix_path, error);
    }
    return dos_to_unix(dos_dir, unix_path, error);
}

VORN_HOT DWORD copy_result(const std::u16string &text, LPWSTR buffer, DWORD size)
{
    if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(text.size());
}

}  // namespace vorn

VORN_HOT DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                              LPWSTR *lpFilePart)
{
    TRACE("%s %u %p %p\n", debugstr_w(lpFileName), nBufferLength, lpBuffer, lpFilePart);
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string full;
    DWORD error;
    if (!vorn::full_dos_path(lpFileName, &full, &error)) {
        SetLastError(error);
        return 0;
    }
    DWORD len = vorn::copy_result(full, lpBuffer, nBufferLength);
    if (len == full.size() && lpFilePart) {
        size_t slash = full.rfind('\\');
        *lpFilePart = slash + 1 < full.size() ? lpBuffer + slash + 1 : nullptr;
    }
    return len;
}

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    TRACE("%u %p\n", nBufferLength, lpBuffer);
    std::u16string cwd;
    DWORD error;
    if (!vorn::current_directory(&cwd, &error)) {
        SetLastError(error);
        return 0;
    }
    return vorn::copy_result(cwd, lpBuffer, nBufferLength);
}
