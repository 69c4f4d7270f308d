// Application and data loading with the sample platform on the real kernel,
// as child processes, checked against the independent interpreter, objcopy
// and cmp.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

const std::string loader = PYX_LOAD_CHECK;
const std::string programs = PYX_TOY_PROGRAMS;
const std::string peers = std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers";

std::string program(const std::string& name) { return programs + "/" + name + ".elf"; }

pyxtest::CommandResult run(const std::string& cmd) { return pyxtest::runCommand(cmd, true); }

std::map<std::string, long long> core(const std::string& text, int n)
{
    std::map<std::string, long long> out;
    const std::string prefix = "{\"core\": \"ToyTop.core" + std::to_string(n) + "\"";
    const size_t at = text.find(prefix);
    if (at == std::string::npos)
        return out;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    static const std::regex field("\"(\\w+)\": (-?[0-9]+)");
    for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it)
        out[(*it)[1]] = std::stoll((*it)[2]);
    return out;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A scratch directory for one test, removed with it.
struct Scratch {
    Scratch()
    {
        char t[] = "/tmp/pyx_loadk_XXXXXX";
        dir = mkdtemp(t);
    }
    ~Scratch() { run("rm -rf '" + dir + "'"); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // objcopy's flat image of a sample program.
    std::string image(const std::string& name) const
    {
        const std::string out = path(name + ".bin");
        EXPECT_EQ(run("objcopy -I elf32-little -O binary '" + program(name) + "' '" + out + "'").status, 0);
        return out;
    }
    std::string dir;
};

// The hello text as the interpreter predicts it.
std::string predictedHello()
{
    const pyxtest::CommandResult peer = run("/usr/bin/python3 '" + peers + "/toy4.py' '" + program("hello") +
                                            "' | /usr/bin/python3 -c 'import json,sys; "
                                            "sys.stdout.write(json.load(sys.stdin)[\"output\"])'");
    EXPECT_EQ(peer.status, 0) << peer.output;
    return peer.output;
}

} // namespace

// The cores have memories of their own: core1 and core2 get the program by
// name first, then "*" loads core0 once and hands its PC to the others.
TEST(LoadingOnTheKernel, StarLoadsCore0OnceAndTheOthersRunFromItsPc)
{
    const std::string hello = predictedHello();
    ASSERT_FALSE(hello.empty());
    const std::string elf = program("hello");
    const pyxtest::CommandResult r =
        run("'" + loader + "' --cores 3 --app core1 '" + elf + "' --app core2 '" + elf + "' --app '*' '" + elf + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, hello), 3u) << r.output;
    const auto c0 = core(r.output, 0), c1 = core(r.output, 1), c2 = core(r.output, 2);
    ASSERT_FALSE(c0.empty() || c1.empty() || c2.empty()) << r.output;
    EXPECT_EQ(c0.at("bypass"), 1);
    EXPECT_EQ(c0.at("reg_writes"), 0);
    for (const auto* c : {&c1, &c2}) {
        EXPECT_EQ(c->at("bypass"), 1);
        EXPECT_EQ(c->at("reg_writes"), 1);
        EXPECT_EQ(c->at("exit_code"), 0);
        EXPECT_EQ(c->at("count"), c0.at("count"));
    }
    EXPECT_EQ(count(r.output, "Warning"), 0u) << r.output;
}

TEST(LoadingOnTheKernel, OneCoreReadsNoPc)
{
    const pyxtest::CommandResult r = run("'" + loader + "' --cores 1 --app '*' '" + program("hello") + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, predictedHello()), 1u) << r.output;
    const auto c0 = core(r.output, 0);
    ASSERT_FALSE(c0.empty()) << r.output;
    EXPECT_EQ(c0.at("bypass"), 1);
    EXPECT_EQ(c0.at("reg_reads"), 0);
    EXPECT_EQ(c0.at("reg_writes"), 0);
}

