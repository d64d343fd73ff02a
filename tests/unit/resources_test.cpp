// The string table: which language the environment chooses, and what
// LoadStringW gives back.

#include "messages.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Gives choose_language a made-up environment and compares its answer with expected language ids,
// then reads strings through LoadStringW and compares them with the raw table. This map stands for
// the environment: a test fills it before the call, and fake_getenv, passed in as the lookup,
// reads it. The predicates passed beside it walk the real table, so the expected ids depend on the
// languages that table holds. The LoadStringW tests accept a text in whichever language the table
// has it.
std::map<std::string, std::string> fake_env;

const char *fake_getenv(const char *name)
{
    auto found = fake_env.find(name);
    // An unset variable gives null and an empty one "", as getenv does. The pointer leads into the
    // map and holds only until fake_env is changed.
    return found == fake_env.end() ? nullptr : found->second.c_str();
}

bool in_table(LANGID language)
{
    // The table has an entry per string and language, so one entry is enough for a language to
    // count as present.
    for (size_t i = 0; i < __vorn_string_table_count; i++) {
        if (__vorn_string_table[i].language == language) return true;
    }
    return false;
}

bool in_table_but_asturian(LANGID language) { return language != 0x8018 && in_table(language); }

TEST(ChooseLanguage, FollowsGettextsOrderAndFallsBackToWhatTheTableHas)
{
    // An id has the primary language in its low ten bits and the country variant above them. en_US
    // is there as 0x0409, while en_GB falls back to the neutral 0x0009. In "xx:el:de_CH.UTF-8:fr"
    // the first two have no entry, de_CH falls back to 0x0007, and fr is not reached.
    struct { std::map<std::string, std::string> env; LANGID expected; } cases[] = {
        {{}, 0x0009},
        // In the C locale LANGUAGE is not looked at.
        {{{"LANG", "C"}, {"LANGUAGE", "de"}}, 0x0009},
        {{{"LANG", "POSIX"}, {"LANGUAGE", "de"}}, 0x0009},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, 0x0009},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr"}}, 0x0009},
        {{{"LANGUAGE", "de"}}, 0x0009},
        // The first entry of LANGUAGE that the table has.
        {{{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "xx:el:de_CH.UTF-8:fr"}}, 0x0007},
        {{{"LANG", "ru_RU.KOI8-R"}, {"LANGUAGE", "el:xx"}}, 0x0019},
        {{{"LANG", "ru_RU.KOI8-R"}, {"LANGUAGE", ""}}, 0x0019},
        // LC_ALL, then LC_MESSAGES, then LANG; empty ones do not count.
        {{{"LC_ALL", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ru_RU"}}, 0x0007},
        {{{"LC_MESSAGES", "fr_FR"}, {"LANG", "ru_RU"}}, 0x000c},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "tr_TR.UTF-8"}}, 0x001f},
        {{{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "C"}}, 0x0007},
        // Exact entry, else the neutral one, else English.
        {{{"LANG", "en_US.UTF-8"}}, 0x0409},
        {{{"LANG", "en_GB.UTF-8"}}, 0x0009},
        {{{"LANG", "de_AT.UTF-8"}}, 0x0007},
        {{{"LANG", "de"}}, 0x0007},
        {{{"LANG", "sv_FI"}}, 0x001d},
        {{{"LANG", "el_GR.UTF-8"}}, 0x0009},
        {{{"LANG", "xx_YY"}}, 0x0009},
        // The languages whose table entry is a country's.
        {{{"LANG", "pt_BR.UTF-8"}}, 0x0416},
        {{{"LANG", "pt_PT.UTF-8"}}, 0x0816},
        {{{"LANG", "pt"}}, 0x0816},
        {{{"LANG", "pt_AO"}}, 0x0816},
        {{{"LANG", "nb_NO.UTF-8"}}, 0x0414},
        {{{"LANG", "nb"}}, 0x0414},
        {{{"LANG", "no"}}, 0x0414},
        {{{"LANG", "nn_NO"}}, 0x0414},
        {{{"LANG", "zh_CN.UTF-8"}}, 0x0804},
        {{{"LANG", "zh_SG"}}, 0x0804},
        {{{"LANG", "zh_TW.UTF-8"}}, 0x0404},
        {{{"LANG", "zh_HK.UTF-8"}}, 0x0404},
        {{{"LANG", "zh"}}, 0x0804},
        {{{"LANG", "ast_ES.UTF-8"}}, 0x8018},
        {{{"LANG", "ast"}}, 0x8018},
        {{{"LANG", "he_IL"}}, 0x000d},
        {{{"LANG", "ka_GE.UTF-8"}}, 0x0037},
        {{{"LANG", "ro_RO"}}, 0x0018},
        {{{"LANG", "de_DE@euro"}}, 0x0007},
    };
    for (auto &c : cases) {
        fake_env = c.env;
        std::string shown;
        for (auto &[name, value] : c.env) shown += name + "=" + value + " ";
        EXPECT_EQ(vorn::choose_language(fake_getenv, in_table), c.expected) << shown;
    }
}

