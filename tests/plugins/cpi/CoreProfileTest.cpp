// A core's CPI profile against an oracle over generated class trees, and the CPI memo table.
#include "plugins/cpi/CoreProfile.h"
#include "plugins/cpi/CPIPerClassUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

using namespace CPIPerClass;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A class of the generated trees; parent is an index or -1.
struct GenClass {
    uint32_t mask, value;
    PairList prohibited;
    uint32_t size;
    double cpi;
    int parent;
    std::string name;
};

bool genMatches(const GenClass& c, uint32_t op)
{
    if ((op & c.mask) != c.value)
        return false;
    for (const ProhibitedPair& p : c.prohibited)
        if ((op & p.mask) == p.value)
            return false;
    return true;
}

// A holds B, worked out directly: masks, values and the prohibition rule.
bool genHolds(const GenClass& a, const GenClass& b)
{
    return (a.mask & ~b.mask) == 0 && (a.mask & b.value) == a.value &&
        prohibitionsCompatible(a.prohibited, b.prohibited, b.mask, b.value);
}

bool genSame(const GenClass& a, const GenClass& b)
{
    return a.mask == b.mask && a.value == b.value && equalPairSets(a.prohibited, b.prohibited);
}

bool isAncestor(const std::vector<GenClass>& all, int anc, int node)
{
    for (int p = all[node].parent; p >= 0; p = all[p].parent)
        if (p == anc)
            return true;
    return false;
}

bool partOrder(const GenClass& a, const GenClass& b)
{
    if (a.mask != b.mask)
        return a.mask < b.mask;
    if (a.value != b.value)
        return a.value < b.value;
    return pairListLess(a.prohibited, b.prohibited);
}

uint32_t refOpcodeSize(uint32_t op, bool compact)
{
    if (!compact)
        return 4;
    const uint32_t top = op >> 27;
    return (top == 0x1D || top == 0x1E || top == 0x1F) ? 4 : 2;
}

// The oracle: the first matching root of the opcode's size in the order of
// mask, value and prohibited list, then the first matching child at every
// level down to the deepest.
struct Oracle {
    const std::vector<GenClass>& all;
    bool compact;
    double defaultCpi;
    std::vector<std::vector<int>> kids; // sorted children, roots last

    Oracle(const std::vector<GenClass>& classes, bool isCompact, double dflt)
        : all(classes), compact(isCompact), defaultCpi(dflt), kids(classes.size() + 1)
    {
        for (int i = 0; i < int(all.size()); ++i)
            kids[all[i].parent < 0 ? all.size() : size_t(all[i].parent)].push_back(i);
        for (auto& k : kids)
            std::sort(k.begin(), k.end(), [&](int x, int y) { return partOrder(all[x], all[y]); });
    }
    const std::vector<int>& childrenOf(int parent) const { return kids[parent < 0 ? all.size() : size_t(parent)]; }
    double operator()(uint32_t op) const;
};

double Oracle::operator()(uint32_t op) const
{
    const uint32_t size = refOpcodeSize(op, compact);
    int hit = -1;
    for (int r : childrenOf(-1))
        if (all[r].size == size && genMatches(all[r], op)) {
            hit = r;
            break;
        }
    if (hit < 0)
        return defaultCpi;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (int c : childrenOf(hit))
            if (genMatches(all[c], op)) {
                hit = c;
                deeper = true;
                break;
            }
    }
    return all[hit].cpi;
}

