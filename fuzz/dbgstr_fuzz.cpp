// The quoted form of a wide string in trace messages: read back, it gives
// the string (or, when cut, a prefix of it followed by "..."), it stays
// within its 299 characters, and with a count it reads no further than
// that count, even where no terminator follows.

#include "fuzz_input.h"
#include "vorn/debug.h"

#include <cstring>

namespace {

int hex_digit(char ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

/// The units that a quoted form L"..." stands for; *cut tells whether
/// "..." followed the closing quote.
std::u16string unquote(const std::string &quoted, bool *cut)
{
    FUZZ_CHECK(quoted.size() >= 3 && quoted.compare(0, 2, "L\"") == 0);
    *cut = quoted.ends_with("\"...");
    size_t end = quoted.size() - (*cut ? 4 : 1);
    FUZZ_CHECK(quoted[end] == '"');
    std::u16string out;
    for (size_t i = 2; i < end; i++) {
        char ch = quoted[i];
        FUZZ_CHECK(ch >= 0x20 && ch <= 0x7e && ch != '"');
        if (ch != '\\') {
            out.push_back(static_cast<unsigned char>(ch));
            continue;
        }
        FUZZ_CHECK(++i < end);
        switch (quoted[i]) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        default: {
            FUZZ_CHECK(i + 4 <= end);
            unsigned value = 0;
            for (size_t k = i; k < i + 4; k++) {
                FUZZ_CHECK(hex_digit(quoted[k]) >= 0);
                value = value * 16 + hex_digit(quoted[k]);
            }
            // A unit that has a short form or is printable is never escaped.
            FUZZ_CHECK(value < 0x20 || value >= 0x7f);
            FUZZ_CHECK(value != '\n' && value != '\r' && value != '\t');
            out.push_back(static_cast<char16_t>(value));
            i += 3;
        }
        }
    }
    return out;
}

void check_quoted(const char *result, std::u16string_view shown)
{
    std::string quoted = result;
    FUZZ_CHECK(quoted.size() <= 299);
    bool cut;
    std::u16string back = unquote(quoted, &cut);
    if (cut) {
        FUZZ_CHECK(back.size() < shown.size() && shown.starts_with(back));
        FUZZ_CHECK(quoted.size() > 290);  // cut only once the buffer is nearly full
    } else {
        FUZZ_CHECK(back == shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    std::u16string text = fuzz::wide_units(data + 1, size - 1);
    std::u16string whole = text.substr(0, text.find(u'\0'));
    check_quoted(vorn_dbgstr_w(whole.c_str()), whole);

    // A count and a block of exactly that many units, with no terminator
    // unless the text holds one.
    size_t count = data[0] % (text.size() + 1);
    std::vector<char16_t> exact(text.begin(), text.begin() + count);
    exact.shrink_to_fit();
    std::u16string_view counted(exact.data(), count);
    counted = counted.substr(0, counted.find(u'\0'));
    if (count) check_quoted(vorn_dbgstr_wn(exact.data(), static_cast<int>(count)), counted);
    return 0;
}
