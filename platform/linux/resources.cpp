// String resources: LoadStringW over the string table that the build links
// into the executable, in the user's language as gettext would choose it.

#include "platform.h"
#include "vorn/debug.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

VORN_DEFAULT_DEBUG_CHANNEL(resource);

namespace {

// ---- locale names to LANGIDs -------------------------------------------

struct language_name {
    // In place, not a pointer: the loader writes over a table of pointers
    // at every start, and this one is seldom read.
    char name[8];  // "ll" or "ll_CC"
    LANGID id;
};

// A language alone maps to its neutral entry, except where the table's
// convention is a country's entry (nb, no, pt, zh).
constexpr language_name languages[] = {
    {"ar", 0x0001}, {"ast", 0x8018}, {"ca", 0x0003}, {"cs", 0x0005}, {"da", 0x0006},
    {"de", 0x0007}, {"en", 0x0009}, {"es", 0x000a}, {"fi", 0x000b}, {"fr", 0x000c},
    {"he", 0x000d}, {"iw", 0x000d}, {"hu", 0x000e}, {"it", 0x0010}, {"ja", 0x0011},
    {"ko", 0x0012}, {"nl", 0x0013}, {"pl", 0x0015}, {"ro", 0x0018}, {"ru", 0x0019},
    {"hr", 0x001a}, {"sv", 0x001d}, {"tr", 0x001f}, {"uk", 0x0022}, {"sl", 0x0024},
    {"lt", 0x0027}, {"ka", 0x0037}, {"nb", 0x0414}, {"no", 0x0414}, {"nn", 0x0814},
    {"pt", 0x0816}, {"zh", 0x0804},
};

constexpr language_name countries[] = {
    {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0c01}, {"ar_LY", 0x1001},
    {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1c01}, {"ar_OM", 0x2001},
    {"ar_YE", 0x2401}, {"ar_SY", 0x2801}, {"ar_JO", 0x2c01}, {"ar_LB", 0x3001},
    {"ar_KW", 0x3401}, {"ar_AE", 0x3801}, {"ar_BH", 0x3c01}, {"ar_QA", 0x4001},
    {"ast_ES", 0x8018}, {"ca_ES", 0x0403}, {"cs_CZ", 0x0405}, {"da_DK", 0x0406},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0c07}, {"de_LU", 0x1007},
    {"de_LI", 0x1407}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0c09},
    {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1c09},
    {"en_IN", 0x4009}, {"es_ES", 0x0c0a}, {"es_MX", 0x080a}, {"es_GT", 0x100a},
    {"es_CR", 0x140a}, {"es_PA", 0x180a}, {"es_DO", 0x1c0a}, {"es_VE", 0x200a},
    {"es_CO", 0x240a}, {"es_PE", 0x280a}, {"es_AR", 0x2c0a}, {"es_EC", 0x300a},
    {"es_CL", 0x340a}, {"es_UY", 0x380a}, {"es_US", 0x540a}, {"fi_FI", 0x040b},
    {"fr_FR", 0x040c}, {"fr_BE", 0x080c}, {"fr_CA", 0x0c0c}, {"fr_CH", 0x100c},
    {"fr_LU", 0x140c}, {"he_IL", 0x040d}, {"iw_IL", 0x040d}, {"hu_HU", 0x040e},
    {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412},
    {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"nb_NO", 0x0414}, {"no_NO", 0x0414},
    {"nn_NO", 0x0814}, {"pl_PL", 0x0415}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"ro_RO", 0x0418}, {"ro_MD", 0x0818}, {"ru_RU", 0x0419}, {"ru_MD", 0x0819},
    {"hr_HR", 0x041a}, {"hr_BA", 0x101a}, {"sv_SE", 0x041d}, {"sv_FI", 0x081d},
    {"tr_TR", 0x041f}, {"uk_UA", 0x0422}, {"sl_SI", 0x0424}, {"lt_LT", 0x0427},
    {"ka_GE", 0x0437}, {"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"zh_HK", 0x0c04},
    {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
};

constexpr LANGID english = 0x0009;

VORN_HOT LANGID find_name(const language_name *table, size_t count, std::string_view name)
{
    for (size_t i = 0; i < count; i++) {
        if (name == table[i].name) return table[i].id;
    }
    return 0;
}

/// The LANGID of a locale name (ll[_CC][.codeset][@modifier]); 0 when the
/// language is unknown. An unknown country gives the language's entry.
VORN_HOT LANGID langid_of_locale(std::string_view value)
{
    std::string_view name = value.substr(0, value.find_first_of(".@"));
    if (LANGID id = find_name(countries, std::size(countries), name)) return id;
    return find_name(languages, std::size(languages), name.substr(0, name.find('_')));
}

/// Chinese without a table entry of its own falls to the script its
/// region writes: traditional for Taiwan, Hong Kong and Macao.
LANGID chinese_fallback(LANGID id)
{
    WORD sub = SUBLANGID(id);
    return sub == 0x01 || sub == 0x03 || sub == 0x05 ? 0x0404 : 0x0804;
}

/// The usual entry of a language whose table convention is a country's
/// (Norwegian Bokmål, Portuguese of Portugal, Chinese by script); 0 for
/// the others.
LANGID usual_country(LANGID id)
{
    switch (PRIMARYLANGID(id)) {
    case 0x04: return chinese_fallback(id);
    case 0x14: return 0x0414;
    case 0x16: return 0x0816;
    default: return 0;
    }
}

/// What the table has for id: the exact entry, its primary language's
/// neutral one, or the language's usual country; 0 when none of them.
VORN_HOT LANGID best_available(LANGID id, bool (*table_has)(LANGID))
{
    if (!id) return 0;
    if (table_has(id)) return id;
    // Asturian's id borrows Romanian's primary number: no neutral step.
    if (id == 0x8018) return 0;
    if (table_has(PRIMARYLANGID(id))) return PRIMARYLANGID(id);
    LANGID usual = usual_country(id);
    return usual && table_has(usual) ? usual : 0;
}

VORN_HOT bool is_c_locale(std::string_view value)
{
    std::string_view name = value.substr(0, value.find_first_of(".@"));
    return name == "C" || name == "POSIX";
}

/// The messages locale, as gettext reads it: the first of LC_ALL,
/// LC_MESSAGES and LANG that is set and not empty; "C" when none is.
VORN_HOT std::string_view messages_locale(const char *(*getenv)(const char *))
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = getenv(name);
        if (value && *value) return value;
    }
    return "C";
}

