// The sample core's debug interface on its own: no engine, no kernel.
#include "examples/toy/ToyCore.h"
#include "support/FakeXOBAExecEngine.h"
#include "support/QuietXOBACallback.h"
#include "interfaces/yrb/ComponentTraceInterface.h"
#include "interfaces/yrb/EventClass.h"
#include "interfaces/yrb/TraceSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises the sample core's own debug interface by direct calls, in three layers. The base
// fixture reads and writes registers and memory and sends bypass commands, with the core stepped
// by hand where a program has to run. A trace listener turns events into text lines that are
// compared whole. The run control fixture adds a pretend engine and asks the interface before each
// instruction whether to hold, so breakpoints and steps can be followed without a simulation
// thread. There a stop has to be signalled to the engine before the next continue or step is
// requested.
class StringRecorder : public pyxtest::QuietXOBACallback {
public:
    void doString(const char* s) override { text += s; }
    std::string text;
};

// GoogleTest builds a new fixture for each test, so every test starts with a fresh core and no
// program loaded. core has to come before x, which refers to the interface inside it.
struct ToyCoreDebug : testing::Test {
    toy::ToyCore core{"top:core0", nullptr, {{"id_text", "toy4 sample core #0 of four"}}};
    mdlapi::XOBA& x = core.xoba();

    // Fetches the interface's error text for failure messages. buf starts as an empty string, so
    // the result is well formed even if the call writes nothing.
    std::string error()
    {
        char buf[256] = "";
        uint32_t n = 0;
        x.XOBAXfaceGetError(sizeof buf, &n, buf);
        return buf;
    }
    // Builds a zeroed request for one 16-byte slice of a register. Registers of up to 128 bits fit
    // in slice 0; the 256-bit ID also needs slice 1.
    mdlapi::XOBAReg_t reg(uint32_t number, uint16_t slice = 0)
    {
        mdlapi::XOBAReg_t r{};
        r.regNumber = number;
        r.offset128 = slice;
        return r;
    }
};

// Returns the first 8 bytes in host order, the whole value for a register of up to 64 bits and
// half of V0.
uint64_t low64(const mdlapi::XOBAReg_t& r)
{
    uint64_t v = 0;
    std::memcpy(&v, r.bytes, 8);
    return v;
}

} // namespace

