// TEMPORARY, for the first days of the tree only: calls whose real
// implementation is being written in its own area file. Each area removes
// its block here as it lands; this file must be gone before the foundation
// is done.

#include "platform.h"

#define PENDING(ret) \
    do { SetLastError(ERROR_CALL_NOT_IMPLEMENTED); return ret; } while (0)

// ---- process.cpp ----
BOOL WINAPI GetBinaryTypeW(LPCWSTR, LPDWORD) { PENDING(FALSE); }
BOOL WINAPI CreateProcessW(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                           DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION)
{ PENDING(FALSE); }
BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, SIZE_T *)
{ PENDING(FALSE); }
BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, LPVOID,
                                      SIZE_T, LPVOID, SIZE_T *)
{ PENDING(FALSE); }
DWORD WINAPI WaitForSingleObject(HANDLE, DWORD) { PENDING(WAIT_FAILED); }
BOOL WINAPI GetExitCodeProcess(HANDLE, LPDWORD) { PENDING(FALSE); }
HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES, LPCSTR) { PENDING(nullptr); }
BOOL WINAPI SetInformationJobObject(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD) { PENDING(FALSE); }
BOOL WINAPI AssignProcessToJobObject(HANDLE, HANDLE) { PENDING(FALSE); }
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE, BOOL) { PENDING(FALSE); }

// ---- files.cpp ----
DWORD WINAPI GetFileAttributesW(LPCWSTR) { PENDING(INVALID_FILE_ATTRIBUTES); }
HANDLE WINAPI FindFirstFileW(LPCWSTR, LPWIN32_FIND_DATAW) { PENDING(INVALID_HANDLE_VALUE); }
BOOL WINAPI FindClose(HANDLE) { PENDING(FALSE); }
HANDLE WINAPI CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{ PENDING(INVALID_HANDLE_VALUE); }
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE, LPWSTR, DWORD, DWORD) { PENDING(0); }

// ---- environment.cpp ----

// ---- strings.cpp ----
int WINAPI CompareStringW(LCID, DWORD, LPCWSTR, int, LPCWSTR, int) { PENDING(0); }
namespace vorn {
char16_t fold_case(char16_t ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; }
}

// ---- errors.cpp ----
DWORD WINAPI FormatMessageW(DWORD, LPCVOID, DWORD, DWORD, LPWSTR, DWORD, va_list *) { PENDING(0); }

// ---- startup.cpp ----
namespace vorn {
WCHAR **init_wide_argv(int, char **) { return nullptr; }
}
void WINAPI ExitProcess(UINT code) { exit(code); }
