// Parsing and expanding a desktop entry's Exec line: quoting, escapes,
// field codes.

#include "freedesktop/desktop_exec.h"

#include <gtest/gtest.h>

using vorn::freedesktop::exec_fields;
using vorn::freedesktop::exec_line;
using vorn::freedesktop::exec_result;
using vorn::freedesktop::exec_status;
using vorn::freedesktop::exec_target;
using argv_t = std::vector<std::string>;

namespace {

/// An entry's Exec line and the fields it may refer to.
struct exec_entry : exec_fields {
    std::string exec;
};

exec_entry entry_with(const std::string &exec)
{
    return {{"accessories-text-editor", "Text Editor", "/usr/share/applications/ed.desktop"}, exec};
}

/// The line parsed as its entry is read, then expanded for the targets:
/// every command starts with the program the entry looked for.
exec_result expand_exec(const exec_entry &entry, const std::vector<exec_target> &targets)
{
    exec_line line = exec_line::parse(entry.exec);
    exec_result result = line.expand(entry, targets);
    for (const auto &command : result.commands) EXPECT_EQ(command.front(), line.program()) << entry.exec;
    return result;
}

const exec_target file_a{"/home/u/a b.txt", false};
const exec_target file_b{"/tmp/$(rm -rf x)", false};
const exec_target web{"https://example.org/a?b=1&c=%20", true};

struct case_t {
    const char *exec;
    std::vector<exec_target> targets;
    argv_t expected;
};

}  // namespace

TEST(DesktopExec, ExpandsQuotingEscapesAndFieldCodes)
{
    const case_t cases[] = {
        // Words, blanks, quoting in whole and in part.
        {"ed", {}, {"ed"}},
        {"  ed   -x\t-y  ", {}, {"ed", "-x", "-y"}},
        {"\"/opt/my app/ed\" --flag", {}, {"/opt/my app/ed", "--flag"}},
        {"ed \"\"", {}, {"ed", ""}},
        {"ed a\"b c\"d", {}, {"ed", "ab cd"}},
        // Inside quotes a backslash escapes " ` $ and itself, nothing else.
        {R"(ed "a\"b" "\`x\`" "\$HOME" "c:\\d" "\n")", {}, {"ed", "a\"b", "`x`", "$HOME", "c:\\d", "\\n"}},
        // Reserved characters outside quotes are taken as they are.
        {"ed ~/x;y", {}, {"ed", "~/x;y"}},
        // Single targets: path, URL; an argument with text around the code.
        {"ed %f", {file_a}, {"ed", "/home/u/a b.txt"}},
        {"ed --file=%f", {file_b}, {"ed", "--file=/tmp/$(rm -rf x)"}},
        {"ed %u", {web}, {"ed", "https://example.org/a?b=1&c=%20"}},
        {"ed %u", {file_a}, {"ed", "/home/u/a b.txt"}},
        {"ed %f", {{"file:///home/u/a%20b.txt", true}}, {"ed", "/home/u/a b.txt"}},
        {"ed %U", {{"file://localhost/x", true}}, {"ed", "/x"}},
        // Lists stand alone and give one argument per target.
        {"ed %F --end", {file_a, file_b}, {"ed", "/home/u/a b.txt", "/tmp/$(rm -rf x)", "--end"}},
        {"ed %U", {file_a, web}, {"ed", "/home/u/a b.txt", "https://example.org/a?b=1&c=%20"}},
        // Nothing to give: the argument goes, unless it has text of its own.
        {"ed %f %F %U -- %u", {}, {"ed", "--"}},
        {"ed -o%f", {}, {"ed", "-o"}},
        // The entry's own fields.
        {"ed %i --name %c %k", {}, {"ed", "--icon", "accessories-text-editor", "--name", "Text Editor",
                                    "/usr/share/applications/ed.desktop"}},
        // %% is a percent sign anywhere; deprecated codes vanish.
        {"ed 100%% \"50%%\" %d %D %n %N %v %m", {}, {"ed", "100%", "50%"}},
    };
    for (const auto &c : cases) {
        auto result = expand_exec(entry_with(c.exec), c.targets);
        ASSERT_EQ(result.status, exec_status::ok) << c.exec << ": " << result.detail;
        ASSERT_EQ(result.commands.size(), 1u) << c.exec;
        EXPECT_EQ(result.commands[0], c.expected) << c.exec;
    }
}

