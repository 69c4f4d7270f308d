// The instance services over the TCP server: the Python peer walks its
// table-driven cases against the test owner's instance.
#include "ServicesTestSupport.h"

#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "support/TarvoServiceOwner.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <gtest/gtest.h>

#include <string>

using namespace servicetest;

// Starts a TCP server on a global instance that holds the test owner's instance, then lets a
// separate Python process connect to it and judge the answers. The peer's exit status and its
// closing line are both checked, so a peer that ends early without an error still fails the test.
TEST(SimServicesOverTcp, PythonPeerWalksTheOwnerCases)
{
    TarvoGlobalInstance gi;
    TarvoInstance target(&gi, "test.owner", TarvoInstance::THROW_ON_ERROR);
    pyxtest::TarvoServiceOwner owner(target);
    TarvoInstance starter(&gi, "test.starter", TarvoInstance::THROW_ON_ERROR);
    const uint16_t p = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
    // The port found free may be taken again before the server binds it, so a range is offered and
    // the port really used is asked for below.
    const CallOutcome started = call(starter, 0, "tcpServer_start",
                                     "{\"connectionSpec\":\"tcpserver,port=" + std::to_string(p) +
                                         ",endport=" + std::to_string(p + 40) + "\"}");
    ASSERT_EQ(started.code, E_ok) << started.str();
    ASSERT_NE(tarvo::impl::getTcpServer(gi), nullptr);
    const uint16_t port = tarvo::impl::getTcpServer(gi)->getPort();
    const pyxtest::CommandResult r = pyxtest::runCommand("timeout 120 " + pyxtest::pythonPeer("tarvo_sim_client.py") +
                                                             " owner " + std::to_string(port) + " test.owner",
                                                         true);
    tarvo::impl::deleteTcpServer(gi);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 6"), std::string::npos) << r.output;
}
