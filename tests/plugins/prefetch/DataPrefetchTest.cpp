// The data prefetch plug-in and its example prefetcher, driven by the
// stand-in core: bindings, parameter handling, and address traces whose
// prefetches were worked out by hand from the stride and stream rules.
#include "plugins/prefetch/DataPrefetchPlugin.h"
#include "plugins/prefetch/ExampleDataPrefetcher.h"
#include "support/StandInCore.h"

#include <gtest/gtest.h>

#include <memory>

using pyxtest::DataAccess;
using pyxtest::PrefetchRequest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The value-initialised struct leaves every field not set here at zero. The tests also use it for
// prefetch_all_levels (9978), which is described as a bool: the plug-in still gets its value from
// intValue.
mdlapi::XOBAParameterValue_t intValue(uint32_t id, int64_t v)
{
    mdlapi::XOBAParameterValue_t r{};
    r.parameterID = id;
    r.dataType = mdlapi::XOBA_PARAM_INT;
    r.intValue = v;
    return r;
}

// Cluster 0, subcluster 0 and a core mask of 0xFFFF, which covers cores 0 to 15. No tuning
// parameter is listed, so a handler made from these runs on the values it uses when a parameter is
// absent, such as a history of 12 accesses.
const std::vector<mdlapi::XOBAParameterValue_t> kDefaults = {intValue(0, 0), intValue(1, 0), intValue(2, 0xFFFF)};

// Keyed by parameter id, for tests that build a DataPrefetchPlugin directly and so bypass the
// factory. Assigning through the index means a repeated id would keep its last value.
DataPrefetchValueMap kDefaultMap()
{
    DataPrefetchValueMap map;
    for (const auto& v : kDefaults)
        map[v.parameterID] = v;
    return map;
}

// A plug-in instance registered with a simulation where one stand-in core
// (cluster 0, subcluster 0, core 0) asked for the service.
struct Rig {
    // The order matters: the core is attached to the simulation before the plug-in registers with
    // it, and connect comes last. RegisterSimulation also returns OK when the simulation offers no
    // matching component, so the handler count is what shows that the two sides really met.
    explicit Rig(std::vector<mdlapi::XOBAParameterValue_t> values = kDefaults, uint32_t levels = 0)
        : core(0, 0, 0, levels)
    {
        core.attach(sim);
        plugin = static_cast<DataPrefetchFactoryPlugin*>(
            static_cast<YRB::v1::PluginInstance*>(DataPrefetchFactoryPlugin::factory().instantiate(
                "dpf", static_cast<uint32_t>(values.size()), values.data())));
        EXPECT_EQ(plugin->RegisterSimulation(&sim), mdlapi::XOBA_STATUS_OK);
        core.connect();
        EXPECT_EQ(core.handlers.size(), 1u);
    }
    // Handlers print their totals when released, so the output is captured and dropped to keep the
    // test log short. They go before the plug-in that made them. A test may already have called
    // releaseAll itself, so that call has to stand being made twice.
    ~Rig()
    {
        CaptureStdout();
        core.releaseAll();
        GetCapturedStdout();
        plugin->release();
    }
    // Addresses in the order they were requested, without tag, level or time. With
    // prefetch_all_levels set, one prefetched address would show up here once per cache level.
    std::vector<uint64_t> addresses() const
    {
        std::vector<uint64_t> out;
        for (const PrefetchRequest& r : core.prefetches)
            out.push_back(r.address);
        return out;
    }

    // Declared before the core that is attached to it, so it is destroyed after the core.
    pyxtest::StandInSimulation sim;
    pyxtest::StandInDataCore core;
    DataPrefetchFactoryPlugin* plugin = nullptr;
};

// The second field of DataAccess says whether the access hits, so false makes each of these a
// miss.
std::vector<DataAccess> misses(std::initializer_list<uint64_t> a)
{
    std::vector<DataAccess> out;
    for (uint64_t x : a)
        out.push_back({x, false});
    return out;
}

