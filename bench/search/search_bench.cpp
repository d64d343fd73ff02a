// One program search per run, as start does it at start-up: the Windows
// view of this process's environment, then search_path for the name.
// Usage: search_bench NAME EXPECTED
// EXPECTED is the Unix path the search must find, or "-" for none; the exit
// code is 0 only when the search gave exactly that, so that a benchmark can
// never be timing a wrong answer.

#include "platform.h"
#include "start.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: search_bench NAME EXPECTED\n");
        return 2;
    }
    vorn::init_environment(environ);
    std::u16string name = vorn::utf8_to_wide(argv[1]);
    WCHAR *found = nullptr;
    std::string unix_path = "-";
    DWORD error;
    if (search_path(name.c_str(), &found) && !vorn::dos_to_unix(found, &unix_path, &error)) return 3;
    if (unix_path == argv[2]) return 0;
    fprintf(stderr, "search_bench: found %s, expected %s\n", unix_path.c_str(), argv[2]);
    return 1;
}
