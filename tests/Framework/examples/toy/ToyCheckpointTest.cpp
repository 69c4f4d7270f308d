// The sample core's checkpoint: in process against its own streams, and over
// TCP from a Tarvo client (tests/peers/tarvo_toy_core_client.py) that drives
// the core's instance on the sample platform.
#include "Framework/Engine/JsonLineNumbers.h"
#include "examples/toy/ToyCore.h"
#include "foundation/checkpoint/PYXStreamInterface.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <stdlib.h>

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

// A client from the wire description against the core's instance on the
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

} // namespace
#endif
