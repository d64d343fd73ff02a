// The program search, end to end: which file a bare name, a name with a
// directory or an extension starts, along PATH and PATHEXT as the built
// start sees them. The probe stands in for every program found.

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace e2e;

namespace {

constexpr int probe_code = 7;

/// A tree of programs (all the probe) with a current directory "cwd", and
/// the run of start in it.
struct search_tree {
    temp_dir dir;
    std::vector<std::string> env = minimal_env();

    explicit search_tree(const std::vector<std::string> &programs)
    {
        std::filesystem::create_directories(dir / "cwd");
        for (const auto &program : programs) {
            std::filesystem::create_directories(std::filesystem::path(dir / program).parent_path());
            install_probe(dir / program);
        }
        set_env(env, "PROBE_REPORT", dir / "report");
        set_env(env, "PROBE_EXIT", std::to_string(probe_code));
    }

    /// PATH made of directories of the tree (or absolute ones).
    void set_path(const std::vector<std::string> &entries)
    {
        std::string path;
        for (const auto &entry : entries)
            path += (path.empty() ? "" : ":") + (entry.starts_with("/") ? entry : dir / entry);
        set_env(env, "PATH", path);
    }

    run_result start(const std::vector<std::string> &args)
    {
        run_options options;
        options.env = env;
        options.cwd = dir / "cwd";
        return run_start(args, options);
    }

    /// The program that ran for "start /wait /b typed", or nothing when
    /// start found none (and ended in its message with code 1).
    std::optional<std::string> found(const std::string &typed)
    {
        auto result = start({"/wait", "/b", typed});
        if (result.exit_code == 1 && !std::filesystem::exists(dir / "report")) return std::nullopt;
        EXPECT_EQ(result.exit_code, probe_code) << typed << ": " << result.out << result.err;
        auto report = read_probe_report(dir / "report");
        std::filesystem::remove(dir / "report");
        if (!report) return "(no report)";
        return report->argv[0];
    }
};

struct search_case {
    const char *what;
    std::vector<std::string> programs;  ///< below the tree
    std::vector<std::string> path;      ///< PATH entries below the tree
    std::optional<std::string> pathext; ///< unset: none in the environment
    std::string typed;
    std::optional<std::string> expected;  ///< below the tree; none: not found
};

}  // namespace

