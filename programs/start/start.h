// The launcher's own functions, shared by its files and its tests.
#pragma once

#include "win32/windows.h"
