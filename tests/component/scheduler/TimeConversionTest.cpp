// Cycle, tick and second conversions, and the scheduler interface's paired default bodies.
#include "component/context/SimulationContext.h"
#include "component/registry/ComponentRegistry.h"
#include "component/scheduler/FakeScheduler.h"
#include "component/scheduler/TimeConversion.h"
#include "foundation/registry/CAInterfaceRegistry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

using namespace testsched;
using vq::v1_scheduler::Tag;

namespace {

// Checks the conversions between cycles, ticks and seconds against stub schedulers with fixed tick
// lengths, then the interface's default bodies, where one form of a call falls back on its
// partner. Most tests hand a scheduler straight to the conversion; the context test reaches one
// through a TestContext, whose global interface leads to a component registry. That look-up is
// cached across contexts, so the steps of the context test depend on their order. The last test
// compares the text form with Python's. The null pointer below carries no data: its type selects
// the tick overload of a getter.
Tag<unsigned long>* const ticks = nullptr;

// A context whose global interface offers a component registry holding the
// scheduler (when given).
class TestContext : public vq::SimulationContext {
public:
    // A null scheduler still leaves a registry in place, just without a "scheduler" entry, so a
    // test can tell a failed look-up inside the registry from a context that has none.
    explicit TestContext(SchedulerInterfaceForComponents* s)
    {
        global.RegisterInterface("vq.ComponentRegistry", 0, &components);
        if (s)
            components.registerComponent("scheduler", s);
    }
    mdlapi::CAInterface* getGlobalInterface() override { return &global; }
    mdlapi::CAInterfaceRegistry global{"test global"};
    vq::SimpleComponentRegistry components;
};

} // namespace

