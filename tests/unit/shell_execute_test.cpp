// ShellExecuteExW called directly: executables reached through the shell,
// and the request's errors, with the Windows contract (return value, last
// error, hInstApp, hProcess).

#include "platform.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ShellExecute : public ::testing::Test {
protected:
    // The script writes one line for each argument, then its working directory, then the fifth
    // field of its stat entry, which is the process group. Its exit code of 5 shows that a handle
    // belongs to this script.
    void SetUp() override
    {
        std::filesystem::create_directories(dir / "work");
        // Reports its arguments, working directory and process group.
        write(dir / "tool", "#!/bin/sh\n"
                            "{ printf '%s\\n' \"$@\"; pwd; cut -d' ' -f5 /proc/$$/stat; } > \"" +
                                (dir / "out").string() + "\"\nexit 5\n", 0755);
        sei.cbSize = sizeof(sei);
        sei.lpVerb = u"open";
        sei.nShow = SW_SHOWNORMAL;
    }
    static void write(const std::filesystem::path &path, const std::string &text, int mode = 0644)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its mode is set and anything runs it.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }

    std::u16string dos(const std::filesystem::path &path) { return vorn::unix_to_dos(path.string()); }

    // Empty lines are kept, as an empty argument shows up as one. Call it after wait_for_exit,
    // when the script has finished writing.
    std::vector<std::string> output_lines()
    {
        std::ifstream in(dir / "out");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Takes over the handle and closes it, so the caller must not use it again.
    DWORD wait_for_exit(HANDLE process)
    {
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        CloseHandle(process);
        return code;
    }

    temp_dir scratch;
    // Initialized from scratch, which therefore has to be declared before it.
    const std::filesystem::path dir = scratch.path();
    SHELLEXECUTEINFOW sei = {};
};

}  // namespace

TEST_F(ShellExecute, StartsAnExecutableWithItsParametersInItsOwnGroup)
{
    // The request holds bare pointers into these strings, so they are named locals that outlive
    // the call.
    auto file = dos(dir / "tool"), work = dos(dir / "work");
    sei.lpFile = file.c_str();
    sei.lpParameters = u"a \"b c\" \"\"";
    sei.lpDirectory = work.c_str();
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    SetLastError(1234);
    ASSERT_TRUE(ShellExecuteExW(&sei));
    // Success must leave the last error as it was.
    EXPECT_EQ(GetLastError(), 1234u);
    // By the Windows contract, values above 32 mean success and the SE_ERR codes lie below.
    EXPECT_GT(reinterpret_cast<ULONG_PTR>(sei.hInstApp), 32u);
    ASSERT_NE(sei.hProcess, nullptr);
    EXPECT_EQ(wait_for_exit(sei.hProcess), 5u);
    auto lines = output_lines();
    // Three arguments, the directory and the process group: the quoted "b c" stays one argument
    // and the empty quotes still count as one.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"a", "b c", "", (dir / "work").string()}));
    EXPECT_NE(lines[4], std::to_string(getpgrp()));
}

TEST_F(ShellExecute, NoConsoleKeepsTheGroupAndNoCloseProcessAloneGivesAHandle)
{
    auto file = dos(dir / "tool");
    sei.lpFile = file.c_str();
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NO_CONSOLE;
    ASSERT_TRUE(ShellExecuteExW(&sei));
    EXPECT_EQ(wait_for_exit(sei.hProcess), 5u);
    auto lines = output_lines();
    ASSERT_FALSE(lines.empty());
    // With SEE_MASK_NO_CONSOLE the child stays in this process's group, where the test above
    // expects another one.
    EXPECT_EQ(lines.back(), std::to_string(getpgrp()));

    // The request is reused and hProcess still holds the handle closed above, so the null expected
    // below must be written by this call.
    sei.fMask = 0;
    sei.lpFile = u"Z:\\bin\\true";
    ASSERT_TRUE(ShellExecuteExW(&sei));
    EXPECT_EQ(sei.hProcess, nullptr);
}

