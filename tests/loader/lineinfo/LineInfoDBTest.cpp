// Line tables: compaction, queries, ranges, line indexes, the COFF readers and
// the text forms.
#include "loader/dwarf/DwarfTestSupport.h"
#include "loader/lineinfo/LineInfoDB.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace {

using Ranges = LineInfoDB::AddressRanges;
// Tables are filled by hand through Add or from COFF bytes built in the test, then queried and
// compared with literal results. Adding a row only marks the table as unsorted; sorting and
// compaction come later and decide which rows remain. Ranges are pairs of start and length
// throughout, and kAll, the highest 64-bit address, also serves as the key of a file registered
// without one. Messages go to standard output, so Stdout captures them and the tests compare the
// exact text.
constexpr uint64_t kAll = ~uint64_t{0};

struct R {
    uint64_t address;
    uint32_t file, line, column;
    bool stmt, block, end;
};

// Keeps the given order and does not sort. The file numbers need not belong to registered files.
void Add(LineInfoDB& db, const std::vector<R>& rows)
{
    for (const R& r : rows)
        db.addRow(r.address, r.file, r.line, r.column, r.stmt, r.block, r.end);
}

std::vector<uint64_t> Addresses(const LineInfoDB& db)
{
    std::vector<uint64_t> out;
    for (const LineInfoRow& r : db.getRows())
        out.push_back(r.address);
    return out;
}

