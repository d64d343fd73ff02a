// The process area's pure pieces: priority classes as nice values, the
// best level an unprivileged process may have, wait statuses as exit
// codes, signal sets a word at a time, the attribute list's contract, and
// the machine check.

#include "process.h"
#include "signals.h"
#include "spawner.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Where several class bits are set, the greatest nice value among them must win: IDLE with HIGH
// gives 19, not -10, and REALTIME with NORMAL gives 0.
TEST(PriorityClasses, MapToNiceValuesAndTheLowestPriorityWins)
{
    struct {
        DWORD flags;
        // Empty means that no class was asked for, which is not the same as NORMAL_PRIORITY_CLASS
        // with its nice value of 0.
        std::optional<int> nice;
    } cases[] = {
        {0, std::nullopt},
        {CREATE_NEW_CONSOLE, std::nullopt},
        {IDLE_PRIORITY_CLASS, 19},
        {BELOW_NORMAL_PRIORITY_CLASS, 10},
        {NORMAL_PRIORITY_CLASS, 0},
        {ABOVE_NORMAL_PRIORITY_CLASS, -5},
        {HIGH_PRIORITY_CLASS, -10},
        {REALTIME_PRIORITY_CLASS | CREATE_NEW_CONSOLE, -20},
        {IDLE_PRIORITY_CLASS | HIGH_PRIORITY_CLASS, 19},
        {ABOVE_NORMAL_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS, 10},
        {REALTIME_PRIORITY_CLASS | NORMAL_PRIORITY_CLASS, 0},
        {REALTIME_PRIORITY_CLASS | HIGH_PRIORITY_CLASS, -10},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vorn::nice_for_priority_classes(c.flags), c.nice) << std::hex << c.flags;
    }
}

// The expected values follow max(wanted, min(current, 20 - rlimit)). For -20 wanted from 10 with a
// limit of 25, the floor is 20 - 25 = -5, so -5 comes out; for -10 wanted from 5 with a limit of
// 0, the floor of 20 is worse than the current value, so 5 stays.
TEST(PriorityClasses, UnprivilegedGetTheBestLevelAllowed)
{
    struct {
        int wanted, current;
        // Wide enough for ~0ull, no limit at all. Subtracted from 20 in this type it would wrap to
        // 21 and permit no raising, while the table expects the full -20.
        unsigned long long rlimit;
        int expected;
    } cases[] = {
        {19, 0, 0, 19},     // lowering the priority is always allowed
        {10, 5, 0, 10},
        {-20, 0, 0, 0},     // no raising without a limit: stays where it is
        {-10, 5, 0, 5},
        {0, 5, 0, 5},
        {-20, 0, 30, -10},  // RLIMIT_NICE 30 allows down to 20 - 30
        {-5, 0, 30, -5},
        {-20, 10, 25, -5},
        {-20, 0, 40, -20},
        {-20, 0, ~0ull, -20},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vorn::best_unprivileged_nice(c.wanted, c.current, c.rlimit), c.expected)
            << c.wanted << " from " << c.current << " with limit " << c.rlimit;
    }
}

// The inputs are an si_code and si_status pair as waitid reports them, not the packed word of
// waitpid. CLD_KILLED with SIGKILL (9) becomes 128 + 9 = 137, and a core dump counts like a plain
// kill.
TEST(WaitStatus, GivesTheCodeOr128PlusTheSignal)
{
    struct {
        int code, status;
        DWORD expected;
    } cases[] = {
        {CLD_EXITED, 0, 0},     {CLD_EXITED, 3, 3},   {CLD_EXITED, 255, 255},
        {CLD_KILLED, SIGKILL, 137}, {CLD_KILLED, SIGINT, 130}, {CLD_DUMPED, SIGSEGV, 139},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vorn::exit_code_from_status(c.code, c.status), c.expected);
    }
}

namespace {

// Built by glibc's functions alone, so that the platform's set code is compared with an
// independent one.
sigset_t signal_set(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    return set;
}

// Asks for the next member above the last one found, starting from 0. A result of 0 ends the walk,
// as no signal has that number; if next_signal could return its own argument, this would loop
// forever.
std::vector<int> members(const sigset_t &set)
{
    std::vector<int> out;
    for (int sig = vorn::next_signal(set, 0); sig; sig = vorn::next_signal(set, sig)) out.push_back(sig);
    return out;
}

}  // namespace

