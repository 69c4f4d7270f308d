// Fuzz target: .debug_frame reading and the call-frame interpreter.
// Layout: flags byte (bit 0 big-endian, bit 1 address size 8), then the section.
#include "loader/cfi/DWARFCallFrameInfoDB.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DWARFCallFrameInfoDB db;
    db.LoadDWARF(data + 1, static_cast<uint32_t>(size - 1), data[0] & 1, data[0] & 2 ? 8 : 4);
    uint32_t reg, offset, ra;
    DWARFCallFrameInfoDB::RuleTable rules;
    for (const auto& fde : db.GetFDEs()) {
        db.FindRulesForAddress(fde.startAddress, reg, offset, ra, rules);
        db.FindRulesForAddress(fde.endAddress, reg, offset, ra, rules);
    }
    const DWARFCallFrameInfoDB::RuleTable initial = rules;
    int32_t cfaOffset = 0;
    db.ExecuteCallFrameInstructions(std::vector<uint8_t>(data + 1, data + size), 0, ~uint64_t{0}, 1, -4, initial, 0,
                                    reg, cfaOffset, rules);
    return 0;
}
