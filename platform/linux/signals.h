// The signal state start was given, and what the platform has changed of
// it (signals.cpp): what a child must be given back. And the platform's
// signal sets, read and written a word at a time.
#pragma once

#include <csignal>

namespace vorn {

// ---- the signal state start was given ----------------------------------

/// Whether a disposition ignores its signal, or leaves it at its default.
bool ignores(const struct sigaction &action);
bool at_default(const struct sigaction &action);

/// sigaction(sig, &action, old): every change the platform makes to a
/// disposition goes through here, so that children get what start was
/// given and not what start set for itself. The first change of a signal
/// learns, from the same call, what start was given. -1 with errno set
/// when sigaction fails.
int change_signal_action(int sig, const struct sigaction &action, struct sigaction *old);

/// pthread_sigmask(how, &set, before): every change the platform keeps to
/// start's mask goes through here; the first learns the mask start was
/// given.
void change_signal_mask(int how, const sigset_t &set, sigset_t *before = nullptr);

/// Whether start was given this signal ignored.
bool initially_ignored(int sig);

/// What a child must be given of the signal state, as the ledger has it.
struct child_signals {
    sigset_t changed, given_ignored;
    /// Of the changed, those not now as start was given them.
    sigset_t differing;
    bool set_mask;
    sigset_t mask;
    /// A signal start was given ignored and no longer ignores: posix_spawn
    /// cannot give it back ignored.
    bool ignored_taken_over;
};

/// What the ledger holds now, for a child about to be spawned.
child_signals signals_for_child();

/// start waits for its children itself: an ignored SIGCHLD would have
/// them reaped behind its back and their exit status lost. Its children
/// still get SIGCHLD as start was given it.
void keep_exit_statuses();

// ---- signal sets ------------------------------------------------------

// The platform's own signal sets are read and written here, a word at a
// time as the kernel has them (signal n is bit n - 1), rather than through
// glibc's set calls, each of which a launch would have the loader bind for
// a few instructions' work. An empty set is a zeroed one, sigset_t{}.

bool has_signal(const sigset_t &set, int sig);
void add_signal(sigset_t *set, int sig);
void remove_signal(sigset_t *set, int sig);

/// The signals in a that are not in b.
sigset_t signals_but(const sigset_t &a, const sigset_t &b);

/// The lowest signal in the set above `after`, or 0 when there is none:
/// for (int sig = next_signal(set, 0); sig; sig = next_signal(set, sig))
/// visits each signal of the set.
int next_signal(const sigset_t &set, int after);

}  // namespace vorn
