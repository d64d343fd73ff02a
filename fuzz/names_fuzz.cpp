// The name mapping: a Unix path shown in DOS form must name the same path
// again, byte for byte, both as "Z:\..." and as "\\?\Z:\...", and the DOS
// form holds nothing that a DOS name cannot.

#include "fuzz_input.h"
#include "platform.h"

namespace {

/// An absolute path from the input's components; "." and ".." and empty
/// ones are left out, as a lexical full path would collapse them.
std::string unix_path_of(const uint8_t *data, size_t size)
{
    std::string path;
    for (const std::string &part : fuzz::split_bytes(data, size, '/')) {
        if (part.empty() || part == "." || part == ".." || part.find('\0') != part.npos) continue;
        path += "/" + part;
    }
    return path.empty() ? "/" : path;
}

void check_dos_form(const std::u16string &dos)
{
    FUZZ_CHECK(dos.starts_with(u"Z:\\"));
    for (size_t i = 2; i < dos.size(); i++) {
        char16_t ch = dos[i];
        FUZZ_CHECK(ch != ':' && ch != '*' && ch != '?' && ch != '"' && ch != '<' && ch != '>' &&
                   ch != '|' && ch != '/' && ch != 0);
        bool ends_component = i + 1 == dos.size() || dos[i + 1] == '\\';
        if (ends_component && ch != '\\') FUZZ_CHECK(ch != '.' && ch != ' ');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = unix_path_of(data, size);
    std::u16string dos = vorn::unix_to_dos(path);
    check_dos_form(dos);

    std::string back;
    DWORD error = 0;
    FUZZ_CHECK(vorn::dos_to_unix(dos.c_str(), &back, &error));
    FUZZ_CHECK(back == path);

    std::u16string prefixed = u"\\\\?\\" + dos;
    FUZZ_CHECK(vorn::dos_to_unix(prefixed.c_str(), &back, &error));
    FUZZ_CHECK(back == path);
    return 0;
}
