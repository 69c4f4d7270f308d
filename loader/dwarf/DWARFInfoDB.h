// DWARF 2-4 debugging-information database: section copies, the tree of
// DIE nodes, two-stage unit loading and the address queries over the tree.
//
// Nodes point into the section copies: they must not be used after Clear or
// after the database is destroyed. Not thread-safe.
#pragma once

#include "loader/core/LoadBudget.h"
#include "loader/core/LoaderWarnings.h"
#include "loader/core/SharedText.h"
#include "loader/dwarf/DWARFInfoTreeNode.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class DWARFInfoDB {
public:
    // Node lookup by .debug_info offset, one unit's nodes at a time.
    class Offset2NodeCache {
    public:
        // Warnings go to the given handler (the thread's current one by default).
        explicit Offset2NodeCache(DebugInfoDB::DWARFInfoTreeNode* root,
                                  pyx::LoaderWarningHandler& warnings = pyx::currentLoaderWarningHandler())
            : root(root), warnings(&warnings)
        {}
        // Node whose DIE begins at offset, or null.
        DebugInfoDB::DWARFInfoTreeNode* Lookup(uint32_t offset);
        // Number of times a unit's offset table was built (for tests).
        unsigned GetBuildCount() const { return builds; }

    private:
        DebugInfoDB::TreeNode_DW_TAG_compile_unit* unit = nullptr;
        std::vector<DebugInfoDB::TreeNode_DW_TAG_compile_unit*> units; // the root's units by offset
        size_t unitsFrom = 0; // number of root children the list was made from
        std::vector<std::pair<uint32_t, DebugInfoDB::DWARFInfoTreeNode*>> nodeAt; // sorted by offset
        DebugInfoDB::DWARFInfoTreeNode* root;
        pyx::LoaderWarningHandler* warnings;
        unsigned builds = 0;
    };

    DWARFInfoDB();
    ~DWARFInfoDB();
    DWARFInfoDB(const DWARFInfoDB&) = delete;
    DWARFInfoDB& operator=(const DWARFInfoDB&) = delete;

    // Frees the tree, the section copies and the tables; options are kept.
    void Clear();
    // Zeroes the section bookkeeping of a database whose copies were never made.
    void ResetSections();
    void setVerbose(bool on) { verbose = on; }
    void setQuiet(bool on) { quiet = on; }

    // Where this database's warnings go: the handler current when it was made,
    // or the one a host made current for the last load.
    pyx::LoaderWarningHandler& warningHandler() const { return *warnings; }

    // Copies the sections and reads the top DIE of every unit; bodies are read
    // on demand. Problems are warned about with the offset of the unit or DIE
    // concerned (stderr by default) and skip the unit concerned. What the
    // reads keep and do, now and on demand, draws from one budget set from
    // the sections' sizes, and from what within has left when given (the
    // load of the file the sections come from).
    void LoadDWARF(const uint8_t* info, uint32_t infoSize, const uint8_t* abbrev, uint32_t abbrevSize,
                   const uint8_t* loc, uint32_t locSize, const uint8_t* str, uint32_t strSize, const uint8_t* ranges,
                   uint32_t rangesSize, uint32_t byteSwap, uint32_t addressSize, const LoadBudget* within = nullptr);
    // The file the sections come from, named in the warning of a spent budget.
    void SetSourceName(const std::string& name) { sourceName = name; }
    // Reads the unit whose header is at unitOffset: its top DIE only (firstPass)
    // or its whole body.
    void LoadCompileUnit(uint32_t unitOffset, bool firstPass);

    std::string GetHRInfo() const;
    // Virtual size of this process in kB; 0 when unknown.
    static uint32_t GetProcessVmSize();

    // Innermost subprogram or inlined subroutine whose ranges hold address.
    DebugInfoDB::DWARFInfoTreeNode* FindFunctionByAddress(uint64_t address,
                                                          DebugInfoDB::DWARFInfoTreeNode* start = nullptr);
    // Outermost subprogram whose ranges hold address.
    DebugInfoDB::DWARFInfoTreeNode* FindEnclosingFunction(uint64_t address,
                                                          DebugInfoDB::DWARFInfoTreeNode* start = nullptr);
    // Searches only the units read so far.
    bool FindEnumeratorValue(const char* enumeratorName, uint64_t& value, int64_t& signedValue,
                             DebugInfoDB::DWARFInfoTreeNode* start = nullptr);
    const char* GetProducer(DebugInfoDB::DWARFInfoTreeNode* start = nullptr);
    // Reads the bodies of the unread units among node's children.
    void LoadAllUnits(DebugInfoDB::DWARFInfoTreeNode* node = nullptr);

    // Address tests on a node's own ranges; a range-list entry counts from its base.
    static uint64_t LowestAddress(const DebugInfoDB::DWARFInfoTreeNode* node);
    static bool ContainsAddress(const DebugInfoDB::DWARFInfoTreeNode* node, uint64_t address);
    static bool ContainsAddressOrUnbounded(const DebugInfoDB::DWARFInfoTreeNode* node, uint64_t address);
    static const DebugInfoDB::LocationEntry* FindLocationEntry(const DebugInfoDB::LocationList& list, uint64_t address);

    // Tree and .debug_loc dumps to standard output (format bit 0: the
    // dumper-like layout). A negative depth prints only the subtree.
    void Dump(DebugInfoDB::DWARFInfoTreeNode* node, uint32_t format, int depth, bool recurse);
    void DumpChildren(DebugInfoDB::DWARFInfoTreeNode* node, uint32_t format);
    void DumpDebugLoc();

    // A copy of size bytes, followed by a NUL, kept until Clear: texts and
    // expressions of nodes that were not read from the section copies.
    const uint8_t* KeepBytes(const void* data, size_t size)
    {
        const std::string& kept = keptBuffers.emplace_back(static_cast<const char*>(data), size);
        return reinterpret_cast<const uint8_t*>(kept.data());
    }
    const char* KeepText(const std::string& text) { return keptBuffers.emplace_back(text).c_str(); }
    // A shared text kept alive until Clear, without a copy of it.
    const char* KeepText(const SharedText& text) { return keptTexts.emplace_back(text).c_str(); }

    // What the reads of this database keep and do (nodes made, attributes
    // decoded, abbreviation tables built, list entries held, names copied
    // from the tree) is charged to its budget. A list is read for every DIE
    // that names it, and a DIE of one byte may make a node of two hundred
    // or decode thousands of attributes that take no bytes: without a total
    // a small section took gigabytes or minutes.
    const LoadBudget& Budget() const { return budget; }
    // Takes bytes of the budget for what the DIE at dieOffset makes; false,
    // with the warning of a spent budget (which no quiet setting mutes; once
    // for each leftOut), when that would pass it. Reading then stops: the
    // rest of the unit read and every unit not read yet are left unread. A
    // caller that makes something else of the tree says what it leaves out
    // instead.
    bool TakeBudget(uint64_t bytes, uint32_t dieOffset,
                    const char* leftOut = "the rest of this unit and every unit not read yet are left unread");
    // Entries of entrySize bytes that a list may still take.
    uint64_t ListEntriesLeft(size_t entrySize) const { return budget.left() / entrySize; }
    bool TakeListEntries(uint64_t count, size_t entrySize, uint32_t dieOffset)
    {
        return TakeBudget(count * entrySize, dieOffset);
    }
    // What a node costs the budget beside its object (its slot in the
    // parent's children), and an attribute decoded that takes no bytes of
    // the DIE (each other attribute takes at least one).
    static constexpr uint64_t kChildSlotCost = 8;
    static constexpr uint64_t kAttributeCost = 8;
    // What each byte of a DIE's attributes pays of the cost of its node
    // (beside the budget): a DIE of one byte charges its whole node, one of
    // five (the densest that compilers write, a parameter's node of 176
    // bytes) 16. No DIE then holds more than about 40 times its bytes.
    static constexpr uint64_t kNodeBytesPerAttributeByte = 40;

    // Unit node registered at a DIE offset (the unit map), or null.
    DebugInfoDB::DWARFInfoTreeNode* FindUnit(uint32_t offset) const;
    void RegisterUnit(uint32_t offset, DebugInfoDB::DWARFInfoTreeNode* unit) { unitMap[offset] = unit; }

    // A section copy: data followed by 16 zero bytes; end marks the data's end.
    struct Section {
        std::vector<uint8_t> bytes;
        const uint8_t* begin() const { return bytes.empty() ? nullptr : bytes.data(); }
        const uint8_t* end() const { return bytes.empty() ? nullptr : bytes.data() + size(); }
        size_t size() const { return bytes.empty() ? 0 : bytes.size() - 16; }
    };

    DebugInfoDB::DWARFInfoTreeNode root;
    uint32_t addressSize = 4;
    bool byteSwap = false;
    bool verbose = false;
    bool quiet = true;
    uint16_t version = 0;
    std::string producersText;
    Section info, abbrev, str, loc, rangesSection;
    uint32_t infoSize = 0, abbrevSize = 0, locSize = 0;
    uint32_t codeTableEntries = 0;
    uint32_t abbrevTableLimit = 0;
    uint32_t lastAbbrevOffset = 0xFFFFFFFF; // of the table in use
    uint32_t erroneousRelocations = 0;
    std::set<std::string> producers;
    uint32_t unitsLoaded = 0;
    uint32_t unitsTotal = 0;
    uint32_t nodeCount = 0;
    unsigned abbrevTablesBuilt = 0;

    static constexpr unsigned kMaxTreeDepth = 200;

