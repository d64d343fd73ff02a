// What unit tests of file readers share: a temporary tree of files, and
// environment variables set for one test only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

/// A temporary directory, removed with everything in it.
class temp_dir {
public:
    temp_dir()
    {
        char pattern[] = "/tmp/unit-test-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
    }
    ~temp_dir() { std::filesystem::remove_all(path_); }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    /// Writes the file name below the directory, and the directories it is in.
    std::string write(const std::string &name, const std::string &text, mode_t mode = 0644) const
    {
        std::string path = *this / name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
        return path;
    }

private:
    std::string path_;
};

/// Environment variables as a test sets them, each put back as it was when
/// this is destroyed.
class scoped_env {
public:
    scoped_env() = default;
    /// Sets each variable, or unsets it for a null value.
    scoped_env(std::initializer_list<std::pair<const char *, const char *>> vars)
    {
        for (auto [name, value] : vars) value ? set(name, value) : unset(name);
    }
    ~scoped_env()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;

    void set(const char *name, const std::string &value)
    {
        save(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char *name)
    {
        save(name);
        unsetenv(name);
    }

private:
    void save(const char *name)
    {
        const char *old = getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
