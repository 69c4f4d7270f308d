// Conversion of a COFFModule into one compile unit of the DWARF information
// tree: base types named by the COFF type codes, subprograms with ranges and
// a frame base, and variables with a type and a location list.
#pragma once

#include "loader/formats/coff/SymbolList.h"
#include "loader/dwarf/DWARFInfoTreeNode.h"

#include <cstdint>
#include <map>

namespace DebugInfoDB {

// COFF type code (the whole type word) -> its base-type node. Looking up a
// code it does not hold inserts a null entry.
using COFFTypeMap = std::map<uint32_t, NodePtr>;

// Text of a COFF basic type code; "undefined" for codes it does not name.
const char* COFFTypeName(uint32_t code);

// Adds the module's compile unit as the last child of db's root.
void ConvertCOFFModule(COFFModule& module, DWARFInfoDB* db);

void BuildBaseTypes(COFFModule& module, COFFTypeMap& typeMap, DWARFInfoDB* db, DWARFInfoTreeNode* unit);
void BuildSubprograms(COFFModule& module, DWARFInfoDB* db, DWARFInfoTreeNode* unit, COFFTypeMap& typeMap);
void BuildLocalVariable(DWARFInfoDB* db, const COFFVariableRecord& variable, DWARFInfoTreeNode* subprogram,
                        uint64_t begin, uint64_t end, COFFTypeMap& typeMap);
void BuildGlobalVariables(COFFModule& module, DWARFInfoDB* db, DWARFInfoTreeNode* unit, COFFTypeMap& typeMap);

} // namespace DebugInfoDB
