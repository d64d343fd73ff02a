// What the job objects (jobs.cpp) tell the spawner and the waits: whether
// a job kills on close, and the signals held meanwhile, which a wait takes.
#pragma once

namespace vorn {

/// Whether some job is set to kill on close (from SetInformationJobObject
/// until its last handle closes): the job's signals are held meanwhile, and
/// a process spawned for a caller that keeps its handle is set to die with
/// start.
bool kill_on_close_job_exists();

/// The fd that every wait polls beside the process while a job is set to
/// kill on close: the terminating signals are blocked then and come
/// through it. -1 when there is none.
int job_signal_fd();

/// Reads one signal from job_signal_fd() and acts on it as start was set
/// to: one that ends start kills what the jobs hold and then start, by
/// that same signal (it does not return); an ignored one is passed over; a
/// handler runs. Returns the signal (SIGCHLD among them), 0 when none came.
int take_job_signal();

}  // namespace vorn
