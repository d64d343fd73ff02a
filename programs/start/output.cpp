// The launcher's only way of speaking to the user: messages on standard
// output, never standard error, and every fatal one ends with exit code 1.

#include "start.h"

#include <cstdlib>

void output(const WCHAR *message)
{
    if (!message[0]) return;
    DWORD count;
    DWORD wlen = static_cast<DWORD>(wcslen(message));
    if (WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), message, wlen, &count, nullptr)) return;

    // Not a console: bytes in the OEM code page, sized and converted alike.
    int len = WideCharToMultiByte(GetOEMCP(), 0, message, wlen, nullptr, 0, nullptr, nullptr);
    char *mesA = static_cast<char *>(malloc(len));
    if (!mesA) return;
    WideCharToMultiByte(GetOEMCP(), 0, message, wlen, mesA, len, nullptr, nullptr);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), mesA, len, &count, nullptr);
    free(mesA);
}

void fatal_error(const WCHAR *msg, DWORD error_code, const WCHAR *filename)
{
    output(msg);
    output(u": ");
    DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(filename)};
    WCHAR *lpMsgBuf;
    DWORD status = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
        nullptr, error_code, 0, reinterpret_cast<LPWSTR>(&lpMsgBuf), 0,
        reinterpret_cast<va_list *>(args));
    if (status) {
        output(lpMsgBuf);
        LocalFree(lpMsgBuf);
        output(u"\n");
    } else {
        ERR("FormatMessage failed\n");
    }
    ExitProcess(1);
}

void fatal_string_error(int which, DWORD error_code, const WCHAR *filename)
{
    WCHAR msg[2048];
    msg[0] = 0;
    if (!LoadStringW(GetModuleHandleW(nullptr), which, msg, 2048))
        ERR("LoadString failed, error %ld\n", static_cast<long>(GetLastError()));
    fatal_error(msg, error_code, filename);
}

void fatal_string(int which)
{
    WCHAR msg[2048];
    msg[0] = 0;
    if (!LoadStringW(GetModuleHandleW(nullptr), which, msg, 2048))
        ERR("LoadString failed, error %ld\n", static_cast<long>(GetLastError()));
    output(msg);
    ExitProcess(1);
}

void usage(void) { fatal_string(STRING_USAGE); }
