// The user's languages for localized keys: the variants of a locale name,
// and the list the environment gives, as GLib makes them.

#include "freedesktop/languages.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using vorn::freedesktop::language_names;
using vorn::freedesktop::locale_variants;
using list = std::vector<std::string>;

TEST(Languages, LocaleVariantsMostSpecificFirst)
{
    struct case_t {
        const char *locale;
        list expected;
    } cases[] = {
        {"de_DE.UTF-8@euro",
         {"de_DE.UTF-8@euro", "de_DE@euro", "de.UTF-8@euro", "de@euro", "de_DE.UTF-8", "de_DE", "de.UTF-8", "de"}},
        {"sr_RS@latin", {"sr_RS@latin", "sr@latin", "sr_RS", "sr"}},
        {"en_US.utf8", {"en_US.utf8", "en_US", "en.utf8", "en"}},
        {"de", {"de"}},
        {"C", {"C"}},
        // Each part is looked for after the one before it.
        {"de@x_y", {"de@x_y", "de@x"}},
        {"de_DE@euro.UTF-8", {"de_DE@euro.UTF-8", "de_DE@euro", "de.UTF-8", "de"}},
        {"", {""}},
    };
    for (const auto &c : cases) EXPECT_EQ(locale_variants(c.locale), c.expected) << c.locale;
}

namespace {

/// The locale variables unset, then these set.
void set_locale_env(scoped_env *env, std::initializer_list<std::pair<const char *, const char *>> vars)
{
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) env->unset(name);
    for (auto [name, value] : vars) env->set(name, value);
}

}  // namespace

TEST(Languages, FromTheEnvironment)
{
    struct case_t {
        std::initializer_list<std::pair<const char *, const char *>> env;
        list expected;
    } cases[] = {
        {{}, {"C", "C"}},
        {{{"LANG", "de_AT"}}, {"de_AT", "de", "C"}},
        {{{"LANG", "de_AT"}, {"LC_MESSAGES", "fr"}}, {"fr", "C"}},
        {{{"LANG", "de_AT"}, {"LC_MESSAGES", "fr"}, {"LC_ALL", "it"}}, {"it", "C"}},
        {{{"LC_ALL", ""}, {"LANG", "it"}}, {"it", "C"}},
        // LANGUAGE first, even where the locale is C, as GLib has it.
        {{{"LANGUAGE", "pt_BR:de"}, {"LC_ALL", "C"}}, {"pt_BR", "pt", "de", "C"}},
        {{{"LANGUAGE", ""}, {"LANG", "it"}}, {"it", "C"}},
    };
    for (const auto &c : cases) {
        scoped_env env;
        set_locale_env(&env, c.env);
        EXPECT_EQ(language_names(), c.expected);
    }
}
