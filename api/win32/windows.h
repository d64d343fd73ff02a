// The whole Windows-style API that start is written against.
#pragma once

#include "win32/windef.h"
#include "win32/winerror.h"
#include "win32/winbase.h"
#include "win32/winnls.h"
#include "win32/winuser.h"
#include "win32/shellapi.h"
#include "win32/ucrt.h"
