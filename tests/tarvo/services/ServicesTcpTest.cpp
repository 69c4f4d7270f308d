// The services over the TCP server: a Python client lists, reads and writes
// the resources of an instance built only through the builder, sets, lists
// and deletes breakpoints, is refused interception, receives the hit event,
// and its breakpoints go when it disconnects.
#include "ServicesTarget.h"

#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <gtest/gtest.h>

#include <string>

using namespace servicetest;

TEST(ServicesOverTcp, PythonClientUsesResourcesAndBreakpoints)
{
    TarvoGlobalInstance gi;
    EngineStandIn engine(gi);
    TarvoInstance target(&gi, "test.target", TarvoInstance::THROW_ON_ERROR);
    ServicesTarget model(target);
    TarvoInstance starter(&gi, "test.starter", TarvoInstance::THROW_ON_ERROR);
    const uint16_t p = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
    const CallOutcome started = call(starter, 0, "tcpServer_start",
                                     "{\"connectionSpec\":\"tcpserver,port=" + std::to_string(p) +
                                         ",endport=" + std::to_string(p + 40) + "\"}");
    ASSERT_EQ(started.code, E_ok) << started.str();
    ASSERT_NE(tarvo::impl::getTcpServer(gi), nullptr);
    const uint16_t port = tarvo::impl::getTcpServer(gi)->getPort();
    // Every handler now runs on the server's events thread until it is deleted.
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 120 " + pyxtest::pythonPeer("tarvo_services_client.py") + " " + std::to_string(port) + " test.target",
        true);
    tarvo::impl::deleteTcpServer(gi);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 5"), std::string::npos) << r.output;
    EXPECT_EQ(engine.stops, 1);
    EXPECT_TRUE(model.updates.breakpoints.empty());
    EXPECT_EQ(model.breakpoints.calls, (std::vector<std::string>{"set 0 code", "delete 0", "set 0 code", "delete 0"}));
}
