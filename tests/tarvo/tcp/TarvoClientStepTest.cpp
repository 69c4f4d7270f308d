// The per-connection step of a service client at verbose level 2: its enter
// and leave lines name the adapter's step, up to the pass that finds the
// server gone.
#include "TcpTestServer.h"

#include "tarvo/client/TarvoServiceClient.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace tcptest;

TEST(TarvoClientStep, EnterAndLeaveLinesOfTheAdaptersClientStep)
{
    TestServer server;
    TarvoGlobalInstance gi;
    setenv("TARVO_TCP_CLIENT_VERBOSE", "2", 1);
    testing::internal::CaptureStdout();
    {
        TarvoServiceClient client(gi);
        std::string error;
        EXPECT_EQ(client.connectService("127.0.0.1", server.port, 10000, error), E_ok) << error;
        // The server goes: the client's next pass finds the connection lost.
        for (int i = 0; i < 200 && server.connections.empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.thread.reset();
        server.connections.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("TARVO_TCP_CLIENT_VERBOSE");
    for (const char* line : {"TarvoRpcAdapterTcp::processEventsClient(): enter (state=1)\n",
                             "TarvoRpcAdapterTcp::processEventsClient(): leave (state=1)\n",
                             "TarvoServiceClient: removing closed connection.\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
    EXPECT_EQ(out.find("TarvoServiceClient::processEventsClient()"), std::string::npos) << out;
}
