// Walk over a COFF symbol table: 20-byte symbol entries, each followed by
// numaux 40-byte auxiliary entries. Function (".bf"/".ef") and block
// (".bb"/".eb") brackets open and close records; variables go to the
// innermost open record.
#include "loader/formats/coff/SymbolList.h"

#include "foundation/bytes/BoundedReader.h"
#include "loader/formats/coff/COFFConversion.h"
#include "loader/core/LoaderWarnings.h"
#include "loader/dwarf/DWARFInfoDB.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace DebugInfoDB {

namespace {

void line(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

std::string hex(uint64_t value)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
    return buf;
}

// Groups of four characters stored in reverse byte order, whatever the
// image byte order; the text ends at the first zero character.
std::string reversedGroups(const uint8_t* bytes, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const size_t group = i / 4 * 4;
        const char c = static_cast<char>(bytes[group + 3 - i % 4]);
        if (c == 0)
            break;
        out += c;
    }
    return out;
}

struct Entry {
    std::string name;
    uint32_t value = 0;
    uint32_t type = 0;
    uint8_t numaux = 0;
    int storageClass = 0;
    int16_t sectionNumber = 0;
};

void recordVariable(COFFModule& m, const COFFVariableRecord& v)
{
    if (!m.openBlocks.empty())
        m.openBlocks.back().variables.push_back(v);
    else if (!m.openFunctions.empty())
        m.openFunctions.back().variables.push_back(v);
    else
        m.fileVariables.push_back(v);
}

std::string nameIndex(const Entry& e) { return e.name + " index=" + std::to_string(e.value); }

void functionBracket(COFFModule& m, const Entry& e)
{
    const bool verbose = m.verbose != 0;
    if (e.name == ".bf") {
        COFFFunctionRecord f;
        f.name = m.currentFunctionName;
        f.start = e.value;
        m.openFunctions.push_back(std::move(f));
        if (verbose)
            line(" *** detected begin of function '" + m.currentFunctionName);
    } else if (e.name == ".ef") {
        if (verbose) {
            line("*** end function");
            line("*** end address: " + hex(e.value));
        }
        if (m.openFunctions.empty())
            return;
        COFFFunctionRecord& f = m.openFunctions.back();
        f.end = e.value;
        const uint64_t start = f.start, end = f.end;
        m.completedFunctions.push_back(std::move(f));
        m.openFunctions.pop_back();
        if (verbose) {
            line(" *** detected end of function '");
            line("---Function: " + m.currentFunctionName + "start: " + hex(start) + " endAddress: " + hex(end));
        }
    }
}

void blockBracket(COFFModule& m, const Entry& e)
{
    const bool verbose = m.verbose != 0;
    if (e.name == ".bb") {
        if (verbose)
            line(" *** detected begin of block '" + m.currentFunctionName);
        COFFBlockRecord b;
        b.name = m.currentFunctionName;
        b.start = e.value;
        m.openBlocks.push_back(std::move(b));
    } else if (e.name == ".eb") {
        if (m.openBlocks.empty())
            return;
        COFFBlockRecord& b = m.openBlocks.back();
        b.end = e.value;
        m.completedBlocks.push_back(b);
        m.openBlocks.pop_back();
        const COFFBlockRecord& done = m.completedBlocks.back();
        if (!m.openFunctions.empty()) {
            if (verbose)
                line(" *** ab in die Funktionsliste");
            m.openFunctions.back().blocks.push_back(done);
        }
        if (verbose) {
            line(" *** detected end of block '" + done.name);
            line("*** block end address: " + hex(e.value));
            line("*** block end address: " + hex(done.end));
        }
    }
}

} // namespace

void SymbolList::init(SymbolList* list)
{
    if (!list)
        return;
    list->modules.clear();
    list->sourceFiles.clear();
    list->coffPresent = 0;
    list->symbolImage.reset();
    list->stringTable.reset();
    list->symbolImageSize = list->stringTableSize = 0;
    list->verbose = 0;
}

void SymbolList::release(SymbolList* list)
{
    if (!list)
        return;
    list->symbolImage.reset();
    list->stringTable.reset();
    list->symbolImageSize = list->stringTableSize = 0;
    list->sourceFiles.clear();
    list->modules.clear();
}

static void copyTable(std::unique_ptr<uint8_t[]>& buffer, uint32_t& bufferSize, const uint8_t* bytes, uint32_t size)
{
    if (!bytes)
        size = 0;
    buffer = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size)
        std::memcpy(buffer.get(), bytes, size);
    bufferSize = size;
}

