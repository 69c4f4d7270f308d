// The sample core's checkpoint: in process against its own streams, and over
// TCP from a Tarvo client (tests/peers/tarvo_toy_core_client.py) that drives
// the core's instance on the sample platform.
#include "Framework/Engine/JsonLineNumbers.h"
#include "examples/toy/ToyCore.h"
#include "foundation/checkpoint/PYXStreamInterface.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ScratchDir {
    ScratchDir()
    {
        char name[] = "/tmp/pyx-toy-cp-XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~ScratchDir()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string path;
};

void setState(toy::ToyCore& core, uint32_t base)
{
    toy::ToyState& s = core.state();
    for (uint32_t i = 0; i < 4; ++i)
        s.r[i] = base + i;
    s.pc = base * 4;
    s.n = true;
    s.z = false;
    for (uint8_t i = 0; i < 16; ++i)
        s.v0[i] = static_cast<uint8_t>(base + i);
    std::vector<uint8_t> ram(64);
    for (size_t i = 0; i < ram.size(); ++i)
        ram[i] = static_cast<uint8_t>(base + 3 * i);
    core.writeMemory(core.memorySize() - 64, ram.data(), 64);
}

std::string stateText(const toy::ToyCore& core)
{
    const toy::ToyState& s = core.state();
    std::string t = std::to_string(s.r[0]) + "," + std::to_string(s.r[1]) + "," + std::to_string(s.r[2]) + "," +
        std::to_string(s.r[3]) + " pc " + std::to_string(s.pc) + (s.n ? " N" : "") + (s.z ? " Z" : "") + " v0";
    for (uint8_t b : s.v0)
        t += " " + std::to_string(b);
    uint8_t ram[64];
    core.readMemory(core.memorySize() - 64, ram, 64);
    t += " ram";
    for (uint8_t b : ram)
        t += " " + std::to_string(b);
    return t;
}

TEST(ToyCheckpoint, RestoreBringsBackRegistersAndRam)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    toy::ToyCore core{"top:core0", nullptr, {}};
    setState(core, 0x10);
    const std::string saved = stateText(core);
    {
        pyx::PYXStreamInterface streams(dir.path, "core0");
        ASSERT_TRUE(core.checkpoint().save(&streams));
    }
    ASSERT_TRUE(std::filesystem::exists(dir.path + "/core0-core"));
    setState(core, 0x80);
    ASSERT_NE(stateText(core), saved);
    pyx::PYXStreamInterface streams(dir.path, "core0");
    ASSERT_TRUE(core.checkpoint().restore(&streams));
    EXPECT_EQ(stateText(core), saved);
    EXPECT_EQ(core.checkpoint().ObtainInterface("CheckpointInterface0", 0, nullptr), &core.checkpoint());
    EXPECT_EQ(core.checkpoint().ObtainInterface("CheckpointInterface0", 1, nullptr), nullptr);
}

// A stream that is not a checkpoint of this core changes nothing.
TEST(ToyCheckpoint, ForeignStreamsAreRefusedAndChangeNothing)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    toy::ToyCore big{"top:core0", nullptr, {}};
    setState(big, 0x10);
    {
        pyx::PYXStreamInterface streams(dir.path, "big");
        ASSERT_TRUE(big.checkpoint().save(&streams));
    }
    const std::string file = dir.path + "/big-core";
    const auto size = std::filesystem::file_size(file);
    struct Case {
        const char* what;
        uintmax_t keep; // bytes of the saved stream left, or the whole one
        bool corruptMagic;
        bool smallCore;
    } cases[] = {
        {"missing stream", 0, false, false},      {"cut short", size - 1, false, false},
        {"header only", 60, false, false},        {"wrong magic", size, true, false},
        {"other memory size", size, false, true},
    };
    for (const Case& c : cases) {
        std::filesystem::copy_file(file, dir.path + "/case-core", std::filesystem::copy_options::overwrite_existing);
        if (c.keep == 0)
            std::filesystem::remove(dir.path + "/case-core");
        else
            std::filesystem::resize_file(dir.path + "/case-core", c.keep);
        if (c.corruptMagic) {
            std::FILE* f = std::fopen((dir.path + "/case-core").c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            std::fputc('X', f);
            std::fclose(f);
        }
        toy::ToyCore core{"top:core0", nullptr,
                          c.smallCore ? toy::ToyCore::ParameterMap{{"mem_size", "8192"}}
                                      : toy::ToyCore::ParameterMap{}};
        setState(core, 0x40);
        const std::string before = stateText(core);
        pyx::PYXStreamInterface streams(dir.path, "case");
        EXPECT_FALSE(core.checkpoint().restore(&streams)) << c.what;
        EXPECT_EQ(stateText(core), before) << c.what;
    }
    // a longer stream is not this core's either
    {
        std::FILE* f = std::fopen(file.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputc(0, f);
        std::fclose(f);
        toy::ToyCore core{"top:core0", nullptr, {}};
        setState(core, 0x40);
        pyx::PYXStreamInterface streams(dir.path, "big");
        EXPECT_FALSE(core.checkpoint().restore(&streams));
        EXPECT_EQ(core.state().r[0], 0x40u);
    }
}

} // namespace

