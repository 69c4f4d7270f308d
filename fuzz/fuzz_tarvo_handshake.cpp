// Fuzzes the server side of the opening handshake.
#include "tarvo/tcp/TarvoRpcAdapterTcp.h"

#include <sys/socket.h>
#include <unistd.h>

using namespace tarvo::impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    TarvoTcpSocket socket;
    socket.adoptDescriptor(fds[0], "socket:socketfd=fuzz");
    TarvoRpcAdapterTcp adapter(&socket, nullptr, nullptr, 0, nullptr);
    adapter.startServerHandshake();
    socket.receiveBuffer.assign(reinterpret_cast<const char*>(data), size);
    adapter.tryToEstablishConnectionFromServerSide();
    if (adapter.getState() == TarvoRpcAdapterTcp::connected)
        adapter.handleIncomingMessages();
    ::close(fds[1]);
    return 0;
}
