// Start-up and the end of the process: argv in UTF-16, made once and kept
// for the life of the process, and ExitProcess.

#include "platform.h"

#include <cstdio>
#include <cstdlib>

namespace vorn {
namespace {

struct wide_argv {
    std::vector<std::u16string> strings;
    std::vector<WCHAR *> pointers;
};

/// Never freed, and reachable for the whole process: wmain and everything
/// it keeps point into these strings, even from exit-time code.
constinit never_destroyed<std::vector<wide_argv *>> kept_argvs;

}  // namespace

VORN_HOT WCHAR **init_wide_argv(int argc, char **argv)
{
    auto *made = new wide_argv;
    made->strings.reserve(argc);
    made->pointers.reserve(argc + 1);
    for (int i = 0; i < argc; i++) made->strings.push_back(utf8_to_wide(argv[i]));
    for (auto &arg : made->strings) made->pointers.push_back(arg.data());
    made->pointers.push_back(nullptr);
    kept_argvs.value.push_back(made);
    return made->pointers.data();
}

}  // namespace vorn

VORN_HOT void WINAPI ExitProcess(UINT code)
{
    // exit() flushes the C streams and runs what was registered to run at
    // the end (a job that kills its process on close, among others).
    exit(static_cast<int>(code));
}
