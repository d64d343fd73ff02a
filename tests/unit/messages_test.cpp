// The message table, read directly so that no locale is involved: every
// language carries all three messages, in the shape start's output relies on
// (the usage text's 27 lines and option column, the two lines of the
// start-failure message that precede ": " and the system's text).

#include "messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const LANGID english[] = {0x0009, 0x0409};

const LANGID languages[] = {
    0x0001, 0x0003, 0x0005, 0x0006, 0x0007, 0x0009, 0x000A, 0x000B,
    0x000C, 0x000D, 0x000E, 0x0010, 0x0011, 0x0012, 0x0013, 0x0015,
    0x0018, 0x0019, 0x001A, 0x001D, 0x001F, 0x0022, 0x0024, 0x0027,
    0x0037, 0x0404, 0x0409, 0x0414, 0x0416, 0x0804, 0x0816, 0x8018,
};

const UINT ids[] = {STRING_USAGE, STRING_START_FAILED, STRING_UNIX_NAME};

// English usage lines, without their line feeds.
const std::u16string_view english_usage[27] = {
    u"Start a program, or open a document in the program normally used for files",
    u"with that suffix.",
    u"Usage:",
    u"start [options] program_filename [...]",
    u"start [options] document_filename",
    u"",
    u"Options:",
    u"\"title\"        Specifies the title of the child windows.",
    u"/d directory   Start the program in the specified directory.",
    u"/b             Don't create a new console for the program.",
    u"/i             Start the program with fresh environment variables.",
    u"/min           Start the program minimized.",
    u"/max           Start the program maximized.",
    u"/low           Start the program in the idle priority class.",
    u"/normal        Start the program in the normal priority class.",
    u"/high          Start the program in the high priority class.",
    u"/realtime      Start the program in the realtime priority class.",
    u"/abovenormal   Start the program in the abovenormal priority class.",
    u"/belownormal   Start the program in the belownormal priority class.",
    u"/node n        Start the program on the specified NUMA node.",
    u"/affinity mask Start the program with the specified affinity mask.",
    u"/machine arch  Force using a specific architecture (x86,arm,amd64,arm64).",
    u"/wait          Wait for the program to finish, then exit with its exit code.",
    u"/unix          Use a Unix filename and start the file like Windows Explorer.",
    u"/exec          Exec the specified file (for internal Vorn usage).",
    u"/ProgIDOpen    Open a document using the specified progID.",
    u"/?             Display this help and exit.",
};

const std::u16string_view english_start_failed =
    u"Application could not be started, or no application associated with the specified file.\n"
    u"ShellExecuteEx failed";
const std::u16string_view english_unix_name =
    u"Could not translate the specified Unix filename to a DOS filename.";

// Lines 8 to 27 are an option padded to this width, then the description.
constexpr size_t option_column = 15;

bool is_english(LANGID language)
{
    return std::find(std::begin(english), std::end(english), language) != std::end(english);
}

std::u16string_view text_of(LANGID language, UINT id)
{
    for (size_t i = 0; i < __vorn_string_table_count; i++) {
        const auto &entry = __vorn_string_table[i];
        if (entry.language == language && entry.id == id) return entry.text;
    }
    return {};
}

// Lines with their line feeds cut off; text after the last line feed, if
// any, is kept as a last line so that a missing line end shows.
std::vector<std::u16string_view> lines_of(std::u16string_view text)
{
    std::vector<std::u16string_view> lines;
    while (!text.empty()) {
        size_t end = text.find(u'\n');
        if (end == text.npos) end = text.size();
        lines.push_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

bool is_blank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\u00a0' || c == u'\u3000';
}

bool ends_in_blank(std::u16string_view line)
{
    return !line.empty() && is_blank(line.back());
}

std::string narrow(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string name_of(LANGID language)
{
    char name[8];
    snprintf(name, sizeof name, "%04x", language);
    return name;
}

// Called per language, so that an ASSERT ends the check of one language only.
void check_usage_layout(LANGID language)
{
    auto text = text_of(language, STRING_USAGE);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), u'\n');
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 27u);
    for (size_t n = 0; n < lines.size(); n++) {
        EXPECT_FALSE(ends_in_blank(lines[n])) << "line " << n + 1;
    }
    EXPECT_TRUE(lines[5].empty());
    EXPECT_NE(lines[21].find(u"(x86,arm,amd64,arm64)"), lines[21].npos) << narrow(lines[21]);
    for (size_t n = 7; n < 27; n++) {
        auto line = lines[n];
        ASSERT_GT(line.size(), option_column) << "line " << n + 1;
        EXPECT_TRUE(line.substr(0, option_column) == english_usage[n].substr(0, option_column))
            << "line " << n + 1 << ": " << narrow(line);
        EXPECT_FALSE(is_blank(line[option_column])) << "line " << n + 1 << ": " << narrow(line);
    }
}