// Runs f with standard output captured.
template <class F>
std::string Stdout(F f)
{
    // Google Test allows one capture of standard output at a time, so f must not call Stdout
    // itself.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

TEST(LineInfoDB, SortRowsCompacts)
{
    struct Case {
        const char* what;
        std::vector<R> rows;
        std::vector<uint64_t> kept;
        // Checked beside the addresses, because two kept rows may share an address and differ only
        // in line.
        std::vector<uint32_t> keptLines;
    };
    const Case cases[] = {
        {"same position and flags later: dropped",
         {{0x100, 0, 5, 0, 1, 0, 0}, {0x104, 0, 5, 0, 1, 0, 0}},
         {0x100},
         {5}},
        {"other column kept", {{0x100, 0, 5, 0, 1, 0, 0}, {0x104, 0, 5, 1, 1, 0, 0}}, {0x100, 0x104}, {5, 5}},
        {"other flags kept", {{0x100, 0, 5, 0, 1, 0, 0}, {0x104, 0, 5, 0, 0, 0, 0}}, {0x100, 0x104}, {5, 5}},
        {"end_sequence replaced by the next sequence's start",
         {{0x100, 0, 5, 0, 1, 0, 0}, {0x200, 0, 6, 0, 1, 0, 1}, {0x200, 1, 9, 0, 1, 0, 0}},
         {0x100, 0x200},
         {5, 9}},
        {"equal address, other line, both kept",
         {{0x100, 0, 5, 0, 1, 0, 0}, {0x100, 0, 6, 0, 1, 0, 0}},
         {0x100, 0x100},
         {5, 6}},
        {"stable order of equal addresses",
         {{0x300, 0, 1, 0, 1, 0, 0}, {0x100, 0, 7, 0, 1, 0, 0}, {0x100, 0, 8, 0, 1, 0, 0}},
         {0x100, 0x100, 0x300},
         {7, 8, 1}},
        {"empty table", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineInfoDB db;
        Add(db, c.rows);
        // Any added row marks the table as unsorted, even if the rows came in order.
        EXPECT_EQ(db.isUnsorted(), !c.rows.empty());
        db.sortRows();
        EXPECT_FALSE(db.isUnsorted());
        EXPECT_EQ(Addresses(db), c.kept);
        std::vector<uint32_t> lines;
        for (const LineInfoRow& r : db.getRows())
            lines.push_back(r.line);
        EXPECT_EQ(lines, c.keptLines);
    }
}

TEST(LineInfoDB, RowForAddress)
{
    LineInfoDB db;
    // Two sequences, 0x100 to 0x120 and 0x200 to 0x210, with a gap between them. The end address
    // is not part of a sequence.
    Add(db,
        {{0x100, 0, 5, 0, 1, 0, 0},
         {0x100, 0, 6, 0, 1, 0, 0},
         {0x110, 0, 7, 0, 1, 0, 0},
         {0x120, 0, 7, 0, 1, 0, 1},
         {0x200, 0, 9, 0, 1, 0, 0},
         {0x210, 0, 9, 0, 1, 0, 1}});
    const struct {
        uint64_t address;
        int line; // -1: null
    } cases[] = {{0xff, -1},  {0x100, 5},  {0x10f, 5}, {0x110, 7},  {0x11f, 7},
                 {0x120, -1}, {0x1ff, -1}, {0x200, 9}, {0x210, -1}, {kAll, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const LineInfoRow* r = db.rowForAddress(c.address);
        if (c.line < 0) {
            EXPECT_EQ(r, nullptr);
        } else {
            // Stops the test before the pointer is used on the next line.
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->line, static_cast<uint32_t>(c.line));
        }
    }
    LineInfoDB empty;
    EXPECT_EQ(empty.rowForAddress(0), nullptr);
}

TEST(LineInfoDB, StatementRanges)
{
    LineInfoDB db;
    // line 5 is_stmt at 0x100, line 5 not stmt at 0x104, line 6 at 0x108,
    // line 7 at 0x110 up to the end of the sequence at 0x118.
    Add(db,
        {{0x100, 0, 5, 0, 1, 0, 0},
         {0x104, 0, 5, 0, 0, 0, 0},
         {0x108, 0, 6, 0, 1, 0, 0},
         {0x110, 0, 7, 0, 1, 0, 0},
         {0x118, 0, 7, 0, 1, 0, 1}});
    const struct {
        uint64_t address;
        Ranges expected;
    } cases[] = {
        {0x0ff, {}},           {0x100, {{0x100, 8}}},
        {0x106, {{0x100, 8}}}, // walks back over the non-statement row of the same line
        {0x108, {{0x108, 8}}}, {0x114, {{0x110, 8}}}, // closed by the end of the sequence
        {0x118, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(db.statementRanges(c.address), c.expected);
    }
}

TEST(LineInfoDB, RangesNotCovered)
{
    const struct {
        const char* what;
        std::vector<R> rows;
        // The last gap reaches the top of the address space, so its length is 2^64 minus its
        // start, written as 0 - start in unsigned arithmetic. The whole space is 2^64 bytes long,
        // one more than a 64-bit length can hold, so an empty table gives two ranges: kAll bytes
        // from 0, and the single byte at kAll.
        Ranges expected;
        // A missing or misplaced end_sequence is reported but does not stop the work. The message
        // shows only the low 32 bits of the address: 0x123456789010 appears as 56789010. Without
        // an end row, the last row's address is taken as the end of coverage.
        std::string output;
    } cases[] = {
        {"empty table", {}, {{0, kAll}, {kAll, 1}}, ""},
        {"one sequence",
         {{0x1000, 0, 1, 0, 1, 0, 0}, {0x1080, 0, 2, 0, 1, 0, 0}, {0x1100, 0, 2, 0, 1, 0, 1}},
         {{0, 0x1000}, {0x1100, uint64_t{0} - 0x1100}},
         ""},
        {"two sequences with a gap",
         {{0x1000, 0, 1, 0, 1, 0, 0},
          {0x1100, 0, 2, 0, 1, 0, 1},
          {0x2000, 0, 3, 0, 1, 0, 0},
          {0x2010, 0, 3, 0, 1, 0, 1}},
         {{0, 0x1000}, {0x1100, 0xF00}, {0x2010, uint64_t{0} - 0x2010}},
         ""},
        {"sequence from 0", {{0, 0, 1, 0, 1, 0, 0}, {0x10, 0, 1, 0, 1, 0, 1}}, {{0x10, uint64_t{0} - 0x10}}, ""},
        {"end_sequence first",
         {{0x800, 0, 1, 0, 1, 0, 1}, {0x1000, 0, 1, 0, 1, 0, 0}, {0x1100, 0, 2, 0, 1, 0, 1}},
         {{0, 0x1000}, {0x1100, uint64_t{0} - 0x1100}},
         "LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence as first line info or after end_sequence "
         "(index 0, address 00000800)\n"},
        {"no end_sequence at the end",
         {{0x1000, 0, 1, 0, 1, 0, 0}, {0x123456789010, 0, 2, 0, 1, 0, 0}},
         {{0, 0x1000}, {0x123456789010, uint64_t{0} - 0x123456789010}},
         "LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence not set in last line info (index 1, address "
         "56789010)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LineInfoDB db;
        Add(db, c.rows);
        Ranges got;
        // The result is stored from inside the lambda because Stdout returns only the text.
        EXPECT_EQ(Stdout([&] { got = db.GetRangesNotCoveredByLineInfo(); }), c.output);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(LineInfoDB, InvertAndSortRanges)
{
    const struct {
        // The gaps between sorted ranges are returned in place. Empty ranges cover nothing yet
        // still split a gap, so {0x10, 0} and {0x20, 0} give three parts. If a range ends exactly
        // at 2^64, nothing is added after it.
        Ranges in, out;
    } cases[] = {
        {{{0, kAll}, {kAll, 1}}, {{0, kAll}, {kAll, 1}}},
        {{}, {{0, kAll}, {kAll, 1}}},
        {{{0, 0}}, {{0, kAll}, {kAll, 1}}}, // only empty pairs: the whole space
        {{{0x10, 0}, {0x20, 0}}, {{0, 0x10}, {0x10, 0x10}, {0x20, uint64_t{0} - 0x20}}},
        {{{0x1000, 0x100}}, {{0, 0x1000}, {0x1100, uint64_t{0} - 0x1100}}},
        {{{0, 0x10}, {0x20, 0x10}}, {{0x10, 0x10}, {0x30, uint64_t{0} - 0x30}}},
        {{{0x10, uint64_t{0} - 0x10}}, {{0, 0x10}}}, // reaches the top: no final gap
    };
    for (const auto& c : cases) {
        Ranges r = c.in;
        LineInfoDB::invertRanges(r);
        EXPECT_EQ(r, c.out);
    }
    // Ranges are ordered by start and then by length, so {0x10, 2} comes before {0x10, 5}.
    Ranges r = {{0x20, 1}, {0x10, 5}, {0x10, 2}};
    LineInfoDB::sortRanges(r);
    EXPECT_EQ(r, (Ranges{{0x10, 2}, {0x10, 5}, {0x20, 1}}));
}

TEST(LineInfoDB, Files)
{
    LineInfoDB db;
    // fileIndex returns the number of a known name and otherwise adds it at the end. Names are
    // compared exactly as spelled, so slash and backslash make two files, and asking for the first
    // name again gives 0.
    EXPECT_EQ(db.fileIndex("src/a.c"), 0u);
    EXPECT_EQ(db.fileIndex("src\\a.c"), 1u);
    EXPECT_EQ(db.fileIndex("srca.c"), 2u);
    EXPECT_EQ(db.fileIndex("src/a.c"), 0u);
    db.registerFile("b.c", 77);
    EXPECT_EQ(db.getFile(3).name, "b.c");
    EXPECT_EQ(db.getFile(3).key, 77u);
    EXPECT_EQ(db.getFile(0).key, kAll);
    // An index past the end yields an entry with an empty name, so callers can look up the file of
    // any row.
    EXPECT_EQ(db.getFile(4).name, "");
    EXPECT_EQ(db.findFileByKey(77), 3u);
    EXPECT_EQ(db.findFileByKey(78), LineInfoDB::kNotFound);

    const struct {
        const char* name;
        // With suffix matching the name must begin right after a path separator or be the whole
        // name: "a.c" finds src/a.c, but "ca.c" does not find srca.c. A name longer than the
        // stored path finds nothing.
        bool suffix;
        uint32_t index;
    } cases[] = {
        {"a.c", false, LineInfoDB::kNotFound},
        {"a.c", true, 0},
        {"src/a.c", true, 0},
        {"srca.c", true, 2},
        {"ca.c", true, LineInfoDB::kNotFound},
        {"b.c", true, 3},
        {"x/src/a.c", true, LineInfoDB::kNotFound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db.findFileByName(c.name, c.suffix), c.index) << c.name;
    // A separate table, since in db the search for a.c stops at src/a.c and never shows that a
    // backslash also counts as a separator.
    LineInfoDB back;
    back.fileIndex("src\\a.c");
    EXPECT_EQ(back.findFileByName("a.c", true), 0u);
}

TEST(LineInfoDB, LineIndexes)
{
    LineInfoDB db;
    db.fileIndex("a.c");
    db.fileIndex("b.c");
    db.fileIndex("empty.c");
    Add(db,
        {{0x100, 0, 3, 0, 1, 0, 0},
         {0x104, 0, 3, 0, 0, 0, 0},
         {0x108, 0, 4, 0, 1, 0, 0},
         {0x10c, 1, 3, 0, 1, 0, 0},
         {0x110, 0, 3, 0, 1, 0, 0},
         {0x114, 0, 3, 2, 1, 0, 0},
         {0x118, 0, 9, 0, 1, 0, 1},
         {0x200, 0, 0xFFFFFFF0, 0, 1, 0, 0},
         {0x204, 0, 1, 0, 1, 0, 1}});
    EXPECT_EQ(db.lineIndex(3), nullptr);
    EXPECT_EQ(db.maxLine(0), 0xFFFFFFF0u); // a wild line number costs one entry
    EXPECT_EQ(db.maxLine(1), 3u);
    // A known file without rows gives the largest 32-bit value and an unknown file gives 0, so the
    // two can be told apart.
    EXPECT_EQ(db.maxLine(2), 0xFFFFFFFFu);
    EXPECT_EQ(db.maxLine(9), 0u);
    EXPECT_TRUE(db.hasLine(0, 3));
    EXPECT_FALSE(db.hasLine(0, 9)); // only at an end_sequence row
    EXPECT_FALSE(db.hasLine(0, 5));
    EXPECT_FALSE(db.hasLine(7, 3));

    const auto addresses = [](const std::vector<const LineInfoRow*>& rows) {
        std::vector<uint64_t> out;
        for (const LineInfoRow* r : rows)
            out.push_back(r->address);
        return out;
    };
    // Rows come back in address order, with non-statement rows and other columns included, but no
    // end_sequence rows.
    EXPECT_EQ(addresses(db.rowsForLine(0, 3)), (std::vector<uint64_t>{0x100, 0x104, 0x110, 0x114}));
    EXPECT_EQ(addresses(db.rowsForLine(0, 4)), (std::vector<uint64_t>{0x108}));
    EXPECT_TRUE(db.rowsForLine(0, 100).empty());
    EXPECT_EQ(addresses(db.rowsForLineWithFollowers(1, 3)), (std::vector<uint64_t>{0x10c}));
    // Each row once: 0x104 and 0x114 follow the rows before them.
    EXPECT_EQ(addresses(db.rowsForLineWithFollowers(0, 3)), (std::vector<uint64_t>{0x100, 0x104, 0x110, 0x114}));

    // A change of the rows drops the indexes; they are rebuilt on demand.
    const LineInfoLineIndex* before = db.lineIndex(0);
    // The pointer is only tested here, before relocate. That call drops the index, and the pointer
    // must not be used afterwards.
    ASSERT_NE(before, nullptr);
    db.relocate(0x1000);
    EXPECT_EQ(db.getFile(0).lineIndex, nullptr);
    EXPECT_EQ(addresses(db.rowsForLine(0, 4)), (std::vector<uint64_t>{0x1108}));
}

TEST(LineInfoDB, LoadCOFF)
{
    const auto entry = [](std::vector<uint8_t>& b, uint32_t value, uint16_t line, bool big) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(value >> (8 * (big ? 3 - i : i))));
        for (int i = 0; i < 2; ++i)
            b.push_back(static_cast<uint8_t>(line >> (8 * (big ? 1 - i : i))));
    };
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        LineInfoDB db;
        db.registerFile("one.c", 10);
        db.registerFile("two.c", 20);
        std::vector<uint8_t> b;
        entry(b, 10, 0, big); // file key 10
        entry(b, 0x1000, 3, big);
        entry(b, 0x1004, 4, big);
        entry(b, 20, 0, big); // file key 20
        entry(b, 0x2000, 7, big);
        // The sixth entry, so it lies at offset 5 * 6 = 30, the 0x1e in the expected message. Rows
        // after it are skipped until a known key turns up.
        entry(b, 99, 0, big); // unknown key
        entry(b, 0x3000, 8, big); // dropped silently
        entry(b, 20, 0, big);
        entry(b, 0x2010, 9, big);
        b.push_back(0xAA); // trailing remainder ignored
        const std::string out = Stdout([&] { db.LoadCOFF(b.data(), static_cast<uint32_t>(b.size()), big); });
        EXPECT_EQ(out,
                  "LineInfoDB::LoadCOFF() error: at offset 0x000000000000001e cannot determine source file "
                  "index for COFF file index 99\n");
        // Four line entries were placed, and the loader adds a closing row itself.
        ASSERT_EQ(db.getRows().size(), 5u);
        // The closing row lies 4 past the last address, 0x2010 + 4 = 0x2014, and repeats the last
        // line and file with end_sequence set.
        const struct {
            uint64_t address;
            uint32_t line, file;
            bool end;
        } rows[] = {{0x1000, 3, 0, 0}, {0x1004, 4, 0, 0}, {0x2000, 7, 1, 0}, {0x2010, 9, 1, 0}, {0x2014, 9, 1, 1}};
        for (size_t i = 0; i < 5; ++i) {
            const LineInfoRow& r = db.getRows()[i];
            EXPECT_EQ(r.address, rows[i].address);
            EXPECT_EQ(r.line, rows[i].line);
            EXPECT_EQ(r.file, rows[i].file);
            EXPECT_TRUE(r.is_stmt());
            EXPECT_EQ(r.end_sequence(), rows[i].end);
            EXPECT_EQ(r.column, 0);
        }
    }
    // No files: a line-0 entry cannot be placed; the closing row carries file 65535.
    LineInfoDB db;
    const uint8_t lone[] = {5, 0, 0, 0, 0, 0};
    EXPECT_EQ(Stdout([&] { db.LoadCOFF(lone, sizeof lone, false); }),
              "LineInfoDB::LoadCOFF() error: at offset 0x0000000000000000 cannot determine source file index for "
              "COFF file index 5\n");
    ASSERT_EQ(db.getRows().size(), 1u);
    // The closing address is the last value read plus 4, even where that value was a file key: 5 +
    // 4 = 9.
    EXPECT_EQ(db.getRows()[0].address, 9u);
    EXPECT_EQ(db.getRows()[0].file, 65535);
    EXPECT_TRUE(db.getRows()[0].end_sequence());
    // Lines before any file, with no files: out of range.
    LineInfoDB none;
    const uint8_t line[] = {0, 0x10, 0, 0, 3, 0};
    EXPECT_EQ(Stdout([&] { none.LoadCOFF(line, sizeof line, false); }),
              "LineInfoDB::LoadCOFF(): error: srcfileIdx (0) out of range (max 0)\n");
    ASSERT_EQ(none.getRows().size(), 1u);
    // The row at 0x1000 is refused because there is no file to give it to, yet it still sets the
    // closing address.
    EXPECT_EQ(none.getRows()[0].address, 0x1004u);
    // Fewer than six bytes: only the closing row at 4.
    LineInfoDB shortTable;
    shortTable.LoadCOFF(line, 5, false);
    ASSERT_EQ(shortTable.getRows().size(), 1u);
    EXPECT_EQ(shortTable.getRows()[0].address, 4u);
    EXPECT_EQ(shortTable.getRows()[0].line, 0u);
    EXPECT_EQ(shortTable.getRows()[0].file, 0);
}

TEST(LineInfoDB, LoadCOFFBigEndian)
{
    // Writes one 8-byte entry: the value, two bytes that are skipped and a 2-byte line offset, all
    // big-endian. The 0xEE filler would show up in the results if it were read as data.
    const auto entry = [](std::vector<uint8_t>& b, uint32_t value, uint16_t delta) {
        for (int i = 3; i >= 0; --i)
            b.push_back(static_cast<uint8_t>(value >> (8 * i)));
        b.push_back(0xEE);
        b.push_back(0xEE);
        b.push_back(static_cast<uint8_t>(delta >> 8));
        b.push_back(static_cast<uint8_t>(delta));
    };
    // The base line of a function is one byte, found at the entry's value plus 47 plus the base
    // offset of the current file. For second.c that is 4 + 47 + 100 = 151.
    std::vector<uint8_t> lineBase(200, 0);
    lineBase[0x10 + 47] = 20; // base line of the first function of first.c
    lineBase[0x04 + 47 + 100] = 50; // of second.c, whose base offset is 100
    std::vector<uint8_t> b;
    entry(b, 0x10, 0);
    entry(b, 0x1000, 1);
    entry(b, 0x1008, 3);
    entry(b, 0x04, 0); // below the previous value: next file
    entry(b, 0x2000, 2);
    entry(b, 0x7000, 0); // base outside the line-base bytes: lines count from 0
    entry(b, 0x2100, 5);
    b.resize(b.size() + 7, 0); // an incomplete entry is not read
    LineInfoDB db;
    const LineInfoDB::COFFFileList files = {{"first.c", 0}, {"second.c", 100}};
    db.LoadCOFFBigEndian(b.data(), static_cast<uint32_t>(b.size()), lineBase.data(),
                         static_cast<uint32_t>(lineBase.size()), files);
    const struct {
        uint64_t address;
        uint32_t line;
        const char* file;
    } rows[] = {{0x1000, 20, "first.c"}, {0x1008, 22, "first.c"}, {0x2000, 51, "second.c"}, {0x2100, 4, "second.c"}};
    // This reader adds no closing row, unlike LoadCOFF.
    ASSERT_EQ(db.getRows().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(db.getRows()[i].address, rows[i].address);
        EXPECT_EQ(db.getRows()[i].line, rows[i].line);
        EXPECT_EQ(db.getFile(db.getRows()[i].file).name, rows[i].file);
    }
    LineInfoDB empty;
    // Without a file list no row can be placed, so nothing is added.
    empty.LoadCOFFBigEndian(b.data(), static_cast<uint32_t>(b.size()), lineBase.data(), 200, {});
    EXPECT_TRUE(empty.getRows().empty());
}

TEST(LineInfoDB, AppendRelocateShiftCopy)
{
    LineInfoDB other;
    other.fileIndex("x.c");
    other.fileIndex("y.c");
    // The rows name files 1, 0 and 9, and the last of these was never registered.
    Add(other, {{0x10, 1, 4, 2, 0, 1, 0}, {0x20, 0, 5, 0, 1, 0, 1}, {0x30, 9, 6, 0, 1, 0, 0}});
    LineInfoDB db;
    db.fileIndex("y.c");
    db.appendFrom(other);
    ASSERT_EQ(db.getRows().size(), 3u);
    EXPECT_EQ(db.getFile(db.getRows()[0].file).name, "y.c");
    // Files are matched by name and renumbered: y.c was file 1 in other but is already file 0
    // here, and x.c goes from 0 to 1.
    EXPECT_EQ(db.getRows()[0].file, 0);
    EXPECT_TRUE(db.getRows()[0].basic_block());
    EXPECT_FALSE(db.getRows()[0].is_stmt());
    EXPECT_EQ(db.getFile(db.getRows()[1].file).name, "x.c");
    EXPECT_TRUE(db.getRows()[1].end_sequence());
    EXPECT_EQ(db.getFile(db.getRows()[2].file).name, ""); // out-of-range file
    EXPECT_TRUE(db.isUnsorted());

    db.relocate(0x100);
    EXPECT_EQ(Addresses(db), (std::vector<uint64_t>{0x110, 0x120, 0x130}));
    // Returns the shift that was undone. With 0 the addresses stay as they are.
    EXPECT_EQ(db.undoAddressShift(), 0);
    EXPECT_EQ(Addresses(db), (std::vector<uint64_t>{0x110, 0x120, 0x130}));
    db.addressShift = 1;
    EXPECT_EQ(db.undoAddressShift(), 1);
    EXPECT_EQ(db.addressShift, 0u);
    // Undoing the shift moves each address right: 0x110 >> 1 = 0x88.
    EXPECT_EQ(Addresses(db), (std::vector<uint64_t>{0x88, 0x90, 0x98}));
    // 65 modulo 64 is 1, so 0x88 becomes 0x44. Shifting a 64-bit value by 64 or more would be
    // undefined in C++.
    db.addressShift = 65; // modulo 64
    db.undoAddressShift();
    EXPECT_EQ(Addresses(db), (std::vector<uint64_t>{0x44, 0x48, 0x4c}));

    db.addressShift = 3;
    // Builds an index first, so the check below shows that copying leaves it behind and not merely
    // that none existed.
    db.lineIndex(0);
    LineInfoDB copy(db);
    EXPECT_EQ(copy.getRows().size(), 3u);
    EXPECT_EQ(copy.addressShift, 3u);
    EXPECT_EQ(copy.getFile(0).lineIndex, nullptr);
    // The name lookup came along with the copy, since x.c is found and not added again.
    EXPECT_EQ(copy.fileIndex("x.c"), 1u);
    LineInfoDB assigned;
    assigned.fileIndex("z.c");
    assigned = db;
    // The old z.c is gone. The third file is the one with the empty name that appendFrom added for
    // the row with the unknown file, so z.c gets index 3 when asked for again.
    EXPECT_EQ(assigned.fileCount(), 3u);
    EXPECT_EQ(assigned.fileIndex("z.c"), 3u);

    db.clear();
    EXPECT_TRUE(db.getRows().empty());
    EXPECT_EQ(db.fileCount(), 0u);
    EXPECT_EQ(db.addressShift, 0u);
    EXPECT_FALSE(db.isUnsorted());
}

TEST(LineInfoDB, DumpAndBytes)
{
    LineInfoDB db;
    // Added out of order, while the dump below comes out sorted by address. Addresses have at
    // least 8 digits and grow when they need more.
    Add(db, {{0x123456789a, 2, 17, 3, 1, 0, 0}, {0x40, 0, 1, 0, 0, 1, 0}, {0x44, 0, 1, 0, 1, 0, 1}});
    std::ostringstream out;
    db.dump(out);
    EXPECT_EQ(out.str(),
              "addr: 0x00000040 file #0 line #1 colm #0 is_stmt:0 basic_block:1 end_sequence:0\n"
              "addr: 0x00000044 file #0 line #1 colm #0 is_stmt:1 basic_block:0 end_sequence:1\n"
              "addr: 0x123456789a file #2 line #17 colm #3 is_stmt:1 basic_block:0 end_sequence:0\n");
    // dump prints addresses in hexadecimal and must restore the stream, or this 10 would appear as
    // "a".
    out << 10;
    EXPECT_EQ(out.str().substr(out.str().size() - 2), "10");

    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 200};
    // Six bytes from offset 1, the values 2 to 7, are printed four to a row. Each row starts with
    // the index of its first byte.
    EXPECT_EQ(Stdout([&] { LineInfoDB::printBytes(bytes, 6, 1); }), "i:1--->2\t3\t4\t5\t\ni:5--->6\t7\t\n");
    // The offset need not be a multiple of 4. The bytes 3, 4, 5, 6 are joined in either order.
    EXPECT_EQ(LineInfoDB::readU32At(bytes, 2, false), 0x06050403u);
    EXPECT_EQ(LineInfoDB::readU32At(bytes, 2, true), 0x03040506u);
}

} // namespace

TEST(LineInfoDB, RowsOfFilesPastTheRowsRangeAreRefusedWithOneWarning)
{
    LineInfoDB db;
    // Gives indexes 0 to 65537, two more files than a 16-bit file number in a row can name.
    for (unsigned i = 0; i < 65538; ++i)
        db.fileIndex("f" + std::to_string(i) + ".c");
    const std::string out = Stdout([&] {
        db.addRow(0x100, 65535, 3, 0, true, false, false); // the last file that fits
        db.addRow(0x200, 65536, 4, 0, true, false, false);
        db.addRow(0x300, 65537, 5, 0, true, false, false);
    });
    EXPECT_EQ(Addresses(db), (std::vector<uint64_t>{0x100}));
    EXPECT_EQ(db.getRows()[0].file, 65535u);
    // Both refused rows are counted although only the first was reported, so the count is the way
    // to learn how many are missing.
    EXPECT_EQ(db.refusedRowCount(), 2u);
    EXPECT_EQ(out,
              "LineInfoDB: line row at address 0x200 for file index 65536 refused: a row names files 0 to 65535 only "
              "(later rows of such files are refused too)\n");
    // Copied rows whose file lands past the range are refused too.
    LineInfoDB other;
    other.fileIndex("g.c");
    // Valid in its own table, where g.c is file 0. Here g.c becomes file 65538, and the row is
    // refused on being copied.
    other.addRow(0x400, 0, 9, 0, true, false, false);
    db.appendFrom(other);
    EXPECT_EQ(Addresses(db), (std::vector<uint64_t>{0x100}));
    EXPECT_EQ(db.refusedRowCount(), 3u);
    db.clear();
    EXPECT_EQ(db.refusedRowCount(), 0u);
}

namespace {

// count files registered with keys 0..count-1, and a COFF line table that
// names each in turn (a line-0 entry of its key) with one row of it.
std::vector<uint8_t> entriesNamingEachFile(LineInfoDB& db, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        db.registerFile("f" + std::to_string(i) + ".c", i);
    dwarf_test::Bytes b;
    for (unsigned i = 0; i < count; ++i)
        b.u32(i).u16(0).u32(0x1000 + 4 * i).u16(7);
    return b.b;
}

} // namespace

// A line-0 entry finds its file by key through an index: searched through
// every file, 80,000 files and entries took 5 s. (A row holds files up to
// 65535.)
TEST(LineInfoDB, FilesAreFoundByKeyQuickly)
{
    // Below the 65536 files that rows can name, so no row is refused and each file can be checked
    // through its row.
    const unsigned count = 65000;
    LineInfoDB db;
    const std::vector<uint8_t> entries = entriesNamingEachFile(db, count);
    // The clock starts after the files and bytes are built, so only LoadCOFF is measured.
    const auto start = std::chrono::steady_clock::now();
    db.LoadCOFF(entries.data(), static_cast<uint32_t>(entries.size()), false);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    const auto& rows = db.getRows();
    // One row for each file, and the closing row.
    ASSERT_EQ(rows.size(), count + 1u);
    for (unsigned i : {0u, 1u, count / 2, count - 1})
        EXPECT_EQ(db.getFile(rows[i].file).name, "f" + std::to_string(i) + ".c") << i;
    // A key that two files share finds the first; one changed finds its new file.
    db.registerFile("f5.c", 7);
    // registerFile on a known name replaces its key. Files 5 and 7 now both have key 7 and the
    // lower index wins, while nothing has key 5 any more.
    EXPECT_EQ(db.findFileByKey(7), 5u);
    EXPECT_EQ(db.findFileByKey(5), LineInfoDB::kNotFound);
    db.registerFile("f5.c", 5);
    // With the first file's key changed back, the lookup has to fall through to file 7, so the
    // index must not lose the second holder of a shared key.
    EXPECT_EQ(db.findFileByKey(7), 7u);
    EXPECT_EQ(db.findFileByKey(count), LineInfoDB::kNotFound);
}
