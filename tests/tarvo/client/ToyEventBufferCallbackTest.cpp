// A C++ client of the sample platform's Tarvo server: an event buffer on the
// platform's global instance delivers its contents, over TCP, to the event
// buffer callback of the client's own instance.
#include "support/LoopbackPort.h"
#include "support/TarvoTcpTestClient.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoEventRecords.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

using namespace pyxtest::tarvoclient;

// The platform on spin.elf with its Tarvo server on a loopback port of a
// range of its own (--tarvo-connect: like the server of TARVO_START_SERVER,
// it leaves the run to the engine), the port it prints.
class ToyHost {
public:
    ToyHost()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        const std::string program = std::string(PYX_TOY_PROGRAMS) + "/spin.elf";
        const pyxtest::LoopbackPortRange ports = pyxtest::freeLoopbackPortRange();
        const std::string spec =
            "tcpserver,port=" + std::to_string(ports.first) + ",endport=" + std::to_string(ports.last);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::unsetenv("TARVO_START_SERVER");
            ::setenv("TARVO_PRINT_PORT_NUMBER", "1", 1);
            ::unsetenv("TARVO_ALLOW_REMOTE_CONNECTION");
            ::execl(PYX_TOY_PLATFORM, PYX_TOY_PLATFORM, "--tarvo-connect", spec.c_str(), program.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
        const auto until = Clock::now() + std::chrono::seconds(60);
        const std::string marker = "Tarvo server started listening to port ";
        while (port == 0 && Clock::now() < until) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            char block[4096];
            const ssize_t n = ::read(out, block, sizeof block);
            if (n <= 0)
                break;
            seen.append(block, static_cast<size_t>(n));
            const size_t at = seen.find(marker);
            const size_t eol = at == std::string::npos ? at : seen.find('\n', at);
            if (eol != std::string::npos)
                port = static_cast<uint16_t>(std::stoul(seen.substr(at + marker.size(), eol - at - marker.size())));
        }
    }
    ~ToyHost()
    {
        if (pid > 0 && !waitExit(60)) {
            ::kill(pid, SIGKILL);
            (void)::waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            ::close(out);
    }
    // Waits up to seconds for the host to end; its exit status in status.
    bool waitExit(int seconds)
    {
        for (int i = 0; i < seconds * 10; ++i) {
            drain();
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            ::usleep(100000);
        }
        return false;
    }
    void drain()
    {
        char block[4096];
        const int flags = ::fcntl(out, F_GETFL);
        (void)::fcntl(out, F_SETFL, flags | O_NONBLOCK);
        ssize_t n = 0;
        while ((n = ::read(out, block, sizeof block)) > 0)
            seen.append(block, static_cast<size_t>(n));
    }

    pid_t pid = -1;
    int out = -1;
    int status = -1;
    uint16_t port = 0;
    std::string seen;
};

// The client instance's responses go back over the connection.
struct SocketSend : TarvoInterface {
    explicit SocketSend(Client& c) : client(c) {}
    void tarvoHandleMessage(const uint64_t* m) override
    {
        client.send(frame(Words(m, m + (m[0] & 0xFFFFFFFFFFFFull))), Clock::now() + std::chrono::seconds(20));
    }
    Client& client;
};

struct Batches {
    std::vector<EventBufferCallbackData> received;
    static TarvoErrorCode take(void* self, const EventBufferCallbackData& data)
    {
        static_cast<Batches*>(self)->received.push_back(data);
        return E_ok;
    }
};

} // namespace

