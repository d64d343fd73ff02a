// What the test programs share for files: a scratch directory that goes
// with everything in it, and a working directory changed for one scope.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

/// A fresh directory under the temporary directory ($TMPDIR, else /tmp),
/// removed with everything in it when this is destroyed.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    /// Canonical, so that it matches what getcwd, /proc and a child report.
    const std::string &path() const { return path_; }
    /// path() + "/" + name
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    /// Writes the file name below the directory (and the directories it
    /// is in) with this mode, and returns its path.
    std::string write(const std::string &name, std::string_view text, mode_t mode = 0644) const;

private:
    std::string path_;
};

/// While it lives, the process works in another directory; it goes back
/// to the one it left when this is destroyed, even if that one has been
/// renamed meanwhile. A failed change fails the test.
class scoped_cwd {
public:
    explicit scoped_cwd(const std::string &dir);
    ~scoped_cwd();
    scoped_cwd(const scoped_cwd &) = delete;
    scoped_cwd &operator=(const scoped_cwd &) = delete;

private:
    int saved_ = -1;  ///< the directory left, open; -1 when it could not be opened
};
