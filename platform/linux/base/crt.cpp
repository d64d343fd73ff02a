// The run-time library's string functions over the platform's 16-bit WCHAR
// (glibc's wchar_t is 32-bit), and its narrow helpers.

#include "base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

VORN_HOT size_t wcslen(const WCHAR *str)
{
    const WCHAR *end = str;
    while (*end) end++;
    return end - str;
}

VORN_HOT WCHAR *wcscpy(WCHAR *dst, const WCHAR *src)
{
    WCHAR *d = dst;
    while ((*d++ = *src++)) {}
    return dst;
}

WCHAR *wcscat(WCHAR *dst, const WCHAR *src)
{
    wcscpy(dst + wcslen(dst), src);
    return dst;
}

WCHAR *wcsncpy(WCHAR *dst, const WCHAR *src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i]; i++) dst[i] = src[i];
    for (; i < n; i++) dst[i] = 0;
    return dst;
}

int wcscmp(const WCHAR *a, const WCHAR *b)
{
    while (*a && *a == *b) a++, b++;
    return (*a > *b) - (*a < *b);
}

int wcsncmp(const WCHAR *a, const WCHAR *b, size_t n)
{
    for (; n; n--, a++, b++) {
        if (*a != *b) return (*a > *b) - (*a < *b);
        if (!*a) break;
    }
    return 0;
}

VORN_HOT WCHAR *wcschr(const WCHAR *str, WCHAR ch)
{
    for (;; str++) {
        if (*str == ch) return const_cast<WCHAR *>(str);
        if (!*str) return nullptr;
    }
}

VORN_HOT WCHAR *wcsrchr(const WCHAR *str, WCHAR ch)
{
    const WCHAR *last = nullptr;
    for (;; str++) {
        if (*str == ch) last = str;
        if (!*str) return const_cast<WCHAR *>(last);
    }
}

VORN_HOT WCHAR *wcspbrk(const WCHAR *str, const WCHAR *accept)
{
    for (; *str; str++) {
        for (const WCHAR *a = accept; *a; a++) {
            if (*str == *a) return const_cast<WCHAR *>(str);
        }
    }
    return nullptr;
}

VORN_HOT WCHAR *_wcsdup(const WCHAR *str)
{
    size_t size = (wcslen(str) + 1) * sizeof(WCHAR);
    auto *copy = static_cast<WCHAR *>(malloc(size));
    if (copy) memcpy(copy, str, size);
    return copy;
}

VORN_HOT char *_strdup(const char *str)
{
    // Not strdup: the trace's copies are the first need of it, and the
    // loader would bind one more function for them.
    size_t size = strlen(str) + 1;
    auto *copy = static_cast<char *>(malloc(size));
    return copy ? static_cast<char *>(memcpy(copy, str, size)) : nullptr;
}

namespace {

/// vsnprintf kept the last byte of a cut text for its terminator: formats
/// the text again to put that byte back. False without memory.
bool restore_last_byte(char *buffer, size_t size, int len, const char *format, va_list args)
{
    char *whole = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (!whole) return false;
    vsnprintf(whole, static_cast<size_t>(len) + 1, format, args);
    buffer[size - 1] = whole[size - 1];
    free(whole);
    return true;
}

}  // namespace

int _vsnprintf(char *buffer, size_t size, const char *format, va_list args)
{
    // The documented function fills the whole buffer when the text is cut,
    // without a terminator, and reports -1; a text of exactly `size` bytes
    // fills it the same way and reports its length.
    va_list again;
    va_copy(again, args);
    int len = vsnprintf(buffer, size, format, args);
    bool cut = len >= 0 && static_cast<size_t>(len) >= size;
    if (cut && size && !restore_last_byte(buffer, size, len, format, again)) len = -1;
    va_end(again);
    if (len < 0 || (cut && static_cast<size_t>(len) > size)) return -1;
    return len;
}

// ---- the wide formatter ------------------------------------------------

namespace {

/// Where formatted text goes: at most size - 1 units and a terminator;
/// beyond that it is only counted.
struct wide_sink {
    WCHAR *buffer;
    size_t size;
    size_t length = 0;

    void put(WCHAR ch)
    {
        if (length + 1 < size) buffer[length] = ch;
        length++;
    }
    void put(std::u16string_view text)
    {
        for (WCHAR ch : text) put(ch);
    }
    void pad(int count)
    {
        for (; count > 0; count--) put(u' ');
    }
};

enum class length_mod { none, hh, h, l, ll, z, j, t, L, i64 };

/// One conversion: %[flags][width][.precision][length]conversion.
struct conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    length_mod length = length_mod::none;
    char type = 0;
};

