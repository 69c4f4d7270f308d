// Root of an image's debug information: line tables, function ranges, the
// DWARF tree, call-frame information and COFF debug symbols, plus the queries
// that combine them.
//
// A root built over given objects uses them and frees nothing; a default-built
// root owns what it made. No operation reports errors. Not thread-safe.
#pragma once

#include "loader/debuginfo/FunctionInfoDB.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class DWARFInfoDB;
class DWARFCallFrameInfoDB;
class LineInfoDB;

namespace DebugInfoDB {

class DWARFInfoTreeNode;
struct SymbolList;

class DebugInfoRoot {
public:
    // Uses the given objects (any may be null) without owning them.
    DebugInfoRoot(LineInfoDB* lineInfo, SymbolList* coffSymbols, FunctionInfoDB* functionInfo,
                  DWARFCallFrameInfoDB* callFrameInfo, DWARFInfoDB* dwarfInfo);
    // Makes and owns one empty object of each of the five kinds.
    DebugInfoRoot();
    virtual ~DebugInfoRoot();
    DebugInfoRoot(const DebugInfoRoot&) = delete;
    DebugInfoRoot& operator=(const DebugInfoRoot&) = delete;

    // Layout generation of the root, for code that checks what it was handed.
    virtual int interfaceVersion() const { return 3; }

    // Clears the line tables, the function list and the DWARF tree that are present.
    void clear();
    // Name of the function that covers address, from the DWARF tree first and
    // then the function list; "" when neither knows one.
    std::string functionNameForAddress(uint64_t address);
    // Adds every defined subprogram below node (the tree's root when null) to
    // the function list. The records of one name share one copy of it; the
    // copies and records draw from the DWARF database's budget, and once it
    // is spent the rest is left out, with its warning.
    void loadFunctionsFromDWARF(DWARFInfoTreeNode* node = nullptr);
    void setDWARFQuiet(bool quiet);

    LineInfoDB* lineInfo = nullptr;
    SymbolList* coffSymbols = nullptr;
    FunctionInfoDB* functionInfo = nullptr;
    DWARFCallFrameInfoDB* callFrameInfo = nullptr;
    DWARFInfoDB* dwarfInfo = nullptr;

    int32_t machine = -1;
    uint8_t valid = 0;
    uint8_t bigEndian = 0;
    uint64_t coffSymbolOption = 0;
    uint64_t programStartAddress = ~uint64_t{0};

private:
    struct SymbolListRelease {
        void operator()(SymbolList* list) const;
    };
    // Adds the subprograms below node; names maps each text of the tree
    // to the one copy that the records of that name share. False once the
    // DWARF database's budget is spent.
    bool addFunctionsFromDWARF(DWARFInfoTreeNode* node, std::unordered_map<const char*, SharedText>& names);

    std::unique_ptr<LineInfoDB> ownedLineInfo;
    std::unique_ptr<SymbolList, SymbolListRelease> ownedCoffSymbols;
    std::unique_ptr<FunctionInfoDB> ownedFunctionInfo;
    std::unique_ptr<DWARFCallFrameInfoDB> ownedCallFrameInfo;
    std::unique_ptr<DWARFInfoDB> ownedDwarfInfo;
};

} // namespace DebugInfoDB
