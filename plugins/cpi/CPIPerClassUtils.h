// Instruction sets of the CPI data, their names, and the size rule for
// instruction classes and single opcodes.
#pragma once

#include "plugins/cpi/ProhibitedPairs.h"

#include <cstdint>
#include <string>

namespace CPIPerClass::Utils {

enum EnumInstructSet : uint32_t {
    H32 = 0,
    H64 = 1,
    Quib = 2,
    QRX = 3,
    MAX_INSTRUCT_SET = 4, // also the invalid value
    ANY_INSTRUCT_SET = 5, // "*"
};

// Unknown names print a message on stderr and give MAX_INSTRUCT_SET.
EnumInstructSet StringToInstructSet(const std::string& name);
// Throws std::runtime_error for a number outside the enumeration.
std::string InstructSetToString(uint32_t value);

// Size in bytes (2 or 4) of a class; warnings go to stderr.
uint32_t GetInstructionSize(uint32_t mask, uint32_t value, const PairList& prohibited, const std::string& isetName);
// Size in bytes (2 or 4) of one opcode; throws std::runtime_error for a
// number outside the enumeration.
uint32_t GetInstructionSize(uint32_t opcode, uint32_t iset);

// The opcode rule without diagnostics, for the look-up path (iset 0 to 3).
inline uint32_t opcodeSize(uint32_t opcode, uint32_t iset)
{
    if (iset != Quib && iset != QRX)
        return 4;
    const uint32_t top = opcode >> 27;
    return (top == 0x1E || (top & 0x1D) == 0x1D) ? 4 : 2;
}

} // namespace CPIPerClass::Utils
