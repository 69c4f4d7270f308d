// Instruction-set names and instruction sizes.
#include "plugins/cpi/CPIPerClassUtils.h"

#include <iostream>
#include <stdexcept>

namespace CPIPerClass::Utils {

namespace {

// Converts instruction-set names to enum values and back, and decides whether an instruction takes
// 2 or 4 bytes. For a class, the size comes from its mask, value and prohibited pairs; for a
// single opcode, the work goes to opcodeSize(). Both rest on the same top-five-bit patterns, so a
// change to one rule must be made in the other.
const char* const kSetNames[] = {"H32", "H64", "Quib", "QRX"};
const char* const kInvalidName = "MAX Instruct Set (alias Invalid Instruct Set)";
const char* const kBrokenEnum = "Error with broken CPIPerClass::Utils::EnumInstructSet values";
const char* const kUnknownSetCall = "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:";

} // namespace

EnumInstructSet StringToInstructSet(const std::string& name)
{
    if (name == "*")
        return ANY_INSTRUCT_SET;
    // The index is the enum value, so kSetNames must keep the order H32, H64, Quib, QRX.
    for (uint32_t i = 0; i < 4; ++i)
        if (name == kSetNames[i])
            return static_cast<EnumInstructSet>(i);
    // Q32 is a second spelling of Quib; converting back gives "Quib".
    if (name == "Q32")
        return Quib;
    std::cerr << "Unknown Instruction Set : '" << name << "'" << std::endl;
    return MAX_INSTRUCT_SET;
}

std::string InstructSetToString(uint32_t value)
{
    if (value < 4)
        return kSetNames[value];
    if (value == ANY_INSTRUCT_SET)
        return "*";
    if (value == MAX_INSTRUCT_SET)
        return kInvalidName;
    std::cerr << "Unknown Enum Instruction Set Value" << std::endl;
    throw std::runtime_error(kBrokenEnum);
}

uint32_t GetInstructionSize(uint32_t mask, uint32_t value, const PairList& prohibited, const std::string& isetName)
{
    const EnumInstructSet set = StringToInstructSet(isetName);
    if (set == H32 || set == H64 || set == ANY_INSTRUCT_SET)
        return 4;
    if (set != Quib && set != QRX) {
        std::cerr << kUnknownSetCall << isetName << std::endl;
        return 4;
    }
    bool upperUsed = (mask & 0xFFFF0000u) != 0;
    for (const ProhibitedPair& p : prohibited)
        upperUsed = upperUsed || (p.mask & 0xFFFF0000u) != 0;
    // Neither the class nor its exclusions look at the upper halfword, so the class is a 2-byte
    // one.
    if (!upperUsed)
        return 2;
    const uint32_t m = mask >> 27;
    const uint32_t v = value >> 27;
    // These are the top-five-bit values for which opcodeSize() answers 4. A class with mask
    // 0xF8000000 and value 0xE8000000 has m = 0x1F and v = 0x1D, so it fits the first pattern.
    for (uint32_t pattern : {0x1Du, 0x1Eu, 0x1Fu}) {
        if (v != (m & pattern))
            continue;
        bool excluded = false;
        for (const ProhibitedPair& p : prohibited) {
            const uint32_t pm = p.mask >> 27;
            // A pair without mask bits in the top five says nothing about the pattern; without the
            // pm test, 0 == 0 would exclude each one.
            if (pm != 0 && (p.value >> 27) == (pattern & pm)) {
                excluded = true;
                break;
            }
        }
        if (!excluded)
            return 4;
    }
    std::cerr << "CPIPerClass:Utils::GetInstructionSize() mis-identified a instruction as being a 32-bit instruction"
              << std::endl;
    return 2;
}

uint32_t GetInstructionSize(uint32_t opcode, uint32_t iset)
{
    if (iset < 4 || iset == ANY_INSTRUCT_SET)
        return iset == Quib || iset == QRX ? opcodeSize(opcode, iset) : 4;
    // The invalid set still gets a size, with a message; only numbers above ANY_INSTRUCT_SET reach
    // the throw.
    if (iset == MAX_INSTRUCT_SET) {
        std::cerr << kUnknownSetCall << kInvalidName << std::endl;
        return 4;
    }
    std::cerr << kUnknownSetCall << "Unknown Enum Instruction Set Value" << std::endl;
    throw std::runtime_error(kBrokenEnum);
}

} // namespace CPIPerClass::Utils
