// National language support: the code page of the locale's character set,
// the conversions between UTF-16 and code pages (UTF-8 by our own codec, the
// others by iconv), and string comparison. The code pages are the console's:
// their lines stay on its channel.

#include "platform.h"
#include "vorn/debug.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

VORN_DEFAULT_DEBUG_CHANNEL(console);

namespace {

// ---- code pages --------------------------------------------------------

struct code_page {
    UINT id;
    // In place, not pointers: a table of pointers is written over by the
    // loader at every start, a table of characters is only read.
    char iconv_name[16];  // also the code set's name in a locale
    char aliases[32];     // other names, normalised, separated by spaces
};

// Windows' own numbers where it has one. The few code sets that Windows
// lacks get numbers of the ISO 8859 pattern, or ones of the platform's own
// (65100 and up).
constexpr code_page code_pages[] = {
    {CP_UTF8, "UTF-8", "utf8"},
    {20127, "ANSI_X3.4-1968", "ascii usascii ansix341968 646"},
    {28591, "ISO-8859-1", "iso88591 latin1"},
    {28592, "ISO-8859-2", "iso88592 latin2"},
    {28593, "ISO-8859-3", "iso88593"},
    {28594, "ISO-8859-4", "iso88594"},
    {28595, "ISO-8859-5", "iso88595"},
    {28596, "ISO-8859-6", "iso88596"},
    {28597, "ISO-8859-7", "iso88597"},
    {28598, "ISO-8859-8", "iso88598"},
    {28599, "ISO-8859-9", "iso88599 latin5"},
    {28600, "ISO-8859-10", "iso885910"},
    {28603, "ISO-8859-13", "iso885913"},
    {28604, "ISO-8859-14", "iso885914"},
    {28605, "ISO-8859-15", "iso885915 latin9"},
    {28606, "ISO-8859-16", "iso885916"},
    {20866, "KOI8-R", "koi8r"},
    {21866, "KOI8-U", "koi8u"},
    {866, "IBM866", "ibm866 cp866"},
    {874, "TIS-620", "tis620 cp874"},
    {932, "SHIFT_JIS", "sjis shiftjis cp932"},
    {936, "GBK", "gbk gb2312 cp936 euccn"},
    {949, "UHC", "uhc cp949"},
    {950, "BIG5", "big5 cp950"},
    {951, "BIG5-HKSCS", "big5hkscs"},
    {1250, "CP1250", "cp1250 windows1250"},
    {1251, "CP1251", "cp1251 windows1251"},
    {1252, "CP1252", "cp1252 windows1252"},
    {1253, "CP1253", "cp1253 windows1253"},
    {1254, "CP1254", "cp1254 windows1254"},
    {1255, "CP1255", "cp1255 windows1255"},
    {1256, "CP1256", "cp1256 windows1256"},
    {1257, "CP1257", "cp1257 windows1257"},
    {1258, "CP1258", "cp1258 windows1258"},
    {20932, "EUC-JP", "eucjp ujis"},
    {51949, "EUC-KR", "euckr"},
    {51950, "EUC-TW", "euctw"},
    {54936, "GB18030", "gb18030"},
    {65100, "GEORGIAN-PS", "georgianps"},
    {65101, "ARMSCII-8", "armscii8"},
    {65102, "KOI8-T", "koi8t"},
    {65103, "TCVN5712-1", "tcvn tcvn57121 tcvn5712"},
};

// glibc's default code set for a locale named without one, where it is not
// ISO-8859-1. A country entry is tried before its language's.
struct default_code_set {
    char locale[8];
    UINT code_page;
};

constexpr default_code_set default_code_sets[] = {
    {"ar", 28596}, {"be", 1251}, {"bg", 1251}, {"bs", 28592}, {"cs", 28592},
    {"cy", 28604}, {"el", 28597}, {"he", 28598}, {"iw", 28598}, {"hr", 28592},
    {"hu", 28592}, {"hy", 65101}, {"ja", 20932}, {"ka", 65100}, {"ko", 51949},
    {"ku", 28599}, {"lg", 28600}, {"lt", 28603}, {"lv", 28603}, {"mi", 28603},
    {"mk", 28595}, {"mt", 28593}, {"pl", 28592}, {"ro", 28592}, {"ru", 28595},
    {"ru_UA", 21866}, {"sk", 28592}, {"sl", 28592}, {"tg", 65102}, {"th", 874},
    {"tr", 28599}, {"uk", 21866}, {"yi", 1255}, {"zh", 936}, {"zh_TW", 950},
    {"zh_HK", 951},
};

/// Lower case, letters and digits only, as glibc compares code set names.
VORN_HOT std::string normalise_code_set(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    }
    return out;
}

