// The per-core CPI mapping: defaults, specificity, group depth and instance patterns.
#include "plugins/cpi/CoreMapping.h"

#include "plugins/cpi/CPIPerClassParser.h"
#include "plugins/cpi/CPIPerClassUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace CPIPerClass;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Reads lines into a database (which must load) and builds them into mapping.
bool build(CoreMapping& mapping, const std::vector<std::string>& lines, std::string& err)
{
    // The parser and its database end with this call, while the tests go on to read the mapping.
    // Calling build again on the same mapping adds to what it already holds.
    CPIPerClassParser parser;
    parser.setFileName("m.cpi");
    // Parsing and building are captured separately so that err receives only what the build
    // printed. GoogleTest allows one stderr capture at a time, so a caller must not have one open
    // here.
    CaptureStderr();
    const int rc = parser.ParseLines(lines, nullptr);
    const std::string parseErr = GetCapturedStderr();
    // A parse failure is recorded but does not stop the helper; the build still runs on whatever
    // was loaded.
    EXPECT_EQ(rc, 0) << parseErr;
    CaptureStderr();
    const bool ok = BuildCoreMapping(mapping, parser.database());
    err = GetCapturedStderr();
    return ok;
}

// The default instruction set 0 is H32, which most of the cases here use.
double cpiOf(const CoreProfile& p, uint32_t op, uint32_t iset = 0) { return p.walkCpi(op, iset); }

const char* const kNoDef = "ERROR: Instruction Class or Group '";

} // namespace

TEST(CoreMapping, EmptyDatabase)
{
    CoreMapping m;
    std::string err;
    EXPECT_TRUE(build(m, {}, err));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(m.profiles().empty());
    for (uint32_t s = 0; s < 4; ++s)
        EXPECT_EQ(m.defaultProfile().table(s).defaultCpi, 1.0);
    EXPECT_EQ(m.defaultProfile().getName(), "Default Haldor Core");
    std::ostringstream dump;
    m.dump(dump);
    // Searching backwards from position 0 makes this a prefix check. With no CPU mappings the dump
    // opens directly with the profile, without the mappings heading.
    EXPECT_EQ(dump.str().rfind(std::string(80, '-') + "\nCore Performance Profile: Default Haldor Core\n", 0), 0u);
}

// The record for H32 on X beats the general one in either order. X still takes 2 for the sets its
// own record doesn't name, so its tables become 3, 2, 2, 2.
TEST(CoreMapping, DefaultsInEitherOrder)
{
    const std::string a = "Defaults ISet=* Cpi=2", b = "Defaults ISet=H32 CpuType=X Cpi=3";
    for (bool swap : {false, true}) {
        CoreMapping m;
        std::string err;
        ASSERT_TRUE(build(m, {"DefineCpuType X ISets=H32", swap ? b : a, swap ? a : b}, err)) << err;
        for (uint32_t s = 0; s < 4; ++s)
            EXPECT_EQ(m.defaultProfile().table(s).defaultCpi, 2.0);
        const CoreProfile& x = m.findProfile("X");
        // findProfile returns the default profile for a type without one of its own, so comparing
        // addresses proves that X really got a separate profile.
        ASSERT_NE(&x, &m.defaultProfile());
        EXPECT_EQ(x.table(0).defaultCpi, 3.0);
        for (uint32_t s = 1; s < 4; ++s)
            EXPECT_EQ(x.table(s).defaultCpi, 2.0);
    }
}

