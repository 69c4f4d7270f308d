// The sample core's checkpoint: in process against its own streams, and over
// TCP from a Tarvo client (tests/peers/tarvo_toy_core_client.py) that drives
// the core's instance on the sample platform.
#include "examples/toy/ToyCore.h"
#include "foundation/checkpoint/PYXStreamInterface.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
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

} // namespace
#endif
