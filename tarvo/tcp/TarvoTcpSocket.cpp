// Sockets are served with poll(), so descriptors above 1023 are safe.
#include "tarvo/tcp/TarvoTcpSocket.h"

#include "tarvo/core/TarvoErrorException.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::impl {

using namespace tarvo::r0main;

namespace {

// Reads the steady clock, so a change of the system time neither shortens nor stretches a timeout.
// Only differences between two results mean anything.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TarvoErrorCode tarvoSocketErrorCode(int err)
{
    if (err == ETIMEDOUT)
        return E_timeout;
    if (err == ECONNREFUSED)
        return E_connection_refused;
    return E_socket_error;
}

bool tarvoSetNonBlocking(int fd)
{
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and
    // O_NONBLOCK is added to them. A failed read skips the write.
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

TarvoTcpSocket::~TarvoTcpSocket()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

TarvoErrorCode TarvoTcpSocket::create()
{
    if (descriptor >= 0)
        throw TarvoInternalError("TarvoTcpSocket::create(): Socket was already created.");
    // SOCK_CLOEXEC keeps the descriptor out of programs that this process starts. Without it, such
    // a program would hold the connection open after this side had closed it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return tarvoSocketErrorCode(errno);
    descriptor = fd;
    // TCP_NODELAY sends small messages at once instead of holding them back to be merged. The
    // result is ignored because the socket works without the option, only with more delay.
    const int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return E_ok;
}

TarvoErrorCode TarvoTcpSocket::connect(const std::string& host, uint16_t port, int32_t timeoutMs)
{
    if (descriptor < 0)
        throw TarvoInternalError("TarvoTcpSocket::connect(): Socket not yet created.");
    if (connected)
        throw TarvoInternalError("TarvoTcpSocket::connect(): Socket already connected.");
    addrinfo hints{};
    // Restricting the look-up to AF_INET is what lets the result be copied into a sockaddr_in
    // below. Only the first address found is tried.
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    const int resolved = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (resolved != 0 || !result) {
        // The errno rule: only a system error of the look-up carries an errno.
        if (result)
            freeaddrinfo(result);
        return resolved == EAI_SYSTEM ? tarvoSocketErrorCode(errno) : E_socket_error;
    }
    sockaddr_in address{};
    std::copy_n(reinterpret_cast<const char*>(result->ai_addr), sizeof address, reinterpret_cast<char*>(&address));
    freeaddrinfo(result);
    // The look-up was made without a service name, so the port is filled in here, in network byte
    // order.
    address.sin_port = htons(port);
    const std::string info = "socket:tcpserver=" + host + ":" + std::to_string(port);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        connected = true;
        connectionInfo = info;
        return E_ok;
    }
    // EINPROGRESS means that a non-blocking connect goes on in the background. Every other errno
    // is a final failure.
    if (errno != EINPROGRESS)
        return tarvoSocketErrorCode(errno);
    const int64_t start = nowMs();
    for (;;) {
        // The wait is worked out anew in each round, so an interrupted poll() does not restart the
        // full timeout. With timeoutMs 500 and 200 ms gone, 300 remain; with 520 gone, the result
        // is held at 0, because a negative timeout would make poll() wait without end.
        const int64_t remaining = std::max<int64_t>(0, int64_t{timeoutMs} - (nowMs() - start));
        pollfd p{descriptor, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(remaining));
        if (n < 0 && errno != EINTR)
            return tarvoSocketErrorCode(errno);
        if (n > 0)
            break;
        // Reached when poll() timed out or a signal interrupted it. After a signal with time left,
        // the loop waits again.
        if (nowMs() - start >= timeoutMs)
            return E_timeout;
    }
    // Writability only says that the attempt has ended, not that it succeeded. SO_ERROR gives the
    // outcome, and its value takes the place of errno in the error mapping.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return tarvoSocketErrorCode(errno);
    if (err != 0)
        return tarvoSocketErrorCode(err);
    connected = true;
    connectionInfo = info;
    return E_ok;
}

void TarvoTcpSocket::resetAfterClose()
{
    // The buffers are left alone, so bytes received before the close can still be peeked and
    // consumed. A descriptor of -1 also lets create() or adoptDescriptor() be called again.
    descriptor = -1;
    connected = false;
    serverFlag = false;
    connectionInfo = "socket:not_connected";
}

// Both locks are held while the descriptor goes, so no sender or receiver on
// another thread uses its number after it was closed (and perhaps reused).
// Lock order: receive, then send.
TarvoErrorCode TarvoTcpSocket::close()
{
    std::lock_guard<std::mutex> receive(receiveLock);
    std::lock_guard<std::mutex> send(sendLock);
    return closeLocked();
}

TarvoErrorCode TarvoTcpSocket::closeLocked()
{
    if (logger && verbosity >= 3)
        tarvo_log_info(*logger, "TarvoTcpSocket::close()\n");
    if (descriptor < 0)
        return E_socket_error;
    // The state is reset even when ::close() reports an error, so the old number is not used or
    // closed a second time. The error code is taken before the reset.
    const TarvoErrorCode rc = ::close(descriptor) == 0 ? E_ok : tarvoSocketErrorCode(errno);
    resetAfterClose();
    return rc;
}

int TarvoTcpSocket::sendOnceLocked()
{
    if (pendingSendData.empty() || descriptor < 0)
        return 0;
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process. MSG_DONTWAIT keeps this call from blocking whatever the
    // descriptor's own flags are, which matters because sendLock is held.
    const ssize_t n = ::send(descriptor, pendingSendData.data(), pendingSendData.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // errno is saved at once, since the logging that follows may change it.
    const int err = n < 0 ? errno : 0;
    if (logger && verbosity >= 3)
        tarvo_log_info(*logger,
                       "TarvoTcpSocket::sendPendingData(): send() numBytes=%d, getLastError()=%d, "
                       "pendingSendData.length()=%llu\n",
                       static_cast<int>(n), err, static_cast<unsigned long long>(pendingSendData.size()));
    // The kernel may take only part of the data. If it accepts 60 of 100 bytes, the first 60 are
    // erased and 40 wait for the next call. Would-block and an interruption leave everything
    // pending and count as no error.
    if (n > 0)
        pendingSendData.erase(0, static_cast<size_t>(n));
    else if (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR)
        return err;
    return 0;
}

uint64_t TarvoTcpSocket::sendPendingData()
{
    int sendError = 0;
    uint64_t left = 0;
    {
        std::lock_guard<std::mutex> lock(sendLock);
        sendError = sendOnceLocked();
        left = pendingSendData.size();
    }
    // close() takes receiveLock and then sendLock, so it is called after the block above has
    // released sendLock. Inside the block it would lock the same mutex twice and break the lock
    // order.
    if (sendError != 0)
        (void)close();
    return left;
}

TarvoErrorCode TarvoTcpSocket::sendReceive(uint64_t maxRead)
{
    if (!connected) {
        if (logger && verbosity >= 3)
            tarvo_log_info(*logger, "TarvoTcpSocket::sendPendingData(): E_not_connected\n");
        return E_not_connected;
    }
    // The send comes first and holds sendLock only for its own block, so other threads can queue
    // output while this one reads.
    int sendError = 0;
    {
        std::lock_guard<std::mutex> lock(sendLock);
        sendError = sendOnceLocked();
    }
    if (sendError != 0) {
        (void)close();
        return tarvoSocketErrorCode(sendError);
    }
    std::lock_guard<std::mutex> lock(receiveLock);
    if (descriptor < 0)
        return E_not_connected; // closed by another thread meanwhile
    // maxRead is checked between blocks, so the last block may overshoot it by up to 4095 bytes.
    // With maxRead 5000, a full first block of 4096 leads to a second read, and up to 8192 bytes
    // are taken.
    for (uint64_t read = 0; read < maxRead;) {
        char block[4096];
        const ssize_t n = ::recv(descriptor, block, sizeof block, MSG_DONTWAIT);
        const int err = n < 0 ? errno : 0;
        if (logger && verbosity >= 3)
            tarvo_log_info(*logger, "TarvoTcpSocket::sendReceive(): recv() numBytes=%d, getLastError()=%d\n",
                           static_cast<int>(n), err);
        if (n == 0) {
            // What came before the close is taken first: closed at once,
            // the socket would no longer be read from, and the peer's last
            // messages (a write, then its departure) would be lost. The
            // next pass finds the close again.
            if (read > 0)
                return E_ok;
            if (logger && verbosity >= 3)
                tarvo_log_info(*logger,
                               "TarvoTcpSocket::sendReceive(): Read 0 bytes: Peer closed connection. "
                               "Closing our side as well.\n");
            // receiveLock is already held here, so close() would deadlock on it. Taking sendLock
            // now and calling closeLocked() keeps the order receive, then send.
            std::lock_guard<std::mutex> send(sendLock);
            (void)closeLocked();
            return E_ok;
        }
        if (n < 0) {
            if (err == EAGAIN || err == EWOULDBLOCK)
                return E_ok;
            if (err == EINTR)
                continue;
            return tarvoSocketErrorCode(err);
        }
        receiveBuffer.append(block, static_cast<size_t>(n));
        read += static_cast<uint64_t>(n);
        // A block that was not filled means the kernel had no more at that moment, which saves a
        // further recv() that would most likely report would-block.
        if (static_cast<size_t>(n) < sizeof block)
            return E_ok;
    }
    return E_ok;
}

TarvoErrorCode TarvoTcpSocket::bindAndListen(uint16_t port, uint16_t endport, bool allowRemote)
{
    if (descriptor < 0)
        throw TarvoInternalError("TarvoTcpSocket::bindAndListen(): Socket not yet created.");
    if (port == 0 || endport < port)
        throw TarvoInternalError("TarvoTcpSocket::bindAndListen(): Invalid ports specified");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(allowRemote ? INADDR_ANY : INADDR_LOOPBACK);
    bool bound = false;
    // The counter is wider than a port number. With endport 65535, a 16-bit counter would wrap to
    // 0 and the loop would never end.
    for (uint32_t p = port; p <= endport; ++p) {
        address.sin_port = htons(static_cast<uint16_t>(p));
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            localPort = static_cast<uint16_t>(p);
            bound = true;
            break;
        }
        // Only a port that is taken or an address that is not available moves on to the next port;
        // other errors would not go away by trying further. For 8000 to 8002 with 8000 in use,
        // localPort becomes 8001.
        if (errno != EADDRINUSE && errno != EADDRNOTAVAIL)
            return tarvoSocketErrorCode(errno);
    }
    if (!bound)
        return E_socket_error;
    // The system's largest backlog, not 10: past ten connects waiting to be
    // accepted, the next would be dropped and retried by its client a second later.
    if (::listen(descriptor, SOMAXCONN) != 0 || !tarvoSetNonBlocking(descriptor))
        return tarvoSocketErrorCode(errno);
    // Set only once the socket listens and is non-blocking, because accept() relies on both: on a
    // blocking socket it would stall the calling thread when no connection waits.
    serverFlag = true;
    if (allowRemote && logger)
        tarvo_log_warning(*logger,
                          "TarvoTcpServer: remote connections allowed: every host that reaches port %d can control "
                          "this simulation.\n",
                          static_cast<int>(localPort));
    return E_ok;
}

std::unique_ptr<TarvoTcpSocket> TarvoTcpSocket::accept()
{
    if (!serverFlag)
        throw TarvoInternalError("TarvoTcpSocket::accept(): Socket must be a server socket (call bindAndListen() "
                                 "before accepting connections).");
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // The flags are given here because an accepted descriptor does not inherit O_NONBLOCK from the
    // listening one on Linux.
    const int fd = ::accept4(descriptor, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Null stands for every failure of accept4(), not only for an empty queue; errno is not
    // evaluated.
    if (fd < 0)
        return nullptr;
    const int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto s = std::make_unique<TarvoTcpSocket>();
    s->descriptor = fd;
    s->connected = true;
    s->remoteAddress = ntohl(peer.sin_addr.s_addr);
    s->remotePort = ntohs(peer.sin_port);
    s->logger = logger;
    s->verbosity = verbosity;
    // The address is in host byte order, so its highest byte is the first number of the text:
    // 0x7F000001 gives 127.0.0.1.
    const uint32_t a = s->remoteAddress;
    s->connectionInfo = "socket:tcpclient=" + std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
        std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF) + ":" + std::to_string(s->remotePort);
    return s;
}

void TarvoTcpSocket::adoptDescriptor(int fd, const std::string& info)
{
    if (descriptor >= 0)
        throw TarvoInternalError("TarvoTcpSocket::adoptDescriptor(): Socket was already created.");
    // From here on close() or the destructor closes fd. A failure to make it non-blocking is
    // ignored; send() and recv() pass MSG_DONTWAIT themselves.
    descriptor = fd;
    connected = true;
    connectionInfo = info;
    (void)tarvoSetNonBlocking(fd);
}

void TarvoTcpSocket::appendPendingSendData(std::string_view bytes)
{
    // This only queues. A waitForEvent() already in progress chose its events before these bytes
    // came, so it does not watch for writability on their account; stopWaitForEvent() makes it
    // return, and the next wait sees them.
    std::lock_guard<std::mutex> lock(sendLock);
    pendingSendData.append(bytes);
}

uint64_t TarvoTcpSocket::pendingSendDataSize()
{
    std::lock_guard<std::mutex> lock(sendLock);
    return pendingSendData.size();
}

void TarvoTcpSocket::consumeReceivedDataLocked(uint64_t n)
{
    // receiveStart never exceeds the buffer's size, so this cannot wrap, and the minimum below
    // keeps it so for an n that is too large.
    const uint64_t available = receiveBuffer.size() - receiveStart;
    receiveStart += std::min(n, available);
    // Compact only when the consumed front outweighs the rest, so removing
    // many small messages from one large buffer stays linear.
    if (receiveStart == receiveBuffer.size()) {
        // A large message's room is given back once it has been read.
        if (receiveBuffer.capacity() > (uint64_t{1} << 20))
            std::string().swap(receiveBuffer);
        else
            receiveBuffer.clear();
        receiveStart = 0;
    } else if (receiveStart > receiveBuffer.size() / 2) {
        // With 100 bytes buffered, consuming 40 only moves receiveStart to 40. Consuming 20 more
        // makes it 60, above half, so the front is erased, 40 bytes stay and receiveStart returns
        // to 0.
        receiveBuffer.erase(0, receiveStart);
        receiveStart = 0;
    }
}

void TarvoTcpSocket::consumeReceivedData(uint64_t n)
{
    std::lock_guard<std::mutex> lock(receiveLock);
    consumeReceivedDataLocked(n);
}

std::string TarvoTcpSocket::peekReceivedData()
{
    std::lock_guard<std::mutex> lock(receiveLock);
    return receiveBuffer.substr(receiveStart);
}

uint64_t TarvoTcpSocket::receivedDataSize()
{
    std::lock_guard<std::mutex> lock(receiveLock);
    return receiveBuffer.size() - receiveStart;
}

TarvoTcpSocketSet::TarvoTcpSocketSet(TarvoLogger* log, uint32_t verbose) : logger(log), verbosity(verbose)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw TarvoErrorExceptionCString(E_socket_error, "TarvoTcpSocketSet: Error creating wake-pipe.");
    wakeRead = fds[0];
    wakeWrite = fds[1];
    // A destructor does not run for an object whose constructor throws, so both ends are closed
    // here before the exception. Both must be non-blocking so that neither waking nor clearing a
    // wake-up can stall a thread.
    if (!tarvoSetNonBlocking(wakeRead) || !tarvoSetNonBlocking(wakeWrite)) {
        ::close(wakeRead);
        ::close(wakeWrite);
        throw TarvoErrorExceptionCString(E_socket_error, "TarvoTcpSocketSet: Error setting wake-pipe nonblocking.");
    }
}