VORN_HOT const WCHAR *parse_flags(const WCHAR *p, conversion *c)
{
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
        c->flags.push_back(static_cast<char>(*p++));
    }
    return p;
}

/// A decimal number, or '*' taken from the arguments; -1 when absent.
VORN_HOT const WCHAR *parse_count(const WCHAR *p, va_list *args, int *count)
{
    if (*p == '*') {
        *count = va_arg(*args, int);
        return p + 1;
    }
    if (*p < '0' || *p > '9') return p;
    *count = 0;
    while (*p >= '0' && *p <= '9') *count = *count * 10 + (*p++ - '0');
    return p;
}

VORN_HOT const WCHAR *parse_length(const WCHAR *p, length_mod *length)
{
    auto two = [&](WCHAR a, WCHAR b) { return p[0] == a && p[1] == b; };
    if (two('h', 'h')) return *length = length_mod::hh, p + 2;
    if (two('l', 'l')) return *length = length_mod::ll, p + 2;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') return *length = length_mod::i64, p + 3;
    if (p[0] == 'I' && p[1] == '3' && p[2] == '2') return *length = length_mod::none, p + 3;
    switch (*p) {
    case 'h': *length = length_mod::h; return p + 1;
    case 'l': case 'w': *length = length_mod::l; return p + 1;
    case 'z': case 'I': *length = length_mod::z; return p + 1;
    case 'j': *length = length_mod::j; return p + 1;
    case 't': *length = length_mod::t; return p + 1;
    case 'L': *length = length_mod::L; return p + 1;
    default: return p;
    }
}

/// Parses the conversion after a '%'; returns where the text goes on, or
/// null when it is not a conversion this formatter knows.
VORN_HOT const WCHAR *parse_conversion(const WCHAR *p, va_list *args, conversion *c)
{
    p = parse_flags(p, c);
    bool from_argument = *p == '*';
    p = parse_count(p, args, &c->width);
    if (from_argument && c->width < 0) {
        // A negative width from the arguments is the '-' flag.
        c->flags.push_back('-');
        c->width = -c->width;
    }
    if (*p == '.') {
        c->precision = 0;
        p = parse_count(p + 1, args, &c->precision);
        if (c->precision < 0) c->precision = -1;
    }
    p = parse_length(p, &c->length);
    constexpr std::string_view conversions = "diuxXoscCSpeEfFgGaA%";
    if (*p > 0x7f || std::find(conversions.begin(), conversions.end(), *p) == conversions.end())
        return nullptr;
    c->type = static_cast<char>(*p);
    return p + 1;
}

long long signed_argument(length_mod length, va_list *args)
{
    switch (length) {
    case length_mod::hh: return static_cast<signed char>(va_arg(*args, int));
    case length_mod::h: return static_cast<short>(va_arg(*args, int));
    case length_mod::l: return va_arg(*args, long);
    case length_mod::ll: case length_mod::i64: return va_arg(*args, long long);
    case length_mod::z: case length_mod::t: return va_arg(*args, ptrdiff_t);
    case length_mod::j: return va_arg(*args, intmax_t);
    default: return va_arg(*args, int);
    }
}

unsigned long long unsigned_argument(length_mod length, va_list *args)
{
    switch (length) {
    case length_mod::hh: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case length_mod::h: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case length_mod::l: return va_arg(*args, unsigned long);
    case length_mod::ll: case length_mod::i64: return va_arg(*args, unsigned long long);
    case length_mod::z: case length_mod::t: return va_arg(*args, size_t);
    case length_mod::j: return va_arg(*args, uintmax_t);
    default: return va_arg(*args, unsigned);
    }
}

/// The narrow printf format of c, with a length of its own choosing.
std::string narrow_spec(const conversion &c, const char *length)
{
    // Appended piece by piece: GCC 12 inlines the insert that "%" + flags
    // would make and warns of an overlapping memcpy that cannot happen.
    std::string format_text(1, '%');
    format_text += c.flags;
    if (c.width >= 0) format_text += std::to_string(c.width);
    if (c.precision >= 0) {
        format_text += '.';
        format_text += std::to_string(c.precision);
    }
    format_text += length;
    format_text += c.type;
    return format_text;
}

void put_ascii(wide_sink *out, const char *text)
{
    for (; *text; text++) out->put(static_cast<WCHAR>(static_cast<unsigned char>(*text)));
}

