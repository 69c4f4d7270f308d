// Ports: connection by behaviour name with the wrap-round lookup, the
// failure report and exit, dumps, clones and the shared null port.
#include "ConnectorTestSupport.h"

#include "foundation/singletons/KVSingletonRegistry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

using namespace conntest;

namespace {

using ValueSlave = vq::SlaveConnector<unsigned(unsigned)>;

// A port whose "value" behaviour has another signature than SamplePort's.
class OtherPort : public vq::Port {
public:
    // The order of the addBehaviour calls is the order in which a port connects. With "value"
    // first, the mismatch is met before "notify" is reached.
    OtherPort()
    {
        addBehaviour("value", &value);
        addBehaviour("notify", &notify);
    }
    vq::SlaveConnector<unsigned(int)> value;
    vq::MasterConnector<void(unsigned)> notify;
};

// SamplePort's behaviours in reverse order.
class ReversedPort : public vq::Port {
public:
    // Registration order, not member order, sets the positions that the lookup by name sees, so
    // the members can stay declared as in SamplePort.
    ReversedPort()
    {
        addBehaviour("idle", &idle);
        addBehaviour("notify", &notify);
        addBehaviour("value", &value);
    }
    vq::SlaveConnector<unsigned(unsigned)> value;
    vq::MasterConnector<void(unsigned)> notify;
    vq::PeerConnector<void()> idle;
};

TEST(Port, FreshPortAndBehaviourAdoption)
{
    NamedNode comp("cpu");
    SamplePort p;
    EXPECT_EQ(p.getName(), "(unpublished port)");
    EXPECT_EQ(p.getProtocolName(), "");
    p.setName("bus");
    p.setParent(&comp);
    ASSERT_EQ(p.getBehaviours().size(), 3u);
    const char* names[] = {"value", "notify", "idle"};
    // Adding a behaviour names the connector and makes the port its parent. The port got its own
    // name and parent only after that, so "cpu.bus.value" has to be put together when it is asked
    // for, not stored at adoption.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.getBehaviours()[i].name, names[i]);
        EXPECT_EQ(p.getBehaviours()[i].connector->getParent(), &p);
        EXPECT_EQ(p.getBehaviours()[i].connector->getHierarchicalName(), std::string("cpu.bus.") + names[i]);
    }
    // The connectors are members of SamplePort, so the port must not delete them.
    EXPECT_FALSE(p.getOwnsConnectors());
}

TEST(Port, MasterAndSlaveEndsCallEachOther)
{
    std::vector<std::string> log;
    Recorder slaveImpl(log, "slave"), masterImpl(log, "master"), p1(log, "p1"), p2(log, "p2");
    slaveImpl.result = 7;
    SamplePort masterEnd, slaveEnd;
    slaveEnd.value.addBinding(vq::Binding(&slaveImpl, &Recorder::value));
    masterEnd.notify.addBinding(vq::Binding(&masterImpl, &Recorder::take));
    masterEnd.idle.addBinding(vq::Binding(&p1, &Recorder::ping));
    slaveEnd.idle.addBinding(vq::Binding(&p2, &Recorder::ping));
    // Behaviours pair up by name and one call links all three. Which end holds the implementation
    // depends on the behaviour: value is served by slaveEnd, notify by masterEnd and idle by both.
    ASSERT_TRUE(masterEnd.connectTo(&slaveEnd));
    // The implementation adds its result of 7 to the argument, so 3 gives 10.
    EXPECT_EQ(masterEnd.value(3), 10u);
    slaveEnd.notify(9);
    // A peer call runs the caller's own binding first and then the other end's, hence p2 before
    // p1.
    slaveEnd.idle();
    EXPECT_EQ(log, (std::vector<std::string>{"slave", "master:9", "p2", "p1"}));
}