// Random nested classes over the bits in pool. Children narrow their parent
// and keep its exclusions; a class is kept only when no class but its own
// ancestors holds it and it holds none of the others.
std::vector<GenClass> generate(std::mt19937& rng, uint32_t pool, uint32_t size, unsigned count)
{
    std::vector<uint32_t> bits;
    for (unsigned b = 0; b < 32; ++b)
        if (pool & (1u << b))
            bits.push_back(1u << b);
    std::vector<GenClass> all;
    auto pickBits = [&](uint32_t avoid, unsigned n) {
        uint32_t m = 0;
        for (unsigned tries = 0; tries < 64 && n > 0; ++tries) {
            const uint32_t b = bits[rng() % bits.size()];
            if ((avoid | m) & b)
                continue;
            m |= b;
            --n;
        }
        return m;
    };
    for (unsigned attempt = 0; all.size() < count && attempt < count * 50; ++attempt) {
        GenClass c;
        c.size = size;
        c.cpi = 1.5 + double(rng() % 1000) / 8.0;
        c.parent = all.empty() || rng() % 3 == 0 ? -1 : int(rng() % all.size());
        const uint32_t baseMask = c.parent >= 0 ? all[c.parent].mask : 0;
        const uint32_t baseValue = c.parent >= 0 ? all[c.parent].value : 0;
        c.prohibited = c.parent >= 0 ? all[c.parent].prohibited : PairList{};
        const uint32_t added = pickBits(baseMask, 1 + rng() % 3);
        if (!added)
            continue;
        c.mask = baseMask | added;
        c.value = baseValue | (uint32_t(rng()) & added);
        uint32_t used = c.mask;
        for (const ProhibitedPair& p : c.prohibited)
            used |= p.mask;
        if (rng() % 3 == 0) {
            const uint32_t pm = pickBits(used, 1 + rng() % 2);
            if (pm)
                c.prohibited.push_back({pm, uint32_t(rng()) & pm});
        }
        c.name = "C" + std::to_string(all.size());
        bool ok = true;
        const int self = int(all.size());
        all.push_back(c);
        for (int i = 0; i < self && ok; ++i) {
            if (genSame(all[i], c))
                ok = false;
            else if (isAncestor(all, i, self))
                ok = genHolds(all[i], c);
            else
                ok = !genHolds(all[i], c) && !genHolds(c, all[i]);
        }
        if (!ok)
            all.pop_back();
    }
    return all;
}

} // namespace

TEST(CoreProfile, ComputeCpiEqualsTheOracleForEvery16BitOpcode)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        // H32: classes on the low halfword. Quib: halfword classes of size 2
        // and word classes of size 4 on the high halfword.
        std::vector<GenClass> h32 = generate(rng, 0xFFFF, 4, 24);
        std::vector<GenClass> quib2 = generate(rng, 0xFFFF, 2, 16);
        std::vector<GenClass> quib4 = generate(rng, 0xFFFF0000, 4, 16);
        std::vector<GenClass> quib = quib2;
        for (GenClass c : quib4) {
            c.name = "W" + c.name;
            if (c.parent >= 0)
                c.parent += int(quib2.size());
            quib.push_back(c);
        }
        ASSERT_GE(h32.size(), 10u) << seed;
        const Oracle h32Oracle(h32, false, 0.75), quibOracle(quib, true, 0.5);

        CoreProfile profile("P");
        profile.setDefaultCpi(Utils::H32, 0.75);
        profile.setDefaultCpi(Utils::Quib, 0.5);
        auto addAll = [&](const std::vector<GenClass>& cls, uint32_t iset) {
            std::vector<size_t> order(cls.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), rng);
            for (size_t i : order)
                profile.addEntry(iset, cls[i].mask, cls[i].value, cls[i].prohibited, cls[i].name, cls[i].size,
                                 cls[i].cpi);
        };
        addAll(h32, Utils::H32);
        addAll(quib, Utils::Quib);
        profile.finalise();
        ASSERT_TRUE(profile.checkSizes());

        // The tree holds the generated nesting.
        std::function<void(const std::vector<ClassEntry>&, const std::vector<GenClass>&, int)> sameTree =
            [&](const std::vector<ClassEntry>& entries, const std::vector<GenClass>& cls, int parent) {
                std::vector<std::string> want, got;
                for (const GenClass& c : cls)
                    if (c.parent == parent)
                        want.push_back(c.name);
                for (const ClassEntry& e : entries)
                    got.push_back(e.name);
                std::sort(want.begin(), want.end());
                std::sort(got.begin(), got.end());
                ASSERT_EQ(got, want) << seed << " under " << parent;
                for (const ClassEntry& e : entries) {
                    const auto it =
                        std::find_if(cls.begin(), cls.end(), [&](const GenClass& c) { return c.name == e.name; });
                    sameTree(e.children, cls, int(it - cls.begin()));
                }
            };
        sameTree(profile.table(Utils::H32).entries, h32, -1);
        sameTree(profile.table(Utils::Quib).entries, quib, -1);
        ASSERT_TRUE(std::any_of(h32.begin(), h32.end(), [](const GenClass& c) { return c.parent >= 0; })) << seed;

        HandlerImplementation handler(&profile);
        for (int pass = 0; pass < 2; ++pass) { // cold memo, then warm
            for (uint32_t x = 0; x < 0x10000; ++x) {
                ASSERT_EQ(handler.ComputeCpi(x, 0), h32Oracle(x)) << seed << " " << x;
                ASSERT_EQ(handler.ComputeCpi(x, 1), quibOracle(x)) << seed << " " << x;
                ASSERT_EQ(handler.ComputeCpi(x << 16, 1), quibOracle(x << 16)) << seed << " " << x;
            }
        }
        // A change to the tables empties the memo.
        profile.setDefaultCpi(Utils::H32, 9.0);
        GenClass extra{0xFFFF, 0x1234, {}, 4, 42.0, -1, "Extra"};
        bool held = false;
        for (const GenClass& c : h32)
            held = held || genHolds(c, extra) || genHolds(extra, c);
        if (!held) {
            profile.addEntry(Utils::H32, extra.mask, extra.value, {}, extra.name, 4, extra.cpi);
            h32.push_back(extra);
        }
        profile.finalise();
        const Oracle changed(h32, false, 9.0);
        for (uint32_t x = 0; x < 0x10000; ++x)
            ASSERT_EQ(handler.ComputeCpi(x, 0), changed(x)) << seed << " " << x;
    }
}