// Specificity, not line order, decides between two values for the same class, hence both orders
// are built. X gets 4 and the default core keeps 1.
TEST(CoreMapping, SpecificityOfCpiRecords)
{
    const std::string forX = "DefineCpi Add ISet=H32 CpuType=X Cpi=4", forAll = "DefineCpi Add ISet=H32 Cpi=1";
    for (bool swap : {false, true}) {
        CoreMapping m;
        std::string err;
        ASSERT_TRUE(build(m,
                          {"DefineCpuType X ISets=H32", "DefineClass Add Mask=0xF0 Value=0x10 ISet=H32",
                           swap ? forAll : forX, swap ? forX : forAll},
                          err))
            << err;
        EXPECT_EQ(cpiOf(m.findProfile("X"), 0x10), 4.0);
        EXPECT_EQ(cpiOf(m.defaultProfile(), 0x10), 1.0);
    }
    // A class's own value wins over its group's, whatever their specificity.
    CoreMapping m;
    std::string err;
    // The group value 3 is meant for X alone and the class value 1 for any CPU, yet X ends up with
    // 1.
    ASSERT_TRUE(build(m,
                      {"DefineCpuType X ISets=H32", "DefineClass Add Mask=0xF0 Value=0x10 ISet=H32",
                       "DefineGroup ALU ISet=H32 Classes=Add", "DefineCpi ALU ISet=H32 CpuType=X Cpi=3",
                       "DefineCpi Add ISet=H32 Cpi=1"},
                      err))
        << err;
    EXPECT_EQ(cpiOf(m.findProfile("X"), 0x10), 1.0);
    // A group adds a class it lists twice once.
    CoreMapping g;
    // Class A is reached three times, twice directly and once through In, but must give a single
    // entry with the CPI of Out.
    ASSERT_TRUE(build(g,
                      {"DefineClass A Mask=0xF0 Value=0x10 ISet=H32", "DefineGroup In ISet=H32 Classes=A",
                       "DefineGroup Out ISet=H32 Classes=A, In, A", "DefineCpi Out ISet=H32 Cpi=6"},
                      err))
        << err;
    EXPECT_EQ(g.defaultProfile().table(0).entries.size(), 1u);
    EXPECT_EQ(cpiOf(g.defaultProfile(), 0x10), 6.0);
}

// Each input parses without error and fails only while the mapping is built, so the exact stderr
// text shows which step rejected it.
TEST(CoreMapping, BuildFailures)
{
    // Some cases depend on the order of the sets. A record for "*" is tried on H32 first, so a
    // class defined there alone fails at H64. In the last case 0x10 satisfies both (0xF0, 0x10)
    // and (0x0F, 0x00), which makes the opcode ambiguous.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string err;
    } cases[] = {
        {"class only for X",
         {"DefineCpuType X ISets=H32", "DefineClass K Mask=0xF0 Value=0x10 ISet=H32 CpuType=X",
          "DefineCpi K ISet=H32 Cpi=2"},
         std::string(kNoDef) +
             "K' has no definition, when Instruction Set is 'H32' and the CPU Type is 'Default Haldor Core'.\n"},
        {"any set needs all four",
         {"DefineClass K Mask=0xF0 Value=0x10 ISet=H32", "DefineCpi K ISet=* Cpi=2"},
         std::string(kNoDef) +
             "K' has no definition, when Instruction Set is 'H64' and the CPU Type is 'Default Haldor Core'.\n"},
        {"class and group under one name",
         {"DefineClass N Mask=0xF0 Value=0x10 ISet=H32", "DefineClass Q Mask=0xF0 Value=0x10 ISet=H64",
          "DefineGroup N ISet=H64 Classes=Q", "DefineCpi N ISet=* Cpi=2"},
         "ERROR: Couldn't find definition for group named:N\n"
         "ERROR: Instruction Group 'N' could not be expanded, Instruction Set is 'H32' and the CPU Type is 'Default "
         "Haldor "
         "Core'.\n"},
        {"self-listing group",
         {"DefineGroup G ISet=H32 Classes=G", "DefineCpi G ISet=H32 Cpi=2"},
         "ERROR: Circular dependency detected: G contains G\n"
         "ERROR: Instruction Group 'G' could not be expanded, Instruction Set is 'H32' and the CPU Type is 'Default "
         "Haldor "
         "Core'.\n"},
        {"cycle of two",
         {"DefineGroup G ISet=H32 Classes=H", "DefineGroup H ISet=H32 Classes=G", "DefineCpi G ISet=H32 Cpi=2"},
         "ERROR: Circular dependency detected: G contains H contains G\n"
         "ERROR: Instruction Group 'G' could not be expanded, Instruction Set is 'H32' and the CPU Type is 'Default "
         "Haldor "
         "Core'.\n"},
        {"member without definition",
         {"DefineGroup G ISet=H32 Classes=Nope", "DefineCpi G ISet=H32 Cpi=2"},
         "ERROR: Instruction Class 'Nope' has no definition, when Instruction Set is 'H32' and the CPU Type is "
         "'Default "
         "Haldor Core'.\n"},
        {"ambiguous witness",
         {"DefineClass A Mask=0xF0 Value=0x10 ISet=H32", "DefineClass B Mask=0x0F Value=0x00 ISet=H32",
          "DefineCpi A ISet=H32 Cpi=2", "DefineCpi B ISet=H32 Cpi=3"},
         "ERROR: Instruction with opcode:0x10 maps to multiple instruction classes in instruction set \"H32\" "
         "(\"B\",\"A\")\n"},
    };
    for (const Case& c : cases) {
        // A fresh mapping for each case keeps earlier builds from influencing the result.
        CoreMapping m;
        std::string err;
        EXPECT_FALSE(build(m, c.lines, err)) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
}