void setCOFFImage(SymbolList* list, const uint8_t* bytes, uint32_t size, const char*)
{
    if (list)
        copyTable(list->symbolImage, list->symbolImageSize, bytes, size);
}

void setSectionData(SymbolList* list, const uint8_t* bytes, uint32_t size)
{
    if (list)
        copyTable(list->stringTable, list->stringTableSize, bytes, size);
}

uint32_t ReadCOFFWord32(const uint8_t* bytes, uint32_t position, bool bigEndian)
{
    const uint8_t* p = bytes + position;
    return pyx::BoundedReader(p, p + 4, bigEndian).u32();
}

uint16_t ReadCOFFWord16(const uint8_t* bytes, uint32_t position, bool bigEndian)
{
    const uint8_t* p = bytes + position;
    return pyx::BoundedReader(p, p + 2, bigEndian).u16();
}

void LoadCOFFDebugSymbols(SymbolList* list, bool bigEndian, std::string& fileName, DWARFInfoDB* db)
{
    if (!list)
        return;
    const bool verbose = list->verbose != 0;
    if (!db) {
        if (verbose)
            line("no dwarf info pointer available, exiting");
        return;
    }
    if (verbose)
        line("DWARF info created, going ahead");
    if (!list->stringTable || !list->symbolImage)
        return;
    if (verbose)
        line(std::string("^^^ Loading COFF Debug Symbols with BigEndian=") + (bigEndian ? "1" : "0") + " and size=0x" +
             hex(list->symbolImageSize));
    // The first entry must be the file entry; its storage class is byte 17.
    pyx::BoundedReader image(list->symbolImage.get(), list->symbolImage.get() + list->symbolImageSize);
    image.seek(17);
    const int8_t firstClass = image.s8();
    if (!image.ok())
        return;
    if (firstClass != C_FILE) {
        if (verbose)
            line("Reading COFF file returned an error, 'file' entry not where it was expected");
        return;
    }
    auto module = std::make_unique<COFFModule>();
    module->verbose = list->verbose;
    module->frameRegister = list->frameRegister;
    COFFModule& m = *module;
    list->modules.push_back(std::move(module));
    uint32_t position = 0;
    WalkSymbolTable(m, list->symbolImage.get(), list->stringTable.get(), position, list->symbolImageSize,
                    list->stringTableSize, bigEndian, fileName, db, list->sourceFiles);
    if (verbose)
        line("####### filename module detected:" + fileName);
}

void WalkSymbolTable(COFFModule& module, const uint8_t* symbols, const uint8_t* strings, uint32_t& position,
                     uint32_t symbolSize, uint32_t stringSize, bool bigEndian, std::string& fileName, DWARFInfoDB* db,
                     std::vector<COFFSourceFile>& sourceFiles)
{
    if (module.verbose)
        std::fputs("*** Adding new file section: ", stdout);
    // A name read from the string table runs to its zero byte or to the end
    // of the table, and every symbol may name the same offset: the names of
    // one walk together take at most the table's size, 16 bytes per symbol
    // entry and 64 KiB. Without a total, 10,000 symbols naming the start of a
    // 64 KiB table without a zero byte each kept a 64 KiB name.
    if (module.nameBytesLeft == ~uint64_t{0})
        module.nameBytesLeft = uint64_t{stringSize} + 16 * (uint64_t{symbolSize} / kCOFFSymbolEntrySize) + 65536;
    std::string currentFile;
    while (position < symbolSize) {
        bool fileDetected = false;
        ReadSymbolEntry(module, symbols, strings, position, symbolSize, stringSize, bigEndian, fileDetected,
                        currentFile, sourceFiles);
        if (fileDetected)
            fileName = currentFile;
    }
    ConvertCOFFModule(module, db);
}