TEST(CoreProfile, NestingFollowsContainment)
{
    const uint32_t lMask = 0x0E000000, lValue = 0x04000000;
    const uint32_t bMask = lMask | 0x00400000, bValue = lValue | 0x00400000;
    for (bool reversed : {false, true}) {
        CoreProfile p("P");
        if (!reversed) {
            p.addEntry(0, lMask, lValue, {}, "L", 4, 2.0);
            p.addEntry(0, bMask, bValue, {}, "B", 4, 3.0);
        } else {
            p.addEntry(0, bMask, bValue, {}, "B", 4, 3.0);
            p.addEntry(0, lMask, lValue, {}, "L", 4, 2.0);
        }
        const auto& roots = p.table(0).entries;
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_EQ(roots[0].name, "L");
        ASSERT_EQ(roots[0].children.size(), 1u);
        EXPECT_EQ(roots[0].children[0].name, "B");
        EXPECT_EQ(p.lookupCpi(bValue, 0), 3.0);
        EXPECT_EQ(p.lookupCpi(lValue, 0), 2.0);
    }
    // Same encoding: the CPI changes, the name stays.
    CoreProfile p("P");
    p.addEntry(0, 0xF0, 0x10, {{0x3, 0x1}, {0x4, 0x4}}, "First", 4, 1.0);
    p.addEntry(0, 0xF0, 0x10, {{0x4, 0x4}, {0x3, 0x1}}, "Second", 4, 7.0);
    ASSERT_EQ(p.table(0).entries.size(), 1u);
    EXPECT_EQ(p.table(0).entries[0].name, "First");
    EXPECT_EQ(p.table(0).entries[0].cpi, 7.0);
    // Fewer exclusions hold more.
    p.addEntry(0, 0xF0, 0x10, {{0x3, 0x1}}, "Wider", 4, 5.0);
    ASSERT_EQ(p.table(0).entries.size(), 1u);
    EXPECT_EQ(p.table(0).entries[0].name, "Wider");
    EXPECT_EQ(p.table(0).entries[0].children[0].name, "First");
    // Different sizes never nest.
    CoreProfile q("Q");
    q.addEntry(2, 0xF0, 0x10, {}, "Half", 2, 1.0);
    q.addEntry(2, 0xFF, 0x11, {}, "Word", 4, 2.0);
    EXPECT_EQ(q.table(2).entries.size(), 2u);
    EXPECT_EQ(q.lookupCpi(0x11, 2), 1.0);
    ClassRecord rec;
    rec.mask = 0xFF;
    rec.value = 0x11;
    rec.instructionSize = 4;
    EXPECT_TRUE(q.containsEntry(2, rec));
    rec.instructionSize = 2; // an entry of the same encoding answers whatever its size
    EXPECT_TRUE(q.containsEntry(2, rec));
    rec.value = 0x12;
    EXPECT_FALSE(q.containsEntry(2, rec));
    // Finalise orders roots by mask.
    CoreProfile r("R");
    r.addEntry(0, 0xFFFF0000, 0x12340000, {}, "High", 4, 1.0);
    r.addEntry(0, 0x0F000000, 0x01000000, {}, "Low", 4, 2.0);
    r.finalise();
    EXPECT_EQ(r.table(0).entries[0].name, "Low");
    EXPECT_EQ(r.table(0).entries[1].name, "High");
}

