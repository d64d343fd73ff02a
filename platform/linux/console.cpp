// The console: standard handles, and writing to a terminal (in the
// locale's code page, nls.cpp) or to any other fd.

#include "platform.h"
#include "vorn/debug.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(console);

namespace {

// ---- standard handles --------------------------------------------------

/// Whether start was given this fd open. Asked at the first use, not at
/// start-up: an fd that start opened itself, reusing the number of one it
/// was given closed, is close-on-exec (every fd start opens is), while one
/// it was given cannot be, since it came through exec.
bool given_open(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

vorn::std_stream *std_stream_of(int fd)
{
    // Made in place and never destroyed: the handles are valid for the
    // life of the process, and making them takes no memory, so that a
    // message saying memory ran out can still be written through them.
    alignas(vorn::std_stream) static unsigned char storage[3][sizeof(vorn::std_stream)];
    static vorn::std_stream *const streams[3] = {new (storage[0]) vorn::std_stream(0),
                                                 new (storage[1]) vorn::std_stream(1),
                                                 new (storage[2]) vorn::std_stream(2)};
    return streams[fd];
}

// ---- writing -----------------------------------------------------------

/// Takes back the SIGPIPE that a write to a pipe without reader raised
/// while it was blocked, unless one was pending before (then it is not ours).
void consume_own_sigpipe(const sigset_t &pipe_set, bool was_pending)
{
    if (was_pending) return;
    timespec no_wait{};
    while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {}
}

/// Writes len bytes, after EINTR and short writes too; *written counts what
/// went out. 0 on success, else the errno of the failing write.
int write_fully(int fd, const char *data, size_t len, size_t *written)
{
    *written = 0;
    while (*written < len) {
        ssize_t n = write(fd, data + *written, len - *written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        *written += n;
    }
    return 0;
}

/// write_fully with SIGPIPE blocked in this thread: a reader that has gone
/// is EPIPE, not the end of start. The disposition is left alone, so that
/// children still start with SIGPIPE at its default.
int write_all(int fd, const char *data, size_t len, size_t *written)
{
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    int err = write_fully(fd, data, len, written);
    if (err == EPIPE) consume_own_sigpipe(pipe_set, was_pending);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return err;
}

}  // namespace

HANDLE WINAPI GetStdHandle(DWORD which)
{
    int fd;
    switch (which) {
    case STD_INPUT_HANDLE: fd = 0; break;
    case STD_OUTPUT_HANDLE: fd = 1; break;
    case STD_ERROR_HANDLE: fd = 2; break;
    default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
    // A process started without this fd has no standard handle: NULL,
    // and the last error is left alone, as documented.
    static const bool open[3] = {given_open(0), given_open(1), given_open(2)};
    return open[fd] ? std_stream_of(fd) : nullptr;
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD len, LPDWORD written,
                      LPVOID overlapped)
{
    TRACE("(%p, %p, %u, %p, %p)\n", handle, buffer, len, written, overlapped);
    if (written) *written = 0;
    auto *stream = vorn::handle_cast<vorn::std_stream>(handle);
    if (!stream) return FALSE;
    if (overlapped || (len && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t done;
    int err = write_all(stream->fd, static_cast<const char *>(buffer), len, &done);
    if (written) *written = static_cast<DWORD>(done);
    if (err) {
        vorn::set_last_error_from_errno(err);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI WriteConsoleW(HANDLE handle, const void *buffer, DWORD len, LPDWORD written,
                          LPVOID reserved)
{
    TRACE("(%p, %s, %u)\n", handle, vorn_dbgstr_wn(static_cast<const WCHAR *>(buffer), len), len);
    if (written) *written = 0;
    auto *stream = vorn::handle_cast<vorn::std_stream>(handle);
    if (!stream) return FALSE;
    if (!isatty(stream->fd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!len) return TRUE;
    int size = WideCharToMultiByte(CP_OEMCP, 0, static_cast<const WCHAR *>(buffer), len,
                                   nullptr, 0, nullptr, nullptr);
    if (!size) return FALSE;
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_OEMCP, 0, static_cast<const WCHAR *>(buffer), len, bytes.data(), size,
                        nullptr, nullptr);
    size_t done;
    if (int err = write_all(stream->fd, bytes.data(), bytes.size(), &done)) {
        vorn::set_last_error_from_errno(err);
        return FALSE;
    }
    if (written) *written = len;
    return TRUE;
}
