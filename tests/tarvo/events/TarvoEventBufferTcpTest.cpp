// Event buffers over the TCP server: a Python WebSocket client (Debian's
// python3-websockets) collects registry changes in buffers of each mode.
#include "InProcessEventWorld.h"

#include "support/RunCommand.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace eventtest;

namespace {

uint16_t freePortRange()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    (void)getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace

TEST(TarvoEventBufferTcp, WebSocketClientCollectsRegistryChanges)
{
    TarvoGlobalInstance gi;
    Client local(gi, "client.starter");
    const uint16_t first = freePortRange();
    local.call(0, "tcpServer_start", [&](auto& p) {
        p.member(N::make("connectionSpec"),
                 "tcpserver,port=" + std::to_string(first) + ",endport=" + std::to_string(first + 40));
    });
    tarvo::impl::TarvoTcpServer* server = tarvo::impl::getTcpServer(gi);
    ASSERT_NE(server, nullptr);
    const std::string command =
        "timeout 120 " + pyxtest::pythonPeer("tarvo_event_buffer_session.py") + " " + std::to_string(server->getPort());
    const pyxtest::CommandResult r = pyxtest::runCommand(command, true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 5"), std::string::npos) << r.output;
    tarvo::impl::deleteTcpServer(gi);
    // The client destroyed its buffers; none is left on the global instance.
    std::lock_guard<std::recursive_mutex> lock(gi.registryMutex);
    for (uint64_t id = 0; id < 4; ++id)
        EXPECT_FALSE(gi.eventService.hasEventBuffer(id)) << id;
}
