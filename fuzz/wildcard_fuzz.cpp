// The search-mask matcher: every name a mask matches begins with the
// mask's literal prefix, a mask without wildcards matches only itself, and
// "*" matches every name; no mask may make it slow or read out of bounds.

#include "fuzz_input.h"
#include "platform.h"

namespace {

/// A mask that the matcher takes character for character.
bool is_plain(std::u16string_view mask)
{
    for (size_t i = 0; i < mask.size(); i++) {
        if (mask[i] == '*' || mask[i] == '?') return false;
        if (mask[i] == '.' && i + 1 == mask.size()) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::u16string> pieces = fuzz::split_wide(data, size);
    const std::u16string &mask = pieces[0];
    const std::u16string name = pieces.size() > 1 ? pieces[1] : mask;

    bool match = vorn::wildcard_match(mask, name);
    if (match) FUZZ_CHECK(name.starts_with(vorn::wildcard_prefix(mask)));
    if (is_plain(mask)) FUZZ_CHECK(match == (mask == name));
    FUZZ_CHECK(vorn::wildcard_match(u"*", name));
    return 0;
}