TEST(DesktopExec, ParsedLineKnowsItsProgramBeforeAnyTarget)
{
    const std::pair<const char *, const char *> cases[] = {
        {"ed %f", "ed"},
        {"  \"/opt/my app/ed\" --flag", "/opt/my app/ed"},
        {"%d %D ed %u", "ed"},  // a word of deprecated codes is none
        {"ed%%1 %F", "ed%1"},
        {"\"\" %f", ""},  // an empty program, which no search finds
    };
    for (const auto &[exec, program] : cases) {
        exec_line line = exec_line::parse(exec);
        ASSERT_TRUE(line.ok()) << exec << ": " << line.error();
        EXPECT_EQ(line.program(), program) << exec;
    }
    exec_line refused = exec_line::parse("ed \"a b");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.program(), "");
    EXPECT_FALSE(exec_line().ok());
    // Whether the name is asked for: %c, not a percent sign before a c.
    EXPECT_TRUE(exec_line::parse("ed --name=%c").uses('c'));
    EXPECT_FALSE(exec_line::parse("ed 100%%c").uses('c'));
}

TEST(DesktopExec, LineWithoutFileCodesTakesTheTargetAsIfItEndedInF)
{
    const case_t cases[] = {
        {"ed", {file_a}, {"ed", "/home/u/a b.txt"}},
        {"ed --new-window %i %c", {file_a},
         {"ed", "--new-window", "--icon", "accessories-text-editor", "Text Editor", "/home/u/a b.txt"}},
        {"ed 100%% %d", {{"file:///tmp/a%20b", true}}, {"ed", "100%", "/tmp/a b"}},
        {"ed", {}, {"ed"}},
    };
    for (const auto &c : cases) {
        auto result = expand_exec(entry_with(c.exec), c.targets);
        ASSERT_EQ(result.status, exec_status::ok) << c.exec << ": " << result.detail;
        EXPECT_EQ(result.commands, std::vector<argv_t>{c.expected}) << c.exec;
    }
    // One command for each target, as %f gives; and a URL is never taken
    // for a file.
    auto two = expand_exec(entry_with("ed -n"), {file_a, file_b});
    EXPECT_EQ(two.commands, (std::vector<argv_t>{{"ed", "-n", "/home/u/a b.txt"}, {"ed", "-n", "/tmp/$(rm -rf x)"}}));
    EXPECT_EQ(expand_exec(entry_with("ed"), {web}).status, exec_status::needs_local_file);
}

TEST(DesktopExec, FileUrlsWhereTheEntryAsksForThem)
{
    auto entry = entry_with("ed %U");
    entry.file_urls = true;
    const std::vector<exec_target> targets = {{"/home/u/a b%.txt", false}, web, {"file://localhost/x%20y", true}};
    auto result = expand_exec(entry, targets);
    ASSERT_EQ(result.status, exec_status::ok) << result.detail;
    EXPECT_EQ(result.commands,
              (std::vector<argv_t>{{"ed", "file:///home/u/a%20b%25.txt", web.value, "file:///x%20y"}}));
    entry.exec = "ed -1 %u";
    EXPECT_EQ(expand_exec(entry, targets).commands,
              (std::vector<argv_t>{{"ed", "-1", "file:///home/u/a%20b%25.txt"}, {"ed", "-1", web.value},
                                   {"ed", "-1", "file:///x%20y"}}));
    // Only URL codes give URLs: %f is a path still.
    entry.exec = "ed %f";
    EXPECT_EQ(expand_exec(entry, {file_a}).commands, (std::vector<argv_t>{{"ed", "/home/u/a b.txt"}}));
}

TEST(DesktopExec, AFileUrlsFragmentIsNoPartOfItsPath)
{
    const exec_target group{"file:///etc/group#adm", true};
    const exec_target escaped{"file:///tmp/a%23b#c%20d", true};
    const struct {
        const char *exec;
        bool file_urls;
        argv_t expected;
    } cases[] = {
        {"ed %f", false, {"ed", "/etc/group", "/tmp/a#b"}},
        {"ed %F", false, {"ed", "/etc/group", "/tmp/a#b"}},
        {"ed %u", false, {"ed", group.value, escaped.value}},
        {"ed %U", false, {"ed", group.value, escaped.value}},
        {"ed %U", true, {"ed", group.value, escaped.value}},
    };
    for (const auto &c : cases) {
        auto entry = entry_with(c.exec);
        entry.file_urls = c.file_urls;
        auto result = expand_exec(entry, {group, escaped});
        ASSERT_EQ(result.status, exec_status::ok) << c.exec << ": " << result.detail;
        // One command per target for %f and %u: their arguments, in order.
        argv_t args = {"ed"};
        for (const auto &command : result.commands) args.insert(args.end(), command.begin() + 1, command.end());
        EXPECT_EQ(args, c.expected) << c.exec;
    }
}

TEST(DesktopExec, FileUrlOfAPathEscapesWhatAUrlCannotHold)
{
    EXPECT_EQ(vorn::freedesktop::file_url_of("/a b/%/\xff/\xc3\xa9/!$&'()*+,-.:=@_~#?;\\"),
              "file:///a%20b/%25/%FF/%C3%A9/!$&'()*+,-.:=@_~%23%3F%3B%5C");
}

