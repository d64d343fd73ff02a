// The bounds-checked reader on hand-made byte strings: every read at the
// edge of the span, and the first failure sticking.

#include "freedesktop/byte_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vorn::freedesktop::byte_reader;
using bytes = std::vector<unsigned char>;

byte_reader reader_of(const bytes &data) { return byte_reader(std::span(data)); }

TEST(ByteReader, NumbersAreBigEndianAndEndInsideTheSpan)
{
    const bytes data = {0x12, 0x34, 0x56, 0x78, 0x9a};
    struct {
        uint64_t offset;
        int width;
        uint32_t value;  // 0 with failed for a read that does not fit
        bool fails;
    } cases[] = {
        {0, 16, 0x1234, false},     {3, 16, 0x789a, false},  // the last two bytes
        {4, 16, 0, true},                                     // short by one
        {0, 32, 0x12345678, false}, {1, 32, 0x3456789a, false},
        {2, 32, 0, true},                                     // short by one
        {5, 32, 0, true},           {UINT32_MAX, 32, 0, true},  // past the end
        {UINT64_MAX - 1, 16, 0, true},                        // offset + size overflows
    };
    for (const auto &c : cases) {
        byte_reader r = reader_of(data);
        uint32_t got = c.width == 16 ? r.u16(c.offset) : r.u32(c.offset);
        EXPECT_EQ(got, c.value) << c.offset << " u" << c.width;
        EXPECT_EQ(r.failed(), c.fails) << c.offset << " u" << c.width;
    }
}

TEST(ByteReader, FirstFailureSticks)
{
    const bytes data = {0, 0, 0, 7, 0, 0, 0, 9};
    byte_reader r = reader_of(data);
    EXPECT_EQ(r.u32(0), 7u);
    EXPECT_EQ(r.u32(6), 0u);
    // Every later read does nothing, however valid.
    EXPECT_EQ(r.u32(4), 0u);
    EXPECT_EQ(r.u16(2), 0u);
    EXPECT_TRUE(r.c_string(0).empty());
    EXPECT_TRUE(r.bytes(0, 4).empty());
    EXPECT_TRUE(r.failed());
    // A record read at once fails whole.
    byte_reader fresh = reader_of(data);
    uint32_t record[3] = {1, 1, 1};
    fresh.u32s(0, record, 3);
    EXPECT_TRUE(fresh.failed());
    EXPECT_EQ(record[0], 0u);
    EXPECT_EQ(record[2], 0u);
    fresh = reader_of(data);
    fresh.u32s(0, record, 2);
    EXPECT_FALSE(fresh.failed());
    EXPECT_EQ(record[1], 9u);
}

TEST(ByteReader, TablesAndRangesNeverWrapAround)
{
    const bytes data(64);
    byte_reader r = reader_of(data);
    EXPECT_TRUE(r.valid(64, 0));  // an empty range at the very end
    EXPECT_FALSE(r.valid(65, 0));
    EXPECT_FALSE(r.valid(1, UINT64_MAX));
    EXPECT_TRUE(r.valid_table(4, 5, 12));
    EXPECT_FALSE(r.valid_table(4, 6, 12));
    // A count whose product with the entry size overflows to something small.
    EXPECT_FALSE(r.valid_table(0, (uint64_t{1} << 62) + 1, 4));
    EXPECT_FALSE(r.valid_table(0, UINT64_MAX, 8));
    EXPECT_TRUE(r.valid_table(64, 0, 8));
    EXPECT_FALSE(r.failed());
}

TEST(ByteReader, StringsEndInsideTheSpan)
{
    const bytes data = {'t', 'e', 'x', 't', 0, 'c', 'u', 't'};
    struct {
        uint64_t offset;
        std::string_view text;
        bool fails;
    } cases[] = {
        {0, "text", false}, {2, "xt", false}, {4, "", false},  // the terminator alone
        {5, "", true},                                          // no terminator before the end
        {8, "", true},      {UINT64_MAX, "", true},
    };
    for (const auto &c : cases) {
        byte_reader r = reader_of(data);
        EXPECT_EQ(r.c_string(c.offset), c.text) << c.offset;
        EXPECT_EQ(r.failed(), c.fails) << c.offset;
    }
    byte_reader r = reader_of(data);
    EXPECT_EQ(r.bytes(5, 3).size(), 3u);
    EXPECT_TRUE(r.bytes(5, 4).empty());
    EXPECT_TRUE(r.failed());
}

}  // namespace