void check_translated(LANGID language)
{
    const size_t translated_lines[] = {0, 1, 2, 6};
    auto lines = lines_of(text_of(language, STRING_USAGE));
    ASSERT_EQ(lines.size(), 27u);
    for (size_t n : translated_lines) {
        EXPECT_FALSE(lines[n] == english_usage[n]) << "line " << n + 1;
    }
    for (size_t n = 7; n < 27; n++) {
        EXPECT_FALSE(lines[n].substr(option_column) == english_usage[n].substr(option_column))
            << "line " << n + 1 << ": " << narrow(lines[n]);
    }
    EXPECT_FALSE(text_of(language, STRING_START_FAILED) == english_start_failed);
    EXPECT_FALSE(text_of(language, STRING_UNIX_NAME) == english_unix_name);
}

// start writes ": " and the system's text right after message 103, and
// nothing after message 104.
void check_one_line_messages(LANGID language)
{
    auto failed = text_of(language, STRING_START_FAILED);
    ASSERT_EQ(std::count(failed.begin(), failed.end(), u'\n'), 1);
    auto lines = lines_of(failed);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].empty());
    EXPECT_FALSE(ends_in_blank(lines[0]));
    EXPECT_NE(lines[1].find(u"ShellExecuteEx"), lines[1].npos);
    EXPECT_FALSE(ends_in_blank(lines[1]));
    EXPECT_FALSE(lines[1] == u"ShellExecuteEx");

    auto unix_name = text_of(language, STRING_UNIX_NAME);
    EXPECT_EQ(std::count(unix_name.begin(), unix_name.end(), u'\n'), 0);
    EXPECT_FALSE(ends_in_blank(unix_name));
}

} // namespace

TEST(MessageTable, TableHoldsEveryListedLanguageWithItsThreeMessagesOnce)
{
    std::set<std::pair<LANGID, UINT>> seen;
    for (size_t i = 0; i < __vorn_string_table_count; i++) {
        const auto &entry = __vorn_string_table[i];
        std::string where = name_of(entry.language) + "/" + std::to_string(entry.id);
        EXPECT_NE(std::find(std::begin(languages), std::end(languages), entry.language),
                  std::end(languages)) << where;
        EXPECT_NE(std::find(std::begin(ids), std::end(ids), entry.id), std::end(ids)) << where;
        EXPECT_TRUE(seen.insert({entry.language, entry.id}).second) << "twice: " << where;
        EXPECT_NE(entry.text, nullptr) << where;
    }
    for (LANGID language : languages) {
        for (UINT id : ids) {
            EXPECT_TRUE(seen.count({language, id})) << "missing: " << name_of(language) << "/" << id;
        }
    }
}

TEST(MessageTable, EnglishHoldsTheExactTexts)
{
    std::u16string usage;
    for (auto line : english_usage) (usage += line) += u'\n';
    ASSERT_EQ(usage.size(), 1425u);
    for (LANGID language : english) {
        EXPECT_TRUE(text_of(language, STRING_USAGE) == usage) << name_of(language);
        EXPECT_TRUE(text_of(language, STRING_START_FAILED) == english_start_failed) << name_of(language);
        EXPECT_TRUE(text_of(language, STRING_UNIX_NAME) == english_unix_name) << name_of(language);
    }
}

// LoadStringW cuts at 2047 characters; a tab or carriage return would break
// the layout on a terminal and in redirected output alike.
TEST(MessageTable, EveryTextFitsTheBufferAndHoldsNoControlCharacterButLineFeed)
{
    for (LANGID language : languages) {
        for (UINT id : ids) {
            auto text = text_of(language, id);
            SCOPED_TRACE(name_of(language) + "/" + std::to_string(id));
            EXPECT_FALSE(text.empty());
            EXPECT_LE(text.size(), 2047u);
            for (char16_t c : text) {
                EXPECT_FALSE((c < 0x20 && c != u'\n') || c == 0x7f || c == 0xfeff) << int(c);
            }
        }
    }
}

TEST(MessageTable, UsageKeepsItsTwentySevenLinesAndTheOptionColumn)
{
    for (LANGID language : languages) {
        SCOPED_TRACE(name_of(language));
        check_usage_layout(language);
    }
}

TEST(MessageTable, TranslationsLeaveNoEnglishBehind)
{
    for (LANGID language : languages) {
        if (is_english(language)) continue;
        SCOPED_TRACE(name_of(language));
        check_translated(language);
    }
}

TEST(MessageTable, StartFailureIsTwoLinesNamingTheCallAndUnixNameIsOneLine)
{
    for (LANGID language : languages) {
        SCOPED_TRACE(name_of(language));
        check_one_line_messages(language);
    }
}
