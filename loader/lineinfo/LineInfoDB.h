// Line-information tables: source files and address-to-line rows of an image,
// filled by the DWARF line-program reader and the COFF line readers.
//
// Rows are kept unsorted while loaders add them; the first query sorts and
// compacts them. Diagnostics go to a loader warning handler (the one current
// when the tables were made, or the one a host made current for a load);
// nothing throws. Not thread-safe.
#pragma once

#include "loader/core/LoadBudget.h"
#include "loader/core/LoaderWarnings.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

struct LineInfoRow {
    enum : uint8_t { kIsStmt = 1, kBasicBlock = 2, kEndSequence = 4 };

    uint64_t address = 0;
    uint32_t line = 0;
    uint16_t file = 0;
    uint16_t column = 0;
    uint8_t flags = 0;

    bool is_stmt() const { return (flags & kIsStmt) != 0; }
    bool basic_block() const { return (flags & kBasicBlock) != 0; }
    bool end_sequence() const { return (flags & kEndSequence) != 0; }
};

// Rows of one file by line number. Sparse, so that a wild line number from a
// damaged image costs one entry rather than an array of that length.
struct LineInfoLineIndex {
    uint64_t length = 0; // highest line with rows + 1; 0 when the file has none
    std::map<uint32_t, std::vector<const LineInfoRow*>> entries;
    // Rows of line, or null when it has none.
    const std::vector<const LineInfoRow*>* at(uint32_t line) const;
};

struct LineInfoFile {
    LineInfoFile() = default;
    explicit LineInfoFile(std::string n, uint64_t k = ~uint64_t{0}) : name(std::move(n)), key(k) {}
    // A copy has no index: the index points into the rows of its own table.
    LineInfoFile(const LineInfoFile& o) : name(o.name), key(o.key) {}
    LineInfoFile& operator=(const LineInfoFile& o)
    {
        name = o.name;
        key = o.key;
        lineIndex.reset();
        return *this;
    }
    LineInfoFile(LineInfoFile&&) = default;
    LineInfoFile& operator=(LineInfoFile&&) = default;

    std::string name;
    std::unique_ptr<LineInfoLineIndex> lineIndex; // built on first use
    uint64_t key = ~uint64_t{0};
};

class LineInfoDB {
public:
    // (start, size) pairs.
    using AddressRange = std::pair<uint64_t, uint64_t>;
    using AddressRanges = std::vector<AddressRange>;
    // (file name, base offset) as the COFF debug-symbol store lists its files.
    using COFFFileList = std::vector<std::pair<std::string, uint64_t>>;

    static constexpr uint32_t kNotFound = 0xFFFFFFFF;

    LineInfoDB() : warnings(&pyx::currentLoaderWarningHandler()) {}
    ~LineInfoDB() = default;
    LineInfoDB(const LineInfoDB& o);
    LineInfoDB& operator=(const LineInfoDB& o);

    // Empty tables, shift 0.
    void init() { clear(); }
    void clear();

    // File at index, or an empty-named file when index is out of range.
    const LineInfoFile& getFile(uint32_t index) const;
    uint32_t fileCount() const { return static_cast<uint32_t>(files.size()); }
    // Index of the file named path; appended when there is none. Each path
    // is kept once, in its file.
    uint32_t fileIndex(std::string_view path);
    // The file named path gets key; returns its index.
    uint32_t registerFile(std::string_view path, uint64_t key);
    // Exact name first; with allowSuffix also a longer name ending in
    // '/' or '\' followed by name. kNotFound when none.
    uint32_t findFileByName(const std::string& name, bool allowSuffix) const;
    // The first file of key, through an index by key (made on the first
    // look-up after a change of the files).
    uint32_t findFileByKey(uint64_t key) const;

    // A row for a file past 65535 is refused with a warning (once per table).
    void addRow(uint64_t address, uint32_t file, uint32_t line, uint32_t column, bool is_stmt, bool basic_block,
                bool end_sequence);
    // Rows refused because their file does not fit a row.
    uint32_t refusedRowCount() const { return refusedRows; }

    // COFF line entries: 6 bytes each (32-bit address or file key, 16-bit line).
    void LoadCOFF(const uint8_t* data, uint32_t size, bool bigEndian);
    // Big-endian 8-byte line entries whose base lines come from lineBase
    // (lineBaseSize bytes); files follow fileList.
    void LoadCOFFBigEndian(const uint8_t* data, uint32_t size, const uint8_t* lineBase, uint32_t lineBaseSize,
                           const COFFFileList& fileList);

