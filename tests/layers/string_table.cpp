// The string table of an executable that has no strings, as LoadStringW
// reads it: the platform links against it without the launcher's.

#include "win32/winuser.h"

extern "C" const VORN_STRING_RESOURCE __vorn_string_table[] = {{0, 0, 0}};
extern "C" const size_t __vorn_string_table_count = 0;
extern "C" const WCHAR __vorn_string_texts[] = {0};