#ifdef PYX_TOY_PLATFORM
namespace {

// An independent client (no library code) against the core's instance on the
// sample platform over TCP: instances, properties, resources, memory against
// binutils, an INST stream against the reference interpreter, refused host
// pointers, and a checkpoint saved and restored.
TEST(ToyCoreInstanceOverTcp, ClientReadsWritesTracesAndCheckpointsTheCore)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string program = std::string(PYX_TOY_PROGRAMS) + "/unaligned.elf";
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 180 " + pyxtest::pythonPeer("tarvo_toy_core_client.py") + " " + pyxtest::shellQuote(PYX_TOY_PLATFORM) +
            " " + pyxtest::shellQuote(program) + " " + pyxtest::shellQuote(dir.path),
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 7"), std::string::npos) << r.output;
    // What the client saved through the core's and the engine's instances
    // restores from the command line: one naming for both. The two came
    // from two requests, which the restore says.
    const pyxtest::CommandResult restored =
        pyxtest::runCommand(pyxtest::shellQuote(PYX_TOY_PLATFORM) + " --summary -r " +
                                pyxtest::shellQuote(dir.path + "/cp") + " --cyclelimit 1 " + pyxtest::shellQuote(program),
                            true);
    EXPECT_EQ(restored.output.find("did not restore correctly"), std::string::npos) << restored.output;
    EXPECT_NE(restored.output.find("mixes different saves: SIMULATIONENGINE (save "), std::string::npos)
        << restored.output;
    EXPECT_EQ(enginetest::numbersOf(restored.output, "{\"core\": \"top.core0\"").at("r0"), 0x11111111)
        << restored.output;
}

// The platform's -s and -r reach the core: a run saved at a cycle limit and
// restored in a new process ends where one uninterrupted run ends, as the
// independent interpreter runs the program (RAM included).
TEST(ToyPlatformCheckpoint, SavedAtACycleLimitAndRestoredEndsAsOneRun)
{
    const std::string platform = PYX_TOY_PLATFORM;
    const std::string programs = PYX_TOY_PROGRAMS;
    using enginetest::numbersOf;
    const struct {
        const char* program;
        long long steps;
    } cases[] = {{"loop", 5000}, {"watch", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        char scratch[] = "/tmp/pyx-toy-save-XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        const std::string dir = scratch;
        const std::string elf = pyxtest::shellQuote(programs + "/" + c.program + ".elf");
        const auto run = [](const std::string& cmd) { return pyxtest::runCommand(cmd, true); };
        const auto saved = run(pyxtest::shellQuote(platform) + " --summary --cyclelimit " + std::to_string(c.steps) +
                               " -s " + pyxtest::shellQuote(dir) + " " + elf);
        ASSERT_EQ(saved.status, 0) << saved.output;
        const auto restored = run(pyxtest::shellQuote(platform) + " --summary -r " + pyxtest::shellQuote(dir) +
                                  " --dump " + pyxtest::shellQuote(dir + "/ram.bin") + "@0x8010,8 " + elf);
        const auto atLimit = run(pyxtest::pythonPeer("toy4.py") + " " + elf + " --steps " + std::to_string(c.steps));
        const auto whole = run(pyxtest::pythonPeer("toy4.py") + " " + elf + " --dump 32784 8");
        ASSERT_EQ(atLimit.status, 0) << atLimit.output;
        ASSERT_EQ(whole.status, 0) << whole.output;
        const auto first = numbersOf(saved.output, "{\"core\": \"top.core0\"");
        const auto second = numbersOf(restored.output, "{\"core\": \"top.core0\"");
        const auto ref = numbersOf(atLimit.output, "{");
        const auto end = numbersOf(whole.output, "{");
        ASSERT_FALSE(first.empty()) << saved.output;
        ASSERT_FALSE(second.empty()) << restored.output;
        for (const char* key : {"r0", "r1", "r2", "r3", "pc", "count"})
            EXPECT_EQ(first.at(key), ref.at(key)) << "saved " << key;
        for (const char* key : {"r0", "r1", "r2", "r3", "pc", "exit_code"})
            EXPECT_EQ(second.at(key), end.at(key)) << "restored " << key;
        // the restored run goes on from the saved instruction
        EXPECT_EQ(first.at("count") + second.at("count"), end.at("count"));
        EXPECT_EQ(restored.status, end.at("exit_code")) << restored.output;
        // the RAM words the program stores, as the interpreter has them
        std::ifstream ram(dir + "/ram.bin", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(ram)), std::istreambuf_iterator<char>());
        std::ostringstream hex;
        for (unsigned char b : bytes)
            hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(b);
        EXPECT_NE(whole.output.find("\"mem\": \"" + hex.str() + "\""), std::string::npos)
            << hex.str() << " " << whole.output;
        std::filesystem::remove_all(dir);
    }
}

