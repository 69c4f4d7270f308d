// DWARF 2-4 database: section copies, abbreviation tables (DWARF 4 7.5.3)
// and the two-stage walk of the unit headers and DIEs (7.5.1, 7.5.2).
#include "loader/dwarf/DWARFInfoDB.h"

#include "foundation/bytes/BoundedReader.h"
#include "loader/bytes/ByteReaders.h"
#include "loader/dwarf/DWARFReads.h"
#include "loader/dwarf/DWARFWarnings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

using namespace DebugInfoDB;

namespace {

constexpr uint32_t kSectionCap = 0x40000000;

// The largest node class.
constexpr size_t kLargestNode = std::max({sizeof(DWARFInfoTreeNode), sizeof(TreeNode_DW_TAG_compile_unit),
                                          sizeof(TreeNode_DW_TAG_base_type), sizeof(TreeNode_DW_TAG_subrange_type),
                                          sizeof(TreeNode_DW_TAG_member), sizeof(TreeNode_DW_TAG_inheritance),
                                          sizeof(TreeNode_DW_TAG_variable), sizeof(TreeNode_DW_TAG_formal_parameter),
                                          sizeof(TreeNode_DW_TAG_subprogram), sizeof(TreeNode_DW_TAG_structure_type)});

void copySection(pyx::LoaderWarningHandler& warnings, DWARFInfoDB::Section& section, const uint8_t* data, uint32_t size,
                 const char* name)
{
    if (size > kSectionCap) {
        pyx::loaderWarn(
            warnings, pyx::LoaderStream::Out,
            "WARNING: DWARFInfoDB: truncating ridiculously long %s section (size was %u, truncated to %u)\n", name,
            size, kSectionCap);
        size = kSectionCap;
    }
    if (!data)
        size = 0;
    section.bytes.assign(static_cast<size_t>(size) + 16, 0);
    if (size)
        std::memcpy(section.bytes.data(), data, size);
}

} // namespace

DWARFInfoDB::DWARFInfoDB() : warnings(&pyx::currentLoaderWarningHandler()) {}

DWARFInfoDB::~DWARFInfoDB() { Clear(); }

void DWARFInfoDB::Clear()
{
    // Parent, child and type links form cycles: take every link out of every
    // reachable node, then let the counts fall.
    std::vector<NodePtr> pending;
    root.ReleaseLinks(pending);
    while (!pending.empty()) {
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        if (node && node.get() != &root)
            node->ReleaseLinks(pending);
    }
    producers.clear();
    unitMap.clear();
    abbrevInUse.reset();
    abbrevTables.clear();
    abbrevUse.clear();
    abbrevKept = 0;
    deferredReferences.clear();
    pendingRelocations.clear();
    functionIndexes.clear();
    rootRanges.clear();
    rootRangesMaxEnd.clear();
    rootAlways.clear();
    rootIndexedChildren = 0;
    relocationWork = 0;
    budget.reset(0);
    cutsTold.clear();
    info = abbrev = str = loc = rangesSection = Section{};
    keptBuffers.clear();
    keptTexts.clear();
    ResetSections();
}

void DWARFInfoDB::ResetSections()
{
    infoSize = abbrevSize = locSize = 0;
    codeTableEntries = 0;
    abbrevTableLimit = 0;
    lastAbbrevOffset = 0xFFFFFFFF;
    erroneousRelocations = 0;
    unitsLoaded = unitsTotal = nodeCount = 0;
}

bool DWARFInfoDB::TakeBudget(uint64_t bytes, uint32_t dieOffset, const char* leftOut)
{
    if (budget.take(bytes))
        return true;
    // Told once for each part of the result that a spent budget leaves out:
    // told once for the tree only, the function list made afterwards was
    // left empty without a word.
    if (std::find(cutsTold.begin(), cutsTold.end(), leftOut) == cutsTold.end()) {
        cutsTold.emplace_back(leftOut);
        const std::string of = sourceName.empty() ? std::string() : " of '" + sourceName + "'";
        ReportCut(dieOffset, "DWARFInfoDB: the DWARF read%s used its budget of %llu bytes (%s): %s (DIE at 0x%x)\n",
                  of.c_str(), static_cast<unsigned long long>(budget.limit()), LoadBudget::kRule, leftOut, dieOffset);
    }
    return false;
}

