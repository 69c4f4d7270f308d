// Call-frame information: section reading and the instruction interpreter
// over hand-made .debug_frame sections.
#include "loader/cfi/DWARFCallFrameInfoDB.h"

#include "../dwarf/DwarfTestSupport.h"
#include "loader/core/CraftedInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using dwarf_test::Bytes;
using Rule = DWARFCallFrameInfoDB::RegisterRule;
using RuleTable = DWARFCallFrameInfoDB::RuleTable;

namespace {

// The tests compare stderr with these texts as a whole, newline included, so a change of wording
// in the loader has to be made here too.
const std::string kFdeEmpty =
    "DWARFCallFrameInfoDB::LoadDWARF: FDE list is empty, no useful call frame info available\n";
const std::string kCieEmpty =
    "DWARFCallFrameInfoDB::LoadDWARF: CIE list is empty, no useful call frame info available\n";
const std::string kExec = "DWARFCallFrameInfoDB::ExecuteCallFrameInstructions: ";

// One entry: its length, then the body.
Bytes Entry(const Bytes& body, bool big)
{
    // The length counts the body without its own four bytes. The byte order is set before the
    // length is written, because u32 depends on it.
    Bytes e;
    e.big = big;
    e.u32(body.size()).raw(body.b);
    return e;
}

// The id 0xFFFFFFFF is what marks an entry of .debug_frame as a CIE. The return address column is
// written as a single byte, which below 128 is also its ULEB128 form. With the default data
// alignment of -4, a factored operand of 2 means an offset of -8.
Bytes Cie(const std::vector<uint8_t>& instructions, int64_t dataAlign = -4, uint64_t codeAlign = 1, uint8_t ra = 65,
          bool big = false, uint8_t version = 3)
{
    Bytes b;
    b.big = big;
    b.u32(0xFFFFFFFF).u8(version).str("").uleb(codeAlign).sleb(dataAlign).u8(ra).raw(instructions);
    return Entry(b, big);
}

// ciePointer is the offset of the CIE from the start of the section. The tests put their CIE
// first, so 0 names it, and a value such as 0x44 that meets no CIE makes a dangling FDE. The byte
// order and address size used here must be the ones given to Load, or the fields are read at the
// wrong places.
Bytes Fde(uint32_t ciePointer, uint64_t start, uint64_t range, const std::vector<uint8_t>& instructions,
          bool big = false, unsigned addressSize = 4)
{
    Bytes b;
    b.big = big;
    b.u32(ciePointer);
    if (addressSize == 8)
        b.u64(start).u64(range);
    else
        b.u32(start).u32(range);
    b.raw(instructions);
    return Entry(b, big);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    // Only the bytes are joined: the result does not take over the byte order of its parts, so the
    // caller tells Load which one they were written in.
    Bytes out;
    for (const Bytes& p : parts)
        out.raw(p.b);
    return out;
}

// Captures stderr even when the caller passes no err, so that expected complaints stay out of the
// test log. gtest allows one stderr capture at a time, so a test must not call this while it holds
// a capture of its own.
void Load(DWARFCallFrameInfoDB& db, const Bytes& section, std::string* err = nullptr, bool big = false,
          int addressSize = 4)
{
    testing::internal::CaptureStderr();
    db.LoadDWARF(section.b.data(), static_cast<uint32_t>(section.size()), big, addressSize);
    const std::string e = testing::internal::GetCapturedStderr();
    if (err)
        *err = e;
}

// Runs instructions from location 0 to the end, empty initial rules.
struct CfiRun {
    uint32_t cfaRegister = 0;
    int32_t cfaOffset = 0;
    RuleTable rules;
    std::string err, out;
};
// The default target is the highest address, so no advance in these programs passes it and the
// whole code runs. initial is what the restore instructions go back to. The database is never
// loaded, so operands of fixed size are read in its default byte order.
CfiRun Execute(const std::vector<uint8_t>& code, int32_t dataAlign = -4, uint32_t codeAlign = 1, bool trace = false,
               uint64_t target = ~uint64_t{0}, const RuleTable& initial = {})
{
    DWARFCallFrameInfoDB db;
    CfiRun r;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    db.ExecuteCallFrameInstructions(code, 0, target, codeAlign, dataAlign, initial, trace, r.cfaRegister, r.cfaOffset,
                                    r.rules);
    // The capture works on the file descriptor, so text still in the stdio buffer has to be pushed
    // out to be part of it.
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(CallFrameInfoLoad, ShortSectionReportsBothEmptyListsFdeFirst)
{
    DWARFCallFrameInfoDB db;
    std::string err;
    // The length claims four bytes and three follow, so nothing is kept and both lists are
    // reported.
    Load(db, Bytes().u32(4).u8(0xff).u8(0xff).u8(0xff), &err);
    EXPECT_EQ(err, kFdeEmpty + kCieEmpty);
    EXPECT_TRUE(db.GetCIEs().empty());
    EXPECT_TRUE(db.GetFDEs().empty());
}

TEST(CallFrameInfoLoad, EntryRunningPastTheEndStopsReadingAndKeepsWhatCameBefore)
{
    const Bytes good = Concat({Cie({0x0c, 0x01, 0x00}), Fde(0, 0x1000, 0x20, {})});
    Bytes broken = good;
    broken.u32(0x100).u32(0).u32(0x2000).u32(0x10); // claims 256 bytes, has 12
    DWARFCallFrameInfoDB db;
    std::string err;
    Load(db, broken, &err);
    // The cut-off entry itself is not reported: the loader's two messages here are about empty
    // lists, and the good CIE and FDE fill both.
    EXPECT_EQ(err, "");
    ASSERT_EQ(db.GetCIEs().size(), 1u);
    ASSERT_EQ(db.GetFDEs().size(), 1u);
    EXPECT_EQ(db.GetFDEs()[0].startAddress, 0x1000u);
}

TEST(CallFrameInfoLoad, CieEndingRightAfterItsIdStopsReading)
{
    // A whole CIE, then one whose body is the id alone, then an FDE that is never read.
    const Bytes section = Concat({Cie({}), Bytes().u32(4).u32(0xFFFFFFFF), Fde(0, 0x10, 4, {})});
    DWARFCallFrameInfoDB db;
    std::string err;
    Load(db, section, &err);
    EXPECT_EQ(db.GetCIEs().size(), 1u);
    EXPECT_TRUE(db.GetFDEs().empty());
    // The second CIE has no byte left for its version. Reading ends there instead of going on to
    // the next entry, so the FDE is lost, while the first CIE keeps its list from being reported.
    EXPECT_EQ(err, kFdeEmpty);
}

TEST(CallFrameInfoLoad, ShortEntriesStopWithoutUnderflow)
{
    // Length 0 and 3 leave no room for the id; an FDE too short for its range.
    for (const Bytes& tail : {Bytes().u32(0).u32(0).u32(0), Bytes().u32(3).u8(1).u8(2).u8(3).u32(0),
                              Bytes().u32(6).u32(0).u8(1).u8(2).u32(0)}) {
        // Taking the four bytes of the id from a length of 0 or 3 would wrap round in unsigned
        // arithmetic and give a huge body. The length of 6 leaves two bytes after the id where
        // start and range need eight. In each case the good CIE and FDE in front must be all that
        // is kept.
        DWARFCallFrameInfoDB db;
        Load(db, Concat({Cie({}), Fde(0, 0x40, 8, {}), tail}));
        EXPECT_EQ(db.GetCIEs().size(), 1u);
        EXPECT_EQ(db.GetFDEs().size(), 1u);
    }
}

TEST(CallFrameInfoLoad, FdeWithUnknownCiePointerIsReportedAndGivesNoRules)
{
    const Bytes section = Concat({Cie({0x0c, 0x01, 0x00}), Fde(0, 0x1000, 0x10, {}), Fde(0x44, 0x2000, 0x10, {})});
    DWARFCallFrameInfoDB db;
    std::string err;
    Load(db, section, &err);
    // The number in the message counts FDEs from 0, so the second one is entry 1.
    EXPECT_EQ(err, "DWARFCallFrameInfoDB::LoadDWARF: FDE entry 1 is pointing to invalid address 0x00000044\n");
    ASSERT_EQ(db.GetFDEs().size(), 2u);
    // The FDE stays in the list with cie 0, so cieValid is what tells that it has no CIE, and a
    // look-up inside its range must fail.
    EXPECT_EQ(db.GetFDEs()[1].cie, 0u);
    EXPECT_FALSE(db.GetFDEs()[1].cieValid);
    uint32_t reg, off, ra;
    RuleTable rules;
    EXPECT_TRUE(db.FindRulesForAddress(0x1004, reg, off, ra, rules));
    EXPECT_FALSE(db.FindRulesForAddress(0x2004, reg, off, ra, rules));
}

TEST(CallFrameInfoLoad, FdeRangeIsInclusiveOfItsLastByte)
{
    // The CIE sets the CFA to r1 + 8. The FDE advances by 1 and then sets the offset to 16, so its
    // first byte has offset 8 and all later ones have 16. The last byte covered is 0x1000 + 0x20 -
    // 1 = 0x101F.
    const Bytes section = Concat({Cie({0x0c, 0x01, 0x08}, -4, 1, 65), Fde(0, 0x1000, 0x20, {0x41, 0x0e, 0x10})});
    DWARFCallFrameInfoDB db;
    Load(db, section);
    ASSERT_EQ(db.GetFDEs().size(), 1u);
    EXPECT_EQ(db.GetFDEs()[0].endAddress, 0x101Fu);
    // The outputs start at 9 so that the zeros checked after the failed look-up must have been
    // written by it: a miss clears the registers, the offset and the rules.
    uint32_t reg = 9, off = 9, ra = 9;
    RuleTable rules;
    ASSERT_TRUE(db.FindRulesForAddress(0x1000, reg, off, ra, rules));
    EXPECT_EQ(reg, 1u);
    EXPECT_EQ(off, 8u);
    EXPECT_EQ(ra, 65u);
    ASSERT_TRUE(db.FindRulesForAddress(0x101F, reg, off, ra, rules));
    EXPECT_EQ(off, 16u); // after the advance by 1
    EXPECT_FALSE(db.FindRulesForAddress(0x1020, reg, off, ra, rules));
    EXPECT_EQ(reg, 0u);
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(ra, 0u);
    EXPECT_TRUE(rules.empty());
    EXPECT_FALSE(db.FindRulesForAddress(0xFFF, reg, off, ra, rules));
}

TEST(CallFrameInfoLoad, ZeroRangeCoversNothingAndBigEndianEightByteAddressesRead)
{
    // For the first FDE, start + range - 1 is 0 + 0 - 1, which wraps to the highest address. Taken
    // as an end it would cover everything, and the look-up of 0x100 would succeed.
    const Bytes section = Concat({Cie({0x0c, 0x07, 0x08}, -8, 1, 16, true), Fde(0, 0, 0, {}, true, 8),
                                  Fde(0, 0x123456789A, 0x10, {0x8d, 0x02}, true, 8)});
    DWARFCallFrameInfoDB db;
    Load(db, section, nullptr, true, 8);
    ASSERT_EQ(db.GetFDEs().size(), 2u);
    uint32_t reg, off, ra;
    RuleTable rules;
    EXPECT_FALSE(db.FindRulesForAddress(0x100, reg, off, ra, rules));
    ASSERT_TRUE(db.FindRulesForAddress(0x123456789A, reg, off, ra, rules));
    EXPECT_EQ(reg, 7u);
    // The table is indexed by register number and reaches up to the highest register with a rule,
    // so a rule for r13 makes 14 entries. 0x8d is the offset instruction 0x80 with register 13 in
    // its low six bits, and its operand 2 times the alignment -8 gives -16.
    ASSERT_EQ(rules.size(), 14u);
    EXPECT_EQ(rules[13], (Rule{DWARFCallFrameInfoDB::RR_offset, -16}));
}

TEST(CallFrameInfoLoad, ClearKeepsByteOrderAndAddressSize)
{
    DWARFCallFrameInfoDB db;
    Load(db, Concat({Cie({}, -4, 1, 65, true), Fde(0, 0x10, 4, {}, true)}), nullptr, true, 8);
    db.Clear();
    EXPECT_TRUE(db.GetFDEs().empty());
    EXPECT_TRUE(db.GetCIEs().empty());
    EXPECT_EQ(db.IsBigEndian(), 1);
    EXPECT_EQ(db.GetAddressSize(), 8);
}

TEST(CallFrameInfoExecute, RestoreStateWithNothingRememberedChangesNothing)
{
    // The final 0x0b finds no remembered row. It must leave the CFA at r1 + 16 instead of clearing
    // it or reading from an empty stack.
    const CfiRun r = Execute({0x0c, 0x01, 0x10, 0x0b});
    EXPECT_EQ(r.cfaRegister, 1u);
    EXPECT_EQ(r.cfaOffset, 16);
    EXPECT_TRUE(r.rules.empty());
}

TEST(CallFrameInfoExecute, RestoreStateBringsBackTheRememberedRowWithItsCfa)
{
    // def_cfa r1 16; offset r30 2; remember; def_cfa_offset 48; offset r31 1; restore
    const CfiRun r = Execute({0x0c, 0x01, 0x10, 0x9e, 0x02, 0x0a, 0x0e, 0x30, 0x9f, 0x01, 0x0b});
    EXPECT_EQ(r.cfaRegister, 1u);
    EXPECT_EQ(r.cfaOffset, 16);
    // The rule for r31 came after the remember, so the restore takes the table from 32 entries
    // back to 31. r30 keeps 2 * -4 = -8.
    ASSERT_EQ(r.rules.size(), 31u);
    EXPECT_EQ(r.rules[30], (Rule{DWARFCallFrameInfoDB::RR_offset, -8}));
}

TEST(CallFrameInfoExecute, DeepRememberNestingStillPairsUp)
{
    // 200 remembers are more than the 64 whose rows are kept. The deeper ones must still be
    // counted, or their restores would use up the kept rows too early. Each remember is followed
    // by a new offset from 8 to 107, and the last restore belongs to the first remember, made at
    // offset 4.
    std::vector<uint8_t> code{0x0e, 0x04};
    for (int i = 0; i < 200; ++i)
        code.insert(code.end(), {0x0a, 0x0e, static_cast<uint8_t>(8 + (i % 100))});
    for (int i = 0; i < 200; ++i)
        code.push_back(0x0b);
    EXPECT_EQ(Execute(code).cfaOffset, 4);
}

TEST(CallFrameInfoExecute, NestedRestoresBringBackEachRememberedTable)
{
    using DB = DWARFCallFrameInfoDB;
    // offset r2 1; remember; offset r2 3, undefined r5 (grows the table);
    // remember; same_value r2, offset r9 4; restore; restore
    const std::vector<uint8_t> once{0x82, 0x01, 0x0a, 0x82, 0x03, 0x07, 0x05, 0x0a, 0x08, 0x02, 0x89, 0x04, 0x0b};
    const CfiRun inner = Execute(once);
    // The first restore pairs with the second remember: r9 goes, and the table shrinks from 10
    // entries to 6, with r2 at 3 * -4 = -12.
    ASSERT_EQ(inner.rules.size(), 6u);
    EXPECT_EQ(inner.rules[2], (Rule{DB::RR_offset, -12}));
    EXPECT_EQ(inner.rules[5], (Rule{DB::RR_undefined, 0}));
    std::vector<uint8_t> both = once;
    both.push_back(0x0b);
    const CfiRun outer = Execute(both);
    // The second restore goes back to the first remember, before r5 made the table grow, so three
    // entries are left and r2 is at 1 * -4 = -4 again.
    ASSERT_EQ(outer.rules.size(), 3u);
    EXPECT_EQ(outer.rules[2], (Rule{DB::RR_offset, -4}));
    EXPECT_EQ(outer.rules[0], Rule{});
}

// A CIE that names register 4095, and an FDE of pairs remember, restore
// filling 1 MB.
Bytes RememberPairs()
{
    // The CIE operand 0xff 0x1f is 127 + 31 * 128 = 4095, so the table has 4096 entries before the
    // first pair. Copying it at each of the 500,000 remembers would cost about two thousand
    // million rule copies.
    std::vector<uint8_t> pairs;
    for (int i = 0; i < 500000; ++i)
        pairs.insert(pairs.end(), {0x0a, 0x0b});
    return Concat({Cie({0x07, 0xff, 0x1f}), Fde(0, 0x1000, 0x100, pairs)});
}

TEST(CallFrameInfoExecute, RememberRestorePairsCostTheirLength)
{
    DWARFCallFrameInfoDB db;
    Load(db, RememberPairs());
    uint32_t reg = 0, offset = 0, ra = 0;
    RuleTable rules;
    // No instruction advances the location, so even a look-up of the first address runs the whole
    // megabyte. The four runs together have to stay below one second of wall-clock time.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(db.FindRulesForAddress(0x1000, reg, offset, ra, rules));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    ASSERT_EQ(rules.size(), 4096u);
    EXPECT_EQ(rules[4095], (Rule{DWARFCallFrameInfoDB::RR_undefined, 0}));
}

TEST(CallFrameInfoCraftedFuzz, RememberRestorePairsAreASeedReadCheaply)
{
    const Bytes section = RememberPairs();
    // The zero in front is the flags byte of the fuzz input; the section starts after it.
    loadertest::expectReadCheaply("fuzz_cfi", std::string(1, '\0') + std::string(section.b.begin(), section.b.end()));
}

namespace {

// An FDE whose instructions are count triples remember, a rule of reg (offset
// extended), restore: six bytes each when reg takes two bytes.
Bytes RememberRuleRestore(unsigned count, unsigned reg)
{
    std::vector<uint8_t> code;
    for (unsigned i = 0; i < count; ++i) {
        code.push_back(0x0a);
        code.push_back(0x05);
        Bytes r;
        // Both operands are ULEB128. Register 4095 takes two bytes, which with the two opcodes of
        // the pair, the rule's own opcode and the offset makes six.
        r.uleb(reg).uleb(1);
        code.insert(code.end(), r.b.begin(), r.b.end());
        code.push_back(0x0b);
    }
    return Concat({Cie({0x0c, 0x07, 0x10}), Fde(0, 0x1000, 0x100, code)});
}

} // namespace

// A restore gives the table back the size it had at its remember without
// shrinking the vector: shrunk, the next rule of register 4095 grew it again,
// a 32 KiB fill per six bytes (6 MB: 4.32 s, 45 times the same program on
// register 40). The table after the restore is that of the remember.
TEST(CallFrameInfoExecute, RestoresOfHighRegistersCostTheirLength)
{
    DWARFCallFrameInfoDB db;
    // 1,000,000 triples of six bytes are a program of 6 MB, and again no advance cuts it short.
    Load(db, RememberRuleRestore(1000000, 4095));
    uint32_t reg = 0, offset = 0, ra = 0;
    RuleTable rules;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(db.FindRulesForAddress(0x1000, reg, offset, ra, rules));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    // The CIE defines only the CFA, so each remember saw an empty table and the last restore must
    // hand back an empty one.
    EXPECT_TRUE(rules.empty());
    EXPECT_EQ(reg, 7u);
    EXPECT_EQ(offset, 16u);
    // A rule set after a restore sizes the table anew; one set before is kept.
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        size_t size;
    };
    // The last number is the size of the table at the end. In "rule after", r10 is dropped by the
    // restore and r5 then needs 6 entries, not 11. In "nested", r20 is dropped, r12 makes 13
    // entries beside r10, and the outer restore goes back to 0. In "high and back", r4095 leaves
    // no trace and r2 needs 3.
    const Case cases[] = {
        {"rule after", {0x0a, 0x05, 0x0a, 0x01, 0x0b, 0x05, 0x05, 0x01}, 6},
        {"rule before", {0x05, 0x03, 0x01, 0x0a, 0x05, 0x0a, 0x01, 0x0b}, 4},
        {"nested", {0x0a, 0x05, 0x0a, 0x01, 0x0a, 0x05, 0x14, 0x01, 0x0b, 0x05, 0x0c, 0x01, 0x0b}, 0},
        {"high and back", {0x0a, 0x05, 0xff, 0x1f, 0x01, 0x0b, 0x05, 0x02, 0x01}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWARFCallFrameInfoDB one;
        Load(one, Concat({Cie({}), Fde(0, 0x1000, 0x100, c.code)}));
        ASSERT_TRUE(one.FindRulesForAddress(0x1000, reg, offset, ra, rules));
        EXPECT_EQ(rules.size(), c.size);
        // The last entry is the one rule that was set, and those below it must be unset. Comparing
        // r + 1 with the size keeps the loop from running on the empty table of "nested", where
        // size() - 1 would wrap.
        for (size_t r = 0; r + 1 < rules.size(); ++r)
            EXPECT_EQ(rules[r], Rule{}) << r;
    }
}

TEST(CallFrameInfoCraftedFuzz, RestoresOfHighRegistersAreASeedReadCheaply)
{
    const Bytes section = RememberRuleRestore(1000000, 4095);
    loadertest::expectReadCheaply("fuzz_cfi", std::string(1, '\0') + std::string(section.b.begin(), section.b.end()));
}

namespace {

// count FDEs of one CIE, each over 16 bytes of its own.
Bytes ManyFdes(unsigned count)
{
    // The FDEs lie side by side from 0x10000, with no gap and no overlap. Their only CIE is at
    // offset 0 and sets the CFA to r7 + 16.
    Bytes section = Cie({0x0c, 0x07, 0x10});
    for (unsigned i = 0; i < count; ++i)
        section.raw(Fde(0, 0x10000 + 16 * i, 16, {}).b);
    return section;
}

} // namespace

// A look-up finds its FDE through pieces of the address space made at load,
// the first FDE in section order that covers the address, as a walk over
// every FDE finds it: the walk made 60,000 FDEs looked up in turn take 7.2 s.
TEST(CallFrameInfoRules, LookUpsFindTheFirstCoveringFDEQuickly)
{
    const unsigned count = 60000;
    DWARFCallFrameInfoDB db;
    Load(db, ManyFdes(count));
    uint32_t reg = 0, offset = 0, ra = 0;
    RuleTable rules;
    const auto start = std::chrono::steady_clock::now();
    // The first and the last byte of each FDE are looked up, since an error of one at a border
    // would give a miss at the outer ends of the covered area.
    for (unsigned i = 0; i < count; ++i) {
        ASSERT_TRUE(db.FindRulesForAddress(0x10000 + 16 * i, reg, offset, ra, rules)) << i;
        ASSERT_TRUE(db.FindRulesForAddress(0x10000 + 16 * i + 15, reg, offset, ra, rules)) << i;
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    // These are the addresses just after the last FDE and just before the first.
    EXPECT_FALSE(db.FindRulesForAddress(0x10000 + 16 * count, reg, offset, ra, rules));
    EXPECT_FALSE(db.FindRulesForAddress(0xFFFF, reg, offset, ra, rules));

    // Random overlapping FDEs (some of range 0, some naming no CIE, some up
    // to the end of the address space): each query is answered by the FDE
    // a walk in section order finds, told by the CFA offset it sets.
    std::mt19937_64 random(85);
    // The generator has a fixed seed, so the rounds are the same at each run and the round and
    // address in a failure message lead back to the same section.
    for (int round = 0; round < 200; ++round) {
        struct Piece {
            uint64_t start, range;
            bool valid;
        };
        std::vector<Piece> pieces;
        Bytes section = Cie({}, -4, 1, 65, false, 3);
        const unsigned fdes = 1 + static_cast<unsigned>(random() % 12);
        for (unsigned i = 0; i < fdes; ++i) {
            const bool high = random() % 8 == 0;
            // High pieces start within the last 64 addresses and may have a range of up to 39, so
            // start + range can wrap past zero. Such a piece ends at the highest address and does
            // not go on from address 0.
            const uint64_t at = high ? ~uint64_t{0} - random() % 64 : random() % 64;
            const uint64_t range = random() % 4 == 0 ? 0 : random() % 40;
            const bool valid = random() % 6 != 0;
            pieces.push_back(Piece{at, range, valid});
            // The FDE with index i sets the CFA offset i + 1, so the offset found names the FDE
            // that answered, and 0 is never one of them. A pointer of 0x777 is past the end of
            // these short sections and so names no CIE.
            section.raw(Fde(valid ? 0 : 0x777, at, range, {0x0e, static_cast<uint8_t>(i + 1)}, false, 8).b);
        }
        DWARFCallFrameInfoDB one;
        Load(one, section, nullptr, false, 8);
        for (int q = 0; q < 40; ++q) {
            // Low pieces end at 63 + 39 - 1 = 101 at the latest, so queries up to 109 also fall
            // outside them; the others go to the last 70 addresses.
            const uint64_t address = random() % 3 == 0 ? ~uint64_t{0} - random() % 70 : random() % 110;
            int expected = -1;
            // This is the plain walk that the faster look-up has to agree with. An FDE without a
            // CIE is passed over, so a later one that covers the address can still answer.
            // Comparing address - start with range avoids the sum that could wrap.
            for (unsigned i = 0; i < fdes && expected < 0; ++i)
                if (pieces[i].valid && address >= pieces[i].start && address - pieces[i].start < pieces[i].range)
                    expected = static_cast<int>(i);
            const bool found = one.FindRulesForAddress(address, reg, offset, ra, rules);
            ASSERT_EQ(found, expected >= 0) << round << " " << address;
            if (found) {
                EXPECT_EQ(offset, static_cast<uint32_t>(expected + 1)) << round << " " << address;
            }
        }
    }
}

TEST(CallFrameInfoCraftedFuzz, ManyFdesAreASeedReadCheaply)
{
    const Bytes section = ManyFdes(60000);
    loadertest::expectReadCheaply("fuzz_cfi", std::string(1, '\0') + std::string(section.b.begin(), section.b.end()));
}

// Rules of registers past the highest kept, and remembers nested past the
// deepest kept, leave a row that the instructions do not give: each run
// says so, once. Unknown instructions are told up to 16 a run, then one line
// says the rest are not.
TEST(CallFrameInfoExecute, RulesAndRowsNotKeptAreTold)
{
    // Six of the 70 remembers are past the limit of 64, and one warning has to stand for them all.
    std::vector<uint8_t> deep(70, 0x0a);
    std::string unknown;
    for (int i = 0; i < 16; ++i)
        unknown += kExec + "warning: unknown call frame instruction 0x2E ignored\n";
    unknown += kExec + "warning: further unsupported or unknown instructions of this sequence are not told\n";
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        std::string warning;
    };
    // 0x80 0x20 is register 32 * 128 = 4096 and 0x81 0x20 is 4097. The second is dropped as well,
    // but the warning names the first alone. The 40 unknown instructions give 16 lines and the
    // closing one.
    const Case cases[] = {
        {"register", {0x05, 0x80, 0x20, 0x01, 0x05, 0x81, 0x20, 0x01},
         kExec + "warning: rule for register 4096 ignored: registers above 4095 are not kept\n"},
        {"remember", deep,
         kExec + "warning: DW_CFA_remember_state nested deeper than 64: the rows of the deeper ones are not kept\n"},
        {"unknown", std::vector<uint8_t>(40, 0x2e), unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWARFCallFrameInfoDB db;
        Load(db, Concat({Cie({}), Fde(0, 0x1000, 0x100, c.code)}));
        uint32_t reg = 0, offset = 0, ra = 0;
        RuleTable rules;
        // The capture starts after Load, which has one of its own, so the text compared is that of
        // the look-up alone.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(db.FindRulesForAddress(0x1000, reg, offset, ra, rules));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    }
}

struct CfaCase {
    const char* what;
    std::vector<uint8_t> code;
    // Given per case because only the factored forms use it; the unscaled forms must give the same
    // result whatever it is.
    int32_t dataAlign;
    uint32_t cfaRegister;
    int32_t cfaOffset;
};

TEST(CallFrameInfoExecute, CfaDefinitions)
{
    // The signed operands are SLEB128: 0x7c is -4, so -4 * -4 = 16, and 0x7e is -2, so -2 * -8 =
    // 16. In the last case 0x90 0x01 is 16 + 128 = 144, a ULEB128 operand of two bytes.
    const CfaCase cases[] = {
        {"def_cfa is unscaled", {0x0c, 0x07, 0x10}, -8, 7, 16},
        {"def_cfa_sf is factored, not negated", {0x12, 0x05, 0x7c}, -4, 5, 16},
        {"def_cfa_offset_sf is factored", {0x0c, 0x01, 0x00, 0x13, 0x7e}, -8, 1, 16},
        {"def_cfa_offset_sf positive operand", {0x13, 0x02}, 4, 0, 8},
        {"def_cfa_register keeps the offset", {0x0c, 0x01, 0x20, 0x0d, 0x1f}, -4, 31, 32},
        {"def_cfa_offset is unscaled", {0x0e, 0x90, 0x01}, -4, 0, 144},
    };
    for (const CfaCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CfiRun r = Execute(c.code, c.dataAlign);
        EXPECT_EQ(r.cfaRegister, c.cfaRegister);
        EXPECT_EQ(r.cfaOffset, c.cfaOffset);
        EXPECT_EQ(r.err, "");
    }
}

struct RuleCase {
    const char* what;
    std::vector<uint8_t> code;
    uint32_t reg;
    Rule rule;
    // The expected size of the whole table, which is the highest register named by the code plus
    // one.
    size_t size;
};

TEST(CallFrameInfoExecute, RegisterRules)
{
    using D = DWARFCallFrameInfoDB;
    // These rules serve only as the goal of a restore and are not the start of the result: r0 has
    // same_value here, yet the loop below expects it unspecified.
    const RuleTable initial{Rule{D::RR_same_value, 0}, Rule{D::RR_register, 3}};
    // In "offset", 0x85 names r5 and 3 * -4 gives -12. In "offset_extended_sf", 0x7f is -1, so the
    // offset is +4. The first restore case gives r1 an offset rule beforehand, so that 0xc1 has
    // something to undo. In the second, r4 lies past the two initial rules and becomes
    // unspecified, but the table keeps its five entries.
    const RuleCase cases[] = {
        {"offset", {0x85, 0x03}, 5, {D::RR_offset, -12}, 6},
        {"offset_extended on register 70", {0x05, 0x46, 0x02}, 70, {D::RR_offset, -8}, 71},
        {"offset_extended_sf", {0x11, 0x41, 0x7f}, 65, {D::RR_offset, 4}, 66},
        {"undefined", {0x07, 0x02}, 2, {D::RR_undefined, 0}, 3},
        {"same_value", {0x08, 0x03}, 3, {D::RR_same_value, 0}, 4},
        {"register", {0x09, 0x04, 0x0b}, 4, {D::RR_register, 11}, 5},
        {"restore to the initial rule", {0x81, 0x01, 0xc1}, 1, {D::RR_register, 3}, 2},
        {"restore_extended past the initial rules", {0x84, 0x01, 0x06, 0x04}, 4, {D::RR_unspecified, 0}, 5},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CfiRun r = Execute(c.code, -4, 1, false, ~uint64_t{0}, initial);
        ASSERT_EQ(r.rules.size(), c.size);
        EXPECT_EQ(r.rules[c.reg], c.rule);
        for (size_t i = 0; i < r.rules.size(); ++i) {
            // r1 is left out here; it is checked by the case that names it as its register.
            if (i != c.reg && i != 1) {
                EXPECT_EQ(r.rules[i], (Rule{D::RR_unspecified, 0})) << i;
            }
        }
    }
}

TEST(CallFrameInfoExecute, HugeRegisterNumbersAreIgnored)
{
    // offset_extended r1000000, then undefined r5.
    const CfiRun r = Execute({0x05, 0xc0, 0x84, 0x3d, 0x01, 0x07, 0x05});
    // The operand is 64 + 4 * 128 + 61 * 16384 = 1000000. The rule is dropped without growing the
    // table, but its operands are still consumed, so the next instruction is read from its proper
    // start and r5 alone gives 6 entries.
    ASSERT_EQ(r.rules.size(), 6u);
    EXPECT_EQ(r.rules[5].kind, DWARFCallFrameInfoDB::RR_undefined);
}

TEST(CallFrameInfoExecute, UnknownAndUnsupportedInstructionsWarnAndAreSkipped)
{
    struct Case {
        std::vector<uint8_t> code;
        std::string warning;
    };
    // Each code ends with def_cfa_offset 8, which takes effect only if the instruction before it
    // was skipped at its full length. For 0x0f that is a block length of 2 and two bytes; for 0x10
    // and 0x16 a register, a block length of 1 and one byte; for 0x14 and 0x15 two LEB128 numbers.
    const Case cases[] = {
        {{0x2e, 0x0e, 0x08}, "warning: unknown call frame instruction 0x2E ignored\n"},
        {{0x0f, 0x02, 0x77, 0x08, 0x0e, 0x08}, "warning: DW_CFA_def_cfa_expresssion not yet supported\n"},
        {{0x10, 0x03, 0x01, 0x50, 0x0e, 0x08}, "warning: DW_CFA_expresssion not yet supported\n"},
        {{0x14, 0x03, 0x01, 0x0e, 0x08}, "warning: DW_CFA_val_offset not yet supported\n"},
        {{0x15, 0x03, 0x7f, 0x0e, 0x08}, "warning: DW_CFA_val_offset_sf not yet supported\n"},
        {{0x16, 0x03, 0x01, 0x50, 0x0e, 0x08}, "warning: DW_CFA_val_expression not yet supported\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        const CfiRun r = Execute(c.code);
        EXPECT_EQ(r.err, kExec + c.warning);
        EXPECT_EQ(r.cfaOffset, 8); // the instruction after it ran
    }
}

TEST(CallFrameInfoExecute, ExecutionStopsOnceTheLocationPassesTheTarget)
{
    // def_cfa_offset 8; advance 4; def_cfa_offset 16; advance_loc1 8; def_cfa_offset 24
    const std::vector<uint8_t> code{0x0e, 0x08, 0x44, 0x0e, 0x10, 0x02, 0x08, 0x0e, 0x18};
    // Pairs of target and expected offset. The rows begin at 0, 4 and 4 + 8 = 12, and a row holds
    // from its own location on: target 3 still has 8, target 4 has 16, and 12 has 24.
    const int32_t expected[][2] = {{0, 8}, {3, 8}, {4, 16}, {11, 16}, {12, 24}, {100, 24}};
    for (const auto& [target, offset] : expected)
        EXPECT_EQ(Execute(code, -4, 1, false, target).cfaOffset, offset) << target;
    // The code alignment factor scales every advance.
    EXPECT_EQ(Execute(code, -4, 4, false, 15).cfaOffset, 8);
    // With a factor of 4 the first advance goes to 16 instead of 4, so 15 is the last address of
    // the first row.
    EXPECT_EQ(Execute(code, -4, 4, false, 16).cfaOffset, 16);
}

TEST(CallFrameInfoExecute, CutOffOperandsReadZeros)
{
    // The offset of def_cfa is missing and reads as zero, while the register in front of it is
    // kept.
    EXPECT_EQ(Execute({0x0c, 0x05}).cfaRegister, 5u);
    EXPECT_EQ(Execute({0x0c, 0x05}).cfaOffset, 0);
    EXPECT_EQ(Execute({0x0c, 0x85}).cfaRegister, 5u); // continuation bit into the padding
    // The length reads as 127 + 127 * 128 = 16383 with no byte left. The skip has to end with the
    // code, and the one warning is still given.
    const CfiRun r = Execute({0x0f, 0xff, 0x7f}); // block longer than the rest
    EXPECT_EQ(r.err, kExec + "warning: DW_CFA_def_cfa_expresssion not yet supported\n");
}

TEST(CallFrameInfoExecute, TraceLines)
{
    // With factors of 4 for code and -4 for data, 0x44 advances by 4 * 4 = 16 and the advance_loc2
    // operand 0x10 0x00 by 16 * 4 = 64, to 0x50. Amounts are printed in decimal and locations in
    // hexadecimal. A positive offset has no sign, hence "cfa4" for r65.
    const std::vector<uint8_t> code{0x0c, 0x01, 0x00, 0x44, 0x0e, 0x20, 0x9e, 0x02, 0x11, 0x41, 0x7f, 0x0a, 0x03,
                                    0x10, 0x00, 0xde, 0x0b, 0x00, 0x07, 0x03, 0x08, 0x04, 0x09, 0x05, 0x06, 0x0d,
                                    0x1f, 0x12, 0x01, 0x7c, 0x13, 0x7e, 0x05, 0x46, 0x01, 0x06, 0x46};
    const CfiRun r = Execute(code, -4, 4, true);
    EXPECT_EQ(r.out,
              "  DW_CFA_def_cfa: r1 ofs 0\n"
              "  DW_CFA_advance_loc: 16 to 00000010\n"
              "  DW_CFA_def_cfa_offset: 32\n"
              "  DW_CFA_offset: r30 at cfa-8\n"
              "  DW_CFA_offset_extended_sf: r65 at cfa4\n"
              "  DW_CFA_remember_state\n"
              "  DW_CFA_advance_loc2: 64 to 00000050\n"
              "  DW_CFA_restore: r30\n"
              "  DW_CFA_restore_state\n"
              "  DW_CFA_nop\n"
              "  DW_CFA_undefined: r3\n"
              "  DW_CFA_same_value: r4\n"
              "  DW_CFA_register: r5 -> r6\n"
              "  DW_CFA_def_cfa_register: r31\n"
              "  DW_CFA_def_cfa_sf: r1 ofs 16\n"
              "  DW_CFA_def_cfa_offset_sf: 8\n"
              "  DW_CFA_offset_extended: r70 at cfa-4\n"
              "  DW_CFA_restore_extended: r70\n");
    EXPECT_EQ(r.err, "");
    // Without the trace flag the same code must print nothing.
    const CfiRun quiet = Execute(code, -4, 4, false);
    EXPECT_EQ(quiet.out, "");
}

TEST(CallFrameInfoExecute, SetLocAndAdvanceLoc4UseTheByteOrder)
{
    DWARFCallFrameInfoDB db;
    // Execution takes no byte order of its own but uses that of the last Load, so a big-endian
    // section is loaded first.
    Load(db, Concat({Cie({}, -4, 1, 65, true), Fde(0, 0x100, 0x1000, {}, true)}), nullptr, true, 4);
    uint32_t reg = 0;
    int32_t off = 0;
    RuleTable rules;
    // set_loc 0x200; def_cfa_offset 8; advance_loc4 0x100; def_cfa_offset 16
    const std::vector<uint8_t> code{0x01, 0x00, 0x00, 0x02, 0x00, 0x0e, 0x08, 0x04, 0x00, 0x00, 0x01, 0x00, 0x0e, 0x10};
    // Read big-endian, set_loc goes to 0x200 and advance_loc4 then adds 0x100. Target 0x1FF is
    // passed by the set_loc, so no offset is set; 0x2FF has the first row, and 0x300 is the first
    // address of the second.
    db.ExecuteCallFrameInstructions(code, 0x100, 0x1FF, 1, -4, {}, 0, reg, off, rules);
    EXPECT_EQ(off, 0);
    db.ExecuteCallFrameInstructions(code, 0x100, 0x2FF, 1, -4, {}, 0, reg, off, rules);
    EXPECT_EQ(off, 8);
    db.ExecuteCallFrameInstructions(code, 0x100, 0x300, 1, -4, {}, 0, reg, off, rules);
    EXPECT_EQ(off, 16);
}

TEST(CallFrameInfoDump, CieOnceThenEachFde)
{
    // The CIE body is 12 bytes, so with its length field the first FDE begins at 0x10. That FDE
    // has a body of 20 bytes, which puts the next at 0x28. The pc range is printed with its end
    // excluded, 0x101e8 + 0x80 = 0x10268, unlike endAddress, which holds the last byte covered.
    const Bytes section = Concat({Cie({0x0c, 0x01, 0x00}, -4, 4, 65, true),
                                  Fde(0, 0x101e8, 0x80, {0x44, 0x0e, 0x20, 0x9e, 0x02, 0x11, 0x41, 0x7f}, true),
                                  Fde(0, 0x1026c, 0xd0, {0x44, 0x0e, 0x20, 0x00}, true)});
    DWARFCallFrameInfoDB db;
    Load(db, section, nullptr, true, 4);
    testing::internal::CaptureStdout();
    db.Dump();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n00000000 0000000c ffffffff CIE\n"
              "  Version:               3\n"
              "  Augmentation:          \"\"\n"
              "  Code alignment factor: 4\n"
              "  Data alignment factor: -4\n"
              "  Return address column: 65\n\n"
              "  DW_CFA_def_cfa: r1 ofs 0\n"
              "\n00000010 00000014 00000000 FDE cie=00000000 pc=000101e8..00010268\n"
              "  DW_CFA_advance_loc: 16 to 000101f8\n"
              "  DW_CFA_def_cfa_offset: 32\n"
              "  DW_CFA_offset: r30 at cfa-8\n"
              "  DW_CFA_offset_extended_sf: r65 at cfa4\n"
              "\n00000028 00000010 00000000 FDE cie=00000000 pc=0001026c..0001033c\n"
              "  DW_CFA_advance_loc: 16 to 0001027c\n"
              "  DW_CFA_def_cfa_offset: 32\n"
              "  DW_CFA_nop\n");
    // A database that was never loaded prints nothing, not even a heading.
    DWARFCallFrameInfoDB empty;
    testing::internal::CaptureStdout();
    empty.Dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CallFrameInfoDump, DumpBytesInLinesOfFour)
{
    // The first call prints a line for offset 0 and one for 4; the second starts at 4 and gives
    // that last line again, so the offset shown counts from the start of the array and not from
    // the start of the dump. 0x01 is not printable and becomes a dot, and a short line is not
    // padded.
    const uint8_t bytes[] = {'A', 'B', 0x01, 'C', 'd', 'e'};
    testing::internal::CaptureStdout();
    DWARFCallFrameInfoDB::DumpBytes(bytes, 0, 6);
    DWARFCallFrameInfoDB::DumpBytes(bytes, 4, 2);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "i:00000000--->41\t42\t01\t43\tAB.C\n"
              "i:00000004--->64\t65\tde\n"
              "i:00000004--->64\t65\tde\n");
}

} // namespace