// Lets a trace read as misses(...) + hits(...) in the order the core replays it. The left side is
// taken by value and extended, so neither operand changes for the caller.
std::vector<DataAccess> operator+(std::vector<DataAccess> a, const std::vector<DataAccess>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The default address lies far from every page the traces train on, so these hits match no tracked
// prefetch. They only move time forward and push older misses out of the history window.
std::vector<DataAccess> hits(size_t n, uint64_t address = 0x900000)
{
    return std::vector<DataAccess>(n, DataAccess{address, true});
}

// Checks position as well as content, since the ids are not in ascending order: 9979 and 9980 come
// before 9977. The last three entries, with ids 0 to 2, choose the cores, and the others tune the
// prefetcher.
TEST(DataPrefetch, ParameterListInOrder)
{
    YRB::v1::PluginFactory& f = DataPrefetchFactoryPlugin::factory();
    std::vector<mdlapi::XOBAParameterInfo_t> infos(f.getNumberOfParameters());
    ASSERT_EQ(infos.size(), 11u);
    f.getParameterInfos(infos.data());
    const char* names[] = {"history_length",   "history_threshold", "lfb_entries", "pf_count",
                           "pf_tracker_count", "pf_initial_number", "mbs_expire",  "prefetch_all_levels",
                           "cluster",          "subcluster",        "cores"};
    const uint32_t ids[] = {9973, 9976, 9974, 9975, 9979, 9980, 9977, 9978, 0, 1, 2};
    for (size_t i = 0; i < infos.size(); ++i) {
        EXPECT_STREQ(infos[i].name, names[i]);
        EXPECT_EQ(infos[i].id, ids[i]);
        EXPECT_EQ(infos[i].isRunTime, 0u);
        EXPECT_STREQ(infos[i].defaultString, "");
    }
    EXPECT_EQ(infos[4].defaultValue, 100);
    EXPECT_EQ(infos[7].dataType, uint32_t(mdlapi::XOBA_PARAM_BOOL));
    EXPECT_EQ(infos[10].maxValue, 65535);
    EXPECT_EQ(infos[10].defaultValue, 65535);
}

// Cluster and subcluster must be equal, and the core number modulo 64 picks a bit of the "cores"
// mask. Core 70 gives bit 6, which is 0x40, while core 69 gives bit 5 and is refused. Cluster
// values are compared in full width: cut to 32 bits, 1 << 32 would become 0 and wrongly match
// cluster 0.
TEST(DataPrefetch, AppliesToCoreByClusterSubclusterAndCoreBit)
{
    struct Case {
        std::vector<mdlapi::XOBAParameterValue_t> values;
        uint32_t cluster, subcluster, core;
        bool applies;
    } cases[] = {
        {kDefaults, 0, 0, 0, true},
        {kDefaults, 0, 0, 15, true},
        {kDefaults, 0, 0, 16, false},
        {kDefaults, 1, 0, 0, false},
        {kDefaults, 0, 1, 0, false},
        {kDefaults, 0, 0, 64, true}, // bit 0
        {{intValue(2, 0x40)}, 0, 0, 70, true}, // bit 6
        {{intValue(2, 0x40)}, 0, 0, 69, false},
        {{}, 0, 0, 0, false}, // "cores" absent reads as 0
        {{intValue(2, 1), intValue(2, 2)}, 0, 0, 1, true}, // the later value counts
        {{intValue(2, 1), intValue(2, 2)}, 0, 0, 0, false},
        {{intValue(0, int64_t(1) << 32), intValue(2, 1)}, 0, 0, 0, false}, // never matches a 32-bit cluster
        {{intValue(0, 3), intValue(1, 5), intValue(2, 4)}, 3, 5, 2, true},
    };
    for (const Case& c : cases) {
        auto* fp = static_cast<DataPrefetchFactoryPlugin*>(
            static_cast<YRB::v1::PluginInstance*>(DataPrefetchFactoryPlugin::factory().instantiate(
                "dpf", static_cast<uint32_t>(c.values.size()), c.values.data())));
        // The caller owns what create returns. Here it even outlives the instance that made it,
        // because fp is released before p goes out of scope.
        std::unique_ptr<DataPrefetchPluginInterface> p(fp->create());
        EXPECT_EQ(p->appliesToCore(c.cluster, c.subcluster, c.core), c.applies)
            << c.cluster << " " << c.subcluster << " " << c.core;
        fp->release();
    }
}

// The first miss makes an entry, the second sets a candidate delta and the third confirms it if
// the delta repeats. For 0x10000, 0x10040, 0x10080 the delta is 0x40, so the stream starts at
// 0x100C0 and runs for four prefetches. Near a page end it is cut short: after 0x10F80 comes
// 0x10FC0, and 0x11000 is already in the next page. Traces with five misses get 12 hits, because
// the misses must first leave the history.
TEST(DataPrefetch, ConfirmedStridesStreamWithinTheirPage)
{
    struct Case {
        const char* what;
        std::vector<DataAccess> trace;
        std::vector<uint64_t> prefetches;
    } cases[] = {
        {"stride 64 confirmed at the third miss, four prefetches while hits keep the history low",
         misses({0x10000, 0x10040, 0x10080}) + hits(6),
         {0x100C0, 0x10100, 0x10140, 0x10180}},
        {"stride -128", misses({0x10800, 0x10780, 0x10700}) + hits(6), {0x10680, 0x10600, 0x10580, 0x10500}},
        {"the stream stops at the end of its page", misses({0x10F00, 0x10F40, 0x10F80}) + hits(6), {0x10FC0}},
        {"misses in another page train nothing", misses({0x10FC0, 0x11000, 0x11040}) + hits(6), {}},
        {"256 bytes apart: separate entries", misses({0x10000, 0x10100, 0x10200}) + hits(6), {}},
        {"a different delta drops the candidate",
         misses({0x10000, 0x10040, 0x100C0, 0x10100, 0x10140}) + hits(12),
         {0x10180, 0x101C0, 0x10200, 0x10240}},
        {"a miss at the entry's own line changes nothing",
         misses({0x10000, 0x10010, 0x10040, 0x10070, 0x10080}) + hits(12),
         {0x100C0, 0x10100, 0x10140, 0x10180}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.core.replay(c.trace);
        EXPECT_EQ(rig.addresses(), c.prefetches) << c.what;
        for (const PrefetchRequest& r : rig.core.prefetches) {
            // Without prefetch_all_levels, requests and lookups both carry 0xFFFF in place of a
            // single level's number.
            EXPECT_EQ(r.level, 0xFFFFu);
        }
        for (uint32_t level : rig.core.lookupLevels)
            ASSERT_EQ(level, 0xFFFFu);
        // Each access, hit or miss, costs exactly one lookup in the cache.
        EXPECT_EQ(rig.core.lookupLevels.size(), c.trace.size());
    }
}

TEST(DataPrefetch, MissHistoryThrottlesTheStream)
{
    // Four misses fill the history with four ones: the stream waits until the
    // first of them leaves the 12-access window, at the ninth hit.
    Rig rig;
    // The miss at 0x20000 is in an unrelated page: it adds a fourth one to the history without
    // disturbing the confirmed stream.
    const auto trace = misses({0x10000, 0x10040, 0x10080, 0x20000}) + hits(12);
    rig.core.replay(trace);
    ASSERT_EQ(rig.addresses(), (std::vector<uint64_t>{0x100C0, 0x10100, 0x10140, 0x10180}));
    // Accesses count from 0. The misses are 0 to 3 and the hits start at 4, so access 12 is the
    // ninth hit. The window then covers accesses 1 to 12 and holds three misses, few enough for
    // the stream to run.
    EXPECT_EQ(rig.core.prefetches[0].at, 4u + 8u);
    EXPECT_EQ(rig.core.prefetches[0].tag, 0u); // the tag of the access that created the entry
}

// The first plain hit is needed so that 0x100C0 has been requested before the trace hits it. Four
// initial prefetches plus one for that hit make the five expected, and only the exact address
// counts as a detected hit.
TEST(DataPrefetch, HitsOnTrackedPrefetchesExtendTheStreamAndAreCounted)
{
    Rig rig;
    // The hit at 0x100C0 (prefetched) gives one more prefetch; 0x100C8 is not the tracked address.
    auto trace = misses({0x10000, 0x10040, 0x10080}) + hits(1) + hits(1, 0x100C0) + hits(1, 0x100C8) + hits(6);
    rig.core.replay(trace);
    EXPECT_EQ(rig.addresses(), (std::vector<uint64_t>{0x100C0, 0x10100, 0x10140, 0x10180, 0x101C0}));
    auto* h = dynamic_cast<ExampleDataPrefetcher*>(rig.core.handlers[0]);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->prefetchesIssued(), 5u);
    EXPECT_EQ(h->hitsDetected(), 1u);
    CaptureStdout();
    rig.core.releaseAll();
    EXPECT_EQ(GetCapturedStdout(), "dpf: 5 prefetches issued\ndpf: 1 hits detected on recent prefetches\n");
}

// The rig has three cache levels, and the single hit at access 3 leaves time for one prefetch. It
// goes out as three requests for 0x100C0, one per level and all at access 3, yet the issued
// counter rises by one.
TEST(DataPrefetch, AllLevelsPrefetchCountsOnce)
{
    Rig rig({intValue(9978, 1), intValue(2, 1)}, 3);
    rig.core.replay(misses({0x10000, 0x10040, 0x10080}) + hits(1));
    EXPECT_EQ(rig.core.prefetches,
              (std::vector<PrefetchRequest>{{0x100C0, 0, 0, 3}, {0x100C0, 0, 1, 3}, {0x100C0, 0, 2, 3}}));
    EXPECT_EQ(dynamic_cast<ExampleDataPrefetcher*>(rig.core.handlers[0])->prefetchesIssued(), 1u);
}

TEST(DataPrefetch, CandidatesExpireButPlainEntriesOnlyGetReplaced)
{
    // mbs_expire 2: the candidate set by the second miss is gone after three
    // unrelated accesses, so the third near miss only sets a new candidate.
    Rig rig({intValue(9977, 2), intValue(2, 1)});
    // Had the candidate survived, 0x10080 would confirm the delta 0x40 and start a stream at
    // 0x100C0. Twelve hits clear all six misses from the window, so the empty result cannot come
    // from throttling.
    rig.core.replay(misses({0x10000, 0x10040, 0x30000, 0x40000, 0x50000, 0x10080}) + hits(12));
    EXPECT_TRUE(rig.addresses().empty());
}

// A handler made without a cache requests nothing and does not crash.
TEST(DataPrefetch, AHandlerWithoutACacheRequestsNothing)
{
    DataPrefetchPlugin plugin("dpf", {});
    auto* h = dynamic_cast<ExampleDataPrefetcher*>(plugin.createHandler(nullptr));
    ASSERT_NE(h, nullptr);
    h->reset();
    for (uint64_t a : {0x10000, 0x10040, 0x10080, 0x100C0})
        h->access(0, 0, a, 0);
    EXPECT_EQ(h->prefetchesIssued(), 0u);
    CaptureStdout();
    // Releasing prints the two totals but does not free the handler, hence the delete that
    // follows.
    h->release();
    EXPECT_EQ(GetCapturedStdout(), "dpf: 0 prefetches issued\ndpf: 0 hits detected on recent prefetches\n");
    delete h;
}

TEST(DataPrefetch, ParametersAreTheLow32BitsAndTablesExistBeforeReset)
{
    auto* fp = static_cast<DataPrefetchFactoryPlugin*>(
        static_cast<YRB::v1::PluginInstance*>(DataPrefetchFactoryPlugin::factory().instantiate("dpf", 0, nullptr)));
    // Values outside the described ranges are passed on purpose. -1 for mbs_expire reads back as
    // 0xFFFFFFFF, and 5000 initial prefetches are kept as they are, while the three table sizes
    // given as 0 are raised to 1.
    const std::vector<mdlapi::XOBAParameterValue_t> values = {
        intValue(9973, 64), intValue(9976, 0),    intValue(9974, 0),  intValue(9975, 0),
        intValue(9979, 0),  intValue(9980, 5000), intValue(9977, -1), intValue(2, 1)};
    DataPrefetchValueMap map;
    for (const auto& v : values)
        map[v.parameterID] = v;
    DataPrefetchPlugin plugin("dpf", map);
    pyxtest::StandInDataCore core(0, 0, 0);
    auto* h = dynamic_cast<ExampleDataPrefetcher*>(plugin.createHandler(&core));
    const ExampleDataPrefetcher::Settings& s = h->settings();
    // The low 32 bits of each value, unsigned, whatever the described range.
    EXPECT_EQ(s.historyLength, 64u);
    EXPECT_EQ(s.historyThreshold, 0u);
    EXPECT_EQ(s.pfInitialNumber, 5000u);
    EXPECT_EQ(s.mbsExpire, 0xFFFFFFFFu);
    // Empty tables are open; they are taken as one entry.
    EXPECT_EQ(s.lfbEntries, 1u);
    EXPECT_EQ(s.pfCount, 1u);
    EXPECT_EQ(s.pfTrackerCount, 1u);
    // No reset: the tables were sized at construction.
    for (uint64_t a : {0x10000, 0x10040, 0x10080, 0x10000})
        h->access(0, 0, a, 0);
    CaptureStdout();
    h->release();
    EXPECT_EQ(GetCapturedStdout(), "dpf: 0 prefetches issued\ndpf: 0 hits detected on recent prefetches\n");
    delete h;
    fp->release();

    DataPrefetchPlugin absent("d2", {});
    auto* h2 = dynamic_cast<ExampleDataPrefetcher*>(absent.createHandler(&core));
    EXPECT_EQ(h2->settings().pfTrackerCount, 64u); // the value when absent, not the described default
    EXPECT_EQ(h2->settings().historyLength, 12u);
    EXPECT_FALSE(h2->settings().prefetchAllLevels);
    CaptureStdout();
    h2->release();
    GetCapturedStdout();
    delete h2;
}

// A handler that counts its destruction.
struct CountedPrefetcher : ExampleDataPrefetcher {
    CountedPrefetcher(DataPrefetchPlugin& plugin, DataPrefetchCacheInterface* cache, int& counter)
        : ExampleDataPrefetcher(plugin, cache), destroyed(counter)
    {}
    ~CountedPrefetcher() override { ++destroyed; }
    // A reference to the test's own counter, so the count can still be read once the handler is
    // gone.
    int& destroyed;
};

// The handler is built by hand, not through createHandler, so that its destruction can be counted.
// It is held by its interface type, so the final delete also shows that the interface's destructor
// is virtual.
TEST(DataPrefetch, ReleasePrintsAndLeavesTheHandlerToItsOwner)
{
    DataPrefetchPlugin plugin("P", kDefaultMap());
    pyxtest::StandInDataCore core(0, 0, 0);
    int destroyed = 0;
    DataPrefetchHandlerInterface* h = new CountedPrefetcher(plugin, &core, destroyed);
    h->reset();
    CaptureStdout();
    h->release();
    EXPECT_EQ(GetCapturedStdout(), "P: 0 prefetches issued\nP: 0 hits detected on recent prefetches\n");
    // Still 0 here, so release has not deleted the object. The condition below avoids a double
    // delete should that ever change.
    EXPECT_EQ(destroyed, 0);
    // The owner ends it through the virtual destructor, once.
    if (destroyed == 0)
        delete h;
    EXPECT_EQ(destroyed, 1);
}

} // namespace
