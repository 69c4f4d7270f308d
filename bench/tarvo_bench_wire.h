// Loopback TCP client pieces shared by the Tarvo TCP benchmarks: connect,
// send, and read whole TarvoJson / TarvoU64Json frames.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace pyxbench {

// Returns a connected socket that the caller must close, or -1 with the socket already closed.
// TCP_NODELAY sends small frames at once instead of holding them back to be merged.
inline int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One send call has to take the whole string; a partial count returns false. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE.
inline bool sendAll(int fd, const std::string& s)
{
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
}

// Reads until the buffer holds n bytes.
inline bool fill(int fd, std::string& buffer, size_t n)
{
    char block[65536];
    while (buffer.size() < n) {
        const ssize_t k = ::recv(fd, block, sizeof block, 0);
        if (k <= 0)
            return false;
        // May take in more than n bytes; the surplus stays in buffer for the next message.
        buffer.append(block, static_cast<size_t>(k));
    }
    return true;
}

// One whole framed message off the front of buffer.
inline bool nextMessage(int fd, std::string& buffer, std::string& message)
{
    // 13 bytes are enough to tell the formats apart and do not reach past a frame, since the
    // shortest text frame, TarvoJson:0: with its newline, is 13 bytes long.
    if (!fill(fd, buffer, 13))
        return false;
    size_t total = 0;
    if (buffer.compare(0, 13, "TarvoU64Json:") == 0) {
        if (!fill(fd, buffer, 17))
            return false;
        uint32_t n = 0;
        std::memcpy(&n, buffer.data() + 13, 4);
        total = 18 + n;
    } else {
        size_t colon;
        while ((colon = buffer.find(':', 10)) == std::string::npos)
            if (!fill(fd, buffer, buffer.size() + 1))
                return false;
        // The search starts at 10 to skip the prefix's own colon. For TarvoJson:25: the colon is
        // at 12, so total is 12 + 1 + 25 + 1 = 39, newline included.
        total = colon + 1 + std::stoul(buffer.substr(10, colon - 10)) + 1;
    }
    if (!fill(fd, buffer, total))
        return false;
    message = buffer.substr(0, total);
    buffer.erase(0, total);
    return true;
}

inline std::string u64Frame(const uint64_t* w, uint64_t count)
{
    // The length goes out in the host's byte order, as nextMessage reads it, and leaves out the
    // newline.
    const uint32_t n = static_cast<uint32_t>(count * 8);
    std::string out = "TarvoU64Json:";
    out.append(reinterpret_cast<const char*>(&n), 4);
    out.append(reinterpret_cast<const char*>(w), n);
    out.push_back('\n');
    return out;
}

inline std::string jsonFrame(const std::string& text)
{
    return "TarvoJson:" + std::to_string(text.size()) + ":" + text + "\n";
}

} // namespace pyxbench