VORN_HOT bool has_word(const char *words, const std::string &word)
{
    std::string_view list(words);
    for (size_t pos = 0; pos < list.size();) {
        size_t end = list.find(' ', pos);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(pos, end - pos) == word) return true;
        pos = end + 1;
    }
    return false;
}

VORN_HOT const code_page *find_code_page(UINT id)
{
    for (auto &cp : code_pages) {
        if (cp.id == id) return &cp;
    }
    return nullptr;
}

VORN_HOT UINT code_page_of_code_set(std::string_view name)
{
    std::string wanted = normalise_code_set(name);
    for (auto &cp : code_pages) {
        if (has_word(cp.aliases, wanted)) return cp.id;
    }
    WARN("unknown code set %s, taken as UTF-8\n", std::string(name).c_str());
    return CP_UTF8;
}

UINT default_code_page(std::string_view language_and_country)
{
    std::string_view language = language_and_country.substr(0, language_and_country.find('_'));
    for (auto key : {language_and_country, language}) {
        for (auto &entry : default_code_sets) {
            if (key == entry.locale) return entry.code_page;
        }
    }
    return 28591;
}

/// The code page that a locale value (language[_COUNTRY][.codeset][@modifier])
/// names, whether or not that locale is installed.
VORN_HOT UINT code_page_of_locale(std::string_view value)
{
    size_t at = value.find('@');
    std::string_view modifier = at == std::string_view::npos ? "" : value.substr(at + 1);
    std::string_view name = value.substr(0, at);
    size_t dot = name.find('.');
    if (dot != std::string_view::npos) return code_page_of_code_set(name.substr(dot + 1));
    if (name == "C" || name == "POSIX") return CP_UTF8;
    if (modifier == "euro") return 28605;
    return default_code_page(name);
}

VORN_HOT const char *ctype_locale()
{
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}

// ---- conversions through iconv -----------------------------------------

// iconv's side of the conversions: UCS-4 in the machine's order, which
// glibc converts by itself, where UTF-16 is a module that iconv_open loads
// (nine system calls more). start converts at load when the locale's code
// set is not UTF-8, to render its out-of-memory message.
constexpr const char *iconv_wide = "WCHAR_T";
static_assert(sizeof(wchar_t) == sizeof(char32_t));

bool is_escaped_byte(char16_t unit) { return unit >= 0xdc80 && unit <= 0xdcff; }
bool is_high_surrogate(char16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

/// Units of text from pos on that iconv can take whole: no escaped byte and
/// no lone surrogate.
size_t clean_run(std::u16string_view text, size_t pos)
{
    size_t i = pos;
    while (i < text.size()) {
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            i += 2;
        } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
            break;
        } else {
            i++;
        }
    }
    return i - pos;
}

/// One iconv call's worth, growing out as needed. Returns the errno that
/// stopped it (0 when all input was taken).
int iconv_into(iconv_t cd, char **in, size_t *in_left, std::string *out)
{
    for (;;) {
        size_t used = out->size();
        out->resize(used + *in_left * 4 + 16);
        char *dst = out->data() + used;
        size_t dst_left = out->size() - used;
        size_t r = iconv(cd, in, in_left, &dst, &dst_left);
        int err = r == static_cast<size_t>(-1) ? errno : 0;
        out->resize(out->size() - dst_left);
        if (err != E2BIG) return err;
    }
}

/// Flushes a stateful encoding back to its initial state.
void iconv_reset(iconv_t cd, std::string *out)
{
    char buffer[16];
    char *dst = buffer;
    size_t left = sizeof(buffer);
    iconv(cd, nullptr, nullptr, &dst, &left);
    out->append(buffer, sizeof(buffer) - left);
}

