// The file of a desktop-file id: which reading of its dashes names it, and
// what the lookup costs the kernel where links make the readings endless;
// the entries that are refused for what their values hold.

#include "freedesktop/desktop_entry.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorn::freedesktop;

namespace {

/// "a-a-...-a-x.desktop", with this many dashes.
std::string dashes(int count)
{
    std::string id;
    for (int i = 0; i < count; i++) id += "a-";
    return id + "x.desktop";
}

/// "a/a/.../rest", with this many directories "a".
std::string below_links(int count, const std::string &rest)
{
    std::string path;
    for (int i = 0; i < count; i++) path += "a/";
    return path + rest;
}

/// Makes each entry below root: "name/" a directory, "name -> target" a
/// link, anything else a file (with the directories it is in).
void make_tree(const temp_dir &root, const std::vector<std::string> &entries)
{
    for (const auto &entry : entries) {
        auto arrow = entry.find(" -> ");
        std::string path = root / entry.substr(0, arrow);
        if (arrow != std::string::npos) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::filesystem::create_symlink(entry.substr(arrow + 4), path);
        } else if (entry.ends_with('/')) {
            std::filesystem::create_directories(path);
        } else {
            root.write(entry, "[Desktop Entry]\n");
        }
    }
}

struct syscall_count {
    long total = 0;
    std::map<long, long> by_number;
    bool finished = false;  ///< the function returned, and gave the right answer
};

/// Calls of the allocator's own, to grow or give back the heap: when they
/// come depends on what the heap held before, not on the lookup.
bool is_heap_call(long nr)
{
    return nr == SYS_brk || nr == SYS_mmap || nr == SYS_munmap || nr == SYS_mremap || nr == SYS_madvise;
}

/// The system calls f makes, as the kernel sees them, the heap's aside: f
/// runs in a child under ptrace, and the system-call entries between two
/// getppid calls around it are counted. Past limit the child is killed, so
/// that a call that would not end cannot hang the test. The child ends
/// with 0 when f returns true.
syscall_count syscalls_of(const std::function<bool()> &f, long limit)
{
    syscall_count count;
    pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
        raise(SIGSTOP);
        syscall(SYS_getppid);
        bool right = f();
        syscall(SYS_getppid);
        _exit(right ? 0 : 1);
    }
    int status;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 77) ADD_FAILURE() << "ptrace refused";
        return count;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int markers = 0;
    int deliver = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
        deliver = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof(info), &info);
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        long nr = static_cast<long>(info.entry.nr);
        if (nr == SYS_getppid) {
            markers++;
        } else if (markers == 1 && !is_heap_call(nr)) {
            count.total++;
            count.by_number[nr]++;
            if (count.total > limit) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return count;
            }
        }
    }
    count.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && markers == 2;
    return count;
}

std::string describe(const syscall_count &count)
{
    std::ostringstream out;
    out << count.total << " system calls:";
    for (auto [nr, n] : count.by_number) out << " " << n << " of number " << nr;
    return out.str();
}

}  // namespace

TEST(FindDesktopFile, TheDashesAreReadAsTheRecursionReadsThem)
{
    struct case_t {
        const char *what;
        std::vector<std::string> tree;  ///< below root; root/apps is the directory
        std::string id;
        std::string expected;  ///< below root/apps; empty: none
    } cases[] = {
        {"the plain file first", {"apps/a-b.desktop", "apps/a/b.desktop"}, "a-b.desktop", "a-b.desktop"},
        {"a vendor directory", {"apps/a/b.desktop"}, "a-b.desktop", "a/b.desktop"},
        {"two vendor levels", {"apps/a/b-c/d.desktop"}, "a-b-c-d.desktop", "a/b-c/d.desktop"},
        {"the dashes from left to right", {"apps/a/b-c.desktop", "apps/a-b/c.desktop"}, "a-b-c.desktop",
         "a/b-c.desktop"},
        {"depth first", {"apps/a/b/c.desktop", "apps/a-b/c.desktop"}, "a-b-c.desktop", "a/b/c.desktop"},
        // The same position of the id, reached through another directory:
        // what a/b could not finish, a-b still may.
        {"a/b fails, a-b finishes", {"apps/a/b/", "apps/a-b/c.desktop"}, "a-b-c.desktop", "a-b/c.desktop"},
        {"a directory of the id's name is no file", {"apps/a-b.desktop/", "apps/a/b.desktop"}, "a-b.desktop",
         "a/b.desktop"},
        {"a link to a file is the file", {"apps/a/real.desktop", "apps/a/b.desktop -> real.desktop"},
         "a-b.desktop", "a/b.desktop"},
        {"a link to nothing is none", {"apps/a-b.desktop -> gone", "apps/a/b.desktop"}, "a-b.desktop",
         "a/b.desktop"},
        {"a link to a directory is a vendor directory", {"apps/real/b.desktop", "apps/a -> real"}, "a-b.desktop",
         "a/b.desktop"},
        {"nothing of the id", {"apps/a/c.desktop", "apps/b.desktop"}, "a-b.desktop", ""},
        {"no dash, no vendor directory", {"apps/ab/"}, "ab.desktop", ""},
        // A name in a directory, never an empty component, "." or "..".
        {"no empty component", {"apps/a/b.desktop", "apps/b.desktop"}, "-b.desktop", ""},
        {"nor two dashes as one", {"apps/a/b.desktop"}, "a--b.desktop", ""},
        {"nor the directory itself", {"apps/b.desktop"}, ".-b.desktop", ""},
        {"nor the one above", {"b.desktop"}, "..-b.desktop", ""},
        // Links back to the directory, as anyone who may write it can make:
        // every reading of the dashes is a path. (Where none names the file,
        // the test of the cost below has the case.)
        {"links back: found by the first reading", {"apps/a -> .", "apps/a-a -> .", "apps/x.desktop"}, dashes(30),
         below_links(30, "x.desktop")},
        {"found where the readings end", {"apps/a -> .", "apps/a-a -> sub", "apps/sub/x.desktop"}, dashes(30),
         below_links(28, "a-a/x.desktop")},
    };
    for (const auto &c : cases) {
        temp_dir root;
        make_tree(root, c.tree);
        std::filesystem::create_directories(root / "apps");
        std::string apps = root / "apps";
        EXPECT_EQ(find_desktop_file(apps, c.id), c.expected.empty() ? "" : apps + "/" + c.expected) << c.what;
    }
}