DWARFInfoTreeNode* DWARFInfoDB::FindUnit(uint32_t offset) const
{
    auto it = unitMap.find(offset);
    return it == unitMap.end() ? nullptr : it->second;
}

void DWARFInfoDB::Report(uint32_t offset, const char* format, ...) const
{
    if (quiet)
        return;
    va_list args;
    va_start(args, format);
    WarnV(*warnings, pyx::LoaderStream::Err, true, offset, format, args);
    va_end(args);
}

void DWARFInfoDB::ReportCut(uint32_t offset, const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    WarnV(*warnings, pyx::LoaderStream::Err, true, offset, format, args);
    va_end(args);
}

void DWARFInfoDB::Progress(const char* format, ...) const
{
    if (quiet || !verbose)
        return;
    va_list args;
    va_start(args, format);
    WarnV(*warnings, pyx::LoaderStream::Out, false, 0, format, args);
    va_end(args);
}

uint32_t DWARFInfoDB::GetProcessVmSize()
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(getpid()));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char line[1024];
    uint32_t result = 0;
    for (int i = 0; i < 30 && std::fgets(line, sizeof line, f); ++i) {
        if (std::strncmp(line, "VmSize:", 7) == 0) {
            const char* p = line + 7;
            while (*p == ' ' || *p == '\t')
                ++p;
            result = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
            break;
        }
    }
    std::fclose(f);
    return result;
}

std::string DWARFInfoDB::GetHRInfo() const
{
    std::string text = "Number of compilation units total: " + std::to_string(unitsTotal) + "\n" +
        "Number of compilation units loaded: " + std::to_string(unitsLoaded) + "\n" + producersText;
    if (erroneousRelocations)
        text += "Number of erroneous local variables relocated: " + std::to_string(erroneousRelocations) + "\n";
    return text;
}

void DWARFInfoDB::LoadDWARF(const uint8_t* infoData, uint32_t infoBytes, const uint8_t* abbrevData,
                            uint32_t abbrevBytes, const uint8_t* locData, uint32_t locBytes, const uint8_t* strData,
                            uint32_t strBytes, const uint8_t* rangesData, uint32_t rangesBytes, uint32_t swap,
                            uint32_t targetAddressSize, const LoadBudget* within)
{
    const double startSeconds = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    const uint32_t startVm = verbose ? GetProcessVmSize() : 0;

    Clear();
    warnings = HandlerForLoad(warnings);
    addressSize = targetAddressSize;
    byteSwap = (swap & 1) != 0;

    copySection(*warnings, info, infoData, infoBytes, ".debug_info");
    copySection(*warnings, abbrev, abbrevData, abbrevBytes, ".debug_abbrev");
    copySection(*warnings, loc, locData, locBytes, ".debug_loc");
    copySection(*warnings, str, strData, strBytes, ".debug_str");
    copySection(*warnings, rangesSection, rangesData, rangesBytes, ".debug_ranges");
    infoSize = infoBytes;
    abbrevSize = abbrevBytes;
    locSize = locBytes;
    budget.reset(uint64_t{infoBytes} + abbrevBytes + locBytes + strBytes + rangesBytes);
    if (within)
        budget.drawFrom(*within);

    codeTableEntries = abbrevSize < 0x50000 ? 65536 : abbrevSize / 5;
    abbrevTableLimit = abbrevSize;
    lastAbbrevOffset = 0xFFFFFFFF;

    // A unit whose length runs past the section ends the walk.
    pyx::BoundedReader units(info.begin(), info.end(), byteSwap);
    while (!units.atEnd()) {
        const auto offset = static_cast<uint32_t>(units.offset());
        if (!units.has(11)) {
            pyx::loaderWarnAt(*warnings, pyx::LoaderStream::Err, offset,
                              "DWARFInfoDB::LoadDWARF: insufficient data for compilation unit header\n");
            break;
        }
        const uint32_t length = units.u32();
        LoadCompileUnit(offset, true);
        if (length > units.left() || budget.spent())
            break;
        units.skip(length);
    }

    if (verbose) {
        const double seconds = static_cast<double>(std::clock()) / CLOCKS_PER_SEC - startSeconds;
        const uint32_t vm = GetProcessVmSize();
        pyx::loaderWarn(*warnings, pyx::LoaderStream::Out,
                        "DWARFInfoDB::LoadDWARF: done  (%.2f seconds, %d MB allocated, %d tree-nodes (each of at least "
                        "size %d), %d compilation units total)\n",
                        seconds, static_cast<int>((vm > startVm ? vm - startVm : 0) >> 10), static_cast<int>(nodeCount),
                        static_cast<int>(sizeof(DWARFInfoTreeNode)), static_cast<int>(unitsTotal));
    }
    root.children.shrink_to_fit();
    producersText.clear();
    for (const auto& producer : producers)
        producersText += "Producer: " + producer + "\n";
    if (verbose)
        pyx::loaderWarn(*warnings, pyx::LoaderStream::Out, "DWARFInfoDB::LoadDWARF: GetHRInfo='%s'\n",
                        GetHRInfo().c_str());
}

