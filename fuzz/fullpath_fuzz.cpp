// GetFullPathNameW on any name and any buffer size: it never writes past
// the buffer, its result agrees with what it wrote (a length that fits, or
// the size needed, which a second call then fits), a failure says why, and
// a full path of a drive is its own full path.

#include "fuzz_input.h"
#include "platform.h"

#include <cstring>

namespace {

/// A call into a block of exactly size units, so that AddressSanitizer
/// sees any write beyond it.
DWORD full_path(const std::u16string &name, DWORD size, std::u16string *out, LPWSTR *file_part,
                size_t *file_part_offset)
{
    std::vector<WCHAR> buffer(size ? size : 1, 0x5a5a);
    *file_part = nullptr;
    DWORD r = GetFullPathNameW(name.c_str(), size, size ? buffer.data() : nullptr, file_part);
    if (r && r < size) {
        FUZZ_CHECK(buffer[r] == 0);
        out->assign(buffer.data(), r);
        FUZZ_CHECK(out->find(u'\0') == out->npos);
        if (*file_part) {
            FUZZ_CHECK(*file_part > buffer.data() && *file_part < buffer.data() + r);
            *file_part_offset = *file_part - buffer.data();
        }
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    DWORD buffer_size = data[0] | (data[1] & 0x0f) << 8;  // 0 to 4095 units
    std::u16string name = fuzz::split_wide(data + 2, size - 2)[0];

    std::u16string result;
    LPWSTR file_part;
    size_t offset = 0;
    SetLastError(0);
    DWORD r = full_path(name, buffer_size, &result, &file_part, &offset);
    if (r == 0) {
        FUZZ_CHECK(GetLastError() != 0);
        return 0;
    }
    if (r >= buffer_size) {
        // Too small: r is the size needed, terminator included.
        r = full_path(name, r, &result, &file_part, &offset);
        FUZZ_CHECK(r != 0 && r == result.size());
    }
    FUZZ_CHECK(result.find(u'/') == result.npos || result.starts_with(u"\\\\?\\"));
    if (file_part) FUZZ_CHECK(result[offset - 1] == '\\' && result.find(u'\\', offset) == result.npos);

    bool drive = result.size() >= 3 && result[1] == ':' && result[2] == '\\';
    if (drive) {
        std::u16string again;
        FUZZ_CHECK(full_path(result, static_cast<DWORD>(result.size() + 1), &again, &file_part,
                             &offset) == result.size());
        FUZZ_CHECK(again == result);
    }
    return 0;
}
