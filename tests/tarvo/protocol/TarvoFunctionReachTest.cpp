// The reach a function is registered with, as the TCP and plug-in channel
// checks read it.
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoFunctionReach.h"
#include "tarvo/tcp/TarvoTcpMessageSink.h"

#include <gtest/gtest.h>

using namespace tarvo::r0main;
using tarvo::impl::TarvoGlobalInstanceSink;

namespace {

struct Served {
    explicit Served(TarvoGlobalInstance& gi) : instance(&gi, "component.reach", 0)
    {
        auto& d = instance.functionDecoder;
        d.registerFunction(this, "reachTest_anywhere", &Served::noop, "{}", "Served");
        d.registerFunction(this, "reachTest_inProcess", &Served::noop, "{}", "Served", TarvoFunctionReach::inProcess);
        d.registerFunction(this, "reachTest_host", &Served::noop, "{}", "Served", TarvoFunctionReach::hostOnly);
    }
    void noop(TarvoReceivedRequest&) {}
    TarvoInstance instance;
};

TEST(TarvoFunctionReach, TheGlobalFunctionsKeepTheirReach)
{
    TarvoGlobalInstance gi;
    struct Case {
        const char* method;
        TarvoFunctionReach reach;
    };
    const Case cases[] = {
        {"plugin_load", TarvoFunctionReach::hostOnly},
        {"instance_getCppInterfaceTarvoInstance", TarvoFunctionReach::hostOnly},
        // The whole family, registered or not.
        {"instance_getCppInterfaceNoSuchInterface", TarvoFunctionReach::hostOnly},
        {"instance_getCppInterface", TarvoFunctionReach::hostOnly},
        {"tcpServer_start", TarvoFunctionReach::inProcess},
        {"tcpServer_stop", TarvoFunctionReach::inProcess},
        {"service_connect", TarvoFunctionReach::inProcess},
        {"service_disconnect", TarvoFunctionReach::inProcess},
        {"tcpServer_getPort", TarvoFunctionReach::anyChannel},
        {"instance_ping", TarvoFunctionReach::anyChannel},
        {"instance_getCppInterfac", TarvoFunctionReach::anyChannel},
        {"plugin_load2", TarvoFunctionReach::anyChannel},
        {"", TarvoFunctionReach::anyChannel},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TarvoFunctionReachTable::reachOf(c.method), c.reach) << c.method;
        EXPECT_EQ(TarvoGlobalInstanceSink::isInProcessOnly(c.method), c.reach != TarvoFunctionReach::anyChannel)
            << c.method;
    }
}

TEST(TarvoFunctionReach, TheFlagGivenAtRegistrationDecides)
{
    TarvoGlobalInstance gi;
    Served served(gi);
    EXPECT_EQ(TarvoFunctionReachTable::reachOf("reachTest_anywhere"), TarvoFunctionReach::anyChannel);
    EXPECT_EQ(TarvoFunctionReachTable::reachOf("reachTest_inProcess"), TarvoFunctionReach::inProcess);
    EXPECT_EQ(TarvoFunctionReachTable::reachOf("reachTest_host"), TarvoFunctionReach::hostOnly);
    EXPECT_FALSE(TarvoGlobalInstanceSink::isInProcessOnly("reachTest_anywhere"));
    EXPECT_TRUE(TarvoGlobalInstanceSink::isInProcessOnly("reachTest_inProcess"));
    EXPECT_TRUE(TarvoGlobalInstanceSink::isInProcessOnly("reachTest_host"));
}

TEST(TarvoFunctionReach, ANameKeepsTheNarrowerOfTwoReaches)
{
    TarvoFunctionReachTable::restrict("reachTest_twice", TarvoFunctionReach::hostOnly);
    TarvoFunctionReachTable::restrict("reachTest_twice", TarvoFunctionReach::inProcess);
    EXPECT_EQ(TarvoFunctionReachTable::reachOf("reachTest_twice"), TarvoFunctionReach::hostOnly);
    TarvoFunctionReachTable::restrict("reachTest_widened", TarvoFunctionReach::inProcess);
    TarvoFunctionReachTable::restrict("reachTest_widened", TarvoFunctionReach::hostOnly);
    EXPECT_EQ(TarvoFunctionReachTable::reachOf("reachTest_widened"), TarvoFunctionReach::hostOnly);
    // anyChannel records nothing.
    TarvoFunctionReachTable::restrict("reachTest_open", TarvoFunctionReach::anyChannel);
    EXPECT_EQ(TarvoFunctionReachTable::reachOf("reachTest_open"), TarvoFunctionReach::anyChannel);
}

} // namespace