std::shared_ptr<const DWARFInfoDB::AbbrevTable> DWARFInfoDB::UseAbbrevTable(uint32_t offset, uint32_t unitOffset)
{
    if (auto kept = abbrevTables.find(offset); kept != abbrevTables.end()) {
        abbrevUse.remove(offset);
        abbrevUse.push_front(offset);
        abbrevInUse = kept->second;
        lastAbbrevOffset = offset;
        return abbrevInUse;
    }
    // One table of the whole section: all its abbreviations and the codes.
    const uint64_t room = uint64_t{std::min<size_t>(abbrevTableLimit, abbrev.size())} + 100 + codeTableEntries;
    auto drop = [&](uint64_t keep) {
        while (abbrevKept > keep && !abbrevUse.empty()) {
            const auto oldest = abbrevTables.find(abbrevUse.back());
            abbrevKept -= oldest->second->Size();
            abbrevTables.erase(oldest);
            abbrevUse.pop_back();
        }
    };
    abbrevInUse.reset();
    std::shared_ptr<AbbrevTable> table = BuildAbbrevTable(offset);
    lastAbbrevOffset = offset;
    if (!TakeBudget(4 * table->Size() + 16, unitOffset))
        return nullptr;
    drop(room > table->Size() ? room - table->Size() : 0);
    abbrevTables.emplace(offset, table);
    abbrevUse.push_front(offset);
    abbrevKept += table->Size();
    abbrevInUse = table;
    return abbrevInUse;
}

std::shared_ptr<DWARFInfoDB::AbbrevTable> DWARFInfoDB::BuildAbbrevTable(uint32_t offset)
{
    Progress("DWARFInfoDB::LoadCompileUnit: building abbreviation table for offset %d\n", static_cast<int>(offset));
    ++abbrevTablesBuilt;
    auto table = std::make_shared<AbbrevTable>();
    table->offset = offset;
    // Every entry takes at least one byte of the copy, apart from the few
    // appended at its end, so the copy's size bounds the array.
    const size_t capacity = std::min<size_t>(abbrevTableLimit, abbrev.size()) + 100;
    std::vector<uint32_t>& entries = table->entries;
    entries.push_back(0); // index 0: "undeclared"
    auto append = [&](uint32_t value) {
        if (entries.size() < capacity)
            entries.push_back(value);
    };
    // Numbers cut by the end keep what was read; past the end they read 0,
    // and a code or an attribute pair of 0 ends the table.
    pyx::BoundedReader r(abbrev.begin(), abbrev.end());
    r.seek(offset);
    for (;;) {
        const uint64_t code = UlebToEnd(r);
        if (code == 0)
            break;
        if (code >= codeTableEntries) {
            Report(offset,
                   "DWARFInfoDB::LoadCompileUnit: DWARF abbreviation code too high (%d, limit=%d) (abbreviations at "
                   "0x%x)\n",
                   static_cast<int>(code), static_cast<int>(codeTableEntries), offset);
            break;
        }
        if (table->codes.size() <= code)
            table->codes.resize(static_cast<size_t>(code) + 1, 0);
        const auto at = static_cast<uint32_t>(entries.size());
        table->codes[code] = at;
        append(static_cast<uint32_t>(UlebToEnd(r)));
        // At the end: no children, and the failed reader gives 0 from here on.
        append(r.u8() != 0);
        append(0); // the number of attributes that take no bytes, counted below
        uint32_t count = 0;
        for (;;) {
            const uint32_t attribute = static_cast<uint32_t>(UlebToEnd(r));
            append(attribute);
            const uint32_t form = static_cast<uint32_t>(UlebToEnd(r));
            if (attribute == 0 && form == 0)
                break;
            append(form);
            if (form == DW::FORM_flag_present)
                ++count;
        }
        if (at + 2 < entries.size())
            entries[at + 2] = count;
        if (entries.size() >= abbrevTableLimit) {
            Report(offset,
                   "DWARFInfoDB::LoadCompileUnit: DWARF abbrevTableLimit too low (%d, limit=%d) (abbreviations at "
                   "0x%x)\n",
                   static_cast<int>(entries.size()), static_cast<int>(abbrevTableLimit), offset);
            break;
        }
    }
    entries.shrink_to_fit();
    table->codes.shrink_to_fit();
    return table;
}

