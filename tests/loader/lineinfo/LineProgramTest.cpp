// Hand-made line programs: header checks, every opcode, operand sizes, file
// tables and paths, unit selection, and damaged input.
#include "loader/core/CraftedInput.h"
#include "loader/core/LoaderTestSupport.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/dwarf/DwarfImage.h"
#include "loader/formats/elf/ElfBuilder.h"
#include "loader/formats/elf/ElfDebugInfoRootSink.h"
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"
#include "loader/lineinfo/LineInfoDB.h"
#include "loader/lineinfo/SourceFileRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using dwarf_test::Bytes;

namespace {

// DWARF 3 6.2.4 header fields of a test program.
struct Header {
    uint16_t version = 2;
    bool dwarf64 = false;
    bool big = false;
    uint8_t minInst = 1, defaultIsStmt = 1, lineRange = 14, opcodeBase = 13;
    int8_t lineBase = -5;
    std::vector<uint8_t> lengths = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    std::vector<std::string> dirs = {"inc"};
    std::vector<std::pair<std::string, uint64_t>> files = {{"a.c", 0}, {"b.h", 1}};
};

// Opcode builders (DWARF 3 6.2.5).
struct Ops {
    Bytes bytes;
    explicit Ops(bool bigEndian = false) { bytes.big = bigEndian; }
    Ops& u8(uint64_t v)
    {
        bytes.u8(v);
        return *this;
    }
    Ops& u16(uint64_t v)
    {
        bytes.u16(v);
        return *this;
    }
    Ops& uleb(uint64_t v)
    {
        bytes.uleb(v);
        return *this;
    }
    Ops& sleb(int64_t v)
    {
        bytes.sleb(v);
        return *this;
    }
    Ops& str(const std::string& v)
    {
        bytes.str(v);
        return *this;
    }
    Ops& op(uint8_t o) { return u8(o); }
    Ops& setAddress(uint64_t a, unsigned size)
    {
        u8(0).uleb(size + 1).u8(2);
        for (unsigned i = 0; i < size; ++i)
            u8(a >> (8 * (bytes.big ? size - 1 - i : i)));
        return *this;
    }
    Ops& endSequence() { return u8(0).uleb(1).u8(1); }
};

Bytes Program(const Header& h, const Ops& ops)
{
    const Bytes& body = ops.bytes;
    Bytes tables;
    tables.big = h.big;
    tables.u8(h.minInst).u8(h.defaultIsStmt).u8(static_cast<uint8_t>(h.lineBase)).u8(h.lineRange).u8(h.opcodeBase);
    for (size_t i = 0; i + 1 < h.opcodeBase; ++i)
        tables.u8(i < h.lengths.size() ? h.lengths[i] : 0);
    for (const std::string& d : h.dirs)
        tables.str(d);
    tables.u8(0);
    for (const auto& [name, dir] : h.files)
        tables.str(name).uleb(dir).uleb(0).uleb(0);
    tables.u8(0);
    Bytes p;
    p.big = h.big;
    const size_t headerLengthSize = h.dwarf64 ? 8 : 4;
    const uint64_t unitLength = 2 + headerLengthSize + tables.size() + body.size();
    if (h.dwarf64)
        p.u32(0xFFFFFFFF).u64(unitLength).u16(h.version).u64(tables.size());
    else
        p.u32(unitLength).u16(h.version).u32(tables.size());
    p.raw(tables.b).raw(body.b);
    return p;
}

struct Row {
    uint64_t address;
    uint32_t line, column;
    std::string file;
    uint8_t flags; // is_stmt 1, basic_block 2, end_sequence 4
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << "{0x" << std::hex << r.address << std::dec << ", " << r.line << ", " << r.column << ", " << r.file
              << ", " << int(r.flags) << "}";
}

std::vector<Row> Rows(const LineInfoDB& db)
{
    std::vector<Row> out;
    for (const LineInfoRow& r : db.getRows())
        out.push_back({r.address, r.line, r.column, db.getFile(r.file).name, r.flags});
    return out;
}

std::vector<Row> Read(const Bytes& program, uint32_t addressSize = 4, bool big = false)
{
    LineInfoDB db;
    db.LoadLineProgram(program.b.data(), static_cast<uint32_t>(program.size()), big, addressSize);
    return Rows(db);
}

TEST(SourceFilePath, Normalises)
{
    const struct {
        const char* name;
        uint64_t dir;
        const char* path;
    } cases[] = {
        {"/usr/./include/../lib/x.h", 1, "/usr/lib/x.h"}, // absolute: the directory is ignored
        {"a/../../b", 0, "../b"},
        {"../../c", 0, "../../c"},
        {"a\\b\\c.c", 1, "src/a/b/c.c"},
        {"x.c", 2, "/opt/p/x.c"},
        {"x.c", 3, "x.c"}, // empty directory
        {"x.c", 9, "x.c"}, // no such directory
        {"y//./z.c", 0, "y/z.c"},
        {"/../a.c", 0, "/../a.c"},
        {"d/x../../y.c", 0, "d/x../../y.c"}, // a result ending in ".." takes "/.." after it
        {"<invalid source file>", ~uint64_t{0}, "<invalid source file>"},
    };
    const std::vector<std::string> dirs = {"", "src", "/opt/./p", ""};
    for (const auto& c : cases) {
        SourceFileRecord r;
        r.name = c.name;
        r.directory = c.dir;
        EXPECT_EQ(MakeSourceFilePath(r, dirs), c.path) << c.name;
    }
    const SourceFileRecord def;
    EXPECT_EQ(def.name, "<invalid source file>");
    EXPECT_EQ(def.directory, ~uint64_t{0});
    // Reading stops at the end: a name without NUL and no numbers.
    const uint8_t bytes[] = {'a', 'b'};
    const uint8_t* p = bytes;
    const SourceFileRecord cut = SourceFileRecord::Read(p, bytes + 2);
    EXPECT_EQ(cut.name, "ab");
    EXPECT_EQ(cut.directory, 0u);
    EXPECT_EQ(p, bytes + 2);
}

TEST(LineProgram, EveryOpcode)
{
    Header h;
    h.opcodeBase = 14;
    h.lengths.push_back(2); // opcode 13: two operands
    Ops o;
    o.setAddress(0x1000, 4);
    o.op(h.opcodeBase + 3 * h.lineRange + 5 - h.lineBase); // special: address +3, line +5 -> 6
    o.op(5).uleb(7); // set_column 7
    o.op(2).uleb(4); // advance_pc 4
    o.op(1); // copy
    o.op(4).uleb(2); // set_file b.h
    o.op(3).sleb(-3); // advance_line -> 3
    o.op(7); // set_basic_block
    o.op(1);
    o.op(8); // const_add_pc: (255-14)/14 = 17
    o.op(9).u16(0x100); // fixed_advance_pc
    o.op(6); // negate_stmt
    o.op(10).op(11).op(12).uleb(300); // no effect
    o.op(13).uleb(1000).uleb(5); // unknown standard opcode: operands skipped
    o.u8(0).uleb(4).u8(0x80).u8(1).u8(2).u8(3); // unknown extended opcode skipped
    o.u8(0).uleb(8).u8(3).str("n.c").uleb(1).uleb(0).uleb(0); // define_file inc/n.c (record 3)
    o.op(4).uleb(3);
    o.op(4).uleb(99); // no such record: unchanged
    o.op(1);
    o.op(2).uleb(2);
    o.endSequence();
    // A second sequence starts from reset registers.
    o.setAddress(0x2000, 4).op(1).op(2).uleb(1).endSequence();

    const std::vector<Row> expected = {
        {0x1003, 6, 0, "a.c", 1},     {0x1007, 6, 7, "a.c", 1},     {0x1007, 3, 7, "inc/b.h", 3},
        {0x1118, 3, 7, "inc/n.c", 0}, {0x111a, 3, 7, "inc/n.c", 4}, {0x2000, 1, 0, "a.c", 1},
        {0x2001, 1, 0, "a.c", 5},
    };
    EXPECT_EQ(Read(Program(h, o)), expected);
    // File keys are the DWARF file numbers.
    LineInfoDB db;
    const Bytes p = Program(h, o);
    db.LoadLineProgram(p.b.data(), static_cast<uint32_t>(p.size()), false, 4);
    EXPECT_EQ(db.getFile(db.findFileByKey(2)).name, "inc/b.h");
    EXPECT_EQ(db.getFile(db.findFileByKey(3)).name, "inc/n.c");
}

TEST(LineProgram, HeaderChecks)
{
    Ops o;
    o.setAddress(0x1000, 4).op(1).endSequence();
    const auto variant = [&](auto change) {
        Header h;
        change(h);
        return Read(Program(h, o)).size();
    };
    EXPECT_EQ(variant([](Header&) {}), 2u);
    EXPECT_EQ(variant([](Header& h) { h.version = 3; }), 2u);
    EXPECT_EQ(variant([](Header& h) { h.version = 4; }), 0u);
    EXPECT_EQ(variant([](Header& h) { h.version = 5; }), 0u);
    EXPECT_EQ(variant([](Header& h) { h.minInst = 0; }), 0u);
    EXPECT_EQ(variant([](Header& h) { h.defaultIsStmt = 2; }), 0u);
    EXPECT_EQ(variant([](Header& h) { h.defaultIsStmt = 0; }), 2u);
    EXPECT_EQ(variant([](Header& h) { h.dwarf64 = true; }), 2u);
    // Fewer than 16 bytes, a length past the end, a header past the end.
    const Bytes good = Program(Header{}, o);
    EXPECT_TRUE(Read(Bytes{{good.b.begin(), good.b.begin() + 15}, false}).empty());
    Bytes longer = good;
    longer.b[0] += 1;
    EXPECT_TRUE(Read(longer).empty());
    Bytes header = good;
    header.b[6] = 0xF0;
    EXPECT_TRUE(Read(header).empty());
}

TEST(LineProgram, OpcodeBaseTenMakesOpcodeTenSpecial)
{
    Header h;
    h.opcodeBase = 10;
    Ops o;
    o.setAddress(0x100, 4).op(10).op(10 + h.lineRange * 2 + 1 - h.lineBase).endSequence();
    // line_base -5 from line 1 wraps the unsigned line register; the rows still come.
    const std::vector<Row> expected = {
        {0x100, 0xFFFFFFFC, 0, "a.c", 1}, {0x102, 0xFFFFFFFD, 0, "a.c", 1}, {0x102, 0xFFFFFFFD, 0, "a.c", 5}};
    EXPECT_EQ(Read(Program(h, o)), expected);
    Header plain;
    plain.opcodeBase = 10;
    plain.lineBase = 0;
    Ops p;
    p.setAddress(0x100, 4).op(10).op(12).endSequence();
    EXPECT_EQ(Read(Program(plain, p)),
              (std::vector<Row>{{0x100, 1, 0, "a.c", 1}, {0x100, 3, 0, "a.c", 1}, {0x100, 3, 0, "a.c", 5}}));
}

TEST(LineProgram, SetAddressTakesTheOperandTheOpcodeGives)
{
    Header v3;
    v3.version = 3;
    // 32-bit format, address size 8: a 4-byte operand is read as 4 bytes and
    // the next opcode follows it; an 8-byte operand gives the full address.
    Ops four;
    four.setAddress(0x12345678, 4).op(1).endSequence();
    EXPECT_EQ(Read(Program(v3, four), 8),
              (std::vector<Row>{{0x12345678, 1, 0, "a.c", 1}, {0x12345678, 1, 0, "a.c", 5}}));
    Ops eight;
    eight.setAddress(0x1122334455667788, 8).op(1).endSequence();
    EXPECT_EQ(Read(Program(v3, eight), 8),
              (std::vector<Row>{{0x1122334455667788, 1, 0, "a.c", 1}, {0x1122334455667788, 1, 0, "a.c", 5}}));
    Ops two;
    two.setAddress(0xBEEF, 2).op(1);
    EXPECT_EQ(Read(Program(v3, two), 4), (std::vector<Row>{{0xBEEF, 1, 0, "a.c", 1}}));
    // An operand of three bytes ends the program; earlier rows stay.
    Ops odd;
    odd.setAddress(0x10, 4).op(1).setAddress(0x112233, 3).op(1).endSequence();
    EXPECT_EQ(Read(Program(v3, odd), 4), (std::vector<Row>{{0x10, 1, 0, "a.c", 1}}));
    // Big-endian, 64-bit format.
    Header big;
    big.big = true;
    big.dwarf64 = true;
    big.version = 3;
    Ops be(true);
    be.setAddress(0x10000000401000, 8).op(9).u16(0x0102).op(1).endSequence();
    EXPECT_EQ(Read(Program(big, be), 8, true),
              (std::vector<Row>{{0x10000000401102, 1, 0, "a.c", 1}, {0x10000000401102, 1, 0, "a.c", 5}}));
}

TEST(LineProgram, CopyOfLineZeroInFileZeroAddsNoRow)
{
    Ops o;
    o.setAddress(0x40, 4).op(3).sleb(-1).op(1).op(3).sleb(4).op(1).endSequence();
    // After the dropped row the line register is 0 and the next copy is line 4.
    EXPECT_EQ(Read(Program(Header{}, o)), (std::vector<Row>{{0x40, 4, 0, "a.c", 1}, {0x40, 4, 0, "a.c", 5}}));
    // In another file, line 0 is kept.
    Ops f;
    f.setAddress(0x40, 4).op(4).uleb(2).op(3).sleb(-1).op(1);
    EXPECT_EQ(Read(Program(Header{}, f)), (std::vector<Row>{{0x40, 0, 0, "inc/b.h", 1}}));
}

TEST(LineProgram, FileZeroIsTheDefaultRecord)
{
    Ops o;
    o.setAddress(0x40, 4).op(4).uleb(0).op(1);
    EXPECT_EQ(Read(Program(Header{}, o)), (std::vector<Row>{{0x40, 1, 0, "<invalid source file>", 1}}));
}

// .debug_info with one unit per stmt_list value (DWARF 2 units, 4-byte addresses).
dwarf_test::Image UnitsAt(const std::vector<uint32_t>& stmtLists)
{
    using namespace DebugInfoDB::DW;
    dwarf_test::Image img;
    dwarf_test::Abbrevs a;
    a.Declare(1, TAG_compile_unit, false, {{AT_name, FORM_string}, {AT_stmt_list, FORM_data4}});
    a.Declare(2, TAG_compile_unit, false, {{AT_name, FORM_string}});
    img.abbrev = a.End();
    for (uint32_t s : stmtLists) {
        Bytes die;
        if (s == 0xFFFFFFFF)
            die.uleb(2).str("none.c");
        else
            die.uleb(1).str("u.c").u32(s);
        img.info.raw(dwarf_test::Unit(die, 2).b);
    }
    return img;
}

std::vector<Row> LoadWith(const Bytes& line, const std::vector<uint32_t>& stmtLists)
{
    const dwarf_test::Image img = UnitsAt(stmtLists);
    LineInfoDB db;
    db.addRow(1, 0, 1, 0, true, false, false); // cleared first
    db.LoadDWARF(line.b.data(), static_cast<uint32_t>(line.size()), img.info.b.data(),
                 static_cast<uint32_t>(img.info.size()), img.abbrev.b.data(), static_cast<uint32_t>(img.abbrev.size()),
                 nullptr, 0, nullptr, 0, nullptr, 0, false, 4);
    return Rows(db);
}

TEST(LineProgram, LoadDWARFFollowsTheUnits)
{
    Header first;
    first.files = {{"one.c", 0}};
    Header second;
    second.files = {{"two.c", 0}};
    Ops o1, o2;
    o1.setAddress(0x100, 4).op(1).endSequence();
    o2.setAddress(0x200, 4).op(1).endSequence();
    Bytes line = Program(first, o1);
    const auto secondAt = static_cast<uint32_t>(line.size());
    line.raw(Program(second, o2).b);
    const auto size = static_cast<uint32_t>(line.size());
    const std::vector<Row> both = {
        {0x200, 1, 0, "two.c", 1}, {0x200, 1, 0, "two.c", 5}, {0x100, 1, 0, "one.c", 1}, {0x100, 1, 0, "one.c", 5}};
    const std::vector<Row> firstOnly = {{0x100, 1, 0, "one.c", 1}, {0x100, 1, 0, "one.c", 5}};
    const std::vector<Row> secondOnly = {{0x200, 1, 0, "two.c", 1}, {0x200, 1, 0, "two.c", 5}};
    EXPECT_EQ(LoadWith(line, {secondAt, 0}), both); // in unit order
    EXPECT_EQ(LoadWith(line, {secondAt, size}), secondOnly); // at the section size: skipped
    EXPECT_EQ(LoadWith(line, {size + 10, 0xFFFFFFFF}), firstOnly); // none usable: the first program
    EXPECT_EQ(LoadWith(line, {}), firstOnly);
    EXPECT_TRUE(LoadWith(Bytes{}, {0}).empty());
}

TEST(LineProgram, DamagedProgramsStayInside)
{
    Header h;
    h.files = {{"a.c", 0}, {"b.c", 0}};
    Ops o;
    o.setAddress(0x1000, 4).op(0x20).op(5).uleb(3).op(3).sleb(1000).op(4).uleb(2).op(9).u16(4).op(1);
    o.u8(0).uleb(9).u8(3).str("n.c").uleb(0).uleb(0).uleb(0).op(2).uleb(0x80).op(0x30).endSequence();
    const Bytes good = Program(h, o);
    const size_t full = Read(good).size();
    ASSERT_GT(full, 3u);
    // Every cut, once with the unit length of the whole (refused) and once with
    // the length fitted to the cut, so that the reader stops inside an operand,
    // a name or a LEB128 number; the copy is exactly as long as the cut.
    for (size_t n = 0; n <= good.size(); ++n) {
        for (bool fitted : {false, true}) {
            std::vector<uint8_t> cut(good.b.begin(), good.b.begin() + static_cast<long>(n));
            if (fitted && n >= 4) {
                const auto length = static_cast<uint32_t>(n - 4);
                for (int k = 0; k < 4; ++k)
                    cut[k] = static_cast<uint8_t>(length >> (8 * k));
            }
            LineInfoDB db;
            db.LoadLineProgram(cut.data(), static_cast<uint32_t>(cut.size()), false, 4);
            EXPECT_LE(db.getRows().size(), full);
            if (!fitted && n < good.size()) {
                EXPECT_TRUE(db.getRows().empty());
            }
        }
    }
    // Random damage anywhere.
    std::mt19937 rng(7);
    testing::internal::CaptureStdout(); // the range query reports unterminated tables
    for (int i = 0; i < 3000; ++i) {
        Bytes b = good;
        for (int k = 0; k < 4; ++k)
            b.b[rng() % b.size()] = static_cast<uint8_t>(rng());
        LineInfoDB db;
        db.LoadLineProgram(b.b.data(), static_cast<uint32_t>(b.size()), i & 1, 4);
        db.sortRows();
        db.GetRangesNotCoveredByLineInfo();
    }
    testing::internal::GetCapturedStdout();
    // An extended opcode whose length runs past the unit ends the program.
    Ops runaway;
    runaway.setAddress(0x10, 4).op(1).u8(0).uleb(0xFFFFFFFFFFFF).u8(0x80);
    EXPECT_EQ(Read(Program(h, runaway)).size(), 1u);
    // A LEB128 operand longer than 64 bits: shift counts are taken modulo 64,
    // so its thirteenth byte lands at bit 20.
    Ops wide;
    wide.setAddress(0x10, 4).op(2);
    for (int k = 0; k < 12; ++k)
        wide.u8(0x80);
    wide.u8(0x01).op(1);
    EXPECT_EQ(Read(Program(h, wide)), (std::vector<Row>{{0x100010, 1, 0, "a.c", 1}}));
}

} // namespace

