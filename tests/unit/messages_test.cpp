// The message table, read directly so that no locale is involved: every
// language carries all three messages, in the shape start's output relies on
// (the usage text's 27 lines and option column, the two lines of the
// start-failure message that precede ": " and the system's text), and its
// usage text reads well on a terminal: no line wider than 79 columns, and
// the lines of commands and options laid out left to right in every script.

#include "messages.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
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

// Wider lines wrap on an 80-column terminal, which breaks the column of
// descriptions; a line of exactly 80 leaves an empty line behind it on a
// terminal that wraps at once.
constexpr size_t terminal_columns = 79;

// The lines of the usage text that show commands and options (the rest are
// sentences, laid out in the direction of their language), counted from 0.
bool is_syntax_line(size_t n) { return n == 3 || n == 4 || n >= 7; }

struct code_point_range {
    char32_t first, last;
};

template <size_t N>
bool in_ranges(const code_point_range (&ranges)[N], char32_t c)
{
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const code_point_range &r) { return r.first <= c && c <= r.last; });
}

// The Unicode blocks whose characters the tables below describe in full
// (every character assigned as of Unicode 14). A character outside these
// has to be described here before the table may use it.
constexpr code_point_range described_blocks[] = {
    {0x0000, 0x024F},  // Basic Latin to Latin Extended-B
    {0x0300, 0x036F},  // Combining Diacritical Marks
    {0x0400, 0x04FF},  // Cyrillic
    {0x0590, 0x05FF},  // Hebrew
    {0x0600, 0x06FF},  // Arabic
    {0x10A0, 0x10FF},  // Georgian
    {0x2000, 0x206F},  // General Punctuation
    {0x3000, 0x30FF},  // CJK Symbols and Punctuation, Hiragana, Katakana
    {0x4E00, 0x9FFF},  // CJK Unified Ideographs
    {0xAC00, 0xD7A3},  // Hangul Syllables
    {0xFF00, 0xFF60},  // the fullwidth half of Halfwidth and Fullwidth Forms
};

// General category Mn, Me or Cf: no column of their own.
constexpr code_point_range zero_width[] = {
    {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},
    {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0600, 0x0605}, {0x0610, 0x061A},
    {0x061C, 0x061C}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DD}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x2066, 0x206F}, {0x302A, 0x302D}, {0x3099, 0x309A},
};

// East Asian Width W or F: two columns.
constexpr code_point_range double_width[] = {
    {0x3000, 0x303E}, {0x3041, 0x3096}, {0x3099, 0x30FF}, {0x4E00, 0x9FFF},
    {0xAC00, 0xD7A3}, {0xFF01, 0xFF60},
};

// Bidi class L; below, R and AL. The other characters of the described
// blocks are weak or neutral, or open or close an isolate.
constexpr code_point_range left_to_right[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA},
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x024F},  // Latin
    {0x0400, 0x0482}, {0x048A, 0x04FF},                    // Cyrillic
    {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FF},  // Georgian
    {0x200E, 0x200E},                                      // LEFT-TO-RIGHT MARK
    {0x3005, 0x3007}, {0x3021, 0x3029}, {0x302E, 0x302F}, {0x3031, 0x3035}, {0x3038, 0x303C},
    {0x3041, 0x3096}, {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF},  // kana
    {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},
};

// Bidi class R or AL.
constexpr code_point_range right_to_left[] = {
    {0x05BE, 0x05BE}, {0x05C0, 0x05C0}, {0x05C3, 0x05C3}, {0x05C6, 0x05C6}, {0x05D0, 0x05EA},
    {0x05EF, 0x05F4},  // Hebrew
    {0x0608, 0x0608}, {0x060B, 0x060B}, {0x060D, 0x060D}, {0x061B, 0x064A}, {0x066D, 0x066F},
    {0x0671, 0x06D5}, {0x06E5, 0x06E6}, {0x06EE, 0x06EF}, {0x06FA, 0x06FF},  // Arabic
    {0x200F, 0x200F},  // RIGHT-TO-LEFT MARK
};

// LRI, RLI and FSI open an isolate, PDI closes it.
constexpr char32_t first_isolate_initiator = 0x2066, last_isolate_initiator = 0x2068;
constexpr char32_t pop_directional_isolate = 0x2069;

/// Code points of UTF-16 text; a lone surrogate is U+FFFD, which no
/// described block holds.
std::u32string code_points(std::u16string_view text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size(); i++) {
        char16_t unit = text[i];
        bool high = unit >= 0xd800 && unit <= 0xdbff;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            out.push_back(0x10000 + ((unit - 0xd800) << 10) + (text[++i] - 0xdc00));
        } else {
            out.push_back(unit >= 0xd800 && unit <= 0xdfff ? U'\ufffd' : unit);
        }
    }
    return out;
}

bool is_described(char32_t c) { return in_ranges(described_blocks, c); }

/// Columns that a terminal gives the text.
size_t display_width(std::u16string_view text)
{
    size_t columns = 0;
    for (char32_t c : code_points(text)) {
        if (in_ranges(zero_width, c)) continue;
        columns += in_ranges(double_width, c) ? 2 : 1;
    }
    return columns;
}

