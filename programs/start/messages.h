// Ids of start's messages in its string table.
#pragma once

#include "win32/windows.h"

#define STRING_USAGE 101
#define STRING_START_FAILED 103
#define STRING_UNIX_NAME 104
