// The signal state start was given, and what the platform has changed
// of it: every change of a disposition or of the mask goes through here,
// so that children get what start was given and not what start set for
// itself. And the platform's signal sets, a word at a time.

#include "signals.h"

#include <array>
#include <csignal>
#include <cstring>
#include <mutex>

namespace vorn {
namespace {

/// The words of a signal set that hold the signals there are: signal n is
/// bit (n - 1) % word_bits of word (n - 1) / word_bits. glibc's sigset_t
/// has room for more, which the kernel never reads or writes.
constexpr int word_bits = 8 * sizeof(unsigned long);
using set_words = std::array<unsigned long, (NSIG - 1 + word_bits - 1) / word_bits>;
static_assert(sizeof(set_words) <= sizeof(sigset_t));

set_words words_of(const sigset_t &set)
{
    set_words words;
    memcpy(words.data(), &set, sizeof words);
    return words;
}

/// The word that holds sig, and its bit there.
constexpr size_t word_of(int sig) { return static_cast<size_t>(sig - 1) / word_bits; }
constexpr unsigned long bit_of(int sig) { return 1ul << ((sig - 1) % word_bits); }

/// What the platform has changed of the signal state, and what start was
/// given before each change. The first change of a disposition, or of the
/// mask, learns the old state from the call that makes it: nothing is read
/// that start never changes, since a child inherits that as it is.
struct signal_ledger {
    std::mutex lock;
    sigset_t changed{};        ///< dispositions the platform has set
    sigset_t given_ignored{};  ///< of those, the ones start was given ignored
    sigset_t now_ignored{};    ///< of those, the ones ignored now
    sigset_t now_default{};    ///< of those, the ones at their default now
    bool mask_changed = false;
    sigset_t given_mask{};     ///< the mask before its first change
};

// All bits clear: every set empty.
constinit signal_ledger ledger;

}  // namespace

VORN_HOT bool has_signal(const sigset_t &set, int sig)
{
    return sig > 0 && sig < NSIG && words_of(set)[word_of(sig)] & bit_of(sig);
}

VORN_HOT void add_signal(sigset_t *set, int sig)
{
    if (sig <= 0 || sig >= NSIG) return;
    set_words words = words_of(*set);
    words[word_of(sig)] |= bit_of(sig);
    memcpy(set, words.data(), sizeof words);
}

VORN_HOT void remove_signal(sigset_t *set, int sig)
{
    if (sig <= 0 || sig >= NSIG) return;
    set_words words = words_of(*set);
    words[word_of(sig)] &= ~bit_of(sig);
    memcpy(set, words.data(), sizeof words);
}

VORN_HOT sigset_t signals_but(const sigset_t &a, const sigset_t &b)
{
    set_words out = words_of(a), taken = words_of(b);
    for (size_t i = 0; i < out.size(); i++) out[i] &= ~taken[i];
    sigset_t set{};
    memcpy(&set, out.data(), sizeof out);
    return set;
}

VORN_HOT int next_signal(const sigset_t &set, int after)
{
    set_words words = words_of(set);
    for (size_t i = static_cast<size_t>(after) / word_bits; i < words.size(); i++) {
        unsigned long word = words[i];
        // Bit b of word i is signal i * word_bits + b + 1: those up to
        // `after` are past.
        if (i == static_cast<size_t>(after) / word_bits) word &= ~0ul << (after % word_bits);
        if (!word) continue;
        int sig = static_cast<int>(i) * word_bits + __builtin_ctzl(word) + 1;
        return sig < NSIG ? sig : 0;
    }
    return 0;
}

VORN_HOT bool ignores(const struct sigaction &action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

VORN_HOT bool at_default(const struct sigaction &action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

VORN_HOT int change_signal_action(int sig, const struct sigaction &action, struct sigaction *old)
{
    std::lock_guard hold(ledger.lock);
    struct sigaction previous {};
    if (sigaction(sig, &action, &previous) != 0) return -1;
    if (!has_signal(ledger.changed, sig)) {
        add_signal(&ledger.changed, sig);
        if (ignores(previous)) add_signal(&ledger.given_ignored, sig);
    }
    if (ignores(action)) add_signal(&ledger.now_ignored, sig);
    else remove_signal(&ledger.now_ignored, sig);
    if (at_default(action)) add_signal(&ledger.now_default, sig);
    else remove_signal(&ledger.now_default, sig);
    if (old) *old = previous;
    return 0;
}

VORN_HOT void change_signal_mask(int how, const sigset_t &set, sigset_t *before)
{
    std::lock_guard hold(ledger.lock);
    sigset_t previous;
    pthread_sigmask(how, &set, &previous);
    if (before) *before = previous;
    if (ledger.mask_changed) return;
    ledger.given_mask = previous;
    ledger.mask_changed = true;
}

bool initially_ignored(int sig)
{
    {
        std::lock_guard hold(ledger.lock);
        if (has_signal(ledger.changed, sig)) return has_signal(ledger.given_ignored, sig);
    }
    // Never changed: as it is now.
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && ignores(now);
}

VORN_HOT child_signals signals_for_child()
{
    std::lock_guard hold(ledger.lock);
    child_signals out{ledger.changed, ledger.given_ignored, {}, ledger.mask_changed,
                      ledger.given_mask, false};
    for (int sig = next_signal(ledger.changed, 0); sig; sig = next_signal(ledger.changed, sig)) {
        bool given_ignored = has_signal(ledger.given_ignored, sig);
        bool as_given = given_ignored ? has_signal(ledger.now_ignored, sig)
                                      : has_signal(ledger.now_default, sig);
        if (!as_given) add_signal(&out.differing, sig);
        if (given_ignored && !has_signal(ledger.now_ignored, sig)) out.ignored_taken_over = true;
    }
    return out;
}

VORN_HOT void keep_exit_statuses()
{
    static constinit std::mutex lock;
    static bool done = false;  // guarded by lock
    std::lock_guard hold(lock);
    if (done) return;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    done = change_signal_action(SIGCHLD, dfl, nullptr) == 0;
}

}  // namespace vorn