struct encode_state {
    iconv_t cd;
    std::string_view default_char;
    bool used_default = false;
    std::string out;
};

/// The invisible marks that only steer the direction of a line (a
/// left-to-right mark in a right-to-left message, say): where the target
/// has no byte for one, leaving it out keeps the text as it reads, where a
/// default character would show in the middle of it.
bool is_direction_mark(char16_t ch)
{
    return ch == 0x061c || ch == 0x200e || ch == 0x200f || (ch >= 0x202a && ch <= 0x202e) ||
           (ch >= 0x2066 && ch <= 0x2069);
}

/// The characters of a clean run, as iconv reads them.
std::u32string code_points(std::u16string_view run)
{
    std::u32string chars;
    chars.reserve(run.size());
    for (size_t i = 0; i < run.size(); i++) {
        char32_t ch = run[i];
        if (is_high_surrogate(run[i])) ch = 0x10000 + ((ch - 0xd800) << 10) + (run[++i] - 0xdc00);
        chars.push_back(ch);
    }
    return chars;
}

/// Converts a clean run; a character the target lacks becomes the default.
void encode_run(encode_state *state, std::u16string_view run)
{
    std::u32string chars = code_points(run);
    char *in = reinterpret_cast<char *>(chars.data());
    size_t in_left = chars.size() * sizeof(char32_t);
    while (in_left) {
        if (iconv_into(state->cd, &in, &in_left, &state->out) == 0) break;
        // EILSEQ: not in the target. Skip the character.
        char32_t ch;
        memcpy(&ch, in, sizeof(ch));
        in += sizeof(ch);
        in_left -= sizeof(ch);
        if (ch <= 0xffff && is_direction_mark(static_cast<char16_t>(ch))) continue;
        state->out.append(state->default_char);
        state->used_default = true;
    }
    iconv_reset(state->cd, &state->out);
}

void encode_with_iconv(encode_state *state, std::u16string_view text)
{
    for (size_t i = 0; i < text.size();) {
        size_t run = clean_run(text, i);
        if (run) {
            encode_run(state, text.substr(i, run));
            i += run;
        } else if (is_escaped_byte(text[i])) {
            state->out.push_back(static_cast<char>(text[i++] - 0xdc00));
        } else {
            state->out.append(state->default_char);
            state->used_default = true;
            i++;
        }
    }
}

