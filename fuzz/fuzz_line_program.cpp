// Fuzz target: one DWARF line program, then the queries over its rows.
// Layout: flags byte (bit 0 big-endian, bit 1 address size 8), then .debug_line.
#include "loader/lineinfo/LineInfoDB.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    LineInfoDB db;
    db.LoadDWARF(data + 1, static_cast<uint32_t>(size - 1), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                 data[0] & 1, data[0] & 2 ? 8 : 4);
    for (const LineInfoRow& r : std::vector<LineInfoRow>(db.getRows()))
        db.statementRanges(r.address);
    for (uint32_t f = 0; f < db.fileCount() && f < 8; ++f)
        db.rowsForLineWithFollowers(f, db.maxLine(f));
    std::ostringstream out;
    db.dump(out);
    return 0;
}