TEST(DesktopExec, IconCodeGivesAThemedNameWithoutItsFileSuffix)
{
    const std::pair<const char *, const char *> cases[] = {
        {"testicon.svg", "testicon"},
        {"testicon.png", "testicon"},
        {"testicon.xpm", "testicon"},
        {"my.app.png", "my.app"},
        // Only those suffixes, in that case; an absolute path is a file.
        {"testicon.PNG", "testicon.PNG"},
        {"testicon.jpg", "testicon.jpg"},
        {"org.example.App", "org.example.App"},
        {"/usr/share/pixmaps/app.png", "/usr/share/pixmaps/app.png"},
    };
    for (const auto &[icon, expected] : cases) {
        auto entry = entry_with("ed %i");
        entry.icon = icon;
        EXPECT_EQ(expand_exec(entry, {}).commands, (std::vector<argv_t>{{"ed", "--icon", expected}})) << icon;
    }
}

TEST(DesktopExec, IconCodeWithoutIconGivesNothing)
{
    auto entry = entry_with("ed %i %f");
    entry.icon.clear();
    auto result = expand_exec(entry, {file_a});
    ASSERT_EQ(result.status, exec_status::ok);
    EXPECT_EQ(result.commands[0], (argv_t{"ed", "/home/u/a b.txt"}));
}

TEST(DesktopExec, SingleFileCodeGivesOneCommandPerTarget)
{
    auto result = expand_exec(entry_with("ed -n %f"), {file_a, file_b});
    ASSERT_EQ(result.status, exec_status::ok);
    EXPECT_EQ(result.commands, (std::vector<argv_t>{{"ed", "-n", "/home/u/a b.txt"},
                                                    {"ed", "-n", "/tmp/$(rm -rf x)"}}));
}

TEST(DesktopExec, RemoteUrlForLocalFileCodeIsRefused)
{
    for (const char *exec : {"ed %f", "ed %F"}) {
        auto result = expand_exec(entry_with(exec), {web});
        EXPECT_EQ(result.status, exec_status::needs_local_file) << exec;
        EXPECT_TRUE(result.commands.empty());
    }
    auto other_host = expand_exec(entry_with("ed %f"), {{"file://elsewhere/x", true}});
    EXPECT_EQ(other_host.status, exec_status::needs_local_file);
}

TEST(DesktopExec, MalformedLinesAreRefused)
{
    for (const char *exec : {
             "",                    // no program
             "   ",                 // no program
             "ed \"a b",            // unterminated quote
             "ed %",                // a lone percent sign
             "ed %x",               // an unknown code
             "ed \"%f\"",           // a field code inside quotes
             "ed --files=%F",       // a list that is not an argument of its own
             "ed x%U",              // the same for URLs
             "ed -%i",              // the icon's two arguments inside one
             "%f",                  // a field code as the program
             "%D",                  // only a deprecated code: no program
             "%d %f",               // ... and the document must not become it
             "%f%u",                // codes alone, however many, are no program
             "/usr/bin/ed%f",       // nor is a program named by the document
             "\"ed %%\"%c",          // ... or by the entry's name
         }) {
        auto result = expand_exec(entry_with(exec), {file_a});
        EXPECT_EQ(result.status, exec_status::malformed) << "'" << exec << "'";
        EXPECT_FALSE(result.detail.empty()) << exec;
        EXPECT_TRUE(result.commands.empty()) << exec;
    }
}

TEST(DesktopExec, LocalPathOfUrl)
{
    std::string path;
    EXPECT_TRUE(vorn::freedesktop::local_path_of_url("FILE:///a%2Fb%25/c", &path));
    EXPECT_EQ(path, "/a/b%/c");
    EXPECT_TRUE(vorn::freedesktop::local_path_of_url("file:///%ff", &path));
    EXPECT_EQ(path, "/\xff");
    // The fragment goes; an escaped "#" is in the name.
    EXPECT_TRUE(vorn::freedesktop::local_path_of_url("file:///etc/group#adm", &path));
    EXPECT_EQ(path, "/etc/group");
    EXPECT_TRUE(vorn::freedesktop::local_path_of_url("file:///a%23b#c#d%zz", &path));
    EXPECT_EQ(path, "/a#b");
    for (const char *url : {"file:/x", "file://host/x", "file:///bad%2", "file:///bad%zz", "http://x/y",
                            "file:///etc/passwd%00.txt",
                            "file://"}) {
        EXPECT_FALSE(vorn::freedesktop::local_path_of_url(url, &path)) << url;
    }
}
