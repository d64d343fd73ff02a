// The file calls on a temporary tree: attributes, directory search, opening
// files and directories, and naming an open file back in DOS form.

#include "platform.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"prog", "prog.sh", "other.txt", "ro.txt", "a:b", "\xff", "sub/target.txt"})
            touch(name);
        chmod((root_ + "/ro.txt").c_str(), 0444);
        fs::create_symlink("sub/target.txt", root_ + "/link");
        std::ofstream(root_ + "/prog.sh") << "12345";
    }
    void touch(const std::string &name) { tree_.write(name, ""); }

    /// The DOS name of something in the tree.
    std::u16string dos(const std::string &name = "") const
    {
        return vorn::unix_to_dos(name.empty() ? root_ : root_ + "/" + name);
    }

    /// Every name FindFirstFileW/FindNextFileW give for a mask in the tree.
    std::multiset<std::u16string> find_all(const std::u16string &mask, DWORD *error = nullptr)
    {
        std::multiset<std::u16string> names;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW((dos() + u"\\" + mask).c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) {
            if (error) *error = GetLastError();
            return names;
        }
        do names.insert(data.cFileName);
        while (FindNextFileW(h, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return names;
    }

    temp_dir tree_;
    const std::string root_ = tree_.path();
};

TEST_F(Files, Attributes)
{
    struct { std::u16string name; DWORD attributes, error; } cases[] = {
        {dos("prog"), FILE_ATTRIBUTE_NORMAL, 0},
        {dos("sub"), FILE_ATTRIBUTE_DIRECTORY, 0},
        {dos("ro.txt"), FILE_ATTRIBUTE_READONLY, 0},
        {dos("link"), FILE_ATTRIBUTE_NORMAL, 0},
        {dos() + u"\\a\uf03ab", FILE_ATTRIBUTE_NORMAL, 0},
        {dos() + u"\\\xdcff", FILE_ATTRIBUTE_NORMAL, 0},
        {dos("missing"), INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {dos("nodir/missing"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {dos("prog") + u"\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"C:\\prog", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (auto &c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.name.c_str()), c.attributes) << std::string(c.name.begin(), c.name.end());
        EXPECT_EQ(GetLastError(), c.error);  // success leaves it alone
    }
}

// Whether a missing name's directory exists is asked when the error is
// read: the answer is the directory's state then, another error replaces
// the question, and keeping the last error around a call keeps it too.
TEST_F(Files, MissingNameErrorIsToldWhenRead)
{
    fs::create_directories(root_ + "/gone");
    std::u16string missing = dos("gone/missing");
    EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    fs::remove(root_ + "/gone");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    GetFileAttributesW(dos("missing").c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    GetFileAttributesW(dos("nodir/missing").c_str());
    {
        vorn::last_error_guard keep;
        SetLastError(ERROR_ACCESS_DENIED);
        GetFileAttributesW(dos("missing").c_str());
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // A name too long to keep for later is told at once, the same way.
    std::string deep = "d";
    while (deep.size() < 600) deep += "/d";
    fs::create_directories(root_ + "/" + deep);
    for (const auto &[name, error] : {std::pair{deep + "/missing", ERROR_FILE_NOT_FOUND},
                                      std::pair{deep + "/nodir/missing", ERROR_PATH_NOT_FOUND}}) {
        EXPECT_EQ(GetFileAttributesW(dos(name).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(error)) << name.size();
    }
}

TEST_F(Files, FindByMask)
{
    using names = std::multiset<std::u16string>;
    EXPECT_EQ(find_all(u"prog.*"), (names{u"prog", u"prog.sh"}));
    EXPECT_EQ(find_all(u"*.txt"), (names{u"other.txt", u"ro.txt"}));
    EXPECT_EQ(find_all(u"a\uf03a*"), (names{u"a\uf03ab"}));
    EXPECT_EQ(find_all(u"prog"), (names{u"prog"}));
    EXPECT_EQ(find_all(u"*"), (names{u".", u"..", u"prog", u"prog.sh", u"other.txt", u"ro.txt",
                                     u"a\uf03ab", u"\xdcff", u"sub", u"link"}));

    DWORD error = 0;
    EXPECT_TRUE(find_all(u"nomatch*", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(find_all(u"missing", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(find_all(u"nodir\\*", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, FindData)
{
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((dos() + u"\\prog.s?").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), u"prog.sh");
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    FindClose(h);

    h = FindFirstFileW((dos() + u"\\su*").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    FindClose(h);
    EXPECT_FALSE(FindClose(h));  // a closed handle is no handle
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A directory far larger than one read of it: every name comes exactly once.
TEST_F(Files, FindInLargeDirectory)
{
    std::set<std::u16string> expected;
    for (int i = 0; i < 3000; i++) {
        // Appended, not "f" + ...: GCC 12 warns falsely of an overlapping
        // memcpy in the insert that the literal on the left makes.
        std::string name = "f";
        name += std::to_string(i);
        name += "_a_rather_long_name_to_fill_batches";
        touch("big/" + name);
        expected.insert(vorn::unix_to_dos(name));
    }
    auto found = find_all(u"big\\f*");
    EXPECT_EQ(std::set<std::u16string>(found.begin(), found.end()), expected);
    EXPECT_EQ(found.size(), expected.size());
}

TEST_F(Files, CreateFile)
{
    auto open = [](const std::u16string &name, DWORD disposition, DWORD flags) {
        return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
    };
    HANDLE h = open(dos("prog"), OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));

    struct { std::u16string name; DWORD disposition, flags, error; } failures[] = {
        {dos("sub"), OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},  // a directory needs backup semantics
        {dos("missing"), OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {dos("nodir/x"), OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {dos("prog"), CREATE_NEW, 0, ERROR_FILE_EXISTS},
        {u"\\\\?\\unix" + vorn::utf8_to_wide(root_) + u"/missing", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
    };
    for (auto &f : failures) {
        EXPECT_EQ(open(f.name, f.disposition, f.flags), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), f.error) << std::string(f.name.begin(), f.name.end());
    }

    h = open(dos("sub"), OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    h = open(dos("new"), OPEN_ALWAYS, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(h);
    h = open(dos("new"), OPEN_ALWAYS, 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(h);
}

// Start's children must not inherit the files it opens to look at names.
TEST_F(Files, OpenedFilesCloseOnExec)
{
    HANDLE h = CreateFileW(dos("prog").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int checked = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != fs::path(root_ + "/prog")) continue;
        int fd = std::stoi(entry.path().filename());
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        checked++;
    }
    EXPECT_EQ(checked, 1);
    CloseHandle(h);
}

class FinalPath : public Files {
protected:
    /// The final DOS name of a file opened through the Unix namespace.
    std::u16string final_name(const std::string &unix_path, DWORD flags = 0)
    {
        HANDLE h = CreateFileW((u"\\\\?\\unix" + vorn::utf8_to_wide(unix_path)).c_str(), GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return u"(not opened)";
        WCHAR buffer[1024];
        DWORD len = GetFinalPathNameByHandleW(h, buffer, 1024, flags);
        CloseHandle(h);
        return len && len < 1024 ? std::u16string(buffer, len) : u"(failed)";
    }
};

TEST_F(FinalPath, LinksResolved)
{
    EXPECT_EQ(final_name(root_ + "/link"), u"\\\\?\\" + dos("sub/target.txt"));
    EXPECT_EQ(final_name(root_ + "/a:b"), u"\\\\?\\" + dos() + u"\\a\uf03ab");
    EXPECT_EQ(final_name("/"), u"\\\\?\\Z:\\");
    EXPECT_EQ(final_name(root_ + "/sub", VOLUME_NAME_NONE), dos("sub").substr(2));
}

// A short link to a long target: the DOS name needs more room than the
// Unix name gave; the size needed comes back and nothing is overrun.
TEST_F(FinalPath, ShortLinkToLongTarget)
{
    std::string deep = root_ + "/" + std::string(100, 'd') + "/" + std::string(100, 'e');
    fs::create_directories(deep);
    fs::create_directory_symlink(deep, root_ + "/s");
    std::u16string expected = u"\\\\?\\" + vorn::unix_to_dos(deep);

    std::u16string unix_name = u"\\\\?\\unix" + vorn::utf8_to_wide(root_ + "/s");
    HANDLE h = CreateFileW(unix_name.c_str(), GENERIC_READ, 3, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<WCHAR> buffer(unix_name.size() + 1 + 8, u'#');
    DWORD size = static_cast<DWORD>(unix_name.size() + 1);
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buffer.data(), size, 0), expected.size() + 1);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), u'#'), static_cast<long>(buffer.size()));

    // Exactly the room for the name and its terminator, then one less.
    buffer.assign(expected.size() + 1, u'#');
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buffer.data(), buffer.size(), 0), expected.size());
    EXPECT_EQ(std::u16string(buffer.data()), expected);
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buffer.data(), buffer.size() - 1, 0), expected.size() + 1);
    CloseHandle(h);
}

}  // namespace
