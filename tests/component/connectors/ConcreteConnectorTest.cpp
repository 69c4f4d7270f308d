// The typed calling layer: fast-path resolution, multicast order, call ids,
// default bindings, the unbound report and re-resolution after changes.
#include "../ConnectorTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

using namespace conntest;

namespace {

using ValueSlave = vq::SlaveConnector<unsigned(unsigned)>;

// One row of the table. The index lists say which recorders are bound through which call, and
// their order is the order of binding. An index may repeat, which binds the same behaviour twice.
// expectedResult is for a call with the argument 1.
struct BindingCase {
    const char* what;
    std::vector<int> normal; // recorder indices bound with addBinding, in order
    std::vector<int> callId; // recorder indices bound with addCallIdBinding
    std::vector<int> defaults; // recorder indices bound with addDefaultBinding
    std::vector<std::string> expectedLog;
    unsigned expectedResult;
    bool direct; // the fast path is the single binding itself
};

// GoogleTest finds this by argument-dependent lookup and prints the row's description in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.what; }

class BindingTable : public testing::TestWithParam<BindingCase> {};

TEST_P(BindingTable, RunsTheReachableBehavioursInOrder)
{
    const BindingCase& c = GetParam();
    std::vector<std::string> log;
    std::vector<Recorder> recs;
    recs.reserve(3);
    for (int i = 0; i < 3; ++i) {
        recs.emplace_back(log, std::string(1, char('a' + i)));
        // Results of 10, 20 and 30 let the returned sum tell which recorder answered last: with
        // the argument 1, a gives 11, b gives 21 and c gives 31.
        recs.back().result = unsigned(10 * (i + 1));
    }
    ValueSlave conn;
    for (int i : c.normal)
        conn.addBinding(vq::Binding(&recs[i], &Recorder::value));
    // Call-id bindings are added after the normal ones here, yet the mixed row expects them to run
    // first, so the run order comes from the kind of binding and not from the order of these
    // loops.
    for (int i : c.callId)
        conn.addCallIdBinding(vq::Binding(&recs[i], &Recorder::valueWithId));
    for (int i : c.defaults)
        conn.addDefaultBinding(vq::Binding(&recs[i], &Recorder::value));

    EXPECT_EQ(conn(1), c.expectedResult);
    EXPECT_EQ(log, c.expectedLog);
    // A direct row has exactly one reachable behaviour, and the fast path must then be that very
    // binding, with no dispatcher in between. Normal bindings hide defaults, so a default is the
    // target only when normal is empty: {2} with defaults {0, 1} gives index 2.
    if (c.direct) {
        const int only = c.normal.empty() ? c.defaults[0] : c.normal[0];
        EXPECT_EQ(conn.getFastPath(), vq::Binding(&recs[only], &Recorder::value));
    } else {
        // The fast path's object is held as an untyped pointer, so the connector is first cast to
        // the base class its dispatchers belong to. Going straight from &conn to void* could give
        // a different address if that base is not at the start of the object.
        EXPECT_EQ(conn.getFastPath().getObject(),
                  static_cast<void*>(static_cast<vq::TypedConnectorCore<unsigned, unsigned>*>(&conn)));
    }
    EXPECT_FALSE(conn.isUnbound());
}

// A lone call-id binding is not direct, because its behaviour needs an id that the caller does not
// pass. In the mixed row a#1 runs first, but the result is 20 + 1 = 21 from the normal behaviour;
// the call-id result counts only when no normal one runs. Tests are named by index, since
// GoogleTest allows only letters, digits and underscores there and the descriptions contain
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindingTable,
    testing::Values(BindingCase{"one binding is called directly", {0}, {}, {}, {"a"}, 11, true},
                    BindingCase{"two bindings run in order, second result", {0, 1}, {}, {}, {"a", "b"}, 21, false},
                    BindingCase{"three bindings, last result", {2, 0, 1}, {}, {}, {"c", "a", "b"}, 21, false},
                    BindingCase{"same binding twice runs twice", {1, 1}, {}, {}, {"b", "b"}, 21, false},
                    BindingCase{"one default runs directly", {}, {}, {0}, {"a"}, 11, true},
                    BindingCase{"two defaults run, last result", {}, {}, {0, 1}, {"a", "b"}, 21, false},
                    BindingCase{"defaults unused once a binding exists", {2}, {}, {0, 1}, {"c"}, 31, true},
                    BindingCase{"call-id only: its result", {}, {0}, {}, {"a#1"}, 1011, false},
                    BindingCase{"call-id first, then normal; normal result", {1}, {0}, {}, {"a#1", "b"}, 21, false},
                    BindingCase{
                        "two call-id behaviours share one serial", {}, {0, 2}, {}, {"a#1", "c#1"}, 1031, false}),
    [](const testing::TestParamInfo<BindingCase>& i) { return "case" + std::to_string(i.index); });

