// TEMPORARY, for the first days of the tree only: calls whose real
// implementation is being written in its own area file. Each area removes
// its block here as it lands; this file must be gone before the foundation
// is done.

#include "platform.h"

#define PENDING(ret) \
    do { SetLastError(ERROR_CALL_NOT_IMPLEMENTED); return ret; } while (0)

// ---- strings.cpp ----
int WINAPI CompareStringW(LCID, DWORD, LPCWSTR, int, LPCWSTR, int) { PENDING(0); }
namespace vorn {
char16_t fold_case(char16_t ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; }
}

// ---- startup.cpp ----
namespace vorn {
WCHAR **init_wide_argv(int, char **) { return nullptr; }
}
void WINAPI ExitProcess(UINT code) { exit(code); }
