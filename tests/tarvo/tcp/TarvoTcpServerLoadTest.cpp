// Many clients at once over loopback: every ping is answered, in order, and
// the server leaves no descriptor behind.
#include "TcpTestServer.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <sys/time.h>
#include <thread>

using namespace tcptest;
using N = U64JsonMemberName;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kPings = 500; // the thread sanitizer is slow; the shape is the same
#else
constexpr uint64_t kPings = 10000;
#endif
constexpr int kClients = 64;
constexpr uint64_t kWindow = 16;

int openDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

std::string frame(const uint64_t* words, uint64_t count)
{
    const uint32_t n = static_cast<uint32_t>(count * 8);
    std::string out = "TarvoU64Json:";
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.append(reinterpret_cast<const char*>(words), n);
    out.push_back('\n');
    return out;
}

// One blocking loopback client speaking the raw binary framing.
class Client {
public:
    explicit Client(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd); }

    bool send(const std::string& bytes)
    {
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                ok = false;
            else
                done += static_cast<size_t>(n);
        }
        return ok;
    }
    bool fill()
    {
        char block[65536];
        const ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0)
            return ok = false;
        buffer.append(block, static_cast<size_t>(n));
        return true;
    }
    bool handshake()
    {
        send("CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoU64Json\r\n\r\n");
        while (ok && buffer.find("\r\n\r\n") == std::string::npos)
            fill();
        if (!ok || buffer.rfind("TarvoRpc/1.0 200 OK\r\n", 0) != 0)
            return false;
        buffer.erase(0, buffer.find("\r\n\r\n") + 4);
        return true;
    }
    // The words of the next message.
    bool next(Words& words)
    {
        for (;;) {
            if (buffer.size() >= 17) {
                if (buffer.compare(0, 13, "TarvoU64Json:") != 0)
                    return ok = false;
                uint32_t n = 0;
                std::memcpy(&n, buffer.data() + 13, 4);
                if (buffer.size() >= 18 + n) {
                    words.resize(n / 8);
                    std::memcpy(words.data(), buffer.data() + 17, n);
                    buffer.erase(0, 18 + n);
                    return true;
                }
            }
            if (!fill())
                return false;
        }
    }

    int fd;
    bool ok;
    std::string buffer;
};

// Registers, then pings instance 0 with up to kWindow requests outstanding;
// the number of correct answers.
uint64_t runClient(uint16_t port, int index, std::string& error)
{
    Client c(port);
    if (!c.ok || !c.handshake()) {
        error = "handshake";
        return 0;
    }
    TarvoRequest reg;
    reg.beginRequest("instanceRegistry_registerInstance", 0);
    {
        auto params = reg.params();
        params.member(N::make("instName"), "client.load" + std::to_string(index));
    }
    reg.message.begin[1] = 1;
    reg.open.isNotification = false;
    finishRequest(reg.open);
    Words answer;
    if (!c.send(frame(reg.message.begin, reg.message.size())) || !c.next(answer) || answer.size() < 5 ||
        answer[3] != 0) {
        error = "registration";
        return 0;
    }
    uint64_t me = 0;
    {
        TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
        ObjectReader object;
        reader.openObject(object);
        tarvo_read_member(object, N::make("instId"), me);
    }
    TarvoRequest ping;
    ping.beginRequest("instance_ping", 0);
    {
        auto params = ping.params();
        params.member(N::make("payload"), uint64_t{7});
    }
    ping.open.isNotification = false;
    finishRequest(ping.open);
    Words request(ping.message.begin, ping.message.end);
    uint64_t sent = 0;
    uint64_t answered = 0;
    while (answered < kPings) {
        std::string batch;
        for (; sent < kPings && sent - answered < kWindow; ++sent) {
            request[1] = (me << 32) | (sent + 2);
            batch += frame(request.data(), request.size());
        }
        if (!batch.empty() && !c.send(batch)) {
            error = "send";
            return answered;
        }
        if (!c.next(answer)) {
            error = "receive";
            return answered;
        }
        // One events thread serves the connection: answers come in order.
        if (answer.size() < 5 || answer[1] != ((me << 32) | (answered + 2)) || answer[3] != 0 || answer[4] != 7) {
            error = "wrong answer";
            return answered;
        }
        ++answered;
    }
    return answered;
}

} // namespace

TEST(TarvoTcpServerLoad, ManyClientsLoseNoResponseAndLeakNoDescriptor)
{
    const int before = openDescriptors();
    {
        TarvoGlobalInstance gi;
        TarvoInstance client(&gi, "client.loadtest", 0);
        TarvoCallRequest start;
        start.beginRequest("tcpServer_start", 0);
        {
            auto params = start.params();
            const uint16_t p = freePort();
            params.member(N::make("connectionSpec"),
                          "tcpserver,port=" + std::to_string(p) + ",endport=" + std::to_string(p + 40));
        }
        ASSERT_TRUE(client.callContext.callFunction(start, false, 60)) << start.errorMessage;
        TarvoTcpServer* server = getTcpServer(gi);
        ASSERT_NE(server, nullptr);
        const uint16_t port = server->getPort();

        std::vector<uint64_t> counts(kClients, 0);
        std::vector<std::string> errors(kClients);
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; ++i)
            threads.emplace_back([&, i] { counts[i] = runClient(port, i, errors[i]); });
        for (std::thread& t : threads)
            t.join();
        for (int i = 0; i < kClients; ++i) {
            EXPECT_EQ(counts[i], kPings) << "client " << i << ": " << errors[i];
            EXPECT_EQ(errors[i], "") << "client " << i;
        }
        // Every closed connection is dropped with its instance; the instance's
        // unregistration may be served just after its connection is gone.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((server->numConnections() != 0 || gi.getInstanceIds().size() != 2u) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(server->numConnections(), 0u);
        EXPECT_EQ(gi.getInstanceIds().size(), 2u); // the global instance and the test's client
        deleteTcpServer(gi);
    }
    EXPECT_EQ(openDescriptors(), before);
}
