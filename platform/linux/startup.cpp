// Start-up and the end of the process: argv in UTF-16, made once and kept
// for the life of the process, and ExitProcess.

#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn {
namespace {

/// Each argument vector made, in one block that is never freed: the block
/// made before it, the pointers, then the strings they point to. Kept
/// reachable for the whole process: wmain and everything it keeps point
/// into these strings, even from exit-time code.
constinit void *kept_argvs = nullptr;

}  // namespace

VORN_HOT WCHAR **init_wide_argv(int argc, char **argv)
{
    // A byte makes at most one unit, so the bytes and the terminators
    // measure the room the strings need.
    size_t units = 0;
    for (int i = 0; i < argc; i++) units += strlen(argv[i]) + 1;
    size_t head = (1 + argc + 1) * sizeof(void *);
    auto *block = static_cast<void **>(::operator new(head + units * sizeof(WCHAR)));
    block[0] = kept_argvs;
    kept_argvs = block;
    auto **pointers = reinterpret_cast<WCHAR **>(block + 1);
    auto *text = reinterpret_cast<WCHAR *>(reinterpret_cast<char *>(block) + head);
    for (int i = 0; i < argc; i++) {
        pointers[i] = text;
        text += utf8_to_wide(argv[i], text);
        *text++ = 0;
    }
    pointers[argc] = nullptr;
    return pointers;
}

}  // namespace vorn

VORN_HOT void WINAPI ExitProcess(UINT code)
{
    // exit() flushes the C streams and runs what was registered to run at
    // the end (a job that kills its process on close, among others).
    exit(static_cast<int>(code));
}
