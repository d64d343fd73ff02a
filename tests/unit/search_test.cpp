// The program search with and without its quick filter: leaving the filter
// out where it cannot decide anything must find the same file (or none) as
// asking it everywhere, over a tree of awkward names and extension lists;
// and where it can decide, it is still asked.

#include "platform.h"
#include "start.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

/// The file a search found, as UTF-8 for messages, or "(none)".
std::string found_by(const std::u16string &typed, quick_filter filter)
{
    WCHAR *full = nullptr;
    if (!search_path(typed.c_str(), &full, filter)) return "(none)";
    std::string shown = vorn::encode_utf8(full);
    free(full);
    return shown;
}

std::string shown(const std::u16string &text) { return vorn::encode_utf8(text); }

class SearchFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Unix names a DOS name spells otherwise: a trailing blank or dot,
        // reserved characters, a character of the private range, bytes
        // that are UTF-8 only together, and names an extension makes.
        for (const char *name :
             {"cwd/here", "cwd/prog.exe", "d1/true", "d1/a .exe", "d1/a..exe", "d1/b:c", "d1/x",
              "d1/\xef\x81\x81", "d1/\xc3\xa9", "d1/tool .com", "d2/tool.exe", "d2/notes.txt",
              "d2/.exe", "d2/x", "d2/sub/prog", "d3/a ", "d3/a.", "d3/true.", "d3/prog",
              "d3/prog.sh", "d3/q.a ", "d3/e\xc3\xa9.exe"})
            touch(name);
        fs::create_directories(root_ + "/d4/prog.exe");  // a directory named like a candidate
        in_cwd_.emplace(root_ + "/cwd");
    }
    void TearDown() override { vorn::init_environment(environ); }

    void touch(const std::string &name) { tree_.write(name, ""); }

    /// PATH of the tree's directories; PATHEXT as given (UTF-8), or none.
    void use_environment(const char *pathext)
    {
        path_ = "PATH=" + root_ + "/d1:" + root_ + "/d2:" + root_ + "/d3:" + root_ + "/d4";
        pathext_ = pathext ? std::string("PATHEXT=") + pathext : "";
        char *envp[] = {path_.data(), pathext ? pathext_.data() : nullptr, nullptr};
        vorn::init_environment(envp);
    }

    /// A directory of the tree in DOS form, ending in a backslash.
    std::u16string dos(const std::string &dir) const
    {
        return vorn::unix_to_dos(root_ + "/" + dir) + u"\\";
    }

    temp_dir tree_;
    const std::string root_ = tree_.path();
    std::optional<scoped_cwd> in_cwd_;
    std::string path_, pathext_;
};

// Every name class where the filter may decide, and plain ones, under every
// kind of extension list: the search as it is made finds what the search
// that always asks the filter finds.
TEST_F(SearchFilter, LeftOutOnlyWhereItCannotDecide)
{
    const char *pathexts[] = {
        nullptr, ".exe", ".exe;", ";", ".", ". ", ".exe ", ".com;.exe", ".sh;.exe;",
        ".\\..\\x", "./x", ".\\x", "x", " .com", "..", ".exe.", ".a ",
        ".\xef\x80\xaa",        // U+F02A, the stand-in for "*"
        ".a\xef\x80\xa0",       // U+F020, an escaped trailing blank
        ".\xef\x81\x81",        // U+F041, a character of the range itself
        ".e;.ex;.exe;.exe.exe",
    };
    const std::u16string names[] = {
        u"true", u"true ", u"true.", u"true. ", u"a", u"a\uf020", u"a\uf02e", u"b\uf03ac", u"b:c",
        u"\uf041", u"\xdcef\xdc81\xdc81", u"\xdcc3\xdca9", u"\u00e9", u"e\xdcc3\xdca9",
        u"e\u00e9", u"nothing", u"tool", u"tool.exe", u"notes", u"notes.txt", u"prog", u"x",
        u"q", u"q.a", u"tr?e", u"t*", u".", u"..", u"\xd800", u"here", u"", u"sub\\prog",
        u"..\\d2\\", u"..\\d2\\tool", u"..\\d3\\true", u"Z:\\", u"z:prog", dos("d3") + u"true",
        u"\\\\?\\" + dos("d3") + u"true", u"\\\\?\\" + dos("d1") + u"a", u"\\\\?\\unix" +
        vorn::utf8_to_wide(root_) + u"/d2/tool",
    };
    int decided = 0;
    for (const char *pathext : pathexts) {
        use_environment(pathext);
        for (const auto &name : names) {
            std::string asked = found_by(name, quick_filter::always);
            EXPECT_EQ(found_by(name, quick_filter::where_it_decides), asked)
                << shown(name) << " with PATHEXT " << (pathext ? pathext : "(none)");
            decided += found_by(name, quick_filter::never) != asked;
        }
    }
    // The tree is one where the filter matters: without it, some names
    // find another file, or one where there was none.
    EXPECT_GT(decided, 20);
}

// One case of each class: there the filter decides (without it, another
// file is found), so the search still asks it.
TEST_F(SearchFilter, KeptWhereItDecides)
{
    struct {
        const char *what;
        const char *pathext;
        std::u16string typed;
        std::u16string found_without_filter;
    } cases[] = {
        {"a trailing blank, which the file's name loses", ".exe;", u"true ", dos("d1") + u"true "},
        {"a stand-in for a blank, not trailing once extended", ".exe", u"a\uf020",
         dos("d1") + u"a\uf020.exe"},
        {"a stand-in for a dot", ".exe", u"a\uf02e", dos("d1") + u"a\uf02e.exe"},
        {"a raw character of the private range", ".exe;", u"\uf041", dos("d1") + u"\uf041"},
        {"bytes that together are UTF-8", ".exe;", u"\xdcc3\xdca9", dos("d1") + u"\xdcc3\xdca9"},
        {"an extension that climbs to another file", ".\\..\\x", u"nothing",
         dos("d1") + u"nothing.\\..\\x"},
        {"an extension without its dot", "ol .com", u"to", dos("d1") + u"tool .com"},
        {"a \\\\?\\ directory, whose names keep a trailing dot", ".",
         u"\\\\?\\" + dos("d3") + u"true", u"\\\\?\\" + dos("d3") + u"true."},
    };
    for (const auto &c : cases) {
        use_environment(c.pathext);
        std::string without = found_by(c.typed, quick_filter::never);
        std::string with = found_by(c.typed, quick_filter::always);
        EXPECT_EQ(without, shown(c.found_without_filter)) << c.what;
        EXPECT_NE(without, with) << c.what;
        EXPECT_EQ(found_by(c.typed, quick_filter::where_it_decides), with) << c.what;
    }
}

}  // namespace
