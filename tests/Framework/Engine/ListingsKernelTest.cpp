// Listings, memory dumps and breakpoints with the sample platform on the real
// kernel, as child processes; dumps are checked against objcopy, breakpoint
// addresses come from readelf.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string host = PYX_LISTING_CHECK;
const std::string programs = PYX_TOY_PROGRAMS;

std::string program(const std::string& name) { return programs + "/" + name + ".elf"; }

pyxtest::CommandResult run(const std::string& cmd) { return pyxtest::runCommand(cmd, true); }

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Scratch {
    Scratch()
    {
        char t[] = "/tmp/pyx_listk_XXXXXX";
        dir = mkdtemp(t);
    }
    ~Scratch() { run("rm -rf '" + dir + "'"); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

const std::string separator = "#" + std::string(94, '-') + "\n";

// The sample core's register table (ToyXOBA): name, number, width, mode,
// lsb, type, description. N and Z are PSR's fields.
struct Reg {
    const char* name;
    unsigned number, bits;
    const char* mode;
    unsigned lsb;
    bool compound;
    const char* description;
};
const Reg toyRegisters[] = {
    {"R0", 0, 32, "RW", 0, false, "general register"},
    {"R1", 1, 32, "RW", 0, false, "general register"},
    {"R2", 2, 32, "RW", 0, false, "general register"},
    {"R3", 3, 32, "RW", 0, false, "general register"},
    {"PC", 4, 64, "RW", 0, false, "program counter"},
    {"PSR", 5, 32, "RW", 0, true, "status: N (bit 31) and Z (bit 30)"},
    {"N", 6, 1, "RW", 31, false, "negative flag"},
    {"Z", 7, 1, "RW", 30, false, "zero flag"},
    {"V0", 8, 128, "RW", 0, false, "128-bit vector register"},
    {"ID", 9, 256, "RO", 0, false, "identification text"},
};

std::string regLine(const Reg& r, const std::string& indent)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "## %sRegister %-*s (%4uid, %3ubit, %s, %3ulsb, %s) %s\n", indent.c_str(),
                  30 - static_cast<int>(indent.size()), r.name, r.number, r.bits, r.mode, r.lsb,
                  r.compound ? "Compound" : "  Simple", r.description);
    return buf;
}

// PSR's members under it, and not again at the top level.
std::string toyRegisterLines()
{
    std::string out;
    for (const Reg& r : toyRegisters) {
        if (r.number == 6 || r.number == 7)
            continue;
        out += regLine(r, "");
        if (r.compound)
            out += regLine(toyRegisters[6], "    ") + regLine(toyRegisters[7], "    ");
    }
    return out;
}

std::string expectedRegisters(int cores)
{
    std::string out = separator;
    for (int i = 0; i < cores; ++i) {
        out += "# Instance ToyTop.core" + std::to_string(i) + " (toy4)\n";
        out += "## targetFeatures.nrRegisterGroups=1\n";
        out += "## All registers (groupId=XOBA_REG_ALLGROUPS, numRegs=10)\n" + toyRegisterLines();
        out +=
            "## Register Group 'Core' (groupID=0, numRegs=10, isPseudo=0, description='Core')\n" + toyRegisterLines();
    }
    return out + separator;
}

std::string expectedInstances(int cores)
{
    std::string out =
        "# Instances:\n# Instance id: instance name (SW: y/n, component, type, version) : description\n" + separator;
    for (int i = 0; i < cores; ++i) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "# Instance %2d: %-32s (SW: yes,toy4,Core,1.0) : toy4 sample core\n", i,
                      ("ToyTop.core" + std::to_string(i)).c_str());
        out += buf;
    }
    return out + separator;
}

// One space "mem" of the default 64 KiB.
std::string expectedMemory(int cores)
{
    std::string out = "## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, "
                      "flags, endianness : description\n" +
        separator;
    for (int i = 0; i < cores; ++i)
        out += "# Instance ToyTop.core" + std::to_string(i) +
            "\n## Memory space 'mem' (id=0 DWARF=0) [0x0..0xFFFF], 8 bit MAU, program , little endian, fixed "
            "invariance: memory of the core: ROM, then RAM\n";
    return out + separator;
}

} // namespace