TEST(ToyEventBufferCallback, BufferedRegistryChangesReachTheClientsCallback)
{
    ToyHost host;
    ASSERT_NE(host.port, 0) << host.seen;
    Client c(host.port);
    const auto until = Clock::now() + std::chrono::seconds(120);
    ASSERT_TRUE(c.handshake(until));
    const uint64_t me = c.registerInstance("client.cppbuffers", until);
    ASSERT_NE(me, 0u);

    // The client's own instance serves the callback; it speaks through the connection.
    TarvoInstance local(nullptr, "", 0);
    SocketSend toServer(c);
    local.functionDecoder.setSendInterface(&toServer);
    Batches batches;
    local.registerEventBufferCallback("ebc_cpp", &batches, &Batches::take);

    uint64_t sequence = 1;
    // Sends a request of this client and serves every other message until its answer.
    const auto call = [&](const std::string& method, const std::function<void(TarvoU64JsonWriter::ObjectWriter&)>& fill,
                          Words& answer) {
        Words r = request(method, fill, 0);
        r[1] = (me << 32) | ++sequence;
        if (!c.send(frame(r), until))
            return false;
        Words m;
        while (c.next(m, until)) {
            if ((m[0] >> 56) == 0xE2 && m[1] == r[1]) {
                answer = m;
                return true;
            }
            if ((m[0] >> 56) == 0xE0 || (m[0] >> 56) == 0xE1)
                local.functionDecoder.tarvoHandleMessage(m.data());
        }
        return false;
    };

    Words answer;
    ASSERT_TRUE(call(
        "eventBuffer_create",
        [&](auto& p) {
            p.writer->putMemberName(N::make("eventStreamInfos"));
            {
                auto a = p.writer->beginArray();
                EventStreamInfo info;
                info.sInstId = 0;
                info.evSrcName = "TARVO_INSTANCE_REGISTRY_CHANGED";
                writeEventStreamInfo(*p.writer, info);
                a.element();
            }
            p.countMember();
            p.member(N::make("ebcFunc"), "ebc_cpp");
            p.member(N::make("ebcInstId"), me);
            p.member(N::make("syncEbc"), true);
        },
        answer));
    ASSERT_EQ(answer[3], 0u) << "eventBuffer_create failed";
    TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
    ObjectReader object;
    reader.openObject(object);
    uint64_t buffer = ~uint64_t{0};
    tarvo_read_member(object, N::make("evBufId"), buffer);

    // A second instance comes and goes over the same connection.
    ASSERT_TRUE(call(
        "instanceRegistry_registerInstance", [&](auto& p) { p.member(N::make("instName"), "client.cppother"); },
        answer));
    ASSERT_EQ(answer[3], 0u);
    uint64_t other = 0;
    {
        TarvoU64JsonReader r(answer.data() + 4, answer.data() + answer.size());
        ObjectReader o;
        r.openObject(o);
        tarvo_read_member(o, N::make("instId"), other);
    }
    ASSERT_TRUE(call(
        "instanceRegistry_unregisterInstance", [&](auto& p) { p.member(N::make("aInstId"), other); }, answer));
    ASSERT_TRUE(call(
        "eventBuffer_flush", [&](auto& p) { p.member(N::make("evBufId"), buffer); }, answer));
    EXPECT_EQ(answer[3], 0u);

    ASSERT_EQ(batches.received.size(), 1u);
    const EventBufferCallbackData& batch = batches.received[0];
    EXPECT_EQ(batch.instId, me);
    EXPECT_EQ(batch.evBufId, buffer);
    EXPECT_EQ(batch.reason, "flush");
    std::vector<std::string> seen;
    // The platform's own instances may come and go meanwhile.
    for (const EventData& e : batch.events)
        if (e.fields.at("INST_NAME").toString() == "client.cppother")
            seen.push_back(e.fields.at("EVENT").toString() + " " + e.fields.at("INST_NAME").toString());
    EXPECT_EQ(seen, (std::vector<std::string>{"added client.cppother", "removed client.cppother"}));

    ASSERT_TRUE(call(
        "simulation_requestShutdown", [](auto&) {}, answer));
    EXPECT_TRUE(host.waitExit(60)) << host.seen;
    EXPECT_EQ(host.status, 0) << host.seen;
    EXPECT_EQ(host.seen.find("ERROR: AddressSanitizer"), std::string::npos) << host.seen;
}
#endif
