// Private MIME databases for tests: data directories in a temporary folder,
// each with a mime/packages/test.xml that the test writes and that
// shared-mime-info's own update-mime-database compiles, so that the caches
// are the ones a system has. Files to decide go in the same folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace mime_fixture {

/// A temporary folder, removed with everything in it at the end.
class temp_dir {
public:
    temp_dir()
    {
        char tmpl[] = "/tmp/mime_test.XXXXXX";
        if (!mkdtemp(tmpl)) ADD_FAILURE() << "mkdtemp failed";
        path_ = tmpl;
    }
    ~temp_dir()
    {
        nftw(path_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }

    /// Writes the file (its folders made first) and returns its path.
    std::string write(const std::string &name, std::string_view contents) const
    {
        std::string path = path_ + "/" + name;
        for (size_t slash = path.find('/', path_.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) {
            ADD_FAILURE() << "cannot write " << path;
            return path;
        }
        fwrite(contents.data(), 1, contents.size(), f);
        fclose(f);
        return path;
    }

private:
    std::string path_;
};

/// Runs update-mime-database on data_dir/mime; false when it fails.
inline bool update_mime_database(const std::string &data_dir)
{
    std::string mime = data_dir + "/mime";
    const char *argv[] = {"update-mime-database", mime.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // It tells on standard error that the folder is not in the search path.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (err != 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// A data directory with the given <mime-type> elements compiled into its
/// mime/mime.cache. Returns the directory.
inline std::string make_data_dir(const temp_dir &root, const std::string &name, std::string_view types)
{
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
                      std::string(types) + "\n</mime-info>\n";
    root.write(name + "/mime/packages/test.xml", xml);
    std::string dir = root.path() + "/" + name;
    EXPECT_TRUE(update_mime_database(dir)) << "update-mime-database failed on " << dir
                                           << " (shared-mime-info: tools/deps installs it)";
    return dir;
}

/// The bytes of a file.
inline std::string read_file(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
        fclose(f);
    }
    return out;
}

}  // namespace mime_fixture