TEST(ListingsOnTheKernel, ListingsMatchTheSampleCoresTables)
{
    Scratch s;
    const pyxtest::CommandResult r =
        run("'" + host + "' --cores 2 --list instances '" + s.path("inst.txt") + "' --list memory '" +
            s.path("mem.txt") + "' --list registers '" + s.path("regs.txt") + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slurp(s.path("inst.txt")), expectedInstances(2));
    EXPECT_EQ(slurp(s.path("mem.txt")), expectedMemory(2));
    EXPECT_EQ(slurp(s.path("regs.txt")), expectedRegisters(2));
    EXPECT_EQ(count(r.output, "Error"), 0u) << r.output;
}

// The consistency check finds nothing on a sound target; on the standard
// output the order is instances, memory, registers.
TEST(ListingsOnTheKernel, CheckedRegistersAndStandardOutputInOrder)
{
    const pyxtest::CommandResult r = run("'" + host + "' --list check - --list memory - --list instances -");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string all = expectedInstances(1) + expectedMemory(1) + expectedRegisters(1);
    EXPECT_EQ(count(r.output, all), 1u) << r.output;
    EXPECT_EQ(count(r.output, "inconsistent"), 0u) << r.output;
    EXPECT_EQ(count(r.output, "failed status"), 0u) << r.output;
}

// Listings that name one file follow each other in it, in the usual order.
TEST(ListingsOnTheKernel, ListingsIntoOneFileFollowEachOther)
{
    Scratch s;
    const std::string file = s.path("all.txt");
    const pyxtest::CommandResult r = run("'" + host + "' --list registers '" + file + "' --list instances '" + file +
                                         "' --list memory '" + file + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slurp(file), expectedInstances(1) + expectedMemory(1) + expectedRegisters(1));
}

TEST(ListingsOnTheKernel, AListingFileThatCannotBeOpenedSkipsOnlyThatListing)
{
    Scratch s;
    const std::string missing = s.path("no/such/dir/inst.txt");
    const pyxtest::CommandResult r = run("'" + host + "' --list instances '" + missing + "' --list memory '" +
                                         s.path("mem.txt") + "' --list registers -");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "list instance error: Fatal Error: Failed to open output stream " + missing), 1u)
        << r.output;
    EXPECT_EQ(slurp(s.path("mem.txt")), expectedMemory(1));
    EXPECT_EQ(count(r.output, expectedRegisters(1)), 1u) << r.output;
}

// The listings stop the simulation before it runs: the loaded program does
// not print its text.
TEST(ListingsOnTheKernel, AListingEndsTheSimulationBeforeItRuns)
{
    const pyxtest::CommandResult r = run("'" + host + "' --app '*' '" + program("hello") + "' --list instances -");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "Hello"), 0u) << r.output;
    EXPECT_EQ(count(r.output, "\"xoba_pc\": 0}"), 1u) << r.output;
}

// The dump of the first 10000 bytes: the flat image, then the zero fill of
// the rest of ROM; the one core is taken when no instance is named.
TEST(ListingsOnTheKernel, DumpEqualsTheImageFollowedByZeros)
{
    Scratch s;
    const std::string image = s.path("hello.bin"), expected = s.path("expected.bin");
    ASSERT_EQ(run("objcopy -I elf32-little -O binary '" + program("hello") + "' '" + image + "'").status, 0);
    ASSERT_EQ(run("cp '" + image + "' '" + expected + "' && truncate -s 10000 '" + expected + "'").status, 0);
    ASSERT_GT(slurp(image).size(), 0u);
    for (const char* instance : {"", "ToyTop.core0"}) {
        for (const char* space : {"", "mem", "0"}) {
            SCOPED_TRACE(std::string(instance) + "/" + space);
            const std::string dump = s.path("dump.bin");
            const pyxtest::CommandResult r = run("'" + host + "' --app '*' '" + program("hello") + "' --dump '" +
                                                 instance + "' '" + dump + "' '" + space + "' 0 10000");
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(run("cmp '" + expected + "' '" + dump + "'").status, 0) << r.output;
            EXPECT_EQ(count(r.output, "Warning"), 0u) << r.output;
        }
    }
}

