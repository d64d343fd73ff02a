/*
 * Makes and removes a test's scratch directory, and moves the process into another directory and
 * back. What goes wrong in mkdtemp, a write or a change of directory is reported with ADD_FAILURE,
 * which fails the test but lets it run on. A failed mkdtemp or open leaves its member empty or -1,
 * and the destructor then has nothing to undo.
 */
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

temp_dir::temp_dir()
{
    std::string base = fs::temp_directory_path() / "start-test-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its own
    // terminating zero.
    name.push_back(0);
    if (!mkdtemp(name.data())) {
        ADD_FAILURE() << "mkdtemp " << base << ": " << strerror(errno);
        return;
    }
    path_ = fs::canonical(name.data());
}

temp_dir::~temp_dir()
{
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string &name, std::string_view text, mode_t mode) const
{
    std::string path = *this / name;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the check, so that a failed flush counts too.
    out.close();
    if (!out || chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "cannot write " << path;
    return path;
}

scoped_cwd::scoped_cwd(const std::string &dir)
{
    saved_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (saved_ < 0) ADD_FAILURE() << "cannot open the working directory: " << strerror(errno);
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir << ": " << strerror(errno);
}

scoped_cwd::~scoped_cwd()
{
    if (saved_ < 0) return;
    if (fchdir(saved_) != 0) ADD_FAILURE() << "cannot go back to the working directory: " << strerror(errno);
    close(saved_);
}
