// The search-mask rules, as one table: mask, name, whether it matches.

#include "platform.h"

#include <gtest/gtest.h>

TEST(Wildcard, Table)
{
    struct { std::u16string mask, name; bool match; } cases[] = {
        {u"abc", u"abc", true},
        {u"abc", u"ABC", false},  // case counts, as on the host
        {u"abc", u"abcd", false},
        {u"*", u"anything.at.all", true},
        {u"*", u"", true},
        {u"*.*", u"noext", true},
        {u"*.*", u"a.b", true},
        // "name.*" matches the name itself, and the name with any extension.
        {u"name.*", u"name", true},
        {u"name.*", u"name.exe", true},
        {u"name.*", u"name.tar.gz", true},
        {u"name.*", u"namex", false},
        {u"name.*", u"nam", false},
        {u".*", u".bat", true},
        {u".*", u"bat", false},
        // "*" before a dot stops at the last dot of the name.
        {u"*.txt", u"a.txt", true},
        {u"*.txt", u"a.b.txt", true},
        {u"*.txt", u"a.txt.bak", false},
        {u"*.?", u"a.b", true},
        {u"*.?", u"noext", true},
        {u"*.?", u"a.bc", false},
        {u"a*b", u"a.x.b", true},
        // "*." is a name without an extension.
        {u"*.", u"readme", true},
        {u"*.", u"readme.md", false},
        // "?" is one character, or none at the end or before a dot.
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"a?c", u"a.c", false},
        {u"a??", u"a", true},
        {u"a??", u"abcd", false},
        {u"??.txt", u"a.txt", true},
        {u"a\uf02a", u"a*", false},  // an escaped star is a character, not a wildcard
        {u"a\uf02a", u"a\uf02a", true},
        {u"", u"", true},
        {u"", u"a", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(vorn::wildcard_match(c.mask, c.name), c.match)
            << std::string(c.mask.begin(), c.mask.end()) << " vs "
            << std::string(c.name.begin(), c.name.end());
}

TEST(Wildcard, PrefixStopsAtTheFirstWildcard)
{
    EXPECT_EQ(vorn::wildcard_prefix(u"stem.*"), u"stem");
    EXPECT_EQ(vorn::wildcard_prefix(u"a.b?c"), u"a.b");
    EXPECT_EQ(vorn::wildcard_prefix(u"plain.txt"), u"plain.txt");
    EXPECT_EQ(vorn::wildcard_prefix(u"end."), u"end");
    EXPECT_EQ(vorn::wildcard_prefix(u"*x"), u"");
}
