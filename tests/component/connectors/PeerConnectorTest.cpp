// Peer connectors and peer groups: every member's bindings run, groups are
// rebuilt after each change, and a destroyed member leaves nothing behind.
#include "../ConnectorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace conntest;

namespace {

using Peer = vq::PeerConnector<void()>;

// A link {a, b} is an index pair into the test's array of four peers, so indexes stay within 0 to
// 3. Index i logs the letter 'A' + i: 0 is A and 3 is D.
struct PeerCase {
    const char* what;
    std::vector<std::pair<int, int>> links; // connect(first, second)
    int caller;
    std::vector<std::string> log;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PeerCase. A failing case is then reported by its text.
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.what; }

class PeerGroups : public testing::TestWithParam<PeerCase> {};

TEST_P(PeerGroups, CallRunsEveryMemberInGroupOrder)
{
    std::vector<std::string> log;
    std::vector<Recorder> recs;
    // The bindings keep the address of an element of recs. Without the reserve, a growing vector
    // would move the recorders and leave the earlier bindings with dangling pointers. The capacity
    // has to match the number of peers.
    recs.reserve(4);
    Peer peers[4];
    for (int i = 0; i < 4; ++i) {
        recs.emplace_back(log, std::string(1, char('A' + i)));
        peers[i].addBinding(vq::Binding(&recs[i], &Recorder::ping));
    }
    // A repeated link and a link to itself must also report success here, since two of the cases
    // contain them.
    for (auto [a, b] : GetParam().links)
        ASSERT_TRUE(peers[a].connect(&peers[b]));
    peers[GetParam().caller]();
    EXPECT_EQ(log, GetParam().log);
}

// The expected order is a depth-first walk from the called peer, taking neighbours in the order
// they were linked. Star: A lists B then C, and B lists A then D, so the walk goes A, B, then D
// below B, and C last. Chain called at B: B lists A then C, which gives B, A, C. A peer already
// visited is skipped, so the ring and the double link log no letter twice.
INSTANTIATE_TEST_SUITE_P(Cases, PeerGroups,
                         testing::Values(PeerCase{"alone", {}, 0, {"A"}},
                                         PeerCase{"chain A-B, B-C called at C", {{0, 1}, {1, 2}}, 2, {"C", "B", "A"}},
                                         PeerCase{"chain A-B, B-C called at A", {{0, 1}, {1, 2}}, 0, {"A", "B", "C"}},
                                         PeerCase{"chain called in the middle", {{0, 1}, {1, 2}}, 1, {"B", "A", "C"}},
                                         PeerCase{"double link runs once", {{0, 1}, {0, 1}}, 1, {"B", "A"}},
                                         PeerCase{"ring runs each once", {{0, 1}, {1, 2}, {2, 0}}, 0, {"A", "B", "C"}},
                                         PeerCase{
                                             "star, depth first", {{0, 1}, {1, 3}, {0, 2}}, 0, {"A", "B", "D", "C"}},
                                         PeerCase{"two groups stay apart", {{0, 1}, {2, 3}}, 3, {"D", "C"}},
                                         PeerCase{"self link", {{0, 0}}, 0, {"A"}}));

TEST(PeerConnector, BindingAddedAfterCallDissolvesGroup)
{
    std::vector<std::string> log;
    Recorder a(log, "A"), b(log, "B"), extra(log, "X");
    Peer pa, pb;
    pa.addBinding(vq::Binding(&a, &Recorder::ping));
    pb.addBinding(vq::Binding(&b, &Recorder::ping));
    pa.connect(&pb);
    // Calling is what builds the group; the pointer checks below depend on this call having
    // happened.
    pb();
    ASSERT_NE(pb.getGroup(), nullptr);
    EXPECT_EQ(pa.getGroup(), pb.getGroup());
    // A group's behaviour list is made from its members' bindings, so a change in pa has to drop
    // the group for pb as well. The next pb() rebuilds it starting at B, then takes pa's bindings
    // in the order they were added: A, X.
    pa.addBinding(vq::Binding(&extra, &Recorder::ping));
    EXPECT_EQ(pa.getGroup(), nullptr);
    EXPECT_EQ(pb.getGroup(), nullptr);
    log.clear();
    pb();
    EXPECT_EQ(log, (std::vector<std::string>{"B", "A", "X"}));
}

TEST(PeerConnector, DisconnectSplitsGroups)
{
    std::vector<std::string> log;
    Recorder a(log, "A"), b(log, "B");
    Peer pa, pb;
    pa.addBinding(vq::Binding(&a, &Recorder::ping));
    pb.addBinding(vq::Binding(&b, &Recorder::ping));
    pa.connect(&pb);
    pa();
    EXPECT_TRUE(pa.disconnect(&pb));
    log.clear();
    pa();
    pb();
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));
    // Two null groups would compare equal, so this also shows that at least one peer built a group
    // of its own when it was called after the split.
    EXPECT_NE(pa.getGroup(), pb.getGroup());
}

