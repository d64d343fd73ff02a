// A bounds-checked reader of a byte span in big-endian order, for the binary
// files start maps (mime.cache). Every read asks first whether it lies inside
// the span; the first failed read sticks, and every later one returns 0 (or an
// empty view) and does nothing, so that a walk of nested tables needs one
// check at its end. Offsets read from the file are only ever compared with
// the span's size, never added to a pointer before that comparison.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vorn::freedesktop {

class byte_reader {
public:
    byte_reader() = default;
    explicit byte_reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    uint64_t size() const { return bytes_.size(); }

    /// Whether the length bytes from offset lie inside the span.
    bool valid(uint64_t offset, uint64_t length) const
    {
        return offset <= size() && length <= size() - offset;
    }

    /// Whether count entries of entry_size bytes from offset lie inside the
    /// span; a count whose product with the size overflows does not.
    bool valid_table(uint64_t offset, uint64_t count, uint64_t entry_size) const
    {
        if (entry_size != 0 && count > UINT64_MAX / entry_size) return false;
        return valid(offset, count * entry_size);
    }

    uint16_t u16(uint64_t offset)
    {
        unsigned char b[2];
        if (!copy(offset, b, sizeof(b))) return 0;
        return static_cast<uint16_t>(b[0] << 8 | b[1]);
    }

    uint32_t u32(uint64_t offset)
    {
        unsigned char b[4];
        if (!copy(offset, b, sizeof(b))) return 0;
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    }

    /// count consecutive U32s from offset into out (a record read at once);
    /// zeros when they do not all lie inside the span.
    void u32s(uint64_t offset, uint32_t *out, size_t count)
    {
        unsigned char b[64];
        for (size_t done = 0; done < count;) {
            size_t n = std::min(count - done, sizeof(b) / 4);
            if (!copy(offset + done * 4, b, n * 4)) {
                std::fill(out, out + count, 0);
                return;
            }
            for (size_t i = 0; i < n; i++)
                out[done + i] = uint32_t{b[4 * i]} << 24 | uint32_t{b[4 * i + 1]} << 16 |
                                uint32_t{b[4 * i + 2]} << 8 | b[4 * i + 3];
            done += n;
        }
    }

    /// The zero-terminated string at offset, without its terminator; it must
    /// end inside the span.
    std::string_view c_string(uint64_t offset)
    {
        const void *end = nullptr;
        if (!failed_ && offset < size()) end = memchr(bytes_.data() + offset, 0, size() - offset);
        if (!end) {
            fail();
            return {};
        }
        auto begin = reinterpret_cast<const char *>(bytes_.data() + offset);
        return std::string_view(begin, static_cast<const char *>(end) - begin);
    }

    /// The length bytes from offset.
    std::span<const unsigned char> bytes(uint64_t offset, uint64_t length)
    {
        if (failed_ || !valid(offset, length)) {
            fail();
            return {};
        }
        return bytes_.subspan(offset, length);
    }

    /// True once any read has failed, or the caller found the data corrupt.
    bool failed() const { return failed_; }
    /// Marks the data corrupt for a reason the caller found (a walk longer
    /// than the span could hold, say).
    void fail() { failed_ = true; }

private:
    bool copy(uint64_t offset, unsigned char *out, size_t length)
    {
        if (failed_ || !valid(offset, length)) {
            fail();
            return false;
        }
        memcpy(out, bytes_.data() + offset, length);
        return true;
    }

    std::span<const unsigned char> bytes_;
    bool failed_ = false;
};

}  // namespace vorn::freedesktop
