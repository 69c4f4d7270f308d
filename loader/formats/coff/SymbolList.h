// COFF debug symbols carried in an ELF image ("dbg_syms" symbol table and
// "dbg_strs" string table): the walk over the 20-byte symbol entries that
// collects functions, blocks and variables into a COFFModule, which is then
// converted into a compile unit of the DWARF information tree.
#pragma once

#include "loader/core/SharedText.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DWARFInfoDB;

namespace DebugInfoDB {

// Names are shared by the records that name them: a function's name by the
// function and by every block opened in it.
struct COFFVariableRecord {
    uint32_t type = 0; // the entry's whole type word
    SharedText name;
    uint8_t isStack = 0;
    uint8_t isParameter = 0;
    uint32_t value = 0; // frame offset, register number or address
};

struct COFFBlockRecord {
    std::vector<COFFVariableRecord> variables;
    uint64_t start = 0;
    uint64_t end = 0;
    SharedText name; // the enclosing function's name
};

struct COFFFunctionRecord {
    std::vector<COFFBlockRecord> blocks;
    std::vector<COFFVariableRecord> variables;
    uint64_t start = 0;
    uint64_t end = 0;
    SharedText name;
};

struct COFFSourceFile {
    std::string name;
    uint32_t position = 0; // symbol-table position of the C_FILE entry's auxiliary entry
};

// What one load collected.
struct COFFModule {
    std::vector<COFFFunctionRecord> completedFunctions; // in ".ef" order
    std::vector<COFFFunctionRecord> openFunctions; // innermost last
    std::vector<COFFBlockRecord> completedBlocks;
    std::vector<COFFBlockRecord> openBlocks; // innermost last
    std::vector<COFFVariableRecord> fileVariables;
    size_t functionCursor = 0;
    SharedText currentFunctionName; // of the latest C_EXT entry; names the next ".bf" and ".bb"
    uint8_t verbose = 0;
    uint32_t frameRegister = 0;
    // Bytes that names read from the string table may still take (see
    // WalkSymbolTable); unbounded until a walk sets it.
    uint64_t nameBytesLeft = ~uint64_t{0};
    bool nameCutReported = false;
};

// One per debug-information root.
struct SymbolList {
    std::vector<std::unique_ptr<COFFModule>> modules;
    uint8_t coffPresent = 0;
    std::unique_ptr<uint8_t[]> symbolImage;
    std::unique_ptr<uint8_t[]> stringTable;
    uint32_t stringTableSize = 0;
    uint32_t symbolImageSize = 0;
    uint8_t verbose = 0;
    std::vector<COFFSourceFile> sourceFiles;
    uint32_t frameRegister = 0;

    static void init(SymbolList* list);
    static void release(SymbolList* list);
};

// Storage classes that the walk acts on.
enum COFFStorageClass : int {
    C_EFCN = -1,
    C_AUTO = 1,
    C_EXT = 2,
    C_STAT = 3,
    C_REG = 4,
    C_EXTDEF = 5,
    C_LABEL = 6,
    C_ULABEL = 7,
    C_MOS = 8,
    C_ARG = 9,
    C_STRTAG = 10,
    C_MOU = 11,
    C_UNTAG = 12,
    C_TPDEF = 13,
    C_USTATIC = 14,
    C_ENTAG = 15,
    C_MOE = 16,
    C_REGPARM = 17,
    C_FIELD = 18,
    C_BLOCK = 100,
    C_FCN = 101,
    C_EOS = 102,
    C_FILE = 103,
    C_ALIAS = 105,
    C_HIDDEN = 106,
    C_SHADOW = 107,
    C_REGSET = 108,
};

constexpr uint32_t kCOFFSymbolEntrySize = 20;
constexpr uint32_t kCOFFAuxEntrySize = 40;

// Copies of the two tables; a previous copy is replaced.
void setCOFFImage(SymbolList* list, const uint8_t* bytes, uint32_t size, const char* unused);
void setSectionData(SymbolList* list, const uint8_t* bytes, uint32_t size);

// Reads the whole symbol table into one new module and adds its compile unit
// under db's root. fileName ends as the name of the last C_FILE entry met.
void LoadCOFFDebugSymbols(SymbolList* list, bool bigEndian, std::string& fileName, DWARFInfoDB* db);

void WalkSymbolTable(COFFModule& module, const uint8_t* symbols, const uint8_t* strings, uint32_t& position,
                     uint32_t symbolSize, uint32_t stringSize, bool bigEndian, std::string& fileName, DWARFInfoDB* db,
                     std::vector<COFFSourceFile>& sourceFiles);

// One entry and its auxiliary entries; position moves past them. An entry
// that does not fit, or an unhandled storage class, moves it to symbolSize.
void ReadSymbolEntry(COFFModule& module, const uint8_t* symbols, const uint8_t* strings, uint32_t& position,
                     uint32_t symbolSize, uint32_t stringSize, bool bigEndian, bool& fileDetected,
                     std::string& currentFileName, std::vector<COFFSourceFile>& sourceFiles);

uint32_t ReadCOFFWord32(const uint8_t* bytes, uint32_t position, bool bigEndian);
uint16_t ReadCOFFWord16(const uint8_t* bytes, uint32_t position, bool bigEndian);

} // namespace DebugInfoDB

namespace DebugInfoDB {

// Diagnostic prints of COFF records (debugging aids; nothing calls them).
struct COFFSectionHeader {
    char name[8] = {};
    uint64_t physicalAddress = 0;
    uint64_t virtualAddress = 0;
    uint64_t size = 0;
    uint64_t sectionPointer = 0;
    uint64_t relocationPointer = 0;
    uint64_t lineNumberPointer = 0;
    uint16_t numberOfRelocations = 0;
    uint16_t numberOfLineEntries = 0;
    uint64_t flags = 0;
};

struct COFFTessaronSectionHeader {
    uint16_t as_bits = 0;
    uint16_t as_bytes = 0;
    char as_inc = 0;
    char as_memtype = 0;
    uint64_t as_entry = 0;
    uint64_t as_numaux = 0;
};

void DumpSectionHeader(const COFFSectionHeader& header);
void DumpTessaronSectionHeader(const COFFTessaronSectionHeader& header);
void HexDump(const uint8_t* bytes, uint32_t count);

} // namespace DebugInfoDB