TarvoTcpSocketSet::~TarvoTcpSocketSet()
{
    ::close(wakeRead);
    ::close(wakeWrite);
}

void TarvoTcpSocketSet::addSocket(TarvoTcpSocket* socket)
{
    std::lock_guard<std::mutex> lock(socketsLock);
    if (std::find(sockets.begin(), sockets.end(), socket) == sockets.end())
        sockets.push_back(socket);
}

void TarvoTcpSocketSet::removeSocket(TarvoTcpSocket* socket)
{
    // The set holds plain pointers that waitForEvent() dereferences, so a socket must be removed
    // before it is destroyed.
    std::lock_guard<std::mutex> lock(socketsLock);
    sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
}

std::vector<TarvoTcpSocket*> TarvoTcpSocketSet::getSockets()
{
    std::lock_guard<std::mutex> lock(socketsLock);
    return sockets;
}

TarvoErrorCode TarvoTcpSocketSet::waitForEvent(int32_t timeoutMs)
{
    std::vector<pollfd> fds;
    {
        // The lock covers only the building of the list, not the wait, so sockets can be added and
        // removed while poll() blocks. A change takes effect with the next wait. sendLock is taken
        // inside socketsLock here, so a thread holding a socket's sendLock must not call into the
        // set.
        std::lock_guard<std::mutex> lock(socketsLock);
        fds.reserve(sockets.size() + 1);
        for (TarvoTcpSocket* s : sockets) {
            if (s->getDescriptor() < 0)
                continue;
            // A connection not read for now is still watched for its close.
            short events = s->readingPaused ? POLLRDHUP : POLLIN;
            // A connection is nearly always writable, so asking for POLLOUT with nothing to send
            // would make poll() return at once, over and over.
            if (s->pendingSendDataSize() != 0)
                events |= POLLOUT;
            fds.push_back(pollfd{s->getDescriptor(), events, 0});
        }
    }
    // The wake pipe must stay the last entry: the code after poll() skips that entry when
    // collecting ready sockets and looks for the wake-up in fds.back().
    fds.push_back(pollfd{wakeRead, POLLIN, 0});
    // poll() has no descriptor limit; the lines show what select() would
    // have been given: the highest descriptor and the first 64 bits of the
    // read and write sets.
    auto sets = [&](bool ready, int& maxFd, unsigned long long& readSet, unsigned long long& writeSet) {
        maxFd = -1;
        readSet = writeSet = 0;
        for (const pollfd& p : fds) {
            maxFd = std::max(maxFd, p.fd);
            const short ev = ready ? p.revents : p.events;
            // Descriptors 5 and 7 being readable gives 0x20 | 0x80 = 0xA0. After the wait, a
            // hang-up or an error counts as readable too, as select() would show it. Larger
            // descriptors appear only in maxFd, since a shift by 64 or more is undefined.
            if (p.fd < 64 && (ev & (ready ? (POLLIN | POLLHUP | POLLERR) : POLLIN)))
                readSet |= 1ull << p.fd;
            if (p.fd < 64 && (ev & POLLOUT))
                writeSet |= 1ull << p.fd;
        }
    };
    int maxFd = -1;
    unsigned long long readSet = 0, writeSet = 0;
    if (logger && verbosity >= 3) {
        sets(false, maxFd, readSet, writeSet);
        tarvo_log_info(*logger,
                       "TarvoTcpSocketSet::waitForEvent(): before select(maxFd=%d, readset=0x%08llX, "
                       "writeset=0x%08llX) (wakeFd=%d)\n",
                       maxFd, readSet, writeSet, wakeRead);
    }
    const int n = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    if (logger && verbosity >= 3) {
        // The errno of poll() is kept across the logging, because the EINTR test further down
        // depends on it.
        const int err = errno;
        sets(true, maxFd, readSet, writeSet);
        tarvo_log_info(*logger,
                       "TarvoTcpSocketSet::waitForEvent(): after select(): numReady=%d, readset=0x%08llX, "
                       "writeset=0x%08llX)\n",
                       n, readSet, writeSet);
        errno = err;
    }
    readyDescriptors.clear();
    // After a timeout or an error the list is empty but says nothing, and this flag makes
    // wasReady() answer true for every socket.
    readinessKnown = n > 0;
    if (n > 0) {
        for (size_t i = 0; i + 1 < fds.size(); ++i)
            if (fds[i].revents != 0)
                readyDescriptors.push_back(fds[i].fd);
        // wasReady() uses a binary search, which needs ascending order.
        std::sort(readyDescriptors.begin(), readyDescriptors.end());
        if (fds.back().revents & POLLIN) {
            if (logger && verbosity >= 3)
                tarvo_log_info(*logger, "TarvoTcpSocketSet::waitForEvent(): woken up by stopWaitForEvent()\n");
            // One byte is taken per wait, so three calls of stopWaitForEvent() before a wait make
            // three waits return, not one.
            char byte;
            (void)!::read(wakeRead, &byte, 1);
        }
        return E_ok;
    }
    if (n == 0) {
        if (logger && verbosity >= 3)
            tarvo_log_info(*logger, "TarvoTcpSocketSet::waitForEvent(): timeout()\n");
        return E_timeout;
    }
    if (errno == EINTR) {
        if (logger && verbosity >= 3)
            tarvo_log_info(*logger, "TarvoTcpSocketSet::waitForEvent(): EINTR (ok)\n");
        return E_ok;
    }
    if (logger && verbosity >= 3)
        tarvo_log_info(*logger, "TarvoTcpSocketSet::waitForEvent(): E_socket_error\n");
    return E_socket_error;
}

