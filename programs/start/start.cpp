// start: starts a program, or opens a document, URL or folder in the
// program associated with it, and can wait for it.

#include "start.h"

int wmain(int argc, WCHAR *argv[])
{
    ExitProcess(0);
}
