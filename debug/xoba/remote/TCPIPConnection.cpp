// TCP sockets of the remote transport: listen, accept, connect, send, receive.
#include "debug/xoba/remote/TCPIPConnection.h"

#include "debug/xoba/remote/IPCLog.h"
#include "debug/xoba/remote/XOBAHeldBytes.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

using mdlapi::ipcError;
using mdlapi::ipcInfo;
using mdlapi::ipcVerbosity;
using mdlapi::ipcWarn;

namespace {

// Carries frames, each a 4-byte little-endian length word plus payload, over IPv4 TCP for both
// ends of a link. On the listening end, createListener() binds, accept() numbers the connections
// from this counter, and sendQueued(), flushPending() and receiveAvailable() move bytes without
// waiting for the peer. On the connecting end, IPCClient::connect() or findServerPort() opens the
// socket, and handshake() has to consume the greeting before ordinary frames are read. m_sendLock
// serialises the framed sends and guards the kept output; receiving, close() and the move
// operations do not take it, so callers must order those themselves.
std::atomic<uint32_t> g_channelCounter{0};

// Retries of a would-block receive: polling connections (the port scan)
// sleep 10 ms each; others already waited the 30 s receive time-out once.
constexpr int kPollingRetries = 200;
constexpr int kBlockingRetries = 1;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The address is expected in network byte order, as getInetAddress() gives it, while the port is
// in host order and converted here. The cast keeps only 16 bits: 70000 would become 4464, which is
// why the port loops stop at 0xFFFF.
sockaddr_in makeAddress(uint32_t address, uint32_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return sa;
}

// 0 ready, 1 time-out, -1 failure.
int waitReadable(int fd, uint32_t timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // A positive result also covers a hang-up or socket error, so 0 means that the next recv
        // will not block, not that data has arrived. An interrupted wait starts again with the
        // full time-out.
        const int r = ::poll(&p, 1, static_cast<int>(timeoutMs));
        if (r > 0)
            return 0;
        if (r == 0)
            return 1;
        if (errno != EINTR)
            return -1;
    }
}

} // namespace

TCPIPConnection::TCPIPConnection() { m_assembler.buffer().assign(kDefaultReceiveBuffer, 0); }

TCPIPConnection::TCPIPConnection(int descriptor, const std::string& host, uint32_t port, uint32_t channelId,
                                 bool polling)
    : m_fd(descriptor), m_port(port), m_host(host), m_channelId(channelId), m_polling(polling)
{}

// The member initialisers have already set m_fd to -1, so the assignment finds no descriptor of
// its own to close.
TCPIPConnection::TCPIPConnection(TCPIPConnection&& other) noexcept { *this = std::move(other); }

TCPIPConnection& TCPIPConnection::operator=(TCPIPConnection&& other) noexcept
{
    if (this == &other)
        return *this;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = other.m_fd;
    m_port = other.m_port;
    m_host = other.m_host;
    m_channelId = other.m_channelId;
    m_polling = other.m_polling;
    m_assembler = other.m_assembler;
    // Exactly one object may own the descriptor; otherwise the source's destructor would close the
    // one just handed over.
    other.m_fd = -1;
    other.resetState();
    return *this;
}

TCPIPConnection::~TCPIPConnection()
{
    // Gives the unsent bytes back to the count shared by all connections, which would otherwise
    // stay raised after this object is gone.
    dropPending();
    if (m_fd >= 0)
        ::close(m_fd);
}

void TCPIPConnection::dropPending()
{
    std::lock_guard<std::mutex> lock(m_sendLock);
    // m_pendingBytes is what the queue still has to send, without the written part of the front
    // chunk. If 300 bytes of a single 1000-byte chunk have gone out, flushPending() has already
    // given back those 300, and 700 are returned here.
    if (m_pendingBytes > 0)
        mdlapi::XOBAHeldBytes::instance().give(m_pendingBytes);
    m_pending.clear();
    m_pendingFront = 0;
    m_pendingBytes = 0;
    m_hasPending.store(false, std::memory_order_release);
}