/// Decodes bytes; a byte that is not of the code set becomes its escape.
std::u16string decode_with_iconv(iconv_t cd, std::string_view bytes)
{
    std::string wide;
    char *in = const_cast<char *>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left) {
        if (iconv_into(cd, &in, &in_left, &wide) == 0) break;
        auto byte = static_cast<unsigned char>(*in);
        char32_t escape = byte >= 0x80 ? 0xdc00 + byte : 0xfffd;
        wide.append(reinterpret_cast<const char *>(&escape), sizeof(escape));
        in++;
        in_left--;
    }
    std::u16string out;
    out.reserve(wide.size() / sizeof(char32_t));
    for (size_t i = 0; i + sizeof(char32_t) <= wide.size(); i += sizeof(char32_t)) {
        char32_t ch;
        memcpy(&ch, wide.data() + i, sizeof(ch));
        if (ch >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xd800 + ((ch - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + ((ch - 0x10000) & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(ch));
        }
    }
    return out;
}

// ---- the two calls' shared checks --------------------------------------

VORN_HOT UINT resolve_code_page(UINT code_page)
{
    return code_page == CP_ACP || code_page == CP_OEMCP ? GetOEMCP() : code_page;
}

/// Checks the arguments both conversions share and resolves the code page;
/// nullptr (with the last error) on bad ones. CP_UTF8 gives a code_page
/// entry too.
VORN_HOT const code_page *checked_code_page(UINT *code_page, DWORD flags, const void *src,
                                            int src_len, const void *dst, int dst_len)
{
    if (!src || src_len == 0 || src_len < -1 || dst_len < 0 || (dst_len && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags) {
        SetLastError(ERROR_INVALID_FLAGS);
        return nullptr;
    }
    *code_page = resolve_code_page(*code_page);
    const struct code_page *cp = find_code_page(*code_page);
    if (!cp) SetLastError(ERROR_INVALID_PARAMETER);
    return cp;
}

/// The documented result: the size when asked for it, else the count
/// copied, or 0 with ERROR_INSUFFICIENT_BUFFER.
template <typename Char>
int deliver(const std::basic_string<Char> &text, Char *dst, int dst_len)
{
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    int len = static_cast<int>(text.size());
    if (dst_len == 0) return len;
    if (len > dst_len) {
        memcpy(dst, text.data(), dst_len * sizeof(Char));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(dst, text.data(), len * sizeof(Char));
    return len;
}

// ---- comparison --------------------------------------------------------

/// The locales a caller may name: the pseudo-locales and any plain LCID
/// (a language and a sort order). Every one compares the same way.
bool is_known_locale(LCID locale) { return locale < 0x100000; }

VORN_HOT std::u16string_view counted(LPCWSTR str, int count)
{
    return std::u16string_view(str, count < 0 ? wcslen(str) : static_cast<size_t>(count));
}

}  // namespace

VORN_HOT UINT WINAPI GetOEMCP(void)
{
    const char *locale = ctype_locale();
    return locale ? code_page_of_locale(locale) : CP_UTF8;
}

// The console and the programs around it share one character set.
UINT WINAPI GetACP(void) { return GetOEMCP(); }

VORN_HOT int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_len,
                                        LPSTR dst, int dst_len, LPCSTR default_char,
                                        LPBOOL used_default_char)
{
    const struct code_page *cp = checked_code_page(&code_page, flags, src, src_len, dst, dst_len);
    if (!cp) return 0;
    if (code_page == CP_UTF8 && (default_char || used_default_char)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: the terminator is converted too.
    std::u16string_view text(src, src_len < 0 ? wcslen(src) + 1 : src_len);
    if (code_page == CP_UTF8) {
        // With room for the longest form, straight into the caller's
        // buffer: without memory of its own, as start renders the message
        // of memory run out.
        if (text.size() <= static_cast<size_t>(dst_len) / 3)
            return static_cast<int>(vorn::encode_utf8(text, dst));
        return deliver(vorn::encode_utf8(text), dst, dst_len);
    }

    iconv_t cd = iconv_open(cp->iconv_name, iconv_wide);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        vorn::set_last_error_from_errno(errno);
        return 0;
    }
    // The default is one character, a single byte in the code pages here.
    std::string_view fallback = default_char && *default_char ? std::string_view(default_char, 1) : "?";
    encode_state state{cd, fallback, false, {}};
    encode_with_iconv(&state, text);
    iconv_close(cd);
    if (used_default_char) *used_default_char = state.used_default;
    return deliver(state.out, dst, dst_len);
}

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_len, LPWSTR dst,
                               int dst_len)
{
    const struct code_page *cp = checked_code_page(&code_page, flags, src, src_len, dst, dst_len);
    if (!cp) return 0;
    std::string_view bytes(src, src_len < 0 ? strlen(src) + 1 : src_len);
    if (code_page == CP_UTF8) return deliver(vorn::utf8_to_wide(bytes), dst, dst_len);

    iconv_t cd = iconv_open(iconv_wide, cp->iconv_name);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        vorn::set_last_error_from_errno(errno);
        return 0;
    }
    std::u16string text = decode_with_iconv(cd, bytes);
    iconv_close(cd);
    return deliver(text, dst, dst_len);
}

VORN_HOT int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR str1, int count1, LPCWSTR str2,
                          int count2)
{
    if (!str1 || !str2 || !is_known_locale(locale)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~static_cast<DWORD>(NORM_IGNORECASE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::u16string_view a = counted(str1, count1), b = counted(str2, count2);
    bool fold = flags & NORM_IGNORECASE;
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; i++) {
        char16_t x = a[i], y = b[i];
        // Equal units fold alike: only a difference asks for the folding.
        if (x == y) continue;
        if (fold) x = vorn::fold_case(x), y = vorn::fold_case(y);
        if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    if (a.size() == b.size()) return CSTR_EQUAL;
    return a.size() < b.size() ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}
