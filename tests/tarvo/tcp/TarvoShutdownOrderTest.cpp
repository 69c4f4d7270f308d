// The global instance's TCP server goes before its service client when the
// global instance is destroyed (their stop lines show the order).
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequest.h"

#include "support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace tarvo::r0main;
using N = U64JsonMemberName;

// Starts a TCP server and a service client inside one global instance, destroys that instance and
// compares where their stop lines stand in the captured output. Both verbose variables are set
// before either object exists.
TEST(TarvoShutdownOrder, TheTcpServerGoesBeforeTheServiceClient)
{
    setenv("TARVO_TCP_SERVER_VERBOSE", "1", 1);
    setenv("TARVO_TCP_CLIENT_VERBOSE", "1", 1);
    auto gi = std::make_unique<TarvoGlobalInstance>();
    {
        // The block ends local before gi, whose pointer it was given.
        TarvoInstance local(gi.get(), "client.shutdownOrder", 0);
        const uint32_t port = pyxtest::freeLoopbackPort();
        TarvoCallRequest start;
        start.beginRequest("tcpServer_start", 0);
        start.params().member(N::make("connectionSpec"),
                              "tcpserver,port=" + std::to_string(port) + ",endport=" + std::to_string(port + 40));
        ASSERT_TRUE(local.callContext.callFunction(start, false, 60)) << start.errorMessage;
        // Refused, but the client exists from the first call on.
        TarvoCallRequest connect;
        connect.beginRequest("service_connect", 0);
        {
            auto p = connect.params();
            p.member(N::make("hostname"), "127.0.0.1");
            p.member(N::make("port"), uint64_t{pyxtest::freeLoopbackPort()});
        }
        EXPECT_FALSE(local.callContext.callFunction(connect, false, 60));
    }
    unsetenv("TARVO_TCP_SERVER_VERBOSE");
    unsetenv("TARVO_TCP_CLIENT_VERBOSE");
    // Capturing starts after the setup, so out holds only what the destruction prints.
    testing::internal::CaptureStdout();
    gi.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t server = out.find("TarvoTcpServer: stopping and disconnecting from all clients\n");
    const size_t client = out.find("TarvoServiceClient: stopping and disconnecting from all servers.\n");
    // Both lines must be found before the comparison: npos is the largest size_t, so a missing
    // client line would otherwise pass as coming later.
    ASSERT_NE(server, std::string::npos) << out;
    ASSERT_NE(client, std::string::npos) << out;
    EXPECT_LT(server, client) << out;
}
