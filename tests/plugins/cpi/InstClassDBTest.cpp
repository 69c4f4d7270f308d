// The instruction-class database: CPU types, class checks, scopes, merging and ambiguity.
#include "plugins/cpi/InstClassDB.h"

#include <gtest/gtest.h>

#include <functional>

using namespace CPIPerClass;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const std::string kUnknownX = "Unknown Cpu Type: 'X' (Any user defined CPU Types must be defined before use)\n";

// Returns everything written to the error stream while f runs, so callers compare whole messages,
// including the final newline. Captures of one stream cannot be nested, so f must not start its
// own.
std::string capture(const std::function<void()>& f)
{
    CaptureStderr();
    f();
    return GetCapturedStderr();
}

} // namespace

TEST(InstClassDB, CpuTypes)
{
    InstClassDB db;
    EXPECT_EQ(builtinCpuTypes().size(), 19u);
    for (const std::string& b : builtinCpuTypes())
        EXPECT_TRUE(db.checkCpuType(b));
    EXPECT_TRUE(db.checkCpuType("*"));
    // This call is wrong twice: X is undefined, and value 0x10 has no bit inside mask 0xF. Getting
    // only the CPU type message shows which test runs first.
    std::string err = capture([&] { EXPECT_FALSE(db.addClassEncoding("A", 0xF, 0x10, {}, "H32", "X", 4)); });
    EXPECT_EQ(err, kUnknownX); // the CPU type is tested before the mask
    // H32 is valid and Nope is not; one bad name refuses the whole definition, so no type X is
    // left behind.
    err = capture([&] { EXPECT_FALSE(db.defineCpuType("X", {"H32", "Nope"})); });
    EXPECT_EQ(err, "Unknown Instruction Set : 'Nope'\n");
    EXPECT_TRUE(db.cpuTypes().empty());
    EXPECT_TRUE(db.defineCpuType("X", {"H32", "Quib"}));
    // The name A is still free, because the refused call above stored nothing.
    EXPECT_TRUE(db.addClassEncoding("A", 0xF, 0x1, {}, "H32", "X", 4));
    err = capture([&] { EXPECT_FALSE(db.mapCpu("cpu*", "Y")); });
    EXPECT_EQ(err, "Unknown Cpu Type: 'Y' (Any user defined CPU Types must be defined before use)\n");
    err = capture([&] { EXPECT_FALSE(db.mapCpu("cpu*", "*")); });
    EXPECT_EQ(err, "ERROR: Nonsense to MapCPU to * (any) CPU\n");
    EXPECT_TRUE(db.mapCpu("cpu*", "X"));
    // Repeating a mapping is accepted and stored again, which is why two entries are expected
    // below.
    EXPECT_TRUE(db.mapCpu("cpu*", "X"));
    EXPECT_EQ(db.cpuMaps().size(), 2u);
}

TEST(InstClassDB, ClassChecksInOrder)
{
    InstClassDB db;
    // Class mask is 0xF throughout. In the first case 0x200 lies outside pair mask 0x100, and the
    // second pair also overlaps the class mask, yet only the first pair's fault is reported. In
    // the second case the first pair is valid, so the check reaches mask 0x1, which shares bit 0
    // with 0xF.
    struct Case {
        PairList pairs;
        std::string err;
    } cases[] = {
        {{{0x100, 0x200}, {0x1, 0x0}}, "ERROR: The prohibited value isn't masked by the prohibited mask\n"},
        {{{0x100, 0x100}, {0x1, 0x0}}, "ERROR: The Value Mask and Prohibited Mask have bits in common.\n"},
    };
    for (const Case& c : cases) {
        const std::string err =
            capture([&] { EXPECT_FALSE(db.addClassEncoding("A", 0xF, 0x1, c.pairs, "H32", "*", 4)); });
        EXPECT_EQ(err, c.err);
    }
    // A refused class must leave neither a record nor a reserved name.
    EXPECT_TRUE(db.classes().empty());
    EXPECT_TRUE(db.names().empty());
}

