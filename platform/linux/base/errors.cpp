// The thread's last error, the one errno to Win32 mapping, and the one rule
// that tells a missing file from a missing path. Nothing here traces, and
// GetLastError comes back to nothing that does: the trace back end calls it,
// and keeps the caller's error around its lines with last_error_guard.

#include "base.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

/// The thread's last error. A name that does not exist is "file not found"
/// when its directory does and "path not found" when it does not; which of
/// the two is looked up when the error is read, not when the name was
/// missed, so that a search that misses several names in one directory
/// costs no look at the directory after each of them.
thread_local vorn::last_error_state last_error = {ERROR_SUCCESS, {}};

}  // namespace

VORN_HOT DWORD WINAPI GetLastError(void)
{
    if (last_error.missing[0]) {
        last_error.code = vorn::missing_name_error(last_error.missing);
        last_error.missing[0] = 0;
    }
    return last_error.code;
}

VORN_HOT void WINAPI SetLastError(DWORD code)
{
    last_error.code = code;
    last_error.missing[0] = 0;
}

namespace vorn {

DWORD missing_name_error(std::string_view unix_path)
{
    std::string parent(unix_path);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    size_t slash = parent.rfind('/');
    // A name without a directory is in the current one.
    parent = slash == std::string::npos ? "." : parent.substr(0, slash + 1);
    struct stat st;
    bool parent_is_dir = stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return parent_is_dir ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

VORN_HOT void set_missing_name_error(std::string_view unix_path)
{
    if (unix_path.empty() || unix_path.size() >= sizeof(last_error.missing)) {
        // Too long to keep: looked at now.
        SetLastError(missing_name_error(unix_path));
        return;
    }
    last_error.code = ERROR_FILE_NOT_FOUND;
    memcpy(last_error.missing, unix_path.data(), unix_path.size());
    last_error.missing[unix_path.size()] = 0;
}

VORN_HOT last_error_guard::last_error_guard()
{
    saved_.code = last_error.code;
    memcpy(saved_.missing, last_error.missing, strlen(last_error.missing) + 1);
}

VORN_HOT last_error_guard::~last_error_guard()
{
    last_error.code = saved_.code;
    memcpy(last_error.missing, saved_.missing, strlen(saved_.missing) + 1);
}

DWORD win32_error_from_errno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case E2BIG: return ERROR_FILENAME_EXCED_RANGE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case EDQUOT: return ERROR_NOT_ENOUGH_QUOTA;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EAGAIN: return ERROR_NO_PROC_SLOTS;
    case EIO: return ERROR_GEN_FAILURE;
    case EFAULT: return ERROR_NOACCESS;
    case ENODEV:
    case ENXIO: return ERROR_DEV_NOT_EXIST;
    case ESRCH:
    case ECHILD: return ERROR_INVALID_HANDLE;
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
    }
}

DWORD set_last_error_from_errno(int err)
{
    DWORD code = win32_error_from_errno(err);
    SetLastError(code);
    return code;
}

}  // namespace vorn
