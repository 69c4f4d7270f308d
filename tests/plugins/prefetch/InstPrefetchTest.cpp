// The instruction prefetch handler against a recording fetch side: the
// alignment table, the window, and the catch-up walk.
#include "plugins/prefetch/InstPrefetchPlugin.h"
#include "support/StandInCore.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// One call as the fetch side saw it. The requester is left out because RecordingFetchSide checks
// it on arrival. The defaulted comparison lets whole call lists be compared with EXPECT_EQ.
struct Call {
    char op; // 'p' isPresent, 'f' prefetch
    uint64_t address;
    bool operator==(const Call&) const = default;
};

// Used by the test framework to print calls in a failed comparison. The hex flag stays set on a
// stream, so it is put back to decimal for whatever is printed next.
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    return os << c.op << ":0x" << std::hex << c.address << std::dec;
}

// Lines in present answer isPresent; every call is recorded.
class RecordingFetchSide : public InstPrefetchCacheInterface {
public:
    // The address is recorded as received but looked up by its 64-byte line, so present must hold
    // line starts: 0x1044 is found through 0x1040. The mask stays at 64 bytes even when a handler
    // is made with another line size.
    bool isPresent(uint64_t address, uint32_t requester) override
    {
        // Every handler in these tests is created with requester 7, which must come back unchanged
        // in each call.
        EXPECT_EQ(requester, 7u);
        calls.push_back({'p', address});
        return present.count(address & ~uint64_t(63)) != 0;
    }
    // Only records. The line does not become present, so a later query for it is again answered
    // with false.
    void prefetch(uint64_t address, uint32_t requester) override
    {
        EXPECT_EQ(requester, 7u);
        calls.push_back({'f', address});
    }
    std::set<uint64_t> present;
    std::vector<Call> calls;
};

// The arguments of one fetch call that vary between cases; the last two are passed as 0.
struct Fetch {
    uint64_t current;
    uint32_t set;
    uint64_t next;
    uint32_t nextSet;
    uint8_t taken;
};

