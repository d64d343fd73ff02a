// UTF-8 and UTF-16 with surrogate escapes for bytes that are not UTF-8, so
// that argv, the environment and file names survive any round trip byte for
// byte; and simple case folding.

#include "unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace vorn {
namespace {

constexpr char16_t escape_base = 0xdc00;  // byte b (>= 0x80) is U+DC00 + b

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

/// Length of the valid UTF-8 sequence at s (of n bytes), decoded into *cp;
/// 0 when it is not valid (overlong, surrogate, beyond U+10FFFF, cut off).
VORN_HOT size_t decode_one(const unsigned char *s, size_t n, char32_t *cp)
{
    unsigned char lead = s[0];
    size_t len;
    char32_t value, min;
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        len = 2, value = lead & 0x1f, min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        len = 3, value = lead & 0x0f, min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        len = 4, value = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (size_t i = 1; i < len; i++) {
        if (!is_continuation(s[i])) return 0;
        value = (value << 6) | (s[i] & 0x3f);
    }
    if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
    *cp = value;
    return len;
}

/// The UTF-8 form of cp at out; returns the bytes written.
size_t put_utf8(char *out, char32_t cp)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xc0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3f));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xe0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out[2] = static_cast<char>(0x80 | (cp & 0x3f));
        return 3;
    }
    out[0] = static_cast<char>(0xf0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out[3] = static_cast<char>(0x80 | (cp & 0x3f));
    return 4;
}

/// How text becomes UTF-8: an escaped byte is that byte again, a pair one
/// character, and a lone surrogate (that came from no byte) is handed to
/// lone(), which writes what stands for it and returns its length, or
/// returns -1 to fail the conversion. Written into p, room for the
/// longest form (three bytes a unit: a pair's four come from two), *len
/// the bytes written; false where lone() failed (after what came before).
template <typename Lone>
VORN_HOT bool convert_to_utf8(std::u16string_view text, char *p, size_t *len, Lone lone)
{
    *len = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char16_t unit = text[i];
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.size() &&
            text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            *len += put_utf8(p + *len, 0x10000 + ((unit - 0xd800) << 10) + (text[i + 1] - 0xdc00));
            i++;
        } else if (unit >= escape_base + 0x80 && unit <= escape_base + 0xff) {
            p[(*len)++] = static_cast<char>(unit - escape_base);
        } else if (unit >= 0xd800 && unit <= 0xdfff) {
            int n = lone(p + *len);
            if (n < 0) return false;
            *len += static_cast<size_t>(n);
        } else {
            *len += put_utf8(p + *len, unit);
        }
    }
    return true;
}

/// convert_to_utf8 into a string, then cut to what was written.
template <typename Lone>
bool convert_to_utf8(std::u16string_view text, std::string *out, Lone lone)
{
    out->resize(3 * text.size());
    size_t len;
    bool converted = convert_to_utf8(text, out->data(), &len, lone);
    out->resize(len);
    return converted;
}

/// What encode_utf8 writes for a lone surrogate: U+FFFD.
VORN_HOT int replacement(char *at) { return static_cast<int>(put_utf8(at, 0xfffd)); }

}  // namespace

VORN_HOT size_t utf8_to_wide(std::string_view bytes, char16_t *out)
{
    auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t n = bytes.size(), units = 0;
    for (size_t i = 0; i < n;) {
        char32_t cp;
        size_t len = decode_one(s + i, n - i, &cp);
        if (len == 0) {
            out[units++] = static_cast<char16_t>(escape_base + s[i]);
            i++;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[units++] = static_cast<char16_t>(0xd800 + (cp >> 10));
            out[units++] = static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
        } else {
            out[units++] = static_cast<char16_t>(cp);
        }
        i += len;
    }
    return units;
}

VORN_HOT std::u16string utf8_to_wide(std::string_view bytes)
{
    std::u16string out(bytes.size(), u'\0');
    out.resize(utf8_to_wide(bytes, out.data()));
    return out;
}

bool is_utf8(std::string_view bytes)
{
    auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t n = bytes.size();
    // Eight bytes at a time while they are ASCII, as most text is.
    size_t i = 0;
    for (uint64_t word; i + 8 <= n; i += 8) {
        memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080u) break;
    }
    while (i < n) {
        char32_t cp;
        size_t len = s[i] < 0x80 ? 1 : decode_one(s + i, n - i, &cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

VORN_HOT bool wide_to_utf8(std::u16string_view text, std::string *out)
{
    return convert_to_utf8(text, out, [](char *) { return -1; });
}

std::string encode_utf8(std::u16string_view text)
{
    std::string out;
    convert_to_utf8(text, &out, replacement);
    return out;
}

VORN_HOT size_t encode_utf8(std::u16string_view text, char *out)
{
    size_t len;
    convert_to_utf8(text, out, &len, replacement);
    return len;
}

// ---- case folding ------------------------------------------------------

namespace {

struct folding {
    char16_t code;
    char16_t folded;
};

constexpr folding foldings[] = {
#include "casefold_table.inc"
};

}  // namespace

VORN_HOT char16_t fold_case(char16_t ch)
{
    if (ch < 0x80) return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch;
    auto end = std::end(foldings);
    auto found = std::lower_bound(std::begin(foldings), end, ch,
                                  [](const folding &f, char16_t c) { return f.code < c; });
    return found != end && found->code == ch ? found->folded : ch;
}

}  // namespace vorn
