// DWARF 2/3 line-number programs (DWARF 3 6.2) into the line tables.
#include "foundation/bytes/BoundedReader.h"
#include "loader/bytes/ByteReaders.h"
#include "loader/dwarf/DWARFInfoDB.h"
#include "loader/dwarf/DWARFReads.h"
#include "loader/dwarf/DWARFWarnings.h"
#include "loader/lineinfo/LineInfoDB.h"
#include "loader/lineinfo/SourceFileRecord.h"

#include <string>
#include <vector>

namespace {

enum : uint8_t {
    LNS_copy = 1,
    LNS_advance_pc,
    LNS_advance_line,
    LNS_set_file,
    LNS_set_column,
    LNS_negate_stmt,
    LNS_set_basic_block,
    LNS_const_add_pc,
    LNS_fixed_advance_pc,
    LNS_set_prologue_end,
    LNS_set_epilogue_begin,
    LNS_set_isa,
};
enum : uint8_t { LNE_end_sequence = 1, LNE_set_address, LNE_define_file };

// One program's tables and its state machine.
class LineProgram {
public:
    // sectionStart: where the section begins, for the offsets of warnings.
    LineProgram(LineInfoDB& db, bool bigEndian, LoadBudget& budget, const uint8_t* sectionStart)
        : db(db), big(bigEndian), budget(budget), sectionStart(sectionStart)
    {}
    void Read(const uint8_t* start, uint32_t available);

private:
    uint64_t OffsetOf(const uint8_t* at) const { return static_cast<uint64_t>(at - sectionStart); }
    // Each entry's path is made once, from its directory and name, and kept
    // once, in the table's file. Making it costs its length, keeping a new
    // one its length and a file, charged to the budget: 10,000 entries
    // naming one 64 KiB directory took 1.3 GB, stored twice. False once the
    // budget is spent.
    bool AddFile(const SourceFileRecord& record, const uint8_t* at)
    {
        const size_t directory = record.directory < directories.size() ? directories[record.directory].size() : 0;
        if (!db.takeBudget(budget, directory + record.name.size() + 1, OffsetOf(at)))
            return false;
        const std::string path = MakeSourceFilePath(record, directories);
        const uint32_t known = db.fileCount();
        const uint32_t index = db.registerFile(path, records.size());
        if (db.fileCount() != known && !db.takeBudget(budget, path.size() + LineInfoDB::kFileCost, OffsetOf(at)))
            return false;
        records.push_back(record);
        fileIndexes.push_back(index);
        return true;
    }
    bool AddRow(bool endSequence, uint32_t rowLine)
    {
        if (!db.takeBudget(budget, LineInfoDB::kRowCost, OffsetOf(here)))
            return false;
        db.addRow(address, file, rowLine, column, isStmt, basicBlock, endSequence);
        return true;
    }
    uint32_t FirstFile() const { return records.size() > 1 ? fileIndexes[1] : 0; }
    void Reset()
    {
        address = 0;
        file = FirstFile();
        line = 1;
        column = 0;
        isStmt = defaultIsStmt & 1;
        basicBlock = false;
    }
    bool Emit(uint32_t newLine)
    {
        if (newLine != 0 || file != 0) {
            if (!AddRow(false, newLine))
                return false;
            line = newLine;
        } else {
            line = 0;
            file = 0;
        }
        basicBlock = false;
        return true;
    }
    // false: the program ends here (operand outside the unit or unsupported).
    // The reader spans the rest of the unit; numbers cut by its end keep what
    // was read.
    bool Step(pyx::BoundedReader& program);
    bool Extended(pyx::BoundedReader& program);

    LineInfoDB& db;
    const bool big;
    LoadBudget& budget;
    const uint8_t* const sectionStart;
    const uint8_t* here = nullptr; // the opcode being run
    std::vector<std::string> directories;
    std::vector<SourceFileRecord> records;
    std::vector<uint32_t> fileIndexes; // table index of each record's path
    std::vector<uint8_t> opcodeLengths;
    uint8_t minInstLength = 1, defaultIsStmt = 1, lineRange = 1, opcodeBase = 0;
    int8_t lineBase = 0;