TEST(ConcreteConnector, VirtualBindingThroughBaseRunsOverride)
{
    std::vector<std::string> log;
    DerivedRecorder d(log, "d");
    // Both the object pointer and the member pointer name Recorder, so the override is reached
    // only if the call through the binding dispatches virtually.
    Recorder* base = &d;
    vq::SlaveConnector<unsigned()> conn;
    conn.addBinding(vq::Binding(base, &Recorder::kind));
    EXPECT_EQ(conn(), 2u);
}

TEST(ConcreteConnector, CallIdSerialsCountFromOneWithCallingConnectorAsOwner)
{
    std::vector<std::string> log;
    Recorder r(log, "r");
    vq::SlaveConnector<void()> conn;
    conn.addCallIdBinding(vq::Binding(&r, &Recorder::withId));
    conn();
    conn();
    conn();
    ASSERT_EQ(r.ids.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(r.ids[i].serial, i + 1);
        // The owner is compared as a ConnectorBase pointer, so the cast picks the same base
        // subobject that the id refers to.
        EXPECT_EQ(r.ids[i].owner, static_cast<vq::ConnectorBase*>(&conn));
    }
    // nextCallIdSerial tells the serial of the coming call, not the last one used: after 1, 2 and
    // 3 it reads 4.
    EXPECT_EQ(conn.nextCallIdSerial(), 4u);
}

TEST(ConcreteConnector, CallIdSerialNotResetByInvalidation)
{
    std::vector<std::string> log;
    Recorder r(log, "r");
    vq::SlaveConnector<void()> conn;
    conn.addCallIdBinding(vq::Binding(&r, &Recorder::withId));
    conn();
    // resetBinding leaves both the binding and the counter in place: the next call still reaches
    // r, and it logs r#2 rather than starting again at r#1.
    conn.resetBinding();
    conn();
    EXPECT_EQ(log, (std::vector<std::string>{"r#1", "r#2"}));
}

TEST(ConcreteConnector, DirectCallLeavesSerialAlone)
{
    std::vector<std::string> log;
    Recorder r(log, "r");
    ValueSlave conn;
    conn.addBinding(vq::Binding(&r, &Recorder::value));
    conn(0);
    conn(0);
    // A directly called behaviour takes no call id, so two calls use up no serial and the counter
    // stays at its starting value of 1.
    EXPECT_EQ(conn.nextCallIdSerial(), 1u);
}

