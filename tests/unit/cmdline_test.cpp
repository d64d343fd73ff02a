// Splitting a command line back into arguments, and the round trip with
// the launcher's quoting: a child gets exactly the arguments it was given.

#include "platform.h"
#include "start.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

using args = std::vector<std::u16string>;

TEST(SplitCommandLine, BackslashesQuotesAndBlanks)
{
    struct { const WCHAR *line; args expected; } cases[] = {
        {u"", {}},
        {u" \t ", {}},
        {u"a b\tc", {u"a", u"b", u"c"}},
        {u"  a   b  ", {u"a", u"b"}},
        {u"\"a b\" c", {u"a b", u"c"}},
        {u"\"\"", {u""}},
        {u"\"\" \"\"", {u"", u""}},
        {u"a\"b c\"d", {u"ab cd"}},
        // Backslashes are literal unless a quote follows them.
        {u"a\\b c\\\\d e\\", {u"a\\b", u"c\\\\d", u"e\\"}},
        // 2n backslashes and a quote: n backslashes, the quote delimits.
        {u"a\\\\\"b c\"", {u"a\\b c"}},
        // 2n+1: n backslashes and a literal quote.
        {u"a\\\"b", {u"a\"b"}},
        {u"a\\\\\\\"b", {u"a\\\"b"}},
        {u"\"a\\\" b\"", {u"a\" b"}},
        {u"\"a b\\\\\" c", {u"a b\\", u"c"}},
        // Inside quotes "" is a literal quote, and quoting goes on.
        {u"\"a\"\"b c\" d", {u"a\"b c", u"d"}},
        {u"\"unterminated arg", {u"unterminated arg"}},
        {u"a\nb", {u"a\nb"}},
        {u"\u00e9\xdcff \xd800", {u"\u00e9\xdcff", u"\xd800"}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(vorn::split_command_line(c.line), c.expected) << debugstr_w(c.line);
    }
}

/// An argument made of the characters that quoting has to care about.
std::u16string random_argument(std::mt19937 &random)
{
    static const char16_t pieces[] = {u'a', u' ', u'\t', u'"', u'\\', u'\\', u'\\', u'\u00e9',
                                      u'\u044f', 0xd800, 0xdc80, u'\n', u'/', u'Z'};
    std::u16string arg;
    for (size_t n = random() % 9; n; n--) arg.push_back(pieces[random() % std::size(pieces)]);
    return arg;
}

TEST(SplitCommandLine, GivesBackWhatTheLauncherQuoted)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 20000; round++) {
        args original(random() % 5);
        for (auto &arg : original) arg = random_argument(random);
        std::vector<WCHAR *> argv;
        for (auto &arg : original) argv.push_back(arg.data());
        argv.push_back(nullptr);

        WCHAR *quoted = build_command_line(argv.data());
        ASSERT_NE(quoted, nullptr);
        args split = vorn::split_command_line((u"\"prog\" " + std::u16string(quoted)).c_str());
        ASSERT_FALSE(split.empty());
        EXPECT_EQ(split[0], u"prog");
        split.erase(split.begin());
        ASSERT_EQ(split, original) << "quoted as " << debugstr_w(quoted);
        free(quoted);
    }
}

}  // namespace
