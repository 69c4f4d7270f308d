// A debug-information root for the ELF loader tests: records every call in
// order, keeps copies of the bytes handed over and serves line rows that the
// test (or its line reader) put in.
#pragma once

#include "loader/formats/elf/ElfDebugInfoSink.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace elftest {

// Stands in for the debug-information database behind ElfDebugInfoSink, so that tests can see what
// the ELF loader hands over. Calls that pass data or change state are logged as text in calls, and
// their buffers are copied into bytes; the const queries answer from public fields and leave no
// trace. Nothing is parsed: the load calls for lines append rows prepared by the test, which the
// loader then sorts and reads back by index. For loads that create their own root,
// FakeDebugInfoFactory makes one and receives its call log when that root is destroyed.
struct FakeRow {
    uint64_t address;
    std::string file;
    uint32_t line;
    bool endSequence;
};

class FakeDebugInfo : public ElfDebugInfoSink {
public:
    // Which objects the root holds.
    bool functions = true, lines = true, frames = true, dwarf = true, coff = false;
    // Kept apart from coff, which says that a store exists. A test can thus start with a store
    // that has not been marked; markCoffPresent sets both.
    bool coffFlag = false;
    uint32_t shift = 0;
    std::vector<std::string> calls;
    std::map<std::string, std::string> bytes; // what each load call was given, by call name
    std::vector<FakeRow> rows;
    // Rows that each loadDwarfLines call adds (the fake's "reader").
    std::vector<FakeRow> dwarfRows;
    // Added by loadCoffLines only; loadCoffBigEndianLines records its input but adds no rows.
    std::vector<FakeRow> coffRows;
    // A plain copy of the struct, whose pointers still refer to the loader's buffers. After the
    // load use the copies in bytes instead.
    ElfDwarfSections lastDwarf;

    static std::string copy(const uint8_t* p, uint32_t n)
    {
        // A null pointer gives an empty string, so a missing section and an empty one look alike.
        // The explicit length keeps zero bytes inside the data.
        return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    }