TEST(InstClassDB, NameScopes)
{
    InstClassDB db;
    EXPECT_TRUE(db.addClassEncoding("X", 0xF, 1, {}, "H32", "*", 4));
    // One name may serve two instruction sets, even with the same encoding. The next call uses *,
    // which overlaps both, and is refused although its value differs.
    EXPECT_TRUE(db.addClassEncoding("X", 0xF, 1, {}, "H64", "*", 4));
    std::string err = capture([&] { EXPECT_FALSE(db.addClassEncoding("X", 0xF, 2, {}, "*", "*", 4)); });
    EXPECT_EQ(err, "ERROR: The same name \"X\" is used within the same instruction set and CPU type.\n");
    // A mix-in is added without an instruction set or CPU type, so its name clashes with a class
    // of any scope. The test of M below shows the same clash the other way round.
    err = capture([&] { EXPECT_FALSE(db.addMixIn("X", 0x10, 0x10, "S")); });
    EXPECT_EQ(err, "ERROR: The same name \"X\" is used for a Mix-In as already exists.\n");
    EXPECT_TRUE(db.addMixIn("M", 0x10, 0x10, "S"));
    err = capture([&] { EXPECT_FALSE(db.addClassEncoding("M", 0xF, 3, {}, "QRX", "Alder_1", 4)); });
    EXPECT_EQ(err, "ERROR: The same name \"M\" is used within the same instruction set and CPU type.\n");
    // The member A is not defined in this database, yet the only message concerns the name X.
    err = capture([&] { EXPECT_FALSE(db.addGroupByName("X", {"A"}, "H32", "*", {})); });
    EXPECT_EQ(err, "ERROR: The same name \"X\" is used within the same instruction set and CPU type.\n");
    // the Mix-In name test comes before its mask test
    err = capture([&] { EXPECT_FALSE(db.addMixIn("M", 0x1, 0x2, "S")); });
    EXPECT_EQ(err, "ERROR: The same name \"M\" is used for a Mix-In as already exists.\n");
    // N is a free name, so this call gets as far as the mask test, where 0x2 has no bit in mask
    // 0x1.
    err = capture([&] { EXPECT_FALSE(db.addMixIn("N", 0x1, 0x2, "S")); });
    EXPECT_EQ(err, "ERROR: The Value isn't masked by the Mask\n");

    ClassRecord c;
    ASSERT_TRUE(db.findClass("X", 5, "*", c));
    EXPECT_EQ(c.iset, 0u); // first in file order
    // The class stored for H32 is passed over and the H64 one is found; its CPU type * also
    // matches Alder_2.
    ASSERT_TRUE(db.findClass("X", 1, "Alder_2", c));
    EXPECT_EQ(c.iset, 1u);
    // The marker proves that a failed look-up leaves the caller's record as it was.
    c.name = "untouched";
    EXPECT_FALSE(db.findClass("X", 2, "*", c));
    EXPECT_EQ(c.name, "untouched");
}

TEST(InstClassDB, SameEncoding)
{
    InstClassDB db;
    ASSERT_TRUE(db.defineCpuType("T1", {"H32"}));
    ASSERT_TRUE(db.defineCpuType("T2", {"H32"}));
    EXPECT_TRUE(db.addClassEncoding("A", 0xF0, 0x10, {{0x1, 0x1}, {0x2, 0x0}}, "H32", "*", 4));
    const std::string err = capture([&] {
        // The same two prohibited pairs in the other order still count as the same encoding, and
        // the scope * of A includes T1.
        EXPECT_FALSE(db.addClassEncoding("B", 0xF0, 0x10, {{0x2, 0x0}, {0x1, 0x1}}, "H32", "T1", 4));
    });
    EXPECT_EQ(err,
              "Error: Instruction class \"B\" has the same encoding as \"A\" for the same instruction set and cpu "
              "type.\n");
    // C and D share an encoding, but T1 and T2 never overlap, so both are accepted.
    EXPECT_TRUE(db.addClassEncoding("C", 0xF00, 0x100, {}, "H32", "T1", 4));
    EXPECT_TRUE(db.addClassEncoding("D", 0xF00, 0x100, {}, "H32", "T2", 4));
}

TEST(InstClassDB, MergeKeepsWhatCameBeforeAFailure)
{
    // Merging is not all or nothing. The CPU type and the default are already in the target when
    // class X is refused, so a caller that gets false must not treat the target as unchanged.
    InstClassDB a, b;
    ASSERT_TRUE(a.addClassEncoding("X", 0xF, 1, {}, "H32", "*", 4));
    ASSERT_TRUE(b.defineCpuType("T", {"H32"}));
    ASSERT_TRUE(b.addDefaultCpi("H32", "*", 2.0));
    ASSERT_TRUE(b.addClassEncoding("X", 0xF, 2, {}, "H32", "*", 4));
    const std::string err = capture([&] { EXPECT_FALSE(a.mergeFrom(b)); });
    EXPECT_EQ(err, "ERROR: The same name \"X\" is used within the same instruction set and CPU type.\n");
    EXPECT_EQ(a.cpuTypes().size(), 1u);
    EXPECT_EQ(a.defaults().size(), 1u);
    EXPECT_EQ(a.classes().size(), 1u);
}

