// UTF-8 and UTF-16, with the one escape for bytes that are not UTF-8, and
// simple case folding: the text of argv, the environment, file names and the
// files start reads. Plain C++ over libc, below every other layer of the
// platform, the freedesktop readers included, so that the project decodes
// UTF-8 in one place.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

/// Strict UTF-8 to UTF-16: overlong forms and encoded surrogates are not
/// UTF-8; each byte that is not part of valid UTF-8 becomes the lone
/// surrogate U+DC80..U+DCFF, so that nothing is lost.
std::u16string utf8_to_wide(std::string_view bytes);

/// The same into out, which has room for bytes.size() units: no byte makes
/// more than one (a pair comes from four). Returns the units written.
size_t utf8_to_wide(std::string_view bytes, char16_t *out);

/// The way back: an escaped byte becomes that byte again. False when the
/// text holds a lone surrogate that did not come from a byte (*out then
/// holds what was converted before it).
bool wide_to_utf8(std::u16string_view text, std::string *out);

/// Whether the bytes are strict UTF-8 throughout (as utf8_to_wide decodes
/// it, with nothing to escape).
bool is_utf8(std::string_view bytes);

/// Simple Unicode case folding of one UTF-16 code unit (the same in every
/// locale).
char16_t fold_case(char16_t ch);

/// UTF-8 for output, which never fails: an escaped byte becomes that byte
/// again, any other lone surrogate becomes U+FFFD.
std::string encode_utf8(std::u16string_view text);

/// The same into out, which has room for 3 * text.size() bytes (no unit
/// makes more than three; a pair's four come from two), without taking
/// memory. Returns the bytes written.
size_t encode_utf8(std::u16string_view text, char *out);

}  // namespace vorn