/// The first entry of the colon-separated LANGUAGE list that the table has.
VORN_HOT LANGID from_language_list(const char *list, bool (*table_has)(LANGID))
{
    std::string_view rest(list ? list : "");
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (LANGID id = best_available(langid_of_locale(entry), table_has)) return id;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return 0;
}

// ---- the table ---------------------------------------------------------

/// The text of the table's entry for language and id; null when it has none.
VORN_HOT const WCHAR *find_string(LANGID language, UINT id)
{
    const WCHAR *text = __vorn_string_texts;
    for (size_t i = 0; i < __vorn_string_table_count; i++) {
        const auto &entry = __vorn_string_table[i];
        if (entry.language == language && entry.id == id) return text;
        text += entry.size;
    }
    return nullptr;
}

VORN_HOT bool table_has_language(LANGID language)
{
    for (size_t i = 0; i < __vorn_string_table_count; i++) {
        if (__vorn_string_table[i].language == language) return true;
    }
    return false;
}

VORN_HOT const char *process_getenv(const char *name) { return getenv(name); }

VORN_HOT LANGID process_language()
{
    // Chosen once: the environment that matters is the one start was given.
    // Not a static with a guard: the guard's code lies on a page of the C++
    // run time that nothing else of a launch touches, and any thread that
    // chooses at the same time chooses the same.
    VORN_READ_FIRST static constinit std::atomic<LANGID> language{0};
    LANGID id = language.load(std::memory_order_relaxed);
    if (!id) {
        id = vorn::choose_language(process_getenv, table_has_language);
        language.store(id, std::memory_order_relaxed);
    }
    return id;
}

/// The text in the process's language, else its neutral one, else English.
VORN_HOT const WCHAR *find_in_language(UINT id)
{
    LANGID language = process_language();
    for (LANGID candidate : {language, static_cast<LANGID>(PRIMARYLANGID(language)), english}) {
        if (const WCHAR *text = find_string(candidate, id)) return text;
    }
    return nullptr;
}

}  // namespace

namespace vorn {

VORN_HOT LANGID choose_language(const char *(*getenv)(const char *), bool (*table_has)(LANGID))
{
    std::string_view locale = messages_locale(getenv);
    // As gettext does: in the C locale, LANGUAGE is not looked at.
    if (is_c_locale(locale)) return english;
    if (LANGID id = from_language_list(getenv("LANGUAGE"), table_has)) return id;
    LANGID id = best_available(langid_of_locale(locale), table_has);
    return id ? id : english;
}

}  // namespace vorn

VORN_HOT int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size)
{
    if (instance != vorn::main_module()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    if (!buffer || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR *text = find_in_language(id);
    TRACE("(%p, %u, %p, %d) language %04x: %s\n", instance, id, buffer, size, process_language(),
          text ? "found" : "missing");
    if (!text) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    int len = static_cast<int>(wcslen(text));
    if (size == 0) {
        // The read-only form: a pointer to the resource itself.
        *reinterpret_cast<const WCHAR **>(buffer) = text;
        return len;
    }
    if (len > size - 1) len = size - 1;
    memcpy(buffer, text, len * sizeof(WCHAR));
    buffer[len] = 0;
    return len;
}
