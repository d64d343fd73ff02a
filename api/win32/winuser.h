// user32: string resources and show commands.
#pragma once

#include "win32/windef.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

/// Copies string resource uID of the user's language (falling back to the
/// primary language's neutral entry, then English) into lpBuffer, at most
/// cchBufferMax - 1 characters and a terminator; returns the characters
/// copied, 0 with ERROR_RESOURCE_NAME_NOT_FOUND when absent.
/// With cchBufferMax 0, stores a read-only pointer to the resource in
/// *(LPCWSTR *)lpBuffer and returns its length.
int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

/// One string of the executable's string table. The build links the table
/// (programs/start/messages.cpp) into the executable as __vorn_string_table,
/// the counterpart of a resource section; LoadStringW reads it. The texts
/// lie end to end in __vorn_string_texts, in the order of the table, each
/// with its terminator: the table holds no pointer for the loader to write.
struct VORN_STRING_RESOURCE {
    LANGID language;
    UINT id;
    /// Characters of its text, the terminator included.
    UINT size;
};
extern "C" const VORN_STRING_RESOURCE __vorn_string_table[];
extern "C" const size_t __vorn_string_table_count;
extern "C" const WCHAR __vorn_string_texts[];