// The platform's sets and glibc's agree on every signal there is, at the
// ends of the word and of the set.
TEST(SignalSets, AgreeWithTheLibrary)
{
    for (int sig : {1, SIGINT, SIGCHLD, 63, SIGRTMAX}) {
        sigset_t ours{}, theirs = signal_set({sig});
        vorn::add_signal(&ours, sig);
        for (int other = 1; other < NSIG; other++) {
            // The first check reads a set that add_signal wrote, the second one that glibc wrote,
            // so writing and reading are each held to glibc's layout.
            EXPECT_EQ(vorn::has_signal(ours, other), sigismember(&theirs, other) == 1) << sig << " " << other;
            EXPECT_EQ(vorn::has_signal(theirs, other), other == sig) << sig << " " << other;
        }
        vorn::remove_signal(&ours, sig);
        EXPECT_EQ(members(ours), std::vector<int>{}) << sig;
    }
    // The numbers just outside the valid range of 1 to NSIG - 1 must answer false.
    EXPECT_FALSE(vorn::has_signal(sigset_t{}, 0));
    EXPECT_FALSE(vorn::has_signal(sigset_t{}, NSIG));
}

// Each member once, in order, and the difference of two sets; glibc's full
// set holds words past the last signal there is.
TEST(SignalSets, EachMemberOnceAndTheDifference)
{
    EXPECT_EQ(members(signal_set({})), std::vector<int>{});
    EXPECT_EQ(members(signal_set({1, 2, 63, SIGRTMAX})), (std::vector<int>{1, 2, 63, SIGRTMAX}));
    sigset_t full;
    sigfillset(&full);
    std::vector<int> all = members(full);
    EXPECT_EQ(all.size(), static_cast<size_t>(NSIG - 1 - 2));  // glibc keeps two for itself
    // The walk has to stop at the last signal, although the full set has bits set beyond it.
    EXPECT_EQ(all.back(), NSIG - 1);

    // The first set without the members of the second. The order matters: the last check below
    // takes the full set away from a small one and must get nothing.
    sigset_t but = vorn::signals_but(full, signal_set({SIGINT, SIGRTMAX}));
    std::vector<int> left = members(but);
    EXPECT_EQ(left.size(), all.size() - 2);
    EXPECT_FALSE(sigismember(&but, SIGINT));
    EXPECT_FALSE(sigismember(&but, SIGRTMAX));
    EXPECT_TRUE(sigismember(&but, SIGTERM));
    EXPECT_EQ(members(vorn::signals_but(signal_set({SIGHUP, SIGCHLD}), full)), std::vector<int>{});
}

TEST(AttributeList, SizeQueryAndTheMachineAttribute)
{
    SIZE_T size = 0;
    SetLastError(0);
    // With no list this call is only a question: it fails by contract and reports the bytes needed
    // through size.
    EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, 256u);  // callers pass 1024 bytes without asking

    alignas(8) unsigned char storage[1024];
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage);
    SIZE_T given = sizeof(storage);
    ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &given));

    USHORT machine = IMAGE_FILE_MACHINE_AMD64;
    // The attribute's kind is judged here, not its size: an unsupported kind gives
    // ERROR_NOT_SUPPORTED, while the supported one with 4 bytes instead of a USHORT's 2 gives
    // ERROR_INVALID_PARAMETER. Neither failure may use up the list's single place, which the
    // successful update below still needs.
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &machine,
                                           sizeof(machine), nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                           4, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    SetLastError(1234);
    EXPECT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                          sizeof(machine), nullptr, nullptr));
    EXPECT_EQ(GetLastError(), 1234u);  // success leaves the last error alone
    // One attribute was asked for: there is no room for a second.
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                           sizeof(machine), nullptr, nullptr));
    DeleteProcThreadAttributeList(list);
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                           sizeof(machine), nullptr, nullptr));
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, so a machine
// check that simply opened the image would hang here. The call runs on a thread of its own to turn
// such a hang into a failed expectation.
TEST(CreateProcess, MachineCheckOfAFifoNeverWaitsForAWriter)
{
    temp_dir dir;
    std::string fifo = dir / "pipe";
    // The execute bits are set, so a look at the permissions alone would not refuse this file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0755), 0);
    std::u16string image = vorn::unix_to_dos(fifo);

    alignas(8) unsigned char storage[1024];
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage);
    SIZE_T size = sizeof(storage);
    USHORT machine = IMAGE_FILE_MACHINE_AMD64;
    ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
    ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                          sizeof(machine), nullptr, nullptr));
    STARTUPINFOEXW si = {};
    // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT, announces
    // that an attribute list follows the plain startup information.
    si.StartupInfo.cb = sizeof(si);
    si.lpAttributeList = list;
    auto attempt = std::async(std::launch::async, [&] {
        PROCESS_INFORMATION pi = {};
        BOOL ok = CreateProcessW(image.c_str(), nullptr, nullptr, nullptr, FALSE,
                                 EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &si.StartupInfo, &pi);
        // Read on the calling thread, since Win32 keeps the last error per thread.
        return std::make_pair(ok, GetLastError());
    });
    // Recorded before the reader is released: get() below would otherwise wait forever on a
    // blocked call, and afterwards a late return could not be told from a prompt one.
    bool ended = attempt.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) close(open(fifo.c_str(), O_WRONLY));  // lets the blocked reader go
    auto [ok, error] = attempt.get();
    EXPECT_TRUE(ended) << "CreateProcessW waited for a writer of the FIFO";
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}
