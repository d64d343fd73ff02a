// The file calls over the name mapping (names.cpp): attributes, directory
// search, opening a file and naming it back.

#include "files.h"
#include "vorn/debug.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(file);

namespace vorn {
namespace {

/// The Unix path of a name given to a file call, or false with the last
/// error set.
VORN_HOT bool unix_name_of(LPCWSTR name, std::string *path)
{
    DWORD error;
    if (dos_to_unix(name, path, &error)) return true;
    SetLastError(error);
    return false;
}

/// The last error for a name that the call with this errno did not find,
/// as Windows tells it: the file itself, or a directory on the way to it.
VORN_HOT void set_file_error(const std::string &path, int err)
{
    if (err == ENOENT) set_missing_name_error(path);
    else set_last_error_from_errno(err);
}

VORN_HOT DWORD attributes_of(const struct stat &st)
{
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) return FILE_ATTRIBUTE_READONLY;
    return FILE_ATTRIBUTE_NORMAL;
}

FILETIME filetime_of(const struct timespec &ts)
{
    // 100-nanosecond intervals since 1601-01-01.
    constexpr uint64_t seconds_1601_to_1970 = 11644473600ull;
    uint64_t ticks = (static_cast<uint64_t>(ts.tv_sec) + seconds_1601_to_1970) * 10000000ull +
                     static_cast<uint64_t>(ts.tv_nsec) / 100;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void fill_find_data(const struct stat &st, const std::u16string &dos_name, WIN32_FIND_DATAW *data)
{
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = attributes_of(st);
    data->ftCreationTime = filetime_of(st.st_mtim);  // Linux keeps no birth time in stat
    data->ftLastAccessTime = filetime_of(st.st_atim);
    data->ftLastWriteTime = filetime_of(st.st_mtim);
    data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    data->nFileSizeLow = static_cast<DWORD>(st.st_size);
    std::memcpy(data->cFileName, dos_name.c_str(), (dos_name.size() + 1) * sizeof(WCHAR));
}

/// A directory search: the mask, and where the directory has been read to.
struct find_object : kernel_object {
    static constexpr kind handle_kind = kind::find;
    find_object() : kernel_object(kind::find) {}
    ~find_object() override
    {
        if (dir_fd >= 0) close(dir_fd);
    }

    std::string dir;             ///< Unix path of the directory, ending in "/"
    std::u16string mask;         ///< the last component of the pattern
    std::string prefix;          ///< every matching Unix name begins with it
    std::string found_by_stat;   ///< already returned by the first stat: skipped when reading
    int dir_fd = -1;
    std::unique_ptr<char[]> batch;
    size_t batch_size = 0, batch_pos = 0;
};

constexpr size_t batch_capacity = 64 * 1024;

/// The record getdents64 fills, of variable length.
struct dirent64_record {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

/// The next name of the directory, read in large batches; null at its end
/// (or when it can no longer be read).
const char *next_entry_name(find_object *find)
{
    if (find->batch_pos >= find->batch_size) {
        long got = syscall(SYS_getdents64, find->dir_fd, find->batch.get(), batch_capacity);
        if (got <= 0) return nullptr;
        find->batch_size = static_cast<size_t>(got);
        find->batch_pos = 0;
    }
    auto *record = reinterpret_cast<dirent64_record *>(find->batch.get() + find->batch_pos);
    find->batch_pos += record->d_reclen;
    return record->d_name;
}

/// Whether a Unix name in the directory matches, and its find data if so.
bool entry_matches(find_object *find, const char *name, WIN32_FIND_DATAW *data)
{
    std::string_view unix_name(name);
    if (!unix_name.starts_with(find->prefix) || unix_name == find->found_by_stat) return false;
    // The Windows root lists no "." and "..".
    if (find->dir == "/" && (unix_name == "." || unix_name == "..")) return false;
    std::u16string dos_name = dos_component(unix_name);
    if (dos_name.size() >= MAX_PATH || !wildcard_match(find->mask, dos_name)) return false;
    struct stat st;
    if (fstatat(find->dir_fd, name, &st, 0) != 0 &&
        fstatat(find->dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;  // gone since it was read
    fill_find_data(st, dos_name, data);
    return true;
}

bool open_directory(find_object *find)
{
    find->dir_fd = open(find->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (find->dir_fd < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : win32_error_from_errno(errno));
        return false;
    }
    find->batch.reset(new char[batch_capacity]);
    return true;
}

/// The next match of the search, reading the directory from where it was.
bool next_match(find_object *find, WIN32_FIND_DATAW *data)
{
    if (find->dir_fd < 0 && !open_directory(find)) return false;
    while (const char *name = next_entry_name(find))
        if (entry_matches(find, name, data)) return true;
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
}

/// On Linux the usual hit is the mask's literal beginning itself ("name"
/// for "name.*"): one stat finds it without reading the directory.
bool stat_prefix(find_object *find, WIN32_FIND_DATAW *data)
{
    if (find->prefix.empty() || find->prefix == "." || find->prefix == "..") return false;
    struct stat st;
    if (stat((find->dir + find->prefix).c_str(), &st) != 0) return false;
    std::u16string dos_name = dos_component(find->prefix);
    if (dos_name.size() >= MAX_PATH || !wildcard_match(find->mask, dos_name)) return false;
    fill_find_data(st, dos_name, data);
    find->found_by_stat = find->prefix;
    return true;
}

/// Splits a search pattern into its directory (as a DOS name) and mask.
void split_pattern(std::u16string_view pattern, std::u16string *dir, std::u16string *mask)
{
    size_t sep = pattern.find_last_of(u"\\/");
    if (sep == pattern.npos && has_drive(pattern)) sep = 1;
    if (sep == pattern.npos) {
        *dir = u".";
        *mask = pattern;
    } else {
        *dir = pattern.substr(0, sep + 1);
        *mask = pattern.substr(sep + 1);
    }
}

/// Sets up a search; false with the last error when it cannot even begin.
bool begin_search(LPCWSTR pattern, find_object *find)
{
    std::u16string dir;
    split_pattern(pattern, &dir, &find->mask);
    if (!unix_name_of(dir.c_str(), &find->dir)) return false;
    if (find->dir.back() != '/') find->dir.push_back('/');
    // A mask that begins with a character no name can hold matches nothing.
    if (find->mask.empty() || !unescape_name(wildcard_prefix(find->mask), &find->prefix)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

/// The first match: the stat of the literal beginning, else the directory.
bool first_match(find_object *find, WIN32_FIND_DATAW *data)
{
    if (stat_prefix(find, data)) return true;
    if (wildcard_prefix(find->mask).size() == find->mask.size()) {
        // No wildcard: the stat was the whole search.
        set_missing_name_error(find->dir + find->prefix);
        return false;
    }
    if (next_match(find, data)) return true;
    if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

/// An open file.
struct file_object : kernel_object {
    static constexpr kind handle_kind = kind::file;
    explicit file_object(int descriptor) : kernel_object(kind::file), fd(descriptor) {}
    ~file_object() override { close(fd); }
    const int fd;
};

/// open(2) flags for the access asked; none of read or write is a handle
/// that only names the file.
int access_flags(DWORD access, DWORD disposition)
{
    bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
    if (read && write) return O_RDWR;
    if (write) return O_WRONLY;
    if (read || disposition != OPEN_EXISTING) return O_RDONLY;
    return O_PATH;
}

/// Opens by the Windows disposition; *existed tells whether the file was
/// there before.
int open_by_disposition(const std::string &path, int flags, DWORD disposition, mode_t mode,
                        bool *existed)
{
    *existed = true;
    switch (disposition) {
    case OPEN_EXISTING: return open(path.c_str(), flags);
    case TRUNCATE_EXISTING: return open(path.c_str(), flags | O_TRUNC);
    case CREATE_NEW: *existed = false; return open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
        int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) return *existed = false, fd;
        return open(path.c_str(), flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
    }
    default: errno = EINVAL; return -1;
    }
}

void set_open_error(const std::string &path, int err, DWORD disposition)
{
    if (err == EEXIST && disposition == CREATE_NEW) SetLastError(ERROR_FILE_EXISTS);
    else set_file_error(path, err);
}

/// A directory opens only with backup semantics, as on Windows.
bool directory_allowed(int fd, DWORD flags)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return !S_ISDIR(st.st_mode) || (flags & FILE_FLAG_BACKUP_SEMANTICS);
}

/// The Unix path an open descriptor names now (links resolved).
bool descriptor_path(int fd, std::string *path)
{
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    path->resize(256);
    for (;;) {
        ssize_t len = readlink(link.c_str(), path->data(), path->size());
        if (len < 0) return false;
        if (static_cast<size_t>(len) < path->size()) {
            path->resize(static_cast<size_t>(len));
            return (*path)[0] == '/';
        }
        path->resize(path->size() * 2);
    }
}

}  // namespace
}  // namespace vorn

VORN_HOT DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
    TRACE("%s\n", debugstr_w(lpFileName));
    std::string path;
    if (!vorn::unix_name_of(lpFileName, &path)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        vorn::set_file_error(path, errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    return vorn::attributes_of(st);
}

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData)
{
    TRACE("%s %p\n", debugstr_w(lpFileName), lpFindFileData);
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_unique<vorn::find_object>();
    if (!vorn::begin_search(lpFileName, find.get()) || !vorn::first_match(find.get(), lpFindFileData))
        return INVALID_HANDLE_VALUE;
    return find.release();
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData)
{
    TRACE("%p %p\n", hFindFile, lpFindFileData);
    auto *find = vorn::handle_cast<vorn::find_object>(hFindFile);
    if (!find) return FALSE;
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return vorn::next_match(find, lpFindFileData);
}

BOOL WINAPI FindClose(HANDLE hFindFile)
{
    TRACE("%p\n", hFindFile);
    auto *find = vorn::handle_cast<vorn::find_object>(hFindFile);
    if (!find) return FALSE;
    delete find;
    return TRUE;
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    TRACE("%s access %#x share %#x disposition %u flags %#x\n", debugstr_w(lpFileName),
          dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
    std::string path;
    if (!vorn::unix_name_of(lpFileName, &path)) return INVALID_HANDLE_VALUE;
    int flags = vorn::access_flags(dwDesiredAccess, dwCreationDisposition);
    // Non-blocking only while opening, so that a FIFO cannot hang the call.
    if (flags != O_PATH) flags |= O_NOCTTY | O_NONBLOCK;
    if (!lpSecurityAttributes || !lpSecurityAttributes->bInheritHandle) flags |= O_CLOEXEC;
    mode_t mode = dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
    bool existed;
    int fd = vorn::open_by_disposition(path, flags, dwCreationDisposition, mode, &existed);
    if (fd < 0) {
        vorn::set_open_error(path, errno, dwCreationDisposition);
        return INVALID_HANDLE_VALUE;
    }
    if (!vorn::directory_allowed(fd, dwFlagsAndAttributes)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (flags & O_NONBLOCK) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Documented for these two: success tells whether the file was there.
    if (dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == CREATE_ALWAYS)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return new vorn::file_object(fd);
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags)
{
    TRACE("%p %p %u %#x\n", hFile, lpszFilePath, cchFilePath, dwFlags);
    auto *file = vorn::handle_cast<vorn::file_object>(hFile);
    if (!file) return 0;
    DWORD volume = dwFlags & ~FILE_NAME_OPENED;
    if (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_NONE) {
        // Drive Z: is the only volume: it has no GUID name and no NT device.
        SetLastError(volume == VOLUME_NAME_GUID || volume == VOLUME_NAME_NT ? ERROR_NOT_SUPPORTED
                                                                            : ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string unix_path;
    if (!vorn::descriptor_path(file->fd, &unix_path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::u16string dos = vorn::unix_to_dos(unix_path);
    dos = volume == VOLUME_NAME_NONE ? dos.substr(2) : u"\\\\?\\" + dos;
    return vorn::copy_result(dos, lpszFilePath, cchFilePath);
}