bool TarvoTcpSocket::peerClosed() const
{
    // The descriptor is read once, so the test and the poll() use the same number even if another
    // thread closes the socket in between.
    const int fd = descriptor;
    if (fd < 0)
        return false;
    pollfd p{fd, POLLRDHUP, 0};
    // A timeout of 0 only asks for the present state. POLLHUP and POLLERR are reported without
    // being requested.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool TarvoTcpSocketSet::wasReady(const TarvoTcpSocket* socket) const
{
    const int fd = socket->getDescriptor();
    if (!readinessKnown || fd < 0)
        return true;
    // The match is by descriptor number. A connection accepted after the wait under a number not
    // in the list therefore counts as not ready until the next wait.
    return std::binary_search(readyDescriptors.begin(), readyDescriptors.end(), fd);
}

void TarvoTcpSocketSet::stopWaitForEvent()
{
    if (logger && verbosity >= 2)
        tarvo_log_info(*logger, "TarvoTcpSocketSet::stopWaitForEvent()\n");
    // The byte's value is not looked at; its presence in the pipe ends the wait. It stays there if
    // nobody is waiting, so a call made just before waitForEvent() is not lost. When the pipe is
    // full the write fails without blocking, and the bytes already there still wake the thread.
    const char byte = 0;
    (void)!::write(wakeWrite, &byte, 1);
}

} // namespace tarvo::impl
