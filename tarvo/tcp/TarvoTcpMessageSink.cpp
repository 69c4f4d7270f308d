// Checks of what a TCP peer sends, the rewrite of its registrations and the
// channels through which the global instance reaches it.
#include "tarvo/tcp/TarvoTcpMessageSink.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/tcp/TarvoRpcAdapterTcp.h"
#include "tarvo/text/TarvoMessageText.h"

#include <condition_variable>
#include <exception>

namespace tarvo::impl {

using namespace tarvo::r0main;

namespace {

using N = U64JsonMemberName;
constexpr N kChannelId = N::make("channelId");
constexpr N kInstName = N::make("instName");
constexpr N kUniquify = N::make("uniquify");
constexpr N kAInstId = N::make("aInstId");
constexpr N kTargetInstId = N::make("targetInstId");
constexpr N kSendIntegersAsObjects = N::make("__sendIntegersAsObjects");
constexpr uint64_t kNone = ~uint64_t{0};
using u64json::kLow48;
using u64json::kNotificationKind;
using u64json::kRequestKind;
using u64json::kResponseKind;
const char* const kIncoming = "TarvoRpcAdapterTcp::handleIncomingMessage(): ";

std::vector<uint64_t> errorResponse(uint64_t requestId, int32_t code, const std::string& text)
{
    TarvoU64JsonWriter w;
    writeErrorResponse(w, requestId, code, text);
    return std::vector<uint64_t>(w.begin, w.end);
}

TarvoLogger& loggerOf(TarvoRpcAdapterTcp& adapter, TarvoGlobalInstance& gi)
{
    return adapter.getLogger() ? *adapter.getLogger() : gi.logger;
}

// A line that a message of the peer caused, written as the connection's
// other such lines are (naming it, each kind counted past a few): written
// once per message, a peer's flood of refused requests wrote more log than
// it sent.
void peerLine(TarvoRpcAdapterTcp& adapter, TarvoGlobalInstance& gi, TarvoFramingLog::Level level,
              const std::string& text)
{
    if (adapter.getLogger())
        adapter.logPeerLine(level, kIncoming, text);
    else if (level == TarvoFramingLog::warning)
        tarvo_log_warning(gi.logger, "%s%s", kIncoming, text.c_str());
    else
        tarvo_log_error(gi.logger, "%s%s", kIncoming, text.c_str());
}

} // namespace

// The channel entry of one connection. Were the adapter itself registered
// as a plain interface channel, a sender that looked the channel up just
// before the connection went would call a destroyed adapter. Senders
// reach the adapter through this entry while it is attached; detaching waits
// until no sender is inside, so the adapter can then be destroyed, and a
// request that comes later is answered E_not_connected. Entering is counted,
// not locked, so a delivery that comes back to the same channel on the same
// thread is fine.
class TarvoTcpChannel : public TarvoChannelRegistry::ChannelEntry, public TarvoInterface {
public:
    TarvoTcpChannel(TarvoRpcAdapterTcp* a, std::string info, TarvoGlobalInstance& globalInstance)
        : ChannelEntry(std::move(info), nullptr), adapter(a), gi(globalInstance)
    {}
    TarvoInterface* getInterface() override { return this; }

    void tarvoHandleMessage(const uint64_t* message) override
    {
        TarvoRpcAdapterTcp* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            target = adapter;
            if (target)
                ++inside;
        }
        if (!target) {
            // The connection is gone: a request is answered at once.
            if ((message[0] >> 56) == kRequestKind && (message[0] & kLow48) >= 3) {
                const std::vector<uint64_t> r = errorResponse(
                    message[1], E_not_connected, "Tarvo TCP client/server is not connected to a server/client.");
                gi.tarvoHandleMessage(r.data());
            }
            return;
        }
        struct Leave {
            TarvoTcpChannel& c;
            ~Leave()
            {
                std::lock_guard<std::mutex> lock(c.mutex);
                if (--c.inside == 0)
                    c.left.notify_all();
            }
        } leave{*this};
        target->tarvoHandleMessage(message);
    }

