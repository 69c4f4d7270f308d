// Master and slave connectors: chains, local connectors, multicast in
// connection order, compatibility, staleness and dumps.
#include "../ConnectorTestSupport.h"

#include <gtest/gtest.h>

using namespace conntest;

namespace {

using ValueSlave = vq::SlaveConnector<unsigned(unsigned)>;
using NotifyMaster = vq::MasterConnector<void(unsigned)>;

// Ports give connectors their names; these stand for the ports.
struct Named {
    NamedNode node;
    explicit Named(const char* n) : node(n) {}
    // Makes the connector appear as node name, full stop, behaviour, for example top.value. The
    // connector refers to node afterwards, so the Named object must outlive its use. The same
    // connector is returned, not a copy.
    template <class C>
    C& adopt(C& c, const char* behaviour)
    {
        c.setName(behaviour);
        c.setParent(&node);
        return c;
    }
};

TEST(DirectedConnector, MasterSideCallReachesSlaveBinding)
{
    std::vector<std::string> log;
    Recorder impl(log, "s");
    impl.result = 5;
    ValueSlave master, slave;
    slave.addBinding(vq::Binding(&impl, &Recorder::value));
    ASSERT_TRUE(master.connect(&slave));
    // master has no binding itself; the call crosses the link and returns 5 + 1 = 6.
    EXPECT_EQ(master(1), 6u);
    // Resolved to the implementation itself; the serial does not move.
    EXPECT_EQ(master.getFastPath(), vq::Binding(&impl, &Recorder::value));
    EXPECT_EQ(master.nextCallIdSerial(), 1u);
}

TEST(DirectedConnector, PassThroughChainAndLocalCut)
{
    std::vector<std::string> log;
    Recorder impl(log, "impl"), own(log, "own");
    ValueSlave master, pass, slave;
    slave.addBinding(vq::Binding(&impl, &Recorder::value));
    ASSERT_TRUE(master.connect(&pass));
    ASSERT_TRUE(pass.connect(&slave));
    master(0);
    EXPECT_EQ(log, (std::vector<std::string>{"impl"}));

    log.clear();
    // A local connector answers with its own bindings only. pass has none yet, so the call from
    // master ends there unbound even though the link to slave still exists.
    pass.setLocal(true);
    std::string err = captureStderr([&] { captureStdout([&] { master(0); }); });
    EXPECT_EQ(err, "*** Call to undefined behaviour:\n");
    EXPECT_TRUE(log.empty());

    pass.addBinding(vq::Binding(&own, &Recorder::value));
    master(0);
    EXPECT_EQ(log, (std::vector<std::string>{"own"}));

    log.clear();
    // The link was kept while pass was local, so clearing the flag brings slave back without a new
    // connect. The connector's own behaviour runs before the one reached through the link.
    pass.setLocal(false);
    master(0);
    EXPECT_EQ(log, (std::vector<std::string>{"own", "impl"}));
}

TEST(DirectedConnector, MasterBehaviourReachedFromSlaveSide)
{
    std::vector<std::string> log;
    Recorder impl(log, "m");
    NotifyMaster masterSide, slaveSide;
    masterSide.addBinding(vq::Binding(&impl, &Recorder::take));
    ASSERT_TRUE(masterSide.connect(&slaveSide));
    // With MasterConnector the calls travel against the connection: masterSide connected to
    // slaveSide, but the call starts at slaveSide and runs the behaviour bound at masterSide.
    slaveSide(42);
    EXPECT_EQ(log, (std::vector<std::string>{"m:42"}));
    EXPECT_TRUE(slaveSide.isLocal() == false);
}

// One master-side connector connected to several slave-side connectors runs
// them in connection order and returns the last result.
struct MulticastCase {
    const char* what;
    std::vector<int> connectOrder;
    std::vector<std::string> log;
    unsigned result;
};
void PrintTo(const MulticastCase& c, std::ostream* os) { *os << c.what; }

class Multicast : public testing::TestWithParam<MulticastCase> {};

TEST_P(Multicast, InConnectionOrder)
{
    std::vector<std::string> log;
    std::vector<Recorder> recs;
    // The loop binds the address of each element right after adding it. Without the reservation a
    // later emplace_back could move the elements and leave the earlier bindings pointing at freed
    // memory.
    recs.reserve(3);
    ValueSlave slaves[3];
    for (int i = 0; i < 3; ++i) {
        recs.emplace_back(log, std::string(1, char('a' + i)));
        recs.back().result = unsigned(i + 1);
        slaves[i].addBinding(vq::Binding(&recs[i], &Recorder::value));
    }
    ValueSlave master;
    for (int i : GetParam().connectOrder)
        ASSERT_TRUE(master.connect(&slaves[i]));
    // The result comes from the last slave connected: for the order {2, 1, 0} that is a, so 1 +
    // 100 = 101.
    EXPECT_EQ(master(100), GetParam().result);
    EXPECT_EQ(log, GetParam().log);
}

// The last row connects the same slave twice. Both links are kept, so b runs twice in one call.
INSTANTIATE_TEST_SUITE_P(Orders, Multicast,
                         testing::Values(MulticastCase{"two slaves", {0, 1}, {"a", "b"}, 102},
                                         MulticastCase{"three slaves", {0, 1, 2}, {"a", "b", "c"}, 103},
                                         MulticastCase{"reverse order", {2, 1, 0}, {"c", "b", "a"}, 101},
                                         MulticastCase{"same pair twice", {1, 1}, {"b", "b"}, 102}));

TEST(DirectedConnector, MasterBehaviourMulticastFollowsMasters)
{
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b");
    NotifyMaster m1, m2, slaveSide;
    m1.addBinding(vq::Binding(&a, &Recorder::take));
    m2.addBinding(vq::Binding(&b, &Recorder::take));
    ASSERT_TRUE(m1.connect(&slaveSide));
    ASSERT_TRUE(m2.connect(&slaveSide));
    // Neither master is connected to the other; the call fans out from the shared slave side, to
    // m1 first because it was connected first.
    slaveSide(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1"}));
}

TEST(DirectedConnector, OneDisconnectRemovesBothLinks)
{
    std::vector<std::string> log;
    Recorder a(log, "a");
    ValueSlave master, slave;
    slave.addBinding(vq::Binding(&a, &Recorder::value));
    master.connect(&slave);
    master.connect(&slave);
    EXPECT_EQ(master.slaveCount(), 2u);
    EXPECT_EQ(slave.masterCount(), 2u);
    // Two links exist, and one disconnect has to remove both of them on both ends. Otherwise one
    // side would still count a partner that the other had dropped.
    EXPECT_TRUE(master.disconnect(&slave));
    EXPECT_EQ(master.slaveCount(), 0u);
    EXPECT_EQ(slave.masterCount(), 0u);
    EXPECT_TRUE(master.isUnbound());
    EXPECT_TRUE(master.disconnect(&slave)); // no link left: still true
}

TEST(DirectedConnector, BindingAfterFirstCallTakesEffect)
{
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b");
    ValueSlave master, slave;
    slave.addBinding(vq::Binding(&a, &Recorder::value));
    master.connect(&slave);
    master(0);
    // master has already resolved its target to a. The new binding is made on slave, so the change
    // has to travel up the link to make master's target stale; otherwise b would be missed.
    slave.addBinding(vq::Binding(&b, &Recorder::value));
    log.clear();
    master(0);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST(DirectedConnector, DisconnectAllOnCallingEndGivesUnboundReport)
{
    std::vector<std::string> log;
    Recorder a(log, "a");
    ValueSlave master, slave;
    slave.addBinding(vq::Binding(&a, &Recorder::value));
    master.connect(&slave);
    master(0);
    // Cuts the links but leaves the binding in slave. The calling end must forget its resolved
    // target, so the next call reports and returns 0 instead of still running a.
    master.disconnectAll();
    std::string err = captureStderr([&] { captureStdout([&] { EXPECT_EQ(master(0), 0u); }); });
    EXPECT_EQ(err, "*** Call to undefined behaviour:\n");
    EXPECT_EQ(slave.masterCount(), 0u);
}

TEST(DirectedConnector, DisconnectAllOnSlaveEndStalesItsMasters)
{
    std::vector<std::string> log;
    Recorder a(log, "a");
    ValueSlave master, slave;
    slave.addBinding(vq::Binding(&a, &Recorder::value));
    master.connect(&slave);
    master(0);
    // The link is cut from the far end this time, and master, which had resolved to a, must be
    // told of it.
    slave.disconnectAll();
    EXPECT_TRUE(master.isUnbound());
}

TEST(DirectedConnector, DestroyedSlaveLeavesNoLinkBehind)
{
    std::vector<std::string> log;
    Recorder a(log, "a");
    ValueSlave master;
    {
        // The inner scope destroys slave while master lives on with a resolved target. The
        // destructor has to remove the link from master and make that target stale.
        ValueSlave slave;
        slave.addBinding(vq::Binding(&a, &Recorder::value));
        master.connect(&slave);
        master(0);
    }
    EXPECT_EQ(master.slaveCount(), 0u);
    EXPECT_TRUE(master.isUnbound());
}

// connect and canConnect agree on every pair and change nothing on refusal.
TEST(DirectedConnector, CompatibilityTable)
{
    vq::SlaveConnector<void()> s0a, s0b;
    vq::MasterConnector<void()> m0a, m0b;
    vq::SlaveConnector<void(int)> s1;
    // The constructor argument is the direction: 1 for the slave kind, 0 for the master kind.
    vq::DirectedConnector0<void> d0slave(1), d0master(0);
    vq::PeerConnector<void()> peer;
    vq::Port port;
    // Refused pairs differ in direction, in signature, or in not being directed connectors at all.
    // d0slave to s0a is refused although both have direction 1 and take no arguments, so the kind
    // of connector matters too.
    struct Pair {
        vq::ConnectorBase* from;
        vq::Connectable* to;
        bool ok;
    } pairs[] = {
        {&s0a, &s0b, true},      {&m0a, &m0b, true},           {&s0a, &m0a, false},  {&m0a, &s0a, false},
        {&s0a, &s1, false},      {&s1, &s0a, false},           {&s0a, &peer, false}, {&s0a, &port, false},
        {&d0slave, &s0a, false}, {&d0slave, &d0master, false},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.from->getTypeName() + " -> " + p.to->getTypeName());
        EXPECT_EQ(p.from->canConnect(p.to), p.ok);
        auto* d = p.from->asDirectedConnectorBase();
        // Taken afresh for every row because s0a is used in several: it has one slave after the
        // first row, and the refused rows must leave it at one.
        const std::size_t before = d->slaveCount();
        EXPECT_EQ(p.from->connect(p.to), p.ok);
        EXPECT_EQ(d->slaveCount(), before + (p.ok ? 1 : 0));
    }
    vq::DirectedConnector0<void> d0slave2(1);
    // The same connector that was refused above accepts a partner of its own class and direction.
    EXPECT_TRUE(d0slave.connect(&d0slave2));
}

TEST(DirectedConnector, DisconnectNonDirectedReturnsFalse)
{
    vq::SlaveConnector<void()> s;
    vq::PeerConnector<void()> peer;
    vq::Port port;
    // Targets that are not directed connectors, and null, give false. That differs from a directed
    // connector with no link left, for which disconnect returns true.
    EXPECT_FALSE(s.disconnect(&peer));
    EXPECT_FALSE(s.disconnect(&port));
    EXPECT_FALSE(s.disconnect(nullptr));
}

// Cycles are refused: rebuilding a cyclic active list would never end.
TEST(DirectedConnector, CyclesAreRefused)
{
    ValueSlave a, b, c;
    EXPECT_FALSE(a.connect(&a));
    ASSERT_TRUE(a.connect(&b));
    ASSERT_TRUE(b.connect(&c));
    // c is two links away from a, so the check has to follow the chain a, b, c and not only look
    // at direct partners.
    EXPECT_FALSE(c.connect(&a));
    EXPECT_FALSE(b.connect(&a));
    EXPECT_EQ(c.slaveCount(), 0u);
    EXPECT_TRUE(a.connect(&c)); // a second path is no cycle
    // A connector counts as closing a cycle with itself, which is why a.connect(&a) is refused
    // above.
    EXPECT_TRUE(a.wouldCloseCycle(&a));

    NotifyMaster m1, m2;
    ASSERT_TRUE(m1.connect(&m2));
    EXPECT_FALSE(m2.connect(&m1));
}

TEST(DirectedConnector, ClonesAreFreshWithDirectionAndLocalFlag)
{
    vq::DirectedConnector1<int, void> d(0);
    d.setLocal(true);
    d.setName("x");
    std::unique_ptr<vq::ConnectorBase> c(d.clone());
    auto* dc = dynamic_cast<vq::DirectedConnector1<int, void>*>(c.get());
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->getDirection(), 0);
    // This class carries the local flag into the clone but not the name. The ValueSlave clone
    // below starts out not local, although its source was.
    EXPECT_TRUE(dc->isLocal());
    EXPECT_EQ(dc->getName(), "(unused connector)");

    ValueSlave s;
    s.setLocal(true);
    std::unique_ptr<vq::ConnectorBase> sc(s.clone());
    ASSERT_NE(dynamic_cast<ValueSlave*>(sc.get()), nullptr);
    EXPECT_FALSE(sc->asDirectedConnectorBase()->isLocal());
    EXPECT_EQ(sc->asDirectedConnectorBase()->getDirection(), 1);
    // The source is a temporary that is gone after this statement, so the clone must not depend on
    // it.
    std::unique_ptr<vq::ConnectorBase> mc(NotifyMaster().clone());
    EXPECT_EQ(mc->asDirectedConnectorBase()->getDirection(), 0);
}

TEST(DirectedConnector, DumpOfFreshSlave)
{
    ValueSlave s;
    const std::string out = captureStdout([&] { s.dump(); });
    // Nothing has resolved this connector, so no list is kept: the dump shows address 0 and one
    // short count instead of separate normal and call-id counts.
    EXPECT_EQ(out,
              "SlaveConnector:  (unused connector)(" + addressOf(static_cast<vq::ConnectorBase*>(&s)) +
                  "), not local, connected to 0 slaves\n"
                  "  connected from 0 masters\n"
                  "Active behaviour list @0: 0 behaviours\n"
                  "0 normal precall bindings\n");
}

TEST(DirectedConnector, DumpListsLinksAndCounts)
{
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b");
    Named top("top"), left("left"), right("right");
    ValueSlave& m = top.adopt(*new ValueSlave, "value");
    ValueSlave& s1 = left.adopt(*new ValueSlave, "value");
    ValueSlave& s2 = right.adopt(*new ValueSlave, "value");
    // Declared after the Named objects and therefore destroyed before them, so no connector
    // outlives the node it has as parent.
    std::unique_ptr<ValueSlave> own1(&m), own2(&s1), own3(&s2);
    s1.addBinding(vq::Binding(&a, &Recorder::value));
    s2.addBinding(vq::Binding(&b, &Recorder::value));
    m.addBinding(vq::Binding(&a, &Recorder::value));
    m.addCallIdBinding(vq::Binding(&b, &Recorder::valueWithId));
    m.setLocal(true);
    m.connect(&s1);
    m.connect(&s2);
    m.setLocal(false);
    m.isUnbound(); // keeps the active list
    const std::string out = captureStdout([&] { m.dump(); });
    // The 3 normal behaviours are m's own a plus one from each slave. The precall line counts only
    // normal bindings made on m itself, so it says 1 and leaves out the call-id binding.
    EXPECT_EQ(out,
              "SlaveConnector:  top.value(" + addressOf(static_cast<vq::ConnectorBase*>(&m)) +
                  "), not local, connected to 2 slaves: \n"
                  "    left.value\n"
                  "    right.value\n"
                  "  connected from 0 masters\n"
                  "Active behaviour list @" +
                  addressOf(m.getKeptActiveList()) +
                  ": 3 normal behaviours\n"
                  "1 call id behaviours\n"
                  "1 normal precall bindings\n");
    const std::string out2 = captureStdout([&] { s1.dump(); });
    // s1 keeps no list, because only m was resolved; its own binding therefore shows in the
    // precall count alone.
    EXPECT_EQ(out2,
              "SlaveConnector:  left.value(" + addressOf(static_cast<vq::ConnectorBase*>(&s1)) +
                  "), not local, connected to 0 slaves\n"
                  "  connected from 1 masters: \n"
                  "    top.value\n"
                  "Active behaviour list @0: 0 behaviours\n"
                  "1 normal precall bindings\n");
}

TEST(DirectedConnector, MasterDumpHeader)
{
    NotifyMaster m;
    m.setLocal(true);
    const std::string out = captureStdout([&] { m.dump(); });
    // 17 is the length of the label with its trailing space. The slave label has an extra space to
    // reach the same width.
    EXPECT_EQ(out.substr(0, 17), "MasterConnector: ");
    EXPECT_NE(out.find("), local, connected to 0 slaves\n"), std::string::npos);
}

} // namespace
