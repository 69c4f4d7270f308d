// Raw loopback sockets for the remote transport tests: they speak the frames
// by hand, so the tests do not lean on the code under test.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace remotetest {

inline int connectLoopback(uint32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening loopback socket on port (0: any); the port it got.
inline int listenLoopback(uint32_t port, uint32_t* got = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    if (got != nullptr)
        *got = ntohs(sa.sin_port);
    return fd;
}

inline bool sendAll(int fd, const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

inline bool recvAll(int fd, void* data, size_t n)
{
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

inline std::vector<uint8_t> wordsToBytes(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// Length word and payload words, little-endian.
inline bool sendFrame(int fd, const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes = wordsToBytes({static_cast<uint32_t>(words.size() * 4)});
    const std::vector<uint8_t> payload = wordsToBytes(words);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return sendAll(fd, bytes.data(), bytes.size());
}

// One frame as words; empty with ok false when the stream ends or the time-out passes.
inline std::vector<uint32_t> readFrame(int fd, bool* ok = nullptr)
{
    uint8_t len[4];
    std::vector<uint32_t> out;
    if (ok != nullptr)
        *ok = false;
    if (!recvAll(fd, len, 4))
        return out;
    const uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | static_cast<uint32_t>(len[3]) << 24;
    std::vector<uint8_t> payload(n);
    if (!recvAll(fd, payload.data(), n))
        return out;
    for (size_t i = 0; i + 4 <= n; i += 4)
        out.push_back(payload[i] | payload[i + 1] << 8 | payload[i + 2] << 16 |
                      static_cast<uint32_t>(payload[i + 3]) << 24);
    if (ok != nullptr)
        *ok = true;
    return out;
}

// True when the peer closed the connection within timeoutMs.
inline bool closedWithin(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    uint8_t b;
    return ::recv(fd, &b, 1, MSG_DONTWAIT) == 0;
}

} // namespace remotetest