    uint64_t address = 0;
    uint32_t file = 0, line = 1, column = 0;
    bool isStmt = true, basicBlock = false;
};

void LineProgram::Read(const uint8_t* start, uint32_t available)
{
    if (available < 16)
        return;
    const uint8_t* const sectionEnd = start + available;
    pyx::BoundedReader header(start, sectionEnd, big);
    uint64_t unitLength = header.u32();
    uint64_t headerLength;
    uint16_t version;
    const bool dwarf64 = unitLength == 0xFFFFFFFF;
    if (dwarf64) {
        unitLength = header.u64();
        version = header.u16();
        headerLength = header.u64();
    } else {
        version = header.u16();
        headerLength = header.u32();
    }
    const auto left = [&](const uint8_t* at) { return static_cast<uint64_t>(sectionEnd - at); };
    // The unit is counted from the end of the length field, the program from
    // the end of the header-length field.
    const uint8_t* const lengthEnd = start + (dwarf64 ? 12 : 4);
    const uint8_t* headerEnd = header.cursor();
    minInstLength = header.u8();
    defaultIsStmt = header.u8();
    lineBase = static_cast<int8_t>(header.u8());
    lineRange = header.u8();
    opcodeBase = header.u8();
    if (!header.ok()) // a 64-bit header cut short
        return;
    const uint8_t* p = header.cursor();
    if (unitLength > left(lengthEnd) || headerLength > left(headerEnd))
        return;
    if ((version != 2 && version != 3) || defaultIsStmt > 1 || minInstLength == 0)
        return;
    const uint8_t* const unitEnd = lengthEnd + unitLength;
    const uint8_t* const programStart = headerEnd + headerLength;

    if (opcodeBase != 0) {
        if (unitEnd < p)
            return;
        pyx::BoundedReader lengths(p, unitEnd);
        opcodeLengths.assign(opcodeBase, 0); // entry 0 unused
        for (unsigned i = 1; i < opcodeBase; ++i)
            opcodeLengths[i] = lengths.u8();
        // The table must leave a byte in the unit.
        if (!lengths.ok() || lengths.atEnd())
            return;
        p = lengths.cursor();
    }
    directories.emplace_back();
    while (p < unitEnd) {
        std::string dir(ReadCString(p, unitEnd));
        if (dir.empty())
            break;
        directories.push_back(std::move(dir));
    }
    records.emplace_back();
    // The default record is looked up only when a program names file 0.
    fileIndexes.push_back(LineInfoDB::kNotFound);
    while (p < unitEnd && *p != 0) {
        const uint8_t* at = p;
        if (!AddFile(SourceFileRecord::Read(p, unitEnd), at))
            return;
    }

    if (programStart == sectionEnd || programStart == unitEnd)
        return;
    Reset();
    if (programStart >= unitEnd)
        return;
    pyx::BoundedReader program(programStart, unitEnd, big);
    while (!program.atEnd())
        if (!Step(program))
            return;
}

bool LineProgram::Step(pyx::BoundedReader& program)
{
    here = program.cursor();
    const uint8_t op = program.u8();
    if (op >= opcodeBase) {
        const unsigned a = op - opcodeBase;
        const unsigned step = lineRange ? a / lineRange : 0;
        address += uint64_t{step} * minInstLength;
        return Emit(line + static_cast<uint32_t>(a - step * lineRange) + static_cast<uint32_t>(int32_t{lineBase}));
    }
    switch (op) {
    case LNS_negate_stmt:
        isStmt = !isStmt;
        return true;
    case LNS_set_basic_block:
        basicBlock = true;
        return true;
    case LNS_const_add_pc:
        address += uint64_t{lineRange ? (255u - opcodeBase) / lineRange : 0u} * minInstLength;
        return true;
    case LNS_fixed_advance_pc: {
        const uint16_t delta = program.u16();
        if (!program.ok())
            return false;
        address += delta;
        return true;
    }
    case LNS_set_prologue_end:
    case LNS_set_epilogue_begin:
        return true;
    case LNS_set_isa:
        DebugInfoDB::UlebToEnd(program);
        return true;
    case LNS_advance_line:
        line += static_cast<uint32_t>(DebugInfoDB::SlebToEnd(program));
        return true;
    case LNS_copy:
        return Emit(line);
    case LNS_advance_pc:
        address += minInstLength * DebugInfoDB::UlebToEnd(program);
        return true;
    case LNS_set_file: {
        const uint64_t n = DebugInfoDB::UlebToEnd(program);
        if (n < records.size()) {
            if (fileIndexes[n] == LineInfoDB::kNotFound) {
                const std::string path = MakeSourceFilePath(records[n], directories);
                if (!db.takeBudget(budget, path.size() + LineInfoDB::kFileCost, OffsetOf(here)))
                    return false;
                fileIndexes[n] = db.fileIndex(path);
            }
            file = fileIndexes[n];
        }
        return true;
    }
    case LNS_set_column:
        column = static_cast<uint32_t>(DebugInfoDB::UlebToEnd(program));
        return true;
    case 0:
        return Extended(program);
    default:
        for (unsigned i = 0; i < opcodeLengths[op]; ++i)
            DebugInfoDB::UlebToEnd(program);
        return true;
    }
}

bool LineProgram::Extended(pyx::BoundedReader& program)
{
    const uint64_t length = DebugInfoDB::UlebToEnd(program);
    if (program.atEnd())
        return false;
    // Whatever the sub-opcode reads, the next opcode follows its full length.
    const size_t next =
        length > program.left() ? program.offset() + program.left() : program.offset() + static_cast<size_t>(length);
    const uint8_t sub = program.u8();
    switch (sub) {
    case LNE_end_sequence:
        if (!AddRow(true, line))
            return false;
        Reset();
        break;
    case LNE_set_address: {
        // The operand size is the opcode's length minus the sub-opcode byte.
        // Reading as many bytes as the address size given to the reader (8
        // for a 64-bit-format program, 4 for a version-3 program read with 8,
        // and ending the program for a size other than 2, 4 or 8), a program
        // whose operands have another size (a version-2 unit with 4-byte
        // addresses in an image loaded with address size 8) would take its
        // address from the bytes of the next opcodes.
        const uint64_t size = length - 1;
        if (size != 1 && size != 2 && size != 4 && size != 8)
            return false;
        const uint64_t operand = program.unsignedOfSize(static_cast<unsigned>(size));
        if (!program.ok())
            return false;
        address = operand;
        break;
    }
    case LNE_define_file: {
        const uint8_t* p = program.cursor(); // the next opcode's place is known
        const SourceFileRecord record = SourceFileRecord::Read(p, program.end());
        if (!AddFile(record, here))
            return false;
        break;
    }
    default:
        break;
    }
    program.seek(next);
    return true;
}

} // namespace