void ReadSymbolEntry(COFFModule& module, const uint8_t* symbols, const uint8_t* strings, uint32_t& position,
                     uint32_t symbolSize, uint32_t stringSize, bool bigEndian, bool& fileDetected,
                     std::string& currentFileName, std::vector<COFFSourceFile>& sourceFiles)
{
    fileDetected = false;
    const bool verbose = module.verbose != 0;
    const uint32_t p = position;
    // The entry must lie inside the table. Its auxiliary entries need not
    // (only a C_FILE entry reads one): the position then passes the table's
    // end and the walk ends after this entry's action.
    pyx::BoundedReader table(symbols, symbols ? symbols + symbolSize : symbols, bigEndian);
    table.seek(p);
    pyx::BoundedReader entry = table.sub(kCOFFSymbolEntrySize);
    const pyx::BoundedReader afterEntry = table;
    Entry e;
    const uint8_t* raw = entry.cursor();
    const std::string_view shortName = entry.bytes(8);
    e.value = entry.u32();
    e.type = entry.u32();
    e.numaux = entry.u8();
    e.storageClass = entry.s8();
    e.sectionNumber = entry.s16();
    if (!symbols || !entry.ok()) {
        position = symbolSize;
        return;
    }
    pyx::BoundedReader nameField(raw, raw + 8, bigEndian);
    if (nameField.u32() == 0) {
        const uint32_t offset = nameField.u32();
        if (!strings || offset >= stringSize) {
            if (verbose)
                pyx::loaderWarnAt(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out, p + 4,
                                  "Offset larger than number of elements in Stringsegment\n");
        } else {
            pyx::BoundedReader text(strings, strings + stringSize);
            text.seek(offset);
            std::string_view name = text.cStringToEnd();
            if (name.size() > module.nameBytesLeft) {
                if (!module.nameCutReported)
                    pyx::loaderWarnAt(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out, p + 4,
                                      "COFF symbols: the names read from the string table take the most they may "
                                      "(its size, 16 bytes per symbol and 64 KiB): this name and later ones are "
                                      "cut\n");
                module.nameCutReported = true;
                name = name.substr(0, static_cast<size_t>(module.nameBytesLeft));
            }
            module.nameBytesLeft -= name.size();
            e.name = std::string(name);
        }
    } else {
        e.name = reversedGroups(reinterpret_cast<const uint8_t*>(shortName.data()), 8);
    }
    position = p + kCOFFSymbolEntrySize;

    auto say = [&](const std::string& text) {
        if (verbose)
            line(text);
    };

    if (e.name == ".text" || e.name == ".data" || e.name == ".bss") {
        say("*** detected text/data/bss");
    } else if (e.name == ".eof") {
        say("*** detected EndOfFile");
    } else {
        switch (e.storageClass) {
        case C_EFCN:
            say("*** detected physical end of function " + nameIndex(e));
            break;
        case C_AUTO:
            recordVariable(module, COFFVariableRecord{e.type, e.name, 1, 0, e.value});
            say("*** detected auto(stack) variable, name = " + nameIndex(e));
            break;
        case C_EXT: {
            // One copy, which the ".bf" and ".bb" entries after it share:
            // copied for each, 10,000 blocks after one 64 KiB name took 648 MB.
            module.currentFunctionName = SharedText(e.name);
            const std::string fields = e.name + " scnum:" + std::to_string(e.sectionNumber) + " value: 0x" +
                hex(e.value) + " type: " + COFFTypeName(e.type);
            if (e.type >= 2 && e.type <= 17) {
                module.fileVariables.push_back(COFFVariableRecord{e.type, e.name, 0, 0, e.value});
                say("*** detected global variable " + fields);
            } else {
                say("*** detected C_EXT not handled: " + fields);
            }
            break;
        }
        case C_STAT:
            say("*** detected tag definition");
            break;
        case C_REG:
        case C_REGPARM: {
            const uint32_t reg = e.value >> 16;
            const uint8_t parameter = e.storageClass == C_REGPARM;
            recordVariable(module, COFFVariableRecord{e.type, e.name, 0, parameter, reg});
            say(std::string("*** detected register") + (parameter ? " parameter" : "") + "variable, name = " + e.name +
                " index=" + std::to_string(reg));
            break;
        }
        case C_EXTDEF:
            say("*** detected external definition, name = " + nameIndex(e));
            break;
        case C_LABEL:
            say("*** detected label, name = " + nameIndex(e));
            break;
        case C_ULABEL:
            say("*** detected undefined label, name = " + nameIndex(e));
            break;
        case C_MOS:
            say("*** detected member of structure, name = " + nameIndex(e));
            break;
        case C_ARG:
            say("*** detected function argument, name = " + nameIndex(e));
            break;
        case C_STRTAG:
        case C_UNTAG:
        case C_ENTAG:
            say("*** detected tagname block");
            break;
        case C_MOU:
            say("*** detected union, name = " + nameIndex(e));
            break;
        case C_TPDEF:
            say("*** detected typedef argument, name = " + nameIndex(e));
            break;
        case C_USTATIC:
            say("*** detected undefined static, name = " + nameIndex(e));
            break;
        case C_MOE:
            say("*** detected enum, name = " + nameIndex(e));
            break;
        case C_FIELD:
            say("*** detected bit field, name = " + nameIndex(e));
            break;
        case C_BLOCK:
            blockBracket(module, e);
            break;
        case C_FCN:
            functionBracket(module, e);
            break;
        case C_EOS:
            say("*** detected end of struct, name = " + nameIndex(e));
            break;
        case C_FILE: {
            const uint32_t auxAt = p + kCOFFSymbolEntrySize;
            pyx::BoundedReader aux = afterEntry;
            const std::string_view auxBytes = aux.bytes(kCOFFAuxEntrySize);
            if (!aux.ok()) {
                position = symbolSize;
                return;
            }
            fileDetected = true;
            // Bytes 0..15 of the auxiliary entry, at most 14 characters.
            currentFileName = reversedGroups(reinterpret_cast<const uint8_t*>(auxBytes.data()), 14);
            say("@@@ detected start of file: '" + currentFileName + " currentPos" + std::to_string(auxAt));
            sourceFiles.push_back(COFFSourceFile{currentFileName, auxAt});
            break;
        }
        case C_ALIAS:
            say("*** detected duplicate tag, name = " + nameIndex(e));
            break;
        case C_HIDDEN:
            say("*** detected special storage class for EXTERNAL = " + nameIndex(e));
            break;
        case C_SHADOW:
            say("*** detected shadow symbol = " + nameIndex(e));
            break;
        case C_REGSET:
            say("*** detected register set, name = " + nameIndex(e));
            break;
        default:
            say("^^^ unhandled aux entry");
            say("^^^ Symbol Entry name: " + e.name + " nvalue=0x" + hex(e.value) + " ntype =0x" + hex(e.type) +
                " numaux=" + std::to_string(e.numaux) + " sclass= " + std::to_string(e.storageClass) +
                " scnum=" + std::to_string(e.sectionNumber) + " currentPos=0x" + hex(position));
            position = symbolSize;
            return;
        }
    }

    if (e.numaux == 0)
        return;
    say("%%%%%%%%%%%%% numaux=" + std::to_string(e.numaux));
    const uint64_t next = uint64_t{position} + uint64_t{e.numaux} * kCOFFAuxEntrySize;
    position = next < symbolSize ? static_cast<uint32_t>(next) : symbolSize;
}

} // namespace DebugInfoDB