// One change made to a connector that already has a bound and has been called once. The second
// recorder passed to change is b, which is not bound yet. change is a plain function pointer, so
// the lambdas in the table cannot capture anything.
struct ChangeCase {
    const char* what;
    void (*change)(ValueSlave&, Recorder&, Recorder&);
    std::vector<std::string> logAfter;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

class ReResolution : public testing::TestWithParam<ChangeCase> {};

TEST_P(ReResolution, NextCallSeesTheChange)
{
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b");
    ValueSlave conn;
    conn.addBinding(vq::Binding(&a, &Recorder::value));
    conn(0); // resolved to a
    // The call above gives the connector a resolved target that the change must make stale.
    // Clearing the log leaves only what the second call runs.
    log.clear();
    GetParam().change(conn, a, b);
    // The row that removes the only binding leaves the connector unbound, so its call writes a
    // report to stderr and a dump to stdout. Both are captured and dropped; only the log is
    // compared.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    conn(0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, GetParam().logAfter);
}

// Each row fails if the connector keeps calling the target it resolved before the change. In the
// call-id row b is added later but runs first, giving b#1 and then a.
INSTANTIATE_TEST_SUITE_P(
    Changes, ReResolution,
    testing::Values(
        ChangeCase{"binding added",
                   [](ValueSlave& c, Recorder&, Recorder& b) { c.addBinding(vq::Binding(&b, &Recorder::value)); },
                   {"a", "b"}},
        ChangeCase{"binding removed",
                   [](ValueSlave& c, Recorder& a, Recorder&) { c.removeBinding(vq::Binding(&a, &Recorder::value)); },
                   {}},
        ChangeCase{"removing an absent binding keeps the rest",
                   [](ValueSlave& c, Recorder&, Recorder& b) { c.removeBinding(vq::Binding(&b, &Recorder::value)); },
                   {"a"}},
        ChangeCase{
            "call-id binding added",
            [](ValueSlave& c, Recorder&, Recorder& b) { c.addCallIdBinding(vq::Binding(&b, &Recorder::valueWithId)); },
            {"b#1", "a"}},
        ChangeCase{"binding replaced by a default",
                   [](ValueSlave& c, Recorder& a, Recorder& b) {
                       // a has to go for the default to take effect; the last row shows that a
                       // default is left out while a is still bound.
                       c.removeBinding(vq::Binding(&a, &Recorder::value));
                       c.addDefaultBinding(vq::Binding(&b, &Recorder::value));
                   },
                   {"b"}},
        ChangeCase{
            "default added while bound is not used",
            [](ValueSlave& c, Recorder&, Recorder& b) { c.addDefaultBinding(vq::Binding(&b, &Recorder::value)); },
            {"a"}}),
    [](const testing::TestParamInfo<ChangeCase>& i) { return "change" + std::to_string(i.index); });

TEST(ConcreteConnector, OneRemoveTakesOneOfTwoEqualBindings)
{
    std::vector<std::string> log;
    Recorder a(log, "a");
    ValueSlave conn;
    conn.addBinding(vq::Binding(&a, &Recorder::value));
    conn.addBinding(vq::Binding(&a, &Recorder::value));
    conn(0);
    EXPECT_EQ(log.size(), 2u);
    // Equal bindings are kept as separate entries and one removal takes out a single entry, so the
    // log shrinks from two lines to one instead of to none.
    conn.removeBinding(vq::Binding(&a, &Recorder::value));
    log.clear();
    conn(0);
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}

TEST(ConcreteConnector, RemovingDefaultBringsBackUnbound)
{
    std::vector<std::string> log;
    Recorder a(log, "a");
    ValueSlave conn;
    EXPECT_TRUE(conn.isUnbound());
    conn.addDefaultBinding(vq::Binding(&a, &Recorder::value));
    EXPECT_FALSE(conn.isUnbound());
    // A default makes the connector bound without entering the active list, so isActiveListEmpty
    // and isUnbound can differ: here the list is empty although a call would run a.
    EXPECT_TRUE(conn.isActiveListEmpty());
    conn.removeDefaultBinding(vq::Binding(&a, &Recorder::value));
    EXPECT_TRUE(conn.isUnbound());
}

TEST(ConcreteConnector, OwnedBindingsAreRunAndFreed)
{
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b");
    ValueSlave conn;
    // The first braces hold the key that removeOwnedBinding looks for, the rest is the binding
    // itself. Both objects must come from new, because addOwnedBinding hands them to the connector
    // and the test deletes neither. Do not use ra after its key has been removed.
    auto* ra = new vq::OwnedBinding{{1, 2, {}}, vq::Binding(&a, &Recorder::value)};
    auto* rb = new vq::OwnedBinding{{3, 4, {}}, vq::Binding(&b, &Recorder::value)};
    conn.addOwnedBinding(ra);
    conn.addOwnedBinding(rb);
    conn(0);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    conn.removeOwnedBinding({9, 9, {}}); // no such key: nothing happens
    conn.removeOwnedBinding({1, 2, {}});
    log.clear();
    conn(0);
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));
    EXPECT_EQ(conn.normalBindingCount(), 1u);
    // rb is freed by the connector (ASan reports a leak otherwise).
}

// Every unbound call reports and returns the value-initialised result.
TEST(ConcreteConnector, UnboundCallsReturnValueInitialisedResults)
{
    vq::SlaveConnector<std::string(const std::string&)> text;
    vq::SlaveConnector<bool()> flag;
    vq::SlaveConnector<void*()> pointer;
    vq::SlaveConnector<int()> number;
    vq::MasterConnector<void(unsigned)> notify;
    // Each unbound call also dumps the connector to stdout. The inner capture swallows that, so
    // err holds the reports alone and can be compared exactly.
    std::string err = captureStderr([&] {
        captureStdout([&] {
            EXPECT_EQ(text("x"), "");
            EXPECT_FALSE(flag());
            EXPECT_EQ(pointer(), nullptr);
            EXPECT_EQ(number(), 0);
            notify(7);
            notify(7); // stays in the report state
        });
    });
    std::string one = "*** Call to undefined behaviour:\n";
    EXPECT_EQ(one.size(), 33u);
    std::string expected;
    // Six reports are due: one each from text, flag, pointer and number, and two from notify,
    // whose second call must report again rather than stay silent.
    for (int i = 0; i < 6; ++i)
        expected += one;
    EXPECT_EQ(err, expected);
}

