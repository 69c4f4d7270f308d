// A loopback server for the transport tests: the events thread accepts
// connections and runs each adapter's server step; a fake world of instances
// answers every request with its method name and its "data" argument.
#pragma once

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/tcp/TarvoProcessEventsThread.h"
#include "tarvo/tcp/TarvoRpcAdapterTcp.h"
#include "tarvo/tcp/TarvoTcpSocket.h"

#include "support/LoopbackPort.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tcptest {

using namespace tarvo::impl;
using namespace tarvo::r0main;
using Words = std::vector<uint64_t>;

inline uint16_t freePort() { return static_cast<uint16_t>(pyxtest::freeLoopbackPort()); }

// Stands in for the instance world: records what arrives and answers requests.
struct FakeSink : TarvoTcpMessageSink {
    TarvoIncomingOutcome handleIncomingMessage(TarvoRpcAdapterTcp& adapter, const uint64_t* words,
                                               uint64_t count) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.emplace_back(words, words + count);
        }
        if (count < 3 || (words[0] & 0x0000FFFFFFFFFFFFull) != count || (words[0] >> 56) != 0xE0)
            return {};
        try {
            TarvoReceivedRequest request(words);
            std::string data;
            try {
                readMandatoryStringArgument(request, U64JsonMemberName::make("data"), data);
            } catch (const TarvoErrorException&) {
            }
            TarvoU64JsonWriter& w = request.beginResponse();
            {
                auto object = w.beginObject();
                object.member(U64JsonMemberName::make("method"), request.header.methodName);
                object.member(U64JsonMemberName::make("data"), data);
            }
            request.finishResponse();
            adapter.tarvoHandleMessage(request.response.begin);
        } catch (const TarvoErrorException&) {
        }
        return {};
    }
    void deliverLocalMessage(const uint64_t* words) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        local.emplace_back(words, words + (words[0] & 0x0000FFFFFFFFFFFFull));
    }
    std::vector<Words> receivedMessages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    std::mutex mutex;
    std::vector<Words> received;
    std::vector<Words> local;
};

struct TestServer : TarvoProcessEventsInterface {
    TestServer()
    {
        tarvo_logger_init(log, "framework.TcpServer");
        (void)listener.create();
        for (int i = 0; i < 20 && !listener.isServerSocket(); ++i) {
            const uint16_t p = freePort();
            (void)listener.bindAndListen(p, p, false);
        }
        port = listener.getLocalPort();
        set.addSocket(&listener);
        thread = std::make_unique<TarvoProcessEventsThread>(this, "TcpServerSock");
    }
    ~TestServer() override
    {
        thread.reset();
        connections.clear();
    }

    // Ends in time for the earliest handshake time-out.
    void waitForEvent() override
    {
        int32_t timeout = -1;
        for (const Connection& c : connections) {
            const int32_t left = c.adapter->handshakeTimeLeftMs();
            if (left >= 0 && (timeout < 0 || left < timeout))
                timeout = left;
        }
        (void)set.waitForEvent(timeout);
    }
    void stopWaitForEvent() override { set.stopWaitForEvent(); }
    void processEvents() override
    {
        while (std::unique_ptr<TarvoTcpSocket> s = listener.accept()) {
            set.addSocket(s.get());
            Connection c;
            c.adapter = std::make_unique<TarvoRpcAdapterTcp>(s.get(), &set, &sink, verbose, &log);
            c.adapter->handshakeTimeoutMs = handshakeTimeoutMs;
            c.adapter->startServerHandshake();
            c.socket = std::move(s);
            connections.push_back(std::move(c));
        }
        for (size_t i = 0; i < connections.size();) {
            connections[i].adapter->processEventsServer();
            if (!connections[i].socket->isConnected()) {
                set.removeSocket(connections[i].socket.get());
                connections.erase(connections.begin() + static_cast<long>(i));
                ++closed;
            } else {
                ++i;
            }
        }
    }

    struct Connection {
        std::unique_ptr<TarvoTcpSocket> socket;
        std::unique_ptr<TarvoRpcAdapterTcp> adapter;
    };

    TarvoLogger log;
    uint32_t verbose = 0;
    std::atomic<int32_t> handshakeTimeoutMs{kTarvoHandshakeTimeoutMs};
    TarvoTcpSocketSet set{nullptr, 0};
    TarvoTcpSocket listener;
    FakeSink sink;
    std::vector<Connection> connections; // events thread only
    std::atomic<int> closed{0};
    uint16_t port = 0;
    std::unique_ptr<TarvoProcessEventsThread> thread;
};

// How often what occurs in text (a log captured by a test).
inline size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// A captured log holds each of lines as often as it says, and lineCount
// lines in all.
inline void expectLogLines(const std::string& log, const std::vector<std::pair<std::string, size_t>>& lines,
                           size_t lineCount)
{
    for (const auto& [line, times] : lines)
        EXPECT_EQ(occurrences(log, line), times) << line << "\nin:\n" << log;
    EXPECT_EQ(occurrences(log, "\n"), lineCount) << log;
}

inline std::string peer(const std::string& args)
{
    return "timeout 60 " + pyxtest::pythonPeer("tarvo_tcp_client.py") + " " + args;
}

// The hex words of a request with a "data" string argument.
inline std::string requestHex(uint64_t id, const std::string& method, const std::string& data)
{
    TarvoRequest r;
    r.beginRequest(method, 0);
    {
        auto params = r.params();
        params.member(U64JsonMemberName::make("data"), data);
    }
    r.message.begin[1] = id;
    r.open.isNotification = false;
    finishRequest(r.open);
    const TarvoU64JsonWriter& w = r.message;
    std::string hex;
    char buf[17];
    for (const uint64_t* p = w.begin; p != w.end; ++p) {
        snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(*p));
        hex += buf;
    }
    return hex;
}

} // namespace tcptest
