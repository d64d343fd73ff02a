// UTF-8 <-> UTF-16 with surrogate escapes: every byte string survives.

#include "platform.h"

#include <gtest/gtest.h>

#include <random>

using vorn::utf8_to_wide;
using vorn::wide_to_utf8;

TEST(Utf, DecodesValidUtf8Strictly)
{
    // Each escaped byte becomes 0xDC00 plus its value, so 0xC0 gives 0xDCC0; cut sequences keep
    // their valid prefix, as the "a" shows.
    struct { std::string bytes; std::u16string wide; } cases[] = {
        {"abc", u"abc"},
        {"\xc3\xa9", u"\u00e9"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        // Overlong forms, encoded surrogates, beyond U+10FFFF and cut
        // sequences are not UTF-8: each byte is escaped on its own.
        {"\xc0\xaf", u"\xdcc0\xdcaf"},
        {"\xe0\x80\xaf", u"\xdce0\xdc80\xdcaf"},
        {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},
        {"\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
        {"a\xe2\x82", u"a\xdce2\xdc82"},
        {"\xff", u"\xdcff"},
    };
    for (auto &c : cases) EXPECT_EQ(utf8_to_wide(c.bytes), c.wide) << c.bytes;
}

TEST(Utf, EveryByteStringRoundTrips)
{
    // The fixed seed repeats the same strings on every run, so a failure can be reproduced.
    std::mt19937 random(42);
    for (int n = 0; n < 20000; n++) {
        // Lengths run from 0 to 11, so the empty string is covered too.
        std::string bytes(random() % 12, '\0');
        for (auto &b : bytes) {
            // Bias towards the bytes of multi-byte sequences.
            b = static_cast<char>(random() % 3 ? 0x80 + random() % 0x80 : random() % 0x100);
        }
        std::string back;
        ASSERT_TRUE(wide_to_utf8(utf8_to_wide(bytes), &back));
        ASSERT_EQ(back, bytes);
    }
}

TEST(Utf, LoneSurrogateNotFromAByteIsRefused)
{
    std::string out;
    // The literal is split because "b" is a hex digit and would otherwise extend the \xd800
    // escape.
    EXPECT_FALSE(wide_to_utf8(u"a\xd800" "b", &out));
    // 0xDC7F would stand for byte 0x7F, which is plain ASCII and decodes without an escape;
    // escapes start at 0xDC80.
    EXPECT_FALSE(wide_to_utf8(u"\xdc7f", &out));
    EXPECT_TRUE(wide_to_utf8(u"\xd83d\xde00", &out));
    EXPECT_EQ(out, "\xf0\x9f\x98\x80");
}

TEST(Utf, WideArgvKeepsEveryByteAndEndsInNull)
{
    char a[] = "prog", b[] = "caf\xc3\xa9", c[] = "\xff\xfe", d[] = "";
    char *argv[] = {a, b, c, d, nullptr};
    // The count of 4 leaves out the terminating null, which wide[4] must still supply.
    WCHAR **wide = vorn::init_wide_argv(4, argv);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide[0]), u"prog");
    EXPECT_EQ(std::u16string(wide[1]), u"caf\u00e9");
    EXPECT_EQ(std::u16string(wide[2]), u"\xdcff\xdcfe");
    EXPECT_EQ(std::u16string(wide[3]), u"");
    EXPECT_EQ(wide[4], nullptr);
}
