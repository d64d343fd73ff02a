// The base types of the Windows-style API that start is written against.
// Declared from the documented API; the sizes are this LP64 build's own.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned short USHORT;
typedef uint32_t DWORD;
// Fixed at 32 bits because long has 64 in an LP64 build; the interlocked operations work on this
// width.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t UINT_PTR;
typedef size_t SIZE_T;
typedef DWORD LCID;
typedef WORD LANGID;

typedef char CHAR;
// Literals for it are written u"...", since L"..." gives 32-bit wchar_t here.
typedef char16_t WCHAR;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef BOOL *LPBOOL;
typedef DWORD *LPDWORD;
typedef void *LPVOID;
typedef const void *LPCVOID;

typedef void *HANDLE;
typedef HANDLE *PHANDLE;
// Pointers to distinct structures, so the compiler rejects an HWND given for an HINSTANCE; HANDLE,
// being void *, accepts either.
typedef struct vorn_module *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct vorn_window *HWND;
typedef struct vorn_key *HKEY;
typedef struct vorn_icon *HICON;
typedef void *HLOCAL;
typedef LONG_PTR (*FARPROC)(void);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260

// Going through LONG_PTR widens -1 to pointer size, so all 64 bits are set.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// The sublanguage sits above ten bits of primary language: primary 0x09 with sub 0x01 gives
// 0x0409.
#define MAKELANGID(primary, sub) ((LANGID)((((WORD)(sub)) << 10) | (WORD)(primary)))
#define PRIMARYLANGID(lang) ((WORD)(lang) & 0x3ff)
#define SUBLANGID(lang) ((WORD)(lang) >> 10)

#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
// The cast to WORD drops everything above bit 31: 0x12345678 gives 0x1234.
#define HIWORD(l) ((WORD)((DWORD_PTR)(l) >> 16))

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