namespace DebugInfoDB {

void DumpSectionHeader(const COFFSectionHeader& h)
{
    const std::string name(h.name, strnlen(h.name, sizeof h.name));
    line(std::string(32, '-'));
    line("SectionHeader.name                :" + name);
    line("SectionHeader.physicalAddress   0x:" + hex(h.physicalAddress));
    line("SectionHeader.virtualAddress    0x:" + hex(h.virtualAddress));
    line("SectionHeader.size                :" + hex(h.size));
    line("SectionHeader.sectionPointer    0x:" + hex(h.sectionPointer));
    line("SectionHeader.relocationPointer   :" + hex(h.relocationPointer));
    line("SectionHeader.lineNumberPointer 0x:" + hex(h.lineNumberPointer));
    line("SectionHeader.numberOfRelocations :" + hex(h.numberOfRelocations));
    line("SectionHeader.numberOfLineEntries :" + hex(h.numberOfLineEntries));
    line("SectionHeader.flags               :" + hex(h.flags));
    line(std::string(40, '-'));
}

void DumpTessaronSectionHeader(const COFFTessaronSectionHeader& h)
{
    line(" =========TessaronSectionHeader Entries========== ");
    line(" as_bits   :" + hex(h.as_bits));
    line(" as_bytes  :" + hex(h.as_bytes));
    line(std::string(" as_inc:   :") + h.as_inc);
    line(std::string(" as_memtype:") + h.as_memtype);
    line(" as_entry  :" + hex(h.as_entry));
    line(" as_numaux :" + hex(h.as_numaux));
}

void HexDump(const uint8_t* bytes, uint32_t count)
{
    if (!bytes)
        return;
    for (uint32_t at = 0; at < count; at += 4) {
        const uint32_t n = count - at < 4 ? count - at : 4;
        std::printf("i:%08x--->", at);
        for (uint32_t i = 0; i < n; ++i)
            std::printf("%02x\t", bytes[at + i]);
        for (uint32_t i = 0; i < n; ++i)
            std::putchar(std::isprint(bytes[at + i]) ? bytes[at + i] : '.');
        std::putchar('\n');
    }
}

} // namespace DebugInfoDB
