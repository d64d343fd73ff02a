// The process entry: the wide console start-up. argv and the environment
// are converted to UTF-16 once, then wmain runs; what it returns goes to
// ExitProcess (it never returns: every path of start ends the process).

#include "platform.h"

#include <cstdlib>

int wmain(int argc, WCHAR *argv[]);

namespace {

int wmainCRTStartup(int argc, char **argv, char **envp)
{
    vorn::init_environment(envp);
    WCHAR **wargv = vorn::init_wide_argv(argc, argv);
    return wmain(argc, wargv);
}

}  // namespace

int main(int argc, char **argv, char **envp)
{
    vorn::note_main_stack(__builtin_frame_address(0));
    ExitProcess(static_cast<UINT>(wmainCRTStartup(argc, argv, envp)));
}
