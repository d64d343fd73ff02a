// The key-file parser: what refuses a whole file and what does not, the
// lookups of every kind, localized keys, and reading files that are not
// what they should be.

#include "freedesktop/key_file.h"
#include "freedesktop/languages.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vorn::freedesktop::key_file;
using vorn::freedesktop::locale_variants;
using list = std::vector<std::string>;
using namespace std::string_literals;

namespace {

// A refusal is recorded as a failure but does not end the test. The empty text then stands in,
// since dereferencing an empty optional would be undefined; the caller's own expectations go on
// against a file without groups.
key_file parsed(const std::string &text)
{
    std::string why;
    auto file = key_file::parse(text, &why);
    EXPECT_TRUE(file) << text << ": " << why;
    return file ? std::move(*file) : *key_file::parse("");
}

}  // namespace

TEST(KeyFile, FilesRefusedWholeSayWhichLineAndWhy)
{
    // The reason is searched for within the message, so a case may give just a part of it and
    // leave out the line number.
    struct case_t {
        std::string text;
        const char *why;
    } cases[] = {
        {"k=v\n[A]\n", "line 1: a key before the first group"},
        {"# a comment first is fine\nk=v\n", "line 2: a key before the first group"},
        {"[A]\nk=v\nnot a line\n", "line 3: \"not a line\" is no key=value pair"},
        {"[A]\n=v\n", "no key=value pair"},
        {"[A]\n  \t=v\n", "no key=value pair"},
        {"[A]\n\vk\n", "no key=value pair"},  // a vertical tab is no blank
        {"[A]x\n", "no key=value pair"},       // not a header, and no "="
        {"[A]]\n", "no key=value pair"},
        {"[A]\r", "no key=value pair"},        // no line break after the "\r"
        {"[A\n", "no key=value pair"},
        {"[A\0]\n"s, "no key=value pair"},     // the zero byte ends the line
        {"[]\n", "invalid group name \"\""},
        {"[A[B]\n", "invalid group name \"A[B\""},
        {"[A\x01]\n", "invalid group name \"A\\x01\""},
        {"[A]\nk[de=1\n", "line 2: invalid key name \"k[de\""},
        {"[A]\nk[de]x=1\n", "invalid key name"},
        {"[A]\nk[de]\v=1\n", "invalid key name"},
        {"[A]\nk[d e]=1\n", "invalid key name"},
        {"[A]\nk[de][fr]=1\n", "invalid key name"},
        {"[A]\nk [de]=1\n", "invalid key name"},
        {"[A]\n[de]=1\n", "invalid key name"},
        {"[A]\na]b=1\n", "invalid key name"},
        {"[A]\nk[\x80]=1\n", "invalid key name"},  // a byte that only continues a character
        {"[A]\nk[a\xc3z]=1\n", "invalid key name"},  // not UTF-8
        {"\xef\xbb\xbf[A]\n", "no key=value pair"},  // a byte-order mark is not skipped
    };
    for (const auto &c : cases) {
        // New for each case, so that a message left from an earlier one cannot satisfy the search.
        std::string why;
        EXPECT_FALSE(key_file::parse(c.text, &why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
}

TEST(KeyFile, NearMissesAreRead)
{
    // The first case shows which blanks count: those before the key, and on both sides of the "=",
    // are dropped, while those at the end of the value stay, which gives "k" and "v w  ". When a
    // key or group is given twice, the later value wins.
    struct case_t {
        std::string text, group, key, value;
    } cases[] = {
        {"  [A] \t\n  k \f =\t v w  ", "A", "k", "v w  "},  // no line break at the end
        {"[A]\r\nk=v\r\n", "A", "k", "v"},
        {"[A]\nk=v\r\r\n", "A", "k", "v\r"},
        {"[A]\nk=v\r", "A", "k", "v\r"},
        {"[ A ]\nk=v\n", " A ", "k", "v"},
        {"[A]\x80 \x80\nk=v\n", "A", "k", "v"},  // bytes that continue a character are passed over
        {"\n# c\n\t# c\n[A]\n\f\n#k=x\nk=v\n", "A", "k", "v"},
        {"[A]\nk k=1\n", "A", "k k", "1"},
        {"[A]\nk\x01\x80=1\n", "A", "k\x01\x80", "1"},
        {"[A]\nk[]=1\n", "A", "k[]", "1"},
        {"[A]\nk\t[de]=1\n", "A", "k\t[de]", "1"},
        {"[A]\nk[de_DE.UTF-8@euro]=1\n", "A", "k[de_DE.UTF-8@euro]", "1"},
        {"[A]\nk[a\x80]=1\n", "A", "k[a\x80]", "1"},
        {"[A]\nk==v\n", "A", "k", "=v"},
        {"[A]\nk=1 # not a comment\n", "A", "k", "1 # not a comment"},
        {"[A]\nk=\vv\n", "A", "k", "\vv"},
        {"[A]\nk=v\0w\nj=1\n"s, "A", "k", "v"},
        {"[A]\n\0garbage\nk=v\n"s, "A", "k", "v"},
        {"[A]\nk=1\n[B]\nk=2\n[A]\nk=3\n", "A", "k", "3"},
        {"[A]\nk=1\nk=2\n", "A", "k", "2"},
    };
    for (const auto &c : cases) {
        key_file file = parsed(c.text);
        EXPECT_EQ(file.value(c.group, c.key), c.value) << c.text;
    }
}

TEST(KeyFile, GroupsAndKeysOnceEachInTheOrderTheyFirstAppear)
{
    // The second [B] adds to the first instead of starting a new group. "k" is set again after "j"
    // but keeps its first place, so the keys are k, j and not j, k.
    key_file file = parsed("[B]\nk=1\n[A]\nx=1\n[B]\nj=2\nk=3\n");
    EXPECT_EQ(file.groups(), (std::vector<std::string_view>{"B", "A"}));
    EXPECT_EQ(file.keys("B"), (std::vector<std::string_view>{"k", "j"}));
    EXPECT_TRUE(file.has_group("A"));
    EXPECT_FALSE(file.has_group("C"));
    EXPECT_TRUE(file.keys("C").empty());
    // The group exists but the key is only in "B": a lookup does not go on to other groups.
    EXPECT_FALSE(file.value("A", "k"));
    EXPECT_FALSE(file.value("C", "k"));
}

TEST(KeyFile, StringsListsAndBooleans)
{
    using opt_list = std::optional<list>;
    // In the items column {} means that no list is given, while list{} is a list without items,
    // which is what an empty value reads as. Escapes are taken from left to right: in a\\;b the
    // two backslashes make one, so the semicolon after them separates and the items are "a\" and
    // "b", whereas in a\;b it belongs to the item.
    struct case_t {
        std::string value;
        std::optional<std::string> string;
        opt_list items;
        std::optional<bool> flag;
    } cases[] = {
        {"a\\sb\\nc\\td\\re\\\\f", "a b\nc\td\re\\f", list{"a b\nc\td\re\\f"}, {}},
        {"\\s  lead", "   lead", list{"   lead"}, {}},
        // An unknown escape: the string keeps it, the list is refused.
        {"a\\xb", "a\\xb", {}, {}},
        {"ab\\", "ab", {}, {}},
        {"a\\;b", "a\\;b", list{"a;b"}, {}},
        {"a;b\\;c;;d;", "a;b\\;c;;d;", list{"a", "b;c", "", "d"}, {}},
        {"a;b\\;c;;d", "a;b\\;c;;d", list{"a", "b;c", "", "d"}, {}},
        {"a\\\\;b", "a\\;b", list{"a\\", "b"}, {}},
        {"a;\\", "a;", {}, {}},
        {";", ";", list{""}, {}},
        {";;", ";;", list{"", ""}, {}},
        {"", "", list{}, {}},
        // Not UTF-8: nothing to give.
        {"\xff;b", {}, {}, {}},
        {"a\xed\xa0\x80", {}, {}, {}},
        {"\xc0\xaf", {}, {}, {}},
        {"caf\xc3\xa9", "caf\xc3\xa9", list{"caf\xc3\xa9"}, {}},
        {"true", "true", list{"true"}, true},
        {"1", "1", list{"1"}, true},
        {"false \t", "false \t", list{"false \t"}, false},
        {"0", "0", list{"0"}, false},
        {"True", "True", list{"True"}, {}},
        {"yes", "yes", list{"yes"}, {}},
        {"true\\s", "true ", list{"true "}, {}},
    };
    for (const auto &c : cases) {
        // Blanks after the "=" are dropped by the parser, so a value that starts with one has to
        // be written with \s. The two plain spaces after it are then kept, three in all.
        key_file file = parsed("[A]\nk=" + c.value + "\n");
        EXPECT_EQ(file.string("A", "k"), c.string) << c.value;
        EXPECT_EQ(file.string_list("A", "k"), c.items) << c.value;
        // The flag follows the text before escapes are replaced: blanks after "false" do no harm,
        // but "true\s" is no boolean although its string is "true ".
        EXPECT_EQ(file.boolean("A", "k"), c.flag) << c.value;
    }
    // A key that is missing gives no value at all, unlike an empty one, which gives an empty
    // string and an empty list.
    key_file empty = parsed("[A]\n");
    EXPECT_FALSE(empty.string("A", "k"));
    EXPECT_FALSE(empty.string_list("A", "k"));
    EXPECT_FALSE(empty.boolean("A", "k"));
}

TEST(KeyFile, LocalizedKeysFallBackThroughTheLanguages)
{
    // The bad byte in Name[de] does not refuse the file; it only matters once that translation is
    // looked up.
    key_file file = parsed(
        "[A]\nName=plain\nName[C]=c\nName[sr]=sr\nName[sr@latin]=sr@latin\nName[sr_RS]=sr_RS\n"
        "Name[sr_RS@latin]=sr_RS@latin\nName[de]=\xff\nName[fr]=fr\\qx\n");
    struct case_t {
        list languages;
        std::string expected;
    } cases[] = {
        {locale_variants("sr_RS.UTF-8@latin"), "sr_RS@latin"},
        // GLib's order, which desktops follow: the modifier before the
        // country (the Desktop Entry standard's table would take sr_RS).
        {{"sr_ME@latin", "sr@latin", "sr_ME", "sr"}, "sr@latin"},
        {locale_variants("sr_ME"), "sr"},
        {locale_variants("pt_BR"), "plain"},
        {{"pt_BR", "pt", "C"}, "c"},
        // A translation that is not UTF-8 is passed over.
        {{"de", "fr"}, "fr\\qx"},
        {{"de"}, "plain"},
        {{}, "plain"},
    };
    // The languages are tried in order and the plain key comes last. For sr_ME the variants are
    // sr_ME and sr; the file has no Name[sr_ME], so "sr" is taken. Name[C] is used only if the
    // list names C.
    for (const auto &c : cases) EXPECT_EQ(file.locale_string("A", "Name", c.languages), c.expected);

    EXPECT_EQ(parsed("[A]\nName[de]=de\n").locale_string("A", "Name", {"de"}), "de");
    // With neither a translation for the languages asked for nor a plain key, nothing is returned;
    // a translation into another language is not offered instead.
    EXPECT_FALSE(parsed("[A]\nName[de]=de\n").locale_string("A", "Name", {"fr"}));
    EXPECT_FALSE(parsed("[A]\nName=\xff\n").locale_string("A", "Name", {"fr"}));
}

TEST(KeyFile, ListsOfSeveralKeysReadAsOneInTheOrderOfTheFile)
{
    // The last value of "b" is not UTF-8, so it adds nothing: neither its "4" nor the earlier "1"
    // and "x;y" appear. "a" and "z" are still read.
    key_file file = parsed("[G]\nb=1;x\\;y;\na=2\nc=3\nb=4;\xff;\nz=\\q;5\nz=6\n[H]\na=7\n");
    // "b" once, where its last value stands; "z" with its last value.
    EXPECT_EQ(file.string_lists("G", {"a", "b", "z"}), (list{"2", "6"}));
    EXPECT_EQ(file.string_lists("G", {"b"}), list{});  // not UTF-8
    EXPECT_EQ(file.string_lists("X", {"a"}), list{});
    // One unknown escape drops the whole value of its key, so "v" is lost together with "w\q",
    // while the items of "a" remain.
    key_file escaped = parsed("[G]\na=x\\;y;z\nb=w\\q;v\n");
    EXPECT_EQ(escaped.string_lists("G", {"a", "b"}), (list{"x;y", "z"}));
}

// ---- reading files ---------------------------------------------------------

namespace {

class KeyFileLoad : public ::testing::Test {
protected:
    std::string write(const std::string &name, const std::string &text) { return dir.write(name, text); }
    temp_dir dir;
};

}  // namespace

TEST_F(KeyFileLoad, ReadsTheWholeFile)
{
    // More than one read's worth, and no final line break.
    std::string text = "[MIME Cache]\n";
    // Makes about 170 kB. The last of these entries and the line after them are looked up below,
    // so a load that stopped early would be noticed.
    for (int i = 0; i < 5000; i++) text += "application/x-t" + std::to_string(i) + "=t" + std::to_string(i) + ".desktop;\n";
    text += "text/plain=last.desktop;";
    auto file = key_file::load(write("mimeinfo.cache", text));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->string_list("MIME Cache", "text/plain"), list{"last.desktop"});
    EXPECT_EQ(file->string_list("MIME Cache", "application/x-t4999"), list{"t4999.desktop"});
    // An empty file is a valid one without groups, not a failure.
    EXPECT_TRUE(key_file::load(write("empty", "")));
}

TEST_F(KeyFileLoad, WhatIsNoReadableKeyFileGivesNothing)
{
    std::filesystem::create_directory(dir / "folder");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here: a load
    // that waited would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string big = dir / "big";
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    // One byte over the limit.
    ASSERT_EQ(ftruncate(fd, key_file::max_size + 1), 0);  // sparse: nothing is written
    close(fd);
    std::string locked = write("locked", "[A]\nk=v\n");
    chmod(locked.c_str(), 0);
    for (const std::string &path : {dir / "missing", dir / "missing/below", dir / "folder", dir / "fifo", big,
                                    write("refused", "[A]\njunk\n")}) {
        EXPECT_FALSE(key_file::load(path)) << path;
    }
    // Root may read a file whatever its mode, so the expectation holds for other users only.
    if (geteuid() != 0) {
        EXPECT_FALSE(key_file::load(locked));
    }
}

// The refusal is said on the shell channel. Channels are configured once
// per process, so the test runs itself again with tracing switched on.
TEST_F(KeyFileLoad, RefusedFileGivesAWarnLine)
{
    // This is the branch of the second run. It has to return before the fork below, or each run
    // would start another. A failed expectation here reaches the first run through the exit
    // status.
    if (const char *path = getenv("KEY_FILE_TEST_REFUSE")) {
        EXPECT_FALSE(key_file::load(path));
        return;
    }
    std::string path = write("bad.desktop", "[Desktop Entry]\nName=x\ngarbage\n");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        // The path must be handed over, because the new process makes its own fixture with another
        // temporary directory.
        setenv("KEY_FILE_TEST_REFUSE", path.c_str(), 1);
        setenv("VORNDEBUG", "warn+shell", 1);
        // A fork alone would inherit channels that may already be configured, so the program is
        // started afresh. The filter repeats this test's name and must change with it, or the
        // second run would not load the file.
        execl("/proc/self/exe", "unit_tests", "--gtest_filter=KeyFileLoad.RefusedFileGivesAWarnLine",
              static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit leaves out the exit handlers and buffered output
        // copied from the parent, and 127 makes the status check below fail.
        _exit(127);
    }
    // The read loop ends when no write end is left open, so the parent has to give up its own
    // first.
    close(fds[1]);
    std::string err;
    char buffer[4096];
    // Reads to the end before waiting: a child that filled the pipe would otherwise block while
    // the parent waited for it.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) err.append(buffer, n);
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(err.find("warn:shell:load " + path + " refused: line 3: \"garbage\" is no key=value pair"),
              std::string::npos)
        << err;
}