TEST(CoreMapping, GroupDepthLimit)
{
    // Builds n groups in a line, the last one listing the class. For n = 2, G0 lists G1 and G1
    // lists Leaf; only G0 receives a CPI, so its value has to pass through the whole chain.
    auto chain = [](int n) {
        std::vector<std::string> lines{"DefineClass Leaf Mask=0xF0 Value=0x10 ISet=H32"};
        for (int i = 0; i < n; ++i)
            lines.push_back("DefineGroup G" + std::to_string(i) +
                            " ISet=H32 Classes=" + (i + 1 < n ? "G" + std::to_string(i + 1) : std::string("Leaf")));
        lines.push_back("DefineCpi G0 ISet=H32 Cpi=2");
        return lines;
    };
    CoreMapping ok;
    std::string err;
    // 65 nested groups are the most that expand; the next call adds one more and must fail.
    EXPECT_TRUE(build(ok, chain(65), err)) << err;
    EXPECT_EQ(cpiOf(ok.defaultProfile(), 0x10), 2.0);
    CoreMapping bad;
    EXPECT_FALSE(build(bad, chain(66), err));
    // The message spells out the full path, from G0 to G65, and stops before Leaf.
    std::string want = "ERROR: Aparently endless group indirection detected: G0";
    for (int i = 1; i < 66; ++i)
        want += " contains G" + std::to_string(i);
    want += "\nERROR: Instruction Group 'G0' could not be expanded, Instruction Set is 'H32' and the CPU Type is "
            "'Default Haldor Core'.\n";
    EXPECT_EQ(err, want);
}

