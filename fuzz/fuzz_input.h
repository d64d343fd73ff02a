// Fuzz targets of start's parsers and pure functions, one per file, each
// with its seeds in corpus/NAME/ (tools/fuzz builds and runs them). This
// header cuts an input into the pieces a target needs, and checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

/// The input cut at every byte sep; empty pieces are kept, so that empty
/// arguments and empty fields are tried too.
inline std::vector<std::string> split_bytes(const uint8_t *data, size_t size, char sep = '\0')
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; i++) {
        if (static_cast<char>(data[i]) == sep) pieces.emplace_back();
        else pieces.back().push_back(static_cast<char>(data[i]));
    }
    return pieces;
}

/// The input as little-endian UTF-16 units (an odd last byte is dropped):
/// every unit, lone surrogates included, can be reached this way.
inline std::u16string wide_units(const uint8_t *data, size_t size)
{
    std::u16string out;
    for (size_t i = 0; i + 1 < size; i += 2)
        out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return out;
}

/// The same, cut at every U+0000.
inline std::vector<std::u16string> split_wide(const uint8_t *data, size_t size)
{
    std::vector<std::u16string> pieces(1);
    for (char16_t unit : wide_units(data, size)) {
        if (unit == 0) pieces.emplace_back();
        else pieces.back().push_back(unit);
    }
    return pieces;
}

}  // namespace fuzz

/// A property that must hold: the input that breaks it is kept as a crash.
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            abort();                                                                 \
        }                                                                            \
    } while (0)