TEST(TimeConversion, WholeCountsRoundHalfUpAndSaturate)
{
    // 2.5 must give 3, which rules out rounding halves to even (that would give 2). Negative and
    // NaN inputs give 0. 1.8446744073709552e19 is 2^64, one past the largest count, so it
    // saturates, while 2^53 must come back unchanged.
    struct Case {
        double in;
        uint64_t out;
    } cases[] = {
        {0.0, 0},
        {0.49, 0},
        {0.5, 1},
        {2.5, 3},
        {-1.0, 0},
        {std::nan(""), 0},
        {1.8446744073709552e19, UINT64_MAX},
        {1e300, UINT64_MAX},
        {9007199254740992.0, 9007199254740992ULL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vq::toWholeCount(c.in), c.out) << c.in;
}

TEST(TimeConversion, SchedulerFormsWithTheDefaultTick)
{
    Bare s;
    EXPECT_TRUE(s.keepsDefaultTick());
    EXPECT_EQ(s.getSecondsPerTick(), 1e-12);
    // With a tick of 1e-12 s, 2.5e-12 s is 2.5 ticks and rounds to 3, 5e-13 s is half a tick and
    // rounds to 1, and 4e-13 s falls to 0.
    struct {
        double seconds;
        uint64_t ticks;
    } seconds[] = {{1e-6, 1000000}, {2.5e-12, 3}, {5e-13, 1}, {4e-13, 0}, {-1.0, 0}};
    for (const auto& c : seconds)
        EXPECT_EQ(vq::secondsToTicks(c.seconds, &s), c.ticks) << c.seconds;
    // 100 cycles at 1e9 Hz last 1e-7 s, which is 100000 ticks of 1e-12 s. A frequency of 0 has no
    // period, and the answer is 0 ticks rather than a saturated count.
    EXPECT_EQ(vq::cyclesToTicks(100, 1e9, &s), 100000u);
    EXPECT_EQ(vq::cyclesToTicks(0, 1e9, &s), 0u);
    EXPECT_EQ(vq::cyclesToTicks(100, 0.0, &s), 0u);
    FixedSource ghz(1e9);
    EXPECT_EQ(vq::cyclesToTicks(100, &ghz, &s), 100000u);
    EXPECT_EQ(vq::ticksToCycles(100000, 1e9, &s), 100u);
    EXPECT_EQ(vq::ticksToCycles(100000, &ghz, &s), 100u);
    EXPECT_DOUBLE_EQ(vq::ticksToSeconds(1500000, &s), 1.5e-6);
    // The text has up to nine significant digits without trailing zeros. It stays in plain
    // decimals down to an exponent of -4, as in 0.000123456789, and 1e-06 is already below that.
    EXPECT_EQ(vq::ticksToString(1500000000, &s), "0.0015");
    EXPECT_EQ(vq::ticksToString(123456789, &s), "0.000123456789");
    EXPECT_EQ(vq::ticksToString(1000000, &s), "1e-06");
    // A tick of zero length would make the quotient infinite; the conversions answer 0 instead of
    // saturating.
    WithTick zero(0.0);
    EXPECT_EQ(vq::secondsToTicks(1.0, &zero), 0u);
    EXPECT_EQ(vq::cyclesToTicks(5, 1e9, &zero), 0u);
}

TEST(TimeConversion, TickUnitNames)
{
    struct {
        double tick;
        const char* name;
    } cases[] = {{1e-15, "fs"}, {1e-12, "ps"}, {1e-9, "ns"}, {1e-6, "us"}, {1e-3, "ms"}, {1.0, "s"}, {2e-12, "tic"}};
    for (const auto& c : cases) {
        WithTick s(c.tick);
        EXPECT_EQ(vq::tickUnitName(&s), c.name) << c.tick;
        // The 1e-12 row matters here: its tick equals the default, yet the answer is false because
        // the getter is overridden. The test is on the override, not on the value.
        EXPECT_FALSE(s.keepsDefaultTick());
    }
    Bare d;
    EXPECT_EQ(vq::tickUnitName(&d), "ps");
    EXPECT_EQ(vq::tickUnitName(nullptr), "tic");
}

TEST(TimeConversion, GetterPairsDefaultThroughEachOther)
{
    // Overriding one overload hides the inherited ones, so the using-declaration is needed for the
    // call to the other form to compile. That call lands in the default body, which converts the
    // overridden form's result: 1500000 * 1e-12 = 1.5e-6.
    struct TicksOnly : Bare {
        using Bare::getCurrentSimulatedTime;
        uint64_t getCurrentSimulatedTime(Tag<unsigned long>*) override { return 1500000; }
    } a;
    EXPECT_DOUBLE_EQ(a.getCurrentSimulatedTime(), 1.5e-6);

    struct SecondsOnly : Bare {
        using Bare::getGlobalQuantum;
        double value = 1e-9;
        double getGlobalQuantum() override { return value; }
    } b;
    EXPECT_EQ(b.getGlobalQuantum(ticks), 1000u);
    // The default tick form rounds as the free conversions do: 2.5 ticks become 3.
    b.value = 2.5e-12;
    EXPECT_EQ(b.getGlobalQuantum(ticks), 3u);

    struct NanoTicks : WithTick {
        NanoTicks() : WithTick(1e-9) {}
        using Bare::getCurrentSimulatedTime;
        uint64_t getCurrentSimulatedTime(Tag<unsigned long>*) override { return 7; }
    } c;
    // Exact equality is intended: the default must form the plain product of ticks and tick
    // length, with no detour that could change the last bit.
    EXPECT_EQ(c.getCurrentSimulatedTime(), 7.0 * 1e-9);

    struct LatencySeconds : Bare {
        using Bare::getMinSyncLatency;
        double getMinSyncLatency() override { return 4e-9; }
    } d;
    EXPECT_EQ(d.getMinSyncLatency(ticks), 4000u);
}

TEST(TimeConversion, SetterPairsDefaultThroughEachOther)
{
    CountWaiter cw;
    // The tick form passes its count through unchanged and describes the unit by a source running
    // at the tick rate, 1 / 1e-12 = 1e12 Hz. The source's name is read after wait has returned, so
    // the source must outlive the call.
    cw.wait(uint64_t(777));
    EXPECT_EQ(cw.lastCount, 777u);
    EXPECT_EQ(cw.lastFrequency, 1e12);
    EXPECT_STREQ(cw.lastSource->getName(), "vq.GlobalFrequencySource");

    TickWaiter tw;
    FixedSource ghz(1e9), none(0.0), negative(-5.0);
    // Three cycles at 1e9 Hz are 3e-9 s, or 3000 default ticks.
    tw.wait(3, &ghz);
    EXPECT_EQ(tw.lastTicks, 3000u);
    // Had the zero frequency skipped the tick form, lastTicks would still be 3000. The 0 shows
    // that wait is still called, with zero ticks.
    tw.wait(3, &none);
    EXPECT_EQ(tw.lastTicks, 0u);
    tw.wait(3, &negative);
    EXPECT_EQ(tw.lastTicks, 0u);
    tw.wait(3, nullptr);
    EXPECT_EQ(tw.lastTicks, 0u);
}

TEST(TimeConversion, NeitherFormOfAPairIsAClearError)
{
    // Bare overrides neither wait, so the two default bodies have just each other to fall back on.
    // That must end in an exception naming the method, not in endless recursion.
    Bare s;
    try {
        s.wait(uint64_t(5));
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "vq.SchedulerInterfaceForComponents: the scheduler implements neither form of 'wait'");
    }
    EXPECT_THROW(s.getCurrentSimulatedTime(ticks), std::logic_error);
    EXPECT_THROW(s.getGlobalQuantum(), std::logic_error);
    EXPECT_THROW(s.requestSync(1, nullptr), std::logic_error);
}

