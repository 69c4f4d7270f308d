// Carries XOBA calls and callbacks over the channels of a bound debugger:
// classifies incoming frames, hands calls to the bound request server and
// waits for the debugger's answers to callbacks.
#pragma once

#include "debug/xoba/remote/IPCReceiver.h"
#include "debug/xoba/remote/MarshallingContext.h"
#include "debug/xoba/remote/XOBAProtocolVersion.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mdlapi {

// Message kinds on a bound channel.
enum : uint32_t {
    XOBA_MSG_CALL = 0,
    XOBA_MSG_CALLBACK = 1,
    XOBA_MSG_RESPONSE = 2,
    XOBA_MSG_SEQUENCED = 3,
};
// First peer version whose frames may carry the sequence prefix.
constexpr uint32_t XOBA_SEQUENCE_VERSION = XOBA_PROTOCOL_7_1;
// Default answer time-out of a callback, in milliseconds.
constexpr uint32_t XOBA_DEFAULT_CALL_TIMEOUT_MS = 5000;

// A received frame: its bytes (prefix included) stay valid until the handler returns.
struct IPCRequest {
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    IChannel* channel = nullptr;
    // Only the call's first bytes were kept (the bound of all debuggers had
    // no room for it): it is answered XOBA_STATUS_InsufficientResources, not run.
    bool refused = false;
    // Run, but answered to nobody: a stop that was answered ahead of its
    // debugger's waiting calls runs once more after a resume it overtook.
    bool unanswered = false;
    // Set once the answer has gone (when given).
    std::atomic<bool>* answered = nullptr;
};
using IPCResponse = IPCRequest;

// An outgoing message: data must have 8 writable bytes in front of it, where
// the sender may put the sequence prefix (it then moves data back and adds 8).
struct OutgoingMessage {
    uint32_t size = 0;
    uint8_t* data = nullptr;
};

class IRequestServer {
public:
    virtual ~IRequestServer() = default;
    virtual bool handleRequest(const IPCRequest& request) = 0;
    virtual void connectionClosed(IChannel* channel) = 0;
};

class IResponseReceiver {
public:
    virtual ~IResponseReceiver() = default;
    virtual bool sendResponse(const IPCResponse& response) = 0;
};

class ICallReceiver : public IRequestServer, public IResponseReceiver {
public:
    bool sendResponse(const IPCResponse& response) override = 0;
};

class IConnectionCB {
public:
    virtual ~IConnectionCB() = default;
    virtual void handleMessage(uint32_t size, const uint8_t* data, IChannel* channel) = 0;
    // The first bytes of a frame that was not kept (IReceiveMessageCB::receiveRefused).
    virtual void handleRefused(uint32_t /*size*/, const uint8_t* /*data*/, IChannel* /*channel*/) {}
    virtual void connectionClosed(IChannel* channel) = 0;
};

class ICallSender {
public:
    virtual ~ICallSender() = default;
    virtual void abort() = 0;
    // Sends and waits; size 0 and null after a time-out, an abort or the
    // loss of the channel. data stays valid until the next response.
    virtual void sendCall(OutgoingMessage& message, IChannel* channel, uint32_t& size, const uint8_t*& data) = 0;
    virtual bool send(OutgoingMessage& message, IChannel* channel) = 0;
    virtual void receiveResponse(uint32_t size, const uint8_t* data, IChannel* channel) = 0;
    // The channel went away: a call waiting on it ends at once.
    virtual void channelClosed(IChannel* channel) = 0;
};

// Hands each request to the request server bound to its channel: the
// channel's getConnection() is an IRequestServer* (stored as void*).
class XOBACallReceiver : public ICallReceiver {
public:
    bool handleRequest(const IPCRequest& request) override;
    void connectionClosed(IChannel* channel) override;
    bool sendResponse(const IPCResponse& response) override;
};

class XOBAConnectionCB : public IConnectionCB {
public:
    // None of the pointers is owned.
    XOBAConnectionCB(MarshallingContext* context, ICallSender* sender, IRequestServer* requestServer, bool serverSide);
    void handleMessage(uint32_t size, const uint8_t* data, IChannel* channel) override;
    void handleRefused(uint32_t size, const uint8_t* data, IChannel* channel) override;
    void connectionClosed(IChannel* channel) override;

private:
    ICallSender* m_sender;
    IRequestServer* m_requestServer;
    MarshallingContext* m_context;
    bool m_serverSide;
};

// One callback in flight at a time, for all targets and channels together.
class XOBACallSender : public ICallSender {
public:
    XOBACallSender(uint32_t timeoutMs, MarshallingContext* context);
    ~XOBACallSender() override;
    XOBACallSender(const XOBACallSender&) = delete;
    XOBACallSender& operator=(const XOBACallSender&) = delete;

    // Ends a waiting sendCall early, with size 0.
    void abort() override;
    void sendCall(OutgoingMessage& message, IChannel* channel, uint32_t& size, const uint8_t*& data) override;
    bool send(OutgoingMessage& message, IChannel* channel) override;
    // Accepted only while a call waits, from the channel it went to, and
    // (from a sequencing peer) with its sequence number.
    void receiveResponse(uint32_t size, const uint8_t* data, IChannel* channel) override;
    void channelClosed(IChannel* channel) override;

    uint32_t sequenceNumber();
    uint32_t timeoutMs() const { return m_timeoutMs; }

private:
    // Lock order: m_callMutex, then m_waitMutex, then m_responseMutex.
    // m_callMutex lets one call or send out at a time and is held for the
    // whole wait; m_waitMutex guards the pending call (channel, sequence,
    // abort) and is the one the wait releases; m_responseMutex guards the
    // copied answer and is a leaf. receiveResponse and channelClosed take
    // m_waitMutex without m_callMutex; nothing here calls out while holding
    // m_responseMutex.
    std::mutex m_callMutex;
    std::condition_variable m_responseCond;
    uint32_t m_responseLength = 0;
    std::unique_ptr<uint8_t[]> m_responseBuffer;
    std::mutex m_responseMutex;
    uint32_t m_sequence = 0;
    std::mutex m_waitMutex;
    bool m_pending = false;
    uint32_t m_timeoutMs;
    MarshallingContext* m_context;
    bool m_abort = false;
    IChannel* m_pendingChannel = nullptr;
};

// True once an XOBAConnectionCB was made while XOBA_CALL_DEBUG was set.
bool xobaCallDebug();

} // namespace mdlapi
