// The Windows view of the environment and GetEnvironmentVariableW's results.

#include "platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class Environment : public ::testing::Test {
protected:
    void TearDown() override { vorn::init_environment(environ); }

    /// The variable's value in the view, read with room to spare.
    static std::u16string value_of(const char16_t *name)
    {
        WCHAR buffer[256];
        DWORD len = GetEnvironmentVariableW(name, buffer, 256);
        return len < 256 ? std::u16string(buffer, len) : u"(too long)";
    }
};

TEST_F(Environment, PathInDosForm)
{
    char path[] = "PATH=/usr/bin::/a;b:rel/x:/q\"x:/bin/";
    char *envp[] = {path, nullptr};
    vorn::init_environment(envp);
    EXPECT_EQ(value_of(u"PATH"), u"Z:\\usr\\bin;.;\"Z:\\a;b\";rel\\x;Z:\\q\uf022x;Z:\\bin\\");
    EXPECT_EQ(vorn::unix_environment()[0], envp[0]);
    EXPECT_EQ(vorn::unix_environment()[1], nullptr);
}

TEST_F(Environment, EmptyUnixPathIsTheCurrentDirectory)
{
    char path[] = "PATH=";
    char *envp[] = {path, nullptr};
    vorn::init_environment(envp);
    EXPECT_EQ(value_of(u"PATH"), u".");
}

TEST_F(Environment, PathextDefaultsOnlyWhereAbsent)
{
    char *none[] = {nullptr};
    vorn::init_environment(none);
    EXPECT_EQ(value_of(u"PATHEXT"), u".bat;.com;.cmd;.exe;");

    // Empty is how a Unix user says "not set": no default then.
    char empty[] = "PATHEXT=";
    char *unset[] = {empty, nullptr};
    vorn::init_environment(unset);
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"PATHEXT", nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    char given[] = "PATHEXT=.EXE;.sh";
    char *envp[] = {given, nullptr};
    vorn::init_environment(envp);
    EXPECT_EQ(value_of(u"PATHEXT"), u".EXE;.sh");
}

TEST_F(Environment, ResultsAndLastError)
{
    // Names that begin alike come before the one asked for; a name that is
    // not ASCII is matched as UTF-16.
    char longer[] = "ABCD=no", shorter[] = "AB=no", value[] = "ABC=hello", empty[] = "EMPTY=",
         first[] = "DUP=1", second[] = "DUP=2", bytes[] = "RAW=caf\xc3\xa9\xff",
         noequals[] = "JUNK", accented[] = "CAF\xc3\x89=cr\xc3\xa8me";
    char *envp[] = {longer, shorter, value, empty, first, second, bytes, noequals, accented, nullptr};
    vorn::init_environment(envp);

    WCHAR buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(GetEnvironmentVariableW(u"ABC", buffer, 6), 5u);
    EXPECT_EQ(std::u16string(buffer, 7), std::u16string(u"hello\0#", 7));

    // Short by the terminator alone: the size needed, nothing written.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(GetEnvironmentVariableW(u"ABC", buffer, 5), 6u);
    EXPECT_EQ(GetEnvironmentVariableW(u"ABC", nullptr, 0), 6u);
    EXPECT_EQ(buffer[0], u'#');

    // A Windows variable cannot be empty: an empty Unix one is absent.
    EXPECT_EQ(GetEnvironmentVariableW(u"EMPTY", buffer, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    EXPECT_EQ(GetEnvironmentVariableW(u"abc", buffer, 16), 0u);  // names match exactly
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    EXPECT_EQ(GetEnvironmentVariableW(u"JUNK", buffer, 16), 0u);

    EXPECT_EQ(value_of(u"DUP"), u"1");
    EXPECT_EQ(value_of(u"RAW"), u"caf\u00e9\xdcff");
    EXPECT_EQ(value_of(u"CAF\u00c9"), u"cr\u00e8me");
    EXPECT_EQ(GetEnvironmentVariableW(u"CAF", buffer, 16), 0u);
}

}  // namespace