TEST(CoreProfile, ClassifyAndCheckSizes)
{
    CoreProfile p("P");
    p.addEntry(0, 0xF0, 0x10, {}, "A", 4, 1.0);
    p.addEntry(0, 0x0F, 0x01, {}, "B", 4, 1.0);
    p.addEntry(0, 0xFF, 0x11, {}, "AB", 4, 1.0); // nests under the first holder
    p.finalise();
    CaptureStderr();
    EXPECT_TRUE(p.classifyOpcode(0x12, 0));
    EXPECT_EQ(GetCapturedStderr(), "");
    CaptureStderr();
    EXPECT_TRUE(p.classifyOpcode(0x21, 0x5));
    EXPECT_EQ(GetCapturedStderr(), "");
    // A root and its child count once, under the child's name.
    CaptureStderr();
    EXPECT_FALSE(p.classifyOpcode(0x11, 0));
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR: Instruction with opcode:0x11 maps to multiple instruction classes in "
              "instruction set \"H32\" (\"AB\",\"A\")\n");
    CoreProfile q("Q");
    q.addEntry(0, 0xF0, 0x10, {}, "A", 4, 1.0);
    q.addEntry(0, 0x0F, 0x01, {}, "B", 4, 1.0);
    CaptureStderr();
    EXPECT_FALSE(q.classifyOpcode(0x11, 5));
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR: Instruction with opcode:0x11 maps to multiple instruction classes in "
              "instruction set \"H32\" (\"B\",\"A\")\n");
    EXPECT_TRUE(q.checkSizes());
}

TEST(CoreProfile, ComputeCpiCodeTypes)
{
    CoreProfile p("P");
    p.setDefaultCpi(0, 1.0);
    p.setDefaultCpi(1, 2.0);
    p.setDefaultCpi(2, 3.0);
    p.setDefaultCpi(3, 4.0);
    HandlerImplementation h(&p);
    EXPECT_EQ(h.ComputeCpi(0, 0), 1.0);
    EXPECT_EQ(h.ComputeCpi(0, 1), 3.0);
    EXPECT_EQ(h.ComputeCpi(0, 3), 4.0);
    EXPECT_EQ(h.ComputeCpi(0, 4), 2.0);
    for (int32_t bad : {5, -1, 1000}) {
        CaptureStderr();
        EXPECT_EQ(h.ComputeCpi(0, bad), 0.0);
        EXPECT_EQ(GetCapturedStderr(), "Unknown code type passed to ComputeCpi\n");
    }
    CaptureStderr();
    EXPECT_EQ(h.ComputeCpi(0, 2), 0.0);
    EXPECT_EQ(GetCapturedStderr(), "CPIPerClas plugin doesn't support Kobrin Code\n");
    p.setDefaultCpi(5, 6.5);
    for (int32_t t : {0, 1, 3, 4})
        EXPECT_EQ(h.ComputeCpi(0, t), 6.5);
}

TEST(CoreProfile, Listing)
{
    const std::string rule(80, '-');
    CoreProfile fresh("Default Haldor Core");
    std::ostringstream a;
    fresh.print(a);
    EXPECT_EQ(a.str(),
              rule + "\nCore Performance Profile: Default Haldor Core\n" + rule +
                  "\nInstruction Set: H32 Default Cpi:1\nInstruction Set: H64 Default Cpi:1\n"
                  "Instruction Set: Quib Default Cpi:1\nInstruction Set: QRX Default Cpi:1\n");
    CoreProfile p("T");
    p.setDefaultCpi(1, 1.5);
    p.addEntry(0, 0xF0, 0x10, {}, "A", 4, 2.5);
    p.addEntry(0, 0xFF0, 0x110, {{0xF, 0x1}}, "B", 4, 3);
    p.addEntry(0, 0xF000, 0x1000, {{0xF, 0x1}, {0xF0, 0x20}}, "C", 4, 4);
    p.finalise();
    std::ostringstream b;
    b << std::hex; // the listing keeps its own number format
    p.print(b);
    EXPECT_EQ(b.str(),
              rule + "\nCore Performance Profile: T\n" + rule +
                  "\nInstruction Set: H32 Default Cpi:1\n"
                  "    (0x000000f0|0x00000010) Cpi:2.5 Name:A\n"
                  "        (0x00000ff0|0x00000110) Prohibited(0x0000000f|0x00000001) Cpi:3 Name:B\n"
                  "    (0x0000f000|0x00001000) Prohibited[(0x0000000f|0x00000001) && (0x000000f0|0x00000020)] "
                  "Cpi:4 Name:C\n"
                  "Instruction Set: H64 Default Cpi:1.5\nInstruction Set: Quib Default Cpi:1\n"
                  "Instruction Set: QRX Default Cpi:1\n");
    CoreProfile copy(p, "Copy");
    EXPECT_EQ(copy.getName(), "Copy");
    EXPECT_EQ(copy.table(0).entries.size(), 2u);
    EXPECT_EQ(copy.lookupCpi(0x110, 0), 3.0);
}

