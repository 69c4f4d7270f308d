// Comparison of register records read in different ways.
#include "Framework/pyx/XOBARegCompare.h"

#include <cstring>

namespace pyx {

using namespace mdlapi;

namespace {
template <size_t N>
bool textDiffers(const char (&a)[N], const char (&b)[N])
{
    return std::strncmp(a, b, N) != 0;
}

bool symbolsDiffer(const XOBARegInfo_t& a, const XOBARegInfo_t& b)
{
    if (a.display != XOBA_REGTYPE_SYMBOL)
        return false;
    if (a.symbols.numSymbols != b.symbols.numSymbols)
        return true;
    if (!a.symbols.symbols || !b.symbols.symbols)
        return a.symbols.symbols != b.symbols.symbols;
    for (uint32_t i = 0; i < a.symbols.numSymbols; ++i) {
        const char* x = a.symbols.symbols[i];
        const char* y = b.symbols.symbols[i];
        if (!x || !y ? x != y : std::strcmp(x, y) != 0)
            return true;
    }
    return false;
}
} // namespace

bool xobaRegGroupDiffers(const XOBARegGroup_t& a, const XOBARegGroup_t& b)
{
    return a.groupID != b.groupID || a.numRegsInGroup != b.numRegsInGroup || a.isPseudo != b.isPseudo ||
        textDiffers(a.description, b.description) || textDiffers(a.name, b.name);
}

bool xobaRegInfoDiffers(const XOBARegInfo_t& a, const XOBARegInfo_t& b)
{
    return textDiffers(a.name, b.name) || textDiffers(a.description, b.description) || a.regNumber != b.regNumber ||
        a.bitsWide != b.bitsWide || a.hasSideEffects != b.hasSideEffects || a.details.type != b.details.type ||
        a.details.count != b.details.count || a.display != b.display || textDiffers(a.fpFormat, b.fpFormat) ||
        a.lsbOffset != b.lsbOffset || a.dwarfIndex != b.dwarfIndex || a.isProfiled != b.isProfiled ||
        a.isPipeStageField != b.isPipeStageField || a.threadID != b.threadID || a.attribute != b.attribute ||
        a.canonicalRegisterNumber != b.canonicalRegisterNumber || symbolsDiffer(a, b);
}

} // namespace pyx
