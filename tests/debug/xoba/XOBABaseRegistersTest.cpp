// The default debug base: construction tables, register and memory access,
// including the slices and counts a debugger may send.
#include "tests/debug/xoba/XOBABaseTestSupport.h"

#include "debug/xoba/SXOBA.h"

#include <gtest/gtest.h>

namespace {

using namespace xobatest;
using vq::XOBABase;

// Runs f while gtest holds back stdout and returns what was printed. Captures of the same stream
// must not be nested, because gtest allows one capturer per stream. A failed expectation inside f
// also prints to stdout and so ends up in the returned text.
std::string captureStdout(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Stderr has a capturer of its own in gtest, so this one does not disturb a capture of stdout.
std::string captureStderr(const std::function<void()>& f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

TEST(XOBABaseConstruction, RegistryAndFeatureDefaults)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    // The cast picks the XOBA base of the object, so the comparison is made with the interface
    // pointer and not with the start of XOBABase.
    EXPECT_EQ(x.ObtainInterface("mdlapi.XOBA2", 0, nullptr), static_cast<XOBA*>(&x));
    EXPECT_EQ(x.ObtainInterface("mdlapi.CAInterface", 0, nullptr), static_cast<XOBA*>(&x));
    EXPECT_NE(x.ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_EQ(x.ObtainInterface("mdlapi.SXOBA2", 0, nullptr), x.sxoba.get());
    uint32_t rev = 0;
    // Asking for exactly the available revision 2 succeeds and reports it through the last
    // argument. That argument may be null, as the other requests show.
    EXPECT_EQ(x.ObtainInterface("ComponentTraceInterface1", 2, &rev), &x.trace);
    EXPECT_EQ(rev, 2u);
    EXPECT_EQ(x.ObtainInterface("vq.ComponentTrace", 0, nullptr), &x.trace);
    EXPECT_EQ(x.ObtainInterface("", 0, nullptr), nullptr);
    // Revision 3 is one above the available 2: the answer is null and the reason goes to stderr.
    // The inner expectation runs during the capture, so the text and the result come from the same
    // call.
    std::string err =
        captureStderr([&] { EXPECT_EQ(x.ObtainInterface("ComponentTraceInterface1", 3, nullptr), nullptr); });
    EXPECT_EQ(err,
              "Error: Newer revision '3' of interface 'ComponentTraceInterface1' requested than available "
              "(2).\nYou need a newer release of the model to work with this trace plugin.\n");
    // Here the available revision counts as 0, so even a request for revision 1 is too new.
    err = captureStderr([&] { EXPECT_EQ(x.ObtainInterface("SystemTraceInterface1", 1, nullptr), nullptr); });
    EXPECT_NE(err.find("available (0)"), std::string::npos);

    XOBATargetFeatures_t f{};
    ASSERT_EQ(x.XOBAXfaceGetFeatures(&f), XOBA_STATUS_OK);
    EXPECT_STREQ(f.targetName, "XOBA");
    EXPECT_STREQ(f.targetVersion, "1.0");
    EXPECT_EQ(f.nrResetLevels, 1u);
    EXPECT_EQ(f.nrExecModes, 6u);
    EXPECT_EQ(f.nrMemSpaces, 1u);
    // The two groups are TinyCore's "core" and "general", the same ones that the merge tests below
    // find under a prefix.
    EXPECT_EQ(f.nrRegisterGroups, 2u);
    EXPECT_EQ(x.XOBAXfaceGetFeatures(nullptr), XOBA_STATUS_IllegalArgument);
}

TEST(XOBABaseConstruction, RegisterNumbersGroupsAndFields)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    // Numbers by order of addition, whatever the registerId.
    for (uint32_t i = 0; i < x.registerInfos.size(); ++i)
        EXPECT_EQ(x.registerInfos[i].regNumber, i);
    // The two fields that name PSR as their parent make it a compound register with a count of 2.
    EXPECT_EQ(x.registerInfos[TinyCore::PSR].details.type, uint32_t(XOBA_REGTYPE_Compound));
    EXPECT_EQ(x.registerInfos[TinyCore::PSR].details.count, 2u);
    uint32_t comps[4] = {}, n = 0;
    ASSERT_EQ(x.XOBARegGetCompound(TinyCore::PSR, 0, 4, &n, comps), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(comps[0], c.fieldN);
    EXPECT_EQ(comps[1], c.fieldZ);
    // The second argument is the index of the first component wanted: starting at 1 of 2 leaves
    // one.
    ASSERT_EQ(x.XOBARegGetCompound(TinyCore::PSR, 1, 4, &n, comps), XOBA_STATUS_OK);
    EXPECT_EQ(n, 1u);
    // A register without fields is no error. The call succeeds with a count of 0, so callers have
    // to look at the count.
    ASSERT_EQ(x.XOBARegGetCompound(TinyCore::R0, 0, 4, &n, comps), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);

    // The groups text is split at commas and trimmed.
    XOBABase y("g", nullptr);
    uint32_t v = 0;
    vq::RegisterDescription d;
    d.name = "A";
    // The commas cut this into six pieces. Three of them are empty after trimming and are dropped,
    // so the remaining groups get the consecutive ids 0, 1 and 2.
    d.groups = "a, ,b , ,,c";
    d.bitsWide = 32;
    d.storage = &v;
    ASSERT_EQ(y.AddRegister(d, vq::RegisterAccess{}), 1);
    XOBARegGroup_t g[4]{};
    ASSERT_EQ(y.XOBARegGetGroups(0, 4, &n, g), XOBA_STATUS_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(g[0].name, "a");
    EXPECT_STREQ(g[1].name, "b");
    EXPECT_STREQ(g[2].name, "c");
    EXPECT_EQ(g[2].groupID, 2u);
    // A start index equal to the number of groups is a valid request with an empty answer, which
    // lets a caller page until the count is 0.
    ASSERT_EQ(y.XOBARegGetGroups(3, 4, &n, g), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
}

TEST(XOBABaseConstruction, RefusalsAndDefaultAccessorMessages)
{
    XOBABase x("m", nullptr);
    uint16_t h = 0x1234;
    vq::RegisterDescription d;
    d.name = "F";
    d.parentRegisterId = 77;
    // AddRegister returns 0 for a refusal and 1 for an accepted register. This refusal is reported
    // on stdout, whereas the messages about default accessors below go to stderr.
    std::string out = captureStdout([&] { EXPECT_EQ(x.AddRegister(d, vq::RegisterAccess{}), 0); });
    EXPECT_EQ(out,
              "XOBABase::construct, component 'm':  Component register 'F' references no existing compound "
              "register with registerId 77. The register is not added.\n");
    // A refused description leaves no gap in the table, so the next accepted register gets number
    // 0. The entry numbers in the messages below depend on this.
    EXPECT_TRUE(x.registerInfos.empty());

    // The default copy needs a field at bit 0 with a plain width: 16 bits at lsb 0 gets one, lsb 3
    // and width 12 do not. In those two cases the reader and the writer are each reported.
    struct Case {
        uint32_t bits, lsb;
        const char* message; // empty: the default copy is given
    } cases[] = {
        {16, 0, ""},
        {16, 3,
         "XOBABase::AddRegister: Cannot assign default register access read function for register table entry 1, "
         "LSB offset 3\nXOBABase::AddRegister: Cannot assign default register access write function for register "
         "table entry 1, LSB offset 3\n"},
        {12, 0,
         "XOBABase::AddRegister: Cannot assign default register access read function for register table entry 2, "
         "bitwidth 12\nXOBABase::AddRegister: Cannot assign default register access write function for register "
         "table entry 2, bitwidth 12\n"},
    };
    for (const Case& k : cases) {
        vq::RegisterDescription r;
        r.name = "H";
        r.bitsWide = k.bits;
        r.lsbOffset = k.lsb;
        r.storage = &h;
        // The result is 1 in all three cases: a register whose default accessors can't be made is
        // still added. The three rows therefore become entries 0, 1 and 2, in table order.
        std::string err = captureStderr([&] { EXPECT_EQ(x.AddRegister(r, vq::RegisterAccess{}), 1); });
        EXPECT_EQ(err, k.message);
    }
    XOBAReg_t reg = regOf(0);
    uint32_t n = 0;
    ASSERT_EQ(x.XOBARegRead(1, &reg, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(lo(reg), 0x1234u);
    reg = regOf(2);
    ASSERT_EQ(x.XOBARegRead(1, &reg, &n, 0), XOBA_STATUS_OK); // no reader: 0
    EXPECT_EQ(lo(reg), 0u);

    // A string register without storage or accessors reaches the virtual defaults.
    vq::RegisterDescription s;
    // This is the fourth accepted register, so it is read as number 3 below. Unlike the 12-bit
    // register without a reader, which answers OK with 0, it reports that the command is not
    // supported.
    s.name = "S";
    s.display = XOBA_REGTYPE_STRING;
    ASSERT_EQ(x.AddRegister(s, vq::RegisterAccess{}), 1);
    reg = regOf(3);
    out = captureStdout([&] { EXPECT_EQ(x.XOBARegRead(1, &reg, &n, 0), XOBA_STATUS_CmdNotSupported); });
    EXPECT_EQ(out, "XOBABase::RegisterReadString not implemented for component 'm'\n");

    // The second space repeats id 7 and is refused, so the table keeps one space although the
    // names differ.
    std::string err = captureStderr([&] {
        x.AddMemorySpace("a", "", 7, 8, 0xFF, 0, 0, 0, 0, 0);
        x.AddMemorySpace("b", "", 7, 8, 0xFF, 0, 0, 0, 0, 0);
    });
    EXPECT_EQ(err, "XOBABase::AddMemorySpace(): a memory space with id 7 already exists\n");
    EXPECT_EQ(x.memorySpaces.size(), 1u);
    // No space has id 8, so there is nothing to attach the block to and the result is null.
    // Callers that keep the pointer must check it.
    EXPECT_EQ(x.AddMemoryBlock(8, "x", "", 0, 0, 1, 0, 2, 0, {}, {}, {}, {}, {}, nullptr, 0, 0), nullptr);
}

TEST(XOBABaseConstruction, ConstructOnceAccessRecordsAndPcMemSpace)
{
    XOBABase x("c", nullptr);
    uint32_t a = 1, b = 2, space = 0;
    std::vector<vq::RegisterDescription> d(6);
    const char* names[] = {"A", "B", "X", "Y", "Z", "PC_MEMSPACE"};
    for (size_t i = 0; i < d.size(); ++i) {
        d[i].name = names[i];
        d[i].groups = "g";
        d[i].bitsWide = 32;
        d[i].registerId = uint32_t(i);
        d[i].storage = &space;
    }
    d[0].hasAccess = 1;
    d[1].hasAccess = 1;
    // Without storage of their own, A and B depend on the access records, so the value read from A
    // below has to come from the record.
    d[0].storage = d[1].storage = nullptr;
    vq::RegisterAccess acc[1];
    acc[0].storage = &a;
    // Two descriptions ask for access records; only one is given.
    std::string err = captureStderr([&] { x.construct(d.data(), 6, acc, 1, nullptr, 0, nullptr, 0); });
    EXPECT_NE(err.find("register 'B'"), std::string::npos) << err;
    // A second call with the same tables must add nothing. Otherwise the table would hold 12
    // registers instead of 6.
    x.construct(d.data(), 6, acc, 1, nullptr, 0, nullptr, 0);
    EXPECT_EQ(x.registerInfos.size(), 6u);
    // 5 is the position of the description named PC_MEMSPACE.
    EXPECT_EQ(x.pcMemSpaceRegister, 5u);
    XOBAReg_t r = regOf(0);
    uint32_t n = 0;
    ASSERT_EQ(x.XOBARegRead(1, &r, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(lo(r), 1u);
    (void)b;
}

// ---- register read

TEST(XOBABaseRegisters, ReadSlicesAndMasks)
{
    uint32_t word = 0xABCD1234;
    // The fields of W have no access of their own: RegisterRead serves them
    // with W's id, and they take their bits from W's value.
    struct FieldsThroughRegisterRead : XOBABase {
        explicit FieldsThroughRegisterRead(uint32_t& w) : XOBABase("r", nullptr), word(w) {}
        XOBAReturn_t RegisterRead(uint32_t id, uint64_t* v, bool se) override
        {
            // The override answers for W's id 1 alone and passes other ids on to the base. It
            // delivers the whole word, because cutting out a field's bits is the caller's part.
            if (id != 1)
                return XOBABase::RegisterRead(id, v, se);
            v[0] = word;
            return XOBA_STATUS_OK;
        }
        uint32_t& word;
    } x(word);
    // Four distinct words make 256 bits, so each expected value below shows which 64-bit word it
    // was taken from.
    uint64_t big[4] = {0x1111111111111111ull, 0x2222222222222222ull, 0x3333333333333333ull, 0x4444444444444444ull};
    uint64_t w64 = 0x8877665544332211ull;
    auto copy32 = [&](void*, uint64_t* v, bool) -> vq::AccessFuncResult {
        v[0] = word;
        return 0;
    };
    // The description is taken by value, so name, id and width set here do not leak into the
    // caller's copy, and wideD can serve for two registers.
    auto add = [&](const char* name, uint32_t id, uint32_t bits, vq::RegisterDescription d) {
        d.name = name;
        d.groups = "g";
        d.registerId = id;
        d.bitsWide = bits;
        EXPECT_EQ(x.AddRegister(d, vq::RegisterAccess{}), 1);
    };
    vq::RegisterDescription word32;
    word32.storage = &word;
    word32.readFunc = copy32;
    add("W", 1, 32, word32);
    // Taken after W was added and before F4 is, so the size, 1, is the number F4 is about to get.
    // The numbers of the later registers are counted on from it, up to 5 for D64.
    uint32_t f4 = static_cast<uint32_t>(x.registerInfos.size());
    x.AddRegisterField("F4", 1, 16, 0, "", 4, 0, nullptr, 0, nullptr);
    uint32_t f20 = f4 + 1;
    x.AddRegisterField("F20", 1, 16, 0, "", 20, 0, nullptr, 0, nullptr); // runs past the 32-bit register
    vq::RegisterDescription wideD;
    // The reader fills all four words whatever the register's width. For the 72-bit register the
    // excess is cut afterwards: 72 - 64 leaves 8 bits of the second word, so 0x2222222222222222
    // becomes 0x22.
    wideD.readRegister = [&](uint32_t, uint64_t* v, bool) -> vq::AccessFuncResult {
        std::memcpy(v, big, sizeof big);
        return 0;
    };
    add("B200", 2, 200, wideD);
    add("B72", 3, 72, wideD);
    vq::RegisterDescription d64;
    d64.storage = &w64;
    add("D64", 4, 64, d64);
    const uint32_t b200 = f20 + 1, b72 = f20 + 2, d64n = f20 + 3;

    // offset128 selects a 128-bit slice, returned as a low and a high word. F4 is 0xABCD1234 >> 4
    // = 0xABCD123, cut to 16 bits: 0xD123. F20 has 32 - 20 = 12 bits left in its register, giving
    // 0xABC. Slice 1 of the 200-bit register starts at bit 128, which is big[2] and big[3]. Slice
    // 3 of a 64-bit register starts at bit 384 and reads as zero.
    struct Case {
        const char* what;
        uint32_t reg;
        uint16_t offset128;
        uint64_t lo, hi;
    } cases[] = {
        {"16-bit field at lsb 4", f4, 0, 0xD123, 0},
        {"field at lsb 20 of a 32-bit register", f20, 0, 0xABC, 0},
        {"200 bits, second slice unmasked", b200, 1, 0x3333333333333333ull, 0x4444444444444444ull},
        {"72 bits", b72, 0, 0x1111111111111111ull, 0x22},
        {"64-bit register, offset128 3", d64n, 3, 0, 0},
        {"64-bit register, offset128 0", d64n, 0, 0x8877665544332211ull, 0},
        {"32 bits", 0, 0, 0xABCD1234, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        XOBAReg_t r = regOf(k.reg, k.offset128);
        // The junk bytes make sure that the read writes the whole slice: a high word left
        // untouched would show 0x5A bytes instead of 0. The starting count of 9 does the same for
        // n.
        std::memset(r.bytes, 0x5A, 16);
        uint32_t n = 9;
        ASSERT_EQ(x.XOBARegRead(1, &r, &n, 0), XOBA_STATUS_OK);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(lo(r), k.lo);
        EXPECT_EQ(hi(r), k.hi);
    }
}

// A field added with AddRegisterField has no access of its own, also when
// its register has storage: the base's RegisterRead and RegisterWrite serve
// it, which a model that does not override them does not implement.
TEST(XOBABaseRegisters, FieldsHaveNoAccessOfTheirOwn)
{
    XOBABase x("plain", nullptr);
    uint32_t word = 0x80000001u;
    vq::RegisterDescription d;
    d.name = "W";
    d.groups = "g";
    d.registerId = 7;
    d.bitsWide = 32;
    d.storage = &word;
    ASSERT_EQ(x.AddRegister(d, vq::RegisterAccess{}), 1);
    ASSERT_EQ(x.AddRegisterField("TOP", 7, 1, XOBA_REGTYPE_BOOL, "", 31, 0, nullptr, 0, nullptr), 1);
    // The reference is taken after both registers were added, so no later addition can disturb it.
    const vq::RegisterDescription& field = x.registerDescriptions[1];
    EXPECT_EQ(field.storage, nullptr);
    EXPECT_FALSE(field.readFunc);
    EXPECT_FALSE(field.writeFunc);
    // These two are set although storage, readFunc and writeFunc are empty. They are the way by
    // which an access to the field ends up in RegisterRead and RegisterWrite.
    EXPECT_TRUE(field.readRegister);
    EXPECT_TRUE(field.writeRegister);
    EXPECT_EQ(field.attribute, 0u);
    EXPECT_EQ(field.dwarfIndex, 0xFFFFFFFFu);

    XOBAReg_t r = regOf(1);
    uint32_t n = 9;
    testing::internal::CaptureStdout();
    // The failing entry is not counted, so n drops from 9 to 0.
    EXPECT_EQ(x.XOBARegRead(1, &r, &n, 0), XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XOBABase::RegisterRead not implemented for component 'plain'\n");
    EXPECT_EQ(n, 0u);
    // The register itself still reads its storage.
    r = regOf(0);
    ASSERT_EQ(x.XOBARegRead(1, &r, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(lo(r), 0x80000001u);
}

TEST(XOBABaseRegisters, AllRegistersInOneRead)
{
    TinyCore c;
    // Bit 31 alone is set, which is field N. Z must therefore read 0, so the two fields can't be
    // mixed up unnoticed.
    c.psr = 0x80000000u;
    std::vector<XOBAReg_t> regs;
    // The entries are filled in table order, so a register number also serves as the index into
    // regs below.
    for (uint32_t i = 0; i < c.xoba->registerInfos.size(); ++i)
        regs.push_back(regOf(i));
    uint32_t n = 0;
    ASSERT_EQ(c.read(regs, n), XOBA_STATUS_OK);
    EXPECT_EQ(n, regs.size());
    EXPECT_EQ(lo(regs[TinyCore::R2]), 0x33u);
    EXPECT_EQ(lo(regs[TinyCore::PC]), 0x10u);
    EXPECT_EQ(lo(regs[TinyCore::WIDE]), c.wide[0]);
    EXPECT_EQ(hi(regs[TinyCore::WIDE]), c.wide[1]);
    // The string ends at the first zero byte, so this relies on the 4-character name leaving zero
    // bytes in its 16-byte slice.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(regs[TinyCore::NAME].bytes)), "tiny");
    EXPECT_EQ(lo(regs[c.fieldN]), 1u);
    EXPECT_EQ(lo(regs[c.fieldZ]), 0u);
    EXPECT_EQ(c.xoba->XOBAGetPC(), 0x10u);
}

TEST(XOBABaseRegisters, ReadRefusalsAndCounts)
{
    TinyCore c;
    vq::XOBABase& x = *c.xoba;
    uint32_t wo = 0;
    vq::RegisterDescription d;
    d.name = "WO";
    d.bitsWide = 32;
    d.storage = &wo;
    d.attribute = XOBA_REG_WRITE_ONLY;
    x.AddRegister(d, vq::RegisterAccess{});
    const uint32_t woN = static_cast<uint32_t>(x.registerInfos.size() - 1);
    d.name = "FAILS";
    d.attribute = 0;
    // The storage left over from WO is cleared, so this register has no variable to copy from and
    // depends on the reader set next.
    d.storage = nullptr;
    // Result 7 maps by number to XOBA_STATUS_TargetNotResponding, the status expected in the last
    // row below.
    d.readRegister = [](uint32_t, uint64_t*, bool) -> vq::AccessFuncResult { return 7; };
    x.AddRegister(d, vq::RegisterAccess{});
    const uint32_t failN = woN + 1;

    // The count covers the entries finished before the one that stopped the call. A number beyond
    // the table also stops it, but with status OK: {0, 1, 999, 0} gives 2, and the last entry is
    // not reached. A caller has to compare the count with what it asked for. The rights come from
    // the register's table entry, so an attribute filled in by the caller changes nothing.
    struct Case {
        const char* what;
        std::vector<uint32_t> numbers;
        uint32_t callerAttribute;
        XOBAReturn_t status;
        uint32_t count;
    } cases[] = {
        {"write-only by the table", {0, woN}, 0, XOBA_STATUS_PermissionDenied, 1},
        {"caller's attribute is not trusted", {0, 1}, XOBA_REG_WRITE_ONLY, XOBA_STATUS_OK, 2},
        {"number beyond the table ends the call", {0, 1, 999, 0}, 0, XOBA_STATUS_OK, 2},
        {"failing reader", {0, failN, 1}, 0, XOBA_STATUS_TargetNotResponding, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<XOBAReg_t> regs;
        for (uint32_t r : k.numbers) {
            regs.push_back(regOf(r));
            regs.back().attribute = k.callerAttribute;
        }
        uint32_t n = 99;
        EXPECT_EQ(c.read(regs, n), k.status);
        EXPECT_EQ(n, k.count);
    }
    uint32_t n = 0;
    XOBAReg_t r = regOf(0);
    EXPECT_EQ(x.XOBARegRead(1, nullptr, &n, 0), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(x.XOBARegRead(1, &r, nullptr, 0), XOBA_STATUS_IllegalArgument);
    // The arguments are checked before anything is read: a null array, a null count and a last
    // argument of 2 are refused. A request for zero registers is valid and sets the count to 0.
    EXPECT_EQ(x.XOBARegRead(1, &r, &n, 2), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(x.XOBARegRead(0, &r, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
}

TEST(XOBABaseRegisters, WriteBeyondTheTableEndsAsAFinishedCall)
{
    TinyCore c;
    vq::XOBABase& x = *c.xoba;
    RecordingCallback cb;
    auto e = enableAll();
    x.XOBAXfaceAddCallback(&cb, e.data());
    // R2 appears on both sides of the invalid number, with different values. If the call went on
    // after 999, R2 would end up as 0x55 instead of 0x44.
    XOBAReg_t w[3] = {regOf(TinyCore::R2), regOf(999), regOf(TinyCore::R2)};
    w[0].bytes[0] = 0x44;
    w[2].bytes[0] = 0x55;
    uint32_t n = 99;
    EXPECT_EQ(x.XOBARegWrite(3, w, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(n, 1u);
    XOBAReg_t r = regOf(TinyCore::R2);
    ASSERT_EQ(x.XOBARegRead(1, &r, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(lo(r), 0x44u);
    // One entry was written before the call ended, so the debugger still gets its refresh, once
    // for the call.
    EXPECT_EQ(cb.take(), std::vector<std::string>{"refresh 2"});
}

TEST(XOBABaseRegisters, StringRegisterInChunks)
{
    TinyCore c;
    vq::XOBABase& x = *c.xoba;
    c.name = "twelve chars";
    // For a string register the slice number counts pieces of 16 characters. The 12 characters fit
    // into piece 0, followed by four zero bytes, and piece 1 is all zero.
    XOBAReg_t r[2] = {regOf(TinyCore::NAME, 0), regOf(TinyCore::NAME, 1)};
    uint32_t n = 0;
    ASSERT_EQ(x.XOBARegRead(2, r, &n, 0), XOBA_STATUS_OK);
    // The explicit length 16 matters: without it the comparison string would stop at the first
    // zero and the padding would go unchecked.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r[0].bytes), 16), std::string("twelve chars\0\0\0\0", 16));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r[1].bytes), 16), std::string(16, '\0'));

    // Written in two entries of 16 and 3 characters: one 19-character string, once.
    int writes = 0;
    std::string written;
    vq::RegisterDescription d;
    d.name = "S";
    d.display = XOBA_REGTYPE_STRING;
    d.readRegisterString = [&](uint32_t, std::string& s, bool) -> vq::AccessFuncResult {
        s = written;
        return 0;
    };
    // Counting the calls shows that the pieces are collected first and passed on as one string,
    // not piece by piece.
    d.writeRegisterString = [&](uint32_t, std::string& s, bool) -> vq::AccessFuncResult {
        ++writes;
        written = s;
        return 0;
    };
    x.AddRegister(d, vq::RegisterAccess{});
    const uint32_t s = static_cast<uint32_t>(x.registerInfos.size() - 1);
    XOBAReg_t w[2] = {regOf(s, 0), regOf(s, 1)};
    // These 16 bytes hold no end of string, so the text stays open and goes on in the next entry.
    // The copy of 4 bytes for "xyz" includes the zero, which completes it: 16 + 3 = 19 characters.
    std::memcpy(w[0].bytes, "0123456789abcdef", 16);
    std::memcpy(w[1].bytes, "xyz", 4);
    ASSERT_EQ(x.XOBARegWrite(2, w, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(written, "0123456789abcdefxyz");

    // Pieces without end stop at the cap; the buffer is emptied.
    std::vector<XOBAReg_t> flood;
    // 300 entries of 16 characters are 4800 characters without an end, enough to run into the cap
    // kMaxStringRegister.
    for (uint16_t i = 0; i < 300; ++i) {
        flood.push_back(regOf(s, i));
        std::memset(flood.back().bytes, 'q', 16);
    }
    EXPECT_EQ(x.XOBARegWrite(static_cast<uint32_t>(flood.size()), flood.data(), &n, 0), XOBA_STATUS_IllegalArgument);
    // The pieces that fitted under the cap are counted, although the register's writer was not
    // called for them.
    EXPECT_EQ(n, vq::XOBABase::kMaxStringRegister / 16);
    // What was collected has to go: leftovers would otherwise be put in front of the next string
    // written to this register.
    EXPECT_TRUE(x.stringValues[s].empty());
    EXPECT_EQ(writes, 1);
}

TEST(XOBABaseRegisters, WriteReadModifyWriteAndRights)
{
    TinyCore c;
    vq::XOBABase& x = *c.xoba;
    RecordingCallback cb;
    auto e = enableAll();
    x.XOBAXfaceAddCallback(&cb, e.data());
    c.psr = 0x12345678;
    // N is bit 31 of PSR. Writing 1 turns 0x12345678 into 0x92345678: the other 31 bits are read
    // first and written back as they were.
    XOBAReg_t r = regOf(c.fieldN);
    r.bytes[0] = 1;
    uint32_t n = 0;
    ASSERT_EQ(x.XOBARegWrite(1, &r, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(c.psr, 0x92345678u);
    r = regOf(TinyCore::WIDE);
    std::memset(r.bytes, 0xEE, 16);
    ASSERT_EQ(x.XOBARegWrite(1, &r, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(c.wide[1], 0xEEEEEEEEEEEEEEEEull);
    // Slices past a 32-bit register change nothing.
    r = regOf(TinyCore::R1, 3);
    std::memset(r.bytes, 0xFF, 16);
    ASSERT_EQ(x.XOBARegWrite(1, &r, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(c.r[1], 0x22u);
    EXPECT_EQ(cb.take(), (std::vector<std::string>{"refresh 2", "refresh 2", "refresh 2"}));

    vq::RegisterDescription d;
    uint32_t ro = 5;
    d.name = "RO";
    d.bitsWide = 32;
    d.storage = &ro;
    d.attribute = XOBA_REG_READ_ONLY;
    x.AddRegister(d, vq::RegisterAccess{});
    // The permitted register comes first, so the refusal of the second leaves a count of 1:
    // entries before a refused one stay written.
    XOBAReg_t two[2] = {regOf(TinyCore::R0), regOf(static_cast<uint32_t>(x.registerInfos.size() - 1))};
    EXPECT_EQ(x.XOBARegWrite(2, two, &n, 0), XOBA_STATUS_PermissionDenied);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(ro, 5u);
}

// ---- memory

struct MemoryCase {
    const char* what;
    bool write;
    uint64_t address;
    // Lengths and the actual count are in units of unitSize bytes, not in bytes.
    uint32_t units, unitSize;
    XOBAReturn_t status;
    uint32_t actual;
};
// The rows run in order on one shared buffer, so a read leaves its bytes for later writes. RAM has
// 0x100 bytes. Four bytes from offset 0xFE fit halfway: 2 are moved and the status is
// GeneralError. One 4-byte unit at the same place does not fit at all, so the count is 0: a unit
// is not split.
const MemoryCase kMemoryCases[] = {
    {"ram byte read", false, TinyCore::kRamBase, 4, 1, XOBA_STATUS_OK, 4},
    {"ram word read", false, TinyCore::kRamBase, 2, 4, XOBA_STATUS_OK, 2},
    {"unit size 3", false, TinyCore::kRamBase, 1, 3, XOBA_STATUS_ArgNotSupported, 0},
    {"unit size 8 not a supported multiple", false, TinyCore::kRamBase, 1, 8, XOBA_STATUS_ArgNotSupported, 0},
    {"no block", false, 0x5000, 1, 1, XOBA_STATUS_ArgNotSupported, 0},
    {"write to rom", true, TinyCore::kRomBase, 1, 1, XOBA_STATUS_PermissionDenied, 0},
    {"past the block end", false, TinyCore::kRamBase + TinyCore::kRamSize - 2, 4, 1, XOBA_STATUS_GeneralError, 2},
    {"write past the block end", true, TinyCore::kRamBase + TinyCore::kRamSize - 2, 4, 1, XOBA_STATUS_GeneralError, 2},
    {"unit crossing the end", false, TinyCore::kRamBase + TinyCore::kRamSize - 2, 1, 4, XOBA_STATUS_GeneralError, 0},
    {"rom bulk read", false, TinyCore::kRomBase + 4, 3, 2, XOBA_STATUS_OK, 3},
    {"ram write", true, TinyCore::kRamBase + 8, 2, 2, XOBA_STATUS_OK, 2},
    {"whole ram in 2-byte units", true, TinyCore::kRamBase, TinyCore::kRamSize / 2, 2, XOBA_STATUS_OK,
     TinyCore::kRamSize / 2},
};

void runMemoryCases(vq::XOBABase& x)
{
    // As large as the RAM, since the last case moves all of it in one call.
    std::vector<uint8_t> buf(TinyCore::kRamSize, 0xCC);
    // 7 and 256 have no common factor, so the 256 bytes are all different and a shifted or swapped
    // transfer shows up.
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<uint8_t>(i * 7);
    for (const MemoryCase& k : kMemoryCases) {
        SCOPED_TRACE(k.what);
        // 99 is no expected count in the table, so refused transfers too must set actual.
        uint32_t actual = 99;
        XOBAReturn_t s = k.write ? x.XOBAMemWrite(addr(0, k.address), k.units, k.unitSize, buf.data(), &actual, 0)
                                 : x.XOBAMemRead(addr(0, k.address), k.units, k.unitSize, buf.data(), &actual, 0);
        EXPECT_EQ(s, k.status);
        EXPECT_EQ(actual, k.actual);
    }
}

TEST(XOBABaseMemory, ReadWriteRulesTable)
{
    TinyCore c;
    vq::XOBABase& x = *c.xoba;
    runMemoryCases(x);
    std::vector<uint8_t> buf(8);
    uint32_t actual = 0;
    ASSERT_EQ(x.XOBAMemRead(addr(0, 4), 4, 1, buf.data(), &actual, 0), XOBA_STATUS_OK);
    // The memory from address 0 holds 0xA0 plus the address in these bytes, so address 4 gives
    // 0xA4. The tests below rely on the same pattern.
    EXPECT_EQ(buf[0], 0xA4);
    EXPECT_EQ(buf[3], 0xA7);
    EXPECT_EQ(x.XOBAMemRead(addr(1, 0), 1, 1, buf.data(), &actual, 0), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(x.XOBAMemRead(addr(0, 0), 1, 0, buf.data(), &actual, 0), XOBA_STATUS_IllegalArgument);
    // Zero units succeed even with unit size 0, while one unit of size 0 is refused: the empty
    // request is settled before the size is judged.
    EXPECT_EQ(x.XOBAMemRead(addr(0, 0), 0, 0, buf.data(), &actual, 0), XOBA_STATUS_OK);
    EXPECT_EQ(x.XOBAMemRead(addr(0, 0), 1, 1, nullptr, &actual, 0), XOBA_STATUS_IllegalArgument);
}

// The block operations take a whole transfer in one call and keep every
// rule of the unit path: same answers, same counts, same bytes.
TEST(XOBABaseMemory, BlockPathKeepsTheUnitPathRules)
{
    // Two equal cores take the same cases. Only the second gets block operations, so a difference
    // in status, count or content comes from the path taken.
    TinyCore unit, block;
    vq::MemoryBlock& ram = block.xoba->memorySpaces[0].blocks[0];
    // The position in the table is checked by name first, because the operations set below must
    // land on the RAM block.
    ASSERT_EQ(ram.name, "ram");
    std::vector<std::pair<uint64_t, uint32_t>> calls; // offset, units
    ram.blockWrite = [&](uint64_t, uint64_t off, uint64_t, uint8_t* d, uint32_t size, uint32_t n, uint32_t* done,
                         bool) -> vq::AccessFuncResult {
        // The range must already be cut to the block when it arrives here, since the copy below
        // does no check of its own. The product is formed in 64 bits so that it can't wrap.
        EXPECT_LE(off + uint64_t(n) * size, TinyCore::kRamSize);
        calls.emplace_back(off, n);
        std::memcpy(&block.ram[off], d, size_t(n) * size);
        *done = n;
        return 0;
    };
    ram.blockRead = [&](uint64_t, uint64_t off, uint64_t, uint8_t* d, uint32_t size, uint32_t n, uint32_t* done,
                        bool) -> vq::AccessFuncResult {
        EXPECT_LE(off + uint64_t(n) * size, TinyCore::kRamSize);
        calls.emplace_back(off, n);
        std::memcpy(d, &block.ram[off], size_t(n) * size);
        *done = n;
        return 0;
    };
    runMemoryCases(*unit.xoba);
    runMemoryCases(*block.xoba);
    EXPECT_EQ(block.ram, unit.ram);
    // The RAM's own writer has counted no call, so every RAM write went through the block
    // operation.
    EXPECT_EQ(block.ramWrites, 0);
    // one call per accepted transfer that reaches the block; the refused ones make none
    const std::vector<std::pair<uint64_t, uint32_t>> want = {{0, 4}, {0, 2}, {0xFE, 2}, {0xFE, 2}, {8, 2}, {0, 0x80}};
    EXPECT_EQ(calls, want);

    // Failures of the operation: its status with its count; a count above
    // what it was given is cut to that.
    struct Failure {
        const char* what;
        vq::AccessFuncResult result;
        uint32_t claims;
        XOBAReturn_t status;
        uint32_t actual;
    } failures[] = {
        {"access error", XOBA_STATUS_PermissionDenied, 1, XOBA_STATUS_PermissionDenied, 1},
        {"unknown result", 77, 0, XOBA_STATUS_GeneralError, 0},
        {"short transfer", 0, 3, XOBA_STATUS_GeneralError, 3},
        {"claims more than asked", 0, 1000, XOBA_STATUS_OK, 4},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        // The operation is replaced for each row and holds f by reference, so it must not be
        // called after its row is done.
        ram.blockWrite = [&](uint64_t, uint64_t, uint64_t, uint8_t*, uint32_t, uint32_t, uint32_t* done,
                             bool) -> vq::AccessFuncResult {
            *done = f.claims;
            return f.result;
        };
        uint8_t data[4] = {};
        uint32_t actual = 99;
        EXPECT_EQ(block.xoba->XOBAMemWrite(addr(0, TinyCore::kRamBase), 4, 1, data, &actual, 0), f.status);
        EXPECT_EQ(actual, f.actual);
    }
}

// A component keeps the block pointers it was given and adjusts its blocks
// through them after adding more blocks and spaces.
TEST(XOBABaseMemory, BlockPointersStayValidWhileMoreAreAdded)
{
    vq::XOBABase x("p", nullptr);
    x.AddMemorySpace("m0", "", 0, 8, 0xFFFF, 0, 0, 0, 0, 0);
    std::vector<vq::MemoryBlock*> kept;
    // Each round adds a block to space 0 and also a new space, so both containers grow while the
    // earlier pointers are held. The context i marks each block for the check below.
    for (uint64_t i = 0; i < 40; ++i) {
        kept.push_back(x.AddMemoryBlock(0, "b", "", 0, i * 0x100, 0x100, 0, XOBA_MEM_ReadWrite, i, {}, {}, {}, {}, {},
                                        nullptr, 0, 0));
        x.AddMemorySpace(("s" + std::to_string(i)).c_str(), "", uint32_t(1 + i), 8, 0xFF, 0, 0, 0, 0, 0);
    }
    for (uint64_t i = 0; i < kept.size(); ++i) {
        ASSERT_NE(kept[i], nullptr);
        EXPECT_EQ(kept[i]->context, i); // read through the pointer (the sanitizer sees a moved block)
        EXPECT_EQ(kept[i], &x.memorySpaces[0].blocks[i]);
        // The change is made through the kept pointer and read back through XOBAMemGetBlocks,
        // which shows that the pointer refers to the live block and not to a copy.
        kept[i]->readWrite = XOBA_MEM_ReadOnly;
    }
    XOBAMemBlockInfo_t b[40]{};
    uint32_t n = 0;
    ASSERT_EQ(x.XOBAMemGetBlocks(0, 0, 40, &n, b), XOBA_STATUS_OK);
    ASSERT_EQ(n, 40u);
    EXPECT_EQ(b[39].readWrite, uint32_t(XOBA_MEM_ReadOnly));
}

TEST(XOBABaseMemory, WriteOnlyBlockIsWrittenAndRefreshed)
{
    vq::XOBABase x("w", nullptr);
    uint8_t cell[4] = {};
    x.AddMemorySpace("m", "", 0, 8, 0xFF, 0, 0, 0, 0, 0);
    x.AddMemoryBlock(
        0, "io", "", 0, 0x10, 4, 0, XOBA_MEM_WriteOnly, 5, {},
        [&](uint64_t ctx, uint64_t off, uint64_t, uint8_t* d, uint32_t n, bool) -> vq::AccessFuncResult {
            EXPECT_EQ(ctx, 5u);
            // off counts from the start of the block: address 0x12 in a block at 0x10 arrives as
            // 2, so the data lands in cell[2] and cell[3].
            std::memcpy(cell + off, d, n);
            return 0;
        },
        {}, {}, {}, nullptr, 0, 0);
    RecordingCallback cb;
    auto e = enableAll();
    x.XOBAXfaceAddCallback(&cb, e.data());
    uint8_t data[2] = {7, 8};
    uint32_t actual = 0;
    ASSERT_EQ(x.XOBAMemWrite(addr(0, 0x12), 2, 1, data, &actual, 0), XOBA_STATUS_OK);
    EXPECT_EQ(cell[2], 7);
    EXPECT_EQ(cell[3], 8);
    // A memory write announces itself as "refresh 1", while register writes in the tests above
    // give "refresh 2".
    EXPECT_EQ(cb.take(), std::vector<std::string>{"refresh 1"});
    EXPECT_EQ(x.XOBAMemRead(addr(0, 0x12), 1, 1, data, &actual, 0), XOBA_STATUS_PermissionDenied);
}

TEST(XOBABaseMemory, BulkNeedsAPlainMauSizeAndAddressesDoNotWrap)
{
    vq::XOBABase x("b", nullptr);
    int calls = 0;
    auto bulk = [&](uint32_t, uint32_t, uint64_t, uint32_t, uint64_t*, bool) -> vq::AccessFuncResult {
        ++calls;
        return 0;
    };
    // A unit of this space has 24 bits, so 3 bytes is its natural size. The bulk accessor still
    // can't serve it, and the refusal must come before any call.
    x.AddMemorySpace("m24", "", 0, 24, 0xFF, 0, 0, 0, 0, 0);
    x.AddMemoryBlock(0, "b", "", 0, 0, 0x10, 0, XOBA_MEM_ReadWrite, 0, bulk, {}, bulk, {}, {}, nullptr, 0, 0);
    x.AddMemorySpace("top", "", 1, 8, ~0ull, 0, 0, 0, 0, 0);
    // The block covers the last four addresses of the 64-bit range. Its start plus its size wraps
    // to 0, so a range check must not rely on that sum.
    x.AddMemoryBlock(1, "t", "", 0, ~0ull - 3, 4, 0, XOBA_MEM_ReadWrite, 0, bulk, {}, bulk, {}, {}, nullptr, 0, 0);
    uint8_t buf[16] = {};
    uint32_t actual = 0;
    EXPECT_EQ(x.XOBAMemRead(addr(0, 0), 1, 3, buf, &actual, 0), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(calls, 0);
    // Two addresses are left from here to the top. The other two units would continue at address
    // 0, so the transfer ends with a count of 2, after one bulk call per unit.
    EXPECT_EQ(x.XOBAMemRead(addr(1, ~0ull - 1), 4, 1, buf, &actual, 0), XOBA_STATUS_GeneralError);
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(calls, 2);
}

TEST(XOBABaseMemory, SpacesBlocksAndTranslation)
{
    TinyCore c;
    vq::XOBABase& x = *c.xoba;
    XOBAMemSpaceInfo_t s[2]{};
    uint32_t n = 0;
    ASSERT_EQ(x.XOBAMemGetSpaces(0, 2, &n, s), XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(s[0].memSpaceId, 0u); // its position, not the component's id 9
    EXPECT_STREQ(s[0].name, "mem");
    EXPECT_EQ(s[0].nrMemBlocks, 2u);
    ASSERT_EQ(x.XOBAMemGetSpaces(1, 2, &n, s), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    XOBAMemBlockInfo_t b[3]{};
    ASSERT_EQ(x.XOBAMemGetBlocks(0, 0, 3, &n, b), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    // endAddr is the last address inside the block, not the one after it.
    EXPECT_EQ(b[0].endAddr, TinyCore::kRamBase + TinyCore::kRamSize - 1);
    EXPECT_EQ(b[1].id, 1u);
    ASSERT_EQ(x.XOBAMemGetBlocks(0, 5, 3, &n, b), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(x.XOBAMemGetBlocks(0, 0, 3, nullptr, b), XOBA_STATUS_IllegalArgument);

    // An address that can't be translated comes back with space 0xFFFFFFFF and address 0. Callers
    // must test the space, as 0 may be a real address.
    XOBAAddrComplete_t p = x.XOBAPhysicalToVirtual(addr(0, 0x1234));
    EXPECT_EQ(p.location.space, 0xFFFFFFFFu);
    EXPECT_EQ(p.location.address, 0u);
    XOBAAddrComplete_t v = x.XOBAVirtualToPhysical(addr(0, TinyCore::kRamBase));
    EXPECT_EQ(v.location.space, 0xFFFFFFFFu);
    // The function receives the full address and not the offset in the block, so the result
    // expected below still contains kRamBase.
    x.memorySpaces[0].blocks[0].translate = [](uint64_t a, uint32_t, uint64_t* out, void*,
                                               uint64_t) -> vq::AccessFuncResult {
        *out = a + 0x100000;
        return 0;
    };
    v = x.XOBAVirtualToPhysical(addr(0, TinyCore::kRamBase + 4));
    EXPECT_EQ(v.location.space, 0u);
    EXPECT_EQ(v.location.address, TinyCore::kRamBase + 4 + 0x100000);
}

TEST(XOBABaseMemory, AccessResultsMapOneToOne)
{
    // 0 to 11 are the known results and pass through with the same number. 12 is the first unknown
    // one and turns into GeneralError with a message.
    for (uint32_t i = 0; i <= 11; ++i)
        EXPECT_EQ(vq::XOBABase::AccessFuncResultToXobaStatus(i), static_cast<XOBAReturn_t>(i));
    std::string err =
        captureStderr([] { EXPECT_EQ(vq::XOBABase::AccessFuncResultToXobaStatus(12), XOBA_STATUS_GeneralError); });
    EXPECT_EQ(err, "XOBABase::AccessFuncResultToXobaStatus(): unknown AccessFuncResult value '12'\n");
    // widenBytes works in place and needs 8 bytes per element: 3 bytes grow to 24, which fits into
    // 32. The first widened word covers all three source bytes, so none may be overwritten before
    // it is read.
    uint8_t buf[32] = {1, 2, 3};
    vq::XOBABase::widenBytes(buf, 3);
    uint64_t w[3];
    std::memcpy(w, buf, 24);
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[2], 3u);
}

TEST(XOBABaseMerge, SubComponentRegistersAndMemoryAreForwarded)
{
    // The sub-component is declared before the component that refers to it, so it is destroyed
    // after it.
    TinyCore sub;
    vq::XOBABase top("top", nullptr);
    uint32_t own = 0x99;
    vq::RegisterDescription d;
    d.name = "OWN";
    d.groups = "top";
    d.bitsWide = 32;
    d.storage = &own;
    top.AddRegister(d, vq::RegisterAccess{});
    top.AddSubComponentInterface(sub.xoba.get(), "core");
    // A null interface is accepted and adds nothing: the counts below are one own group plus two
    // from sub.
    top.AddSubComponentInterface(nullptr, "none");
    top.EnableSubComponentMerge();
    XOBATargetFeatures_t f{};
    ASSERT_EQ(top.XOBAXfaceGetFeatures(&f), XOBA_STATUS_OK);
    EXPECT_EQ(f.nrRegisterGroups, 3u);
    EXPECT_EQ(f.nrMemSpaces, 1u);
    XOBARegGroup_t g[3]{};
    uint32_t n = 0;
    ASSERT_EQ(top.XOBARegGetGroups(0, 3, &n, g), XOBA_STATUS_OK);
    ASSERT_EQ(n, 3u);
    // The name given to AddSubComponentInterface is put in front of the group's own name, so
    // "core" in sub becomes "core.core" here.
    EXPECT_STREQ(g[1].name, "core.core");
    XOBARegInfo_t infos[4]{};
    ASSERT_EQ(top.XOBARegGetMap(g[2].groupID, 0, 4, &n, infos), XOBA_STATUS_OK);
    ASSERT_EQ(n, 4u);
    EXPECT_STREQ(infos[2].name, "core.R2");
    // The number comes from top's own map, where the merged registers follow OWN. The read passes
    // the entry on to sub and must return it with the caller's number, not with sub's.
    XOBAReg_t r[2] = {regOf(0), regOf(infos[2].regNumber)};
    ASSERT_EQ(top.XOBARegRead(2, r, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(lo(r[0]), 0x99u);
    EXPECT_EQ(lo(r[1]), 0x33u);
    EXPECT_EQ(r[1].regNumber, infos[2].regNumber);
    uint8_t data[2] = {};
    // top has no memory of its own, so its space 0 is the one of sub, and address 1 holds 0xA1.
    ASSERT_EQ(top.XOBAMemRead(addr(0, 1), 2, 1, data, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(data[0], 0xA1);
    XOBAMemSpaceInfo_t s{};
    ASSERT_EQ(top.XOBAMemGetSpaces(0, 1, &n, &s), XOBA_STATUS_OK);
    EXPECT_STREQ(s.name, "core.mem");
}

// A component's own group "core.core" and the merged sub-target's group of
// that name, merged again into a parent: every group keeps its id, its count
// and its registers.
TEST(XOBABaseMerge, GroupsThatShareANameStayReachableById)
{
    // Declared from the innermost component outwards, so each one outlives the component that
    // refers to it.
    TinyCore sub;
    vq::XOBABase mid("mid", nullptr);
    uint32_t own = 0x99;
    vq::RegisterDescription d;
    d.name = "OWN";
    d.groups = "core.core";
    d.bitsWide = 32;
    d.storage = &own;
    mid.AddRegister(d, vq::RegisterAccess{});
    mid.AddSubComponentInterface(sub.xoba.get(), "core");
    mid.EnableSubComponentMerge();
    vq::XOBABase top("top", nullptr);
    top.AddSubComponentInterface(&mid, "mid");
    top.EnableSubComponentMerge();

    struct Want {
        const char* name;
        uint32_t count;
        const char* firstRegister;
    };
    struct Case {
        vq::XOBABase* x;
        std::vector<Want> groups;
    } cases[] = {
        {&mid, {{"core.core", 1, "OWN"}, {"core.core", 10, "core.R0"}, {"core.general", 4, "core.R0"}}},
        {&top,
         {{"mid.core.core", 1, "mid.OWN"},
          {"mid.core.core", 10, "mid.core.R0"},
          {"mid.core.general", 4, "mid.core.R0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x->componentName);
        XOBATargetFeatures_t f{};
        ASSERT_EQ(c.x->XOBAXfaceGetFeatures(&f), XOBA_STATUS_OK);
        ASSERT_EQ(f.nrRegisterGroups, c.groups.size());
        std::vector<XOBARegGroup_t> g(c.groups.size());
        uint32_t n = 0;
        ASSERT_EQ(c.x->XOBARegGetGroups(0, uint32_t(g.size()), &n, g.data()), XOBA_STATUS_OK);
        ASSERT_EQ(n, g.size());
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(g[i].groupID, i);
            EXPECT_STREQ(g[i].name, c.groups[i].name);
            EXPECT_EQ(g[i].numRegsInGroup, c.groups[i].count);
            // 16 slots are more than the largest group holds, so a group that returns too many
            // registers is noticed.
            std::vector<XOBARegInfo_t> infos(16);
            uint32_t m = 0;
            ASSERT_EQ(c.x->XOBARegGetMap(g[i].groupID, 0, 16, &m, infos.data()), XOBA_STATUS_OK);
            ASSERT_EQ(m, c.groups[i].count);
            EXPECT_STREQ(infos[0].name, c.groups[i].firstRegister);
        }
    }
}

// ---- the reduced view

TEST(SXOBA, ForwardsAccessAndRefusesControl)
{
    TinyCore c;
    XOBA* s = dynamic_cast<XOBA*>(c.xoba->ObtainInterface("mdlapi.SXOBA2", 0, nullptr));
    ASSERT_NE(s, nullptr);
    // The view does not shut off the full interface: asked by name, it hands out the component's
    // own XOBA.
    EXPECT_EQ(s->ObtainInterface("mdlapi.XOBA2", 0, nullptr), static_cast<XOBA*>(c.xoba.get()));
    RecordingCallback cb;
    auto e = enableAll();
    EXPECT_EQ(s->XOBAXfaceAddCallback(&cb, e.data()), XOBA_STATUS_CmdNotSupported);
    // The refusal has to come before the callback is stored, or the component would go on calling
    // it.
    EXPECT_EQ(c.xoba->callbacks.size(), 0u);
    EXPECT_EQ(s->XOBAExecContinue(), XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(s->XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(s->XOBAExecLoadApplication("a", true, false, nullptr), XOBA_STATUS_CmdNotSupported);
    uint64_t cycles = 0;
    EXPECT_EQ(s->XOBAGetCycleCount(cycles, true), XOBA_STATUS_CmdNotSupported);
    // Stopping is the exception among the control calls here: it is carried out and reaches the
    // engine once.
    EXPECT_EQ(s->XOBAExecStop(), XOBA_STATUS_OK);
    EXPECT_EQ(c.engine.simStops.load(), 1);
    EXPECT_EQ(s->XOBAGetDisassembler(), nullptr);

    std::vector<XOBAReg_t> a, b;
    for (uint32_t i = 0; i < c.xoba->registerInfos.size(); ++i) {
        a.push_back(regOf(i));
        b.push_back(regOf(i));
    }
    uint32_t na = 0, nb = 0;
    ASSERT_EQ(c.xoba->XOBARegRead(uint32_t(a.size()), a.data(), &na, 0), XOBA_STATUS_OK);
    ASSERT_EQ(s->XOBARegRead(uint32_t(b.size()), b.data(), &nb, 0), XOBA_STATUS_OK);
    EXPECT_EQ(na, nb);
    // Whole entries are compared, not just the values, so the view must also leave numbers and
    // attributes as the direct read does.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(XOBAReg_t)));

    // On the simulation thread the view reads at once, even while running.
    c.engine.mode = XOBA_EXECMODE_Run;
    uint8_t byte = 0;
    uint32_t n = 0;
    EXPECT_EQ(s->XOBAMemRead(addr(0, 2), 1, 1, &byte, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(byte, 0xA2);
}

} // namespace