TEST(ChooseLanguage, AsturianNeverFallsToRomanian)
{
    // Asturian's id carries Romanian's primary number.
    fake_env = {{"LANG", "ast_ES.UTF-8"}};
    // 0x8018 & 0x3ff is 0x18, and the table does have Romanian as 0x0018. Falling back by the
    // primary number alone would therefore choose it instead of English.
    EXPECT_EQ(vorn::choose_language(fake_getenv, in_table_but_asturian), 0x0009);
    fake_env = {{"LANG", "ast_ES.UTF-8"}, {"LANGUAGE", "ast:fr"}};
    // A LANGUAGE entry the table lacks is passed over, so the next one, French, is taken.
    EXPECT_EQ(vorn::choose_language(fake_getenv, in_table_but_asturian), 0x000c);
}

std::u16string load(UINT id)
{
    WCHAR buffer[2048];
    // The size counts UTF-16 units, not bytes, and the result leaves out the terminator. On
    // failure it is 0, so nothing is read from the unset buffer.
    int len = LoadStringW(GetModuleHandleW(nullptr), id, buffer, 2048);
    return std::u16string(buffer, len);
}

bool is_a_table_text(UINT id, const std::u16string &text)
{
    // The texts lie one after another, and a text's start is the sum of the sizes before it: sizes
    // 5 and 7 put the third at 12. The pointer must therefore advance past every entry that does
    // not match, whatever its id.
    const WCHAR *table_text = __vorn_string_texts;
    for (size_t i = 0; i < __vorn_string_table_count; i++) {
        if (__vorn_string_table[i].id == id && text == table_text) return true;
        table_text += __vorn_string_table[i].size;
    }
    return false;
}

TEST(LoadStringW, CopiesCutsAndTerminates)
{
    std::u16string usage = load(STRING_USAGE);
    EXPECT_TRUE(is_a_table_text(STRING_USAGE, usage));
    EXPECT_TRUE(is_a_table_text(STRING_START_FAILED, load(STRING_START_FAILED)));

    // One unit more than the size passed below, as a guard. With size 10, nine units and a
    // terminator fill indexes 0 to 9, and the '#' at index 10 must survive.
    WCHAR small[11];
    for (auto &unit : small) unit = u'#';
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), STRING_USAGE, small, 10), 9);
    EXPECT_EQ(std::u16string(small), usage.substr(0, 9));
    EXPECT_EQ(small[10], u'#');

    // With room for one unit only the terminator fits, so 0 is returned although the string
    // exists.
    WCHAR one[1] = {u'#'};
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), STRING_USAGE, one, 1), 0);
    EXPECT_EQ(one[0], 0);
}

TEST(LoadStringW, SizeZeroGivesTheResourceItself)
{
    // With size 0 the buffer argument is really the address of a pointer, which receives the
    // text's own place in the table; nothing is copied.
    const WCHAR *text = nullptr;
    int len = LoadStringW(GetModuleHandleW(nullptr), STRING_USAGE, reinterpret_cast<LPWSTR>(&text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, len), load(STRING_USAGE));
    // The length excludes the terminator, but the text has one, so wcslen may be used on it.
    EXPECT_EQ(static_cast<size_t>(len), wcslen(text));
}

TEST(LoadStringW, MissingStringsAndForeignModulesFail)
{
    // Three refusals: an id the table lacks, a module other than the program, and a null buffer
    // with a size that is not 0.
    WCHAR buffer[16];
    SetLastError(0);
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 102, buffer, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadStringW(GetModuleHandleW(u"ntdll.dll"), STRING_USAGE, buffer, 16), 0);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), STRING_USAGE, nullptr, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
