// The scratch directory that every test program makes its files in.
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
