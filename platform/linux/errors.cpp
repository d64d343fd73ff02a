// Errors: the thread's last error, and the one errno to Win32 mapping.
// (FormatMessageW and the platform's message texts live here too.)

#include "platform.h"

#include <cerrno>

namespace {

// One slot per thread, starting at ERROR_SUCCESS. Reading it does not reset it, so it holds the
// last code stored until SetLastError runs again on that thread.
thread_local DWORD last_error = ERROR_SUCCESS;

}  // namespace

DWORD WINAPI GetLastError(void) { return last_error; }

void WINAPI SetLastError(DWORD code) { last_error = code; }

namespace vorn {

// Works on its argument alone, touching neither errno nor the last error, so open_directory can
// choose between this result and a code of its own.
DWORD win32_error_from_errno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    // Cannot tell a missing file from a missing directory on the way; set_file_error therefore
    // handles ENOENT before coming here.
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
    // The same code CreateFileW sets when directory_allowed refuses a directory.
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
    // On Linux ENOTSUP has this same value, so adding it would be a duplicate case.
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    // Never ERROR_SUCCESS, so an unlisted errno still reads as a failure.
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