// The memo keeps every opcode it was given while it grows, hands back the
// exact value stored (bit for bit, so 0.0 and -0.0 stay apart), and starts
// again empty instead of growing past its bound.
TEST(CpiMemo, GrowsWithoutLosingEntriesAndStaysBounded)
{
    CpiMemo memo;
    EXPECT_EQ(memo.find(0), nullptr);
    std::mt19937 rng(5);
    std::vector<std::pair<uint32_t, double>> stored;
    const double cpis[] = {1.0, 2.5, 0.0, -0.0, 1e-300};
    for (uint32_t i = 0; i < 5000; ++i) {
        const uint32_t op = i < 3 ? i : uint32_t(rng()); // 0 is an opcode like any other
        const double cpi = cpis[i % 5];
        memo.store(op, cpi);
        stored.emplace_back(op, cpi);
    }
    EXPECT_LE(memo.size() * 2, memo.capacity());
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
        const double* hit = memo.find(it->first);
        ASSERT_NE(hit, nullptr) << it->first;
        // a later store of the same opcode wins
        const auto last =
            std::find_if(stored.rbegin(), stored.rend(), [&](const auto& p) { return p.first == it->first; });
        EXPECT_EQ(std::memcmp(hit, &last->second, sizeof(double)), 0) << it->first;
        double cpi = -1;
        if (memo.findNear(it->first, cpi)) {
            EXPECT_EQ(std::memcmp(&cpi, &last->second, sizeof cpi), 0) << it->first;
        }
    }

    const size_t bound = size_t(1) << CpiMemo::kMaxSlotBits;
    for (uint32_t op = 0; op < bound; ++op) {
        memo.store(op * 7919u, 3.0);
        ASSERT_LE(memo.capacity(), bound);
    }
    EXPECT_LT(memo.size(), bound / 2 + 1);
    memo.clear();
    EXPECT_EQ(memo.find(0), nullptr);
    EXPECT_EQ(memo.capacity(), 0u);
}

namespace {

// Opcodes whose hash products differ only in their low bits share a home
// bucket at every table size: bucket counts from the top of the product.
uint32_t opcodeAt(uint32_t bucket, unsigned bucketBits, uint32_t low)
{
    static const uint32_t inverse = [] {
        uint32_t x = 0x9E3779B1u;
        for (int i = 0; i < 5; ++i)
            x *= 2 - 0x9E3779B1u * x;
        return x;
    }();
    return ((bucket << (32 - bucketBits)) | low) * inverse;
}

constexpr unsigned kFirstBucketBits = CpiMemo::kInitialSlotBits - 3;

} // namespace