void DWARFInfoDB::LoadCompileUnit(uint32_t unitOffset, bool firstPass)
{
    // DWARF 4 7.5.1.1: unit_length, version, debug_abbrev_offset, address_size.
    pyx::BoundedReader header(info.begin(), info.end(), byteSwap);
    header.seek(unitOffset);
    const uint32_t length = header.u32();
    const uint16_t unitVersion = header.u16();
    const uint32_t abbrevOffset = header.u32();
    const uint8_t unitAddressSize = header.u8();
    if (!header.ok()) {
        Report(unitOffset,
               "DWARFInfoDB::LoadCompileUnit: insufficient data for compilation unit header (unit at 0x%x)\n",
               unitOffset);
        return;
    }
    version = unitVersion;
    if (unitVersion < 2 || unitVersion > 4) {
        Report(unitOffset,
               "DWARFInfoDB::LoadCompileUnit: DWARF .debug_info version %d not supported (only versions 2 and 3 are "
               "supported) (unit at 0x%x)\n",
               unitVersion, unitOffset);
        return;
    }
    if (unitVersion == 2 && unitAddressSize != addressSize) {
        Report(unitOffset,
               "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header says address size is %d but ELF header "
               "says address size is %d (unit at 0x%x)\n",
               unitAddressSize, static_cast<int>(addressSize), unitOffset);
        return;
    }
    // A length below 7 wraps and is corrupt too.
    if (static_cast<uint32_t>(length - 7) > header.left()) {
        Report(unitOffset,
               "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt length field (unit at 0x%x)\n",
               unitOffset);
        return;
    }
    if (abbrevOffset >= abbrevSize || abbrevOffset >= abbrev.size()) {
        Report(unitOffset,
               "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt offset into .debug_abbrev (unit "
               "at 0x%x)\n",
               unitOffset);
        return;
    }
    if (budget.spent())
        return;
    std::shared_ptr<const AbbrevTable> table =
        abbrevOffset == lastAbbrevOffset && abbrevInUse ? abbrevInUse : UseAbbrevTable(abbrevOffset, unitOffset);
    if (!table)
        return;

    const uint8_t* p = header.cursor();
    ReadContext ctx;
    ctx.end = p + (length - 7);
    ctx.unitOffset = unitOffset;
    ctx.version = unitVersion;
    const bool outermost = loadDepth == 0;
    ++loadDepth;

    DWARFInfoTreeNode* current = &root;
    bool relocate = false;
    while (p < ctx.end) {
        const uint32_t dieOffset = static_cast<uint32_t>(p - info.begin());
        const uint64_t code = ReadULEB128(p, ctx.end);
        if (code == 0) {
            // The node's children are complete: give back the spare room.
            if (current != &root)
                current->children.shrink_to_fit();
            if (current->parent)
                current = current->parent.get();
            continue;
        }
        // A unit read from inside this walk may have put another table in
        // use; this unit's is still held.
        const std::vector<uint32_t>& entries = table->entries;
        const uint32_t index = code < table->codes.size() ? table->codes[code] : 0;
        if (index == 0 || index + 2 >= entries.size()) {
            Report(dieOffset,
                   "DWARFInfoDB::LoadCompileUnit: undeclared abbreviation code 0x%02X, ignoring rest of this "
                   "compilation unit (DIE at 0x%x)\n",
                   static_cast<unsigned>(code), dieOffset);
            break;
        }
        // DIEs nested deeper than any compiler writes end the unit: without a
        // cap a crafted unit nests until the recursive walks of the tree
        // (dump, searches, release) overflow the stack.
        if (current->treeDepth >= kMaxTreeDepth) {
            ReportCut(dieOffset,
                      "DWARFInfoDB::LoadCompileUnit: DIEs nested deeper than %u levels, ignoring rest of this "
                      "compilation unit (DIE at 0x%x)\n",
                      kMaxTreeDepth, dieOffset);
            break;
        }
        const uint32_t tag = entries[index];
        const bool hasChildren = entries[index + 1] != 0;
        // Taken for the largest node before it is made (a unit node is
        // registered as it is made, so it may not be dropped after), what
        // the node's class does not take is given back.
        if (!TakeBudget(kLargestNode + kChildSlotCost + kAttributeCost * entries[index + 2], dieOffset))
            break;
        size_t nodeBytes = 0;
        NodePtr node = CreateNode(this, tag, dieOffset, &nodeBytes);
        budget.giveBack(kLargestNode - nodeBytes);
        ++nodeCount;
        node->offset = dieOffset;
        node->abbrevCode = static_cast<uint32_t>(code);
        node->addressSize = unitAddressSize;
        node->tag = tag;
        node->owner = this;

        const uint8_t* const attributesStart = p;
        for (size_t i = index + 3; i + 1 < entries.size() && entries[i] != 0; i += 2) {
            const uint32_t attribute = entries[i];
            uint32_t form = entries[i + 1];
            if (form == DW::FORM_indirect)
                form = static_cast<uint32_t>(ReadULEB128(p, ctx.end));
            const uint8_t* before = p;
            node->ReadAttribute(attribute, form, p, ctx);
            if (p == before)
                node->ReadGenericAttribute(attribute, form, p, ctx);
            node->SetAttributePresent(attribute);
        }
        // The bytes of the DIE's attributes pay for its node, up to
        // kNodeBytesPerAttributeByte each; its code pays nothing. Compilers
        // write DIEs of five bytes (a declaration's parameter: its code and
        // a type) for nodes of 176: charged whole, trees of class
        // declarations passed the budget and were cut.
        budget.giveBack(std::min<uint64_t>(nodeBytes + kChildSlotCost,
                                           kNodeBytesPerAttributeByte * static_cast<uint64_t>(p - attributesStart)));

        if (node->IsUnit()) {
            auto* unit = static_cast<TreeNode_DW_TAG_compile_unit*>(node.get());
            if (!firstPass)
                Progress("DWARFInfoDB::LoadCompileUnit: %s compilation unit %s\t(size %10d, at=0x%0x, addrSize=%d, "
                         "version=%d)\n",
                         "loading", unit->GetName(), static_cast<int>(length), unitOffset, unitAddressSize,
                         unitVersion);
            unit->unitOffset = unitOffset;
            unit->unitEnd = unitOffset + 4 + length;
            // DWARF 4 3.1.1: the unit's low_pc is the base of its lists, its
            // own range list included. The lowest begin of the unit's ranges,
            // is not the base of a DW_AT_ranges list:
            // every range and location list of such a unit would be shifted.
            ctx.baseAddress = unit->HasAttribute(DW::AT_low_pc) ? unit->lowPc : 0;
            if (unit->HasAttribute(DW::AT_ranges))
                unit->ReadRangeList(ctx.baseAddress);
            if (std::strncmp(unit->GetProducer(), "ETPUC", 5) == 0) {
                Progress("DWARFInfoDB::LoadCompileUnit: setting enable_erroneous_local_variable_relocation = true");
                relocate = true;
            }
            if (!firstPass) {
                unit->flags &= ~kFlagNotLoaded;
                ++unitsLoaded;
            } else {
                unit->flags |= kFlagNotLoaded;
                p = ctx.end;
                if (*unit->GetProducer())
                    producers.insert(unit->GetProducer());
                ++unitsTotal;
            }
        }

        // The search for a variable's new parent waits until this unit is
        // read: run here, it reads the units it passes from inside this walk,
        // whose own searches read the next ones, one nesting per unit, until a
        // crafted chain of units overflows the stack.
        if (relocate && tag == DW::TAG_variable && current->tag == DW::TAG_subprogram && !node->GetRanges().empty()) {
            const uint64_t address = node->GetRanges()[0].begin;
            if (!ContainsAddress(current, address))
                pendingRelocations.push_back({node, NodePtr(current), address, dieOffset});
        }
        DWARFInfoTreeNode* parent = current;
        // A node is attached once: a unit met again keeps its place, so the
        // children links always form a tree.
        if (!node->parent && parent->treeDepth < kMaxTreeDepth)
            parent->Attach(node);
        if (hasChildren && node->parent)
            current = node.get();
    }

    // References and relocations of units read during another unit's load
    // are handled by the outermost load only, once every unit they may point
    // into is read, so no load nests more than one deep. A relocation search
    // therefore still sees the origin and type links of the units read for it
    // null, where resolving each unit at its own end would have set them.
    if (!outermost) {
        deferredReferences.push_back(std::move(ctx.references));
        --loadDepth;
        return;
    }
    RelocateVariables();
    ResolveReferences(ctx.references);
    while (!deferredReferences.empty() || !pendingRelocations.empty()) {
        RelocateVariables();
        if (deferredReferences.empty())
            continue;
        std::vector<PendingReference> refs = std::move(deferredReferences.back());
        deferredReferences.pop_back();
        ResolveReferences(refs);
    }
    --loadDepth;
}

