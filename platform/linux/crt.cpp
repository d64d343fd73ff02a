// The run-time library's string functions over the platform's 16-bit WCHAR
// (glibc's wchar_t is 32-bit), and its narrow helpers.

#include "platform.h"

#include <cstdio>
#include <cstring>

size_t wcslen(const WCHAR *str)
{
    const WCHAR *end = str;
    while (*end) end++;
    return end - str;
}

WCHAR *wcscpy(WCHAR *dst, const WCHAR *src)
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

WCHAR *wcschr(const WCHAR *str, WCHAR ch)
{
    for (;; str++) {
        if (*str == ch) return const_cast<WCHAR *>(str);
        if (!*str) return nullptr;
    }
}

WCHAR *wcsrchr(const WCHAR *str, WCHAR ch)
{
    const WCHAR *last = nullptr;
    for (;; str++) {
        if (*str == ch) last = str;
        if (!*str) return const_cast<WCHAR *>(last);
    }
}

WCHAR *wcspbrk(const WCHAR *str, const WCHAR *accept)
{
    for (; *str; str++) {
        for (const WCHAR *a = accept; *a; a++) {
            if (*str == *a) return const_cast<WCHAR *>(str);
        }
    }
    return nullptr;
}

WCHAR *_wcsdup(const WCHAR *str)
{
    size_t size = (wcslen(str) + 1) * sizeof(WCHAR);
    auto *copy = static_cast<WCHAR *>(malloc(size));
    if (copy) memcpy(copy, str, size);
    return copy;
}

char *_strdup(const char *str) { return strdup(str); }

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