TEST(TimeConversion, EachSchedulersOwnResolutionSetsTheTickRate)
{
    // Every pair's tick form hands the other form a source at the calling
    // scheduler's own tick rate, whichever scheduler called it first.
    struct Recorder : CountWaiter {
        explicit Recorder(double t) : tick(t) {}
        double getSecondsPerTick() override { return tick; }
        using Bare::setGlobalQuantum;
        void setGlobalQuantum(uint64_t c, FrequencySource* s) override { note(c, s); }
        using Bare::setMinSyncLatency;
        void setMinSyncLatency(uint64_t c, FrequencySource* s) override { note(c, s); }
        using Bare::requestSync;
        void requestSync(uint64_t c, FrequencySource* s) override { note(c, s); }
        // Reads the frequency during the call and needs a non-null source, unlike CountWaiter's
        // wait, which accepts null.
        void note(uint64_t c, FrequencySource* s)
        {
            lastCount = c;
            lastFrequency = s->getFrequency();
        }
        double tick;
    };
    using Op = void (*)(Recorder&);
    const struct {
        const char* pair;
        Op call;
    } pairs[] = {
        {"wait", [](Recorder& r) { r.wait(uint64_t(1000)); }},
        {"setGlobalQuantum", [](Recorder& r) { r.setGlobalQuantum(uint64_t(1000)); }},
        {"setMinSyncLatency", [](Recorder& r) { r.setMinSyncLatency(uint64_t(1000)); }},
        {"requestSync", [](Recorder& r) { r.requestSync(uint64_t(1000)); }},
    };
    Recorder nano(1e-9), micro(1e-6);
    for (const auto& p : pairs) {
        // Alternating the two schedulers twice exposes a rate remembered from an earlier caller:
        // micro would then report 1e9 instead of 1e6, or nano the reverse in the second round.
        for (int round = 0; round < 2; ++round) {
            p.call(nano);
            EXPECT_EQ(nano.lastCount, 1000u) << p.pair;
            EXPECT_DOUBLE_EQ(nano.lastFrequency, 1e9) << p.pair;
            p.call(micro);
            EXPECT_EQ(micro.lastCount, 1000u) << p.pair;
            EXPECT_DOUBLE_EQ(micro.lastFrequency, 1e6) << p.pair;
        }
    }
}