TEST(LineProgram, ARowForAFilePastTheRowsRangeIsRefusedNotGivenToAnother)
{
    // File numbers 1..65538: number 65538 is index 65537, which a 16-bit row
    // field would make index 1 ("f1.c").
    Header h;
    h.files.clear();
    for (unsigned i = 0; i < 65538; ++i)
        h.files.emplace_back("f" + std::to_string(i) + ".c", 0);
    Ops ops;
    ops.setAddress(0x1000, 4).op(4).uleb(65538).op(1); // set_file, copy
    ops.op(4).uleb(2).op(2).uleb(4).op(1); // file 2 ("f1.c") at 0x1004
    ops.endSequence();
    LineInfoDB db;
    testing::internal::CaptureStdout();
    db.LoadLineProgram(Program(h, ops).b.data(), static_cast<uint32_t>(Program(h, ops).size()), false, 4);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<Row> rows = Rows(db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].address, 0x1004u);
    EXPECT_EQ(rows[1].flags & 4, 4);
    for (const Row& r : rows)
        EXPECT_NE(r.address, 0x1000u) << r;
    EXPECT_EQ(db.refusedRowCount(), 1u);
    EXPECT_NE(out.find("line row at address 0x1000 for file index 65537 refused"), std::string::npos) << out;
}

