// The sample core's delegates of the image, step and disassembler services,
// reached in process: a client instance calls the core's instance, whose
// memory functions come from the component adapter over the core's debug
// interface. Lines are written by hand from the programs' sources.
#include "debug/tarvo/XOBATarvoAdapter.h"
#include "examples/toy/ToyCore.h"
#include "support/FakeXOBAExecEngine.h"
#include "tarvo/core/U64JsonTypes.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "tarvo/services/ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace servicetest;

const std::string programs = PYX_TOY_PROGRAMS;

std::string program(const std::string& name) { return programs + "/" + name + ".elf"; }

// Packs the bytes into JSON numbers as the calls here take them: a first element of kByteArray
// plus the byte count, then the bytes in groups of eight as little-endian 64-bit words. {1, 2, 3}
// becomes kByteArray + 3 followed by 197121 (0x030201). The last word is padded with zeros, so
// only the count in the first element tells three bytes from eight. An empty vector gives the
// first element alone.
std::string bytesJson(const std::vector<uint8_t>& bytes)
{
    std::string s = R"j({"__u8a":[)j" + std::to_string(u64json::kByteArray + bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 8) {
        uint64_t w = 0;
        for (size_t j = i; j < bytes.size() && j < i + 8; ++j)
            w |= uint64_t{bytes[j]} << (8 * (j - i));
        s += "," + std::to_string(w);
    }
    return s + "]}";
}

// Fixture that joins a toy core to a server in the same process, with no socket and no thread of
// its own here: a test moves the core with step() and reads the effect through h(method, params),
// whose str() is "ok " and the result, or the error's name and message.
struct ToyInstance : ::testing::Test {
    ToyInstance()
    {
        core.xoba().connectEngine(&engine.xobaExec, &engine.simExec);
        core.attachTarvoServices(h.server->getBuilder());
        adapter = std::make_unique<vq::XOBATarvoAdapter>(h.server.get(), static_cast<mdlapi::XOBA*>(&core.xoba()),
                                                         nullptr, nullptr);
    }
    ~ToyInstance() override { adapter.reset(); }

    // Members are destroyed in reverse order, so the adapter, which is given raw pointers to the
    // server and to the core's xoba(), has to stay declared after both. The engine likewise
    // outlives the core connected to it.
    Harness h;
    pyxtest::FakeXOBAExecEngine engine;
    toy::ToyCore core{"top:core0", nullptr, {}};
    std::unique_ptr<vq::XOBATarvoAdapter> adapter;
};

