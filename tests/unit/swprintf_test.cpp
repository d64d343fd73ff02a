// The wide formatter: the legacy rule that %s and %c are wide, the usual
// conversions, and the size in characters.

#include "platform.h"

#include <gtest/gtest.h>

namespace {

// Formats into 256 units, terminator included, so an expected text must stay below that; a longer
// one makes swprintf return a negative number and fails the first check.
template <typename... Args> std::u16string fmt(const WCHAR *format, Args... args)
{
    WCHAR buffer[256];
    int len = swprintf(buffer, 256, format, args...);
    EXPECT_GE(len, 0);
    // The result counts code units without the terminator, so it must agree with the length found
    // by scanning.
    EXPECT_EQ(static_cast<size_t>(len), wcslen(buffer));
    return buffer;
}

TEST(Swprintf, StringsAndCharactersOfBothWidths)
{
    EXPECT_EQ(fmt(u"[%s]", u"wide"), u"[wide]");
    EXPECT_EQ(fmt(u"[%ls|%ws]", u"l", u"w"), u"[l|w]");
    // In this wide formatter %S means the other width, narrow, just as %hs does.
    EXPECT_EQ(fmt(u"[%hs|%S]", "narrow", "cap"), u"[narrow|cap]");
    // Narrow text is decoded as UTF-8: c3 a9 becomes U+00E9. The byte ff cannot be decoded and
    // becomes the lone surrogate 0xdc00 + 0xff = 0xdcff.
    EXPECT_EQ(fmt(u"[%hs]", "caf\xc3\xa9 \xff"), u"[caf\u00e9 \xdcff]");
    EXPECT_EQ(fmt(u"[%c%lc%hc%C]", u'\u044f', u'w', 'n', 'N'), u"[\u044fwnN]");
    EXPECT_EQ(fmt(u"[%s|%hs]", static_cast<const WCHAR *>(nullptr), static_cast<const char *>(nullptr)),
              u"[(null)|(null)]");
    EXPECT_EQ(fmt(u"[%6s|%-6s|%.2s|%*s|%-*s]", u"ab", u"ab", u"abc", 4, u"x", 3, u"y"),
              u"[    ab|ab    |ab|   x|y  ]");
    // A negative width taken from the arguments means left-justified, so -3 pads on the right to
    // three.
    EXPECT_EQ(fmt(u"[%*s]", -3, u"z"), u"[z  ]");
    // With a precision, nothing beyond it is read: no terminator needed.
    const WCHAR unterminated[] = {u'a', u'b', u'c'};
    const char narrow_unterminated[] = {'x', 'y', 'z'};
    EXPECT_EQ(fmt(u"[%.3s|%.2hs]", unterminated, narrow_unterminated), u"[abc|xy]");
}

TEST(Swprintf, Numbers)
{
    EXPECT_EQ(fmt(u"%d %i %u", -12, 34, 4000000000u), u"-12 34 4000000000");
    EXPECT_EQ(fmt(u"%x %X %o %#x %#o", 255, 255, 8, 255, 8), u"ff FF 10 0xff 010");
    EXPECT_EQ(fmt(u"[%5d|%-5d|%05d|%+d|% d|%.3d]", 42, 42, 42, 42, 42, 7),
              u"[   42|42   |00042|+42| 42|007]");
    EXPECT_EQ(fmt(u"[%*d|%.*d]", 4, 1, 3, 2), u"[   1|002]");
    // The h and hh sizes cut the promoted int: 70000 - 65536 = 4464 and 300 - 256 = 44.
    EXPECT_EQ(fmt(u"%hd %hhd %hu", 70000, 300, 70000), u"4464 44 4464");
    // The last three values need more than 32 bits, so an argument read too narrow would show up
    // here.
    EXPECT_EQ(fmt(u"%ld %lld %zu %I64d", -1L, -(1LL << 40), static_cast<size_t>(1) << 33,
                  1LL << 35),
              u"-1 -1099511627776 8589934592 34359738368");
    EXPECT_EQ(fmt(u"%llx", 0xfedcba9876543210ull), u"fedcba9876543210");
    EXPECT_EQ(fmt(u"%.2f %e", 3.14159, 1000.0), u"3.14 1.000000e+03");
    EXPECT_EQ(fmt(u"100%%"), u"100%");
}

TEST(Swprintf, PointersAsTheWindowsLibraryWritesThem)
{
    EXPECT_EQ(fmt(u"%p", reinterpret_cast<void *>(0x12ab)), u"00000000000012AB");
}

TEST(Swprintf, WhatIsNoConversionStaysText)
{
    int n = 0;
    // %n is copied as text and stores nothing through its pointer, hence n stays 0.
    EXPECT_EQ(fmt(u"a%nb", &n), u"a%nb");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(fmt(u"%q %"), u"%q %");
}

TEST(Swprintf, CutsToTheSizeAndAlwaysTerminates)
{
    // The size includes the terminator: "abcd" needs 5. With 4 the call returns -1, yet leaves
    // "abc" terminated.
    struct { size_t size; const WCHAR *text; int result; std::u16string kept; } cases[] = {
        {8, u"abcd", 4, u"abcd"},
        {5, u"abcd", 4, u"abcd"},
        {4, u"abcd", -1, u"abc"},
        {1, u"abcd", -1, u""},
        {1, u"", 0, u""},
    };
    for (auto &c : cases) {
        WCHAR buffer[8];
        // The filler makes a write past the given size visible in the loop below.
        for (auto &unit : buffer) unit = u'#';
        EXPECT_EQ(swprintf(buffer, c.size, u"%s", c.text), c.result) << c.size;
        EXPECT_EQ(std::u16string(buffer), c.kept) << c.size;
        for (size_t i = c.size; i < 8; i++) EXPECT_EQ(buffer[i], u'#') << "written beyond the size";
    }
    WCHAR untouched = u'#';
    // With size 0 there is no room even for the terminator, so the buffer must stay untouched.
    EXPECT_EQ(swprintf(&untouched, 0, u"x"), -1);
    EXPECT_EQ(untouched, u'#');
}

}  // namespace
