// Register and memory access of a host-written debug target.
#include "Framework/Runtime/HostTargetFixture.h"

using namespace pyxtest;
using namespace mdlapi;

namespace {

// Fixture with one register of each kind the tests need: compound ones with plain and nested
// fields, a read-only, a write-only, a 128-bit one and the program counter. Host calls are
// recorded in regs and refresh callbacks in listener, so a test can check both the result and who
// was told.
class RegisterAccess : public HostTargetTest {
protected:
    RegisterAccess()
    {
        auto& t = make();
        t.set_registers_if(&regs);
        t.add_group("Core", "");
        // The order of these additions matters: numbers are given out from 1, and FailureTable
        // matches messages that name r16, field and r32 as registers 1, 2 and 3.
        r16 = t.add_register("SR", "", 16, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        t.register_is_compound(r16);
        // The last two arguments are the lowest bit and the width, so F covers bits 6 to 9 of SR.
        field = t.add_bitfield(r16, "F", "", 6, 4);
        r32 = t.add_register("CTL", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        t.register_is_compound(r32);
        outer = t.add_bitfield(r32, "OUT", "", 4, 12);
        t.register_is_compound(outer);
        // The offset counts from the enclosing field: bit 6 of OUT, which itself starts at bit 4,
        // is bit 10 of CTL.
        inner = t.add_bitfield(outer, "IN", "", 6, 3);
        ro = t.add_register("ID", "", 32, pyx::PYX_DEBUG_ACCESS_READ);
        wo = t.add_register("CMD", "", 32, pyx::PYX_DEBUG_ACCESS_WRITE);
        wide = t.add_register("V", "", 128, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        pc = t.add_register("PC", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        t.register_is_pc(pc);
        char on[16] = {};
        // The array is indexed by callback number, and only the refresh entry is switched on.
        on[XOBA_CB_Refresh] = 1;
        xoba->XOBAXfaceAddCallback(&listener, on);
    }

    // Takes the record by reference so that the caller can inspect the bytes and the undefined
    // flag afterwards. The count is dropped; tests that need it call XOBARegRead themselves.
    XOBAReturn_t read(XOBAReg_t& r)
    {
        uint32_t n = 99;
        return xoba->XOBARegRead(1, &r, &n, 0);
    }
    XOBAReturn_t write(uint32_t reg, uint64_t value)
    {
        XOBAReg_t r = regRecord(reg, value);
        uint32_t n = 99;
        return xoba->XOBARegWrite(1, &r, &n, 0);
    }

    RecordingRegisters regs;
    RecordingCallback listener;
    uint32_t r16 = 0, field = 0, r32 = 0, outer = 0, inner = 0, ro = 0, wo = 0, wide = 0, pc = 0;
};

} // namespace

TEST_F(RegisterAccess, BitfieldsReadAndWriteThroughTheirTopRegister)
{
    // 0x3C0 has exactly bits 6 to 9 set, so the field reads as 0xF once shifted down.
    regs.set(r16, 0x3C0);
    XOBAReg_t r = regRecord(field);
    ASSERT_EQ(read(r), XOBA_STATUS_OK);
    EXPECT_EQ(regValue(r), 0xFu);
    // The host knows nothing of fields: it is asked for r16, once.
    EXPECT_EQ(regs.reads, std::vector<uint32_t>{r16});

    regs.set(r16, 0xFFFF);
    ASSERT_EQ(write(field, 0x5), XOBA_STATUS_OK);
    // Writing 5 replaces just the field: 0xFFFF without bits 6 to 9 is 0xFC3F, and 5 shifted up by
    // 6 adds 0x140, giving 0xFD7F.
    EXPECT_EQ(regs.get(r16), 0xFD7Fu);
    EXPECT_EQ(regs.writes, std::vector<uint32_t>{r16});
    // One refresh per write call. Register writes report 2, while the memory tests further down
    // expect 1.
    EXPECT_EQ(listener.refreshes, std::vector<uint32_t>{2});

    // Nested: bits 10 to 12 of the top register.
    regs.set(r32, 0b101u << 10);
    XOBAReg_t n = regRecord(inner);
    ASSERT_EQ(read(n), XOBA_STATUS_OK);
    EXPECT_EQ(regValue(n), 0b101u);
    regs.set(r32, 0);
    // Starting from zero shows that the surplus bits of 0xFF do not spill into bit 13 and above.
    ASSERT_EQ(write(inner, 0xFF), XOBA_STATUS_OK); // only 3 bits land
    EXPECT_EQ(regs.get(r32), 0b111u << 10);
}

TEST_F(RegisterAccess, WholeRegistersAndAttributes)
{
    XOBAReg_t w = regRecord(wide);
    // 128 bits fill all 16 bytes of the record; checking the last one shows that the value was not
    // cut at 64 bits.
    regs.values[wide] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(read(w), XOBA_STATUS_OK);
    EXPECT_EQ(w.bytes[15], 16);

    // Write-only reads as zeros without a host call.
    regs.reads.clear();
    // The record starts with 0x1234, so the zero found afterwards was put there by the read.
    XOBAReg_t c = regRecord(wo, 0x1234);
    ASSERT_EQ(read(c), XOBA_STATUS_OK);
    EXPECT_EQ(regValue(c), 0u);
    EXPECT_TRUE(regs.reads.empty());

    // Read-only is counted as written, the host is not called, refresh follows.
    XOBAReg_t r = regRecord(ro, 7);
    uint32_t count = 0;
    ASSERT_EQ(xoba->XOBARegWrite(1, &r, &count, 0), XOBA_STATUS_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(regs.writes.empty());
    EXPECT_EQ(listener.refreshes, std::vector<uint32_t>{2});

    // Zero records: nothing called, no refresh.
    listener.refreshes.clear();
    EXPECT_EQ(xoba->XOBARegRead(0, &r, &count, 0), XOBA_STATUS_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(xoba->XOBARegWrite(0, &r, &count, 0), XOBA_STATUS_OK);
    EXPECT_TRUE(listener.refreshes.empty());

    regs.set(pc, 0x4000);
    EXPECT_EQ(xoba->XOBAGetPC(), 0x4000u);
    // Starts as true, so that finding false proves the call stored an answer.
    bool isVirtual = true;
    EXPECT_EQ(xoba->XOBAGetPC(&isVirtual), 0x4000u);
    EXPECT_FALSE(isVirtual);
}

// Each row does a read and then a write of one register and compares status and message for both.
// An empty message also means that the error of the read before it is no longer reported.
TEST_F(RegisterAccess, FailureTable)
{
    struct Case {
        const char* what;
        uint32_t reg;
        uint16_t offset128;
        XOBAReturn_t read, write;
        const char* readError;
        const char* writeError;
    };
    // A field write first needs the rest of its top register. That is why the failing read of r16
    // also breaks writing the field, reported as a write error of the field, while writing r16
    // whole still succeeds.
    regs.failRead[r16] = true;
    regs.failWrite[r32] = true;
    // PC_MEMSPACE has the number right after PC. No control interface is set in this test, so it
    // cannot be read.
    const std::string pcm = "register " + std::to_string(pc + 1) + ": internal error";
    const Case cases[] = {
        {"unknown", 999, 0, XOBA_STATUS_IllegalArgument, XOBA_STATUS_IllegalArgument, "", ""},
        {"offset128", r32, 1, XOBA_STATUS_ArgNotSupported, XOBA_STATUS_ArgNotSupported,
         "register 3: string type not supported", "register 3: string type not supported"},
        {"host read", r16, 0, XOBA_STATUS_GeneralError, XOBA_STATUS_OK, "register 1: read error", ""},
        {"field read", field, 0, XOBA_STATUS_GeneralError, XOBA_STATUS_GeneralError, "register 2: read error",
         "register 2: write error"},
        {"host write", r32, 0, XOBA_STATUS_OK, XOBA_STATUS_GeneralError, "", "register 3: write error"},
        {"PC_MEMSPACE without control", pc + 1, 0, XOBA_STATUS_GeneralError, XOBA_STATUS_OK, pcm.c_str(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XOBAReg_t r = regRecord(c.reg, 0, c.offset128);
        uint32_t n = 99;
        EXPECT_EQ(xoba->XOBARegRead(1, &r, &n, 0), c.read);
        EXPECT_EQ(lastError(), c.readError);
        // The undefined flag must agree with the status: set for every failed read, clear for a
        // good one.
        EXPECT_EQ(r.isUndefined, c.read != XOBA_STATUS_OK);
        // Built anew because the read has changed the record, including its undefined flag.
        r = regRecord(c.reg, 0, c.offset128);
        EXPECT_EQ(xoba->XOBARegWrite(1, &r, &n, 0), c.write);
        EXPECT_EQ(lastError(), c.writeError);
    }

    // The second of three names no register: count 1, the third untouched.
    XOBAReg_t three[3] = {regRecord(ro), regRecord(999), regRecord(ro)};
    // A marker byte: if the loop went on past the bad record, reading ID into this one would
    // replace it.
    three[2].bytes[0] = 0xAA;
    uint32_t n = 0;
    EXPECT_EQ(xoba->XOBARegRead(3, three, &n, 0), XOBA_STATUS_IllegalArgument);
    // The count gives the records finished before the failure, here just the first.
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(three[1].isUndefined);
    EXPECT_FALSE(three[2].isUndefined);
    EXPECT_EQ(three[2].bytes[0], 0xAA);
    EXPECT_EQ(xoba->XOBARegRead(1, nullptr, &n, 0), XOBA_STATUS_IllegalArgument);
}

// Adds a control interface, which changes two things: ordinary register writes now need a debug
// point, and the registers the target supplies by itself start to work.
TEST_F(RegisterAccess, ControlInterfaceGatesWritesAndServesPseudoRegisters)
{
    RecordingControl control;
    target->set_control_if(&control);
    uint32_t halt = 0;
    for (const auto& r : std::vector<XOBARegInfo_t>(64)) {
        (void)r;
    }
    {
        // HALT_CORE was not added by the fixture, so its number is unknown here and is looked up
        // by name in the register map. Numbers start at 1, so 0 can stand for not found.
        XOBARegInfo_t map[64];
        uint32_t n = 0;
        xoba->XOBARegGetMap(0, 0, 64, &n, map);
        for (uint32_t i = 0; i < n; ++i)
            if (std::string(map[i].name) == "HALT_CORE")
                halt = map[i].regNumber;
    }
    ASSERT_NE(halt, 0u);
    control.debuggable = false;
    EXPECT_EQ(write(r16, 1), XOBA_STATUS_GeneralError);
    EXPECT_EQ(lastError(), "target sys.core not at debug point");
    // The refusal comes before the host is called, so no part of the write takes effect.
    EXPECT_TRUE(regs.writes.empty());
    // HALT_CORE needs no debug point.
    EXPECT_EQ(write(halt, 1), XOBA_STATUS_OK);
    // The written 1 arrives at the control interface as true, in one call.
    EXPECT_EQ(control.states, std::vector<bool>{true});
    XOBAReg_t h = regRecord(halt);
    ASSERT_EQ(read(h), XOBA_STATUS_OK);
    EXPECT_EQ(regValue(h) & 0xFFFFFFFF, 1u);
    // Reads do not ask for a debug point.
    XOBAReg_t m = regRecord(pc + 1);
    ASSERT_EQ(read(m), XOBA_STATUS_OK);
    EXPECT_EQ(regValue(m) & 0xFFFFFFFF, 3u);
}

namespace {

// Fixture with a byte-addressed space and one of 16-bit units. Blocks a and b touch at 0x200, and
// 0x300 to 0x3ff is a gap, so transfers can cross both a block border and a hole.
class MemoryAccess : public HostTargetTest {
protected:
    MemoryAccess()
    {
        auto& t = make();
        t.set_memory_if(&mem);
        bytes = t.add_space("ram", "", 8, 0xFFFF, 0, true, false, 1);
        // add_block names no space: a block goes to the space added last, so these calls must stay
        // between the two add_space calls.
        t.add_block("a", "", 0x100, 0x1ff, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        t.add_block("b", "", 0x200, 0x2ff, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        t.add_block("rom", "", 0x400, 0x4ff, pyx::PYX_DEBUG_ACCESS_READ);
        t.add_block("wo", "", 0x500, 0x5ff, pyx::PYX_DEBUG_ACCESS_WRITE);
        t.add_block("c", "", 0x800, 0x8ff, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        words = t.add_space("dsp", "", 16, 0xFFFF, 0, false, false, 1);
        t.add_block("w", "", 0x0, 0xfff, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        // 7 is odd, so the pattern repeats only after 256 bytes, and data fetched from a slightly
        // wrong address shows up as a mismatch.
        for (size_t i = 0; i < mem.bytes.size(); ++i)
            mem.bytes[i] = static_cast<uint8_t>(i * 7);
        char on[16] = {};
        on[XOBA_CB_Refresh] = 1;
        xoba->XOBAXfaceAddCallback(&listener, on);
    }

    XOBAReturn_t read(uint32_t space, uint64_t a, uint32_t units, uint32_t unit, uint32_t& actual, uint32_t overlay = 0)
    {
        // The extra byte keeps the buffer from being empty when unit is 0, so that case tests the
        // unit size and not a missing buffer.
        buffer.assign(size_t(units) * unit + 1, 0);
        return xoba->XOBAMemRead(addr(space, a, overlay), units, unit, buffer.data(), &actual, 0);
    }

    RecordingMemory mem;
    RecordingCallback listener;
    std::vector<uint8_t> buffer;
    uint32_t bytes = 0, words = 0;
};

} // namespace

TEST_F(MemoryAccess, RequestChecks)
{
    struct Case {
        const char* what;
        uint32_t space;
        uint64_t address;
        uint32_t units, unit, overlay;
        XOBAReturn_t status;
        uint32_t actual;
    };
    // A unit size is in bytes and must be a whole multiple of the space's addressable unit, up to
    // 8 times: with 16-bit units, 16 bytes make 8 and pass, 32 make 16 and fail, 3 do not divide.
    // The overlay row also names an unknown space, yet expects the overlay's status, so the
    // overlay is checked first.
    const Case cases[] = {
        {"wide units one call each", bytes, 0x100, 4, 4, 0, XOBA_STATUS_OK, 4},
        {"overlay", 99, 0x100, 1, 1, 1, XOBA_STATUS_ArgNotSupported, 0},
        {"no space", 9, 0x100, 1, 1, 0, XOBA_STATUS_IllegalArgument, 0},
        {"unit 0", bytes, 0x100, 1, 0, 0, XOBA_STATUS_IllegalArgument, 0},
        {"unit 3 in 16-bit MAUs", words, 0x0, 1, 3, 0, XOBA_STATUS_ArgNotSupported, 0},
        {"unit 1 below a 16-bit MAU", words, 0x0, 1, 1, 0, XOBA_STATUS_ArgNotSupported, 0},
        {"unit 16 is multiple 8", words, 0x0, 1, 16, 0, XOBA_STATUS_OK, 1},
        {"unit 32 is multiple 16", words, 0x0, 1, 32, 0, XOBA_STATUS_ArgNotSupported, 0},
        {"gap", bytes, 0x300, 1, 1, 0, XOBA_STATUS_IllegalArgument, 0},
        {"write-only block", bytes, 0x500, 1, 1, 0, XOBA_STATUS_PermissionDenied, 0},
        {"read-only block", bytes, 0x400, 2, 1, 0, XOBA_STATUS_OK, 2},
        // Only the start address is checked against the blocks: the rest of
        // a transfer goes to the host unit by unit, whatever block it meets.
        {"runs into the next block", bytes, 0x1fe, 4, 1, 0, XOBA_STATUS_OK, 4},
        {"runs past a block into a gap", bytes, 0x2fe, 4, 1, 0, XOBA_STATUS_OK, 4},
        {"unit straddles the end", bytes, 0x2fe, 1, 4, 0, XOBA_STATUS_OK, 1},
        {"runs into a block without the right", bytes, 0x4fe, 4, 1, 0, XOBA_STATUS_OK, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t actual = 99;
        EXPECT_EQ(read(c.space, c.address, c.units, c.unit, actual, c.overlay), c.status);
        // The count starts at 99, so a refused request must store 0 and may not leave the variable
        // alone.
        EXPECT_EQ(actual, c.actual);
        // Does nothing for refused rows. The index adds bytes to an address, which also fits the
        // 16-bit rows because they start at address 0.
        for (uint32_t i = 0; i < c.actual * c.unit; ++i)
            ASSERT_EQ(buffer[i], mem.bytes[c.address + i]) << i;
    }
    uint32_t actual = 0;
    EXPECT_EQ(xoba->XOBAMemRead(addr(bytes, 0x100), 1, 1, nullptr, &actual, 0), XOBA_STATUS_IllegalArgument);
    uint8_t one = 0;
    // The rights work the other way round for writes: rom refuses and wo accepts.
    EXPECT_EQ(xoba->XOBAMemWrite(addr(bytes, 0x400), 1, 1, &one, &actual, 0), XOBA_STATUS_PermissionDenied);
    EXPECT_EQ(xoba->XOBAMemWrite(addr(bytes, 0x500), 1, 1, &one, &actual, 0), XOBA_STATUS_OK);
}

TEST_F(MemoryAccess, OneHostCallPerUnit)
{
    uint32_t actual = 0;
    ASSERT_EQ(read(bytes, 0x100, 4, 4, actual), XOBA_STATUS_OK);
    using C = RecordingMemory::Call;
    // The address advances by the unit size, and the host gets all 4 bytes of a unit in one call.
    EXPECT_EQ(
        mem.calls,
        (std::vector<C>{
            {false, bytes, 0x100, 4}, {false, bytes, 0x104, 4}, {false, bytes, 0x108, 4}, {false, bytes, 0x10C, 4}}));
    // Byte units, past the end of a block and into a gap: still one call each.
    mem.calls.clear();
    // 0x2f0 to 0x30f: the first 16 bytes lie in block b, the other 16 in the gap behind it.
    ASSERT_EQ(read(bytes, 0x2f0, 0x20, 1, actual), XOBA_STATUS_OK);
    std::vector<C> want;
    for (uint64_t a = 0x2f0; a < 0x310; ++a)
        want.push_back({false, bytes, a, 1});
    EXPECT_EQ(mem.calls, want);
    mem.calls.clear();
    std::vector<uint8_t> image(0x100, 0x5A);
    ASSERT_EQ(xoba->XOBAMemWrite(addr(bytes, 0x100), 0x100, 1, image.data(), &actual, 0), XOBA_STATUS_OK);
    EXPECT_EQ(actual, 0x100u);
    ASSERT_EQ(mem.calls.size(), 0x100u);
    for (size_t i = 0; i < mem.calls.size(); ++i)
        EXPECT_EQ(mem.calls[i], (C{true, bytes, 0x100 + i, 1}));
    // The last byte of the transfer, 0x100 + 0x100 - 1.
    EXPECT_EQ(mem.bytes[0x1ff], 0x5A);
}

TEST_F(MemoryAccess, AFailedUnitReachesTheHostOnceAndEndsTheWrite)
{
    // Five units, 0x100 to 0x104, succeed before this address is reached.
    mem.failAt = {0x105};
    std::vector<uint8_t> image(16, 0x77);
    uint32_t actual = 0;
    ASSERT_EQ(xoba->XOBAMemWrite(addr(bytes, 0x100), 16, 1, image.data(), &actual, 0), XOBA_STATUS_GeneralError);
    EXPECT_EQ(actual, 5u);
    EXPECT_EQ(lastError(), "memory {0, 0x105}: write error");
    using C = RecordingMemory::Call;
    std::vector<C> want;
    // The bound is inclusive: the failing address is handed to the host once, with no second try,
    // and nothing after it is.
    for (uint64_t a = 0x100; a <= 0x105; ++a)
        want.push_back({true, bytes, a, 1});
    EXPECT_EQ(mem.calls, want);
    // A write that fails midway still triggers a refresh, since memory has changed by then.
    EXPECT_EQ(listener.refreshes, std::vector<uint32_t>{1});
}

TEST_F(MemoryAccess, FailuresKeepTheUnitsDone)
{
    // With 4-byte units this is the start of the third one, so two are complete: 0x100 and 0x104.
    mem.failAt = {0x108};
    uint8_t data[16] = {};
    uint32_t actual = 0;
    ASSERT_EQ(xoba->XOBAMemWrite(addr(bytes, 0x100), 4, 4, data, &actual, 0), XOBA_STATUS_GeneralError);
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(lastError(), "memory {0, 0x108}: write error");
    EXPECT_EQ(listener.refreshes, std::vector<uint32_t>{1});
    // A failing byte inside a run: the count still names the unit.
    mem.failAt = {0x10A};
    ASSERT_EQ(read(bytes, 0x100, 16, 1, actual), XOBA_STATUS_GeneralError);
    EXPECT_EQ(actual, 10u);
    EXPECT_EQ(lastError(), "memory {0, 0x10a}: read error");

    // Without a debug point: writes refused before any host call, reads finish.
    mem.failAt.clear();
    RecordingControl control;
    control.debuggable = false;
    target->set_control_if(&control);
    mem.calls.clear();
    EXPECT_EQ(xoba->XOBAMemWrite(addr(bytes, 0x100), 1, 4, data, &actual, 0), XOBA_STATUS_GeneralError);
    EXPECT_EQ(actual, 0u);
    EXPECT_TRUE(mem.calls.empty());
    EXPECT_EQ(lastError(), "target 'sys.core' not at debug point");
    // Unlike the write, the read runs to its end: all 4 units are delivered, and only the status
    // tells that there was no debug point. Callers must not discard the data on the status alone.
    EXPECT_EQ(read(bytes, 0x100, 4, 4, actual), XOBA_STATUS_GeneralError);
    EXPECT_EQ(actual, 4u);
}

// Reads across the highest 64-bit address. Units start at ...F8 and ...FC; the next address would
// overflow to 0, which has to count as a failure and not as a valid location.
TEST_F(MemoryAccess, EndOfTheAddressRangeDoesNotWrap)
{
    auto& t = *target;
    uint32_t top = t.add_space("top", "", 8, ~uint64_t(0), 0, false, false, 0);
    t.add_block("end", "", ~uint64_t(0) - 0xF, ~uint64_t(0), pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    // Address 0 is deliberately inside a readable block, so a wrapped access would not be stopped
    // for lack of a block.
    t.add_block("start", "", 0, 0xF, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    mem.anyAddress = true;
    mem.calls.clear();
    uint32_t actual = 0;
    std::vector<uint8_t> data(64);
    EXPECT_EQ(xoba->XOBAMemRead(addr(top, ~uint64_t(0) - 7), 4, 4, data.data(), &actual, 0), XOBA_STATUS_GeneralError);
    EXPECT_EQ(actual, 2u); // the third unit would wrap to address 0
    EXPECT_EQ(lastError(), "memory {" + std::to_string(top) + ", 0x0}: read error");
    // The third unit is refused by the target itself; the host never sees address 0.
    EXPECT_EQ(mem.calls.size(), 2u);
    for (const auto& c : mem.calls)
        EXPECT_GE(c.address, ~uint64_t(0) - 0xF);
}
