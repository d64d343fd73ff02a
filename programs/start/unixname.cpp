// Unix file names: "/unix" and "/progIDOpen" take an absolute Unix name,
// which the platform's \\?\unix namespace opens and names in DOS form.

#include "start.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr WCHAR unix_prefix[] = u"\\\\?\\unix";  // 8 characters

/// A buffer for the name of the file being started, or the end.
WCHAR *allocate(size_t chars)
{
    WCHAR *buffer = static_cast<WCHAR *>(malloc(chars * sizeof(WCHAR)));
    if (!buffer) fatal_out_of_memory();
    return buffer;
}

}  // namespace

WCHAR *get_dos_filename(const WCHAR *unix_file)
{
    size_t len = wcslen(unix_file);
    DWORD size = static_cast<DWORD>(len + 9);
    WCHAR *path = allocate(size);
    wcscpy(path, unix_prefix);
    wcscat(path, unix_file);

    HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fatal_string(STRING_UNIX_NAME);

    DWORD dos_len = GetFinalPathNameByHandleW(handle, path, size, 0);
    if (dos_len > size) {
        // The DOS name is longer than the Unix one (a short link to a long
        // target): ask again with the room it needs, or the prefixed Unix
        // name would be cut at its own backslash by get_parent_dir.
        WCHAR *longer = allocate(dos_len);
        DWORD longer_len = GetFinalPathNameByHandleW(handle, longer, dos_len, 0);
        if (longer_len && longer_len < dos_len) {
            free(path);
            path = longer;
            size = dos_len;
            dos_len = longer_len;
        } else {
            free(longer);
        }
    }
    CloseHandle(handle);

    if (dos_len > 6 && dos_len <= size && path[5] == ':') return path + 4;
    return path;
}

WCHAR *get_parent_dir(const WCHAR *path)
{
    const WCHAR *last_slash = wcsrchr(path, '\\');
    size_t len = last_slash ? static_cast<size_t>(last_slash - path) + 1 : 1;
    WCHAR *result = allocate(len);
    memcpy(result, path, (len - 1) * sizeof(WCHAR));
    result[len - 1] = 0;
    return result;
}