// One master port connected to several slave ports: every implementation
// runs in connection order, the last result is returned; a later binding or
// disconnection is seen by the next call.
TEST(Port, MasterPortMulticastsToSlavePortsInConnectionOrder)
{
    std::vector<std::string> log;
    std::vector<Recorder> impls;
    impls.reserve(3);
    SamplePort master, slaves[3];
    // A binding refers to its object by address, so all three recorders are in place before the
    // first address is taken; growth of the vector would move them.
    for (int i = 0; i < 3; ++i) {
        impls.emplace_back(log, "s" + std::to_string(i));
        impls.back().result = unsigned(10 * (i + 1));
    }
    slaves[0].value.addBinding(vq::Binding(&impls[0], &Recorder::value));
    slaves[1].value.addBinding(vq::Binding(&impls[1], &Recorder::value));
    // Connecting slave 1 before slave 0 separates connection order from array order. s1 computes 1
    // + 20 = 21, which is dropped, and s0 computes 1 + 10 = 11, which is returned.
    ASSERT_TRUE(master.connectTo(&slaves[1]));
    ASSERT_TRUE(master.connectTo(&slaves[0]));
    EXPECT_EQ(master.value(1), 11u);
    EXPECT_EQ(log, (std::vector<std::string>{"s1", "s0"}));

    // The slave is connected while it has no binding yet. The binding added afterwards must still
    // reach the master, although the master has already been called and may have resolved its
    // targets: 1 + 30 = 31.
    ASSERT_TRUE(master.connectTo(&slaves[2]));
    slaves[2].value.addBinding(vq::Binding(&impls[2], &Recorder::value));
    log.clear();
    EXPECT_EQ(master.value(1), 31u);
    EXPECT_EQ(log, (std::vector<std::string>{"s1", "s0", "s2"}));

    // Taking out the middle connection keeps the order of the others; s2 stays last and answers 2
    // + 30 = 32.
    ASSERT_TRUE(master.disconnectFrom(&slaves[0]));
    log.clear();
    EXPECT_EQ(master.value(2), 32u);
    EXPECT_EQ(log, (std::vector<std::string>{"s1", "s2"}));
}

TEST(Port, ReverseOrderedPeerStillConnectsEverything)
{
    std::vector<std::string> log;
    Recorder impl(log, "impl");
    SamplePort a;
    ReversedPort b;
    b.value.addBinding(vq::Binding(&impl, &Recorder::value));
    // a asks for value, notify, idle while b lists them backwards. A search that only moved
    // forward would miss a name, so it has to wrap round at least once.
    ASSERT_TRUE(a.connectTo(&b));
    EXPECT_EQ(a.value.slaveCount(), 1u);
    EXPECT_EQ(a.notify.slaveCount(), 1u);
    EXPECT_EQ(a.idle.getPeers().size(), 1u);
    a.value(0);
    EXPECT_EQ(log, (std::vector<std::string>{"impl"}));
    EXPECT_TRUE(a.canConnectTo(&b));
}

TEST(Port, DuplicateNamesUseFirstAtOrAfterCursor)
{
    vq::Port src, dst;
    ValueSlave s1, s2, d1, d2;
    src.addBehaviour("x", &s1);
    src.addBehaviour("x", &s2);
    dst.addBehaviour("x", &d1);
    dst.addBehaviour("x", &d2);
    // The second "x" of the source must go on to the second "x" of the target. Starting each
    // search from the beginning would give d1 two masters and d2 none.
    ASSERT_TRUE(src.connectTo(&dst));
    EXPECT_EQ(d1.masterCount(), 1u);
    EXPECT_EQ(d2.masterCount(), 1u);
    EXPECT_EQ(s1.slaveCount(), 1u);
    EXPECT_EQ(s2.slaveCount(), 1u);

    vq::Port single;
    ValueSlave only;
    single.addBehaviour("x", &only);
    // Both source entries end at the same connector here, since a single candidate is used again
    // rather than skipped. src keeps its earlier links to dst as well.
    ASSERT_TRUE(src.connectTo(&single));
    EXPECT_EQ(only.masterCount(), 2u); // the search wraps round to the one entry
}