namespace {

// rows rows of line 1 of one file, one address apart, their columns
// alternating so that none is compacted away.
Bytes OneLineRows(unsigned rows)
{
    Header h;
    h.files = {{"a.c", 0}};
    Ops ops;
    ops.setAddress(0x1000, 4);
    for (unsigned i = 0; i < rows; ++i)
        ops.op(5).uleb(i & 1).op(32); // set_column, then a row one address on, same line
    ops.endSequence();
    return Program(h, ops);
}

} // namespace

TEST(LineProgram, RowsOfOneLineWithFollowersListEachRowOnce)
{
    const Bytes program = OneLineRows(20000);
    LineInfoDB db;
    db.LoadLineProgram(program.b.data(), static_cast<uint32_t>(program.size()), false, 4);
    const uint32_t file = db.findFileByName("a.c", true);
    ASSERT_NE(file, LineInfoDB::kNotFound);
    const auto rows = db.rowsForLineWithFollowers(file, 1);
    ASSERT_EQ(rows.size(), 20000u);
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i]->address, 0x1001u + i) << i;
}

TEST(LineProgramCraftedFuzz, RowsOfOneLineAreASeedReadCheaply)
{
    // The target's layout: a flags byte, then .debug_line.
    const Bytes program = OneLineRows(20000);
    loadertest::expectReadCheaply("fuzz_line_program",
                                  std::string(1, '\0') + std::string(program.b.begin(), program.b.end()));
}

