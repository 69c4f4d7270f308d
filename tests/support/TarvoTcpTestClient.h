// A blocking Tarvo client for tests over loopback TCP: the handshake,
// framed U64JSON messages both ways, every wait bounded by a deadline.
#pragma once

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace pyxtest::tarvoclient {

using namespace tarvo::r0main;
using N = U64JsonMemberName;
using Clock = std::chrono::steady_clock;
using Words = std::vector<uint64_t>;

inline std::string frame(const Words& words)
{
    const uint32_t n = static_cast<uint32_t>(words.size() * 8);
    std::string out = "TarvoU64Json:";
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.append(reinterpret_cast<const char*>(words.data()), n);
    out.push_back('\n');
    return out;
}

inline Words request(const std::string& method, const std::function<void(TarvoU64JsonWriter::ObjectWriter&)>& params,
                     uint64_t target = 0)
{
    TarvoRequest r;
    r.beginRequest(method, target);
    {
        auto p = r.params();
        params(p);
    }
    r.open.isNotification = false;
    finishRequest(r.open);
    return Words(r.message.begin, r.message.end);
}

// A loopback client with a bounded wait on every call.
class Client {
public:
    explicit Client(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        (void)fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~Client() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // False when the connection failed or the time ran out.
    bool send(std::string_view bytes, Clock::time_point until)
    {
        while (ok && !bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return ok = false;
            if (!wait(POLLOUT, until))
                return false;
        }
        return ok;
    }
    // Reads more; false on end, error or time-out.
    bool fill(Clock::time_point until)
    {
        char block[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n > 0) {
                buffer.append(block, static_cast<size_t>(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return ok = false;
            if (!wait(POLLIN, until))
                return false;
        }
    }
    bool handshake(Clock::time_point until)
    {
        if (!send("CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoU64Json\r\n\r\n", until))
            return false;
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!fill(until))
                return false;
        buffer.erase(0, buffer.find("\r\n\r\n") + 4);
        return true;
    }
    bool next(Words& words, Clock::time_point until)
    {
        for (;;) {
            if (buffer.size() >= 17) {
                uint32_t n = 0;
                std::memcpy(&n, buffer.data() + 13, 4);
                if (buffer.size() >= 18 + uint64_t{n}) {
                    words.resize(n / 8);
                    std::memcpy(words.data(), buffer.data() + 17, n);
                    buffer.erase(0, 18 + uint64_t{n});
                    return true;
                }
            }
            if (!fill(until))
                return false;
        }
    }
    // Registers an instance; its id, or 0.
    uint64_t registerInstance(const std::string& name, Clock::time_point until)
    {
        Words reg = request("instanceRegistry_registerInstance", [&](auto& p) { p.member(N::make("instName"), name); });
        reg[1] = 1;
        Words answer;
        if (!send(frame(reg), until) || !next(answer, until) || answer.size() < 5 || answer[3] != 0)
            return 0;
        TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
        ObjectReader object;
        reader.openObject(object);
        uint64_t id = 0;
        tarvo_read_member(object, N::make("instId"), id);
        return id;
    }

    int fd = -1;
    // Also read by a second thread that only receives.
    std::atomic<bool> ok{false};
    std::string buffer;

private:
    bool wait(short events, Clock::time_point until)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, static_cast<int>(left)) > 0;
    }
};

} // namespace pyxtest::tarvoclient