TEST(PeerConnector, DestroyedMemberIsNoLongerCalled)
{
    std::vector<std::string> log;
    Recorder a(log, "A"), b(log, "B");
    Peer pb;
    pb.addBinding(vq::Binding(&b, &Recorder::ping));
    {
        // pa lives in the inner scope so that it dies before pb. The call to pb() puts pa into a
        // built group first, so its destruction has to clear both the peer list and the group of
        // pb.
        Peer pa;
        pa.addBinding(vq::Binding(&a, &Recorder::ping));
        pa.connect(&pb);
        pb();
        EXPECT_EQ(log.size(), 2u);
    }
    EXPECT_TRUE(pb.getPeers().empty());
    EXPECT_EQ(pb.getGroup(), nullptr);
    log.clear();
    pb();
    EXPECT_EQ(log, (std::vector<std::string>{"B"}));
}

// A peer connector class that forgets to disconnect in its destructor still
// leaves no pointer to itself behind.
class BarePeer : public vq::ConcreteConnectorBase0<void>, public vq::PeerConnectorBase {
public:
    vq::ConnectorBase* clone() override { return new BarePeer(); }
};

TEST(PeerConnector, BaseDestructorUnlinksWhatIsLeft)
{
    std::vector<std::string> log;
    Recorder a(log, "A"), b(log, "B");
    vq::PeerConnector0<void> pb;
    pb.addBinding(vq::Binding(&b, &Recorder::ping));
    {
        auto* bare = new BarePeer();
        // addPeer links in one direction, so a mutual link takes both calls.
        bare->addPeer(&pb);
        pb.addPeer(bare);
        bare->addBinding(vq::Binding(&a, &Recorder::ping));
        pb();
        EXPECT_EQ(log, (std::vector<std::string>{"B", "A"}));
        EXPECT_EQ(bare->getGroup(), pb.getGroup());
        // BarePeer declares no destructor of its own, so the unlinking checked below comes from
        // its base classes alone. pb is in a group with it at this moment.
        delete bare;
    }
    EXPECT_TRUE(pb.getPeers().empty());
    EXPECT_EQ(pb.getGroup(), nullptr);
    log.clear();
    pb();
    EXPECT_EQ(log, (std::vector<std::string>{"B"}));
}

TEST(PeerConnector, CompatibilityAndRefusals)
{
    Peer a, b;
    vq::PeerConnector0<void> zero;
    vq::SlaveConnector<void()> slave;
    vq::Port port;
    EXPECT_TRUE(a.canConnect(&b));
    EXPECT_FALSE(a.canConnect(&zero)); // another most-derived type
    EXPECT_FALSE(a.canConnect(&slave));
    EXPECT_FALSE(a.canConnect(&port));
    EXPECT_FALSE(a.connect(&zero));
    EXPECT_FALSE(a.connect(&slave));
    EXPECT_FALSE(a.connect(&port));
    EXPECT_TRUE(a.getPeers().empty());
    // The slave is refused because it is no peer connector. zero is one, so disconnecting it
    // succeeds although no link to it was ever made.
    EXPECT_FALSE(a.disconnect(&slave));
    EXPECT_TRUE(a.disconnect(&zero)); // types are not compared on disconnect
    EXPECT_FALSE(slave.connect(&a));
}

TEST(PeerConnector, UnboundGroupReports)
{
    Peer a, b;
    a.connect(&b);
    std::string out;
    // The call runs inside both captures: the one-line report ends up in err and the connector's
    // description in out.
    std::string err = captureStderr([&] { out = captureStdout([&] { a(); }); });
    EXPECT_EQ(err, "*** Call to undefined behaviour:\n");
    EXPECT_NE(out.find("PeerConnector: (unused connector)("), std::string::npos);
    EXPECT_TRUE(a.isUnbound());
}