TEST(ListingsOnTheKernel, DumpRequestsFailOneByOne)
{
    Scratch s;
    struct Case {
        std::string instance, file, space;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"", s.path("many.bin"), "",
         "--dump: model has multiple cores. Specify exact instance INST=SPEC to dump memory"},
        {"ToyTop.nope", s.path("nope.bin"), "", "target instance 'ToyTop.nope' not found"},
        {"ToyTop.core1", s.path("space.bin"), "io", "memory space 'io' is not found"},
        {"ToyTop.core1", s.path("no/dir.bin"), "",
         "Cannot open file '" + s.path("no/dir.bin") + "' to dump memory from instance 'ToyTop.core1'"},
    };
    std::string cmd = "'" + host + "' --cores 2 --app '*' '" + program("hello") + "'";
    for (const Case& c : cases)
        cmd += " --dump '" + c.instance + "' '" + c.file + "' '" + c.space + "' 0 16";
    // the last request still dumps (core0 holds the program; "*" loads it once)
    cmd += " --dump ToyTop.core0 '" + s.path("ok.bin") + "' mem 0 16";
    const pyxtest::CommandResult r = run(cmd);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const Case& c : cases)
        EXPECT_EQ(count(r.output, c.warning), 1u) << c.warning << "\n" << r.output;
    // Each request that wrote nothing is an error, not a warning: the host
    // counts it (the file that cannot be opened gives two).
    EXPECT_EQ(count(r.output, "Error: memory dump error: "), 5u) << r.output;
    EXPECT_EQ(count(r.output, "Warning: memory dump error: "), 0u) << r.output;
    EXPECT_EQ(count(r.output, "file '" + s.path("no/dir.bin") + "' cannot be opened for writing"), 1u) << r.output;
    EXPECT_EQ(slurp(s.path("ok.bin")).size(), 16u);
    ASSERT_EQ(run("objcopy -I elf32-little -O binary '" + program("hello") + "' '" + s.path("img.bin") + "'").status,
              0);
    EXPECT_EQ(slurp(s.path("ok.bin")), slurp(s.path("img.bin")).substr(0, 16));
}

// The sample platform: a dump range past the core's 64 KiB writes what is
// there, says where it stopped, and the run ends with the error status.
TEST(ListingsOnTheKernel, ADumpPastTheMemoryIsAnErrorOfTheRun)
{
    Scratch s;
    const std::string dump = s.path("big.bin");
    const pyxtest::CommandResult r = run("'" + std::string(PYX_TOY_PLATFORM) + "' --dump '" + dump +
                                         "@0,0xFFFFFFFFFFFF' '" + program("hello") + "'");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(count(r.output,
                    "Error: memory dump error: Failed to dump memory from instance 'top.core0' at address "
                    "0x10000: 65536 of 281474976710655 bytes written"),
              1u)
        << r.output;
    EXPECT_EQ(slurp(dump).size(), 65536u);
    EXPECT_EQ(count(r.output, "Hello from the toy core"), 1u) << r.output;
}

// The loop program's label from the symbol table: the core stops there and
// its PC reads back equal to it.
TEST(BreakpointsOnTheKernel, ABreakpointOnTheLoopLabelStopsTheCoreThere)
{
    const pyxtest::CommandResult sym = run("readelf -sW '" + program("loop") + "'");
    ASSERT_EQ(sym.status, 0) << sym.output;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(sym.output, m, std::regex("([0-9a-f]{8})\\s+0\\s+NOTYPE\\s+LOCAL\\s+DEFAULT\\s+1\\s+inner")))
        << sym.output;
    const unsigned long long inner = std::stoull(m[1], nullptr, 16);
    ASSERT_NE(inner, 0u);
    const pyxtest::CommandResult r =
        run("'" + host + "' --app '*' '" + program("loop") + "' --bpt ToyTop.core0 " + std::to_string(inner));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "{\"core\": \"ToyTop.core0\", \"xoba_pc\": " + std::to_string(inner) + "}"), 1u)
        << r.output;
    EXPECT_EQ(count(r.output, "Warning"), 0u) << r.output;
}