// Opcodes crowded into one home bucket of the first table: the hit path
// answers for the ones that found room there, find for all of them, and
// neither for an absent opcode of the same bucket or opcode 0 when not stored
// (empty slots hold key 0).
TEST(CpiMemo, CrowdedBucketsOverflowIntoTheNextOnes)
{
    ASSERT_EQ(1u << 3, CpiMemo::kBucketSlots);
    const uint32_t lastBucket = (1u << kFirstBucketBits) - 1;
    const struct Case {
        const char* what;
        uint32_t bucket;
        unsigned count; // opcodes homed in bucket, stored in order
        int neighbours; // opcodes homed in the next bucket, stored first (after when negative)
        bool zeroLast; // the last opcode stored is 0 (bucket 0 only)
        size_t near; // opcodes the hit path finds
    } cases[] = {
        {"opcode 0 alone", 0, 1, 0, true, 1},
        {"opcode 0 fills bucket 0", 0, 8, 0, true, 8},
        {"opcode 0 overflows from bucket 0", 0, 9, 0, true, 8},
        {"bucket 0 full without opcode 0", 0, 8, 0, false, 8},
        {"bucket 0 overflowing without opcode 0", 0, 9, 0, false, 8},
        {"a few", 5, 3, 0, false, 3},
        {"a full bucket", 5, 8, 0, false, 8},
        {"one over", 5, 9, 0, false, 8},
        {"over two more buckets", 5, 20, 0, false, 8},
        {"into a half-full neighbour", 5, 12, 4, false, 12},
        {"past a full neighbour", 5, 12, 8, false, 16},
        {"pushing a neighbour's own opcodes on", 5, 12, -8, false, 12},
        {"the last bucket and every spare one", lastBucket, unsigned(8 * (1 + CpiMemo::kSpareBuckets)), 0, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CpiMemo memo;
        std::vector<std::pair<uint32_t, double>> stored;
        std::vector<std::pair<uint32_t, double>> neighbours;
        for (int i = 0; i < std::abs(c.neighbours); ++i)
            neighbours.emplace_back(opcodeAt(c.bucket + 1, kFirstBucketBits, 1000 + i), 100.0 + i);
        if (c.neighbours > 0)
            stored = neighbours;
        std::vector<uint32_t> own;
        for (unsigned i = 0; i < c.count; ++i)
            own.push_back(c.zeroLast && i + 1 == c.count ? 0 : opcodeAt(c.bucket, kFirstBucketBits, 1 + i));
        for (size_t i = 0; i < own.size(); ++i)
            stored.emplace_back(own[i], 0.5 * double(i)); // 0.0 is a CPI like any other
        if (c.neighbours < 0)
            stored.insert(stored.end(), neighbours.begin(), neighbours.end());
        for (const auto& [op, cpi] : stored)
            memo.store(op, cpi);
        ASSERT_EQ(memo.capacity(), size_t(1) << CpiMemo::kInitialSlotBits);
        ASSERT_EQ(memo.size(), stored.size());

        size_t near = 0;
        for (const auto& [op, cpi] : stored) {
            const double* hit = memo.find(op);
            ASSERT_NE(hit, nullptr) << op;
            EXPECT_EQ(*hit, cpi) << op;
            double got = -1;
            if (memo.findNear(op, got)) {
                EXPECT_EQ(got, cpi) << op;
                ++near;
            }
        }
        EXPECT_EQ(near, c.near);

        double got = -1;
        const uint32_t absent = opcodeAt(c.bucket, kFirstBucketBits, 999);
        EXPECT_EQ(memo.find(absent), nullptr);
        EXPECT_FALSE(memo.findNear(absent, got));
        if (!c.zeroLast) {
            EXPECT_EQ(memo.find(0), nullptr);
            EXPECT_FALSE(memo.findNear(0, got));
        }
        // the key that marks bucket 0's empty slots is absent too
        EXPECT_EQ(memo.find(0x80000000u), nullptr);
        EXPECT_FALSE(memo.findNear(0x80000000u, got));
        // a later store of the same opcode replaces its value where it is
        memo.store(own.back(), 7.25);
        ASSERT_NE(memo.find(own.back()), nullptr);
        EXPECT_EQ(*memo.find(own.back()), 7.25);
        EXPECT_EQ(memo.size(), stored.size());
    }
}

// Opcode 0 and the opcode whose hash is 2^31 (at home in the middle bucket)
// are opcodes like any other, alone or together, in an empty or a full table.
TEST(CpiMemo, OpcodeZeroAndTheMiddleOpcode)
{
    const uint32_t middle = 0x80000000u;
    ASSERT_EQ(opcodeAt(1u << (kFirstBucketBits - 1), kFirstBucketBits, 0), middle);
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        CpiMemo memo;
        memo.store(order ? middle : 0u, 4.0);
        memo.store(order ? 0u : middle, 5.0);
        for (uint32_t low = 1; low <= 12; ++low) { // crowd both home buckets
            memo.store(opcodeAt(0, kFirstBucketBits, low), 1.0);
            memo.store(opcodeAt(1u << (kFirstBucketBits - 1), kFirstBucketBits, low), 1.0);
        }
        double got = -1;
        ASSERT_TRUE(memo.findNear(order ? middle : 0u, got));
        EXPECT_EQ(got, 4.0);
        ASSERT_TRUE(memo.findNear(order ? 0u : middle, got));
        EXPECT_EQ(got, 5.0);
        EXPECT_EQ(*memo.find(0), order ? 5.0 : 4.0);
        EXPECT_EQ(*memo.find(middle), order ? 4.0 : 5.0);
        EXPECT_EQ(memo.find(middle + 1), nullptr);
        EXPECT_EQ(memo.find(1), nullptr);
    }
}

