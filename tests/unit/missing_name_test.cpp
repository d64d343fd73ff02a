// The one rule for a name that does not exist, as Windows tells it: "file
// not found" when the directory it would be in is there, "path not found"
// when that is missing or no directory. The rule itself, the file calls
// and the shell must give the same answer for every name.

#include "platform.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

/// The Unix path byte for byte, as the \\?\unix namespace takes it: "//x"
/// stays "//x", where a DOS name would lose the empty component.
std::u16string unix_namespace(const std::string &path)
{
    return u"\\\\?\\unix" + vorn::utf8_to_wide(path);
}

DWORD attributes_error(const std::u16string &name)
{
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
    return GetLastError();
}

DWORD open_error(const std::u16string &name)
{
    SetLastError(0);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return GetLastError();
}

DWORD shell_error(const std::u16string &name)
{
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof(sei);
    sei.lpVerb = u"open";
    sei.lpFile = name.c_str();
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&sei));
    return GetLastError();
}

TEST(MissingName, TheRuleAndEveryCallThatTellsIt)
{
    temp_dir tree;
    std::string file = tree.write("file", "");
    // A name at the root that no system has.
    std::string at_root = "/start-missing-name-" + std::to_string(getpid());
    struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {at_root, ERROR_FILE_NOT_FOUND},
        {"/" + at_root, ERROR_FILE_NOT_FOUND},
        {tree / "missing", ERROR_FILE_NOT_FOUND},
        // A trailing slash names the same entry: its directory is the tree.
        {tree / "missing/", ERROR_FILE_NOT_FOUND},
        {tree / "missing//", ERROR_FILE_NOT_FOUND},
        {tree.path() + "//missing", ERROR_FILE_NOT_FOUND},
        {tree / "nodir/missing", ERROR_PATH_NOT_FOUND},
        {tree / "nodir/missing/", ERROR_PATH_NOT_FOUND},
        {tree / "nodir/deeper/missing", ERROR_PATH_NOT_FOUND},
        // A directory on the way that is a file.
        {file + "/missing", ERROR_PATH_NOT_FOUND},
        {file + "/missing/", ERROR_PATH_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::u16string name = unix_namespace(c.path);
        EXPECT_EQ(vorn::missing_name_error(c.path), c.error);
        EXPECT_EQ(attributes_error(name), c.error);
        EXPECT_EQ(open_error(name), c.error);
        EXPECT_EQ(shell_error(name), c.error);
    }
}

}  // namespace
