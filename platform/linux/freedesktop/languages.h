// The languages a localized key of a key file is looked up in: what the
// environment asks for, as GLib reads it. Apart from the key-file reader,
// which takes the list it is given and reads no environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::freedesktop {

/// The languages a localized key is looked up in, most wanted first, as
/// GLib lists them: each entry of LANGUAGE (a colon-separated list), or
/// else of the first of LC_ALL, LC_MESSAGES and LANG that is set and not
/// empty, each followed by its variants (lang_COUNTRY.CODESET@MODIFIER,
/// lang_COUNTRY@MODIFIER, lang.CODESET@MODIFIER, lang@MODIFIER,
/// lang_COUNTRY.CODESET, lang_COUNTRY, lang.CODESET, lang, as far as the
/// name has those parts), then "C".
std::vector<std::string> language_names();

/// The variants of one locale name, in that order (the name first).
std::vector<std::string> locale_variants(std::string_view locale);

}  // namespace vorn::freedesktop
