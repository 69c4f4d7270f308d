// The host-written ToySC model on the real kernel: what a debugger lists of
// it, against a table its construction calls should give, and its registers
// at the end of a run against the reference interpreter.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifdef PYX_TOYSC_CHECK

using pyxtest::runCommand;
using pyxtest::shellQuote;

namespace {

std::string program(const char* name) { return std::string(PYX_TOY_PROGRAMS) + "/" + name + ".elf"; }

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The JSON object line of an output, without the keys only one side has.
std::string stateOf(const std::string& text)
{
    for (const std::string& line : linesOf(text))
        if (line.rfind("{\"r0\"", 0) == 0) {
            const size_t cut = line.find(", \"output\"");
            return cut == std::string::npos ? line : line.substr(0, cut) + "}";
        }
    return {};
}

} // namespace

TEST(ToySC, DescribesItselfAsItsConstructionCallsSay)
{
    const auto r = runCommand(shellQuote(PYX_TOYSC_CHECK) + " " + shellQuote(program("exit")), true);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> expected = {
        // a fresh target: Run and Stop, one reset level, the pseudo group
        // with its features register, no software until a PC is named
        "fresh modes 1:Run 0:Stop; levels Hard; groups 1 Pseudo registers 1; info Fresh fresh.target Core 0.1 sw=0",
        "group 0 Pseudo registers 3 pseudo=1",
        "reg ExtendedTargetFeatures 0 bits=0 lsb=0 compound=0 symbols=0",
        "reg PC_MEMSPACE 6 bits=32 lsb=0 compound=0 symbols=0",
        "reg HALT_CORE 12 bits=32 lsb=0 compound=0 symbols=0",
        "group 1 Core 9 pseudo=0",
        "reg R0 1 bits=32 lsb=0 compound=0 symbols=0",
        "reg R1 2 bits=32 lsb=0 compound=0 symbols=0",
        "reg R2 3 bits=32 lsb=0 compound=0 symbols=0",
        "reg R3 4 bits=32 lsb=0 compound=0 symbols=0",
        "reg PC 5 bits=32 lsb=0 compound=0 symbols=0",
        "reg PSR 7 bits=32 lsb=0 compound=1 symbols=0",
        "field PSR 8 9 10",
        "reg N 8 bits=1 lsb=31 compound=0 symbols=0",
        "reg Z 9 bits=1 lsb=30 compound=0 symbols=0",
        "reg MODE 10 bits=2 lsb=0 compound=0 symbols=4 User Super Debug Spare",
        "group 2 Vector 1 pseudo=0",
        "reg V0 11 bits=128 lsb=0 compound=0 symbols=0",
        "space mem 0 bits=8 max=0xffff program=1 blocks=2",
        "block code 0x0-0x7fff",
        "block data 0x8000-0xffff",
        "param 0 clock_hz type=3 default=100000000 \"\"",
        "param 1 id_text type=1 default=0 \"ToySC\"",
        "features PC_MEMSPACE_REGNUM=6:STACK_MEMSPACE_REGNUM=6:LOCALVAR_MEMSPACE_REGNUM=6:GLOBAL_MEMSPACE_REGNUM=6:"
        "STATUS_REGNUM=7:HALT_CORE=12",
    };
    std::vector<std::string> seen;
    for (const std::string& line : linesOf(r.output))
        for (const char* head : {"fresh ", "group ", "reg ", "field ", "space ", "block ", "param ", "features "})
            if (line.rfind(head, 0) == 0)
                seen.push_back(line);
    EXPECT_EQ(seen, expected) << r.output;
}

TEST(ToySC, EndsWhereTheReferenceInterpreterEnds)
{
    for (const char* name : {"hello", "exit"}) {
        const auto model = runCommand(shellQuote(PYX_TOYSC_CHECK) + " " + shellQuote(program(name)), true);
        ASSERT_EQ(model.status, 0) << model.output;
        const auto ref = runCommand(pyxtest::pythonPeer("toy4.py") + " " + shellQuote(program(name)));
        ASSERT_EQ(ref.status, 0) << ref.output;
        EXPECT_FALSE(stateOf(model.output).empty()) << model.output;
        EXPECT_EQ(stateOf(model.output), stateOf(ref.output)) << name;
    }
}

#endif