TEST_F(ShellExecute, AnEmptyDirectoryIsStartsOwnForAnExecutableToo)
{
    auto file = dos(dir / "tool");
    sei.lpFile = file.c_str();
    // An empty directory counts as none given: the child runs in this process's current directory.
    sei.lpDirectory = u"";
    sei.fMask = SEE_MASK_NOCLOSEPROCESS;
    ASSERT_TRUE(ShellExecuteExW(&sei)) << GetLastError();
    EXPECT_EQ(wait_for_exit(sei.hProcess), 5u);
    auto lines = output_lines();
    ASSERT_EQ(lines.size(), 3u);  // no arguments still prints one empty line
    EXPECT_EQ(lines[1], std::filesystem::current_path().string());
}

TEST_F(ShellExecute, FailuresSetTheLastErrorAndHInstApp)
{
    write(dir / "plain", "not a directory\n");
    auto tool = dos(dir / "tool"), missing = dos(dir / "missing.txt"),
         no_dir = dos(dir / "nodir/missing.txt"), plain = dos(dir / "plain");
    // Each row pairs a last error with the value left in hInstApp. Errors that are neither a
    // missing file nor a missing path share SE_ERR_NOASSOC here, even ERROR_DIRECTORY for a
    // working directory that is a plain file.
    struct case_t {
        const WCHAR *file;
        const WCHAR *verb;
        const WCHAR *directory;
        DWORD error;
        ULONG_PTR instance;
    } cases[] = {
        {missing.c_str(), u"open", nullptr, ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
        {no_dir.c_str(), u"open", nullptr, ERROR_PATH_NOT_FOUND, SE_ERR_PNF},
        {tool.c_str(), u"open", plain.c_str(), ERROR_DIRECTORY, SE_ERR_NOASSOC},
        {tool.c_str(), u"print", nullptr, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
        {u"Q:\\elsewhere\\x.txt", nullptr, nullptr, ERROR_PATH_NOT_FOUND, SE_ERR_PNF},
        // A lone surrogate from no byte has no UTF-8: the URL is refused
        // rather than opened cut short before it.
        {u"vornweb://host/a\xd800" u"b", nullptr, nullptr, ERROR_NO_UNICODE_TRANSLATION,
         SE_ERR_NOASSOC},
    };
    for (const auto &c : cases) {
        // A fresh copy for each row, so that results written by one call cannot satisfy the checks
        // of the next.
        SHELLEXECUTEINFOW request = sei;
        request.lpFile = c.file;
        request.lpVerb = c.verb;
        request.lpDirectory = c.directory;
        request.fMask = SEE_MASK_NOCLOSEPROCESS;
        SetLastError(0);
        EXPECT_FALSE(ShellExecuteExW(&request));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(reinterpret_cast<ULONG_PTR>(request.hInstApp), c.instance);
        // No handle comes back from a failure, although the mask asks for one.
        EXPECT_EQ(request.hProcess, nullptr);
    }
    // The tool's script creates this file when it runs, so its absence shows that the rows naming
    // the tool were refused before a start.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST_F(ShellExecute, MalformedRequestsAreInvalidParameters)
{
    // Without a structure there is no hInstApp to fill, so the last error alone carries the
    // reason.
    EXPECT_FALSE(ShellExecuteExW(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The unary plus turns each lambda into a plain function pointer; as three distinct closure
    // types they could not share one list.
    for (auto change : {+[](SHELLEXECUTEINFOW *s) { s->cbSize = 60; },
                        +[](SHELLEXECUTEINFOW *s) { s->lpFile = nullptr; },
                        +[](SHELLEXECUTEINFOW *s) { s->lpFile = u""; }}) {
        SHELLEXECUTEINFOW request = sei;
        // A usable path, set before the change is applied, so that the change is the only thing
        // wrong with the request.
        request.lpFile = u"Z:\\tmp";
        change(&request);
        SetLastError(0);
        EXPECT_FALSE(ShellExecuteExW(&request));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}
