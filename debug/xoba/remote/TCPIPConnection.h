// One TCP connection of the remote XOBA transport: listener, accepted debugger
// connection or client connection, with its send lock and receive buffer.
#pragma once

#include "debug/xoba/remote/FrameAssembler.h"
#include "debug/xoba/remote/MessageBuffer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class TCPIPConnection {
public:
    static constexpr size_t kDefaultReceiveBuffer = 0x80000;

    // No descriptor, port 0, a zeroed receive buffer of kDefaultReceiveBuffer bytes.
    TCPIPConnection();
    // Takes the descriptor over; the receive buffer starts empty.
    TCPIPConnection(int descriptor, const std::string& host, uint32_t port, uint32_t channelId, bool polling);
    // The target gets a copy of the receive buffer; the source is reset to
    // the default state. The send lock is not moved.
    TCPIPConnection(TCPIPConnection&& other) noexcept;
    TCPIPConnection& operator=(TCPIPConnection&& other) noexcept;
    TCPIPConnection(const TCPIPConnection&) = delete;
    TCPIPConnection& operator=(const TCPIPConnection&) = delete;
    ~TCPIPConnection();

    // A TCP socket with TCP_NODELAY and a 30 s receive time-out.
    bool createSocket(bool nonBlocking);
    // Binds the first free port of [firstPort, lastPort] on host and listens;
    // null (with an error line) when none is free or host does not resolve.
    static TCPIPConnection* createListener(const std::string& host, uint32_t firstPort, uint32_t lastPort);
    // The next waiting connection with a new channel id, or null.
    TCPIPConnection* accept();
    // One connect() to host:port; reads no greeting.
    bool connectOnce(const std::string& host, uint32_t port);

    // Exactly length bytes, or false.
    bool rawSend(const void* data, size_t length);
    bool rawReceive(void* data, size_t length);

    // Length word and payload, both under the send lock. Blocks until the
    // socket took both (the client side's form).
    bool sendMessage(const mdlapi::MessageBuffer& frame);

    // The server side's form, which never waits for the peer: what the
    // socket does not take at once is kept, in order, and written by
    // flushPending() once the socket can take more. Queued: nothing was
    // kept before, so whoever writes the kept bytes must be told; Appended:
    // bytes were kept already (decided under the send lock, so a flush that
    // empties the queue at the same moment cannot be missed). Overflow:
    // keeping the rest would hold more than limit bytes; nothing of it is
    // kept and the caller closes the connection. Failed: the socket refused
    // the bytes.
    enum class SendResult { Sent, Queued, Appended, Overflow, Failed };
    // The kept bytes count towards the bound of all debuggers together
    // (XOBAHeldBytes); overTotal (when given) tells that they passed it.
    SendResult sendQueued(const mdlapi::MessageBuffer& frame, size_t limit, bool* overTotal = nullptr);
    // Forgets the kept bytes (the connection is closed: they will never go).
    void dropPending();
    enum class FlushResult { Done, More, Failed };
    FlushResult flushPending();
    // Bytes kept for the peer; the flag is read without the send lock.
    bool hasPending() const { return m_hasPending.load(std::memory_order_acquire); }
    size_t pendingBytes();
    // Blocking receive of one whole frame into the receive buffer; frame
    // refers to it until the next receive. False on failure or bad length.
    bool receiveMessage(mdlapi::MessageBuffer& frame);
    bool receiveMessageTimeout(mdlapi::MessageBuffer& frame, uint32_t timeoutMs);

    enum class ReadResult { NeedMore, Frame, Closed, BadLength, Refused };
    // Reads without blocking what has arrived of the current frame. Frame:
    // frame refers to the receive buffer until the next call. BadLength: the
    // peer sent a negative or oversized length word. Refused: a frame that
    // the bound of all debuggers had no room for was read to its end; frame
    // refers to its first bytes only (FrameAssembler::kRefusedHead).
    ReadResult receiveAvailable(mdlapi::MessageBuffer& frame);
    // The refused length after BadLength.
    int32_t badLength() const { return m_assembler.badLength(); }
    // The length word of the last frame (after Refused, the whole frame's).
    uint32_t announcedSize() const { return m_assembler.announcedSize(); }
    // A server's connection: frames being received count towards the bound
    // of all debuggers together (FrameAssembler::setHeldBound).
    void setHeldBound(bool on) { m_assembler.setHeldBound(on); }
    // FrameAssembler::setRoomMaker and abandon, on the receiving thread.
    void setRoomMaker(std::function<bool()> maker) { m_assembler.setRoomMaker(std::move(maker)); }
    void abandonFrame() { m_assembler.abandon(); }
    // A server's connection that left its receiver's table: the kept
    // output, the receive buffer and the descriptor go; on the receiving
    // thread, once no other thread sends on it.
    void retire();
    // True between the first byte of a frame and its end.
    bool midFrame() const { return m_assembler.midFrame(); }
    // What the frame being received holds of that bound; from any thread.
    size_t receivingBytes() const { return m_assembler.heldBytes(); }

    // Shuts both directions down while the port is not 0; sets the port to 0.
    bool shutdown();
    // Closes the descriptor, if any.
    bool close();

    int descriptor() const { return m_fd; }
    uint32_t getPort() const { return m_port; }
    void setPort(uint32_t port) { m_port = port; }
    const std::string& getHost() const { return m_host; }
    void setHost(const std::string& host) { m_host = host; }
    uint32_t getChannelId() const { return m_channelId; }
    void setChannelId(uint32_t id) { m_channelId = id; }
    bool isPolling() const { return m_polling; }
    size_t receiveBufferSize() { return m_assembler.buffer().size(); }
    // Frees the receive buffer when it holds more than keep bytes; between
    // frames only.
    void trimReceiveBuffer(size_t keep);
    // Back to the default state without a descriptor (closes none).
    void resetState();

private:
    int m_fd = -1;
    uint32_t m_port = 0;
    std::string m_host;
    uint32_t m_channelId = 0;
    bool m_polling = false;
    // Guards the kept output as well; a leaf lock.
    std::mutex m_sendLock;
    std::deque<mdlapi::LargeBytes> m_pending;
    size_t m_pendingFront = 0; // bytes of m_pending.front() already written
    size_t m_pendingBytes = 0;
    std::atomic<bool> m_hasPending{false};
    bool m_sendFailed = false;
    mdlapi::FrameAssembler m_assembler;
};

// Resolves host (IPv4); false when the lookup fails or gives 255.255.255.255.
bool getInetAddress(const std::string& host, uint32_t& address);

namespace mdlapi {

class IPCClient {
public:
    // Connects (up to 10 attempts) and checks the greeting; on a failed
    // greeting the connection is reset to unconnected.
    static bool connect(TCPIPConnection& connection, const std::string& host, uint32_t port);
    // Waits up to 5 s for the greeting frame and takes the channel id from it.
    static bool handshake(TCPIPConnection& connection);
};

// Appends a connected, greeted connection for every port of the range where
// one of our servers answers; true unless a socket or the host fails.
bool findServerPort(const std::string& host, uint32_t firstPort, uint32_t lastPort,
                    std::vector<TCPIPConnection>& found);

} // namespace mdlapi
