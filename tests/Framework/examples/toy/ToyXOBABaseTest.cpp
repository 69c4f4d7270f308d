// The sample core described through the default debug base (register table,
// ROM and RAM blocks): its answers after N instructions against the
// independent interpreter, the ROM against the image bytes objcopy gives.
#include "debug/xoba/XOBABase.h"
#include "examples/toy/ToyCore.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace mdlapi;

// Checks the debug view of the sample core against sources that share none of its code: a Python
// interpreter and objcopy. DescribedCore hands the core's live state to a debug base through
// pointers and callbacks, so a test steps the core directly and then reads the result back through
// the base. The interpreter runs as a child process, and its answers are compared as text. A
// program has to be loaded before the first step, and each run needs the same step count on both
// sides.
const std::string programs = PYX_TOY_PROGRAMS;
const std::string peers = std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers";

std::string program(const std::string& name) { return programs + "/" + name + ".elf"; }

// What the interpreter predicts after steps instructions, as "key value" lines.
std::map<std::string, std::string> predict(const std::string& name, uint64_t steps, uint64_t dumpAt, uint64_t dumpLen)
{
    // The interpreter prints one JSON object; the second Python process flattens it to a line per
    // key with lists joined by spaces, so no JSON parser is needed here. A list pcs of 0, 4, 8
    // arrives as "pcs 0 4 8".
    const std::string cmd = "/usr/bin/python3 '" + peers + "/toy4.py' '" + program(name) + "' --steps " +
        std::to_string(steps) + " --dump " + std::to_string(dumpAt) + " " + std::to_string(dumpLen) +
        " | /usr/bin/python3 -c 'import json,sys\n"
        "d=json.load(sys.stdin)\n"
        "for k,v in d.items():\n"
        "    print(k, \" \".join(map(str, v)) if isinstance(v, list) else v)'";
    pyxtest::CommandResult r = pyxtest::runCommand(cmd);
    // A shell pipeline returns the status of its last command. An interpreter that dies without
    // output still fails here, because json.load rejects empty input.
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        // Splits at the first space, so a joined list stays whole in the value. A line without a
        // space becomes a key with an empty value.
        out[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return out;
}

// The core's state and memory, described to a debug base the way a
// generated component does it.
struct DescribedCore {
    // The tests use these ids both as regNumber and as indexes into the list of all registers, so
    // they must match the order in which the constructor adds the registers, with R0 to R3 at 0 to
    // 3 and PC at 4.
    static constexpr uint32_t kPSR = 5, kN = 6, kZ = 7, kV0 = 8, kID = 9;
    // Must be declared before xoba, whose initializer takes a reference to this core's state. The
    // text has 27 characters, more than one 16-byte register slice holds, so reading it back needs
    // two slices.
    toy::ToyCore core{"top:core0", nullptr, {{"id_text", "toy4 sample core #0 of four"}}};
    // The PSR fields have no access of their own: RegisterRead and
    // RegisterWrite serve them with PSR's id.
    struct Base : vq::XOBABase {
        explicit Base(toy::ToyState& st) : vq::XOBABase("top.core0", nullptr), s(st) {}
        XOBAReturn_t RegisterRead(uint32_t id, uint64_t* v, bool se) override
        {
            if (id != kPSR)
                return vq::XOBABase::RegisterRead(id, v, se);
            // The layout must agree with PSR's own read function and with the bit positions 31 and
            // 30 given to the fields. With n set and z clear the word is 0x80000000, from which N
            // reads 1 and Z reads 0.
            v[0] = (uint64_t(s.n) << 31) | (uint64_t(s.z) << 30);
            return XOBA_STATUS_OK;
        }
        toy::ToyState& s;
    } xoba{core.state()};

    // The storage pointers and lambdas set up here refer to this object's own core, so a
    // DescribedCore has to stay where it was built: a copy would still read the first object's
    // state.
    DescribedCore()
    {
        toy::ToyState& s = core.state();
        const char* names[] = {"R0", "R1", "R2", "R3"};
        for (uint32_t i = 0; i < 4; ++i)
            add(names[i], i, 32, [&s, i](vq::RegisterDescription& d) { d.storage = &s.r[i]; });
        add("PC", 4, 64, [&s](vq::RegisterDescription& d) {
            d.storage = &s.pc;
            d.display = XOBA_REGTYPE_PC;
        });
        add("PSR", kPSR, 32, [&s](vq::RegisterDescription& d) {
            // The core keeps the flags as separate members, so the word is put together on each
            // read; bits 29 to 0 read as zero.
            d.readRegister = [&s](uint32_t, uint64_t* v, bool) -> vq::AccessFuncResult {
                v[0] = (uint64_t(s.n) << 31) | (uint64_t(s.z) << 30);
                return 0;
            };
            // Takes bits 31 and 30 and drops the rest: writing 0xC0000001 sets both flags and
            // reads back as 0xC0000000.
            d.writeRegister = [&s](uint32_t, uint64_t* v, bool) -> vq::AccessFuncResult {
                s.n = (v[0] >> 31) & 1;
                s.z = (v[0] >> 30) & 1;
                return 0;
            };
        });
        // Added between PSR and V0 so that the fields get numbers 6 and 7, which the compound
        // check expects as PSR's parts. No id is passed, so moving these calls would shift the
        // numbers.
        xoba.AddRegisterField("N", kPSR, 1, XOBA_REGTYPE_BOOL, "negative", 31, 0, nullptr, 0, nullptr);
        xoba.AddRegisterField("Z", kPSR, 1, XOBA_REGTYPE_BOOL, "zero", 30, 0, nullptr, 0, nullptr);
        add("V0", kV0, 128, [&s](vq::RegisterDescription& d) {
            d.readRegister = [&s](uint32_t, uint64_t* v, bool) -> vq::AccessFuncResult {
                std::memcpy(v, s.v0, 16);
                return 0;
            };
            d.writeRegister = [&s](uint32_t, uint64_t* v, bool) -> vq::AccessFuncResult {
                std::memcpy(s.v0, v, 16);
                return 0;
            };
        });
        // Captures this rather than the state, because the text comes from the core itself. The
        // 256 bits are 32 bytes, room for the 27 characters and a terminating zero.
        add("ID", kID, 256, [this](vq::RegisterDescription& d) {
            d.display = XOBA_REGTYPE_STRING;
            d.attribute = XOBA_REG_READ_ONLY;
            d.readRegisterString = [this](uint32_t, std::string& v, bool) -> vq::AccessFuncResult {
                v = core.idText();
                return 0;
            };
        });
        // Must equal the id given to PC above; the tests compare XOBAGetPC with the interpreter's
        // pc.
        xoba.features.nPCRegNum = 4;

        // ROM takes the lower half and RAM the rest. With 65536 bytes, ROM covers 0 to 32767 and
        // RAM 32768 to 65535; size - half as RAM's length leaves no byte uncovered if the size is
        // odd.
        const uint64_t size = core.memorySize(), half = size / 2;
        uint32_t multiples[32] = {1, 2, 4};
        xoba.AddMemorySpace("mem", "memory of the core: ROM, then RAM", 0, 8, size - 1, 1, 1, 0, 0, 0);
        xoba.AddMemoryBlock(
            0, "ROM", "", 0, 0, half, 1, XOBA_MEM_ReadOnly, 0, {}, {},
            [this](uint32_t, uint32_t, uint64_t off, uint32_t m, uint64_t* v, bool) -> vq::AccessFuncResult {
                // Each unit has a 64-bit slot in v although it carries one byte, so the bytes are
                // fetched singly and widened. The block starts at 0, which lets off serve as the
                // address.
                for (uint32_t i = 0; i < m; ++i) {
                    uint8_t b = 0;
                    if (core.readMemory(off + i, &b, 1) != 1)
                        return XOBA_STATUS_GeneralError;
                    v[i] = b;
                }
                return 0;
            },
            {}, {}, multiples, 1, 0);
        xoba.AddMemoryBlock(
            0, "RAM", "", 0, half, size - half, 1, XOBA_MEM_ReadWrite, half, {},
            [this](uint64_t base, uint64_t off, uint64_t, uint8_t* d, uint32_t n, bool) -> vq::AccessFuncResult {
                // Unlike ROM's callback, this one moves a plain byte buffer in one call. A count
                // short of n becomes GeneralError, so a partial transfer is not reported as
                // complete.
                return core.writeMemory(base + off, d, n) == n ? 0u : uint32_t(XOBA_STATUS_GeneralError);
            },
            {},
            [this](uint64_t base, uint64_t off, uint64_t, uint8_t* d, uint32_t n, bool) -> vq::AccessFuncResult {
                return core.readMemory(base + off, d, n) == n ? 0u : uint32_t(XOBA_STATUS_GeneralError);
            },
            {}, multiples, 1, 0);
    }

    // Sets what the registers have in common, lets fill add storage or access functions, then
    // registers the description. fill has to run before AddRegister, which is given an empty
    // RegisterAccess, so access comes from the description.
    template <class F>
    void add(const char* name, uint32_t id, uint32_t bits, F fill)
    {
        vq::RegisterDescription d;
        d.name = name;
        d.groups = "Core";
        d.registerId = id;
        d.bitsWide = bits;
        fill(d);
        EXPECT_EQ(xoba.AddRegister(d, vq::RegisterAccess{}), 1) << name;
    }
};

// Writes two lowercase digits per byte, high half first, to match the interpreter's memory dump:
// 0x5A gives "5a".
std::string hexOf(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Takes the first 8 bytes as a number in the host's byte order; memcpy avoids any demand on the
// alignment of bytes.
uint64_t low(const XOBAReg_t& r)
{
    uint64_t v;
    std::memcpy(&v, r.bytes, 8);
    return v;
}

TEST(ToyCoreThroughXOBABase, RegistersAndMemoryMatchTheInterpreterAfterNInstructions)
{
    struct Case {
        const char* program;
        uint64_t steps;
    } cases[] = {{"hello", 1}, {"hello", 5}, {"loop", 1000}, {"loop", 1}, {"exit", 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.program) + " after " + std::to_string(k.steps));
        DescribedCore c;
        std::string error;
        ASSERT_TRUE(c.core.loadApp(program(k.program), error)) << error;
        const uint64_t ramAt = c.core.memorySize() / 2;
        auto ref = predict(k.program, k.steps, ramAt, 256);
        // All the work is in the condition: the loop ends after the requested steps, or sooner if
        // step reports that the core cannot go on.
        for (uint64_t i = 0; i < k.steps && c.core.step(); ++i) {
        }

        // Every register in one read: the PSR fields as compound components,
        // the 128-bit register, the string register in two slices.
        std::vector<XOBAReg_t> regs;
        for (uint32_t i = 0; i < c.xoba.registerInfos.size(); ++i) {
            XOBAReg_t r{};
            r.regNumber = i;
            regs.push_back(r);
        }
        // One register entry carries 16 bytes, so the upper half of ID needs a second entry with
        // offset128 = 1. It goes last, where regs.back() finds it.
        XOBAReg_t idHigh{};
        idHigh.regNumber = DescribedCore::kID;
        idHigh.offset128 = 1;
        regs.push_back(idHigh);
        uint32_t n = 0;
        ASSERT_EQ(c.xoba.XOBARegRead(uint32_t(regs.size()), regs.data(), &n, 0), XOBA_STATUS_OK);
        ASSERT_EQ(n, regs.size());
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(std::to_string(low(regs[i])), ref["r" + std::to_string(i)]) << i;
        EXPECT_EQ(std::to_string(low(regs[4])), ref["pc"]);
        EXPECT_EQ(std::to_string(low(regs[6])), ref["n"]); // N field
        EXPECT_EQ(std::to_string(low(regs[7])), ref["z"]); // Z field
        EXPECT_EQ(low(regs[DescribedCore::kPSR]), (std::stoull(ref["n"]) << 31) | (std::stoull(ref["z"]) << 30));
        EXPECT_EQ(std::to_string(c.xoba.XOBAGetPC()), ref["pc"]);
        // The explicit length of 16 matters: the first slice is full of text and has no
        // terminator. The joined 32 bytes are then cut at the first zero.
        std::string id(reinterpret_cast<char*>(regs[DescribedCore::kID].bytes), 16);
        id += std::string(reinterpret_cast<char*>(regs.back().bytes), 16);
        EXPECT_EQ(id.substr(0, id.find('\0')), "toy4 sample core #0 of four");
        uint32_t parts[4] = {};
        ASSERT_EQ(c.xoba.XOBARegGetCompound(DescribedCore::kPSR, 0, 4, &n, parts), XOBA_STATUS_OK);
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(parts[0], 6u);
        EXPECT_EQ(parts[1], 7u);

        std::vector<uint8_t> ram(256);
        // 64 units of 4 bytes cover the same 256 bytes from the start of RAM that predict was
        // asked to dump.
        ASSERT_EQ(c.xoba.XOBAMemRead(XOBAAddrComplete_t{0, {0, ramAt}}, 64, 4, ram.data(), &n, 0), XOBA_STATUS_OK);
        EXPECT_EQ(hexOf(ram.data(), ram.size()), ref["mem"]);
    }
}

TEST(ToyCoreThroughXOBABase, RomReadsTheImageBytesThatObjcopyGives)
{
    for (const char* name : {"hello", "loop"}) {
        SCOPED_TRACE(name);
        DescribedCore c;
        std::string error;
        ASSERT_TRUE(c.core.loadApp(program(name), error)) << error;
        const std::string bin = std::string(PYX_TEST_BINARY_DIR) + "/toy-xobabase-" + name + ".bin";
        // objcopy reads the ELF file independently of loadApp. Its binary output begins at the
        // lowest loaded address, so comparing it with memory from 0 also checks that the image
        // lies at the start of ROM.
        pyxtest::CommandResult r =
            pyxtest::runCommand("objcopy -I elf32-little -O binary '" + program(name) + "' '" + bin + "'", true);
        ASSERT_EQ(r.status, 0) << r.output;
        std::ifstream f(bin, std::ios::binary);
        std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::remove(bin.c_str());
        // Two empty vectors are equal, so without this an empty image would pass the comparison
        // below.
        ASSERT_FALSE(image.empty());
        std::vector<uint8_t> rom(image.size());
        uint32_t n = 0;
        ASSERT_EQ(c.xoba.XOBAMemRead(XOBAAddrComplete_t{0, {0, 0}}, uint32_t(rom.size()), 1, rom.data(), &n, 0),
                  XOBA_STATUS_OK);
        EXPECT_EQ(rom, image);
        uint8_t b = 1;
        EXPECT_EQ(c.xoba.XOBAMemWrite(XOBAAddrComplete_t{0, {0, 0}}, 1, 1, &b, &n, 0), XOBA_STATUS_PermissionDenied);
    }
}

TEST(ToyCoreThroughXOBABase, ThousandStepsGiveThePredictedPcSequence)
{
    DescribedCore c;
    std::string error;
    ASSERT_TRUE(c.core.loadApp(program("loop"), error)) << error;
    auto ref = predict("loop", 1000, 0, 0);
    std::istringstream pcs(ref["pcs"]);
    uint64_t expected = 0;
    int steps = 0;
    // Each predicted address is compared before its instruction runs. A missing list would skip
    // the loop altogether, which the count of 1000 afterwards catches.
    while (pcs >> expected) {
        ASSERT_EQ(c.xoba.XOBAGetPC(), expected) << "before instruction " << steps;
        ASSERT_TRUE(c.core.step());
        ++steps;
    }
    EXPECT_EQ(steps, 1000);
    EXPECT_EQ(std::to_string(c.xoba.XOBAGetPC()), ref["pc"]);
}

} // namespace

