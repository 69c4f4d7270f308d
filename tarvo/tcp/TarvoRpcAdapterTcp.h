// One Tarvo connection over TCP: the socket shell around TarvoFramingParser,
// which sends what the parser answers and delivers what it cuts.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/protocol/TarvoInterface.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/tcp/TarvoFramingParser.h"
#include "tarvo/tcp/TarvoTcpMessageSink.h"
#include "tarvo/tcp/TarvoTcpSocket.h"
#include "tarvo/tcp/TarvoTcpTotals.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::impl {

// Neither socket, socket set nor sink is owned; they must outlive the adapter.
class PYX_EXPORT TarvoRpcAdapterTcp : public tarvo::r0main::TarvoInterface {
public:
    enum State : uint32_t { handshaking = 0, connected = 1, disconnected = 2 };
    enum Role : uint32_t { roleNone = 0, client = 1, server = 2 };

    // Reads TARVO_TCP_SEND_BUFFER_LIMIT, TARVO_TCP_QUEUE_LIMIT,
    // TARVO_TCP_STREAM_QUEUE_LIMIT and TARVO_TCP_SYNC_EVENT_TIMEOUT; starts disconnected.
    TarvoRpcAdapterTcp(TarvoTcpSocket* socket, TarvoTcpSocketSet* socketSet, TarvoTcpMessageSink* messageTarget,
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
    // The same for everything the events thread must act on in time: the
    // handshake, a synchronous event's answer, a connection to be closed.
    int32_t timeLeftMs();
    // For the events thread: closes the connection, with an error line that
    // names it and why, when its held output passed a bound or a
    // synchronous event went unanswered for too long. True when it did.
    bool closeIfOverBounds();

    // Sends one message in the negotiated form; a request on a socket that
    // is down is answered at once with E_not_connected through the sink.
    // TarvoInternalError "Error converting from U64JSON to JSON." when a JSON
    // form cannot render the message.
    void tarvoHandleMessage(const uint64_t* message) override;

    // Parses the handshake header at the front of the receive buffer (the
    // caller has seen its blank line, or more than kTarvoMaxHandshakeBytes),
    // consumes it (a server keeps an accepted POST, the first message) and
    // chooses effectiveSendingFormat. E_ok, or E_not_compatible with
    // errorResponse the answer to send (server) or the received header (client).
    TarvoErrorCode parseHeader(std::string& errorResponse);
    // The header lines after the start line, whose first token is given:
    // sets formatsSupportedByPeer and, for a server's WebSocket upgrade,
    // webSocketAcceptKey.
    void parseHeaderLines(std::string_view header, const std::string& firstToken);
    // One server handshake step; runs while handshaking.
    void tryToEstablishConnectionFromServerSide();
    // The whole client handshake on a connected socket, at most timeoutMs.
    TarvoErrorCode handshakeClient(std::string& errorMessage, int32_t timeoutMs);

    // Cuts every complete message off the receive buffer and delivers it.
    void handleIncomingMessages();
    // One whole message of count words received: checked (a message whose
    // header disagrees with count is dropped), a response taken off the
    // requests in flight, and handed to the sink, whose outcome it returns.
    TarvoIncomingOutcome handleIncomingMessage(const uint64_t* words, uint64_t count);
    // One send attempt, then as much held output as fits below
    // sendBufferLimit moves on to the socket. Never waits for the peer.
    void flushSendData();
    // For the receiving thread: one send attempt; true while the output is
    // still above sendBufferLimit or the messages of this connection waiting
    // in another thread's queue are above their bound, and until then the
    // socket set does not wait for this socket's input.
    bool holdBackInput();
    // Held back by its queued messages: the owner steps it when woken, since
    // the socket itself may never become ready meanwhile.
    // So is one whose HTTP input waits for the answers before it (below).
    bool heldByQueue() const { return queueHeld || httpTurnsHeld; }
    // Held back by the queued messages of all connections together: nothing
    // tells when they have drained, so the owner looks again soon.
    bool heldByQueueTotal() const { return queueHeld && queueTotalHeld; }
    // Bytes the next step may read: none while input read earlier is still
    // uncut (the cutting stopped at a bound), so input cannot pile up.
    uint64_t readAllowance(uint64_t step) const { return inputLeftUncut ? 0 : step; }
    // RFC 6455 5.5.1: a close frame with the status code and reason, then
    // the socket is closed.
    void closeWebSocket(uint16_t statusCode, const std::string& reason);
    // Answers every request still in flight with E_not_connected through the
    // sink, once; for a connection found lost.
    void cancelInFlightRequests();
    // One per-connection step of a server: handshake, send and receive.
    void processEventsServer();
    // One per-connection step of a service client: send and receive; a
    // connection found lost has its requests in flight answered.
    void processEventsClient();

    // One line that the peer's input caused (prefix, then the connection,
    // then text): each kind of line (prefix and the text up to its first
    // digit or line end) is written kPeerLinesShown times per connection,
    // then counted, with a line of the count at each power of ten and a last
    // one when the connection goes. A peer sending junk would otherwise make
    // the host write more log than it sent (two lines per 6 bytes).
    // Also for the sink's lines about this connection's messages; any thread.
    void logPeerLine(TarvoFramingLog::Level level, const char* prefix, const std::string& text);

    State getState() const { return state; }
    uint32_t getEffectiveSendingFormat() const { return effectiveSendingFormat; }
    TarvoTcpSocket* getSocket() const { return socket; }
    tarvo::r0main::TarvoLogger* getLogger() const { return logger; }
    // Ids of requests sent and not yet answered, in sending order.
    std::vector<uint64_t> getInFlightRequestIds();
    // Bytes of messages held back while the socket's output is above
    // sendBufferLimit.
    uint64_t heldOutputSize();
    // The output this connection holds (pending on the socket and held
    // back), brought up to date in outputTotal; returns it.
    uint64_t refreshOutputShare();

    uint64_t sendBufferLimit;
    // Written by the events thread, read by senders on any thread.
    std::atomic<State> state{disconnected};
    Role role = roleNone;
    uint32_t preferredFormat = TarvoU64Json;
    std::atomic<uint32_t> effectiveSendingFormat{TarvoU64Json};
    uint64_t formatsSupportedByPeer = 0;
    // Server side: the Sec-WebSocket-Accept value for the client's key.
    std::string webSocketAcceptKey;
    uint32_t verbose;
    uint64_t channelId = ~uint64_t{0};
    int32_t handshakeTimeoutMs = kTarvoHandshakeTimeoutMs;
    // JSON output writes 64-bit numbers in their split object form; set by
    // the events thread, read by senders.
    std::atomic<bool> sendIntegersAsObjects{false};
    // This connection's messages waiting in another thread's queue (the
    // engine's); bound from TARVO_TCP_QUEUE_LIMIT, default 16 MiB. Draining
    // below the bound wakes the socket set.
    const std::shared_ptr<tarvo::r0main::TarvoQueuedBytes> queuedBytes;
    // Bytes of one event stream's messages that may be held while the
    // socket's output is above sendBufferLimit; all held messages together
    // may take four times this. Past either the connection is closed.
    uint64_t streamQueueLimit;
    // How long a synchronous event waits for its answer before the
    // connection is closed (which answers it with E_not_connected).
    uint64_t syncEventTimeoutMs;
    // The output of all connections of the owner, or null; set before the
    // channel is attached and outlives the adapter.
    TarvoOutputTotal* outputTotal = nullptr;
    // The queued messages of all connections of the owner, or null; used on
    // the receiving thread only.
    TarvoQueueTotal* queueTotal = nullptr;

private:
    // Sends what is queued and closes; what cannot leave at once is sent by
    // the owner's later steps (continueLinger) for up to kTarvoCloseLingerMs.
    // The state is disconnected from here on.
    void closeAfterOutput();
    // For a step of the owner: true while the last output is leaving, and
    // the socket is closed once it has left or the time is up.
    bool continueLinger();
    // Sends answer, then closes (closeAfterOutput): a refused handshake, an
    // HTTP request too large to find the next one behind it.
    void refuseAndClose(const std::string& answer);
    TarvoIncomingOutcome deliverBytesAsWords(std::string_view payload);
    // The HTTP answer to a notification or response that was not passed on.
    static std::string httpRefusal(const TarvoIncomingOutcome& outcome);
    void deliverJson(std::string_view text, bool answerHttp);
    // Answers a JSON object that is no request but has an "id" (idText, its
    // JSON text) with E_malformatted_request carrying that id, in JSON text
    // whatever the negotiated form: a U64JSON message has no place for an id
    // that is no number.
    void answerMalformedRequest(const std::string& idText, const std::string& why);
    // Queues an HTTP answer made on the spot, in its turn.
    void sendHttpAnswer(const std::string& answer);
    // A server's HTTP connection: the request passed on next takes a turn,
    // which its response fills (takeHttpTurnLocked).
    void beginHttpTurn(uint64_t requestId);
    // Fills the turn of the response to requestId (the first open one of
    // that id), or adds an answer made on the spot (no requestId; closes for
    // the 431), then queues the answers whose turn has come. False when the
    // response has no turn (it is sent as any other message). heldLock held.
    bool takeHttpTurnLocked(std::optional<uint64_t> requestId, std::string& bytes, bool closes);
    // True while a server's HTTP input is not read: the answers waiting for
    // their turn passed their bound, or the 431 waits for its turn or is due.
    bool httpInputHeld();
    void writeLogs(const std::vector<TarvoFramingLog>& logs);
    // The parser for the negotiated format, made on first use.
    TarvoFramingParser& framingParser();

    // Queues one message's bytes behind those held, or on the socket when
    // nothing is held and its output is within sendBufferLimit.
    // httpAnswer: an HTTP answer made on the spot, sent in its turn.
    void queueOutput(const uint64_t* message, std::string bytes, bool httpAnswer = false);
    // The part of queueOutput under heldLock: on the socket, or held;
    // classified when stream is the message's already.
    void appendOutputLocked(const uint64_t* message, bool classified, std::pair<uint64_t, uint64_t> stream,
                            std::string bytes);
    // Moves held messages to the socket while its output is within the limit.
    void moveHeldOutput();
    // True while this connection's queued messages keep it from being read:
    // above its own bound, or some of them queued while those of all
    // connections are above theirs (a connection with none queued may
    // always add one, so no peer is starved by the others).
    bool queueBehind();
    // Marks the connection for closing by the events thread; heldLock held.
    void requestCloseLocked(std::string reason);

    // An event stream: its owning instance and its id; all ones for none.
    using StreamKey = std::pair<uint64_t, uint64_t>;
    struct HeldMessage {
        StreamKey stream;
        std::string bytes;
    };
    struct SyncWait {
        uint64_t requestId;
        uint64_t instance;
        uint64_t stream;
        int64_t deadlineMs;
    };

    TarvoTcpSocket* socket;
    TarvoTcpSocketSet* socketSet;
    TarvoTcpMessageSink* messageTarget;
    tarvo::r0main::TarvoLogger* logger;
    // Lock order: inFlightLock and heldLock are never held together.
    // - heldLock: held while taking the socket's sendLock (a leaf), the
    //   logger's lock (a leaf) and while waking the socket set.
    // - inFlightLock: a leaf, except in cancelInFlightRequests, which holds
    //   it while the sink hands the cancellation answers to local callers
    //   (the global instance's locks); those never call back into this
    //   adapter's sending.
    std::mutex inFlightLock;
    std::vector<uint64_t> inFlightRequestIds;
    // Synchronous events sent and not yet answered; under inFlightLock.
    std::vector<SyncWait> syncWaits;
    // Taken before the socket's send lock.
    std::mutex heldLock;
    std::deque<HeldMessage> held;
    std::map<StreamKey, uint64_t> heldPerStream;
    uint64_t heldBytes = 0;
    // This connection's share last added to outputTotal; under heldLock.
    uint64_t outputShare = 0;
    // Set once by a sender; the events thread closes the connection.
    std::atomic<bool> closeRequested{false};
    // Set by the events thread once the connection is closing after its
    // last output (closeAfterOutput); senders drop what they send from then on.
    std::atomic<bool> lingering{false};
    int64_t lingerUntilMs = 0;
    std::string closeReason;
    // Used by the thread that receives alone.
    std::optional<TarvoFramingParser> parser;
    int64_t handshakeStartMs = 0;
    // A server's greeting for the format parseHeader chose.
    std::string handshakeAnswer;
    bool queueHeld = false;
    bool queueTotalHeld = false;
    bool inputLeftUncut = false;
    // How often each kind of line caused by the peer came (logPeerLine).
    struct PeerLineCount {
        std::string head; // the text up to its first digit or line end
        TarvoFramingLog::Level level;
        uint64_t seen = 0;
        uint64_t reported = 0; // seen when the last count line was written
    };
    std::mutex peerLinesLock;
    std::map<std::string, PeerLineCount> peerLines;
    // The connection the lines name, kept from the first one, since a socket
    // that closed names none.
    std::string peerName;
    // A server's HTTP answers in the order of the requests
    // (takeHttpTurnLocked); under heldLock. The input is held back while
    // kMaxHttpTurns turns are open or more than sendBufferLimit bytes of
    // answers wait for theirs.
    struct HttpTurn {
        uint64_t requestId;
        bool answered;
        bool closes; // the 431: nothing follows it
        std::string bytes;
    };
    static constexpr size_t kMaxHttpTurns = 4096;
    std::deque<HttpTurn> httpTurns;
    uint64_t httpTurnBytes = 0;
    // The 431 has been queued in its turn: the events thread closes the
    // connection once the answers before it have left the held output.
    std::atomic<bool> httpCloseDue{false};
    // Used by the receiving thread: the input waits for HTTP turns.
    bool httpTurnsHeld = false;
};

} // namespace tarvo::impl
