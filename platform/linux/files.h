// What the files area's files (names.cpp, files.cpp) share among
// themselves: the pieces of the name mapping that the directory search and
// the file calls use too.
#pragma once

#include "platform.h"

#include <string>
#include <string_view>

namespace vorn {

/// One Unix file name (no slash in it) as a DOS file name.
std::u16string dos_component(std::string_view name);

/// DOS characters as Unix bytes: false where a reserved character is typed
/// as it is, or a lone surrogate came from no byte.
bool unescape_name(std::u16string_view name, std::string *out);

/// Whether a name begins with a drive letter and a colon.
bool has_drive(std::u16string_view name);

/// Copies a result out the way the Windows calls do: its length without
/// the terminator when it fits, else the size needed with the terminator
/// (and nothing written).
DWORD copy_result(const std::u16string &text, LPWSTR buffer, DWORD size);

}  // namespace vorn