namespace {

// A program of count file entries, each named by a name of its own in one
// directory (whole, or made of "a/" parts).
Bytes FilesInOneDirectory(unsigned count, const std::string& directory)
{
    Header h;
    h.dirs = {directory};
    h.files.clear();
    for (unsigned i = 0; i < count; ++i)
        h.files.emplace_back("f" + std::to_string(i) + ".c", 1);
    Ops ops;
    ops.setAddress(0x1000, 4).op(1).endSequence();
    return Program(h, ops);
}

// An image with .debug_line only, as the ELF loader hands it to the line
// tables (they read the section's first program).
std::string ElfWithLines(const Bytes& lines)
{
    elftest::Image img;
    img.secs.push_back(elftest::Sec{".text", 1, 6, 0x1000, "code"});
    img.secs.push_back(elftest::Sec{".debug_line", 1, 0, 0, std::string(lines.b.begin(), lines.b.end())});
    return img.build();
}

} // namespace

// Each entry's path is made once and kept once (in its file), and making and
// keeping paths draw from the read's budget: entries that each join one long
// directory stop once it is spent, with a warning, where 10,000 of them
// naming a 64 KiB directory took 1.29 GB and 2,000 naming a 1 MB directory of
// "a/" parts 22.4 s.
TEST(LineProgram, PathsOfLongDirectoriesStopWithinTheBudget)
{
    struct Case {
        const char* what;
        Bytes program;
        size_t pathSize;
    };
    std::string parts;
    for (unsigned i = 0; i < 500000; ++i)
        parts += "a/";
    const Case cases[] = {
        {"64 KiB", FilesInOneDirectory(10000, std::string(64 * 1024, 'd')), 64 * 1024},
        {"a/ parts", FilesInOneDirectory(2000, parts), parts.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineInfoDB db;
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        db.LoadLineProgram(c.program.b.data(), static_cast<uint32_t>(c.program.size()), false, 4);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
        const uint64_t budget = LoadBudget(c.program.size()).limit();
        EXPECT_GT(db.fileCount(), 4u);
        EXPECT_LE(db.fileCount() * c.pathSize, budget);
        EXPECT_TRUE(db.getRows().empty()); // the program after the tables is not run
        EXPECT_NE(out.find("LineInfoDB: the line-table read used its budget of 33554432 bytes (fourteen times the "
                           "input's size, at least 32 MiB): the rest of this line program and the programs after it "
                           "are left unread (offset 0x"),
                  std::string::npos)
            << out.substr(0, 500);
    }
    // Through the ELF loader, which hands the rows on: the same stop, under
    // the file's budget.
    DebugInfoDB::DebugInfoRoot root;
    ElfDebugInfoRootSink sink(root);
    loadertest::ScratchDir dir;
    const std::string path = dir.write("lines.elf", ElfWithLines(cases[0].program));
    ObjectLoader loader(nullptr, nullptr);
    auto* elf = static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(loader.findFormatSpecificLoader("ELF"));
    elf->setDebugInfo(&sink);
    elf->putLineInfoIntoSimulator = true;
    RawFileInterface file(path.c_str());
    testing::internal::CaptureStdout();
    elf->load(file, loader, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(root.lineInfo->fileCount(), 4u);
    EXPECT_LT(root.lineInfo->fileCount(), 600u);
    EXPECT_NE(out.find("LineInfoDB: the line-table read of '" + path + "' used its budget of "), std::string::npos)
        << out.substr(0, 500);
}

TEST(LineProgramCraftedFuzz, PathsOfLongDirectoriesAreSeedsReadCheaply)
{
    std::string parts;
    for (unsigned i = 0; i < 500000; ++i)
        parts += "a/";
    for (const Bytes& program :
         {FilesInOneDirectory(10000, std::string(64 * 1024, 'd')), FilesInOneDirectory(2000, parts)}) {
        loadertest::expectReadCheaply("fuzz_line_program",
                                      std::string(1, '\0') + std::string(program.b.begin(), program.b.end()));
        loadertest::expectReadCheaply("fuzz_elf_debuginfo", ElfWithLines(program));
    }
}