TEST(Port, MissingBehaviourIsSkippedByConnectButFailsTheCheck)
{
    SamplePort a;
    vq::Port b;
    ValueSlave v;
    b.addBehaviour("value", &v);
    vq::Port b2;
    ValueSlave v2;
    b2.addBehaviour("value", &v2);
    EXPECT_TRUE(b2.connectTo(&a));
    EXPECT_EQ(v2.slaveCount(), 1u);
    // The check looks from source to target: every name of the source must be found in the target.
    // b has only "value", which a offers, so it passes; the other way round notify and idle are
    // missing.
    EXPECT_TRUE(b.canConnectTo(&a));
    EXPECT_FALSE(a.canConnectTo(&b));
    EXPECT_FALSE(a.canConnect(&b));
    // A true result therefore does not mean that every behaviour was linked. A caller who needs
    // that has to ask canConnectTo first.
    EXPECT_TRUE(a.connectTo(&b)); // notify, idle skipped
    EXPECT_EQ(a.notify.slaveCount(), 0u);
    EXPECT_EQ(a.value.slaveCount(), 1u);
    // Disconnecting passes over the missing names in the same way and still removes the one link
    // that exists.
    EXPECT_TRUE(a.disconnectFrom(&b));
    EXPECT_EQ(a.value.slaveCount(), 0u);
}

TEST(Port, EmptyPortsAndTheNullPort)
{
    vq::Port e1, e2;
    // With no behaviours there is nothing that could fail, so two empty ports connect.
    EXPECT_TRUE(e1.connectTo(&e2));
    EXPECT_TRUE(e1.canConnectTo(&e2));
    SamplePort p;
    vq::NullPort* np = vq::NullPort::instance();
    // As a target the null port is just a port without behaviours: the call succeeds and links
    // nothing. As the source it refuses, even towards an empty port, so using it by mistake shows
    // up in the result.
    EXPECT_TRUE(p.connectTo(np));
    EXPECT_EQ(p.value.slaveCount(), 0u);
    EXPECT_FALSE(np->connect(&p));
    EXPECT_FALSE(np->canConnect(&p));
    EXPECT_FALSE(np->connect(&e1));
    EXPECT_EQ(np->getName(), "(unpublished port)");
}

TEST(Port, NonPortArgumentsReturnFalseSilently)
{
    SamplePort p;
    ValueSlave c;
    // A bare connector and a null pointer are both refused by return value alone. This differs
    // from a signature mismatch between two ports, which prints a report and exits.
    const std::string out = captureStdout([&] {
        EXPECT_FALSE(p.connect(&c));
        EXPECT_FALSE(p.canConnect(&c));
        EXPECT_FALSE(p.disconnect(&c));
        EXPECT_FALSE(p.connect(nullptr));
    });
    EXPECT_EQ(out, "");
    vq::Port q;
    // Disconnecting ports that were never connected counts as success.
    EXPECT_TRUE(p.disconnect(&q));
    EXPECT_TRUE(p.connect(&q));
}

TEST(Port, DisconnectAllReachesEveryConnector)
{
    SamplePort a, b;
    a.connectTo(&b);
    // Links are held at both ends, so each has to be removed on the other side too; idle is
    // checked through b's peer list because a peer link has no master or slave side.
    a.disconnectAll();
    EXPECT_EQ(a.value.slaveCount(), 0u);
    EXPECT_EQ(b.value.masterCount(), 0u);
    EXPECT_TRUE(b.idle.getPeers().empty());
}

// Destroying a connected port (its connectors are members) leaves no link in its peers.
TEST(Port, DestroyedPortLeavesNoDanglingLinks)
{
    std::vector<std::string> log;
    Recorder r(log, "r");
    SamplePort keep;
    keep.idle.addBinding(vq::Binding(&r, &Recorder::ping));
    {
        // keep gets a link in each direction, to gone and from from, so that the destructors are
        // tested both as target and as source of a connection.
        auto gone = std::make_unique<SamplePort>();
        auto from = std::make_unique<SamplePort>();
        gone->idle.addBinding(vq::Binding(&r, &Recorder::ping));
        ASSERT_TRUE(keep.connectTo(gone.get()));
        ASSERT_TRUE(from->connectTo(&keep));
        EXPECT_EQ(keep.value.masterCount(), 1u);
        // Calling while the links are live lets keep resolve its targets. Whatever it remembers
        // from this must be dropped when the peers are destroyed, or the later call would run a
        // binding of a dead port.
        keep.idle();
        keep.value.isUnbound();
    }
    EXPECT_EQ(keep.value.slaveCount(), 0u);
    EXPECT_EQ(keep.value.masterCount(), 0u);
    EXPECT_EQ(keep.notify.slaveCount(), 0u);
    EXPECT_EQ(keep.notify.masterCount(), 0u);
    EXPECT_TRUE(keep.idle.getPeers().empty());
    EXPECT_TRUE(keep.value.isUnbound());
    log.clear();
    keep.idle();
    // One entry, from keep's own binding; a leftover link to gone would add a second.
    EXPECT_EQ(log, (std::vector<std::string>{"r"}));
}