    // DWARF 2/3 line programs of every unit that names one (DWARF 4 6.2).
    // The paths made and the rows added are charged to budget (the load of
    // the file the sections come from), or to a budget of this read set
    // from the sections' sizes; once it is spent the rest is left unread,
    // with a warning.
    void LoadDWARF(const uint8_t* line, uint32_t lineSize, const uint8_t* info, uint32_t infoSize,
                   const uint8_t* abbrev, uint32_t abbrevSize, const uint8_t* loc, uint32_t locSize, const uint8_t* str,
                   uint32_t strSize, const uint8_t* ranges, uint32_t rangesSize, bool bigEndian, uint32_t addressSize,
                   LoadBudget* budget = nullptr, const char* fileName = "");
    // One line program at start with available bytes up to the section end. A
    // malformed header adds nothing; a damaged program keeps the rows before
    // the damage. DW_LNE_set_address takes its operand size from the opcode.
    // Charged to budget, or to one of its own set from available.
    void LoadLineProgram(const uint8_t* start, uint32_t available, bool bigEndian, uint32_t addressSize,
                         LoadBudget* budget = nullptr);
    // What a path made costs a budget beside its length, and a row added.
    static constexpr uint64_t kFileCost = sizeof(LineInfoFile) + 16;
    static constexpr uint64_t kRowCost = 2 * sizeof(LineInfoRow);

    void appendFrom(const LineInfoDB& other);
    void relocate(uint64_t delta);
    // Undoes addressShift on the rows; 1 when there was one, else 0.
    int undoAddressShift();

    void sortRows();
    // Row that covers address, or null (also inside a gap after end_sequence).
    const LineInfoRow* rowForAddress(uint64_t address);
    AddressRanges statementRanges(uint64_t address);
    AddressRanges GetRangesNotCoveredByLineInfo();

    // Index of file (built on first use, dropped on any change of the rows);
    // null when file is out of range.
    const LineInfoLineIndex* lineIndex(uint32_t file);
    uint32_t maxLine(uint32_t file);
    bool hasLine(uint32_t file, uint32_t line);
    std::vector<const LineInfoRow*> rowsForLine(uint32_t file, uint32_t line);
    std::vector<const LineInfoRow*> rowsForLineWithFollowers(uint32_t file, uint32_t line);

    static void invertRanges(AddressRanges& ranges);
    static void sortRanges(AddressRanges& ranges);

    void dump(std::ostream& out);
    static void printRow(std::ostream& out, const LineInfoRow& row);
    static void printBytes(const uint8_t* bytes, uint32_t count, uint32_t first);
    static uint32_t readU32At(const uint8_t* bytes, uint32_t offset, bool bigEndian);

    const std::vector<LineInfoRow>& getRows() const { return rows; }
    bool isUnsorted() const { return unsorted != 0; }

    uint32_t addressShift = 0;

    // Takes cost from budget; false, with one warning per read of a spent
    // budget, when that would pass it (offset: where in the section).
    bool takeBudget(LoadBudget& budget, uint64_t cost, uint64_t offset);

private:
    void freeLineIndexes();
    void refuseWideFile(uint64_t address, uint32_t file);
    void rebuildNameIndex();

    // Files by their names: a set of indexes into files, hashed and compared
    // by the names the files hold, so that each path is kept once.
    struct FileNameHash {
        using is_transparent = void;
        const std::vector<LineInfoFile>* files;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
        size_t operator()(uint32_t index) const { return (*this)((*files)[index].name); }
    };
    struct FileNameEqual {
        using is_transparent = void;
        const std::vector<LineInfoFile>* files;
        std::string_view name(uint32_t index) const { return (*files)[index].name; }
        std::string_view name(std::string_view text) const { return text; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const
        {
            return name(a) == name(b);
        }
    };
    using FileNameIndex = std::unordered_set<uint32_t, FileNameHash, FileNameEqual>;

    std::vector<LineInfoFile> files;
    FileNameIndex fileByName{0, FileNameHash{&files}, FileNameEqual{&files}};
    // (key, index) of every file, sorted; made again after files change.
    mutable std::vector<std::pair<uint64_t, uint32_t>> fileByKey;
    mutable bool fileByKeyStale = true;
    std::string readSource; // the file named in the warning of a spent budget
    bool budgetReported = false;
    std::vector<LineInfoRow> rows;
    uint8_t unsorted = 0;
    bool haveLineIndexes = false; // spares adding rows a walk over the files
    LineInfoFile nullFile;
    pyx::LoaderWarningHandler* warnings;
    uint32_t refusedRows = 0;
};