TEST(InstClassDB, OrderingAndAmbiguity)
{
    struct Default {
        const char* iset;
        const char* cpu;
        double cpi;
    };
    // Holds no CPI value, since the loop adds each with 1.0: records for one class clash by scope
    // alone. X is defined with H32 only, yet a clash over Quib is still reported for it.
    struct Cpi {
        const char* name;
        const char* iset;
        const char* cpu;
    };
    // Scopes * with X and H32 with * both fit CPU X running H32, and neither is narrower, so they
    // cross; a record for exactly H32 and X settles it. The case with different anywhere defaults
    // contains such a crossing too, but only the anywhere message is expected, so that test ends
    // the check. Records L and M cross in scope but have different names, so only K is reported.
    struct Case {
        const char* what;
        std::vector<Default> defaults;
        std::vector<Cpi> cpis;
        bool ok;
        std::string err;
    } cases[] = {
        {"empty", {}, {}, true, ""},
        {"equal anywhere defaults", {{"*", "*", 1}, {"*", "*", 1}}, {}, true, ""},
        {"different anywhere defaults",
         {{"*", "X", 1}, {"H32", "*", 1}, {"*", "*", 1}, {"*", "*", 2}},
         {},
         false,
         "Error: More than one default CPI matching any ISet with any CPU Typename.\n"},
        {"crossing defaults",
         {{"*", "X", 1}, {"H32", "*", 2}},
         {},
         false,
         "ERROR: Two defaults for CPI that could apply for CPU \"X\" with the instruction set as H32\n"
         "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above.\n"},
        {"settled defaults", {{"*", "X", 1}, {"H32", "*", 2}, {"H32", "X", 3}}, {}, true, ""},
        {"crossing cpis",
         {},
         {{"K", "*", "X"}, {"K", "Quib", "*"}, {"L", "*", "X"}, {"M", "H32", "*"}},
         false,
         "ERROR: Two CPI values for Class \"K\" that could apply for CPU \"X\" with the instruction set as \"Quib\"\n"
         "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above.\n"},
        {"settled cpis", {}, {{"K", "*", "X"}, {"K", "Quib", "*"}, {"K", "Quib", "X"}}, true, ""},
        {"same scope twice", {{"H32", "X", 1}, {"H32", "X", 2}}, {{"K", "H32", "X"}, {"K", "H32", "X"}}, true, ""},
    };
    for (const Case& c : cases) {
        // A fresh database per case keeps records apart. X must be defined first, because adding a
        // record for an unknown CPU type fails.
        InstClassDB db;
        ASSERT_TRUE(db.defineCpuType("X", {"H32"}));
        for (const Default& d : c.defaults)
            ASSERT_TRUE(db.addDefaultCpi(d.iset, d.cpu, d.cpi));
        for (const Cpi& r : c.cpis)
            ASSERT_TRUE(db.addCpi(r.name, r.iset, r.cpu, 1.0));
        CaptureStderr();
        EXPECT_EQ(db.sortAndCheckAmbiguity(), c.ok) << c.what;
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.what;
    }

    InstClassDB db;
    ASSERT_TRUE(db.defineCpuType("X", {"H32"}));
    // Added out of order, with the CPI values serving as labels for reading the sorted result.
    ASSERT_TRUE(db.addDefaultCpi("H32", "X", 3));
    ASSERT_TRUE(db.addDefaultCpi("H32", "*", 2));
    ASSERT_TRUE(db.addDefaultCpi("*", "*", 1));
    ASSERT_TRUE(db.addDefaultCpi("H32", "X", 4));
    ASSERT_TRUE(db.addDefaultCpi("*", "X", 5));
    // The records labelled 2 and 5 cross, but those for exactly H32 and X settle them, so the
    // check passes.
    ASSERT_TRUE(db.sortAndCheckAmbiguity());
    std::vector<double> order;
    for (const DefaultRecord& d : db.defaults())
        order.push_back(d.cpi);
    // Sorted from general to specific: * before a named instruction set, then * before a named CPU
    // type. Labels 3 and 4 have the same scope and stay in the order they were added.
    EXPECT_EQ(order, (std::vector<double>{1, 5, 2, 3, 4}));
}
