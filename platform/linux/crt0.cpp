// The process entry: the wide console start-up. argv and the environment
// are converted to UTF-16 once, then wmain runs; what it returns goes to
// ExitProcess (it never returns: every path of start ends the process).

#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int wmain(int argc, WCHAR *argv[]);

namespace {

int wmainCRTStartup(int argc, char **argv, char **envp)
{
    vorn::init_environment(envp);
    WCHAR **wargv = vorn::init_wide_argv(argc, argv);
    return wmain(argc, wargv);
}

}  // namespace

// The C++ run time's default handler for an exception that nothing
// catches, defined here in place of the library's: its what() on stderr,
// then abort(), as the library's does. That one names the exception's type
// too, through a demangler whose tables of pointers the loader would
// relocate at every start of the process; and std::set_terminate could
// only change the handler after both were linked.
void __gnu_cxx::__verbose_terminate_handler()
{
    if (!std::current_exception()) {
        fputs("terminate called without an active exception\n", stderr);
        abort();
    }
    const char *what = nullptr;
    try {
        throw;
    } catch (const std::exception &e) {
        what = e.what();
    } catch (...) {
    }
    fputs("terminate called after throwing an exception\n", stderr);
    if (what) fprintf(stderr, "  what():  %s\n", what);
    abort();
}

// std::mutex and std::call_once report a failed system call through this,
// which the library throws as a std::system_error; here it ends as that
// exception would, uncaught, with the same text. The library's own brings
// its error categories, whose destructors then run at every exit, from a
// page of code that nothing else of a run touches.
void std::__throw_system_error(int error)
{
    fprintf(stderr, "terminate called after throwing an exception\n  what():  %s\n", strerror(error));
    abort();
}

int main(int argc, char **argv, char **envp)
{
    vorn::note_main_stack(__builtin_frame_address(0));
    ExitProcess(static_cast<UINT>(wmainCRTStartup(argc, argv, envp)));
}