TEST_F(ToyCoreDebug, OneGroupOfTenRegistersWithPsrAsCompound)
{
    mdlapi::XOBARegGroup_t g{};
    uint32_t n = 0;
    ASSERT_EQ(x.XOBARegGetGroups(0, 1, &n, &g), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(g.name, "Core");
    // Two slots more than the group claims, so that a map with additional registers would show up
    // as a larger n instead of being cut off at the group's count.
    std::vector<mdlapi::XOBARegInfo_t> regs(g.numRegsInGroup + 2);
    ASSERT_EQ(x.XOBARegGetMap(0, 0, static_cast<uint32_t>(regs.size()), &n, regs.data()), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(n, 10u);
    const char* names[] = {"R0", "R1", "R2", "R3", "PC", "PSR", "N", "Z", "V0", "ID"};
    const uint32_t bits[] = {32, 32, 32, 32, 64, 32, 1, 1, 128, 256};
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_STREQ(regs[i].name, names[i]);
        EXPECT_EQ(regs[i].bitsWide, bits[i]) << names[i];
        EXPECT_EQ(regs[i].regNumber, i);
    }
    EXPECT_EQ(regs[5].details.type, mdlapi::XOBA_REGTYPE_Compound);
    uint32_t parts[4] = {};
    ASSERT_EQ(x.XOBARegGetCompound(5, 0, 4, &n, parts), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(parts[0], 6u); // N
    EXPECT_EQ(parts[1], 7u); // Z
    // paging past the end lists nothing
    EXPECT_EQ(x.XOBARegGetMap(0, 10, 4, &n, regs.data()), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(ToyCoreDebug, RegisterWritesReadBackAndFlagsFollowPsr)
{
    // The PC value needs more than 32 bits, so a truncated write would show. PSR comes last and
    // uses bit 31 alone, because the other bits of the word have no flag to hold them; the checks
    // after the loop rely on that final value.
    struct Case {
        uint32_t reg;
        uint64_t value;
    } cases[] = {{0, 0xdeadbeef}, {3, 7}, {4, 0x123456789abcULL}, {5, 0x80000000}};
    for (const Case& c : cases) {
        mdlapi::XOBAReg_t w = reg(c.reg);
        std::memcpy(w.bytes, &c.value, 8);
        uint32_t n = 0;
        ASSERT_EQ(x.XOBARegWrite(1, &w, &n, 0), mdlapi::XOBA_STATUS_OK) << c.reg;
        mdlapi::XOBAReg_t r = reg(c.reg);
        ASSERT_EQ(x.XOBARegRead(1, &r, &n, 0), mdlapi::XOBA_STATUS_OK);
        EXPECT_EQ(low64(r), c.value) << c.reg;
    }
    // The register write must have reached the core's own flags: 0x80000000 has bit 31 set and bit
    // 30 clear, so n is true and z false.
    EXPECT_TRUE(core.state().n);
    EXPECT_FALSE(core.state().z);
    EXPECT_EQ(x.XOBAGetPC(), 0x123456789abcULL);

    // all 128 bits of V0
    mdlapi::XOBAReg_t v = reg(8);
    // Sixteen different bytes, 0xA0 to 0xAF, so that swapped halves or a copy of the lower 64 bits
    // alone cannot compare equal.
    for (int i = 0; i < 16; ++i)
        v.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    uint32_t n = 0;
    ASSERT_EQ(x.XOBARegWrite(1, &v, &n, 0), mdlapi::XOBA_STATUS_OK);
    mdlapi::XOBAReg_t back = reg(8);
    ASSERT_EQ(x.XOBARegRead(1, &back, &n, 0), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(std::memcmp(back.bytes, v.bytes, 16), 0);
}

TEST_F(ToyCoreDebug, IdTextComesInTwoSlicesAndIsReadOnly)
{
    mdlapi::XOBAReg_t r[2] = {reg(9, 0), reg(9, 1)};
    uint32_t n = 0;
    ASSERT_EQ(x.XOBARegRead(2, r, &n, 0), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(n, 2u);
    // The first slice holds 16 characters with no terminator, so the length is given explicitly
    // and the text is cut at the first zero after joining.
    std::string text(reinterpret_cast<const char*>(r[0].bytes), 16);
    text += std::string(reinterpret_cast<const char*>(r[1].bytes), 16);
    EXPECT_EQ(text.substr(0, text.find('\0')), "toy4 sample core #0 of four");
    mdlapi::XOBAReg_t w = reg(9);
    EXPECT_EQ(x.XOBARegWrite(1, &w, &n, 0), mdlapi::XOBA_STATUS_PermissionDenied);
    // n still held 2 from the read above, so 0 shows that the refused write reset the count.
    EXPECT_EQ(n, 0u);
}

TEST_F(ToyCoreDebug, RegistersBeyondTheTableEndTheCallAndSlicesBeyondARegisterReadZero)
{
    struct Case {
        uint32_t reg;
        uint16_t slice;
        mdlapi::XOBAReturn_t status;
        uint32_t count;
    } cases[] = {{10, 0, mdlapi::XOBA_STATUS_OK, 0}, // beyond the table: OK, nothing read
                 {0xFFFFFFFF, 0, mdlapi::XOBA_STATUS_OK, 0},
                 {0, 1, mdlapi::XOBA_STATUS_OK, 1},
                 {9, 2, mdlapi::XOBA_STATUS_OK, 1}};
    // With every bit of R0 set, a slice beyond the register that leaked part of the value would
    // not read as zero.
    core.state().r[0] = 0xFFFFFFFF;
    for (const Case& c : cases) {
        mdlapi::XOBAReg_t r = reg(c.reg, c.slice);
        // The pattern makes sure that zeros found afterwards were written by the call, and n = 7
        // does the same for the count. When nothing is read, the bytes are not checked.
        std::memset(r.bytes, 0x5A, sizeof r.bytes);
        uint32_t n = 7;
        EXPECT_EQ(x.XOBARegRead(1, &r, &n, 0), c.status) << c.reg << "/" << c.slice;
        EXPECT_EQ(n, c.count);
        if (c.count == 1) {
            for (uint8_t b : r.bytes)
                EXPECT_EQ(b, 0) << c.reg << "/" << c.slice;
        }
    }
}

TEST_F(ToyCoreDebug, MemoryAccessStopsAtTheEndAndWantsByteUnits)
{
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t n = 0;
    // Memory ends at 65535, so of the 8 bytes from 65532 four fit. They are written and counted
    // although the call reports an error, and the reads below rely on their being there.
    EXPECT_EQ(x.XOBAMemWrite({0, {0, 65532}}, 8, 1, data, &n, 0), mdlapi::XOBA_STATUS_GeneralError);
    EXPECT_EQ(n, 4u);
    uint8_t out[8] = {};
    // Six bytes remain from 65530. The first two precede the write above, so out[2] is address
    // 65532 and holds the first byte written, 1.
    EXPECT_EQ(x.XOBAMemRead({0, {0, 65530}}, 8, 1, out, &n, 0), mdlapi::XOBA_STATUS_GeneralError);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(out[2], 1);
    // the blocks take units of 1, 2 and 4 bytes, not 8
    EXPECT_EQ(x.XOBAMemRead({0, {0, 65530}}, 2, 2, out, &n, 0), mdlapi::XOBA_STATUS_OK);
    // Two units of 2 bytes cover 65530 to 65533, which puts the second written byte, 2, in out[3].
    EXPECT_EQ(out[3], 2);
    EXPECT_NE(x.XOBAMemRead({0, {0, 0}}, 1, 8, out, &n, 0), mdlapi::XOBA_STATUS_OK);
    // The 1 is the memory space, and the core has space 0 alone. Such a request is refused
    // outright, unlike one that starts inside memory and runs past its end.
    EXPECT_EQ(x.XOBAMemRead({0, {1, 0}}, 4, 1, out, &n, 0), mdlapi::XOBA_STATUS_ArgNotSupported);
    // An address far beyond the end is refused before any byte moves, so n is 0. Starting at the
    // largest 64-bit value, address plus length would wrap round.
    EXPECT_EQ(x.XOBAMemRead({0, {0, UINT64_MAX}}, 4, 1, out, &n, 0), mdlapi::XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(n, 0u);
}

TEST_F(ToyCoreDebug, LoadAppThroughTheBypassThenStepsWriteToTheStringCallback)
{
    StringRecorder rec;
    char all[16];
    std::memset(all, 1, sizeof all);
    ASSERT_EQ(x.XOBAXfaceAddCallback(&rec, all), mdlapi::XOBA_STATUS_OK);
    const std::string cmd = std::string("LoadApp:") + PYX_TOY_PROGRAMS + "/hello.elf";
    char response[1024];
    // The length includes the terminating zero, since a command without one inside its given
    // length is rejected.
    ASSERT_EQ(x.XOBAXfaceBypass(static_cast<uint32_t>(cmd.size() + 1), cmd.c_str(), sizeof response, response),
              mdlapi::XOBA_STATUS_OK)
        << error();
    // a step by count does one instruction at a time
    EXPECT_EQ(x.XOBAExecSingleStep(2, 0, 0), mdlapi::XOBA_STATUS_ArgNotSupported);
    // The debug interface refused to step without a count of one, so the core is stepped directly;
    // its output still has to reach the registered callback.
    ASSERT_TRUE(core.step());
    ASSERT_TRUE(core.step());
    EXPECT_EQ(rec.text, "Hello from the toy core\n");
    uint64_t count = 0;
    x.XOBAGetInstructionCount(count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(x.XOBAXfaceRemoveCallback(&rec), mdlapi::XOBA_STATUS_OK);
    // The first removal took the callback out, so a second one has nothing to remove and is
    // reported as an illegal argument.
    EXPECT_EQ(x.XOBAXfaceRemoveCallback(&rec), mdlapi::XOBA_STATUS_IllegalArgument);
}

TEST_F(ToyCoreDebug, BypassReadsOnlyTheGivenLengthAndNamesWhatFailed)
{
    const char unterminated[4] = {'L', 'o', 'a', 'd'};
    char response[8];
    EXPECT_EQ(x.XOBAXfaceBypass(4, unterminated, sizeof response, response), mdlapi::XOBA_STATUS_IllegalArgument);
    // The prefix is valid and a path has begun, but none of the 9 bytes is a terminator. The
    // command must be refused on its length, not completed with whatever lies behind the array.
    const char loadUnterminated[9] = {'L', 'o', 'a', 'd', 'A', 'p', 'p', ':', 'x'};
    EXPECT_EQ(x.XOBAXfaceBypass(9, loadUnterminated, sizeof response, response), mdlapi::XOBA_STATUS_IllegalArgument);
    const char missing[] = "LoadApp:/nonexistent/file.elf";
    EXPECT_EQ(x.XOBAXfaceBypass(sizeof missing, missing, sizeof response, response), mdlapi::XOBA_STATUS_GeneralError);
    EXPECT_NE(error().find("nonexistent"), std::string::npos) << error();
}

TEST_F(ToyCoreDebug, OneMemorySpaceWithRomAndRamHalves)
{
    mdlapi::XOBAMemSpaceInfo_t space{};
    uint32_t n = 0;
    ASSERT_EQ(x.XOBAMemGetSpaces(0, 4, &n, &space), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(space.name, "mem");
    EXPECT_EQ(space.bitsPerMau, 8u);
    EXPECT_EQ(space.maxAddress, 65535u);
    mdlapi::XOBAMemBlockInfo_t blocks[3] = {};
    ASSERT_EQ(x.XOBAMemGetBlocks(0, 0, 3, &n, blocks), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(blocks[0].name, "ROM");
    // endAddr is inclusive, so adding 1 shows that the blocks meet without gap or overlap.
    EXPECT_EQ(blocks[0].endAddr + 1, blocks[1].startAddr);
    EXPECT_EQ(blocks[0].readWrite, mdlapi::XOBA_MEM_ReadOnly);
    EXPECT_EQ(blocks[1].endAddr, 65535u);
    EXPECT_EQ(blocks[1].readWrite, mdlapi::XOBA_MEM_ReadWrite);
    // no space 1: no blocks
    EXPECT_EQ(x.XOBAMemGetBlocks(1, 0, 3, &n, blocks), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
}

namespace {

struct TraceListener {
    std::vector<std::string> lines;

    // Renders an event as the source's name followed by its fields, separated by spaces. It is
    // static because it is registered as a plain function; u carries the listener that attach
    // passed in.
    static void onEvent(void* u, const YRB::v1::EventClass* c, const YRB::v1::EventRecord* r)
    {
        const char* base = reinterpret_cast<const char*>(r);
        std::string line = c->getTraceSource()->getName();
        for (uint8_t k = 0; k < c->getNumFields(); ++k) {
            const YRB::v1::EventFieldType* f = c->getField(k);
            line += " ";
            if (f->getType() == YRB::v1::TYPE_STRING) {
                // The characters of a string field lie in the record itself at the field's offset
                // and are read up to their terminator.
                line += base + c->getFieldOffset(k);
            } else {
                // Fields may be narrower than 8 bytes, so v starts at zero and the copy fills its
                // low end on a little-endian host: a one-byte 127 prints as "127".
                uint64_t v = 0;
                std::memcpy(&v, base + c->getFieldOffset(k), f->getSize());
                line += std::to_string(v);
            }
        }
        static_cast<TraceListener*>(u)->lines.push_back(line);
    }

    // Finds a source by name and subscribes this listener to it. The ASSERT lines end attach
    // alone, not the calling test; the address of the listener is handed over, so it must stay in
    // place while the core steps.
    void attach(mdlapi::XOBA& x, const char* source)
    {
        auto* t =
            static_cast<YRB::v1::ComponentTraceInterface*>(x.ObtainInterface("ComponentTraceInterface1", 2, nullptr));
        ASSERT_NE(t, nullptr);
        YRB::v1::TraceSource* s = t->getTraceSourceByName(source);
        ASSERT_NE(s, nullptr) << source;
        // Selects every field of the source with one bit each: three fields give (1 << 3) - 1 = 7.
        YRB::v1::EventClass* c = s->createEventClass((1u << s->getNumFields()) - 1);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->registerCallback(&TraceListener::onEvent, this), YRB::v1::E_ok);
    }
};

} // namespace

TEST_F(ToyCoreDebug, InstructionAndExitTraceSources)
{
    TraceListener inst, exitCode;
    // Both listeners are attached before the first step, so the lines compared below hold the run
    // from its first instruction.
    inst.attach(x, "INST");
    exitCode.attach(x, "ArchMsg.Error.exit_code");
    std::string error;
    ASSERT_TRUE(core.loadApp(std::string(PYX_TOY_PROGRAMS) + "/exit.elf", error)) << error;
    while (core.step()) {
    }
    // The HALT line is present although the step that executed it returned false, so the event is
    // raised for the halting instruction as well.
    EXPECT_EQ(inst.lines, (std::vector<std::string>{"INST 0 1 ADDI", "INST 4 127 HALT"}));
    EXPECT_EQ(exitCode.lines, (std::vector<std::string>{"ArchMsg.Error.exit_code 42 HALT HALT instruction"}));
}

TEST_F(ToyCoreDebug, InvalidWordHaltsWith255AndSaysWhy)
{
    TraceListener exitCode;
    exitCode.attach(x, "ArchMsg.Error.exit_code");
    // No program was loaded, so the very first step meets the invalid word and must report that
    // the core stopped.
    EXPECT_FALSE(core.step()); // memory is zero: opcode 0 is no instruction
    EXPECT_EQ(core.exitCode(), 255u);
    EXPECT_EQ(exitCode.lines, (std::vector<std::string>{"ArchMsg.Error.exit_code 255 invalid invalid instruction"}));
}

namespace {

// Keeps mode changes in the order they arrive, each with its breakpoint number, so a test can
// check both the sequence and which breakpoint caused a stop.
class ModeRecorder : public StringRecorder {
public:
    void modeChange(uint32_t mode, uint32_t bpt) override { modes.emplace_back(mode, bpt); }
    std::vector<std::pair<uint32_t, uint32_t>> modes;
};

// The core against a pretend engine, run the way its thread runs it: an
// instruction at a time while nothing holds it at the boundary.
struct ToyCoreRunControl : ToyCoreDebug {
    pyxtest::FakeXOBAExecEngine engine;
    ModeRecorder rec;
    // The same interface as x under its concrete type, which gives access to connectEngine,
    // holdBeforeInstruction and stepBreakpoint.
    toy::ToyXOBA& tx = core.xoba();

    // Connects the engine and registers the recorder before any test body runs, so every mode
    // change a test causes is recorded.
    ToyCoreRunControl()
    {
        tx.connectEngine(&engine.xobaExec, &engine.simExec);
        char all[16];
        std::memset(all, 1, sizeof all);
        x.XOBAXfaceAddCallback(&rec, all);
    }
    void load(const char* name)
    {
        std::string e;
        ASSERT_TRUE(core.loadApp(std::string(PYX_TOY_PROGRAMS) + "/" + name + ".elf", e)) << e;
    }
    // Instructions executed until the core holds or halts.
    uint64_t drive()
    {
        // The result is a difference of instruction counts, not the loop index, because HALT is
        // counted although its step returns false and leaves the loop. Driving from the HALT of
        // "exit" therefore gives 1, not 0.
        const uint64_t before = core.instructionCount();
        // The hold is asked for before each instruction with the current address and count, so a
        // held core executes nothing and drive returns 0. The limit of 100000 ends a program that
        // neither holds nor halts.
        for (int i = 0; i < 100000 && !tx.holdBeforeInstruction(core.state().pc, core.instructionCount()); ++i)
            if (!core.step())
                break;
        return core.instructionCount() - before;
    }
    // Sets an enabled breakpoint on an address and returns its number. The rest of the request is
    // zero, and id starts at 0, a value the first breakpoint test rejects as a failed set.
    uint32_t setProgramBreakpoint(uint64_t address)
    {
        mdlapi::XOBABptRequest_t b{};
        b.type = mdlapi::XOBA_BPT_PROGRAM;
        b.enabled = 1;
        b.address.location.address = address;
        uint32_t id = 0;
        EXPECT_EQ(x.XOBABptSet(&b, &id), mdlapi::XOBA_STATUS_OK) << error();
        return id;
    }
};

} // namespace

TEST_F(ToyCoreRunControl, ProgramBreakpointBeforeHaltGivesOneBptThenTheRunPassesIt)
{
    load("exit"); // ADDI at 0, HALT at 4
    const uint32_t id = setProgramBreakpoint(4);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(x.XOBAExecContinue(), mdlapi::XOBA_STATUS_OK);
    // ADDI at 0 runs, then the core is held at 4 before HALT executes, which is why it has not
    // halted yet.
    EXPECT_EQ(drive(), 1u);
    EXPECT_EQ(x.XOBAGetPC(), 4u);
    EXPECT_FALSE(core.halted());
    EXPECT_EQ(engine.simStops.load(), 1);
    std::vector<std::pair<uint32_t, uint32_t>> want{{mdlapi::XOBA_EXECMODE_Run, 0}, {mdlapi::XOBA_EXECMODE_Bpt, id}};
    EXPECT_EQ(rec.modes, want);
    // held until the debugger runs it again
    EXPECT_EQ(drive(), 0u);
    // The stop requested by the hit has to be completed before the core can be continued from it.
    engine.enterStop();
    ASSERT_EQ(x.XOBAExecContinue(), mdlapi::XOBA_STATUS_OK);
    // The continue has to get past the breakpoint it stands on, so HALT runs. The stop count stays
    // at 1 because this is no second hit.
    EXPECT_EQ(drive(), 1u);
    EXPECT_TRUE(core.halted());
    EXPECT_EQ(core.exitCode(), 42u);
    EXPECT_EQ(engine.simStops.load(), 1);
    size_t bpts = 0;
    for (auto& m : rec.modes)
        bpts += m.first == mdlapi::XOBA_EXECMODE_Bpt;
    EXPECT_EQ(bpts, 1u);
}

TEST_F(ToyCoreRunControl, DisabledOrClearedBreakpointsDoNotHold)
{
    load("exit");
    const uint32_t a = setProgramBreakpoint(4);
    ASSERT_EQ(x.XOBABptConfigure(a, mdlapi::XOBA_BPT_Disable), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(x.XOBAExecContinue(), mdlapi::XOBA_STATUS_OK);
    // With the breakpoint disabled both ADDI and HALT run in one go, and the engine is not asked
    // to stop.
    EXPECT_EQ(drive(), 2u);
    EXPECT_TRUE(core.halted());
    EXPECT_EQ(engine.simStops.load(), 0);
}

TEST_F(ToyCoreRunControl, StepAfterStepByCountEachDoOneInstruction)
{
    load("loop");
    std::vector<uint64_t> pcs;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        pcs.push_back(x.XOBAGetPC());
        ASSERT_EQ(x.XOBAExecSingleStep(1, 0, 0), mdlapi::XOBA_STATUS_OK);
        EXPECT_EQ(drive(), 1u);
        // Each step asks the engine for exactly one stop, so the total is 1, 2 and 3 after the
        // three rounds.
        EXPECT_EQ(engine.simStops.load(), i + 1);
        // the engine stops: the step is over and the next one is accepted
        engine.enterStop();
        EXPECT_EQ(tx.stepBreakpoint, 0xFFFFFFFFu);
    }
    EXPECT_EQ(core.instructionCount(), 3u);
    EXPECT_NE(pcs[0], x.XOBAGetPC());
}

// A step executes one instruction wherever the core is held: at the held
// start on a breakpoint, and at a breakpoint that the previous step reached.
// Neither is a hit.
TEST_F(ToyCoreRunControl, StepsFromBreakpointAddressesEachDoOneInstruction)
{
    load("loop"); // ADDI at 0, 4 and 8, then BNZ at 12
    setProgramBreakpoint(0);
    setProgramBreakpoint(4);
    uint64_t count = 0;
    // The first step leaves the breakpoint at 0 and lands on the one at 4, the second leaves 4,
    // and the third starts at 8, where there is none. Each must execute its instruction.
    for (uint64_t want : {4u, 8u, 12u}) {
        SCOPED_TRACE(want);
        ASSERT_EQ(x.XOBAExecSingleStep(1, 0, 0), mdlapi::XOBA_STATUS_OK);
        EXPECT_EQ(drive(), 1u);
        EXPECT_EQ(core.instructionCount(), ++count);
        EXPECT_EQ(x.XOBAGetPC(), want);
        engine.enterStop();
    }
    for (const auto& m : rec.modes)
        EXPECT_NE(m.first, mdlapi::XOBA_EXECMODE_Bpt);
}

// A continue from the breakpoint that a step reached goes on as after the
// breakpoint's own hit: it stops there again only when it comes round.
TEST_F(ToyCoreRunControl, AContinueFromABreakpointAStepReachedPassesItOnce)
{
    load("loop"); // the outer loop comes back to 4 after 10001 instructions
    const uint32_t id = setProgramBreakpoint(4);
    ASSERT_EQ(x.XOBAExecSingleStep(1, 0, 0), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(drive(), 1u);
    engine.enterStop();
    ASSERT_EQ(x.XOBAExecContinue(), mdlapi::XOBA_STATUS_OK);
    // The breakpoint at the starting address is passed once and holds when the loop returns to it.
    // 10001 is well below drive's limit of 100000, so the run ended by the hold and not by the
    // limit.
    EXPECT_EQ(drive(), 10001u);
    EXPECT_EQ(x.XOBAGetPC(), 4u);
    ASSERT_FALSE(rec.modes.empty());
    EXPECT_EQ(rec.modes.back(), std::make_pair(uint32_t(mdlapi::XOBA_EXECMODE_Bpt), id));
}