void LineInfoDB::LoadLineProgram(const uint8_t* start, uint32_t available, bool bigEndian,
                                 [[maybe_unused]] uint32_t addressSize, LoadBudget* budget)
{
    if (!start)
        return;
    LoadBudget own(available);
    if (!budget)
        budgetReported = false;
    LineProgram program(*this, bigEndian, budget ? *budget : own, start);
    program.Read(start, available);
}

void LineInfoDB::LoadDWARF(const uint8_t* line, uint32_t lineSize, const uint8_t* info, uint32_t infoSize,
                           const uint8_t* abbrev, uint32_t abbrevSize, const uint8_t* loc, uint32_t locSize,
                           const uint8_t* str, uint32_t strSize, const uint8_t* ranges, uint32_t rangesSize,
                           bool bigEndian, uint32_t addressSize, LoadBudget* budget, const char* fileName)
{
    clear();
    warnings = DebugInfoDB::HandlerForLoad(warnings);
    readSource = fileName ? fileName : "";
    budgetReported = false;
    LoadBudget own(uint64_t{lineSize} + infoSize + abbrevSize + locSize + strSize + rangesSize);
    LoadBudget& charged = budget ? *budget : own;
    // The unit reader warns where these tables do.
    pyx::ScopedLoaderWarningHandler scope(warnings);
    DWARFInfoDB dwarf;
    dwarf.SetSourceName(readSource);
    dwarf.LoadDWARF(info, infoSize, abbrev, abbrevSize, loc, locSize, str, strSize, ranges, rangesSize, bigEndian,
                    addressSize, &charged);
    const DebugInfoDB::NodeList units = dwarf.root.GetChildren();
    unsigned loaded = 0;
    for (const DebugInfoDB::NodePtr& unit : units) {
        const int64_t offset = unit->GetStmtList();
        if (offset < 0 || static_cast<uint64_t>(offset) >= lineSize || !line)
            continue;
        if (charged.spent())
            break;
        LineProgram program(*this, bigEndian, charged, line);
        program.Read(line + offset, lineSize - static_cast<uint32_t>(offset));
        ++loaded;
    }
    if (loaded == 0 && line && !charged.spent()) {
        LineProgram program(*this, bigEndian, charged, line);
        program.Read(line, lineSize);
    }
}
