// The mapping between Unix paths and DOS names: every Unix name comes back
// exactly, and DOS names that name nothing here fail as Windows fails.

#include "platform.h"

#include <gtest/gtest.h>

#include <random>
#include <unistd.h>

using vorn::dos_to_unix;
using vorn::unix_to_dos;

namespace {

std::string cwd()
{
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

TEST(Names, UnixToDos)
{
    struct { std::string unix_path; std::u16string dos; } cases[] = {
        {"/", u"Z:\\"},
        {"/home/a.txt", u"Z:\\home\\a.txt"},
        {"/usr//bin/", u"Z:\\usr\\bin\\"},
        {"bin/x", u"bin\\x"},
        {".", u"."},
        {"../up", u"..\\up"},
        {"/a:b", u"Z:\\a\uf03ab"},
        {"/q\\\"*?<>|", u"Z:\\q\uf05c\uf022\uf02a\uf03f\uf03c\uf03e\uf07c"},
        // Only the last dot or space of a name is in danger of being dropped.
        {"/x./a.", u"Z:\\x\uf02e\\a\uf02e"},
        {"/a. ", u"Z:\\a.\uf020"},
        {"/...", u"Z:\\..\uf02e"},
        {"/\xff", u"Z:\\\xdcff"},
        // A name already holding a private-range character keeps it as bytes.
        {"/\xef\x80\xba", u"Z:\\\xdcef\xdc80\xdcba"},
        {"/caf\xc3\xa9", u"Z:\\caf\u00e9"},
    };
    for (auto &c : cases) EXPECT_EQ(unix_to_dos(c.unix_path), c.dos) << c.unix_path;
}

TEST(Names, DosToUnix)
{
    std::string here = cwd();
    struct { std::u16string dos; std::string unix_path; } cases[] = {
        {u"Z:\\home\\a.txt", "/home/a.txt"},
        {u"z:\\home", "/home"},
        {u"Z:\\", "/"},
        {u"Z:/a/b", "/a/b"},
        {u"Z:\\a\\..\\..\\b", "/b"},
        {u"Z:\\a\\b. .", "/a/b"},
        {u"Z:\\dir\\", "/dir/"},
        {u"Z:\\a\uf03ab\uf02e", "/a:b."},
        {u"\\\\?\\Z:\\a.", "/a."},
        {u"\\\\?\\Z:", "/"},
        {u"\\\\?\\unix/x\\y/../z", "/x\\y/../z"},
        {u"\\\\?\\unix/\xdcff", "/\xff"},
        {u"sub\\x", here == "/" ? "/sub/x" : here + "/sub/x"},
        {u"\\top", "/top"},
        {u"z:", here},
        {u"Z:\\con", "/con"},
    };
    for (auto &c : cases) {
        std::string out;
        DWORD error = 0;
        EXPECT_TRUE(dos_to_unix(c.dos.c_str(), &out, &error)) << c.unix_path << " " << error;
        EXPECT_EQ(out, c.unix_path);
    }
}

TEST(Names, DosNamesThatNameNothing)
{
    struct { std::u16string dos; DWORD error; } cases[] = {
        {u"C:\\a", ERROR_PATH_NOT_FOUND},
        {u"a:b", ERROR_PATH_NOT_FOUND},  // typed as it stands: drive A
        {u"\\\\server\\share\\a", ERROR_PATH_NOT_FOUND},
        {u"\\\\?\\C:\\a", ERROR_PATH_NOT_FOUND},
        {u"\\\\?\\UNC\\server\\share", ERROR_PATH_NOT_FOUND},
        {u"\\\\?\\unix", ERROR_PATH_NOT_FOUND},
        {u"NUL", ERROR_FILE_NOT_FOUND},
        {u"con. ", ERROR_FILE_NOT_FOUND},
        {u"\\\\.\\COM1", ERROR_FILE_NOT_FOUND},
        {u"", ERROR_INVALID_NAME},
        {u"Z:\\a\xd800z", ERROR_INVALID_NAME},  // a surrogate from no byte
        {u"\\\\?\\unix/\xdc10", ERROR_INVALID_NAME},
        {u"Z:\\a*b", ERROR_INVALID_NAME},
        {u"Z:\\a:b", ERROR_INVALID_NAME},
        {u"\\\\?\\Z:\\a/b", ERROR_INVALID_NAME},
        {u"\\\\?\\Z:\\a\\..", ERROR_INVALID_NAME},
        // Escaped dots are a name, never a walk up the tree.
        {u"Z:\\a\\\uf02e\uf02e", ERROR_INVALID_NAME},
    };
    for (auto &c : cases) {
        std::string out;
        DWORD error = 0;
        EXPECT_FALSE(dos_to_unix(c.dos.c_str(), &out, &error)) << out;
        EXPECT_EQ(error, c.error) << std::string(c.dos.begin(), c.dos.end());
    }
}

// Unix -> DOS -> Unix over generated paths full of the awkward cases:
// reserved characters, trailing dots and spaces, private-range characters,
// bytes that are not UTF-8, and ordinary multi-byte text.
TEST(Names, EveryUnixPathComesBack)
{
    const std::vector<std::string> pieces = {
        "a", "Z", ".", " ", "\\", ":", "*", "?", "\"", "<", ">", "|", "~", "-",
        "\xef\x80\x80", "\xef\x80\xae", "\xef\x83\xbf", "\xef\x84\x80",  // U+F000, U+F02E, U+F0FF, U+F100
        "\xff", "\x80", "\xc3", "\xed\xa0\x80", "\xc0\xaf",                // not UTF-8
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x01", "\n",
    };
    std::mt19937 rng(20261220);
    for (int round = 0; round < 3000; round++) {
        std::string path;
        int depth = 1 + rng() % 4;
        for (int d = 0; d < depth; d++) {
            std::string name;
            int len = 1 + rng() % 6;
            for (int i = 0; i < len; i++) name += pieces[rng() % pieces.size()];
            if (name == "." || name == "..") name += "x";
            path += "/" + name;
        }
        std::u16string dos = unix_to_dos(path);
        std::string back;
        DWORD error = 0;
        ASSERT_TRUE(dos_to_unix(dos.c_str(), &back, &error)) << path << " error " << error;
        ASSERT_EQ(back, path);
    }
}

// The usual name takes a quicker way than the rest: whatever the way, a
// name maps as it does with a detour that the full path collapses
// ("x\.." after the root makes any name take the general way).
TEST(Names, QuickAndGeneralWaysAgree)
{
    const std::u16string pieces[] = {u"a", u"b", u"\u00e9", u"\u4e2d", u".", u" ", u"\\", u"/",
                                     u"..", u"\uf03a", u"\uf041", u"\xdcff", u"\xd83d\xde00",
                                     u":", u"*", u"~", u"\uffff"};
    std::mt19937 random(12);
    for (int n = 0; n < 20000; n++) {
        std::u16string rest;
        for (int k = std::uniform_int_distribution<>(0, 8)(random); k > 0; k--)
            rest += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(random)];
        std::string quick = "(failed)", general = "(failed)";
        DWORD quick_error = 0, general_error = 0;
        std::u16string name = u"Z:\\" + rest, detour = u"Z:\\x\\..\\" + rest;
        if (!dos_to_unix(name.c_str(), &quick, &quick_error)) quick = "(failed)";
        if (!dos_to_unix(detour.c_str(), &general, &general_error)) general = "(failed)";
        ASSERT_EQ(quick, general) << vorn::encode_utf8(name);
        ASSERT_EQ(quick_error, general_error) << vorn::encode_utf8(name);
    }
}
