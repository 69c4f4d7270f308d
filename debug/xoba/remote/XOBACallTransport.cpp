// The call receiver, the frame classifier and the callback sender.
#include "debug/xoba/remote/XOBACallTransport.h"
#include "foundation/env/KVEnvironmentVariables.h"

#include "debug/xoba/remote/IPCLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mdlapi {

namespace {

// Set by any XOBAConnectionCB built while XOBA_CALL_DEBUG is present, and not cleared again here,
// so one such object turns the call trace on for the whole process.
std::atomic<bool> g_callDebug{false};

// Reads the index-th 32-bit word, lowest byte first: bytes 04 03 02 01 give 0x01020304. A word
// beyond the end reads as 0, which is also the value of XOBA_MSG_CALL, so a caller that must tell
// the two apart has to check the size itself.
uint32_t wordAt(const uint8_t* data, uint32_t size, uint32_t index)
{
    if (data == nullptr || size < 4 * (index + 1))
        return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | data[4 * index + static_cast<uint32_t>(i)];
    return v;
}

void putWord(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void printLine(const char* text)
{
    ipcLogLock();
    std::printf("%s\n", text);
    std::fflush(stdout);
    ipcLogUnlock();
}

} // namespace

// Relaxed order is enough because no other data is published through the flag; a thread that sees
// the change late only misses a few trace lines.
bool xobaCallDebug() { return g_callDebug.load(std::memory_order_relaxed); }

// ---- XOBACallReceiver ----

bool XOBACallReceiver::handleRequest(const IPCRequest& request)
{
    if (request.channel == nullptr)
        return false;
    // getConnection() gives a void*, so this cast holds only if an IRequestServer* was stored;
    // ConnServer stores exactly that when it binds a channel. An unbound channel has null here and
    // its request is turned down.
    auto* server = static_cast<IRequestServer*>(request.channel->getConnection());
    if (server == nullptr)
        return false;
    const IPCRequest copy = request;
    return server->handleRequest(copy);
}

void XOBACallReceiver::connectionClosed(IChannel* channel)
{
    if (channel == nullptr)
        return;
    auto* server = static_cast<IRequestServer*>(channel->getConnection());
    if (server != nullptr)
        server->connectionClosed(channel);
}

bool XOBACallReceiver::sendResponse(const IPCResponse& response)
{
    return response.channel != nullptr && response.channel->sendData(response.size, response.data);
}

// ---- XOBAConnectionCB ----

XOBAConnectionCB::XOBAConnectionCB(MarshallingContext* context, ICallSender* sender, IRequestServer* requestServer,
                                   bool serverSide)
    : m_sender(sender), m_requestServer(requestServer), m_context(context), m_serverSide(serverSide)
{
    if (KVEnvironmentVariables::is_env_present_nothrow("XOBA_CALL_DEBUG"))
        g_callDebug.store(true);
}

// Routes a frame by its kind. Behind a sequence prefix the real kind is word 2, after the marker
// and the number. A peer older than XOBA_SEQUENCE_VERSION that sends kind 3 keeps that kind and
// ends in the default case, dropped.
void XOBAConnectionCB::handleMessage(uint32_t size, const uint8_t* data, IChannel* channel)
{
    if (size < 4) {
        if (xobaCallDebug())
            printLine("XOBAServer warning: Dropping malformed packet");
        return;
    }
    uint32_t kind = wordAt(data, size, 0);
    if (kind == XOBA_MSG_SEQUENCED && channel != nullptr && channel->getProtocolVersion() >= XOBA_SEQUENCE_VERSION) {
        // Three words are needed before word 2 is read: in a shorter frame it would read as 0 and
        // pass for a call.
        if (size < 12) {
            if (xobaCallDebug())
                printLine("XOBAServer warning: Dropping malformed packet");
            return;
        }
        kind = wordAt(data, size, 2);
    }
    // The frame is passed on whole, prefix included, so whoever takes it has to step over the
    // prefix again.
    const IPCRequest request{size, data, channel};
    switch (kind) {
    case XOBA_MSG_CALL:
        // The same kind serves both directions: on the server side it is a call to run, on the
        // debugger's side it is the answer to a call made earlier and goes to the sender.
        if (m_serverSide) {
            if (m_requestServer != nullptr)
                m_requestServer->handleRequest(request);
        } else if (m_sender != nullptr) {
            m_sender->receiveResponse(size, data, channel);
        }
        return;
    case XOBA_MSG_CALLBACK:
        if (m_serverSide)
            printLine("XOBAServer: Dropping malformed CALLBACK packet");
        else if (m_requestServer != nullptr)
            m_requestServer->handleRequest(request);
        return;
    case XOBA_MSG_RESPONSE:
        if (m_sender != nullptr)
            m_sender->receiveResponse(size, data, channel);
        return;
    default:
        if (xobaCallDebug())
            printLine("XOBAServer warning: Dropping malformed packet");
        return;
    }
}

// A call gets its refusal; an answer to a callback that was not kept is
// dropped, and its callback ends at its time-out as without an answer.
void XOBAConnectionCB::handleRefused(uint32_t size, const uint8_t* data, IChannel* channel)
{
    if (!m_serverSide || m_requestServer == nullptr || size < 4)
        return;
    uint32_t kind = wordAt(data, size, 0);
    if (kind == XOBA_MSG_SEQUENCED && channel != nullptr && channel->getProtocolVersion() >= XOBA_SEQUENCE_VERSION)
        kind = wordAt(data, size, 2);
    if (kind != XOBA_MSG_CALL) {
        if (xobaCallDebug())
            printLine("XOBAServer warning: Dropping a refused answer");
        return;
    }
    IPCRequest request{size, data, channel};
    request.refused = true;
    m_requestServer->handleRequest(request);
}

void XOBAConnectionCB::connectionClosed(IChannel* channel)
{
    // The sender is told first, so a callback still waiting on this channel is ended before the
    // request server deals with the closing.
    if (m_sender != nullptr)
        m_sender->channelClosed(channel);
    if (m_requestServer != nullptr)
        m_requestServer->connectionClosed(channel);
}

// ---- XOBACallSender ----

XOBACallSender::XOBACallSender(uint32_t timeoutMs, MarshallingContext* context)
    : m_timeoutMs(timeoutMs), m_context(context)
{}

XOBACallSender::~XOBACallSender()
{
    std::lock_guard<std::mutex> call(m_callMutex);
    std::lock_guard<std::mutex> resp(m_responseMutex);
    m_responseBuffer.reset();
}

// While a sendCall waits this is the number of that call; otherwise it is the one the next call
// will use.
uint32_t XOBACallSender::sequenceNumber()
{
    std::lock_guard<std::mutex> wait(m_waitMutex);
    return m_sequence;
}

// Acts only on a call that waits at this moment: sendCall clears m_abort when it starts, so an
// abort that comes between two calls is forgotten.
void XOBACallSender::abort()
{
    std::lock_guard<std::mutex> wait(m_waitMutex);
    m_abort = true;
    m_responseCond.notify_one();
}

// The debugger asked has gone: its call ends at once, rather than wait for
// the time-out (and then read the answer of a channel that is gone).
void XOBACallSender::channelClosed(IChannel* channel)
{
    std::lock_guard<std::mutex> wait(m_waitMutex);
    if (m_pending && m_pendingChannel == channel) {
        // m_pending stays set on purpose: sendCall takes a cleared m_pending as an answer
        // received, and a set one together with m_abort as an ended call.
        m_pendingChannel = nullptr;
        m_abort = true;
        m_responseCond.notify_one();
    }
}

// Sends one message and blocks until receiveResponse, abort, channelClosed or the deadline ends
// the wait. The outputs are cleared first, so each early return reports size 0 and null.
void XOBACallSender::sendCall(OutgoingMessage& message, IChannel* channel, uint32_t& size, const uint8_t*& data)
{
    size = 0;
    data = nullptr;
    std::lock_guard<std::mutex> call(m_callMutex);
    std::unique_lock<std::mutex> wait(m_waitMutex);
    if (channel == nullptr || message.data == nullptr)
        return;
    if (channel->getProtocolVersion() >= XOBA_SEQUENCE_VERSION) {
        message.data -= 8;
        message.size += 8;
        putWord(message.data, XOBA_MSG_SEQUENCED);
        putWord(message.data + 4, m_sequence);
    }
    if (xobaCallDebug()) {
        uint32_t w[4];
        for (uint32_t i = 0; i < 4; ++i)
            w[i] = wordAt(message.data, message.size, i);
        ipcLogLock();
        std::printf("sending %d %d %d %d %s\n", static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[2]),
                    static_cast<int>(w[3]), m_context != nullptr ? m_context->nameOfMessage(w, 4) : "");
        std::fflush(stdout);
        ipcLogUnlock();
    }
    // Set before the send, with m_waitMutex held until the wait releases it: an answer that
    // arrives at once blocks in receiveResponse until this thread waits, so its wake-up cannot be
    // missed.
    m_pending = true;
    m_abort = false;
    m_pendingChannel = channel;
    if (!channel->send(message.size, message.data)) {
        // Nothing went out, so no answer can come: the call ends now rather
        // than wait for the time-out.
        m_pending = false;
        m_pendingChannel = nullptr;
        ++m_sequence;
        return;
    }
    // A fixed deadline, so wake-ups without a result do not lengthen the wait: with 5000 ms, one
    // after 3000 ms leaves 2000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    while (m_pending && !m_abort) {
        if (m_responseCond.wait_until(wait, deadline) == std::cv_status::timeout && m_pending && !m_abort)
            break;
    }
    if (m_pending) {
        const bool aborted = m_abort;
        m_pending = false;
        m_pendingChannel = nullptr;
        if (!aborted)
            ipcError("cond timeout\n");
        // The number moves on after a failed call too. If call 7 times out, the next one is 8, and
        // a late answer that carries 7 is discarded by receiveResponse.
        ++m_sequence;
        return;
    }
    {
        std::lock_guard<std::mutex> resp(m_responseMutex);
        size = m_responseLength;
        // Lent, not handed over: the buffer stays with the sender and is replaced when the next
        // answer is accepted.
        data = m_responseBuffer.get();
    }
    ++m_sequence;
}

