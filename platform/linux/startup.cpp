// Start-up and the end of the process: argv in UTF-16, made once and kept
// for the life of the process, and ExitProcess.

#include "platform.h"

#include <cstdio>
#include <cstdlib>

namespace vorn {

WCHAR **init_wide_argv(int argc, char **argv)
{
    // Never freed: wmain and everything it keeps point into these strings.
    auto *strings = new std::vector<std::u16string>;
    auto *pointers = new std::vector<WCHAR *>;
    strings->reserve(argc);
    for (int i = 0; i < argc; i++) strings->push_back(utf8_to_wide(argv[i]));
    for (auto &arg : *strings) pointers->push_back(arg.data());
    pointers->push_back(nullptr);
    return pointers->data();
}

}  // namespace vorn

void WINAPI ExitProcess(UINT code)
{
    // exit() flushes the C streams and runs what was registered to run at
    // the end (a job that kills its process on close, among others).
    fflush(nullptr);
    exit(static_cast<int>(code));
}
