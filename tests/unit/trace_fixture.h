// What the trace back end's in-process tests share: a configuration read
// afresh from a chosen VORNDEBUG, and standard error caught in a file.
#pragma once

#include "debug_testing.h"
#include "vorn/debug.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

/// Standard error goes to a temporary file while this lives.
class stderr_capture {
public:
    stderr_capture()
    {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = tmpfile();
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~stderr_capture()
    {
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        fclose(file_);
    }
    stderr_capture(const stderr_capture &) = delete;
    stderr_capture &operator=(const stderr_capture &) = delete;

    /// Everything written since the last call; empties the file.
    std::string take()
    {
        fflush(stderr);
        std::string text;
        char buffer[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(fileno(file_), buffer, sizeof(buffer), at)) > 0; at += n)
            text.append(buffer, n);
        if (ftruncate(fileno(file_), 0) != 0) ADD_FAILURE() << "ftruncate";
        lseek(STDERR_FILENO, 0, SEEK_SET);
        return text;
    }

private:
    int saved_;
    FILE *file_;
};

/// Each test starts from an unread configuration with VORNDEBUG as it
/// chooses (configure()), and leaves the process as it found it.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *value = getenv("VORNDEBUG")) saved_ = value;
        configure(std::nullopt);
    }
    void TearDown() override
    {
        if (saved_)
            setenv("VORNDEBUG", saved_->c_str(), 1);
        else
            unsetenv("VORNDEBUG");
        vorn_debug_reset_config();
    }

    /// VORNDEBUG set to value (unset for nullopt), read at the next query.
    static void configure(const std::optional<std::string> &value)
    {
        if (value)
            setenv("VORNDEBUG", value->c_str(), 1);
        else
            unsetenv("VORNDEBUG");
        vorn_debug_reset_config();
    }

private:
    std::optional<std::string> saved_;
};

/// A channel as a file would define it: flags 0xff until configured.
inline __vorn_debug_channel make_channel(const char *name)
{
    __vorn_debug_channel channel{0xff, {}};
    snprintf(channel.name, sizeof(channel.name), "%s", name);
    return channel;
}
