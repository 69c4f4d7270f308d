// A small remote XOBA server for tests: listener, binder and a request server with an echo and a callback call.
#include "support/XobaRemoteTestServer.h"

#include "debug/xoba/remote/XOBAWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pyxtest {

using namespace mdlapi;

namespace {

// Reply buffer with room for the sequence prefix in front.
struct Reply {
    // The writer starts at offset 8 and each send passes bytes + 8, so the front bytes stay free.
    // The longest echo fits: kind and id take 8 bytes, 1000 words take 4000, the status 4 and a
    // sequence header 8, which makes 4020 of the 4096.
    uint8_t bytes[8 + 4096];
    WireWriter w;
    explicit Reply(const MarshallingContext& ctx) : w(ctx, bytes + 8, bytes + sizeof bytes) {}
};

// One constant context for the receiver thread and the workers alike; the language makes the first
// call's initialisation of the static thread-safe.
const MarshallingContext& plainContext()
{
    static const MarshallingContext ctx;
    return ctx;
}

} // namespace

XobaRemoteRequestServer::~XobaRemoteRequestServer() { join(); }

void XobaRemoteRequestServer::openHolds()
{
    // The flag changes under the mutex, so a held worker cannot miss the notify between testing
    // the flag and going to sleep. The flag is not reset: a hold call that comes later answers at
    // once.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdsOpen = true;
    m_holdCond.notify_all();
}

void XobaRemoteRequestServer::join()
{
    // Held workers wait without a time limit, so the holds must open before the joins below or
    // those would not return.
    openHolds();
    std::vector<std::thread> workers;
    {
        // The threads are moved out under the lock but joined without it, because a held worker
        // has to take m_mutex again to wake up. A second join() finds an empty list, so the
        // destructor may follow an explicit call.
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    for (std::thread& t : workers)
        t.join();
}

// Answers echo and error replies on the calling thread. The callback and hold calls only start a
// worker here and return true before their answer is sent.
bool XobaRemoteRequestServer::handleRequest(const IPCRequest& request)
{
    ++requests;
    WireReader in(plainContext(), request.data, request.data + request.size);
    bool sequenced = false;
    uint32_t seq = 0;
    uint32_t kind = in.u32();
    // The sequence header is recognised only on a channel bound with a high enough version;
    // otherwise the first word is taken as the message kind. A sequenced request gets its own seq
    // back in front of the reply.
    if (kind == XOBA_MSG_SEQUENCED && request.channel->getProtocolVersion() >= XOBA_SEQUENCE_VERSION) {
        sequenced = true;
        seq = in.u32();
        kind = in.u32();
    }
    const uint32_t id = in.u32();
    Reply reply(plainContext());
    if (sequenced) {
        reply.w.u32(XOBA_MSG_SEQUENCED);
        reply.w.u32(seq);
    }
    reply.w.u32(XOBA_MSG_CALL);
    reply.w.u32(id);
    if (id == kEchoCall) {
        const uint32_t n = in.u32();
        std::vector<uint32_t> words;
        // Testing in.ok() ends the loop when n claims more words than the frame holds. For n = 3
        // and the words 1, 2, 3 the reply carries 3, 2, 1 and then the status 0.
        for (uint32_t i = 0; i < n && in.ok(); ++i)
            words.push_back(in.u32());
        if (!in.ok() || words.size() > 1000) {
            reply.w.u32(3); // illegal argument
        } else {
            for (auto it = words.rbegin(); it != words.rend(); ++it)
                reply.w.u32(*it);
            reply.w.u32(0);
        }
    } else if (id == kCallbackCall && in.ok()) {
        const uint32_t value = in.u32();
        IChannel* channel = request.channel;
        // A copy of the reply's start, since reply lives on this stack frame and is gone when the
        // worker answers.
        std::vector<uint8_t> head(reply.bytes + 8, reply.w.cursor());
        // A callback that waits must not be sent from the receiver thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, channel, value, head] {
            uint8_t buf[8 + 256];
            WireWriter cb(plainContext(), buf + 8, buf + sizeof buf);
            cb.u32(XOBA_MSG_CALLBACK);
            cb.u32(4);
            cb.countedText("ping");
            cb.u32(value);
            OutgoingMessage msg{static_cast<uint32_t>(cb.size()), buf + 8};
            // Size 0 and a null pointer stand for no answer: if sendCall leaves them so, the reads
            // below fail and the caller gets the failure status.
            uint32_t size = 0;
            const uint8_t* data = nullptr;
            m_sender.sendCall(msg, channel, size, data);
            WireReader answer(plainContext(), data, data + size);
            // A sequenced answer has two more words, the seq and the real kind, before the
            // callback id; in a plain one the word just read was already the kind.
            if (size >= 4 && answer.u32() == XOBA_MSG_SEQUENCED) {
                answer.u32();
                answer.u32();
            }
            answer.u32(); // callback id
            const uint32_t result = answer.u32();
            std::vector<uint8_t> out(head);
            uint8_t tail[8];
            WireWriter t(plainContext(), tail, tail + 8);
            // The result comes before the status, as in the echo reply. An answer of 42 gives 42,
            // 0; an unreadable one gives 0, 7.
            t.u32(answer.ok() ? result : 0);
            t.u32(answer.ok() ? 0 : 7); // target not responding
            out.insert(out.end(), tail, tail + 8);
            m_responses.sendResponse({static_cast<uint32_t>(out.size()), out.data(), channel});
        });
        return true;
    } else if (id == kHoldCall) {
        IChannel* channel = request.channel;
        reply.w.u32(0);
        std::vector<uint8_t> out(reply.bytes + 8, reply.w.cursor());
        // Taken before the worker exists, so the channel outlives a disconnect while the call is
        // held; the worker releases it as its last step. The holding count also rises here, so it
        // is visible once handleRequest has returned.
        channel->retain();
        ++holding;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, channel, out] {
            {
                std::unique_lock<std::mutex> wait(m_mutex);
                // Waiting gives up m_mutex, so further requests can add workers while this one is
                // held.
                m_holdCond.wait(wait, [this] { return m_holdsOpen; });
            }
            m_responses.sendResponse({static_cast<uint32_t>(out.size()), out.data(), channel});
            --holding;
            channel->release();
        });
        return true;
    } else {
        reply.w.u32(2); // unknown command
    }
    return m_responses.sendResponse({static_cast<uint32_t>(reply.w.size()), reply.bytes + 8, request.channel});
}

