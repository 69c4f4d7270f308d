// A free TCP port on 127.0.0.1 for a test server.
#include "support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pyxtest {

uint32_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    socklen_t len = sizeof sa;
    uint32_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

namespace {

const char* const kRemoteXoba = "REMOTE_CONNECTION.XOBAServer.enable_remote_xoba=1";

std::string xobaPortParameter(uint32_t port) { return "REMOTE_CONNECTION.XOBAServer.port=" + std::to_string(port); }

} // namespace

std::vector<std::string> freePortArgs()
{
    const uint32_t tarvo = freeLoopbackPort();
    uint32_t xoba = freeLoopbackPort();
    // Two servers of one host cannot share a port.
    for (int i = 0; i < 10 && xoba == tarvo; ++i)
        xoba = freeLoopbackPort();
    return {"--tarvo-port", std::to_string(tarvo), "-C", kRemoteXoba, "-C", xobaPortParameter(xoba)};
}

std::string xobaPortOptions(uint32_t port)
{
    return std::string(" -C ") + kRemoteXoba + " -C " + xobaPortParameter(port);
}

std::vector<std::string> withFreePorts(std::vector<std::string> argv)
{
    const std::vector<std::string> ports = freePortArgs();
    argv.insert(argv.empty() ? argv.end() : argv.begin() + 1, ports.begin(), ports.end());
    return argv;
}

std::string freePortOptions()
{
    std::string text;
    for (const std::string& word : freePortArgs())
        text += " " + word;
    return text;
}

} // namespace pyxtest