private:
    // The abbreviations of one .debug_abbrev offset, flattened: for each,
    // tag, children flag, number of attributes whose form takes no bytes,
    // (attribute, form)..., 0.
    // codes maps a code to its tag's index; index 0 is never used, so 0
    // means "undeclared".
    struct AbbrevTable {
        uint32_t offset = 0;
        std::vector<uint32_t> codes;
        std::vector<uint32_t> entries;
        uint64_t Size() const { return codes.size() + entries.size(); }
    };
    // The table of offset made the one in use: from the tables kept, or
    // built (and charged to the budget) from the abbreviations at offset.
    // Null when the budget is spent.
    std::shared_ptr<const AbbrevTable> UseAbbrevTable(uint32_t offset, uint32_t unitOffset);
    std::shared_ptr<AbbrevTable> BuildAbbrevTable(uint32_t offset);
    void ResolveReferences(std::vector<DebugInfoDB::PendingReference>& references);
    // Moves the local variables queued by the walks to the subprogram that
    // holds their address; units the searches read queue theirs here too.
    void RelocateVariables();
    // Outermost subprogram holding address, as FindEnclosingFunction finds it
    // from the root, through the indexes below; null when there is none or
    // when the search budget is spent (exhausted is then set).
    DebugInfoDB::DWARFInfoTreeNode* FindRelocationTarget(uint64_t address, bool& exhausted);
    // A warning about what is at offset (of .debug_info, or of .debug_abbrev
    // where the text names abbreviations); silent while quiet.
    void Report(uint32_t offset, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // The same for a limit that left the result short: always given.
    void ReportCut(uint32_t offset, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // Verbose progress lines, on the handler's standard-output stream.
    void Progress(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    pyx::LoaderWarningHandler* warnings;

    // The tables built, kept while they take no more than one table of the
    // whole section would (abbreviations and codes together), the oldest
    // used dropped first. Units that alternate between offsets take their
    // tables from here; one table per offset named would take memory
    // without bound, one rebuilt for every unit took time without bound.
    std::shared_ptr<const AbbrevTable> abbrevInUse;
    std::unordered_map<uint32_t, std::shared_ptr<AbbrevTable>> abbrevTables;
    std::list<uint32_t> abbrevUse; // offsets of the tables kept, the latest used first
    uint64_t abbrevKept = 0; // entries and codes of the tables kept
    std::map<uint32_t, DebugInfoDB::DWARFInfoTreeNode*> unitMap;
    // References of units read while another unit's load is running; the
    // outermost load resolves them, which keeps the recursion flat.
    std::vector<std::vector<DebugInfoDB::PendingReference>> deferredReferences;
    std::deque<std::string> keptBuffers; // element storage stays put as it grows
    std::deque<SharedText> keptTexts;
    unsigned loadDepth = 0;

    // A local variable whose address lies outside the subprogram it was read
    // under; it stays there until RelocateVariables moves it.
    struct PendingRelocation {
        DebugInfoDB::NodePtr node;
        DebugInfoDB::NodePtr parent;
        uint64_t address;
        uint32_t dieOffset;
    };
    std::vector<PendingRelocation> pendingRelocations;
    // The subprograms the enclosing-function search can stop at under one
    // child of the root, as disjoint address pieces: owner[i] is the first of
    // them (in the search's order) holding [points[i], points[i + 1]).
    struct FunctionIndex {
        std::vector<uint64_t> points;
        std::vector<DebugInfoDB::DWARFInfoTreeNode*> owner;
    };
    std::map<const DebugInfoDB::DWARFInfoTreeNode*, FunctionIndex> functionIndexes;
    // The root's children the search may enter: the ranges of the units it
    // enters only when they hold the address, sorted by begin, with the
    // highest end so far; and the children it always enters.
    struct RootEntry {
        uint64_t begin, end;
        size_t child;
    };
    std::vector<RootEntry> rootRanges;
    std::vector<uint64_t> rootRangesMaxEnd;
    std::vector<size_t> rootAlways;
    size_t rootIndexedChildren = 0;
    uint64_t relocationWork = 0; // unit ranges and children looked at by the searches
    LoadBudget budget;
    std::vector<std::string> cutsTold; // what a spent budget was told to leave out
    std::string sourceName;
};
