// A small XOBA remote server for tests: a listener and receiver, a binder
// that binds a channel on a bind frame (7, peer version), and a request
// server with an echo call and a call that makes a callback.
#pragma once

#include "debug/xoba/remote/IPCReceiver.h"
#include "debug/xoba/remote/MarshallingContext.h"
#include "debug/xoba/remote/XOBACallTransport.h"
#include "support/LoopbackPort.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pyxtest {

// Call ids of the test request server.
constexpr uint32_t kEchoCall = 1000; // u32 n, n x u32 -> the words reversed, status 0
constexpr uint32_t kCallbackCall = 1001; // u32 v -> callback 4 ("ping", v); answer's u32, status 0
constexpr uint32_t kHoldCall = 1002; // -> status 0 once openHolds(): a call that waits long, on a thread of its own
constexpr uint32_t kBindKind = 7; // 7, peer version -> 7, 0

class XobaRemoteRequestServer : public mdlapi::IRequestServer {
public:
    XobaRemoteRequestServer(mdlapi::ICallSender& sender, mdlapi::IResponseReceiver& responses)
        : m_sender(sender), m_responses(responses)
    {}
    ~XobaRemoteRequestServer() override;
    bool handleRequest(const mdlapi::IPCRequest& request) override;
    void connectionClosed(mdlapi::IChannel* channel) override;
    // Waits for the callback workers (the held calls end first).
    void join();
    // Ends the held calls: they answer and let go of their channels.
    void openHolds();
    std::atomic<int> closed{0};
    std::atomic<int> requests{0};
    // Held calls that run (each keeps its channel, as the server's call lanes do).
    std::atomic<int> holding{0};

private:
    mdlapi::ICallSender& m_sender;
    mdlapi::IResponseReceiver& m_responses;
    std::mutex m_mutex;
    std::condition_variable m_holdCond;
    bool m_holdsOpen = false;
    std::vector<std::thread> m_workers;
};

class XobaRemoteTestServer : public mdlapi::IReceiveMessageCB, public mdlapi::IUpdateConnectionCB {
public:
    explicit XobaRemoteTestServer(uint32_t callTimeoutMs = 5000, size_t channelLimit = 1023);
    ~XobaRemoteTestServer() override;

    // Listens on loopback in [firstPort, lastPort] (0, 0: an ephemeral port).
    bool start(uint32_t firstPort = 0, uint32_t lastPort = 0);
    void stop();
    uint32_t port() const { return m_port; }
    mdlapi::IPCReceiver& receiver() { return *m_receiver; }
    XobaRemoteRequestServer& requests() { return m_requests; }
    mdlapi::XOBACallSender& sender() { return m_sender; }

    void receiveMessage(mdlapi::IChannel* channel, mdlapi::MessageBuffer& frame) override;
    void connectionAdded(mdlapi::IChannel* channel) override;
    void connectionClosed(mdlapi::IChannel* channel) override;

    std::atomic<int> added{0};
    std::atomic<int> closed{0};
    std::atomic<int> frames{0};

private:
    mdlapi::MarshallingContext m_context;
    mdlapi::XOBACallSender m_sender;
    mdlapi::XOBACallReceiver m_callReceiver;
    XobaRemoteRequestServer m_requests;
    mdlapi::XOBAConnectionCB m_connectionCB;
    std::unique_ptr<mdlapi::IPCReceiver> m_receiver;
    uint32_t m_port = 0;
    bool m_running = false;
};

} // namespace pyxtest