TEST(Port, DumpWithoutProtocol)
{
    NamedNode comp("top");
    vq::Port p;
    ValueSlave v;
    p.setName("ctl");
    p.setParent(&comp);
    p.addBehaviour("value", &v);
    // With no protocol name set, the dump has no ProtocolID line. The address printed for a
    // connector is that of its ConnectorBase part, hence the cast in the expected text.
    const std::string out = captureStdout([&] { p.dump(); });
    EXPECT_EQ(out,
              "<<< Port: top.ctl\n"
              "SlaveConnector:  top.ctl.value(" +
                  addressOf(static_cast<vq::ConnectorBase*>(&v)) +
                  "), not local, connected to 0 slaves\n"
                  "  connected from 0 masters\n"
                  "Active behaviour list @0: 0 behaviours\n"
                  "0 normal precall bindings\n"
                  ">>> Port: top.ctl\n");
}

TEST(Port, DumpWithProtocol)
{
    vq::Port p;
    // The protocol line comes right after the opening line; this port has no behaviours, so
    // nothing else is printed in between.
    ASSERT_TRUE(p.setProtocolName("Haldor::Builtin.ControlProtocol"));
    const std::string out = captureStdout([&] { p.dump(); });
    EXPECT_EQ(out,
              "<<< Port: (unpublished port)\n"
              "ProtocolID : Protocol[Haldor::Builtin.ControlProtocol]\n"
              ">>> Port: (unpublished port)\n");
}

TEST(Port, PrintProtocol)
{
    std::ostringstream a, b;
    // An empty protocol name is printed as a fixed word and not as empty brackets.
    vq::printProtocol(a, "");
    vq::printProtocol(b, "X.y");
    EXPECT_EQ(a.str(), "UnknownProtocol");
    EXPECT_EQ(b.str(), "Protocol[X.y]");
}

TEST(Port, CloneHasSameBehavioursAndOwnsThem)
{
    SamplePort p;
    // This name would fail the check of setProtocolName. The clone must carry it over as it is, so
    // copying cannot go through the checked setter.
    p.setProtocolNameUnchecked("not a protocol name");
    std::unique_ptr<vq::Port> c(p.clone());
    ASSERT_EQ(c->getBehaviours().size(), 3u);
    EXPECT_TRUE(c->getOwnsConnectors());
    EXPECT_EQ(c->getProtocolName(), "not a protocol name");
    // The copy of a SamplePort is a plain vq::Port. It has no connector members of its own, which
    // is why it holds cloned connectors and must own them.
    EXPECT_EQ(c->getTypeName(), "N2vq4PortE");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c->getBehaviours()[i].name, p.getBehaviours()[i].name);
        EXPECT_EQ(c->getBehaviours()[i].connector->getParent(), c.get());
        // The connectors do keep their dynamic type, while being separate objects from the
        // originals.
        EXPECT_EQ(c->getBehaviours()[i].connector->getTypeName(), p.getBehaviours()[i].connector->getTypeName());
        EXPECT_NE(c->getBehaviours()[i].connector, p.getBehaviours()[i].connector);
    }
    // A pass-through copy: master -> clone -> bound slave.
    std::vector<std::string> log;
    Recorder impl(log, "impl");
    SamplePort master, slave;
    slave.value.addBinding(vq::Binding(&impl, &Recorder::value));
    // Each cloned connector sits in the middle of a chain, as slave of master and as master of
    // slave, so one call crosses two links.
    ASSERT_TRUE(master.connectTo(c.get()));
    ASSERT_TRUE(c->connectTo(&slave));
    master.value(0);
    EXPECT_EQ(log, (std::vector<std::string>{"impl"}));
    c.reset(); // deletes the clones; the originals are untouched
    EXPECT_EQ(p.getBehaviours()[0].connector->getName(), "value");
    // Deleting the clone also takes its connectors out of master's list.
    EXPECT_EQ(master.value.slaveCount(), 0u);
}

