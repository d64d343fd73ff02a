// The UTF-8 decoder and encoders: any bytes survive the way through
// UTF-16 and back; UTF-16 that holds no escaped byte survives the other
// way whenever it can be written at all; and the code-page conversion
// writes exactly the count it computed, never past the buffer.

#include "fuzz_input.h"
#include "platform.h"

namespace {

void check_bytes_round_trip(std::string_view bytes)
{
    std::u16string wide = vorn::utf8_to_wide(bytes);
    std::string back;
    FUZZ_CHECK(vorn::wide_to_utf8(wide, &back));
    FUZZ_CHECK(back == bytes);
    FUZZ_CHECK(vorn::encode_utf8(wide) == bytes);
}

bool holds_escape(std::u16string_view text)
{
    for (char16_t unit : text)
        if (unit >= 0xdc80 && unit <= 0xdcff) return true;
    return false;
}

void check_wide_round_trip(std::u16string_view text)
{
    std::string bytes;
    bool whole = vorn::wide_to_utf8(text, &bytes);
    if (whole && !holds_escape(text)) FUZZ_CHECK(vorn::utf8_to_wide(bytes) == text);
}

/// Sizing, then converting into a block of exactly that size.
void check_code_page(UINT code_page, std::u16string_view text)
{
    if (text.empty()) return;
    int len = static_cast<int>(text.size());
    SetLastError(ERROR_SUCCESS);
    int needed = WideCharToMultiByte(code_page, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
    // Nothing at all only where every unit is a direction mark the code
    // page leaves out: never a failure.
    if (needed == 0) {
        FUZZ_CHECK(GetLastError() == ERROR_SUCCESS && code_page != CP_UTF8);
        return;
    }
    std::vector<char> exact(needed);
    int written = WideCharToMultiByte(code_page, 0, text.data(), len, exact.data(), needed,
                                      nullptr, nullptr);
    FUZZ_CHECK(written == needed);
    if (code_page == CP_UTF8) FUZZ_CHECK(std::string(exact.begin(), exact.end()) == vorn::encode_utf8(text));
    if (needed > 1) {
        std::vector<char> short_buffer(needed - 1);
        FUZZ_CHECK(WideCharToMultiByte(code_page, 0, text.data(), len, short_buffer.data(),
                                       needed - 1, nullptr, nullptr) == 0);
        FUZZ_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check_bytes_round_trip(std::string_view(reinterpret_cast<const char *>(data), size));
    std::u16string text = fuzz::wide_units(data, size);
    check_wide_round_trip(text);
    static const UINT code_pages[] = {CP_UTF8, 866, 1252, 932, 54936, 1258};
    check_code_page(code_pages[size % 6], text);
    return 0;
}
