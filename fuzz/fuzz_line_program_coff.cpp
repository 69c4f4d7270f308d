// Fuzz target: the two COFF line-entry readers.
// Layout: flags byte (bit 0 big-endian), a 16-bit little-endian length of the
// line entries, the entries, then the line-base bytes.
#include "loader/lineinfo/LineInfoDB.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    size_t length = data[1] | (data[2] << 8);
    if (length > size - 3)
        length = size - 3;
    const uint8_t* entries = data + 3;
    const uint8_t* lineBase = entries + length;
    const auto baseSize = static_cast<uint32_t>(data + size - lineBase);
    LineInfoDB db;
    db.registerFile("a.c", 1);
    db.registerFile("b.c", 2);
    db.LoadCOFF(entries, static_cast<uint32_t>(length), data[0] & 1);
    db.LoadCOFFBigEndian(entries, static_cast<uint32_t>(length), lineBase, baseSize,
                         {{"a.c", data[0]}, {"c.c", 0}, {"d.c", 0x10}});
    db.GetRangesNotCoveredByLineInfo();
    db.rowForAddress(0x1000);
    return 0;
}
