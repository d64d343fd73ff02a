// The user's languages as GLib lists them for localized keys (Name[de]=):
// the environment's LANGUAGE or locale, each name with its variants.

#include "languages.h"

#include <cstdlib>
#include <initializer_list>

namespace vorn::freedesktop {
namespace {

/// The first of the variables that is set and not empty.
const char *first_set(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const char *value = getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> locale_variants(std::string_view locale)
{
    // lang_COUNTRY.CODESET@MODIFIER: each part is looked for after the one
    // before it, as GLib takes a name apart.
    constexpr size_t npos = std::string_view::npos;
    size_t underscore = locale.find('_');
    size_t dot = locale.find('.', underscore == npos ? 0 : underscore);
    size_t at = locale.find('@', dot != npos ? dot : underscore == npos ? 0 : underscore);
    size_t end = locale.size();
    std::string_view modifier = at == npos ? "" : locale.substr(at);
    if (at != npos) end = at;
    std::string_view codeset = dot == npos ? "" : locale.substr(dot, end - dot);
    if (dot != npos) end = dot;
    std::string_view territory = underscore == npos ? "" : locale.substr(underscore, end - underscore);
    if (underscore != npos) end = underscore;
    std::string_view language = locale.substr(0, end);

    enum { with_codeset = 1, with_territory = 2, with_modifier = 4 };
    unsigned present = (dot != npos ? with_codeset : 0) | (underscore != npos ? with_territory : 0) |
                       (at != npos ? with_modifier : 0);
    std::vector<std::string> out;
    for (unsigned mask = 8; mask-- > 0;) {
        if (mask & ~present) continue;
        std::string name(language);
        if (mask & with_territory) name += territory;
        if (mask & with_codeset) name += codeset;
        if (mask & with_modifier) name += modifier;
        out.push_back(std::move(name));
    }
    return out;
}

std::vector<std::string> language_names()
{
    const char *value = first_set({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
    std::string_view rest = value ? value : "C";
    std::vector<std::string> out;
    for (;;) {
        size_t colon = rest.find(':');
        for (auto &variant : locale_variants(rest.substr(0, colon))) out.push_back(std::move(variant));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    out.push_back("C");
    return out;
}

}  // namespace vorn::freedesktop