void format_integer(wide_sink *out, const conversion &c, va_list *args)
{
    char text[128];
    std::string format_text = narrow_spec(c, "ll");
    if (c.type == 'd' || c.type == 'i') {
        snprintf(text, sizeof(text), format_text.c_str(), signed_argument(c.length, args));
    } else {
        snprintf(text, sizeof(text), format_text.c_str(), unsigned_argument(c.length, args));
    }
    put_ascii(out, text);
}

void format_float(wide_sink *out, const conversion &c, va_list *args)
{
    // Up to a few hundred digits for %f of a large value.
    char text[512];
    if (c.length == length_mod::L) {
        snprintf(text, sizeof(text), narrow_spec(c, "L").c_str(), va_arg(*args, long double));
    } else {
        snprintf(text, sizeof(text), narrow_spec(c, "").c_str(), va_arg(*args, double));
    }
    put_ascii(out, text);
}

/// Text padded to the width, on the left unless the '-' flag is given.
VORN_HOT void put_padded(wide_sink *out, const conversion &c, std::u16string_view text)
{
    int fill = c.width - static_cast<int>(text.size());
    bool left = c.flags.find('-') != std::string::npos;
    if (!left) out->pad(fill);
    out->put(text);
    if (left) out->pad(fill);
}

/// In the wide formatter, %s and %c are wide and the h forms narrow; the
/// capital forms are the other width of the plain ones.
VORN_HOT bool is_narrow(const conversion &c)
{
    return c.length == length_mod::h || c.type == 'S' || c.type == 'C';
}

VORN_HOT void format_string(wide_sink *out, const conversion &c, va_list *args)
{
    // With a precision the string need not be terminated: read no further.
    size_t limit = c.precision >= 0 ? static_cast<size_t>(c.precision) : SIZE_MAX;
    if (is_narrow(c)) {
        const char *s = va_arg(*args, const char *);
        if (!s) s = "(null)";
        std::u16string text = vorn::utf8_to_wide(std::string_view(s, strnlen(s, limit)));
        if (text.size() > limit) text.resize(limit);
        put_padded(out, c, text);
        return;
    }
    const WCHAR *s = va_arg(*args, const WCHAR *);
    if (!s) s = u"(null)";
    size_t len = 0;
    while (len < limit && s[len]) len++;
    put_padded(out, c, std::u16string_view(s, len));
}

void format_char(wide_sink *out, const conversion &c, va_list *args)
{
    int value = va_arg(*args, int);
    std::u16string text;
    if (is_narrow(c)) {
        char byte = static_cast<char>(value);
        text = vorn::utf8_to_wide(std::string_view(&byte, 1));
    } else {
        text.push_back(static_cast<WCHAR>(value));
    }
    put_padded(out, c, text);
}

void format_pointer(wide_sink *out, const conversion &c, va_list *args)
{
    // As the Windows run-time library writes it: every hex digit, no 0x.
    char text[32];
    snprintf(text, sizeof(text), "%0*llX", static_cast<int>(2 * sizeof(void *)),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(*args, void *))));
    put_padded(out, c, vorn::utf8_to_wide(text));
}

VORN_HOT void format_one(wide_sink *out, const conversion &c, va_list *args)
{
    switch (c.type) {
    case '%': out->put(u'%'); break;
    case 's': case 'S': format_string(out, c, args); break;
    case 'c': case 'C': format_char(out, c, args); break;
    case 'p': format_pointer(out, c, args); break;
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': format_integer(out, c, args); break;
    default: format_float(out, c, args); break;
    }
}

}  // namespace

VORN_HOT int vswprintf(WCHAR *buffer, size_t size, const WCHAR *format, va_list args)
{
    wide_sink out{buffer, size};
    va_list ap;
    va_copy(ap, args);
    for (const WCHAR *p = format; *p;) {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        conversion c;
        const WCHAR *next = parse_conversion(p + 1, &ap, &c);
        if (!next) {
            // Not a conversion (%n among them): the text stays as it is.
            out.put(*p++);
            continue;
        }
        format_one(&out, c, &ap);
        p = next;
    }
    va_end(ap);
    if (size) buffer[out.length < size ? out.length : size - 1] = 0;
    return out.length < size ? static_cast<int>(out.length) : -1;
}

VORN_HOT int swprintf(WCHAR *buffer, size_t size, const WCHAR *format, ...)
{
    va_list args;
    va_start(args, format);
    int len = vswprintf(buffer, size, format, args);
    va_end(args);
    return len;
}
