// One Tarvo connection over TCP: the text handshake that picks a wire format,
// and the framing of whole messages in that format in both directions.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/protocol/TarvoInterface.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/tcp/TarvoTcpMessageSink.h"
#include "tarvo/tcp/TarvoTcpSocket.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::impl {

struct WebSocketFrame;

// Wire formats; the number is also the bit in formatsSupportedByPeer.
enum TarvoRpcFormat : uint32_t {
    TarvoU64Json = 0,
    TarvoCbor = 1,
    TarvoJson = 2,
    JsonRpcOverHttp = 3,
    WebSocketTarvoU64Json = 4,
    WebSocketTarvoJson = 5,
};

// Largest message accepted from a peer in any form, and largest handshake
// header; beyond them the bytes are refused, never buffered or allocated.
inline constexpr uint64_t kTarvoMaxMessageBytes = uint64_t{256} << 20;
inline constexpr uint64_t kTarvoMaxHandshakeBytes = 16384;
// A peer that has not completed its opening request by then is dropped.
inline constexpr int32_t kTarvoHandshakeTimeoutMs = 10000;

// The RFC 6455 (4.2.2) Sec-WebSocket-Accept value for key; empty when SHA-1
// is not available.
PYX_EXPORT std::string computeWebSocketAcceptKey(const std::string& key);
// True for an Origin header value naming a loopback host (localhost,
// 127.0.0.0/8, [::1]) over http or https.
PYX_EXPORT bool isLoopbackOrigin(const std::string& origin);

// Neither socket, socket set nor sink is owned; they must outlive the adapter.
class PYX_EXPORT TarvoRpcAdapterTcp : public tarvo::r0main::TarvoInterface {
public:
    enum State : uint32_t { handshaking = 0, connected = 1, disconnected = 2 };
    enum Role : uint32_t { roleNone = 0, client = 1, server = 2 };

    // Reads TARVO_TCP_SEND_BUFFER_LIMIT; starts disconnected.
    TarvoRpcAdapterTcp(TarvoTcpSocket* socket, TarvoTcpSocketSet* socketSet, TarvoTcpMessageSink* sink,
                       uint32_t verbose, tarvo::r0main::TarvoLogger* logger);
    // Removes the adapter's channel (and the instances registered over it).
    ~TarvoRpcAdapterTcp() override;

    // Registers the channel of a connected socket with the sink, under the
    // socket's connection info; channelId stays all ones otherwise.
    void attachChannel();

    // Server side of an accepted, connected socket: waits for the opening
    // request, for at most handshakeTimeoutMs.
    void startServerHandshake();
    // Milliseconds until the handshake times out (0 when it has), or -1 when
    // not handshaking: the owner's wait must end by then.
    int32_t handshakeTimeLeftMs() const;

    // Sends one message in the negotiated form; a request on a socket that
    // is down is answered at once with E_not_connected through the sink.
    // TarvoInternalError "Error converting from U64JSON to JSON." when a JSON
    // form cannot render the message.
    void tarvoHandleMessage(const uint64_t* message) override;

    // Parses the handshake header at the front of the receive buffer.
    // E_ok or E_not_compatible; errorResponse is then the server's answer
    // (server) or the received header (client).
    TarvoErrorCode parseHeader(std::string& errorResponse);
    void parseHeaderLines(const std::vector<std::string>& lines, const std::string& firstToken);
    // One server handshake step; runs while handshaking.
    void tryToEstablishConnectionFromServerSide();
    // The whole client handshake on a connected socket, at most timeoutMs.
    TarvoErrorCode handshakeClient(std::string& errorMessage, int32_t timeoutMs);

    // Cuts every complete message off the receive buffer and delivers it.
    void handleIncomingMessages();
    // One send attempt; blocks in 20 ms steps while more than
    // sendBufferLimit bytes are pending.
    void flushSendData();
    // RFC 6455 5.5.1: a close frame with the status code and reason, then
    // the socket is closed.
    void closeWebSocket(uint16_t statusCode, const std::string& reason);
    // Answers every request still in flight with E_not_connected through the
    // sink, once; for a connection found lost.
    void cancelInFlightRequests();
    // One per-connection step of a server: handshake, send and receive.
    void processEventsServer();

    State getState() const { return state; }
    uint32_t getEffectiveSendingFormat() const { return effectiveSendingFormat; }
    TarvoTcpSocket* getSocket() const { return socket; }
    tarvo::r0main::TarvoLogger* getLogger() const { return logger; }
    // Ids of requests sent and not yet answered, in sending order.
    std::vector<uint64_t> getInFlightRequestIds();

    uint64_t sendBufferLimit;
    // Written by the events thread, read by senders on any thread.
    std::atomic<State> state{disconnected};
    Role role = roleNone;
    uint32_t preferredFormat = TarvoU64Json;
    std::atomic<uint32_t> effectiveSendingFormat{TarvoU64Json};
    uint64_t formatsSupportedByPeer = 0;
    uint32_t verbose;
    std::string webSocketAcceptKey;
    uint64_t channelId = ~uint64_t{0};
    int32_t handshakeTimeoutMs = kTarvoHandshakeTimeoutMs;
    // JSON output writes 64-bit numbers in their split object form; set by
    // the events thread, read by senders.
    std::atomic<bool> sendIntegersAsObjects{false};

private:
    // Sends what is queued and waits up to a second for it to leave, then closes.
    void drainAndClose();
    void rejectHandshake(const std::string& answer);
    void deliverBytesAsWords(std::string_view payload);
    void deliverJson(std::string_view text, bool answerHttp);
    void sendHttpAnswer(const std::string& answer);
    // Each returns the bytes to consume; 0 means wait for more.
    uint64_t cutRawMessage(std::string_view data);
    uint64_t cutHttpMessage(std::string_view data);
    uint64_t skipGarbage(std::string_view data, std::initializer_list<std::string_view> markers);
    void setPending(int kind, uint64_t offset, uint64_t length);
    void handleWebSocketFrames(const WebSocketFrame& first);

    TarvoTcpSocket* socket;
    TarvoTcpSocketSet* socketSet;
    TarvoTcpMessageSink* sink;
    tarvo::r0main::TarvoLogger* logger;
    std::mutex inFlightLock;
    std::vector<uint64_t> inFlightRequestIds;
    // Where the last cut found its message in the data it was given.
    int pendingKind = 0;
    uint64_t pendingOffset = 0;
    uint64_t pendingLength = 0;
    std::string pendingAnswer;
    int64_t handshakeStartMs = 0;
};

} // namespace tarvo::impl
