// What unit tests of file readers share: the scratch directory of all the
// test programs, and environment variables set for one test only.
#pragma once

#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
