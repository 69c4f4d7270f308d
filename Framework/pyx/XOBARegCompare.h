// Comparison of register records read in different ways (all at once and one
// at a time), for the engine's consistency check of a target's registers.
#pragma once

#include "interfaces/xoba/XOBARecords.h"

namespace pyx {

// True when groupID, numRegsInGroup, isPseudo, description or name differ.
bool xobaRegGroupDiffers(const mdlapi::XOBARegGroup_t& a, const mdlapi::XOBARegGroup_t& b);
// True when any field that describes the register differs; symbol texts are
// compared (not their addresses) and only for symbol-displayed registers.
bool xobaRegInfoDiffers(const mdlapi::XOBARegInfo_t& a, const mdlapi::XOBARegInfo_t& b);

} // namespace pyx