TEST(TimeConversion, ContextFormsFindAndCacheTheScheduler)
{
    // This has to come before a scheduler is found: once one is cached, a null context is answered
    // from the cache, as shown further down.
    EXPECT_EQ(vq::secondsToTicks(1e-6, static_cast<vq::SimulationContext*>(nullptr)), 0u);
    vq::SimulationContext bareContext;
    EXPECT_EQ(vq::getSecondsPerTick(&bareContext), 0.0);
    TestContext empty(nullptr);
    EXPECT_EQ(vq::cyclesToTicks(100, 1e9, &empty), 0u);
    EXPECT_EQ(vq::ticksToString(5, &empty), "0");
    EXPECT_EQ(vq::ticksToCycles(100000, 1e9, &empty), 0u);
    EXPECT_EQ(vq::ticksToSeconds(100000, &empty), 0.0);

    // Declared outside the block so that the scheduler outlives the context that registers it.
    WithTick nano(1e-9);
    {
        // The failed look-ups above must not have been remembered, or this context's scheduler
        // would not be found. 1e-6 s at 1e-9 s per tick gives 1000.
        auto good = std::make_unique<TestContext>(&nano);
        EXPECT_EQ(vq::secondsToTicks(1e-6, good.get()), 1000u);
        // cached: any context, even none, now uses it
        EXPECT_EQ(vq::secondsToTicks(1e-6, static_cast<vq::SimulationContext*>(nullptr)), 1000u);
        // The empty context has no scheduler of its own, so 1e-9 can come only from the cache.
        EXPECT_EQ(vq::getSecondsPerTick(&empty), 1e-9);
        FixedSource mhz(1e6);
        EXPECT_EQ(vq::cyclesToTicks(3, &mhz, &empty), 3000u);
        EXPECT_EQ(vq::ticksToCycles(3000, &mhz, &empty), 3u);
        EXPECT_EQ(vq::ticksToString(1500, &empty), "1.5e-06");
    }
    // the component registry that supplied it is gone: so is the cache
    EXPECT_EQ(vq::secondsToTicks(1e-6, static_cast<vq::SimulationContext*>(nullptr)), 0u);
    Bare pico;
    // A leftover of the first scheduler would give 1000 here; the new 1e-12 s tick gives 1000000.
    TestContext second(&pico);
    EXPECT_EQ(vq::secondsToTicks(1e-6, &second), 1000000u);
}

TEST(TimeConversion, TicksToStringAgreesWithPythonG9)
{
    // The fixed seed gives the same cases on each run, so a mismatch can be reproduced.
    std::mt19937_64 rng(11);
    std::vector<std::pair<uint64_t, double>> cases;
    const double tickLengths[] = {1e-12, 1e-9, 1e-15, 2.5e-12, 1.0, 3e-7};
    for (int i = 0; i < 400; ++i) {
        const int digits = static_cast<int>(rng() % 20);
        uint64_t t = rng();
        // Divides by ten between 1 and 20 times, which spreads the values over all magnitudes
        // instead of leaving nearly all of them near 2^64. With digits at 0 the result is 0.
        for (int d = 0; d < 20 - digits; ++d)
            t /= 10;
        cases.emplace_back(t, tickLengths[rng() % std::size(tickLengths)]);
    }
    cases.emplace_back(0, 1e-12);
    cases.emplace_back(UINT64_MAX, 1e-12);
    std::ostringstream script;
    script << "import sys\nfor line in sys.stdin:\n    t, s = line.split()\n"
              "    print('%.9g' % (float(int(t)) * float.fromhex(s)))\n";
    const std::string in = "/tmp/pyx-g9-" + std::to_string(getpid()) + ".txt";
    const std::string py = in + ".py";
    {
        FILE* f = std::fopen(in.c_str(), "w");
        // %a writes the tick length as a hexadecimal float, which float.fromhex reads back bit for
        // bit, so both sides multiply the same doubles.
        for (const auto& [t, s] : cases)
            std::fprintf(f, "%llu %a\n", static_cast<unsigned long long>(t), s);
        // Closing flushes the buffered lines; Python must not start before both files are
        // complete.
        std::fclose(f);
        FILE* g = std::fopen(py.c_str(), "w");
        std::fputs(script.str().c_str(), g);
        std::fclose(g);
    }
    FILE* p = popen(("/usr/bin/python3 " + py + " < " + in).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 128> line;
    for (const auto& [t, s] : cases) {
        // The script prints one line per case in input order, so reading in step with cases pairs
        // them up. A missing line ends the test, since the later pairs could not be compared
        // either.
        ASSERT_NE(std::fgets(line.data(), line.size(), p), nullptr);
        std::string expected(line.data());
        expected.pop_back();
        WithTick sched(s);
        EXPECT_EQ(vq::ticksToString(t, &sched), expected) << t << " ticks of " << s;
    }
    pclose(p);
    std::remove(in.c_str());
    std::remove(py.c_str());
}