TEST(ConcreteConnector, UnboundReportIsFollowedByTheDump)
{
    vq::MasterConnector<void(unsigned)> notify;
    std::string out, err;
    // The captures are nested so that a single call yields both streams: the report in err and the
    // dump in out.
    err = captureStderr([&] { out = captureStdout([&] { notify(3); }); });
    EXPECT_EQ(err, "*** Call to undefined behaviour:\n");
    const std::string a = addressOf(static_cast<vq::ConnectorBase*>(&notify));
    // Read after the call, because the unbound call is what makes the connector keep a list. The
    // list is empty but has an address, and the dump then gives separate counts for normal and
    // call-id behaviours.
    const std::string list = addressOf(notify.getKeptActiveList());
    EXPECT_EQ(out,
              "MasterConnector: (unused connector)(" + a +
                  "), not local, connected to 0 slaves\n"
                  "  connected from 0 masters\n"
                  "Active behaviour list @" +
                  list +
                  ": 0 normal behaviours\n"
                  "0 call id behaviours\n"
                  "0 normal precall bindings\n");
}

TEST(ConcreteConnector, ExceptionFromBehaviourStopsMulticast)
{
    struct Thrower {
        void boom() { throw std::runtime_error("boom"); }
    } t;
    std::vector<std::string> log;
    Recorder a(log, "a");
    vq::SlaveConnector<void()> conn;
    conn.addBinding(vq::Binding(&t, &Thrower::boom));
    conn.addBinding(vq::Binding(&a, &Recorder::ping));
    EXPECT_THROW(conn(), std::runtime_error);
    // boom is bound first, so an empty log shows that the exception left the call before a was
    // reached.
    EXPECT_TRUE(log.empty());
}

// A behaviour that rebinds its own connector while a multicast walks the
// list: the walk stops rather than read a list that went stale, and the next
// call sees the change.
TEST(ConcreteConnector, RebindingDuringMulticastIsSafe)
{
    std::vector<std::string> log;
    Recorder b(log, "b"), c(log, "c");
    vq::SlaveConnector<void()> conn;
    // Adds a binding to the connector whose call is running it, so the list being walked goes
    // stale after its first entry.
    struct Rebinder {
        vq::SlaveConnector<void()>* conn;
        Recorder* extra;
        void run() { conn->addBinding(vq::Binding(extra, &Recorder::ping)); }
    } r{&conn, &c};
    conn.addBinding(vq::Binding(&r, &Rebinder::run));
    conn.addBinding(vq::Binding(&b, &Recorder::ping));
    conn();
    // The walk had r and then b ahead of it. r adds c and the walk ends there, so even b, which
    // was bound before the call, does not run.
    EXPECT_TRUE(log.empty());
    // Without this removal the next call would run r again, which would add another binding and
    // stop the walk once more. With r gone, b and the c added during the first call run in order.
    conn.removeBinding(vq::Binding(&r, &Rebinder::run));
    conn();
    EXPECT_EQ(log, (std::vector<std::string>{"b", "c"}));
}

} // namespace

// Signatures of the framework's protocol ports, with argument types that are
// only declared here.
namespace mdlapi {
class CAInterface;
}
namespace cp {
class SerializationInterface;
}

