// Glob patterns as fnmatch(3) reads them without flags in the C locale, the
// form shared-mime-info's patterns take: `*`, `?`, bracket expressions and
// backslash escapes, byte by byte. Matched in time proportional to the
// pattern times the name, whatever the pattern holds, since a pattern comes
// from a file start reads (fnmatch itself backtracks without bound).
#pragma once

#include <string_view>

namespace vorn::freedesktop {

/// Whether name matches pattern. `*` matches any bytes (a slash and a
/// leading dot too), `?` any one byte, `[...]` one byte of a set (ranges,
/// `!` or `^` to negate, a leading `]` as itself, `[:alpha:]` and the other
/// classes of the C locale), `\x` the byte x. A `[` that opens no complete
/// set is itself; a trailing `\` matches nothing.
bool glob_matches(std::string_view pattern, std::string_view name);

}  // namespace vorn::freedesktop
