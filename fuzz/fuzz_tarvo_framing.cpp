// Fuzzes the cutting of received bytes into Tarvo messages in every wire
// form; the first byte picks the form.
#include "tarvo/tcp/TarvoRpcAdapterTcp.h"

#include <sys/socket.h>
#include <unistd.h>

using namespace tarvo::impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fds[2];
    if (size == 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    TarvoTcpSocket socket;
    socket.adoptDescriptor(fds[0], "socket:socketfd=fuzz");
    TarvoRpcAdapterTcp adapter(&socket, nullptr, nullptr, 0, nullptr);
    adapter.startServerHandshake();
    adapter.state = TarvoRpcAdapterTcp::connected;
    adapter.effectiveSendingFormat = data[0] % 6;
    socket.receiveBuffer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    adapter.handleIncomingMessages();
    ::close(fds[1]);
    return 0;
}