namespace {

// The success value is zero, so it equals the value-initialised result that an unbound connector
// returns.
enum TestReturn { kTestOk = 0, kTestFailed = 3 };

struct Catalogue {
    std::vector<std::string> seen;
    // Writes into the caller's map, so the test can see whether the reference came through the
    // connectors intact.
    void populate(std::map<std::string, mdlapi::CAInterface*>& m, const std::string& prefix)
    {
        m[prefix + "x"] = nullptr;
        seen.push_back("populate");
    }
    void serialize(const char* dir, cp::SerializationInterface* s)
    {
        seen.push_back(std::string(dir) + (s ? "+" : "-"));
    }
    // Covers a result together with two out parameters. The failing result is non-zero, so it
    // cannot be mistaken for the value an unbound call returns.
    TestReturn four(unsigned a, unsigned b, unsigned* n, int* out)
    {
        *n = a + b;
        *out = 9;
        return kTestFailed;
    }
};

TEST(ConcreteConnector, ProtocolSignatures)
{
    Catalogue c;
    vq::SlaveConnector<void(std::map<std::string, mdlapi::CAInterface*>&, const std::string&)> populate, pSlave;
    vq::SlaveConnector<void(const char*, cp::SerializationInterface*)> serialize;
    vq::SlaveConnector<TestReturn(unsigned, unsigned, unsigned*, int*)> four, unbound;
    pSlave.addBinding(vq::Binding(&c, &Catalogue::populate));
    // populate has no binding of its own; its call reaches the Catalogue only through this link to
    // pSlave.
    ASSERT_TRUE(populate.connect(&pSlave));
    serialize.addBinding(vq::Binding(&c, &Catalogue::serialize));
    four.addBinding(vq::Binding(&c, &Catalogue::four));

    std::map<std::string, mdlapi::CAInterface*> m;
    populate(m, "top.");
    // The key is the prefix plus x. Finding it in m shows that the behaviour filled the caller's
    // own map and not a copy.
    EXPECT_EQ(m.count("top.x"), 1u);
    serialize("dir", nullptr);
    unsigned n = 0;
    int out = 0;
    EXPECT_EQ(four(2, 3, &n, &out), kTestFailed);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(out, 9);
    // The minus in dir- records that serialize received a null pointer. four leaves no entry in
    // seen.
    EXPECT_EQ(c.seen, (std::vector<std::string>{"populate", "dir-"}));
    captureStderr([&] { captureStdout([&] { EXPECT_EQ(unbound(1, 2, &n, &out), kTestOk); }); });
}

// The call-target members under their template names: resolving picks the
// dispatcher the active list needs, invalidating puts the connector back to
// resolve-on-call and forgets the kept list, and each dispatcher does its
// part of a call.
TEST(ConcreteConnector, CallTargetMembersUnderTheirTemplateNames)
{
    using Core = vq::TypedConnectorCore<unsigned, unsigned>;
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b"), d(log, "d");
    a.result = 10;
    b.result = 20;
    d.result = 30;
    ValueSlave conn;
    // The dispatchers are members of Core, so the expected bindings below are built from a Core
    // pointer to compare equal to the fast path.
    Core* core = &conn;
    conn.addBinding(vq::Binding(&a, &Recorder::value));
    conn.addBinding(vq::Binding(&b, &Recorder::value));
    // Resolves without calling anything: the log checked below holds only the two entries made by
    // callAll.
    conn.resolveCallTarget();
    EXPECT_EQ(conn.getFastPath(), vq::Binding(core, &Core::callNormalBehaviours));
    ASSERT_NE(conn.getKeptActiveList(), nullptr);
    // Both behaviours get the argument 1 and the last result is returned: a gives 11, b gives 20 +
    // 1 = 21.
    EXPECT_EQ(conn.callAll(1), 21u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));

    conn.invalidateCallTarget();
    EXPECT_EQ(conn.getFastPath(), vq::Binding(core, &Core::resolveAndCall));
    EXPECT_EQ(conn.getKeptActiveList(), nullptr);

    ValueSlave defaults;
    defaults.addDefaultBinding(vq::Binding(&d, &Recorder::value));
    defaults.addDefaultBinding(vq::Binding(&a, &Recorder::value));
    log.clear();
    // The defaults run in binding order, d and then a, and the last result wins: 10 + 2 = 12, not
    // the 32 that d gives.
    EXPECT_EQ(defaults.callDefaults(2), 12u);
    EXPECT_EQ(log, (std::vector<std::string>{"d", "a"}));

    ValueSlave ids;
    ids.addCallIdBinding(vq::Binding(&a, &Recorder::valueWithId));
    ids.resolveCallTarget();
    log.clear();
    // The result is the same for both calls although the serial moves from 1 to 2; the log is what
    // shows the serial.
    EXPECT_EQ(ids.callAllWithCallId(0), 1010u);
    EXPECT_EQ(ids.callAllWithCallId(0), 1010u);
    EXPECT_EQ(log, (std::vector<std::string>{"a#1", "a#2"}));

    ValueSlave nobody;
    std::string err = captureStderr([&] { captureStdout([&] { EXPECT_EQ(nobody.callUndefined(5), 0u); }); });
    EXPECT_EQ(err, "*** Call to undefined behaviour:\n");

    // newInstance: a fresh connector of the same class, unbound, with the default name.
    conn.setName("bound");
    // conn still has a and b bound and a name of its own here, so the checks below show that
    // neither is carried over. The caller owns the returned object.
    std::unique_ptr<vq::ConnectorBase> fresh(conn.newInstance());
    ASSERT_NE(dynamic_cast<ValueSlave*>(fresh.get()), nullptr);
    EXPECT_EQ(fresh->getName(), "(unused connector)");
    EXPECT_TRUE(fresh->isUnbound());
}

} // namespace
