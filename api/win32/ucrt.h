// The run-time library functions the launcher uses, over the platform's
// 16-bit WCHAR. glibc's wchar_t functions are 32-bit and never see launcher
// strings; these overloads take char16_t and so never collide with them.
#pragma once

#include "win32/windef.h"

#include <cstdarg>
#include <cstdlib>

size_t wcslen(const WCHAR *str);
WCHAR *wcscpy(WCHAR *dst, const WCHAR *src);
WCHAR *wcscat(WCHAR *dst, const WCHAR *src);
WCHAR *wcsncpy(WCHAR *dst, const WCHAR *src, size_t n);
int wcscmp(const WCHAR *a, const WCHAR *b);
int wcsncmp(const WCHAR *a, const WCHAR *b, size_t n);
WCHAR *wcschr(const WCHAR *str, WCHAR ch);
WCHAR *wcsrchr(const WCHAR *str, WCHAR ch);
WCHAR *wcspbrk(const WCHAR *str, const WCHAR *accept);
WCHAR *_wcsdup(const WCHAR *str);
char *_strdup(const char *str);

/// The wide formatter with a size in characters, with the legacy rule that
/// %s and %c take wide arguments (%hs, %hc narrow ones). Always terminates
/// when size > 0; returns the characters written, or -1 when the text did
/// not fit (the buffer then holds the text cut to size - 1).
int swprintf(WCHAR *buffer, size_t size, const WCHAR *format, ...);
int vswprintf(WCHAR *buffer, size_t size, const WCHAR *format, va_list args);

/// Formats at most size bytes; returns the length, or -1 when cut (no
/// terminator is written then, as the documented function does).
int _vsnprintf(char *buffer, size_t size, const char *format, va_list args);