// The table doubles when it would be more than half full, keeping every
// entry, and at its largest size starts again empty with the new opcode.
TEST(CpiMemo, GrowsAtHalfFullAndStartsAgainAtTheBound)
{
    CpiMemo memo;
    EXPECT_EQ(memo.capacity(), 0u);
    std::vector<uint32_t> ops;
    std::mt19937 rng(17);
    const size_t bound = size_t(1) << CpiMemo::kMaxSlotBits;
    size_t grown = 0;
    while (ops.size() < bound / 2) {
        const uint32_t op = uint32_t(rng());
        if (memo.find(op))
            continue;
        const size_t before = memo.capacity();
        memo.store(op, double(ops.size() % 3));
        ops.push_back(op);
        ASSERT_EQ(memo.size(), ops.size());
        ASSERT_LE(memo.size() * 2, memo.capacity());
        if (memo.capacity() != before) {
            // the table grew: every opcode made it across, at home or further on
            ASSERT_EQ(memo.size(), before / 2 + 1);
            for (size_t i = 0; i < ops.size(); ++i)
                ASSERT_NE(memo.find(ops[i]), nullptr) << i;
            ++grown;
        }
    }
    EXPECT_EQ(grown, 1 + CpiMemo::kMaxSlotBits - CpiMemo::kInitialSlotBits);
    ASSERT_EQ(memo.capacity(), bound);
    // most look-ups stay in their home bucket
    size_t near = 0;
    for (uint32_t op : ops) {
        double cpi;
        near += memo.findNear(op, cpi);
    }
    EXPECT_GT(near, ops.size() * 98 / 100);

    uint32_t next = uint32_t(rng());
    while (memo.find(next))
        next = uint32_t(rng());
    memo.store(next, 2.0);
    EXPECT_EQ(memo.capacity(), size_t(1) << CpiMemo::kInitialSlotBits);
    EXPECT_EQ(memo.size(), 1u);
    ASSERT_NE(memo.find(next), nullptr);
    EXPECT_EQ(*memo.find(next), 2.0);
    EXPECT_EQ(memo.find(ops.front()), nullptr);
    EXPECT_EQ(memo.find(ops.back()), nullptr);
}

// A copy starts empty (it caches for another table), an assignment empties.
TEST(CpiMemo, CopiesStartEmpty)
{
    CpiMemo memo;
    memo.store(42, 1.5);
    const CpiMemo copy(memo);
    EXPECT_EQ(copy.find(42), nullptr);
    EXPECT_EQ(copy.capacity(), 0u);
    CpiMemo other;
    other.store(7, 2.5);
    other = memo;
    EXPECT_EQ(other.find(7), nullptr);
    EXPECT_EQ(other.find(42), nullptr);
    ASSERT_NE(memo.find(42), nullptr);
    EXPECT_EQ(*memo.find(42), 1.5);
}

// Opcodes chosen to share their home bucket at every table size cannot all be
// kept; the memo stays consistent and every answer it gives is right.
TEST(CpiMemo, OpcodesThatAllCollideAreServedByTheWalk)
{
    CpiMemo memo;
    // all at home in the last bucket of every table size
    std::vector<uint32_t> ops;
    for (uint32_t low = 0; low < 200; ++low)
        ops.push_back(opcodeAt((1u << 20) - 1, 20, low));
    for (size_t i = 0; i < ops.size(); ++i)
        memo.store(ops[i], double(i));
    size_t kept = 0;
    for (size_t i = 0; i < ops.size(); ++i)
        if (const double* hit = memo.find(ops[i])) {
            EXPECT_EQ(*hit, double(i));
            ++kept;
        }
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, CpiMemo::kBucketSlots * (1 + CpiMemo::kSpareBuckets));
    EXPECT_LE(memo.capacity(), size_t(1) << CpiMemo::kMaxSlotBits);
}