// A connector whose clones note their destruction, and one that cannot be cloned.
class NotingSlave : public vq::SlaveConnector<unsigned(unsigned)> {
public:
    NotingSlave(std::vector<std::string>& log, std::string tag) : log(log), tag(std::move(tag)) {}
    ~NotingSlave() override { log.push_back(tag); }
    // A copy's tag gains an apostrophe, so the log tells a' from a, and a copy of a copy would
    // show as a''.
    vq::ConnectorBase* clone() override { return new NotingSlave(log, tag + "'"); }

    std::vector<std::string>& log;
    std::string tag;
};

// Throws from clone() to stop Port::clone() partway, after the connectors added before it have
// been copied.
class UncloneablePeer : public vq::PeerConnector<void()> {
public:
    vq::ConnectorBase* clone() override { throw std::runtime_error("no copy"); }
};

TEST(Port, ClonedConnectorsGoLastToFirstAndNoneLeaksWhenACloneThrows)
{
    std::vector<std::string> log;
    {
        NotingSlave a(log, "a"), b(log, "b");
        vq::Port p;
        p.addBehaviour("a", &a);
        p.addBehaviour("b", &b);
        delete p.clone();
        EXPECT_EQ(log, (std::vector<std::string>{"b'", "a'"}));

        log.clear();
        UncloneablePeer c;
        p.addBehaviour("c", &c);
        // a and b are already copied when c throws. Those copies must be destroyed, last to first,
        // before the exception leaves clone(); the delete is never reached.
        EXPECT_THROW(delete p.clone(), std::runtime_error);
        EXPECT_EQ(log, (std::vector<std::string>{"b'", "a'"}));
        // A failed clone leaves the source port as it was.
        EXPECT_EQ(p.getBehaviours().size(), 3u);
        EXPECT_FALSE(p.getOwnsConnectors());
        // Cleared so that only the originals are logged when the scope ends, b before a as locals
        // go in reverse order.
        log.clear();
    }
    // The originals belong to their declarer, not to the port.
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
}

// The mangled names show the difference between the ends: FjjE is unsigned(unsigned) and FjiE is
// unsigned(int). Only the parameter differs, yet that is enough to refuse the link.
const char* const kIncompatibleHead = "Connecting 'value' from src.value to dst.value : FAILED\n"
                                      "\n"
                                      "*** ERROR: incompatible 'value' behavior in port protocols.\n"
                                      "  Cannot connect the following two behaviors:\n"
                                      "    Source: \"src.value\" (N2vq14SlaveConnectorIFjjEEE)\n"
                                      "    Target: \"dst.value\" (N2vq14SlaveConnectorIFjiEEE)\n"
                                      "\n"
                                      "----- detailed dumps of failing connectors -----\n";

TEST(Port, IncompatibleConnectionReportsAndExits)
{
    // The hook turns the process exit into an exception for the length of this test; the guard
    // puts the former hook back on leaving.
    ExitHookGuard guard;
    SamplePort src;
    OtherPort dst;
    src.setName("src");
    dst.setName("dst");
    int status = -1;
    // The exception is caught inside the lambda. If it escaped, captureStdout would not reach the
    // call that ends the capture, and the report would be lost.
    const std::string out = captureStdout([&] {
        try {
            src.connectTo(&dst);
        } catch (const ExitCalled& e) {
            status = e.status;
        }
    });
    EXPECT_EQ(status, 1);
    // Both ends are dumped, source first, with zero links each: the failed attempt must leave
    // nothing half connected.
    const std::string dumps = "SlaveConnector:  src.value(" + addressOf(static_cast<vq::ConnectorBase*>(&src.value)) +
        "), not local, connected to 0 slaves\n"
        "  connected from 0 masters\n"
        "Active behaviour list @0: 0 behaviours\n"
        "0 normal precall bindings\n"
        "SlaveConnector:  dst.value(" +
        addressOf(static_cast<vq::ConnectorBase*>(&dst.value)) +
        "), not local, connected to 0 slaves\n"
        "  connected from 0 masters\n"
        "Active behaviour list @0: 0 behaviours\n"
        "0 normal precall bindings\n";
    EXPECT_EQ(out,
              std::string(kIncompatibleHead) + dumps +
                  "----- end detailed dumps of failing connectors -----\n"
                  "\n");
    // Behaviours after the failing one were not connected.
    EXPECT_EQ(src.notify.slaveCount(), 0u);
}

