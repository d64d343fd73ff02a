// A wmain that ends in what its argument names, linked with the process
// entry as start is: an exception that nothing catches ("what": a standard
// exception, "int": any other), or std::terminate with none ("none").

#include "win32/windows.h"

#include <exception>
#include <stdexcept>
#include <string_view>

int wmain(int argc, WCHAR *argv[])
{
    std::u16string_view what = argc > 1 ? argv[1] : u"";
    if (what == u"what") throw std::runtime_error("the reason");
    if (what == u"int") throw 42;
    if (what == u"none") std::terminate();
    return 0;
}