// Each configuration the sample offers, saved at a cycle limit and restored
// in a new process, ends as one uninterrupted run does: every core of every
// platform with the same registers, exit code and halt time, the counts of
// the two runs adding up to the uninterrupted one's (a core saved after its
// halt executes nothing more), and the same exit status.
TEST(ToyPlatformCheckpoint, EveryConfigurationEndsAsOneUninterruptedRun)
{
    const std::string platform = pyxtest::shellQuote(PYX_TOY_PLATFORM);
    const auto elf = [](const char* name) {
        return pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/" + name + ".elf");
    };
    using enginetest::numbersOf;
    const struct {
        std::string args;
        long long limit;
        std::vector<std::string> cores;
    } cases[] = {
        // top1 has run its whole quantum when top stops after one instruction
        {"--tops 2 " + elf("loop"), 1, {"top.core0", "top1.core0"}},
        // core1 and core2 have halted when core0 is saved
        {"--cores 3 -a top.core0=" + elf("loop") + " -a top.core1=" + elf("exit") + " -a top.core2=" + elf("watch"),
         3000,
         {"top.core0", "top.core1", "top.core2"}},
        // two platforms of two cores, halted, running and cut short
        {"--tops 2 --cores 2 -a top.core0=" + elf("watch") + " -a top.core1=" + elf("exit") +
             " -a top1.core0=" + elf("loop") + " -a top1.core1=" + elf("hello"),
         3,
         {"top.core0", "top.core1", "top1.core0", "top1.core1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ScratchDir dir;
        ASSERT_FALSE(dir.path.empty());
        const auto run = [](const std::string& cmd) { return pyxtest::runCommand(cmd, true); };
        const auto whole = run(platform + " --summary " + c.args);
        const auto saved = run(platform + " --summary --cyclelimit " + std::to_string(c.limit) + " -s " +
                               pyxtest::shellQuote(dir.path) + " " + c.args);
        ASSERT_EQ(saved.status, 0) << saved.output;
        const auto restored = run(platform + " --summary -r " + pyxtest::shellQuote(dir.path) + " " + c.args);
        EXPECT_EQ(restored.status, whole.status) << restored.output;
        EXPECT_EQ(restored.output.find("checkpoint"), std::string::npos) << restored.output;
        for (const std::string& core : c.cores) {
            SCOPED_TRACE(core);
            const std::string line = "{\"core\": \"" + core + "\"";
            const auto end = numbersOf(whole.output, line);
            const auto first = numbersOf(saved.output, line);
            const auto second = numbersOf(restored.output, line);
            ASSERT_FALSE(end.empty()) << whole.output;
            ASSERT_FALSE(first.empty()) << saved.output;
            ASSERT_FALSE(second.empty()) << restored.output;
            for (const char* key : {"r0", "r1", "r2", "r3", "pc", "n", "z", "exit_code", "halt_ps"})
                EXPECT_EQ(second.at(key), end.at(key)) << key;
            EXPECT_EQ(first.at("count") + second.at("count"), end.at("count"));
        }
    }
}

// A save into a directory that holds an older checkpoint of more cores: the
// older cores' streams stay on the disk but are no part of the newer save,
// and a restore that would need them says so and fails.
TEST(ToyPlatformCheckpoint, AFewerCoresSaveIsNotMixedWithTheOlderOne)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string platform = pyxtest::shellQuote(PYX_TOY_PLATFORM);
    const std::string loop = pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/loop.elf");
    const auto cores = [&](int n) {
        std::string args = "--cores " + std::to_string(n);
        for (int i = 0; i < n; ++i)
            args += " -a top.core" + std::to_string(i) + "=" + loop;
        return args;
    };
    const std::string at = " --cyclelimit 100 -s " + pyxtest::shellQuote(dir.path) + " ";
    ASSERT_EQ(pyxtest::runCommand(platform + at + cores(4), true).status, 0);
    ASSERT_EQ(pyxtest::runCommand(platform + at + cores(2), true).status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/top.core3-core"));
    const auto four = pyxtest::runCommand(platform + " --cyclelimit 10 -r " + pyxtest::shellQuote(dir.path) + " " +
                                              cores(4),
                                          true);
    EXPECT_EQ(four.status, 1) << four.output;
    for (const char* core : {"top.core2", "top.core3"}) {
        EXPECT_NE(four.output.find(dir.path + " holds no save of " + std::string(core)), std::string::npos)
            << four.output;
        EXPECT_NE(four.output.find("Target " + std::string(core) + " checkpoint did not restore correctly."),
                  std::string::npos)
            << four.output;
    }
    const auto two = pyxtest::runCommand(
        platform + " --cyclelimit 10 -r " + pyxtest::shellQuote(dir.path) + " " + cores(2), true);
    EXPECT_EQ(two.status, 0) << two.output;
    EXPECT_EQ(two.output.find("checkpoint"), std::string::npos) << two.output;
}

// A save killed half-way (its second core's stream is a pipe nobody reads,
// so the save waits there) is never restored as if it had finished.
TEST(ToyPlatformCheckpoint, AKilledSaveIsNotRestored)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string platform = pyxtest::shellQuote(PYX_TOY_PLATFORM);
    const std::string hello = pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/hello.elf");
    const std::string args = "--cores 2 -a top.core0=" + hello + " -a top.core1=" + hello;
    const std::string d = pyxtest::shellQuote(dir.path);
    ASSERT_EQ(pyxtest::runCommand(platform + " -s " + d + " " + args, true).status, 0);
    ASSERT_EQ(mkfifo((dir.path + "/top.core1-core.fifo").c_str(), 0600), 0);
    std::filesystem::rename(dir.path + "/top.core1-core.fifo", dir.path + "/top.core1-core");
    const auto killed = pyxtest::runCommand(
        platform + " -s " + d + " " + args + " & pid=$!; for i in $(seq 400); do grep -q '\"saving\"' " + d +
            "/CHECKPOINT.json && break; sleep 0.05; done; sleep 0.2; kill -9 $pid; wait $pid; echo \"ended $?\"",
        true);
    EXPECT_NE(killed.output.find("ended 137"), std::string::npos) << killed.output;
    std::filesystem::remove(dir.path + "/top.core1-core");
    const auto restored = pyxtest::runCommand(platform + " -r " + d + " " + args, true);
    EXPECT_EQ(restored.status, 1) << restored.output;
    EXPECT_NE(restored.output.find("did not finish: its checkpoint is not restored"), std::string::npos)
        << restored.output;
}

// A checkpoint that did not reach the disk (its engine stream on a full
// disk) is a failed save, not a quiet one.
TEST(ToyPlatformCheckpoint, ASaveOnAFullDiskFails)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::filesystem::create_symlink("/dev/full", dir.path + "/SIMULATIONENGINE-root");
    const auto r = pyxtest::runCommand(pyxtest::shellQuote(PYX_TOY_PLATFORM) + " -s " +
                                           pyxtest::shellQuote(dir.path) + " " +
                                           pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/hello.elf"),
                                       true);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Simulation engine checkpoint did not save correctly."), std::string::npos) << r.output;
    const auto back = pyxtest::runCommand(pyxtest::shellQuote(PYX_TOY_PLATFORM) + " -r " +
                                              pyxtest::shellQuote(dir.path) + " " +
                                              pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/hello.elf"),
                                          true);
    EXPECT_EQ(back.status, 1) << back.output;
    EXPECT_NE(back.output.find("Simulation engine checkpoint did not restore correctly."), std::string::npos)
        << back.output;
}

} // namespace
#endif