// Sends without waiting for an answer. It still queues behind a sendCall, which keeps m_callMutex
// for its whole wait, and it uses the current sequence number without advancing it.
bool XOBACallSender::send(OutgoingMessage& message, IChannel* channel)
{
    std::lock_guard<std::mutex> call(m_callMutex);
    if (channel == nullptr || message.data == nullptr)
        return false;
    if (channel->getProtocolVersion() >= XOBA_SEQUENCE_VERSION) {
        uint32_t seq;
        {
            std::lock_guard<std::mutex> wait(m_waitMutex);
            seq = m_sequence;
        }
        message.data -= 8;
        message.size += 8;
        putWord(message.data, XOBA_MSG_SEQUENCED);
        putWord(message.data + 4, seq);
    }
    return channel->send(message.size, message.data);
}

void XOBACallSender::receiveResponse(uint32_t size, const uint8_t* data, IChannel* channel)
{
    std::lock_guard<std::mutex> wait(m_waitMutex);
    // Only the debugger that was asked may answer: a response that arrives on
    // another channel while a call waits is discarded like one that comes
    // when none waits, instead of being taken for the answer of that call.
    if (!m_pending || channel != m_pendingChannel) {
        printLine("XOBACallSender: Received unexpected response; discarding");
        return;
    }
    if (channel != nullptr && channel->getProtocolVersion() >= XOBA_SEQUENCE_VERSION && wordAt(data, size, 0) == 3) {
        const uint32_t seq = wordAt(data, size, 1);
        if (xobaCallDebug()) {
            uint32_t w[5];
            for (uint32_t i = 0; i < 5; ++i)
                w[i] = wordAt(data, size, i);
            ipcLogLock();
            std::printf("response x[0]:%d x[1]:%d x[2]:%d x[3]:%d %s x[4]:%d / seq:%d\n", static_cast<int>(w[0]),
                        static_cast<int>(w[1]), static_cast<int>(w[2]), static_cast<int>(w[3]),
                        m_context != nullptr ? m_context->nameOfMessage(w, 4) : "", static_cast<int>(w[4]),
                        static_cast<int>(m_sequence));
            std::fflush(stdout);
            ipcLogUnlock();
        }
        if (seq != m_sequence) {
            if (ipcVerbosity() >= 1)
                ipcError("XOBAServer error:  Discard out-of-sequence response message %d %d\n", static_cast<int>(seq),
                         static_cast<int>(m_sequence));
            // The call stays pending, so the right answer can still arrive before the deadline.
            return;
        }
    }
    // The frame's bytes are gone once the handler returns, so the answer is copied. At least one
    // byte is allocated, which gives an empty answer a non-null pointer, unlike a call that
    // failed.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(copy.get(), data, size);
    {
        std::lock_guard<std::mutex> resp(m_responseMutex);
        m_responseBuffer = std::move(copy);
        m_responseLength = size;
    }
    // This is what sendCall checks to know it was answered, so it comes after the buffer is in
    // place. One wake-up is enough, since m_callMutex admits a single waiter.
    m_pending = false;
    m_pendingChannel = nullptr;
    m_responseCond.notify_one();
}

} // namespace mdlapi