// dropPending() takes the send lock itself, so the caller must not hold it. Once close() has set
// m_fd to -1, a later sendQueued() returns Failed.
void TCPIPConnection::retire()
{
    dropPending();
    m_assembler.discard();
    close();
}

// The descriptor is forgotten, not closed. A caller must have closed it or copied it elsewhere
// first, as findServerPort() does; otherwise it leaks.
void TCPIPConnection::resetState()
{
    m_fd = -1;
    m_port = 0;
    m_host.clear();
    m_channelId = 0;
    m_polling = false;
    m_assembler = mdlapi::FrameAssembler();
    m_assembler.buffer().assign(kDefaultReceiveBuffer, 0);
}

bool TCPIPConnection::createSocket(bool nonBlocking)
{
    // Lets callers use this method again to replace a used socket; port and host are left as they
    // were.
    close();
    // SOCK_CLOEXEC keeps the descriptor from staying open in programs that this process executes.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (m_fd < 0) {
        ipcError("Allocating socket failed!");
        return false;
    }
    if (nonBlocking) {
        int one = 1;
        if (::ioctl(m_fd, FIONBIO, &one) != 0) {
            ::close(m_fd);
            m_fd = -1;
            ipcError("ioctlsocket() failed");
            return false;
        }
    }
    // Turns off the delay that gathers small writes, so a short frame does not wait for an earlier
    // segment to be acknowledged. A failure of this option or the next is only logged, and the
    // socket is still used.
    int one = 1;
    if (::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        ipcError("Could not setsockopt(NO_DELAY)");
    // On a blocking socket an expired time-out makes recv fail with EAGAIN, which rawReceive()
    // counts as a would-block.
    timeval tv{30, 0};
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        ipcError("Could not setsockopt(SO_RCVTIMEO)");
    return true;
}

TCPIPConnection* TCPIPConnection::createListener(const std::string& host, uint32_t firstPort, uint32_t lastPort)
{
    // Owns the descriptor until a port is bound. The same socket is tried on each port in turn,
    // since a failed bind leaves it unbound.
    TCPIPConnection sock;
    if (!sock.createSocket(false))
        return nullptr;
    uint32_t address = 0;
    if (!getInetAddress(host, address)) {
        sock.close();
        if (ipcVerbosity() >= 1)
            ipcError("Could not resolve address of host: %s", host.c_str());
        return nullptr;
    }
    // An inverted range tries no port and ends in the error below. The 0xFFFF limit keeps
    // makeAddress() from wrapping to a low port and ends the loop even if lastPort is the largest
    // uint32_t.
    for (uint32_t port = firstPort; firstPort <= lastPort && port <= lastPort && port <= 0xFFFF; ++port) {
        const sockaddr_in sa = makeAddress(address, port);
        if (::bind(sock.m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
            if (::listen(sock.m_fd, 128) != 0) {
                sock.close();
                ipcError("listen on socket failed");
                return nullptr;
            }
            // The listener is named "localhost" whatever host was bound, and accept() copies that
            // name and the port to its connections. Its channel id 0 sets it apart from accepted
            // connections, whose ids start at 1.
            auto* listener = new TCPIPConnection(sock.m_fd, "localhost", port, 0, false);
            // Without this, the destructor of sock would close the descriptor that the listener
            // now owns.
            sock.m_fd = -1;
            return listener;
        }
        // Only an occupied port or an unavailable address moves on to the next port; another
        // error, such as missing permission, ends the search at once.
        if (errno != EADDRINUSE && errno != EADDRNOTAVAIL) {
            sock.close();
            ipcError("Binding socket failed");
            return nullptr;
        }
    }
    sock.close();
    ipcError("Failed to connect to any port in range");
    return nullptr;
}

TCPIPConnection* TCPIPConnection::accept()
{
    int fd;
    // The close-on-exec flag is not inherited from the listening socket, so it is asked for again
    // here. A signal during the wait only repeats the call.
    do
        fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ipcError("accept on socket failed");
        return nullptr;
    }
    int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        ipcError("Could not setsockopt(NO_DELAY)");
    // fetch_add returns the old value, so the first connection gets 1. Being atomic, it gives
    // different ids to threads that accept at the same time.
    const uint32_t id = g_channelCounter.fetch_add(1) + 1;
    return new TCPIPConnection(fd, m_host, m_port, id, false);
}

