// A free TCP port on 127.0.0.1 for a test server.
#include "support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace pyxtest {

// Picks loopback ports for test servers and spells them as command-line options. The kernel
// chooses a port when the socket binds to port 0; closing the socket frees it again, so the port
// is known but not reserved. freeLoopbackPortRange builds on that port, and the option builders on
// the range. A failed bind or name lookup shows as port 0, which becomes the range 0 to 0.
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

// Ports of a range after its first.
constexpr uint32_t kSpan = 40;

} // namespace

LoopbackPortRange freeLoopbackPortRange()
{
    const uint32_t first = freeLoopbackPort();
    // Capped at the highest TCP port: 40000 gives 40040, but 65520 gives 65535. Both ends belong
    // to the range.
    return {first, first == 0 ? 0 : std::min<uint32_t>(first + kSpan, 65535)};
}

std::vector<std::pair<std::string, std::string>> xobaPortParameters(const LoopbackPortRange& ports)
{
    const std::string prefix = "REMOTE_CONNECTION.XOBAServer.";
    // "range" is a distance, not a port: 40000 to 40040 gives 40.
    return {{prefix + "enable_remote_xoba", "1"},
            {prefix + "port", std::to_string(ports.first)},
            {prefix + "range", std::to_string(ports.last - ports.first)}};
}

std::string xobaPortOptions(const LoopbackPortRange& ports)
{
    std::string text;
    for (const auto& [name, value] : xobaPortParameters(ports))
        text += " -C " + name + "=" + value;
    return text;
}

std::vector<std::string> freePortArgs()
{
    const LoopbackPortRange tarvo = freeLoopbackPortRange();
    std::vector<std::string> args = {"--tarvo-port-range",
                                     std::to_string(tarvo.first) + ":" + std::to_string(tarvo.last)};
    // Where the two ranges meet, the second server passes over the port of the first.
    for (const auto& [name, value] : xobaPortParameters(freeLoopbackPortRange())) {
        args.push_back("-C");
        args.push_back(name + "=" + value);
    }
    return args;
}

std::vector<std::string> withFreePorts(std::vector<std::string> argv)
{
    const std::vector<std::string> ports = freePortArgs();
    // An empty argv has no program name to skip, and begin() + 1 would lie outside it.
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
