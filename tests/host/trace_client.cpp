// Calls each of the four trace entry points once, each for the first time,
// and reports on standard output what came back and whether the caller's
// last error survived the binding; the lines themselves go to stderr.

#include "vorn/debug.h"
#include "win32/windows.h"

#include <cstdio>

namespace {

struct __vorn_debug_channel channel = {0xff, "start"};

void report(const char *what, DWORD sentinel)
{
    printf("%s%s\n", what, GetLastError() == sentinel ? "" : " (last error changed)");
}

}  // namespace

int main()
{
    char line[600];
    SetLastError(0x1001);
    snprintf(line, sizeof(line), "flags %u", __vorn_dbg_get_channel_flags(&channel));
    report(line, 0x1001);
    SetLastError(0x1002);
    snprintf(line, sizeof(line), "header %d", __vorn_dbg_header(__VORN_DBCL_ERR, &channel, "main"));
    report(line, 0x1002);
    SetLastError(0x1003);
    snprintf(line, sizeof(line), "output %d", __vorn_dbg_output("message\n"));
    report(line, 0x1003);
    SetLastError(0x1004);
    snprintf(line, sizeof(line), "strdup %s", __vorn_dbg_strdup("abc"));
    report(line, 0x1004);
    return 0;
}