enum class direction { none, left_to_right, right_to_left };

/// The direction of the text's first strong character outside isolates: the
/// direction that a bidi-aware terminal gives a line of its own (rules P2
/// and P3 of the Unicode Bidirectional Algorithm).
direction first_strong(std::u16string_view text)
{
    int isolates = 0;
    for (char32_t c : code_points(text)) {
        if (c >= first_isolate_initiator && c <= last_isolate_initiator) {
            isolates++;
        } else if (c == pop_directional_isolate) {
            if (isolates) isolates--;
        } else if (isolates == 0 && in_ranges(left_to_right, c)) {
            return direction::left_to_right;
        } else if (isolates == 0 && in_ranges(right_to_left, c)) {
            return direction::right_to_left;
        }
    }
    return direction::none;
}

bool is_english(LANGID language)
{
    return std::find(std::begin(english), std::end(english), language) != std::end(english);
}

std::u16string_view text_of(LANGID language, UINT id)
{
    const WCHAR *text = __vorn_string_texts;
    for (size_t i = 0; i < __vorn_string_table_count; i++) {
        const auto &entry = __vorn_string_table[i];
        if (entry.language == language && entry.id == id) return text;
        text += entry.size;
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

/// The text in UTF-8, for failure messages.
std::string narrow(std::u16string_view text) { return vorn::encode_utf8(text); }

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
    const WCHAR *text = __vorn_string_texts;
    for (size_t i = 0; i < __vorn_string_table_count; i++) {
        const auto &entry = __vorn_string_table[i];
        std::string where = name_of(entry.language) + "/" + std::to_string(entry.id);
        EXPECT_NE(std::find(std::begin(languages), std::end(languages), entry.language),
                  std::end(languages)) << where;
        EXPECT_NE(std::find(std::begin(ids), std::end(ids), entry.id), std::end(ids)) << where;
        EXPECT_TRUE(seen.insert({entry.language, entry.id}).second) << "twice: " << where;
        // Its text ends where its size says, and the next one begins.
        EXPECT_EQ(std::u16string_view(text).size() + 1, entry.size) << where;
        text += entry.size;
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

// The two rules the checks below measure by, on each script of the table.
TEST(MessageTable, WidthAndDirectionRulesKnowEachScript)
{
    struct { std::u16string_view text; size_t columns; direction first; } cases[] = {
        {u"start [...]", 11, direction::left_to_right},
        {u"(x86,arm) 64", 12, direction::left_to_right},
        {u"1. --", 5, direction::none},
        {u"\u00e9e\u0301\u00a0:", 4, direction::left_to_right},  // a combining acute
        {u"Запуск", 6, direction::left_to_right},
        {u"აბგ", 3, direction::left_to_right},
        {u"שלום", 4, direction::right_to_left},
        {u"ה-NUMA", 6, direction::right_to_left},
        {u"يشغّل", 4, direction::right_to_left},  // a shadda
        {u"/?  \u200e\u05de", 5, direction::left_to_right},
        {u"/?  \u200f/b", 6, direction::right_to_left},
        {u"\u2067\u05de\u2069 start", 7, direction::left_to_right},  // an isolate
        {u"启动程序。", 10, direction::left_to_right},
        {u"プログラム、ー", 14, direction::left_to_right},
        {u"프로그램", 8, direction::left_to_right},
        {u"，：\u3000", 6, direction::none},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(display_width(c.text), c.columns) << narrow(c.text);
        EXPECT_EQ(first_strong(c.text), c.first) << narrow(c.text);
    }
}

TEST(MessageTable, EveryCharacterIsOfABlockTheRulesDescribe)
{
    for (LANGID language : languages) {
        for (UINT id : ids) {
            for (char32_t c : code_points(text_of(language, id))) {
                EXPECT_TRUE(is_described(c))
                    << name_of(language) << "/" << id << ": U+" << std::hex << uint32_t(c);
            }
        }
    }
}

TEST(MessageTable, UsageLinesFitATerminal)
{
    for (LANGID language : languages) {
        auto lines = lines_of(text_of(language, STRING_USAGE));
        for (size_t n = 0; n < lines.size(); n++) {
            EXPECT_LE(display_width(lines[n]), terminal_columns)
                << name_of(language) << " line " << n + 1 << ": " << narrow(lines[n]);
        }
    }
}

// A bidi-aware terminal lays out each line by its first strong character:
// commands and options have to run left to right in every language, or the
// option would stand at the right edge with its description before it.
TEST(MessageTable, CommandAndOptionLinesRunLeftToRight)
{
    for (LANGID language : languages) {
        auto lines = lines_of(text_of(language, STRING_USAGE));
        for (size_t n = 0; n < lines.size(); n++) {
            if (!is_syntax_line(n)) continue;
            EXPECT_EQ(first_strong(lines[n]), direction::left_to_right)
                << name_of(language) << " line " << n + 1 << ": " << narrow(lines[n]);
        }
    }
}