TEST(Search, WhichCandidateWins)
{
    const search_case cases[] = {
        {"current directory before PATH", {"cwd/prog", "a/prog"}, {"a"}, {}, "prog", "cwd/prog"},
        {"PATH in order", {"a/prog", "b/prog"}, {"a", "b"}, {}, "prog", "a/prog"},
        {"directories before extensions", {"a/prog.exe", "b/prog.com"}, {"a", "b"}, ".com;.exe",
         "prog", "a/prog.exe"},
        {"extension order within one directory", {"a/prog.exe", "a/prog.com"}, {"a"}, ".exe;.com",
         "prog", "a/prog.exe"},
        {"a name with an extension as it stands", {"a/tool.sh"}, {"a"}, ".exe", "tool.sh", "a/tool.sh"},
        {"as it stands before with an extension", {"a/tool.sh", "a/tool.sh.exe"}, {"a"}, ".exe",
         "tool.sh", "a/tool.sh"},
        {"then with each extension", {"b/notes.txt.exe"}, {"a", "b"}, ".exe", "notes.txt",
         "b/notes.txt.exe"},
        {"no PATHEXT: Linux names found as they are", {"a/tool"}, {"a"}, {}, "tool", "a/tool"},
        {"PATHEXT with an empty entry", {"a/tool"}, {"a"}, ".exe;", "tool", "a/tool"},
        {"the empty entry in its place in the list", {"a/tool", "a/tool.exe"}, {"a"}, ".exe;",
         "tool", "a/tool.exe"},
        {"PATHEXT without one", {"a/tool"}, {"a"}, ".exe", "tool", std::nullopt},
        // "tool.txt" lets the directory pass the quick filter ("tool.*"),
        // which "tool .com" alone would not.
        {"PATHEXT entries keep their blanks", {"a/tool.txt", "a/tool .com"}, {"a"}, ".exe; .com",
         "tool", "a/tool .com"},
        {"the quick filter passes over a directory", {"a/tool .com"}, {"a"}, ".exe; .com", "tool",
         std::nullopt},
        {"a slash: only that directory", {"cwd/sub/prog", "a/sub/prog"}, {"a"}, {}, "sub/prog",
         "cwd/sub/prog"},
        {"a backslash too", {"cwd/sub/prog.exe"}, {}, ".exe", "sub\\prog", "cwd/sub/prog.exe"},
        {"a name ending in a backslash: extensions alone", {"cwd/sub/.exe"}, {}, ".exe", "sub\\",
         "cwd/sub/.exe"},
        // ";" is an ordinary character of a Unix name: the directory of a
        // typed name is one entry, never split as PATH is.
        {"a typed directory holding ';'", {"cwd/a;b/prog", "cwd/a/prog"}, {}, {}, "a;b/prog",
         "cwd/a;b/prog"},
        {"a typed directory holding ';' and nothing in it", {"cwd/a/prog", "cwd/b/prog"}, {}, {},
         "a;b/prog", std::nullopt},
        {"a directory part is never looked for along PATH", {"a/sub/prog"}, {"a"}, {}, "sub/prog",
         std::nullopt},
        {"a drive: its current directory only", {"cwd/prog", "a/prog"}, {"a"}, {}, "z:prog",
         "cwd/prog"},
        {"a PATH directory holding ';'", {"semi;colon/prog"}, {"semi;colon"}, {}, "prog",
         "semi;colon/prog"},
        {"a PATH directory holding a backslash", {"back\\slash/prog"}, {"back\\slash"}, {}, "prog",
         "back\\slash/prog"},
        {"a PATH directory holding a quote", {"q\"uote/prog"}, {"q\"uote"}, {}, "prog", "q\"uote/prog"},
        {"a name that is not UTF-8", {"a/pr\xff\xfeog"}, {"a"}, {}, "pr\xff\xfeog", "a/pr\xff\xfeog"},
        // A typed "?" is no character of a DOS name: that program is reached
        // through /unix, not by the search.
        {"a name with a reserved character", {"a/wh?at"}, {"a"}, {}, "wh?at", std::nullopt},
        {"nothing anywhere", {"a/other"}, {"a"}, {}, "prog", std::nullopt},
    };
    for (const auto &c : cases) {
        search_tree tree(c.programs);
        tree.set_path(c.path);
        if (c.pathext) set_env(tree.env, "PATHEXT", *c.pathext);
        auto found = tree.found(c.typed);
        if (!c.expected) {
            EXPECT_EQ(found, std::nullopt) << c.what;
            continue;
        }
        EXPECT_EQ(found, tree.dir / *c.expected) << c.what;
    }
}