// When the lookup or connect fails, the new socket stays with this object until close(), the next
// createSocket() or the destructor.
bool TCPIPConnection::connectOnce(const std::string& host, uint32_t port)
{
    if (!createSocket(false))
        return false;
    m_port = port;
    m_host = host;
    uint32_t address = 0;
    if (!getInetAddress(host, address)) {
        ipcError("getInetAddress(server.c_str(), source_sin.sin_addr.s_addr) failed");
        return false;
    }
    const sockaddr_in sa = makeAddress(address, port);
    return ::connect(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

// Loops because TCP may deliver the bytes in pieces of any size. A length of 0 succeeds without
// touching the socket, which receiveMessage() relies on for empty frames. After false, bytes
// already read are lost to the caller, so the stream can no longer be taken to stand at a frame
// boundary.
bool TCPIPConnection::rawReceive(void* data, size_t length)
{
    auto* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    int wouldBlock = 0;
    while (done < length) {
        const ssize_t n = ::recv(m_fd, p + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            if (ipcVerbosity() >= 2)
                ipcInfo("recv returned 0 size, client closed gracefully");
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno == ENOTCONN || errno == EALREADY || errno == EINPROGRESS || errno == EAGAIN) {
            // Counts over the whole call and is not reset when bytes arrive. A non-polling
            // connection survives one would-block and gives up at the second, so with the 30 s
            // time-out a silent peer holds the caller for about 60 s.
            ++wouldBlock;
            if (m_polling) {
                if (wouldBlock >= kPollingRetries)
                    return false;
                sleepMs(10);
            } else if (wouldBlock > kBlockingRetries) {
                return false;
            }
            continue;
        }
        if (!m_polling && ipcVerbosity() >= 1)
            ipcError("recv on connection failed, %d", errno);
        return false;
    }
    return true;
}

bool TCPIPConnection::rawSend(const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    // Each send call uses up a pass, whether it wrote something, was interrupted or found the
    // socket full. After 200 passes with bytes left the result is false, and part of the data may
    // already be on the wire.
    for (int pass = 0; pass < 200 && done < length; ++pass) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE
        // would end the process.
        const ssize_t n = ::send(m_fd, p + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            ipcError("rawSend sz=0, wait before retrying\n");
            sleepMs(1);
        } else if (errno == EAGAIN || errno == EALREADY || errno == EINPROGRESS) {
            ipcError("send OperationWouldBlock error");
            std::this_thread::yield();
        } else if (errno != EINTR) {
            if (ipcVerbosity() >= 1)
                ipcError("error during send, %d", errno);
            return false;
        }
    }
    return done == length;
}

bool TCPIPConnection::sendMessage(const mdlapi::MessageBuffer& frame)
{
    const int32_t size = frame.size();
    uint8_t word[4];
    // Lowest byte first, whatever the host's byte order: a size of 300 (0x12C) goes out as 2C 01
    // 00 00.
    for (int i = 0; i < 4; ++i)
        word[i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
    // Held over both writes below, so that another thread's frame cannot land between a length
    // word and its payload.
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (size <= 0)
        return rawSend(word, 4);
    // One write for small frames keeps a call to one segment.
    constexpr size_t kJoin = 4096;
    if (static_cast<size_t>(size) <= kJoin) {
        uint8_t joined[4 + kJoin];
        std::memcpy(joined, word, 4);
        std::memcpy(joined + 4, frame.data(), static_cast<size_t>(size));
        return rawSend(joined, 4 + static_cast<size_t>(size));
    }
    if (!rawSend(word, 4))
        return false;
    return rawSend(frame.data(), static_cast<size_t>(size));
}

// A send loop that waits for the peer (a blocking socket, with no deadline)
// would run on whatever thread sends: the receiver thread, the dispatch
// thread or the simulation thread, each holding the channel table's shared
// lock. One debugger that stops reading would stop every other one. Here
// a send writes what the socket takes at once and keeps the
// rest, bounded; the receiver thread writes it when the socket is ready.
TCPIPConnection::SendResult TCPIPConnection::sendQueued(const mdlapi::MessageBuffer& frame, size_t limit,
                                                        bool* overTotal)
{
    if (overTotal != nullptr)
        *overTotal = false;
    const int32_t size = frame.size();
    const size_t payload = size > 0 ? static_cast<size_t>(size) : 0;
    uint8_t word[4];
    for (int i = 0; i < 4; ++i)
        word[i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
    std::lock_guard<std::mutex> lock(m_sendLock);
    // A failure is permanent: part of a frame may have gone out, and anything sent after it would
    // be read as the rest of that frame.
    if (m_sendFailed || m_fd < 0)
        return SendResult::Failed;
    size_t sent = 0;
    const size_t total = 4 + payload;
    // Only an empty queue allows a direct write; otherwise this frame would overtake bytes that
    // are still kept.
    const bool first = m_pending.empty();
    if (first) {
        while (sent < total) {
            iovec iov[2];
            int n = 0;
            // Resumes at the exact byte. With sent at 2, the first entry holds the last two bytes
            // of the length word and the second the whole payload; with sent at 10, the write
            // continues at payload byte 6.
            if (sent < 4) {
                iov[n++] = {word + sent, 4 - sent};
                if (payload > 0)
                    iov[n++] = {frame.data(), payload};
            } else {
                iov[n++] = {frame.data() + (sent - 4), total - sent};
            }
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = static_cast<size_t>(n);
            // MSG_DONTWAIT applies to this call alone, so the send does not block although the
            // socket itself is a blocking one.
            const ssize_t k = ::sendmsg(m_fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (k > 0) {
                sent += static_cast<size_t>(k);
                continue;
            }
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (ipcVerbosity() >= 1)
                ipcError("error during send, %d", errno);
            m_sendFailed = true;
            return SendResult::Failed;
        }
        if (sent == total)
            return SendResult::Sent;
    }
    // If bytes were kept already, nothing was sent and this is the whole frame. With a payload of
    // 1000 and 304 bytes sent, it is 1004 - 304 = 700, and the copy below starts at payload byte
    // 300.
    const size_t rest = total - sent;
    // Reaching the limit exactly is allowed. On Overflow the start of the frame may already be
    // with the peer, so the connection cannot carry another frame.
    if (m_pendingBytes + rest > limit)
        return SendResult::Overflow;
    mdlapi::LargeBytes kept;
    kept.reserve(rest);
    if (sent < 4)
        kept.insert(kept.end(), word + sent, word + 4);
    const size_t from = sent > 4 ? sent - 4 : 0;
    if (payload > from)
        kept.insert(kept.end(), frame.data() + from, frame.data() + payload);
    m_pending.push_back(std::move(kept));
    m_pendingBytes += rest;
    // Kept even past the bound of all debuggers together: the frame's first
    // bytes may be on the wire already. The caller closes a connection.
    if (!mdlapi::XOBAHeldBytes::instance().force(rest) && overTotal != nullptr)
        *overTotal = true;
    // Set while the lock is held. flushPending() clears the flag under the same lock, so it cannot
    // wipe out the news of a chunk just added.
    m_hasPending.store(true, std::memory_order_release);
    return first ? SendResult::Queued : SendResult::Appended;
}

TCPIPConnection::FlushResult TCPIPConnection::flushPending()
{
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (m_sendFailed)
        return FlushResult::Failed;
    while (!m_pending.empty()) {
        const mdlapi::LargeBytes& front = m_pending.front();
        const ssize_t k =
            ::send(m_fd, front.data() + m_pendingFront, front.size() - m_pendingFront, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (k > 0) {
            // Each accepted piece is taken off the connection's count and the shared one at once,
            // so a large chunk frees its room as it drains, not only when it is finished.
            m_pendingFront += static_cast<size_t>(k);
            m_pendingBytes -= static_cast<size_t>(k);
            mdlapi::XOBAHeldBytes::instance().give(static_cast<size_t>(k));
            if (m_pendingFront == front.size()) {
                m_pending.pop_front();
                m_pendingFront = 0;
            }
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        // The front chunk and its offset stay as they are, so the next call goes on with the first
        // unwritten byte.
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return FlushResult::More;
        // The unsent chunks stay queued and counted, and hasPending() stays true, until
        // dropPending() runs.
        m_sendFailed = true;
        return FlushResult::Failed;
    }
    m_hasPending.store(false, std::memory_order_release);
    return FlushResult::Done;
}

size_t TCPIPConnection::pendingBytes()
{
    std::lock_guard<std::mutex> lock(m_sendLock);
    return m_pendingBytes;
}

// The buffer shrinks again after a large frame: kept for the connection's
// life, one frame of 64 MiB would cost its memory until the debugger leaves,
// on every connection that sent one.
void TCPIPConnection::trimReceiveBuffer(size_t keep)
{
    mdlapi::LargeBytes& buf = m_assembler.buffer();
    // The test uses capacity, since a vector keeps its memory when it gets smaller. Swapping with
    // a temporary frees that memory at the end of the statement. A frame that still refers to the
    // buffer must not be used afterwards.
    if (buf.capacity() > keep && !m_assembler.midFrame())
        mdlapi::LargeBytes().swap(buf);
}

// Must start at a frame boundary: the first four bytes read are taken as a length word, so it
// cannot take over a frame that receiveAvailable() has begun.
bool TCPIPConnection::receiveMessage(mdlapi::MessageBuffer& frame)
{
    uint8_t word[4];
    if (!rawReceive(word, 4))
        return false;
    const auto length =
        static_cast<int32_t>(static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                             static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24);
    // Checked before the buffer grows, so a bad length word cannot cause a huge allocation. Zero
    // passes and gives an empty frame.
    if (length < 0 || static_cast<uint32_t>(length) > mdlapi::XOBA_MAX_FRAME_PAYLOAD) {
        ipcWarn("invalid frame length %d on channel id = %u", length, m_channelId);
        return false;
    }
    mdlapi::LargeBytes& buf = m_assembler.buffer();
    // The buffer only grows here and may be larger than the frame, so the frame's size comes from
    // the length word, not from buf.size().
    if (buf.size() < static_cast<size_t>(length))
        buf.resize(static_cast<size_t>(length));
    if (!rawReceive(buf.data(), static_cast<size_t>(length)))
        return false;
    frame.assign(buf.data(), length, true, false);
    return true;
}

// The time-out covers only the wait for the first bytes; once something is readable,
// receiveMessage() may block longer for the rest. False does not tell a time-out from a failure.
bool TCPIPConnection::receiveMessageTimeout(mdlapi::MessageBuffer& frame, uint32_t timeoutMs)
{
    const int r = waitReadable(m_fd, timeoutMs);
    if (r == 0)
        return receiveMessage(frame);
    if (r < 0 && ipcVerbosity() >= 2)
        ipcInfo("select returned error %d", errno);
    return false;
}

TCPIPConnection::ReadResult TCPIPConnection::receiveAvailable(mdlapi::MessageBuffer& frame)
{
    for (;;) {
        const size_t want = m_assembler.wanted();
        const ssize_t n = ::recv(m_fd, m_assembler.next(), want, MSG_DONTWAIT);
        if (n > 0) {
            switch (m_assembler.advance(static_cast<size_t>(n))) {
            case mdlapi::FrameAssembler::Status::Frame:
                frame.assign(m_assembler.frameData(), static_cast<int32_t>(m_assembler.frameSize()), true, false);
                return ReadResult::Frame;
            case mdlapi::FrameAssembler::Status::BadLength:
                return ReadResult::BadLength;
            case mdlapi::FrameAssembler::Status::Refused:
                frame.assign(m_assembler.frameData(), static_cast<int32_t>(m_assembler.frameSize()), true, false);
                return ReadResult::Refused;
            case mdlapi::FrameAssembler::Status::NeedMore:
                // A read shorter than asked has most likely emptied the socket, so this returns
                // without another recv. A full read may have more behind it, for instance the
                // payload after its length word, and goes round again.
                if (static_cast<size_t>(n) < want)
                    return ReadResult::NeedMore;
                continue;
            }
        }
        if (n == 0) {
            if (ipcVerbosity() >= 2)
                ipcInfo("recv returned 0 size, client closed gracefully");
            return ReadResult::Closed;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return ReadResult::NeedMore;
        if (ipcVerbosity() >= 1)
            ipcError("recv on connection failed, %d", errno);
        return ReadResult::Closed;
    }
}

bool TCPIPConnection::shutdown()
{
    // The port doubles as the mark that shutdown is still to be done, so a second call does
    // nothing. The descriptor stays open for close() to release.
    if (m_port != 0) {
        m_port = 0;
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }
    return true;
}

bool TCPIPConnection::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return true;
}

// Takes the first IPv4 result, in network byte order. INADDR_NONE serves as the mark for "nothing
// found", so address holds that value whenever the result is false.
bool getInetAddress(const std::string& host, uint32_t& address)
{
    address = INADDR_NONE;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
        for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
            if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
                address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
                break;
            }
        }
        ::freeaddrinfo(result);
    }
    return address != INADDR_NONE;
}

namespace mdlapi {

// On false the connection is left open, and the caller disposes of it. The 5 s limit applies to
// the first bytes only; the reads after it follow rawReceive()'s own retry limits.
bool IPCClient::handshake(TCPIPConnection& connection)
{
    if (ipcVerbosity() >= 2)
        ipcInfo("isValid %d", static_cast<int>(connection.getPort()));
    const int r = waitReadable(connection.descriptor(), 5000);
    if (r < 0) {
        if (ipcVerbosity() >= 2)
            ipcInfo("select returned error %d", errno);
        return false;
    }
    if (r > 0)
        return false;
    uint8_t word[4];
    if (!connection.rawReceive(word, 4))
        return false;
    const uint32_t length = word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
    // The greeting payload is exactly two 32-bit words: the greeting word, then the channel id.
    // They must be read in that order, since each getU32() moves on to the next.
    if (length != 8)
        return false;
    if (ipcVerbosity() >= 2)
        ipcInfo("Received size %d", static_cast<int>(length));
    uint8_t payload[8];
    if (!connection.rawReceive(payload, 8))
        return false;
    MessageBuffer frame;
    frame.init(payload, 8, true);
    if (frame.getU32() != XOBA_GREETING_WORD)
        return false;
    connection.setChannelId(frame.getU32());
    return true;
}

bool IPCClient::connect(TCPIPConnection& connection, const std::string& host, uint32_t port)
{
    if (!connection.createSocket(false))
        return false;
    connection.setPort(port);
    connection.setHost(host);
    uint32_t address = 0;
    if (!getInetAddress(host, address)) {
        ipcError("getInetAddress(server.c_str(), source_sin.sin_addr.s_addr) failed");
        return false;
    }
    const sockaddr_in sa = makeAddress(address, port);
    bool connected = false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (::connect(connection.descriptor(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
            connected = true;
            break;
        }
        // A socket whose connect failed is not reliably usable again, so each attempt gets a new
        // one. The pauses are 0, 10, 20 up to 90 ms, 450 ms in all if all ten attempts fail.
        connection.close();
        if (attempt > 0)
            sleepMs(attempt * 10);
        if (!connection.createSocket(false))
            return false;
    }
    if (!connected) {
        if (ipcVerbosity() >= 1)
            ipcError("Failed to connect to server: %s", host.c_str());
        return false;
    }
    if (handshake(connection))
        return true;
    if (ipcVerbosity() >= 1)
        ipcError("Handshake failed: Server: %s, port: %d", host.c_str(), static_cast<int>(port));
    ::shutdown(connection.descriptor(), SHUT_RDWR);
    // Has to come before resetState(), which would forget the descriptor without closing it.
    connection.close();
    connection.resetState();
    return false;
}

bool findServerPort(const std::string& host, uint32_t firstPort, uint32_t lastPort, std::vector<TCPIPConnection>& found)
{
    const bool local = host == "localhost";
    uint32_t connectAddress = 0;
    uint32_t bindAddress = 0;
    if (!getInetAddress(host, connectAddress) || (local && !getInetAddress("0.0.0.0", bindAddress))) {
        if (ipcVerbosity() >= 1)
            ipcError("Could not resolve address of host: %s", host.c_str());
        return false;
    }
    for (uint32_t port = firstPort; firstPort <= lastPort && port <= lastPort && port <= 0xFFFF; ++port) {
        TCPIPConnection sock;
        if (!sock.createSocket(false))
            return false;
        if (local) {
            const sockaddr_in ba = makeAddress(bindAddress, port);
            // If this process can bind the port on all addresses, nobody is listening there and
            // the connect is spared. A bind that fails for whatever reason leads on to the
            // connect.
            const bool free = ::bind(sock.descriptor(), reinterpret_cast<const sockaddr*>(&ba), sizeof ba) == 0;
            // Gives the port up again at once. The connect below needs a new socket, as this one
            // is closed in either case.
            sock.close();
            if (free) {
                if (ipcVerbosity() >= 2)
                    ipcInfo("Successful bind to port %d - continuing search\n", static_cast<int>(port));
                continue;
            }
            if (!sock.createSocket(false))
                return false;
        }
        const sockaddr_in ca = makeAddress(connectAddress, port);
        if (::connect(sock.descriptor(), reinterpret_cast<const sockaddr*>(&ca), sizeof ca) != 0 && errno != EALREADY &&
            errno != EINPROGRESS && errno != EAGAIN) {
            if (ipcVerbosity() >= 2)
                ipcInfo("Error connecting to port %d: %d\n", static_cast<int>(port), errno);
            continue;
        }
        if (ipcVerbosity() >= 2)
            ipcInfo("Port connected %d", static_cast<int>(port));
        const int fd = sock.descriptor();
        // Makes sock forget the descriptor so that only conn closes it.
        sock.resetState();
        TCPIPConnection conn(fd, host, port, 0, true);
        // A service that accepts but stays silent costs the scan up to 5 s here. If the greeting
        // does not match, conn closes the descriptor at the end of this pass; after a match, the
        // move leaves conn without one.
        if (IPCClient::handshake(conn)) {
            found.push_back(std::move(conn));
        } else if (ipcVerbosity() >= 2) {
            ipcInfo("Not our server at port %d", static_cast<int>(port));
        }
    }
    // Also true when no server answered, so callers must look at found. Connections found before
    // an early false stay in it.
    return true;
}

} // namespace mdlapi