// 0x1003 has both low bits set, so every rounding shows: down to 0x1000 for 4-byte sets, to 0x1002
// for 2-byte sets, and none for set 2. An unknown set such as 6 leaves the address alone and has
// size 0.
TEST(InstPrefetch, AlignmentTable)
{
    struct Case {
        uint32_t set;
        uint64_t aligned;
        uint32_t size;
    } cases[] = {{0, 0x1000, 4}, {4, 0x1000, 4}, {1, 0x1002, 2}, {3, 0x1002, 2},
                 {5, 0x1002, 2}, {2, 0x1003, 1}, {6, 0x1003, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(InstPrefetchHandler::align(0x1003, c.set), c.aligned) << c.set;
        EXPECT_EQ(InstPrefetchHandler::instructionSize(c.set), c.size) << c.set;
    }
}

// With 64-byte lines and two lines ahead, a missing target makes the handler probe the target and
// the next two lines, then return the address one line past the last probe: 0x1084 + 0x40 =
// 0x10C4. A present target ends the fetch with 1. In the last case the probes from 0x3000 to
// 0x30C0 belong to the catch-up walk, and those at 0x3084, 0x30C4 and 0x3104 to the new target.
TEST(InstPrefetch, FetchSequences)
{
    using C = std::vector<Call>;
    struct Case {
        const char* what;
        std::set<uint64_t> present;
        std::vector<Fetch> fetches;
        C calls; // of the last fetch
        uint64_t result; // of the last fetch
    } cases[] = {
        {"not taken at 0x1000: target 0x1004 missing, the window covers two lines ahead",
         {0x1040},
         {{0x1000, 0, 0x1004, 0, 0}},
         C{{'p', 0x1004}, {'f', 0x1004}, {'p', 0x1044}, {'p', 0x1084}, {'f', 0x1084}},
         0x10C4},
        {"taken: the aligned next address is the target",
         {},
         {{0x1000, 0, 0x2003, 1, 1}},
         C{{'p', 0x2002}, {'f', 0x2002}, {'p', 0x2042}, {'f', 0x2042}, {'p', 0x2082}, {'f', 0x2082}},
         0x20C2},
        {"a present target requests nothing", {0x1000}, {{0x1000, 0, 0x1004, 0, 0}}, C{{'p', 0x1004}}, 1},
        {"two fetches in one line: the catch-up walk finds the line present",
         {0x1000},
         {{0x1000, 0, 0, 0, 0}, {0x1004, 0, 0, 0, 0}},
         C{{'p', 0x1004}, {'p', 0x1008}},
         1},
        {"the catch-up walk covers the lines between the recorded next and the new current address",
         {0x3000},
         {{0x1000, 0, 0x3000, 0, 1}, {0x3080, 0, 0, 0, 0}},
         C{{'p', 0x3000},
           {'p', 0x3040},
           {'f', 0x3040},
           {'p', 0x3080},
           {'f', 0x3080},
           {'p', 0x30C0},
           {'f', 0x30C0},
           {'p', 0x3084},
           {'f', 0x3084},
           {'p', 0x30C4},
           {'f', 0x30C4},
           {'p', 0x3104},
           {'f', 0x3104}},
         0x3144},
    };
    for (const Case& c : cases) {
        RecordingFetchSide side;
        side.present = c.present;
        InstPrefetchPlugin plugin;
        InstPrefetchHandlerInterface* h = plugin.createHandler(&side, 2, 7, 64);
        uint64_t result = 0;
        for (const Fetch& f : c.fetches) {
            // Earlier fetches only set the next address the handler remembers, so just the calls
            // of the last fetch are left to compare.
            side.calls.clear();
            result = h->fetch(f.current, f.set, f.next, f.nextSet, f.taken, 0, 0);
        }
        EXPECT_EQ(side.calls, c.calls) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        h->release();
    }
}

// The first fetch leaves 0x1004 as the remembered next address. Walking from there to 1 << 62 in
// 64-byte steps would take about 2^56 probes, so the catch-up walk must have a limit.
TEST(InstPrefetch, AFarJumpDoesNotWalkEveryLine)
{
    RecordingFetchSide side;
    InstPrefetchPlugin plugin;
    InstPrefetchHandlerInterface* h = plugin.createHandler(&side, 2, 7, 64);
    h->fetch(0x1000, 0, 0x1004, 0, 0, 0, 0);
    side.calls.clear();
    h->fetch(uint64_t(1) << 62, 0, 0, 0, 0, 0, 0);
    EXPECT_LT(side.calls.size(), 40u);
    h->release();
}

TEST(InstPrefetch, FactoryAndHandlerCreation)
{
    pyxtest::StandInSimulation sim;
    pyxtest::ServiceComponent<InstPrefetchPluginInterface> component("InstPrefetchPluginInterface");
    // The component has to be in the registry before RegisterSimulation, which looks it up by this
    // name and hands it the factory.
    sim.registry.registerComponent("InstPrefetchPluginInterface", &component);
    YRB::v1::PluginFactory& f = InstPrefetchFactoryPlugin::factory();
    EXPECT_EQ(f.getNumberOfParameters(), 0u);
    auto* instance = static_cast<YRB::v1::PluginInstance*>(f.instantiate("InstPrefetch", 0, nullptr));
    EXPECT_STREQ(instance->getName(), "InstPrefetch");
    ASSERT_EQ(instance->RegisterSimulation(&sim), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(component.factories.size(), 1u);
    std::unique_ptr<InstPrefetchPluginInterface> plugin(component.factories[0]->create());
    RecordingFetchSide side;
    InstPrefetchHandlerInterface* h = plugin->createHandler(&side, 0, 7, 32);
    ASSERT_NE(h, nullptr);
    // Set 2 has 1-byte instructions, so the target is 0x100 + 1 = 0x101. With no lines ahead only
    // that line is requested, and the result is 0x101 + 0x20 = 0x121.
    EXPECT_EQ(h->fetch(0x100, 2, 0, 0, 0, 0, 0), 0x121u); // window of the target line alone
    h->release();
    instance->release();
}

// Every request gets a handler, also with a line size of 0 or no fetch side;
// neither makes a fetch run without end or crash.
TEST(InstPrefetch, HandlersForALineSizeOfZeroAndForNoFetchSide)
{
    InstPrefetchPlugin plugin;
    RecordingFetchSide side;
    InstPrefetchHandlerInterface* zero = plugin.createHandler(&side, 2, 7, 0);
    ASSERT_NE(zero, nullptr);
    // A step of 0 probes the target and the two lines ahead at the same address, and adds nothing
    // to the result.
    EXPECT_EQ(zero->fetch(0x1000, 0, 0x1004, 0, 0, 0, 0), 0x1004u); // the window stays on its line
    EXPECT_EQ(
        side.calls,
        (std::vector<Call>{{'p', 0x1004}, {'f', 0x1004}, {'p', 0x1004}, {'f', 0x1004}, {'p', 0x1004}, {'f', 0x1004}}));
    side.calls.clear();
    // The walk would go from 0x1004 towards 0x2000 but never gets nearer with a step of 0, so only
    // a limit on its length can end it.
    zero->fetch(0x2000, 0, 0x2004, 0, 0, 0, 0); // the catch-up walk is bounded too
    EXPECT_LT(side.calls.size(), 40u);
    zero->release();

    InstPrefetchHandlerInterface* none = plugin.createHandler(nullptr, 2, 7, 64);
    ASSERT_NE(none, nullptr);
    // Without a fetch side both a sequential and a taken fetch answer 1, the same result as for a
    // target already present.
    EXPECT_EQ(none->fetch(0x1000, 0, 0x1004, 0, 0, 0, 0), 1u);
    EXPECT_EQ(none->fetch(0x9000, 0, 0x9004, 0, 1, 0, 0), 1u);
    none->release();
}

// A core's own fetch side bound at compile time (fetchWith) must make the
// calls fetch makes through the interface, in the same order, with the same
// answers: traces with sequential runs, taken branches, far and backward
// jumps, every instruction set (and unknown ones), line sizes that are not
// powers of two.
TEST(InstPrefetch, BoundFetchSideMatchesTheInterfacePath)
{
    // A prefetched line is present from then on, on both sides alike.
    struct LearningSide : RecordingFetchSide {
        void prefetch(uint64_t address, uint32_t requester) override
        {
            RecordingFetchSide::prefetch(address, requester);
            present.insert(address & ~uint64_t(63));
        }
    };
    // Has the two methods but does not derive from InstPrefetchCacheInterface, so fetchWith must
    // work with the concrete type it is given. It forwards to the recorder the handler was created
    // with.
    struct BoundSide {
        LearningSide& inner;
        bool isPresent(uint64_t a, uint32_t r) { return inner.isPresent(a, r); }
        void prefetch(uint64_t a, uint32_t r) { inner.prefetch(a, r); }
    };
    // Handlers end through release, not delete. As a deleter this also covers the early return of
    // a failed ASSERT.
    struct Release {
        void operator()(InstPrefetchHandlerInterface* h) const { h->release(); }
    };
    using Handler = std::unique_ptr<InstPrefetchHandlerInterface, Release>;
    struct Config {
        uint32_t linesAhead, lineSize;
    } configs[] = {{2, 64}, {0, 32}, {3, 48}, {1, 4096}};
    for (const Config& cfg : configs) {
        LearningSide plainSide, boundSide;
        plainSide.present = boundSide.present = {0x1000, 0x4000};
        InstPrefetchPlugin plugin;
        Handler plain(plugin.createHandler(&plainSide, cfg.linesAhead, 7, cfg.lineSize));
        Handler boundHandler(plugin.createHandler(&boundSide, cfg.linesAhead, 7, cfg.lineSize));
        auto* bound = dynamic_cast<InstPrefetchHandler*>(boundHandler.get());
        ASSERT_NE(bound, nullptr);
        // The answer depends on which object the handler was created with, not on its type, as
        // both sides are LearningSide.
        EXPECT_TRUE(bound->servesCache(&boundSide));
        EXPECT_FALSE(bound->servesCache(&plainSide));
        BoundSide side{boundSide};
        // A fixed seed gives the same sequence on every run, so a failing fetch number can be
        // reproduced. The multiplication wraps modulo 2^64, which is well defined for unsigned
        // values.
        uint64_t pc = 0x1000, seed = 12345;
        for (int n = 0; n < 5000; ++n) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // Taken from the upper bits, because the low bits of such a generator repeat after
            // short periods. The range 0 to 7 includes sets the alignment table does not know.
            const uint32_t set = uint32_t(seed >> 33) % 8;
            const uint32_t kind = uint32_t(seed >> 40) % 16;
            uint64_t next = pc + 4;
            uint8_t taken = 0;
            if (kind == 0) { // far jump, maybe unaligned
                next = (seed >> 20) & 0xFFFFF;
                taken = 1;
            } else if (kind == 1) { // short backward branch
                // The guard keeps the subtraction from wrapping below zero; at or under 0x80 the
                // branch goes to its own address.
                next = pc > 0x80 ? pc - 0x80 : pc;
                taken = 1;
            }
            const uint64_t a = plain->fetch(pc, set, next, set, taken, 0, 0);
            const uint64_t b = bound->fetchWith(side, pc, set, next, set, taken);
            // Stops at the first difference, since both handlers carry state from fetch to fetch
            // and later mismatches would only be consequences.
            ASSERT_EQ(a, b) << "fetch " << n << " line size " << cfg.lineSize;
            ASSERT_EQ(plainSide.calls, boundSide.calls) << "fetch " << n << " line size " << cfg.lineSize;
            plainSide.calls.clear();
            boundSide.calls.clear();
            pc = next;
        }
    }
}

} // namespace
