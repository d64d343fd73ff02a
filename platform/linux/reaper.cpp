// start as PID 1 of a PID namespace (a container's first process) or as a
// child subreaper: every process orphaned below it comes to it, and it
// must reap them, as tini does, or they stay zombies. Only the children
// that are not start's own are reaped: start's own stays unreaped until its
// status is read, so that its plain pid names it until then.

#include "process.h"

#include "vorn/debug.h"

#include <mutex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

VORN_DEFAULT_DEBUG_CHANNEL(process);

namespace vorn {
namespace {

/// start's own children, those with a process object: a list through the
/// objects themselves, so that spawning takes no memory for it.
struct own_children {
    std::mutex lock;
    process_object *first = nullptr;
};
constinit own_children own;

bool is_own_child(pid_t pid)
{
    std::lock_guard hold(own.lock);
    for (process_object *p = own.first; p; p = p->next_own) {
        if (p->pid == pid) return true;
    }
    return false;
}

/// PID 1, or a subreaper by PR_GET_CHILD_SUBREAPER; a host that refuses
/// the query has not made start one. Asked once.
bool reaps_for_others()
{
    static const bool answer = [] {
        int flag = 0;
        bool reaps = getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &flag) == 0 && flag);
        TRACE("start %s orphans\n", reaps ? "reaps" : "does not reap");
        return reaps;
    }();
    return answer;
}

}  // namespace

VORN_HOT void add_own_child(process_object *process)
{
    std::lock_guard hold(own.lock);
    process->next_own = own.first;
    own.first = process;
}

VORN_HOT void remove_own_child(process_object *process)
{
    std::lock_guard hold(own.lock);
    for (process_object **p = &own.first; *p; p = &(*p)->next_own) {
        if (*p != process) continue;
        *p = process->next_own;
        return;
    }
}

void reap_orphans()
{
    if (!reaps_for_others()) return;
    for (;;) {
        // WNOWAIT: an ended child of start's own is only looked at. It stays
        // for its wait, and hides those behind it until then.
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || !info.si_pid ||
            is_own_child(info.si_pid))
            return;
        TRACE("reaping orphan %d\n", static_cast<int>(info.si_pid));
        waitid(P_PID, static_cast<id_t>(info.si_pid), &info, WEXITED);
    }
}

}  // namespace vorn
