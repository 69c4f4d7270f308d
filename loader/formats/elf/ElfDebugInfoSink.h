// What the ELF loader hands to the debug-information database: the root of
// one load as the loader sees it (line table, function ranges, DWARF tree,
// call frames, COFF debug symbols). The database implements it over its own
// objects; the loader knows nothing else of them.
#pragma once

#include "loader/core/LoadBudget.h"
#include "loader/core/SharedText.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The DWARF sections that the line and DWARF readers take together. A
// section the file lacks is null with size 0. The bytes belong to the loader
// and stay valid for the duration of the call only.
struct ElfDwarfSections {
    const uint8_t* info = nullptr;
    uint32_t infoSize = 0;
    const uint8_t* abbrev = nullptr;
    uint32_t abbrevSize = 0;
    const uint8_t* loc = nullptr;
    uint32_t locSize = 0;
    const uint8_t* str = nullptr;
    uint32_t strSize = 0;
    const uint8_t* ranges = nullptr;
    uint32_t rangesSize = 0;
    bool bigEndian = false;
    uint32_t addressSize = 4;
    // The file they come from, and the budget of its load: the line reader
    // charges what it keeps and does to it, the DWARF tree takes no more
    // than what it has left (its units are read on demand, after the load).
    const char* fileName = "";
    LoadBudget* budget = nullptr;
};

// One row of the line table, as the loader hands it on. The file name is the
// table's own, valid until the table changes.
struct ElfLineRow {
    uint64_t address = 0;
    const char* fileName = "";
    uint32_t line = 0;
    bool endSequence = false;
};

// The debug-information root of one load. Each group of operations is used
// only when its has...() answers true. No operation throws; problems are
// reported by the database itself.
class ElfDebugInfoSink {
public:
    virtual ~ElfDebugInfoSink() = default;

    // valid = 1, the image's byte order and ELF machine number.
    virtual void attachImage(bool bigEndian, uint32_t machine) = 0;

    // Function and section ranges (end exclusive, flag 0).
    virtual bool hasFunctionInfo() const = 0;
    // The records share the name given (one copy for many records).
    virtual void addFunction(const SharedText& name, uint64_t start, uint64_t end) = 0;
    virtual void addSection(const SharedText& name, uint64_t start, uint64_t end) = 0;
    virtual void adjustQuibFunctions() = 0;

    // Line table.
    virtual bool hasLineInfo() const = 0;
    virtual uint32_t lineAddressShift() const = 0;
    virtual void setLineAddressShift(uint32_t shift) = 0;
    virtual void clearLineInfo() = 0;
    virtual void registerLineFile(std::string_view path, uint64_t key) = 0;
    // A DWARF line program section (.debug_line or .debug_line_ext).
    virtual void loadDwarfLines(const uint8_t* lines, uint32_t size, const ElfDwarfSections& sections) = 0;
    // The COFF line entries of a .line section.
    virtual void loadCoffLines(const uint8_t* data, uint32_t size, bool bigEndian) = 0;
    // The big-endian COFF line entries of dbg_line; lineBase is the dbg_syms
    // section and the file list is that of the root's COFF symbol store.
    virtual void loadCoffBigEndianLines(const uint8_t* data, uint32_t size, const uint8_t* lineBase,
                                        uint32_t lineBaseSize) = 0;
    // Sorts and compacts the rows; then rows are read by index.
    virtual void sortLineRows() = 0;
    virtual size_t lineRowCount() const = 0;
    virtual ElfLineRow lineRow(size_t index) const = 0;

    // Call-frame information from .debug_frame.
    virtual bool hasCallFrameInfo() const = 0;
    virtual void loadCallFrameInfo(const uint8_t* frame, uint32_t size, bool bigEndian, uint32_t addressSize) = 0;

    // DWARF information tree: setVerbose(verbose), then LoadDWARF.
    virtual bool hasDwarfInfo() const = 0;
    virtual void loadDwarfInfo(const ElfDwarfSections& sections, bool verbose) = 0;

    // COFF debug-symbol store. markCoffPresent creates the store when the root
    // has none and sets its coffPresent flag.
    virtual bool hasCoffSymbols() const = 0;
    virtual void markCoffPresent() = 0;
    virtual bool coffPresent() const = 0;
    // The store's verbose flag, setCOFFImage (syms, empty name), setSectionData
    // (strs); then, when the root has a DWARF tree, frameRegister from the
    // root and LoadCOFFDebugSymbols (bigEndian, empty name, the tree).
    virtual void loadCoffSymbols(const uint8_t* syms, uint32_t symsSize, const uint8_t* strs, uint32_t strsSize,
                                 bool bigEndian, bool verbose) = 0;
};

// Makes the root that the loader uses for one load when nobody gave it one.
class ElfDebugInfoFactory {
public:
    virtual ~ElfDebugInfoFactory() = default;
    // withLineInfo: a root over a new line table and a new COFF symbol store,
    // nothing else; otherwise a root over nothing. Null when it cannot.
    virtual std::unique_ptr<ElfDebugInfoSink> createLoadRoot(bool withLineInfo) = 0;
};