TEST(PeerConnector, DefaultBindingWhenGroupHasNone)
{
    std::vector<std::string> log;
    Recorder d(log, "D");
    Peer a, b;
    a.connect(&b);
    // The default binding runs because neither a nor b has another binding.
    a.addDefaultBinding(vq::Binding(&d, &Recorder::ping));
    a();
    EXPECT_EQ(log, (std::vector<std::string>{"D"}));
}

TEST(PeerConnector, CallIdBindingsOfMembersRunFirst)
{
    std::vector<std::string> log;
    Recorder a(log, "A"), b(log, "B");
    Peer pa, pb;
    pa.addBinding(vq::Binding(&a, &Recorder::ping));
    pb.addCallIdBinding(vq::Binding(&b, &Recorder::withId));
    pa.connect(&pb);
    pa();
    pa();
    // pb's call id binding precedes pa's normal one although pa is the called connector. The
    // number after # grows with each call.
    EXPECT_EQ(log, (std::vector<std::string>{"B#1", "A", "B#2", "A"}));
    ASSERT_EQ(b.ids.size(), 2u);
    // The id names the connector that was called, pa, not pb, which holds the binding. The cast
    // gives the address of the ConnectorBase part, the form in which the owner is compared.
    EXPECT_EQ(b.ids[0].owner, static_cast<vq::ConnectorBase*>(&pa));
}

TEST(PeerConnector, JoinGroupAndOneSidedLinks)
{
    Peer a, b, c;
    a.addPeer(&b);
    b.addPeer(&c);
    auto* g = new vq::PeerGroup();
    a.joinGroup(g);
    // Joining follows the outgoing links, a to b to c, so c becomes a member although it has no
    // link back.
    EXPECT_EQ(g->getMembers(), (std::vector<vq::PeerConnectorBase*>{&a, &b, &c}));
    EXPECT_EQ(c.getGroup(), g);
    a.removePeer(&b); // dissolves g
    EXPECT_EQ(b.getGroup(), nullptr);
    EXPECT_TRUE(a.getPeers().empty());
    // Locals are destroyed in reverse order, c before b. This one-sided link is removed by hand so
    // that b does not still list c when c goes.
    b.removePeer(&c);
}

TEST(PeerConnector, DumpOfFreshConnector)
{
    Peer p;
    const std::string out = captureStdout([&] { p.dump(); });
    EXPECT_EQ(out,
              "PeerConnector: (unused connector)(" + addressOf(static_cast<vq::ConnectorBase*>(&p)) +
                  "), connected to 0 peers\n"
                  "  NULL active behaviour list\n"
                  "  0 normal local bindings\n"
                  "  0 call id local bindings\n"
                  "  0 default bindings\n");
}

TEST(PeerConnector, DumpOfGroupedConnector)
{
    std::vector<std::string> log;
    Recorder r(log, "r");
    // The parents are declared before the peers and so outlive them. Both peers are named idle,
    // and the parent's prefix tells them apart in the dump.
    NamedNode left("left"), right("right");
    Peer a, b;
    a.setName("idle");
    a.setParent(&left);
    b.setName("idle");
    b.setParent(&right);
    a.addBinding(vq::Binding(&r, &Recorder::ping));
    a.addCallIdBinding(vq::Binding(&r, &Recorder::withId));
    a.addDefaultBinding(vq::Binding(&r, &Recorder::ping));
    a.connect(&b);
    b(); // b builds the group: b first
    // Called for its side effect: it makes a keep the active list whose address and counts the
    // dump prints. The list shows 1 normal and 1 call id behaviour, because b adds none and a's
    // default binding is not counted.
    a.isUnbound(); // a keeps the group's list
    const std::string out = captureStdout([&] { a.dump(); });
    EXPECT_EQ(out,
              "PeerConnector: left.idle(" + addressOf(static_cast<vq::ConnectorBase*>(&a)) +
                  "), connected to 1 peers: \n"
                  "    right.idle\n"
                  "  Peer Group @" +
                  addressOf(a.getGroup()) +
                  "\n"
                  "    right.idle\n"
                  "    left.idle\n"
                  "  Active behaviour list: " +
                  addressOf(a.getKeptActiveList()) +
                  " (1 normal behaviours and 1 call id behaviours)\n"
                  "  1 normal local bindings\n"
                  "  1 call id local bindings\n"
                  "  1 default bindings\n");
}

} // namespace