    void detach()
    {
        std::unique_lock<std::mutex> lock(mutex);
        adapter = nullptr;
        left.wait(lock, [&] { return inside == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable left;
    uint64_t inside = 0;
    TarvoRpcAdapterTcp* adapter;
    TarvoGlobalInstance& gi;
};

TarvoGlobalInstanceSink::TarvoGlobalInstanceSink(TarvoGlobalInstance& globalInstance) : gi(globalInstance) {}

TarvoGlobalInstanceSink::~TarvoGlobalInstanceSink() = default;

bool TarvoGlobalInstanceSink::isInProcessOnly(const std::string& method)
{
    return TarvoFunctionReachTable::reachOf(method) != TarvoFunctionReach::anyChannel;
}

uint64_t TarvoGlobalInstanceSink::openChannel(TarvoRpcAdapterTcp& adapter, const std::string& connectionInfo)
{
    auto channel = std::make_shared<TarvoTcpChannel>(&adapter, connectionInfo, gi);
    const uint64_t id = gi.channelRegistry.add(channel);
    std::lock_guard<std::mutex> lock(channelsLock);
    channels[&adapter] = std::move(channel);
    return id;
}

void TarvoGlobalInstanceSink::closeChannel(TarvoRpcAdapterTcp& adapter)
{
    std::shared_ptr<TarvoTcpChannel> channel;
    {
        std::lock_guard<std::mutex> lock(channelsLock);
        const auto it = channels.find(&adapter);
        if (it == channels.end())
            return;
        channel = std::move(it->second);
        channels.erase(it);
    }
    // First no sender reaches the adapter; then the instances registered
    // over it go, and the requests still in flight to them are answered.
    // Both are the connection's last messages: its unregistrations and
    // those answers wait in the queue behind what it sent before it closed.
    channel->detach();
    try {
        tarvo::r0main::TarvoQueuedBytesScope last(adapter.queuedBytes);
        gi.unregisterChannel(adapter.channelId);
    } catch (const std::exception& e) {
        tarvo_log_error(loggerOf(adapter, gi), "TarvoRpcAdapterTcp: removing channel %llu: %s\n",
                        static_cast<unsigned long long>(adapter.channelId), e.what());
    }
}

void TarvoGlobalInstanceSink::deliverLocalMessage(const uint64_t* words)
{
    try {
        gi.tarvoHandleMessage(words);
    } catch (const std::exception& e) {
        tarvo_log_error(gi.logger, "TarvoRpcAdapterTcp: delivering a local response: %s\n", e.what());
    }
}

bool TarvoGlobalInstanceSink::ownedByConnection(uint64_t instId, const TarvoRpcAdapterTcp& adapter)
{
    return adapter.channelId != kNone && gi.getInstanceChannelId(instId) == adapter.channelId;
}

uint64_t TarvoGlobalInstanceSink::notifierOf(const TarvoRpcAdapterTcp& adapter)
{
    if (adapter.channelId == kNone)
        return kNone;
    for (const uint64_t id : gi.getInstanceIds())
        if (gi.getInstanceChannelId(id) == adapter.channelId)
            return id;
    return kNone;
}

TarvoIncomingOutcome TarvoGlobalInstanceSink::refuse(TarvoRpcAdapterTcp& adapter, const uint64_t* words,
                                                     int32_t code, const std::string& text)
{
    peerLine(adapter, gi, TarvoFramingLog::warning, "Refused: " + text + "\n");
    if ((words[0] >> 56) == kRequestKind) {
        const std::vector<uint64_t> r = errorResponse(words[1], code, text);
        adapter.tarvoHandleMessage(r.data());
    }
    return TarvoIncomingOutcome{code, text};
}

TarvoIncomingOutcome TarvoGlobalInstanceSink::handleIncomingMessage(TarvoRpcAdapterTcp& adapter,
                                                                    const uint64_t* words, uint64_t count)
{
    TarvoLogger& log = loggerOf(adapter, gi);
    const TarvoIncomingOutcome malformed{E_malformatted_request, "Ignoring malformatted message."};
    if (count < 3 || (words[0] >> 60) != 0xE || (words[0] & kLow48) != count) {
        peerLine(adapter, gi, TarvoFramingLog::error, "Ignoring malformatted message.\n");
        return malformed;
    }
    if (adapter.verbose >= 3)
        tarvo_log_info(log, "TarvoRpcAdapterTcp::handleIncomingMessage(message=%s)\n",
                       messageToString(words, count, compactJson).c_str());
    const unsigned kind = static_cast<unsigned>(words[0] >> 56);
    try {
        if (kind == kResponseKind) {
            // The adapter passes only answers to requests in flight on it.
            gi.tarvoHandleMessage(words);
            return {};
        }
        if (kind == kRequestKind || kind == kNotificationKind)
            return handleRequest(adapter, words);
        peerLine(adapter, gi, TarvoFramingLog::error, "Ignoring malformatted message.\n");
        return malformed;
    } catch (const TarvoErrorException& e) {
        peerLine(adapter, gi, TarvoFramingLog::error, e.toString() + "\n");
        answerFailure(adapter, words, e.errorCode, e.getMessage());
        return TarvoIncomingOutcome{e.errorCode, e.getMessage()};
    } catch (const std::exception& e) {
        peerLine(adapter, gi, TarvoFramingLog::error, std::string(e.what()) + "\n");
        answerFailure(adapter, words, E_internal_error, e.what());
        return TarvoIncomingOutcome{E_internal_error, e.what()};
    }
}

// A request that failed here is answered, so its sender does not wait for
// ever; through the routing when the caller is this connection's (which also
// ends the request's in-flight entry), else straight back.
void TarvoGlobalInstanceSink::answerFailure(TarvoRpcAdapterTcp& adapter, const uint64_t* words, int32_t code,
                                            const std::string& text) noexcept
{
    if ((words[0] >> 56) != kRequestKind)
        return;
    try {
        const std::vector<uint64_t> r = errorResponse(words[1], code, text);
        if (ownedByConnection(words[1] >> 32, adapter))
            gi.tarvoHandleMessage(r.data());
        else
            adapter.tarvoHandleMessage(r.data());
    } catch (const std::exception& e) {
        tarvo_log_error(loggerOf(adapter, gi), "%s%s\n", kIncoming, e.what());
    }
}

TarvoIncomingOutcome TarvoGlobalInstanceSink::handleRequest(TarvoRpcAdapterTcp& adapter, const uint64_t* words)
{
    std::string method;
    {
        // Reads the header only; a malformed one is refused below.
        std::unique_ptr<TarvoReceivedRequest> request;
        try {
            request = std::make_unique<TarvoReceivedRequest>(words);
        } catch (const TarvoErrorException& e) {
            return refuse(adapter, words, E_malformatted_request, e.getMessage());
        }
        method = request->method;
    }
    const uint64_t target = words[2];
    uint64_t caller = words[1] >> 32;
    if (target == 0 && method == "instanceRegistry_registerInstance")
        return passRegistration(adapter, words);
    if (isInProcessOnly(method))
        return refuse(adapter, words, E_function_not_supported_by_instance,
                      "Function '" + method + "' is not available over TCP connections");
    // A notification need not name its caller: JSON-RPC text has no id for
    // it, so its id word is 0. Read as caller 0 it would be refused (no peer
    // registers instance 0), and no peer could notify at all; the connection
    // knows who registered over it, and the id word is given that caller.
    std::vector<uint64_t> named;
    if ((words[0] >> 56) == kNotificationKind && caller == 0) {
        caller = notifierOf(adapter);
        if (caller == kNone)
            return refuse(adapter, words, E_unknown_instance_id,
                          "Notification '" + method + "' from a connection without a registered instance");
        named.assign(words, words + (words[0] & kLow48));
        named[1] = (caller << 32) | (words[1] & 0xFFFFFFFFu);
        words = named.data();
    }
    if (!ownedByConnection(caller, adapter))
        return refuse(adapter, words, E_unknown_instance_id,
                      "Caller instance id " + std::to_string(caller) + " is not registered over this connection");
    const bool unregisters = target == 0 && method == "instanceRegistry_unregisterInstance";
    if (method == "instance_registerProxyFunction" || unregisters) {
        TarvoReceivedRequest request(words);
        uint64_t other = method == "instance_registerProxyFunction" ? caller : kNone;
        if (method == "instance_registerProxyFunction")
            (void)tarvo_read_optional_argument(request, kTargetInstId, other);
        else
            readMandatoryU64Argument(request, kAInstId, other);
        if (!ownedByConnection(other, adapter))
            return refuse(adapter, words, E_unknown_instance_id,
                          "Instance id " + std::to_string(other) + " is not registered over this connection");
    }
    gi.tarvoHandleMessage(words);
    return {};
}

TarvoIncomingOutcome TarvoGlobalInstanceSink::passRegistration(TarvoRpcAdapterTcp& adapter, const uint64_t* words)
{
    if ((words[0] >> 56) != kRequestKind) {
        const std::string text =
            "instanceRegistry_registerInstance sent as a notification cannot be answered; ignored.";
        peerLine(adapter, gi, TarvoFramingLog::error, text + "\n");
        return TarvoIncomingOutcome{E_malformatted_request, text};
    }
    const uint64_t caller = words[1] >> 32;
    if (caller != 0 && !ownedByConnection(caller, adapter))
        return refuse(adapter, words, E_unknown_instance_id,
                      "Caller instance id " + std::to_string(caller) + " is not registered over this connection");
    TarvoReceivedRequest request(words);
    bool asObjects = adapter.sendIntegersAsObjects;
    if (readOptionalBoolArgument(request, kSendIntegersAsObjects, asObjects))
        adapter.sendIntegersAsObjects = asObjects;
    // Argument errors are answered here: the registration itself would
    // answer them to instance 0, as the caller has no instance yet.
    std::string name;
    readMandatoryStringArgument(request, kInstName, name);
    bool uniquify = false;
    (void)readOptionalBoolArgument(request, kUniquify, uniquify);
    if (isReservedInstanceName(name))
        return refuse(adapter, words, E_invalid_instName, "Instance names below \"framework\" are reserved");

    // The same request with instId first and this connection's channel.
    TarvoRequest rewritten;
    // The request header's params start with instId, the target (0).
    rewritten.beginRequest(request.method, words[2]);
    {
        auto params = rewritten.params();
        TarvoU64JsonWriter& w = rewritten.message;
        const TarvoU64JsonReader::ObjectReader& object = request.header.params;
        const uint64_t* p = object.firstMember;
        const uint64_t* end = object.objectEnd;
        bool hadChannel = false;
        for (uint64_t i = 0; i < object.memberCount && p < end; ++i) {
            TarvoU64JsonReader r(p, end);
            std::string member;
            r.readString(member, true);
            const uint64_t* value = r.pos;
            if (value >= end)
                throw TarvoErrorU64JsonEncodingError("Out of data.");
            r.skipValue();
            const uint64_t* next = r.pos;
            if (member == "channelId") {
                params.member(kChannelId, adapter.channelId);
                hadChannel = true;
            } else if (member != "instId") {
                for (const uint64_t* q = p; q < next; ++q)
                    w.putWord(*q);
                params.countMember();
            }
            p = next;
        }
        if (!hadChannel)
            params.member(kChannelId, adapter.channelId);
    }
    rewritten.message.begin[1] = words[1];
    rewritten.open.isNotification = false;
    finishRequest(rewritten.open);
    gi.tarvoHandleMessage(rewritten.message.begin);
    return {};
}

} // namespace tarvo::impl
