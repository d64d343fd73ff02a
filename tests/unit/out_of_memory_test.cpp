// The message of memory run out, rendered ahead: an allocation failure
// writes these bytes as they are, so they must be the very bytes that the
// fatal path writes for ERROR_OUTOFMEMORY, in the character set of the
// moment. (tests/e2e/memory_test.cpp runs start out of memory.)

#include "fixtures.h"
#include "start.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/// What fatal_string_error writes on standard output for memory run out
/// and file, from a child (it ends the process).
std::string written_by_fatal_path(const WCHAR *file)
{
    int out = memfd_create("out", MFD_CLOEXEC);
    // The child's exit flushes what it inherited of the C streams.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        fatal_string_error(STRING_START_FAILED, ERROR_OUTOFMEMORY, file);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    std::string text(4096, '\0');
    text.resize(pread(out, text.data(), text.size(), 0));
    close(out);
    return text;
}

TEST(OutOfMemory, PreparedMessageIsWhatTheFatalPathWrites)
{
    // UTF-8 by the platform's own codec, the others through iconv.
    for (const char *locale : {"C.UTF-8", "en_US.ISO-8859-15", "ru_RU.KOI8-R"}) {
        scoped_env env({{"LC_ALL", locale}});
        for (const WCHAR *file : {u"", u"Z:\\dir\\r\u00e9sum\u00e9.txt"}) {
            // start's character set is its environment's, which does not
            // change: a rendering is made for a new name alone.
            out_of_memory_message.size = 0;
            prepare_out_of_memory(file);
            std::string prepared(out_of_memory_message.bytes, out_of_memory_message.size);
            EXPECT_EQ(prepared, written_by_fatal_path(file)) << locale;
        }
    }
}

}  // namespace
