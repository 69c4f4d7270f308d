// Text helpers of the DWARF tree dump (DWARFInfoDB::Dump, DumpDebugLoc).
#pragma once

#include "loader/dwarf/DWARFInfoTreeNode.h"

#include <cstdint>
#include <string>

namespace DebugInfoDB {

// "<#%x>" when printer's references used DW_FORM_ref_addr, else "<%x>", with
// the referenced node's offset.
std::string ReferenceText(const DWARFInfoTreeNode* printer, const DWARFInfoTreeNode* referenced);

// Prints one location attribute line: a single expression as a byte block,
// any other list (or a list offset) as "(location list)"; nothing when empty.
void LocationText(const char* indent, const char* attributeName, const LocationList& list,
                  const DWARFInfoTreeNode* node);

// Operation names with their operands, written one after the other.
std::string ExpressionToText(const uint8_t* expression, uint32_t length, bool byteSwap, uint32_t addressSize);

} // namespace DebugInfoDB
