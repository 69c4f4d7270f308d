// Fuzz target: DWARF unit loading and lookups over arbitrary sections.
// Layout: flags byte (bit 0 byte swap, bit 1 address size 8), then the
// lengths of .debug_abbrev, .debug_loc, .debug_str and .debug_ranges as
// 16-bit little-endian values, then those sections, then .debug_info.
#include "loader/dwarf/DWARFInfoDB.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    const uint8_t flags = data[0];
    size_t lengths[4], at = 9;
    for (int i = 0; i < 4; ++i) {
        lengths[i] = data[1 + 2 * i] | (data[2 + 2 * i] << 8);
        if (lengths[i] > size - at)
            lengths[i] = size - at;
        at += lengths[i];
    }
    const uint8_t* p = data + 9;
    const uint8_t *abbrev = p, *loc = abbrev + lengths[0], *str = loc + lengths[1], *ranges = str + lengths[2];
    const uint8_t* info = ranges + lengths[3];
    DWARFInfoDB db;
    db.LoadDWARF(info, static_cast<uint32_t>(data + size - info), abbrev, static_cast<uint32_t>(lengths[0]), loc,
                 static_cast<uint32_t>(lengths[1]), str, static_cast<uint32_t>(lengths[2]), ranges,
                 static_cast<uint32_t>(lengths[3]), flags & 1, flags & 2 ? 8 : 4);
    db.LoadAllUnits();
    db.FindFunctionByAddress(0x1000);
    db.GetProducer();
    return 0;
}