// Only "*" itself may match nothing quietly (a platform without cores);
// any other name or pattern that finds no core is reported.
TEST(LoadingOnTheKernel, NamesThatFindNoCoreWarn)
{
    const pyxtest::CommandResult r =
        run("'" + loader + "' --cores 2 --app 'dsp*' hello.elf --app nope hello.elf --data 'dsp*' d.bin 0");
    EXPECT_EQ(count(r.output, "Warning"), 3u) << r.output;
    EXPECT_EQ(count(r.output, "'ToyTop.nope' (application: 'hello.elf')"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "'ToyTop.dsp*' (application: 'hello.elf')"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "'ToyTop.dsp*' (data: 'd.bin')"), 1u) << r.output;
    EXPECT_EQ(core(r.output, 0).at("bypass"), 0);
}

TEST(LoadingOnTheKernel, DataReadsBackByteForByteInTwoBlocks)
{
    Scratch s;
    const std::string data = s.path("data.bin");
    {
        std::ofstream out(data, std::ios::binary);
        for (int i = 0; i < 8193; ++i)
            out.put(static_cast<char>((i * 131 + 7) & 0xFF));
    }
    // the upper half of the default 64 KiB is RAM; the ROM below takes no writes
    for (const char* address : {"mem:0x8100", "0:0x8100", "0x8100"}) {
        SCOPED_TRACE(address);
        const std::string back = s.path("back.bin");
        const pyxtest::CommandResult r =
            run("'" + loader + "' --data core0 '" + data + "' " + address + " --app core0 '" + program("exit") +
                "' --read 0 0x8100 8193 '" + back + "'");
        ASSERT_EQ(r.status, 42) << r.output;
        EXPECT_EQ(core(r.output, 0).at("mem_writes"), 2) << r.output;
        EXPECT_EQ(run("cmp '" + data + "' '" + back + "'").status, 0);
    }
}

TEST(LoadingOnTheKernel, BadAddressWarnsAndLoadsNothing)
{
    Scratch s;
    const std::string data = s.path("data.bin");
    {
        std::ofstream out(data, std::ios::binary);
        out << "not zero";
    }
    const std::string back = s.path("back.bin");
    const pyxtest::CommandResult r = run("'" + loader + "' --data core0 '" + data + "' mem:0x8100junk --app core0 '" +
                                         program("exit") + "' --read 0 0x8100 8 '" + back + "'");
    ASSERT_EQ(r.status, 42) << r.output;
    EXPECT_EQ(count(r.output, "invalid address 'mem:0x8100junk'"), 1u) << r.output;
    EXPECT_EQ(core(r.output, 0).at("mem_writes"), 0);
    EXPECT_EQ(run("head -c 8 /dev/zero | cmp - '" + back + "'").status, 0);
}

// hello.s: addi, trap, addi, halt at 0, 4, 8, 12; starting at 8 skips the text.
TEST(LoadingOnTheKernel, StartPcMovesTheFirstInstruction)
{
    const pyxtest::CommandResult r =
        run("'" + loader + "' --cores 2 --app '*' '" + program("hello") + "' --start ToyTop.core0 8");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "Hello"), 0u) << r.output;
    const auto c0 = core(r.output, 0);
    ASSERT_FALSE(c0.empty()) << r.output;
    EXPECT_EQ(c0.at("count"), 2);
    EXPECT_EQ(c0.at("pc"), 12);
}

TEST(LoadingOnTheKernel, RequestsWithoutInstanceOnTwoCoresAreDropped)
{
    const pyxtest::CommandResult r =
        run("'" + loader + "' --cores 2 --app '*' '" + program("hello") + "' --start '' 8 --bpt '' 4");
    EXPECT_EQ(count(r.output, "platform has multiple cores, to set PC for a specific core instance"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "platform has multiple cores, to set a breakpoint into a specific core instance"), 1u)
        << r.output;
    EXPECT_EQ(core(r.output, 0).at("count"), 4) << r.output;
}