void DWARFInfoDB::RelocateVariables()
{
    std::vector<NodePtr> left; // parents that lost a child
    for (size_t i = 0; i < pendingRelocations.size(); ++i) {
        // Taken out first: the search may read units that queue more.
        PendingRelocation r = std::move(pendingRelocations[i]);
        DWARFInfoTreeNode* node = r.node.get();
        bool exhausted = false;
        DWARFInfoTreeNode* target = FindRelocationTarget(r.address, exhausted);
        // A subprogram inside the variable itself cannot become its parent,
        // nor one so deep that the variable's own DIEs would pass the depth cap.
        if (target) {
            for (const DWARFInfoTreeNode* up = target; up && target; up = up->parent.get())
                if (up == node)
                    target = nullptr;
        }
        if (target) {
            unsigned below = 0;
            std::vector<std::pair<const DWARFInfoTreeNode*, unsigned>> stack{{node, 0u}};
            while (!stack.empty()) {
                auto [n, depth] = stack.back();
                stack.pop_back();
                below = std::max(below, depth);
                for (const auto& c : n->children)
                    stack.emplace_back(c.get(), depth + 1);
            }
            if (target->treeDepth + 1u + below > kMaxTreeDepth)
                target = nullptr;
        }
        if (exhausted) {
            ReportCut(r.dieOffset,
                      "DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: search limit reached, "
                      "keeping local variable '%s' (DIE at 0x%x)\n",
                      node->GetName(), r.dieOffset);
        } else if (!target) {
            Report(r.dieOffset,
                   "DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: could not find "
                   "enclosing function for local variable '%s' (DIE at 0x%x)\n",
                   node->GetName(), r.dieOffset);
        } else {
            Progress("DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: moving local "
                     "variable '%s' from function '%s' to function '%s'\n",
                     node->GetName(), r.parent->GetName(), target->GetName());
            target->Attach(r.node);
            std::vector<DWARFInfoTreeNode*> stack{node};
            while (!stack.empty()) {
                DWARFInfoTreeNode* n = stack.back();
                stack.pop_back();
                for (const auto& c : n->children) {
                    c->treeDepth = static_cast<uint16_t>(n->treeDepth + 1);
                    stack.push_back(c.get());
                }
            }
            left.push_back(r.parent);
        }
        ++erroneousRelocations;
    }
    pendingRelocations.clear();
    // The moved variables leave their old parents in one pass per parent.
    std::sort(left.begin(), left.end(), [](const NodePtr& a, const NodePtr& b) { return a.get() < b.get(); });
    left.erase(
        std::unique(left.begin(), left.end(), [](const NodePtr& a, const NodePtr& b) { return a.get() == b.get(); }),
        left.end());
    for (const NodePtr& p : left) {
        auto& children = p->children;
        auto* end = std::remove_if(children.begin(), children.end(),
                                   [&](const NodePtr& c) { return c->parent.get() != p.get(); });
        children.resize(static_cast<size_t>(end - children.begin()));
    }
}

void DWARFInfoDB::ResolveReferences(std::vector<PendingReference>& references)
{
    std::stable_sort(references.begin(), references.end(),
                     [](const PendingReference& a, const PendingReference& b) { return a.target < b.target; });
    Offset2NodeCache cache(&root, *warnings);
    for (auto& ref : references) {
        DWARFInfoTreeNode* target = cache.Lookup(ref.target);
        if (target)
            *ref.field = NodePtr(target);
        else
            Report(ref.target,
                   "DWARFInfoDB::LoadCompileUnit: unable to resolve reference to tree node at offset 0x%08x, no tree "
                   "node found at this offset\n",
                   ref.target);
    }
}
