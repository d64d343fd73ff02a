// Case folding and CompareStringW: simple Unicode folding, by code unit,
// the same whatever the locale says.

#include "platform.h"
#include "vorn/debug.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

TEST(FoldCase, SimpleFoldingOfTheBmp)
{
    // Folding maps one code unit to one code unit. '@' and '[' sit just outside A to Z and catch
    // an off-by-one range. Folding is not lower casing: final sigma 0x03c2 joins 0x03c3, and the
    // Cherokee small letter 0xab70 goes to the capital 0x13a0. Surrogate halves map to themselves.
    struct { char16_t from, to; } cases[] = {
        {u'A', u'a'}, {u'Z', u'z'}, {u'a', u'a'}, {u'@', u'@'}, {u'[', u'['},
        {0x00c9, 0x00e9}, {0x00b5, 0x03bc}, {0x03a3, 0x03c3}, {0x03c2, 0x03c3},
        {0x042f, 0x044f}, {0x0345, 0x03b9}, {0x212a, u'k'}, {0x212b, 0x00e5},
        {0x1e9e, 0x00df}, {0x1f88, 0x1f80}, {0x13f8, 0x13f0}, {0xab70, 0x13a0},
        {0xff21, 0xff41},
        // Only full or Turkic foldings: left alone.
        {0x00df, 0x00df}, {0x0130, 0x0130}, {0x0131, 0x0131},
        {0xd800, 0xd800}, {0xdcff, 0xdcff}, {0xffff, 0xffff},
    };
    for (auto &c : cases) EXPECT_EQ(vorn::fold_case(c.from), c.to) << std::hex << static_cast<unsigned>(c.from);
}

TEST(FoldCase, FoldingIsIdempotent)
{
    // The counter is wider than char16_t, which would wrap at 0xffff and never end the loop.
    for (unsigned ch = 0; ch <= 0xffff; ch++) {
        char16_t once = vorn::fold_case(static_cast<char16_t>(ch));
        ASSERT_EQ(vorn::fold_case(once), once) << std::hex << ch;
    }
}

struct comparison {
    LCID locale;
    DWORD flags;
    const WCHAR *a;
    // Counts are in code units, and -1 means up to the terminator: u"abcdef" with 3 equals u"abc"
    // with -1.
    int count_a;
    const WCHAR *b;
    int count_b;
    int result;
};

// Two tests share this table, so a Turkish environment must give the very results the plain run
// gives. The first differing unit decides: "/min" against "/MAX" folds to i (0x69) against a
// (0x61), hence greater. U+FF5E beats U+1F600 because the latter starts with the surrogate 0xd83d.
const comparison comparisons[] = {
    {LOCALE_USER_DEFAULT, 0, u"abc", -1, u"abc", -1, CSTR_EQUAL},
    {LOCALE_USER_DEFAULT, 0, u"abc", -1, u"ABC", -1, CSTR_GREATER_THAN},
    {LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"abc", -1, u"ABC", -1, CSTR_EQUAL},
    {LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"/WAIT", -1, u"/wait", -1, CSTR_EQUAL},
    {LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"/wait", -1, u"/waitx", -1, CSTR_LESS_THAN},
    {LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"/min", -1, u"/MAX", -1, CSTR_GREATER_THAN},
    {LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, u"\u0391\u03a3", -1, u"\u03b1\u03c2", -1, CSTR_EQUAL},
    {LOCALE_INVARIANT, NORM_IGNORECASE, u"STRASSE", -1, u"stra\u00dfe", -1, CSTR_LESS_THAN},
    // The Turkish locale does not change I and i.
    {0x041f, NORM_IGNORECASE, u"/WAIT", -1, u"/wait", -1, CSTR_EQUAL},
    {0x041f, NORM_IGNORECASE, u"/W\u0130T", -1, u"/wait", -1, CSTR_GREATER_THAN},
    {0x041f, NORM_IGNORECASE, u"/wa\u0131t", -1, u"/wait", -1, CSTR_GREATER_THAN},
    // Counts, and by code unit, not code point.
    {LOCALE_USER_DEFAULT, 0, u"abcdef", 3, u"abc", -1, CSTR_EQUAL},
    {LOCALE_USER_DEFAULT, 0, u"abc", 0, u"", -1, CSTR_EQUAL},
    {LOCALE_USER_DEFAULT, 0, u"ab", 2, u"abc", 3, CSTR_LESS_THAN},
    {LOCALE_USER_DEFAULT, 0, u"\uff5e", -1, u"\U0001F600", -1, CSTR_GREATER_THAN},
};

TEST(CompareStringW, ComparesFoldedCodeUnits)
{
    for (auto &c : comparisons) {
        // A marker value shows whether a successful call touches the last error.
        SetLastError(1234);
        EXPECT_EQ(CompareStringW(c.locale, c.flags, c.a, c.count_a, c.b, c.count_b), c.result)
            << debugstr_w(c.a) << " " << debugstr_w(c.b);
        EXPECT_EQ(GetLastError(), 1234u) << "success must leave the last error";
    }
}

TEST(CompareStringW, TurkishLocaleSettingsChangeNothing)
{
    const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[3];
    // Kept apart from the saved text so that a variable set to nothing is restored as such, not
    // unset.
    bool had[3];
    for (int i = 0; i < 3; i++) {
        const char *value = getenv(names[i]);
        had[i] = value != nullptr;
        // The text is copied before setenv, which may invalidate the pointer getenv returned.
        if (value) saved[i] = value;
        setenv(names[i], "tr_TR.UTF-8", 1);
    }
    // Where the locale is installed, the C library's own folding turns
    // Turkish too; ours must not follow it.
    setlocale(LC_ALL, "");
    for (auto &c : comparisons) {
        // EXPECT rather than ASSERT: a failure must not leave the test before the locale and the
        // environment are put back.
        EXPECT_EQ(CompareStringW(c.locale, c.flags, c.a, c.count_a, c.b, c.count_b), c.result)
            << debugstr_w(c.a) << " " << debugstr_w(c.b);
    }
    EXPECT_EQ(vorn::fold_case(u'I'), u'i');
    // Restoring the variables does not undo setlocale, so the process goes back to the "C" locale
    // explicitly.
    setlocale(LC_ALL, "C");
    for (int i = 0; i < 3; i++) {
        if (had[i]) setenv(names[i], saved[i].c_str(), 1);
        else unsetenv(names[i]);
    }
}

TEST(CompareStringW, RefusesBadArguments)
{
    // A known flag does not excuse an unknown one beside it, and an unknown locale is refused
    // although 0x041f is accepted above.
    struct { LCID locale; DWORD flags; const WCHAR *a, *b; DWORD error; } cases[] = {
        {LOCALE_USER_DEFAULT, 0, nullptr, u"a", ERROR_INVALID_PARAMETER},
        {LOCALE_USER_DEFAULT, 0, u"a", nullptr, ERROR_INVALID_PARAMETER},
        {LOCALE_USER_DEFAULT, 0x2, u"a", u"a", ERROR_INVALID_FLAGS},
        {LOCALE_USER_DEFAULT, NORM_IGNORECASE | 0x10000000, u"a", u"a", ERROR_INVALID_FLAGS},
        {0x12345678, 0, u"a", u"a", ERROR_INVALID_PARAMETER},
    };
    for (auto &c : cases) {
        // Cleared for each case, or the error of the case before could satisfy the check.
        SetLastError(0);
        EXPECT_EQ(CompareStringW(c.locale, c.flags, c.a, -1, c.b, -1), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

}  // namespace
