// The bounded forms of the debug-information readers' reads give what the
// unbounded readers give, cursor included, for every short input: numbers
// and texts cut by the end keep what was read, and fixed sizes read as the
// bounded reader's own.
#include "loader/bytes/ByteReaders.h"
#include "loader/dwarf/DWARFReads.h"

#include <gtest/gtest.h>

#include <vector>

using namespace DebugInfoDB;

namespace {

// Every sequence of up to two bytes, after a lead byte (the signed reader
// looks at the byte before its cursor at the end).
std::vector<std::vector<uint8_t>> ShortInputs()
{
    std::vector<std::vector<uint8_t>> out;
    for (int lead : {0x00, 0x40})
        out.push_back({static_cast<uint8_t>(lead)});
    for (int a = 0; a < 256; ++a) {
        out.push_back({0x00, static_cast<uint8_t>(a)});
        for (int b = 0; b < 256; ++b)
            out.push_back({0x40, static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
    }
    out.push_back({0x00, 0x80, 0x80, 0x80, 0x01});
    out.push_back({0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f});
    return out;
}

} // namespace

TEST(DWARFReads, NumbersCutByTheEndKeepWhatWasRead)
{
    for (const auto& bytes : ShortInputs()) {
        const uint8_t* begin = bytes.data() + 1;
        const uint8_t* end = bytes.data() + bytes.size();
        {
            const uint8_t* p = begin;
            const uint64_t want = ReadULEB128(p, end);
            pyx::BoundedReader r(begin, end);
            EXPECT_EQ(UlebToEnd(r), want);
            EXPECT_EQ(r.cursor(), p);
            EXPECT_TRUE(r.ok());
        }
        {
            const uint8_t* p = begin;
            const int64_t want = ReadSLEB128(p, end);
            pyx::BoundedReader r(begin, end);
            EXPECT_EQ(SlebToEnd(r), want);
            EXPECT_EQ(r.cursor(), p);
            EXPECT_TRUE(r.ok());
        }
        {
            const uint8_t* p = begin;
            const std::string_view want = ReadCString(p, end);
            pyx::BoundedReader r(begin, end);
            EXPECT_EQ(CStringToEnd(r), want);
            EXPECT_EQ(r.cursor(), p);
        }
    }
    // A failed reader gives nothing and stays.
    const uint8_t one[] = {0x05};
    pyx::BoundedReader r(one, one + 1);
    r.u16();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(UlebToEnd(r), 0u);
    EXPECT_EQ(SlebToEnd(r), 0);
    EXPECT_EQ(CStringToEnd(r), "");
    EXPECT_EQ(r.cursor(), one);
}

// The bounded reader's single-load reads give what the byte-wise readers
// give, in both byte orders; a size it cannot read fails it with 0.
TEST(DWARFReads, FixedSizesReadAsTheByteWiseReaders)
{
    const uint8_t bytes[] = {0x81, 0x02, 0xf3, 0x44, 0x05, 0xa6, 0x07, 0xc8, 0x09};
    for (bool swap : {false, true})
        for (size_t length = 0; length <= sizeof bytes; ++length)
            for (unsigned size = 0; size <= 9; ++size) {
                SCOPED_TRACE(testing::Message() << "swap " << swap << " length " << length << " size " << size);
                pyx::BoundedReader got(bytes, bytes + length, swap);
                const uint64_t value = got.unsignedOfSize(size);
                const bool readable = (size == 1 || size == 2 || size == 4 || size == 8) && size <= length;
                EXPECT_EQ(got.ok(), readable);
                if (!readable) {
                    EXPECT_EQ(value, 0u);
                    EXPECT_EQ(got.offset(), 0u);
                    continue;
                }
                const uint8_t* p = bytes;
                EXPECT_EQ(value, ReadUnsigned(p, swap, size));
                EXPECT_EQ(got.offset(), size);
            }
}
