// callAll on void() connectors: every reachable behaviour in order, and a
// busy mark that never outlives the call, even when a behaviour throws.
#include "../ConnectorTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace conntest;

namespace {

using VoidSlave = vq::SlaveConnector<void()>;

// Records the connector's busy mark just before throwing, so the test can tell a mark that was set
// and then cleared from one that was never set. conn must point to a live connector before fail
// runs.
struct Thrower {
    VoidSlave* conn = nullptr;
    bool sawBusy = false;
    void fail()
    {
        sawBusy = conn->isBusy();
        throw std::runtime_error("behaviour failed");
    }
};

TEST(CallAll, RunsBoundBehavioursInOrderThenTheDefaults)
{
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b"), d(log, "d");
    VoidSlave conn;
    conn.addDefaultBinding(vq::Binding(&d, &Recorder::ping));
    conn.callAll();
    EXPECT_EQ(log, (std::vector<std::string>{"d"}));

    // Once an ordinary binding exists the default drops out of the run: the log goes from d alone
    // to a, b, with no d.
    log.clear();
    conn.addBinding(vq::Binding(&a, &Recorder::ping));
    conn.addBinding(vq::Binding(&b, &Recorder::ping));
    conn.callAll();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(conn.isBusy());
}

TEST(CallAll, ClearsTheBusyMarkWhenABehaviourThrows)
{
    std::vector<std::string> log;
    Recorder after(log, "after");
    VoidSlave conn;
    Thrower t{&conn};
    conn.addBinding(vq::Binding(&t, &Thrower::fail));
    conn.addBinding(vq::Binding(&after, &Recorder::ping));
    EXPECT_THROW(conn.callAll(), std::runtime_error);
    EXPECT_TRUE(t.sawBusy);
    EXPECT_FALSE(conn.isBusy());
    // after is bound second, so the empty log shows that the exception ended the run before
    // reaching it.
    EXPECT_TRUE(log.empty());
    // The connector still works afterwards.
    t.sawBusy = false;
    EXPECT_THROW(conn.callAll(), std::runtime_error);
    EXPECT_TRUE(t.sawBusy);
    EXPECT_FALSE(conn.isBusy());
}

TEST(ChildNamePrefix, IsTheNameAndAFullStop)
{
    NamedNode parent("top"), cpu("cpu0");
    cpu.setParent(&parent);
    EXPECT_EQ(vq::childNamePrefix(cpu), "cpu0.");
    // An empty name still yields the full stop on its own.
    EXPECT_EQ(vq::childNamePrefix(NamedNode("")), ".");
}

} // namespace