void XobaRemoteRequestServer::connectionClosed(IChannel*) { ++closed; }

// m_requests and m_connectionCB are handed references or pointers to the members before them, so
// the order of declaration in the class matters.
XobaRemoteTestServer::XobaRemoteTestServer(uint32_t callTimeoutMs, size_t channelLimit)
    : m_sender(callTimeoutMs, &m_context), m_requests(m_sender, m_callReceiver),
      m_connectionCB(&m_context, &m_sender, &m_callReceiver, true),
      m_receiver(std::make_unique<IPCReceiver>(channelLimit))
{}

XobaRemoteTestServer::~XobaRemoteTestServer() { stop(); }

bool XobaRemoteTestServer::start(uint32_t firstPort, uint32_t lastPort)
{
    TCPIPConnection* listener = nullptr;
    if (firstPort == 0) {
        // Another process can take the free port before the listener binds it, hence up to 20
        // attempts, each with a new port.
        for (int i = 0; i < 20 && listener == nullptr; ++i) {
            const uint32_t p = freeLoopbackPort();
            listener = TCPIPConnection::createListener("127.0.0.1", p, p);
        }
    } else {
        listener = TCPIPConnection::createListener("127.0.0.1", firstPort, lastPort);
    }
    if (listener == nullptr)
        return false;
    // Asked from the listener, because with a range the port it got need not be firstPort.
    m_port = listener->getPort();
    if (!m_receiver->initialize(listener))
        return false;
    // Both callbacks are set before the receiver starts, so no frame or connection arrives without
    // a handler.
    m_receiver->setReceiveMessageCB(this);
    m_receiver->setUpdateConnectionCB(this);
    m_receiver->setPending();
    m_running = m_receiver->start();
    return m_running;
}

void XobaRemoteTestServer::stop()
{
    if (!m_running)
        return;
    // Cleared first, so a repeated stop(), such as the destructor's, does nothing. The sender is
    // aborted before the join because a worker may be waiting in sendCall, and the receiver stops
    // last, when the workers are done with their channels.
    m_running = false;
    m_sender.abort();
    m_requests.join();
    m_receiver->stop();
}

void XobaRemoteTestServer::receiveMessage(IChannel* channel, MessageBuffer& frame)
{
    ++frames;
    auto* info = static_cast<ChannelInfo*>(channel);
    // A channel without a connection is not bound yet. Its first valid frame must be the bind
    // frame; anything else is dropped without a reply and leaves the channel unbound.
    if (channel->getConnection() == nullptr) {
        WireReader in(plainContext(), frame.data(), frame.data() + frame.size());
        const uint32_t kind = in.u32();
        const uint32_t version = in.u32();
        if (!in.ok() || kind != kBindKind)
            return;
        // handleRequest later reads this version to decide whether sequence headers are accepted.
        channel->setProtocolVersion(version);
        // getConnection() hands the pointer back as void*, so it is stored as the IRequestServer
        // base and not as the derived type.
        info->setConnection(static_cast<IRequestServer*>(&m_requests));
        uint8_t reply[8];
        WireWriter w(plainContext(), reply, reply + 8);
        w.u32(kBindKind);
        w.u32(0);
        channel->send(8, reply);
        return;
    }
    m_connectionCB.handleMessage(static_cast<uint32_t>(frame.size()), frame.data(), channel);
}

void XobaRemoteTestServer::connectionAdded(IChannel*) { ++added; }

void XobaRemoteTestServer::connectionClosed(IChannel* channel)
{
    ++closed;
    // Channels that closed before they were bound are counted above but have no request server to
    // tell.
    if (channel->getConnection() != nullptr)
        m_connectionCB.connectionClosed(channel);
}

} // namespace pyxtest