// The rows run in order on one core and build on each other. The refused setup of 3 cycles must
// leave nothing behind, which the later "ok 0" shows; the accepted setup of 3 instructions then
// reads back as 3. A call without a unit is answered in instructions.
TEST_F(ToyInstance, StepsCountInstructionsAndRefuseCycles)
{
    std::string error;
    ASSERT_TRUE(core.loadApp(program("spin"), error)) << error;
    struct Case {
        const char* method;
        const char* params;
        std::string outcome;
    } cases[] = {
        {"step_setup", R"j({"steps":3,"unit":"cycle"})j",
         "E_unit_not_supported Failed to set the remaining step count"},
        {"step_getStepCounterValue", R"j({"unit":"cycle"})j", "E_unit_not_supported Failed to get the step count"},
        {"step_getRemainingSteps", R"j({"unit":"cycle"})j",
         "E_unit_not_supported Failed to get the remaining step count"},
        {"step_getStepCounterValue", R"j({"unit":"instruction"})j", "ok 0"},
        {"step_getRemainingSteps", "{}", "ok 0"},
        {"step_setup", R"j({"steps":3,"unit":"instruction"})j", "ok null"},
        {"step_getRemainingSteps", "{}", "ok 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h(c.method, c.params).str(), c.outcome) << c.method << " " << c.params;
    // two instructions later one is left, and the core holds after the third
    ASSERT_TRUE(core.step());
    ASSERT_TRUE(core.step());
    // The two counters move in opposite directions: after two of the three steps, 3 - 2 = 1
    // remains while the step counter has gone from 0 to 2.
    EXPECT_EQ(h("step_getRemainingSteps").str(), "ok 1");
    EXPECT_EQ(h("step_getStepCounterValue").str(), "ok 2");
    EXPECT_FALSE(core.xoba().holdBeforeInstruction(core.state().pc, core.instructionCount()));
    ASSERT_TRUE(core.step());
    // The hold is asked for before the next instruction, so it is false with one step left and
    // turns true only once the third has been executed.
    EXPECT_TRUE(core.xoba().holdBeforeInstruction(core.state().pc, core.instructionCount()));
    EXPECT_EQ(h("step_getRemainingSteps").str(), "ok 0");
}

TEST_F(ToyInstance, DisassemblyInBothModesOverTheCoresMemory)
{
    std::string error;
    ASSERT_TRUE(core.loadApp(program("hello"), error)) << error;
    EXPECT_EQ(h("disassembler_getModes").str(),
              R"j(ok [{"name":"toy","description":"toy4 instructions: mnemonic and operands"},)j"
              R"j({"name":"words","description":"one 32-bit word per line"}])j");
    EXPECT_EQ(h("disassembler_getCurrentMode").str(), R"j(ok "toy")j");
    // hello.s: the message starts after HALT ("Hell" as the fifth word)
    EXPECT_EQ(h("disassembler_getDisassembly", R"j({"spaceId":0,"address":0,"count":5,"mode":"toy"})j").str(),
              R"j(ok [{"addr":0,"opcode":"01030010","disass":"ADDI r0, r3, 16"},)j"
              R"j({"addr":4,"opcode":"7e000001","disass":"TRAP 1"},)j"
              R"j({"addr":8,"opcode":"01030000","disass":"ADDI r0, r3, 0"},)j"
              R"j({"addr":12,"opcode":"7f000000","disass":"HALT"},)j"
              R"j({"addr":16,"opcode":"6c6c6548","disass":"(invalid)"}])j");
    EXPECT_EQ(h("disassembler_getDisassembly", R"j({"spaceId":0,"address":4,"count":1,"mode":"words"})j").str(),
              R"j(ok [{"addr":4,"opcode":"7e000001","disass":".word 0x7e000001"}])j");
    // "Current" is the core's own mode; near the end of "mem" the lines stop there
    const CallOutcome end =
        h("disassembler_getDisassembly", R"j({"spaceId":0,"address":65528,"count":5,"mode":"Current"})j");
    // Two lines come back though five were asked for: 65528 + 2 * 4 = 65536, where the memory
    // ends. The short list is a success, not an error.
    EXPECT_EQ(end.str(),
              R"j(ok [{"addr":65528,"opcode":"00000000","disass":"(invalid)"},)j"
              R"j({"addr":65532,"opcode":"00000000","disass":"(invalid)"}])j");
    // The opcode is passed as a decimal number: 50462718 is 0x0301fffe. Its low half, 0xfffe, is
    // -2 words, so the target is 32 - 2 * 4 = 24, printed as 0x18. The address argument matters
    // only because branches are relative to it.
    EXPECT_EQ(h("disassembler_disassembleOpcode", R"j({"opcode":[50462718],"address":32,"mode":"toy"})j").str(),
              R"j(ok {"addr":32,"opcode":"0301fffe","disass":"BNZ r1, 0x18"})j");
}

// Branch and store forms, as the assembler writes them.
TEST(ToyDisassembly, EveryInstructionForm)
{
    // The low 16 bits are signed: 0xffff prints as -1. For branches they count words from the
    // instruction's own address, so 0xfffe at 0x10 gives 0x8 and 3 at 0x20 gives 0x2c. The two
    // invalid rows differ: 0x015 has the ADDI opcode but a 5 in its first register digit, while
    // 0x55 is no opcode at all.
    struct Case {
        uint32_t word;
        uint64_t pc;
        const char* text;
    } cases[] = {
        {0x01214000, 0, "ADDI r2, r1, 16384"},
        {0x0100ffff, 0, "ADDI r0, r0, -1"},
        {0x02fffffe, 0x10, "B 0x8"},
        {0x03010003, 0x20, "BNZ r1, 0x2c"},
        {0x04210010, 0, "ST r2, r1, 16"},
        {0x05010000, 0, "BR r1"},
        {0x7e000001, 0, "TRAP 1"},
        {0x7f000000, 0, "HALT"},
        {0x01500000, 0, "(invalid)"},
        {0x55000000, 0, "(invalid)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toy::ToyCore::disassemble(c.word, c.pc, "toy"), c.text) << std::hex << c.word;
}

TEST_F(ToyInstance, ImagesGoThroughTheObjectLoader)
{
    EXPECT_EQ(h("image_loadFile", R"j({"path":")j" + program("exit") + R"j("})j").str(), "ok null");
    EXPECT_EQ(h("disassembler_getDisassembly", R"j({"spaceId":0,"address":0,"count":2,"mode":"toy"})j").str(),
              R"j(ok [{"addr":0,"opcode":"0103002a","disass":"ADDI r0, r3, 42"},)j"
              R"j({"addr":4,"opcode":"7f000000","disass":"HALT"}])j");
    // the bytes of hello.elf, sent as data
    std::ifstream in(program("hello"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened yields an empty vector; stopping here keeps that apart from
    // a refusal by the loader.
    ASSERT_GT(elf.size(), 52u);
    EXPECT_EQ(h("image_loadData", R"j({"data":)j" + bytesJson(elf) + "}").str(), "ok null");
    // Address 4 held HALT from exit.elf a moment ago, so TRAP 1 shows that the second image really
    // replaced the first.
    EXPECT_EQ(h("disassembler_getDisassembly", R"j({"spaceId":0,"address":4,"count":1,"mode":"toy"})j").str(),
              R"j(ok [{"addr":4,"opcode":"7e000001","disass":"TRAP 1"}])j");
    // not an image: the service's failure texts
    EXPECT_EQ(h("image_loadData", R"j({"data":)j" + bytesJson({1, 2, 3}) + "}").str(),
              "E_image_format_error Failed to load image from data");
    EXPECT_EQ(h("image_loadFile", R"j({"path":"/nonexistent/toy.elf"})j").str(),
              "E_image_format_error Failed to load image from file '/nonexistent/toy.elf'");
    EXPECT_EQ(h("image_getMetaInfoList").code, E_ok);
}

// semihost.elf with a line queued by a client: the prompt and the echo on
// standard output (no client streams the output), the line in RAM and the
// call nobody answers, as the interpreter predicts with the same input.
TEST_F(ToyInstance, SemihostingTrapsReadQueuedInputAndCallTheHost)
{
    const std::string line = "toy\n";
    // The input is queued before the core runs, because the test steps the core on this same
    // thread and could not answer a read that is already waiting.
    EXPECT_EQ(h("semihosting_provideInputData",
                R"j({"fDes":0,"data":)j" + bytesJson(std::vector<uint8_t>(line.begin(), line.end())) + "}")
                  .str(),
              "ok null");
    std::string error;
    ASSERT_TRUE(core.loadApp(program("semihost"), error)) << error;
    testing::internal::CaptureStdout();
    // The limit of 100 steps keeps a program that never halts from hanging the test; the check of
    // halted() below tells such a run from a finished one.
    for (int i = 0; i < 100 && core.step(); ++i) {
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The reference run is reduced to "exit code|instruction count|output" with no newline added,
    // so it can be compared as one string with the same three values taken from the core.
    const pyxtest::CommandResult ref = pyxtest::runCommand(
        "/usr/bin/python3 '" + std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers/toy4.py' '" + program("semihost") +
        "' --input 'toy\\n' | /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); "
        "print(d[\"exit_code\"], d[\"count\"], d[\"output\"], sep=\"|\", end=\"\")'");
    ASSERT_EQ(ref.status, 0) << ref.output;
    ASSERT_TRUE(core.halted());
    EXPECT_EQ(std::to_string(core.exitCode()) + "|" + std::to_string(core.instructionCount()) + "|" + out, ref.output);
    uint8_t ram[5] = {};
    core.readMemory(0x8000, ram, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ram), 4), line);
}

} // namespace

#ifdef PYX_TOY_PLATFORM
namespace {

// The sample platform with its Tarvo server, and an independent client
// over TCP: the core's own instance disassembles what the client's
// decoder predicts, counts instructions and takes a raw image; the client's
// shutdown ends the host.
TEST(ToyInstanceOverTcp, ClientDrivesTheCoresServicesOnTheSampleHost)
{
    // mkdtemp replaces the X's in place, hence a writable array, and the path is copied only
    // afterwards.
    char scratch[] = "/tmp/pyx-toy-tarvo-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    const std::string out = dir + "/host.out";
    // The server on a range of its own, the port it prints.
    const pyxtest::LoopbackPortRange ports = pyxtest::freeLoopbackPortRange();
    // Removing the two variables keeps the caller's environment from changing how the host starts
    // its server; printing the port is what lets the script find it.
    const std::string env = "env -u TARVO_START_SERVER -u TARVO_ALLOW_REMOTE_CONNECTION TARVO_PRINT_PORT_NUMBER=1 ";
    // The host runs in the background with both output streams in a file, which is polled for up
    // to 200 * 0.05 = 10 s until the port appears. The client then runs against that port, and its
    // status is saved before the wait for the host overwrites $?. The script exits with the
    // client's status and prints the host's as text, so both can be checked. Each process has its
    // own limit of 60 s.
    const std::string script = env + "timeout 60 " + pyxtest::shellQuote(PYX_TOY_PLATFORM) +
        " -R --tarvo-connect tcpserver,port=" + std::to_string(ports.first) + ",endport=" + std::to_string(ports.last) +
        " " + pyxtest::shellQuote(program("spin")) + " >" + pyxtest::shellQuote(out) + " 2>&1 & host=$!; " +
        "for i in $(seq 200); do grep -q 'listening to port' " + pyxtest::shellQuote(out) +
        " && break; sleep 0.05; done; " + "port=$(sed -n 's/.*listening to port \\([0-9]*\\).*/\\1/p' " +
        pyxtest::shellQuote(out) + " | head -1); " + "timeout 60 " + pyxtest::pythonPeer("tarvo_sim_client.py") +
        " toy \"$port\" " + pyxtest::shellQuote(program("spin")) + " " + pyxtest::shellQuote(dir) +
        "; peer=$?; wait $host; echo \"host $?\"; exit $peer";
    const pyxtest::CommandResult r = pyxtest::runCommand(script, true);
    std::ifstream hostOut(out);
    const std::string host((std::istreambuf_iterator<char>(hostOut)), std::istreambuf_iterator<char>());
    EXPECT_EQ(r.status, 0) << r.output << "\n--- host:\n" << host;
    EXPECT_NE(r.output.find("OK 9"), std::string::npos) << r.output;
    // A host that timeout had to end would report 124 here, so "host 0" also shows that it stopped
    // by itself.
    EXPECT_NE(r.output.find("host 0"), std::string::npos) << r.output << "\n--- host:\n" << host;
    EXPECT_EQ(host.find("ERROR: AddressSanitizer"), std::string::npos) << host;
    std::filesystem::remove_all(dir);
}

} // namespace
#endif