#ifdef PYX_TOY_PLATFORM
namespace {

// With KV_TRACE_BYPASS=1 the host prints one INST line per executed
// instruction on standard error: in format 0 and 1 the text after the
// source's path is what the interpreter writes (format 1 names the opcodes,
// "?0x55" for the word without one).
TEST(ToyCoreThroughXOBABase, TraceBypassPrintsOneInstLinePerInstruction)
{
    for (const char* name : {"hello", "invalid", "watch"}) {
        for (const char* format : {"0", "1"}) {
            SCOPED_TRACE(std::string(name) + " format " + format);
            // The order of the redirections matters: standard error is first pointed at the
            // captured output, then standard output is discarded. The other way round, both would
            // be lost.
            const pyxtest::CommandResult r =
                pyxtest::runCommand(std::string("KV_TRACE_BYPASS=1 KV_TRACE_BYPASS_FORMAT=") + format + " '" +
                                        PYX_TOY_PLATFORM + "' '" + program(name) + "' 2>&1 >/dev/null",
                                    false);
            const pyxtest::CommandResult ref = pyxtest::runCommand(
                "/usr/bin/python3 '" + peers + "/toy4.py' '" + program(name) + "' --inst-lines " + format +
                " | /usr/bin/python3 -c 'import json,sys\nfor l in json.load(sys.stdin)[\"inst\"]: print(l)'");
            ASSERT_EQ(ref.status, 0) << ref.output;
            std::istringstream lines(r.output);
            std::string line, want;
            std::ostringstream got;
            while (std::getline(lines, line)) {
                EXPECT_EQ(line.find("<UNKNOWN COMPONENT>"), std::string::npos);
                // the source path starts with the core's instance name
                const std::string label = "top.core0.INST: ";
                if (line.compare(0, label.size(), label) == 0)
                    got << line.substr(label.size()) << "\n";
            }
            // Compares the collected lines as one text, so a missing, extra or reordered
            // instruction fails, while trace lines from other sources were left out above.
            EXPECT_EQ(got.str(), ref.output);
        }
    }
}

} // namespace
#endif