    void attachImage(bool bigEndian, uint32_t machine) override
    {
        // Tests compare these texts literally, so their format is fixed: booleans appear as 0 or 1
        // and numbers in decimal, as in "attachImage 0 62".
        calls.push_back("attachImage " + std::to_string(bigEndian) + " " + std::to_string(machine));
    }
    bool hasFunctionInfo() const override { return functions; }
    void addFunction(const SharedText& name, uint64_t start, uint64_t end) override
    {
        calls.push_back("addFunction " + name + " " + std::to_string(start) + " " + std::to_string(end));
    }
    void addSection(const SharedText& name, uint64_t start, uint64_t end) override
    {
        calls.push_back("addSection " + name + " " + std::to_string(start) + " " + std::to_string(end));
    }
    void adjustQuibFunctions() override { calls.push_back("adjustQuibFunctions"); }
    bool hasLineInfo() const override { return lines; }
    uint32_t lineAddressShift() const override { return shift; }
    void setLineAddressShift(uint32_t s) override
    {
        shift = s;
        calls.push_back("setLineAddressShift " + std::to_string(s));
    }
    void clearLineInfo() override
    {
        // Only the served rows and the shift are reset. The log, the copied bytes and the prepared
        // dwarfRows stay, so a later loadDwarfLines supplies its rows again.
        rows.clear();
        shift = 0;
        calls.push_back("clearLineInfo");
    }
    void registerLineFile(std::string_view path, uint64_t key) override
    {
        calls.push_back("registerLineFile " + std::string(path) + " " + std::to_string(key));
    }
    void loadDwarfLines(const uint8_t* data, uint32_t size, const ElfDwarfSections& s) override
    {
        calls.push_back("loadDwarfLines");
        bytes["loadDwarfLines"] = copy(data, size);
        lastDwarf = s;
        // These keys have no prefix, while loadDwarfInfo stores under "dwarf.", so a test can tell
        // which of the two calls received a section.
        bytes["info"] = copy(s.info, s.infoSize);
        bytes["abbrev"] = copy(s.abbrev, s.abbrevSize);
        bytes["str"] = copy(s.str, s.strSize);
        // Rows are appended while the entries in bytes are replaced: after two calls the rows are
        // there twice, but only the second buffer remains.
        rows.insert(rows.end(), dwarfRows.begin(), dwarfRows.end());
    }
    void loadCoffLines(const uint8_t* data, uint32_t size, bool bigEndian) override
    {
        calls.push_back("loadCoffLines " + std::to_string(bigEndian));
        bytes["loadCoffLines"] = copy(data, size);
        rows.insert(rows.end(), coffRows.begin(), coffRows.end());
    }
    void loadCoffBigEndianLines(const uint8_t* data, uint32_t size, const uint8_t* base, uint32_t baseSize) override
    {
        calls.push_back("loadCoffBigEndianLines");
        bytes["loadCoffBigEndianLines"] = copy(data, size);
        bytes["lineBase"] = copy(base, baseSize);
    }
    void sortLineRows() override
    {
        calls.push_back("sortLineRows");
        // Stable, so rows with the same address stay in the order in which they were added, and
        // tests can predict the result.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const FakeRow& a, const FakeRow& b) { return a.address < b.address; });
    }
    size_t lineRowCount() const override { return rows.size(); }
    ElfLineRow lineRow(size_t i) const override
    {
        // The index must be below lineRowCount(). The file name points into rows and is good only
        // until the rows are sorted, cleared, extended or destroyed.
        return ElfLineRow{rows[i].address, rows[i].file.c_str(), rows[i].line, rows[i].endSequence};
    }
    bool hasCallFrameInfo() const override { return frames; }
    void loadCallFrameInfo(const uint8_t* data, uint32_t size, bool bigEndian, uint32_t addressSize) override
    {
        calls.push_back("loadCallFrameInfo " + std::to_string(bigEndian) + " " + std::to_string(addressSize));
        bytes["loadCallFrameInfo"] = copy(data, size);
    }
    bool hasDwarfInfo() const override { return dwarf; }
    void loadDwarfInfo(const ElfDwarfSections& s, bool verbose) override
    {
        calls.push_back("loadDwarfInfo " + std::to_string(verbose) + " " + std::to_string(s.bigEndian) + " " +
                        std::to_string(s.addressSize));
        bytes["dwarf.info"] = copy(s.info, s.infoSize);
        bytes["dwarf.abbrev"] = copy(s.abbrev, s.abbrevSize);
        bytes["dwarf.loc"] = copy(s.loc, s.locSize);
        bytes["dwarf.str"] = copy(s.str, s.strSize);
        bytes["dwarf.ranges"] = copy(s.ranges, s.rangesSize);
    }
    bool hasCoffSymbols() const override { return coff; }
    void markCoffPresent() override
    {
        // The creation is logged only if there was no store yet, so a second call adds nothing to
        // the log.
        if (!coff)
            calls.push_back("createCoffStore");
        coff = true;
        coffFlag = true;
    }
    bool coffPresent() const override { return coffFlag; }
    void loadCoffSymbols(const uint8_t* syms, uint32_t symsSize, const uint8_t* strs, uint32_t strsSize, bool bigEndian,
                         bool verbose) override
    {
        calls.push_back("loadCoffSymbols " + std::to_string(bigEndian) + " " + std::to_string(verbose));
        bytes["syms"] = copy(syms, symsSize);
        bytes["strs"] = copy(strs, strsSize);
    }

    // The calls whose text starts with prefix.
    std::vector<std::string> callsStarting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // A call shorter than the prefix simply does not match. The prefix may cover several
        // calls: "loadDwarf" finds both loadDwarfLines and loadDwarfInfo.
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c);
        return out;
    }
};

// Makes FakeDebugInfo roots for loads without a root of their own and keeps
// a view of the last one (it is destroyed when the load ends).
class FakeDebugInfoFactory : public ElfDebugInfoFactory {
public:
    // Copied into a root when it is created, so changes made after that do not reach it.
    std::vector<FakeRow> dwarfRows;
    int created = 0;
    bool lastWithLines = false;
    std::vector<std::string> lastCalls;

    class Root : public FakeDebugInfo {
    public:
        explicit Root(FakeDebugInfoFactory& f) : factory(f) {}
        // The destructor body runs while calls still exists, which makes this the last chance to
        // save the log. The factory must therefore outlive its roots.
        ~Root() override { factory.lastCalls = calls; }
        FakeDebugInfoFactory& factory;
    };
    std::unique_ptr<ElfDebugInfoSink> createLoadRoot(bool withLineInfo) override
    {
        ++created;
        lastWithLines = withLineInfo;
        auto root = std::make_unique<Root>(*this);
        // A root made for one load takes no functions, call frames or DWARF information. Line
        // information and the COFF store are offered only if the loader asked for lines.
        root->functions = root->frames = root->dwarf = false;
        root->lines = root->coff = withLineInfo;
        root->dwarfRows = dwarfRows;
        return root;
    }
};

} // namespace elftest
