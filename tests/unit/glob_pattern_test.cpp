// Glob patterns against fnmatch(3) without flags, the reference: the shapes
// shared-mime-info's patterns take, sets, escapes, and patterns that would
// make a backtracking matcher run for ever.

#include "freedesktop/glob_pattern.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <string>

namespace {

using vorn::freedesktop::glob_matches;

TEST(GlobPattern, AgreesWithFnmatch)
{
    const char *patterns[] = {
        "*.so.[0-9]*", "*.[1-9]", "*.anim[1-9j]", "[0-9][0-9][0-9].vdr", "readme*", "makefile.*",
        "a?c", "*", "?", "", "*~", "*,v", "x*y*z", "**a", "*.*",
        "[!a]b", "[^a]b", "[]a]", "[!]a]", "[a-]", "[--0]", "[a-c-e]", "[z-a]", "[[:alpha:]]x",
        "[[:digit:][:upper:]]", "[[:alph:]]", "[[:]", "[=a=]", "[.a.]", "[a", "[!a", "[]", "[!]",
        "\\*", "a\\?", "[\\]a]", "[a\\]]", "a\\", "\\", "é*", "*\xff",
    };
    const char *names[] = {
        "libc.so.6", "x.1", ".1", "a.anim1", "a.animj", "123.vdr", "12a.vdr", "README", "readme.txt",
        "makefile.am", "abc", "a/c", "", "a", "file~", "x,v", "xaybz", "xyz", "a", "ba", "aab", "]",
        "b", "-", "/", "d", "e", "[", ":", "Ax", "5", "*", "a?", "ab", "\\", "a\\", "éa", "x\xff",
        "[a", "[!a", "[]", "[!]", ".", "a.b",
    };
    for (const char *pattern : patterns)
        for (const char *name : names)
            EXPECT_EQ(glob_matches(pattern, name), fnmatch(pattern, name, 0) == 0)
                << "pattern \"" << pattern << "\", name \"" << name << "\"";
}

TEST(GlobPattern, StarsDoNotBacktrackWithoutBound)
{
    // Each star of the pattern could take any number of the a's; trying
    // them all would not end in the lifetime of the test.
    std::string pattern, name(4000, 'a');
    for (int i = 0; i < 40; i++) pattern += "*a";
    EXPECT_FALSE(glob_matches(pattern + "*b", name));
    EXPECT_TRUE(glob_matches(pattern + "*", name));
    EXPECT_TRUE(glob_matches(pattern, name));
}

}  // namespace
