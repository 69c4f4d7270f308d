// Debug-information root: ownership, reset and the combined queries.
#include "loader/debuginfo/DebugInfoRoot.h"

#include "loader/cfi/DWARFCallFrameInfoDB.h"
#include "loader/formats/coff/SymbolList.h"
#include "loader/dwarf/DWARFInfoDB.h"
#include "loader/lineinfo/LineInfoDB.h"

#include <cstring>
#include <string_view>

namespace DebugInfoDB {

DebugInfoRoot::DebugInfoRoot(LineInfoDB* line, SymbolList* coff, FunctionInfoDB* functions,
                             DWARFCallFrameInfoDB* callFrame, DWARFInfoDB* dwarf)
    : lineInfo(line), coffSymbols(coff), functionInfo(functions), callFrameInfo(callFrame), dwarfInfo(dwarf)
{}

void DebugInfoRoot::SymbolListRelease::operator()(SymbolList* list) const
{
    SymbolList::release(list);
    delete list;
}

DebugInfoRoot::DebugInfoRoot()
    : ownedLineInfo(std::make_unique<LineInfoDB>()), ownedCoffSymbols(new SymbolList),
      ownedFunctionInfo(std::make_unique<FunctionInfoDB>()),
      ownedCallFrameInfo(std::make_unique<DWARFCallFrameInfoDB>()), ownedDwarfInfo(std::make_unique<DWARFInfoDB>())
{
    SymbolList::init(ownedCoffSymbols.get());
    lineInfo = ownedLineInfo.get();
    coffSymbols = ownedCoffSymbols.get();
    functionInfo = ownedFunctionInfo.get();
    callFrameInfo = ownedCallFrameInfo.get();
    dwarfInfo = ownedDwarfInfo.get();
    clear();
}

DebugInfoRoot::~DebugInfoRoot() = default;

void DebugInfoRoot::clear()
{
    if (lineInfo)
        lineInfo->clear();
    if (functionInfo)
        functionInfo->clear();
    if (callFrameInfo)
        callFrameInfo->Clear();
    if (dwarfInfo)
        dwarfInfo->Clear();
    machine = -1;
    valid = 0;
    bigEndian = 0;
    programStartAddress = ~uint64_t{0};
}

std::string DebugInfoRoot::functionNameForAddress(uint64_t address)
{
    if (dwarfInfo)
        if (const DWARFInfoTreeNode* node = dwarfInfo->FindFunctionByAddress(address)) {
            const char* name = node->GetName();
            return name ? name : "";
        }
    if (!functionInfo)
        return "";
    const FunctionInfoRecord* found = functionInfo->lastFound;
    if (!found || address < found->start || address >= found->end) {
        found = functionInfo->findFunction(address);
        functionInfo->lastFound = found;
    }
    return found ? found->name.str() : std::string();
}

void DebugInfoRoot::loadFunctionsFromDWARF(DWARFInfoTreeNode* node)
{
    if (!dwarfInfo || !functionInfo)
        return;
    std::unordered_map<const char*, SharedText> names;
    addFunctionsFromDWARF(node ? node : &dwarfInfo->root, names);
}

namespace {
// What a function record costs the budget beside its name.
constexpr uint64_t kRecordCost = 64;
const char kFunctionsLeftOut[] = "the subprograms not listed yet are left out of the function list";
} // namespace

bool DebugInfoRoot::addFunctionsFromDWARF(DWARFInfoTreeNode* node, std::unordered_map<const char*, SharedText>& names)
{
    if (node->tag == DW::TAG_subprogram && !node->IsDeclaration()) {
        // A name is kept once for all the subprograms and ranges that name
        // it: copied for each, 2,000 subprograms naming one 1 MB string took
        // 2 GB. Texts at different places of the sections are copied each,
        // charged by their length.
        const char* name = node->GetName();
        auto known = names.find(name);
        if (known == names.end()) {
            const size_t length = name ? std::strlen(name) : 0;
            if (!dwarfInfo->TakeBudget(length, node->offset, kFunctionsLeftOut))
                return false;
            known = names.emplace(name, SharedText(std::string_view(name ? name : "", length))).first;
        }
        // Each entry is listed once, with its base added. A range-list entry
        // counts from its base (DWARF 4 2.17.3): the stored pair is no address range of the
        // function, and listing it names addresses where the function is not
        // (a unit at low_pc 0x1000 whose f lists [0x10, 0x20) would name 0x15
        // "f"). Only the based range is listed.
        for (const RangeEntry& r : node->GetRanges()) {
            if (!dwarfInfo->TakeBudget(kRecordCost, node->offset, kFunctionsLeftOut))
                return false;
            functionInfo->addFunction(FunctionInfoRecord{known->second, r.begin + r.base, r.end + r.base, 0, nullptr});
        }
        return true;
    }
    // The copy holds a reference to every child while the walk runs.
    const NodeList children = node->GetChildren();
    for (const NodePtr& child : children)
        if (!addFunctionsFromDWARF(child.get(), names))
            return false;
    return true;
}

void DebugInfoRoot::setDWARFQuiet(bool quiet)
{
    if (dwarfInfo)
        dwarfInfo->setQuiet(quiet);
}

} // namespace DebugInfoDB