TEST(FindDesktopFile, AnUnreadableDirectoryIsSearchedNameByName)
{
    // A vendor directory that may be searched but not read: asked in a
    // child that is not root, which could read it anyway.
    temp_dir root;
    make_tree(root, {"apps/v/w/x.desktop", "apps/v/a/", "apps/v/a-a/"});
    chmod(root.path().c_str(), 0755);
    chmod((root / "apps/v").c_str(), 0311);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        bool right = find_desktop_file(root / "apps", "v-w-x.desktop") == root / "apps/v/w/x.desktop" &&
                     find_desktop_file(root / "apps", "v-a-a-w-y.desktop").empty();
        _exit(right ? 0 : 1);
    }
    int status;
    waitpid(pid, &status, 0);
    chmod((root / "apps/v").c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FindDesktopFile, TheCostGrowsNoFasterThanTheIdTimesTheDirectories)
{
    // One directory, reached through every path the links make; the id
    // has no file. At most the id's length in system calls for each
    // directory reached (here one).
    temp_dir root;
    make_tree(root, {"apps/a -> .", "apps/a-a -> ."});
    std::string apps = root / "apps";
    for (int n : {10, 30, 60}) {
        std::string id = dashes(n);
        long bound = static_cast<long>(id.size());
        syscall_count count = syscalls_of([&] { return find_desktop_file(apps, id).empty(); }, bound);
        EXPECT_TRUE(count.finished) << n << " dashes: no answer within " << bound << " system calls ("
                                    << describe(count) << ")";
    }
    // The usual cases: an id whose file is in the directory, one stat; an
    // id without a dash, no listing.
    root.write("apps/plain-name.desktop", "");
    syscall_count found = syscalls_of([&] { return !find_desktop_file(apps, "plain-name.desktop").empty(); }, 10);
    EXPECT_TRUE(found.finished);
    EXPECT_EQ(found.total, 1) << describe(found);
    syscall_count missing = syscalls_of([&] { return find_desktop_file(apps, "nodash.desktop").empty(); }, 10);
    EXPECT_TRUE(missing.finished);
    EXPECT_EQ(missing.total, 1) << describe(missing);
}

TEST(DesktopEntryRead, ValuesGLibsReaderFailsRefuseTheEntry)
{
    // (The warn line that says why is seen end to end: a channel caches
    // its flags at its first use in a process.)
    struct case_t {
        const char *what;
        std::string keys;  ///< as written in the file
        bool refused;
    } cases[] = {
        {"a \\\" in Exec", R"(Exec=app \"x\" %f)", true},
        {"... inside quotes", R"(Exec=app "say \"hi\"" %f)", true},
        {"an escaped backslash before a quote", R"(Exec=app "say \\"hi\\"" %f)", false},
        {"a Path that ends in a lone backslash", "Exec=app\nPath=/tmp\\", true},
        {"... after an escaped one", "Exec=app\nPath=/tmp\\\\\\", true},
        {"a Path that ends in an escaped backslash", "Exec=app\nPath=/tmp\\\\", false},
        {"a lone backslash ending Exec, which the reader drops", "Exec=app %f \\", false},
        {"a \\\" in another key", "Exec=app\nComment=a \\\"b\\\"\nPath=a\\b", false},
    };
    temp_dir dir;
    for (const auto &c : cases) {
        std::string path = dir.write("a.desktop", "[Desktop Entry]\nType=Application\nName=A\n" + c.keys + "\n");
        EXPECT_EQ(!desktop_entry::read(path, "a.desktop"), c.refused) << c.what;
    }
}