TEST(CoreMapping, InstancePatterns)
{
    // The text before the first star must start the name and the text after the last star must end
    // it. Parts are searched left to right without going back: "*core" finds "core" at position 0
    // of "corecore", four characters remain, and the match fails. Parts can't share characters
    // either, so "ab*b" rejects "ab". An empty part, as in "a**b", matches anywhere.
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"cpu*", "cpu0", true},
        {"cpu*", "cpu", true},
        {"cpu*", "cp", false},
        {"*core", "bigcore", true},
        // The first occurrence of the last part is used.
        {"*core", "corecore", false},
        {"a*c", "acac", false},
        {"a*c*", "acac", true},
        {"*core", "cores", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "abcx", false},
        {"a*b*c", "acb", false},
        {"ab*b", "ab", false},
        {"ab*b", "abb", true},
        {"x", "x", true},
        {"x", "xx", false},
        {"a**b", "ab", true},
        {"*.cpu*", "top.cpu3", true},
        {"top*", "tops", true},
        {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchInstancePattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Pairs are tried in the order they were added and the first match wins, even when a later pattern
// names the instance exactly.
TEST(CoreMapping, CpuMapOrderAndFailedBuilds)
{
    CoreMapping m;
    std::string err;
    ASSERT_TRUE(build(m,
                      {"DefineCpuType A ISets=H32", "DefineCpuType B ISets=H32", "MapCpu top.* ToCpuType=A",
                       "MapCpu top.cpu0 ToCpuType=B", "Defaults ISet=H32 CpuType=A Cpi=5"},
                      err))
        << err;
    // A second build on the same mapping appends its pair, duplicate or not, so the count becomes
    // 3. The profile of A from the first build must survive it.
    ASSERT_TRUE(build(m, {"DefineCpuType B ISets=H32", "MapCpu top.cpu0 ToCpuType=B"}, err)) << err;
    ASSERT_EQ(m.cpuMap().size(), 3u);
    std::string type;
    CaptureStdout();
    EXPECT_TRUE(m.matchInstance("top.cpu0", type));
    EXPECT_EQ(GetCapturedStdout(), "CPIPerClassPlugin:top.cpu0 matched top.* (mapped to A)\n");
    EXPECT_EQ(type, "A");
    EXPECT_EQ(m.findProfile(type).table(0).defaultCpi, 5.0);
    // An instance that matches no pattern prints nothing, unlike a match, which is announced on
    // stdout.
    CaptureStdout();
    EXPECT_FALSE(m.matchInstance("other", type));
    EXPECT_EQ(GetCapturedStdout(), "");
    // Unknown CPU types fall back on the default profile.
    EXPECT_EQ(&m.findProfile("B"), &m.defaultProfile());

    // A failed build installs no pairs.
    CoreMapping f;
    // The MapCpu line is valid by itself; the undefined Nope makes the build fail, and the pair
    // must then not appear.
    EXPECT_FALSE(
        build(f, {"DefineCpuType A ISets=H32", "MapCpu cpu ToCpuType=A", "DefineCpi Nope ISet=H32 Cpi=2"}, err));
    EXPECT_TRUE(f.cpuMap().empty());

    std::ostringstream dump;
    m.dump(dump);
    // The pairs are listed in insertion order with the duplicate kept, and the default profile
    // comes before the others.
    const std::string head = "CPI Per Class Mappings:\ntop.* -> A\ntop.cpu0 -> B\ntop.cpu0 -> B\n" +
        std::string(80, '-') + "\nCore Performance Profile: Default Haldor Core\n";
    EXPECT_EQ(dump.str().substr(0, head.size()), head);
    EXPECT_NE(dump.str().find("Core Performance Profile: A\n"), std::string::npos);
}

// Checks which sample opcode is picked for a class. The opcode is internal to the check, so the
// test forces an ambiguity that makes the error message reveal it.
TEST(CoreMapping, WitnessOpcodes)
{
    // The witness shows in the message when it falls into two entries.
    struct Case {
        const char* what;
        uint32_t mask, value;
        // A pair is avoided by inverting its value within its mask: (0x0F, 0x01) contributes 0x0E.
        // The disjoint case adds 0x100, 0x0E and 0 to reach 0x10e. An empty pair is ignored there,
        // but beside overlapping pairs it matches every opcode and leaves no witness.
        PairList pairs;
        std::string opcodeText; // empty when no witness exists
    } cases[] = {
        {"no pairs", 0xFF, 0x10, {}, "0x10"},
        {"one pair", 0xF0, 0x00, {{0x0F, 0x01}}, "0xe"},
        {"disjoint pairs", 0xF00, 0x100, {{0x0F, 0x01}, {0xF0, 0xF0}, {0, 0}}, "0x10e"},
        {"overlapping pairs", 0xF00, 0x000, {{0x3, 0x0}, {0x6, 0x6}}, "0x1"},
        {"no candidate", 0xF00, 0x000, {{0x1, 0x0}, {0x1, 0x1}}, ""},
        {"empty pair beside overlapping ones", 0xF00, 0x000, {{0x3, 0x0}, {0x6, 0x6}, {0, 0}}, ""},
    };
    for (const Case& c : cases) {
        InstClassDB db;
        ASSERT_TRUE(db.addClass(ClassRecord{"C", c.mask, c.value, c.pairs, Utils::H32, "*", 4})) << c.what;
        // C itself is not entered in the profile. X and Y test different bits, so neither holds
        // the other and they stay separate entries.
        CoreProfile p("P");
        // Two siblings that every small opcode matches.
        p.addEntry(0, 0x80000000, 0, {}, "X", 4, 1.0);
        p.addEntry(0, 0x40000000, 0, {}, "Y", 4, 1.0);
        CaptureStderr();
        EXPECT_FALSE(CoreMapping::checkOpcodeWitnesses(p, db)) << c.what;
        const std::string err = GetCapturedStderr();
        // With no witness there is nothing to classify, so the check fails with a different
        // message.
        if (c.opcodeText.empty()) {
            EXPECT_EQ(err, "ERROR: Couldn't find an opcode which could match this instruction.\n") << c.what;
        } else {
            EXPECT_EQ(err,
                      "ERROR: Instruction with opcode:" + c.opcodeText +
                          " maps to multiple instruction classes in instruction set \"H32\" "
                          "(\"Y\",\"X\")\n")
                << c.what;
        }
    }
    // A class of every instruction set is classified in all four.
    InstClassDB db;
    ASSERT_TRUE(db.addClass(ClassRecord{"C", 0, 0, {}, Utils::ANY_INSTRUCT_SET, "*", 4}));
    CoreProfile p("P");
    for (uint32_t s = 0; s < 4; ++s) {
        // The witness here is 0, which is a 2-byte opcode in Quib and QRX and a 4-byte one in H32
        // and H64. The entries carry the matching size.
        const uint32_t size = s >= 2 ? 2 : 4;
        p.addEntry(s, 0x80000000, 0, {}, "X", size, 1.0);
        p.addEntry(s, 0x40000000, 0, {}, "Y", size, 1.0);
    }
    CaptureStderr();
    EXPECT_FALSE(CoreMapping::checkOpcodeWitnesses(p, db));
    const std::string err = GetCapturedStderr();
    // Finding all four names shows that the check goes on after the first ambiguous set.
    for (const char* set : {"\"H32\"", "\"H64\"", "\"Quib\"", "\"QRX\""})
        EXPECT_NE(err.find(set), std::string::npos) << set;
}

// Compares the search with a plain enumeration on random pairs, then gives it inputs where all 32
// bits are shared.
TEST(CoreMapping, GroupWitnessIsTheLowestQualifyingK)
{
    // The direct enumeration: candidates base | deposit(k, shared), k ascending.
    auto enumerate = [](const PairList& g, uint32_t& out) {
        // Splits the mask bits into those used by one pair and those used by several. For (0x3,
        // 0x0) and (0x6, 0x6), seen is 0x7 and shared is 0x2, leaving 0x5 as unique.
        uint32_t seen = 0, shared = 0;
        for (const ProhibitedPair& p : g) {
            shared |= seen & p.mask;
            seen |= p.mask;
        }
        const uint32_t unique = seen & ~shared;
        // Inverting the value on a unique bit defeats that bit's pair without affecting another,
        // so only the shared bits need to be searched.
        uint32_t base = 0;
        for (const ProhibitedPair& p : g)
            base |= p.mask & ~p.value & unique;
        const unsigned n = unsigned(__builtin_popcount(shared));
        // The counter and the shift are 64 bits wide because n can reach 32, where a 32-bit shift
        // would be undefined.
        for (uint64_t k = 0; k < (uint64_t(1) << n); ++k) {
            // Spreads the bits of k over the shared positions, lowest first. With shared 0x5, k =
            // 2 sets bit 2 and adds 0x4. A larger k therefore gives a larger candidate, and the
            // first hit is the lowest.
            uint32_t c = base, bit = 0;
            for (unsigned b = 0; b < 32; ++b)
                if (shared & (1u << b)) {
                    if (k & (uint64_t(1) << bit))
                        c |= 1u << b;
                    ++bit;
                }
            bool ok = true;
            for (const ProhibitedPair& p : g)
                ok = ok && (c & p.mask) != p.value;
            if (ok) {
                out = c;
                return true;
            }
        }
        return false;
    };
    // The fixed seed makes every run use the same pairs, so a reported round can be reproduced.
    std::mt19937 rng(99);
    unsigned found = 0, none = 0;
    for (int round = 0; round < 3000; ++round) {
        PairList g;
        const unsigned pairs = 2 + rng() % 6;
        for (unsigned i = 0; i < pairs; ++i) {
            // Even rounds use three bits, which makes overlaps and unsolvable lists likely; odd
            // rounds use ten, which still limits the enumeration to 1024 candidates.
            const uint32_t wide = round % 2 ? 0x3FF : 0x7;
            // The added bit keeps the mask from being zero, since an empty pair would rule out
            // every opcode. Masking the value below keeps it within m; a stray bit would make a
            // pair that can never match.
            const uint32_t m = (uint32_t(rng()) & wide) | (1u << (rng() % 3));
            g.push_back({m, uint32_t(rng()) & m});
        }
        uint32_t want = 0, got = 0;
        const bool w = enumerate(g, want);
        ASSERT_EQ(findGroupWitness(g, got), w) << round;
        // The witness is compared only when one exists; otherwise the two return values alone must
        // agree.
        if (w) {
            ASSERT_EQ(got, want) << round;
            ++found;
        } else {
            ++none;
        }
    }
    // Guards against a generator that produces only one kind of outcome and so leaves half of the
    // comparison untested.
    EXPECT_GT(found, 100u);
    EXPECT_GT(none, 0u);

    // All 32 bits shared: the count does not stop at k = 0.
    uint32_t w = 0;
    ASSERT_TRUE(findGroupWitness({{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}}, w));
    EXPECT_EQ(w, 1u);
    PairList many;
    // Prohibits 0 to 999 one by one, so 1000 is the first candidate left.
    for (uint32_t v = 0; v < 1000; ++v)
        many.push_back({0xFFFFFFFF, v});
    ASSERT_TRUE(findGroupWitness(many, w));
    EXPECT_EQ(w, 1000u);
    // 2^32 candidates, none qualifies: the search ends.
    PairList hard;
    // Each of these pairs demands that its bit be 1, which leaves only 0xFFFFFFFF, and the last
    // pair prohibits that. Trying candidates one at a time would take 2^32 steps to find this out.
    for (uint32_t b = 0; b < 32; ++b)
        hard.push_back({1u << b, 0});
    hard.push_back({0xFFFFFFFF, 0xFFFFFFFF});
    EXPECT_FALSE(findGroupWitness(hard, w));
}

TEST(CoreMapping, SharedGroupsCannotExpandWithoutEnd)
{
    // Each group lists the next one twice: 2^40 visits for a search that does not prune.
    std::vector<std::string> lines{"DefineClass Leaf Mask=0xF0 Value=0x10 ISet=H32"};
    // The chain is 40 groups deep, below the 65 that GroupDepthLimit accepts, so the depth check
    // can't stop it. Nor is there a cycle; only the limit on visited members ends the expansion.
    for (int i = 0; i < 40; ++i)
        lines.push_back(
            "DefineGroup G" + std::to_string(i) + " ISet=H32 Classes=" +
            (i + 1 < 40 ? "G" + std::to_string(i + 1) + ", G" + std::to_string(i + 1) : std::string("Leaf")));
    lines.push_back("DefineCpi G0 ISet=H32 Cpi=2");
    CoreMapping m;
    std::string err;
    EXPECT_FALSE(build(m, lines, err));
    EXPECT_EQ(err,
              "ERROR: Expanding group 'G0' visits more than 1000000 members\n"
              "ERROR: Instruction Group 'G0' could not be expanded, Instruction Set is 'H32' and the CPU Type is "
              "'Default Haldor Core'.\n");
}
