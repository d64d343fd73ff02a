// What the spawner (spawn.cpp) is asked beyond a spawn_request, the
// priorities CreateProcessW turns into nice values, and the newer system
// calls a host has refused, which the spawner and the waits step around.
// Not spawn.h: on the areas' include path that name would hide libc's.
#pragma once

#include "platform.h"

#include <atomic>
#include <cerrno>
#include <optional>

namespace vorn {

// ---- newer system calls a host refuses ----------------------------------

/// Whether a failed call was refused by the host (a seccomp filter, an
/// older kernel or sandbox) rather than failing on its merits.
inline bool refused_errno(int err) { return err == ENOSYS || err == EPERM; }

/// The newer calls the host has refused, each learnt from a failure of the
/// call itself: the older way is taken from then on, and nothing is
/// probed where the newer calls work.
struct host_refusals {
    std::atomic<bool> close_range{false};
    std::atomic<bool> pidfd_open{false};
    std::atomic<bool> clone_pidfd{false};
    std::atomic<bool> pidfd_send_signal{false};
};
extern host_refusals refused;

/// The highest descriptor open now (from /proc/self/fd), or, where /proc
/// cannot be read, the soft RLIMIT_NOFILE less one: what a child must
/// close up to where close_range is refused.
int highest_open_fd();

// ---- priorities --------------------------------------------------------

/// The nice value a set of creation flags asks for: the lowest priority
/// (highest nice) of the classes named, or nothing when none is.
std::optional<int> nice_for_priority_classes(DWORD creation_flags);

/// The best nice value an unprivileged process may give itself when it
/// wants `wanted`: raising the nice value is always allowed, lowering it
/// only down to the RLIMIT_NICE ceiling (20 - limit) or the current value.
int best_unprivileged_nice(int wanted, int current, unsigned long long rlimit_nice);

/// What a spawn asks beyond spawn_request.
struct spawn_extras {
    /// Nice value in effect from the child's first instruction.
    std::optional<int> nice;
    /// Used when setting `nice` is refused for want of privilege.
    int fallback_nice = 0;
};

/// vorn::spawn_process with extras.
HANDLE spawn_process_with(const spawn_request &request, const spawn_extras &extras);

}  // namespace vorn
