// GetFullPathNameW is lexical: a table of names against a known current
// directory, and the documented return values and buffer rules.

#include "platform.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class FullPath : public ::testing::Test {
protected:
    static std::u16string full(const std::u16string &name)
    {
        WCHAR buffer[1024];
        DWORD len = GetFullPathNameW(name.c_str(), 1024, buffer, nullptr);
        return len && len < 1024 ? std::u16string(buffer, len) : u"(failed)";
    }

    temp_dir dir_;
    scoped_cwd in_dir_{dir_.path()};
    const std::u16string cwd_ = vorn::unix_to_dos(dir_.path());  // "Z:\tmp\start-test-..."
};

TEST_F(FullPath, Table)
{
    struct { std::u16string name, expected; } cases[] = {
        {u"a.txt", cwd_ + u"\\a.txt"},
        {u".", cwd_},
        {u"sub\\..\\..", u"Z:\\tmp"},
        {u"..\\..\\..\\..", u"Z:\\"},  // never above the root
        {u"sub/dir/", cwd_ + u"\\sub\\dir\\"},
        {u"\\top\\x", u"Z:\\top\\x"},
        {u"/top", u"Z:\\top"},
        {u"z:", cwd_},
        {u"Z:rel", cwd_ + u"\\rel"},
        {u"C:rel", u"C:\\rel"},  // another drive: its root
        {u"a:b", u"a:\\b"},
        {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\c"},
        {u"Z:\\a\\\\b", u"Z:\\a\\b"},
        // Trailing dots and spaces go, from every component typed.
        {u"Z:\\dir. \\name.. ", u"Z:\\dir\\name"},
        {u"Z:\\a\\...", u"Z:\\a"},
        {u"Z:\\a\uf02e", u"Z:\\a\uf02e"},  // an escaped dot is part of the name
        {u"\\\\server\\share\\x\\..\\..", u"\\\\server\\share\\"},
        {u"\\\\?\\Z:\\a\\..\\b.", u"\\\\?\\Z:\\a\\..\\b."},  // left alone
        {u"NUL", u"\\\\.\\NUL"},
        {u"Z:\\dir\\con", u"Z:\\dir\\con"},
    };
    for (auto &c : cases)
        EXPECT_EQ(full(c.name), c.expected) << std::string(c.name.begin(), c.name.end());
}

TEST_F(FullPath, ReturnValuesAndFilePart)
{
    const std::u16string name = u"Z:\\dir\\file.txt";  // 15 characters
    WCHAR buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    LPWSTR part = nullptr;

    // Too short, by the terminator alone: the size needed, nothing written.
    EXPECT_EQ(GetFullPathNameW(name.c_str(), 15, buffer, &part), 16u);
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(GetFullPathNameW(name.c_str(), 0, nullptr, nullptr), 16u);

    EXPECT_EQ(GetFullPathNameW(name.c_str(), 16, buffer, &part), 15u);
    EXPECT_EQ(std::u16string(buffer), name);
    EXPECT_EQ(buffer[16], u'#');
    EXPECT_EQ(part, buffer + 7);

    // A name that ends in a backslash has no file part.
    part = buffer;
    EXPECT_EQ(GetFullPathNameW(u"Z:\\dir\\", 32, buffer, &part), 7u);
    EXPECT_EQ(part, nullptr);

    SetLastError(0);
    EXPECT_EQ(GetFullPathNameW(u"", 32, buffer, &part), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST_F(FullPath, CurrentDirectory)
{
    WCHAR buffer[1024];
    DWORD len = GetCurrentDirectoryW(1024, buffer);
    EXPECT_EQ(std::u16string(buffer, len), cwd_);
    EXPECT_EQ(GetCurrentDirectoryW(len, buffer), len + 1);
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), len + 1);
}

}  // namespace