TEST(PortDeathTest, IncompatibleConnectionEndsProcessWithStatusOne)
{
    // The threadsafe style runs the test binary afresh for the child process instead of continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No hook is installed here, so the real exit is tested. A death test matches its pattern
    // against standard error, hence the redirection in the child.
    EXPECT_EXIT(
        {
            SamplePort src;
            OtherPort dst;
            src.setName("src");
            dst.setName("dst");
            ::dup2(2, 1); // the report goes to standard output
            src.connectTo(&dst);
        },
        testing::ExitedWithCode(1), "incompatible 'value' behavior in port protocols\\.");
}

TEST(Port, CycleIsReportedLikeAnIncompatibleConnection)
{
    ExitHookGuard guard;
    NamedNode comp("top");
    SamplePort a, b;
    a.setName("a");
    b.setName("b");
    a.setParent(&comp);
    b.setParent(&comp);
    // The first connection makes a.value call b.value. Linking back would make each call the other
    // without end, so it is refused although the signatures agree.
    ASSERT_TRUE(a.connectTo(&b));
    int status = -1;
    const std::string out = captureStdout([&] {
        try {
            b.connectTo(&a);
        } catch (const ExitCalled& e) {
            status = e.status;
        }
    });
    EXPECT_EQ(status, 1);
    const std::string head = "Connecting 'value' from top.b.value to top.a.value : FAILED\n"
                             "\n"
                             "*** ERROR: connecting 'value' behavior from port top.b to port top.a "
                             "would close a cycle of connectors.\n"
                             "  Cannot connect the following two behaviors:\n"
                             "    Source: \"top.b.value\" (N2vq14SlaveConnectorIFjjEEE)\n"
                             "    Target: \"top.a.value\" (N2vq14SlaveConnectorIFjjEEE)\n"
                             "\n"
                             "----- detailed dumps of failing connectors -----\n";
    // Only the head is compared; the dumps behind it now include the live connection from a to b.
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(b.value.slaveCount(), 0u);
}

TEST(Port, NullPortIsTheRegisteredSingleton)
{
    EXPECT_STREQ(typeid(vq::NullPort).name(), "N2vq8NullPortE");
    vq::NullPort* np = vq::NullPort::instance();
    ASSERT_NE(np, nullptr);
    // The registry finds the instance under its mangled type name, so that name is part of the
    // contract and renaming the class changes the key.
    EXPECT_EQ(KVSingletonRegistry::find("N2vq8NullPortE", false), static_cast<void*>(np));
    EXPECT_EQ(vq::NullPort::instance(), np);
    EXPECT_EQ(np->getTypeName(), "N2vq8NullPortE");
}

TEST(Connectable, ProtocolNames)
{
    // A name needs one dot with an identifier after it; namespaces before it are optional. "A::B"
    // has no dot, "A.b.c" has two, "A.9x" starts its last part with a digit and "A.b " ends in a
    // blank.
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {
        {"Haldor::Builtin.ControlProtocol", true},
        {"a.b", true},
        {"_x::y_1::Z.p9", true},
        {"single", false},
        {"A::B", false},
        {"A::B.", false},
        {"A.9x", false},
        {"", false},
        {"A.b.c", false},
        {"A.b ", false},
    };
    for (const Case& c : cases) {
        vq::Port p;
        p.setProtocolNameUnchecked("Old.name");
        EXPECT_EQ(p.setProtocolName(c.name), c.accepted) << c.name;
        // A refused name leaves the earlier one in place rather than clearing it.
        EXPECT_EQ(p.getProtocolName(), c.accepted ? c.name : "Old.name") << c.name;
    }
}

} // namespace