// No file on the command line: "cmd.exe" is searched for like any name, and
// what the search finds is started; without one, the start failure.
TEST(Search, NoFileStartsTheCmdExeFound)
{
    search_tree tree({"a/cmd.exe"});
    tree.set_path({"a"});
    auto result = tree.start({"/wait", "/b"});
    EXPECT_EQ(result.exit_code, probe_code) << result.out << result.err;
    auto report = read_probe_report(tree.dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv, std::vector<std::string>{tree.dir / "a/cmd.exe"});

    tree.set_path({"cwd"});
    result = tree.start({"/wait", "/b"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out.rfind("Application could not be started", 0), 0u) << result.out;
}

// With no PATHEXT in the environment, a Linux program is found by its own name.
TEST(Search, SystemProgramWithoutPathext)
{
    temp_dir dir;
    write_file(dir / "marker-file", "");
    run_options options;
    options.cwd = dir.path();
    options.env = minimal_env();
    unset_env(options.env, "PATHEXT");
    auto result = run_start({"/wait", "/b", "ls"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "marker-file\n");
}

// A subdirectory named like a candidate is the candidate: it is opened as a
// folder, in the handler the fixture associates with folders.
TEST(Search, DirectoryNamedLikeACandidateIsFound)
{
    search_tree tree({"a/prog.exe", "viewer"});
    std::filesystem::create_directories(tree.dir / "cwd/prog.exe");
    use_private_associations(tree.env, tree.dir.path());
    write_file(tree.dir / "data/applications/probe-viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Probe viewer\nExec=" + (tree.dir / "viewer") +
                   " %f\nMimeType=inode/directory;\n");
    write_file(tree.dir / "config/mimeapps.list", "[Default Applications]\ninode/directory=probe-viewer.desktop\n");
    set_env(tree.env, "PATHEXT", ".exe");
    tree.set_path({"a"});

    auto result = tree.start({"/wait", "/b", "prog"});
    EXPECT_EQ(result.exit_code, probe_code) << result.out << result.err;
    auto report = read_probe_report(tree.dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv[0], tree.dir / "viewer");
    EXPECT_EQ(report->argv.back(), tree.dir / "cwd/prog.exe");
}

// The bounds of the search's buffers, in characters of the DOS view.
TEST(Search, BareNameOf259IsSearchedAnd260IsNot)
{
    search_tree tree({});
    set_env(tree.env, "VORNDEBUG", "+start");
    for (size_t len : {259u, 260u}) {
        auto result = tree.start({"/wait", "/b", std::string(len, 'n')});
        EXPECT_EQ(result.exit_code, 1);
        bool searched = result.err.find("Searching in") != std::string::npos;
        EXPECT_EQ(searched, len == 259) << len << ": " << result.err;
    }
}

// 1021 and 1022, 127 and 128, 1023 and 1024 as well: where a list outgrows
// the room the search keeps for it on its stack.
TEST(Search, PathOf8189IsUsedAnd8190IsNot)
{
    search_tree tree({"far/prog"});
    std::string target = tree.dir / "far";
    // Each absolute Unix entry "/x" is "Z:\x" in the DOS view: two more.
    size_t target_len = target.size() + 2;
    for (size_t total : {1021u, 1022u, 8189u, 8190u}) {
        size_t filler_len = total - target_len - 1 - 2;  // ";" and the filler's "Z:"
        // Made in place: GCC 12 warns falsely of an overlapping memcpy in
        // "/" + std::string(...).
        std::string filler(filler_len, 'p');
        filler[0] = '/';
        tree.set_path({filler, target});
        EXPECT_EQ(tree.found("prog").has_value(), total <= 8189) << total;
    }
}

TEST(Search, PathextOf8191IsUsedAnd8192IsNot)
{
    search_tree tree({"a/prog.run"});
    tree.set_path({"a"});
    for (size_t total : {127u, 128u, 8191u, 8192u}) {
        std::string ext = std::string(total - 5, 'x') + ";.run";
        ext[0] = '.';
        set_env(tree.env, "PATHEXT", ext);
        EXPECT_EQ(tree.found("prog").has_value(), total <= 8191) << total;
    }
}

// A name with a directory is searched in the directory of its full path,
// which can be as long as the lists; no candidate there fits a candidate's
// buffer, but the search is made, and the trace shows it (the directory cut
// short, the stem whole).
TEST(Search, FullPathOf8191IsSearchedAnd8192IsNot)
{
    search_tree tree({});
    set_env(tree.env, "VORNDEBUG", "+start");
    // "Z:" and the current directory, a backslash, the typed name.
    size_t cwd_len = 2 + (tree.dir / "cwd").size() + 1;
    for (size_t total : {1023u, 1024u, 8191u, 8192u}) {
        std::string dir(total - cwd_len - 5, 'd');  // "\\prog" follows it
        auto result = tree.start({"/wait", "/b", dir + "/prog"});
        EXPECT_EQ(result.exit_code, 1);
        bool traced = result.err.find("Searching in 'L\"Z:") != std::string::npos &&
                      result.err.find("\"...' for 'L\"prog\"'") != std::string::npos;
        EXPECT_EQ(traced, total <= 8191) << total << ": " << result.err.substr(0, 400);
    }
}
