// Non-blocking IPv4 TCP sockets of the Tarvo transport and the poll() set
// that one events thread waits on, with its wake pipe.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/protocol/TarvoLogger.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::impl {

using tarvo::r0main::TarvoErrorCode;

// ETIMEDOUT → E_timeout, ECONNREFUSED → E_connection_refused, else E_socket_error.
PYX_EXPORT TarvoErrorCode tarvoSocketErrorCode(int err);
// Adds O_NONBLOCK to the descriptor's flags; false when that fails.
PYX_EXPORT bool tarvoSetNonBlocking(int fd);

// One socket descriptor with its pending output and its received bytes. Any
// thread may queue output; the events thread sends, receives and consumes.
class PYX_EXPORT TarvoTcpSocket {
public:
    TarvoTcpSocket() = default;
    TarvoTcpSocket(const TarvoTcpSocket&) = delete;
    TarvoTcpSocket& operator=(const TarvoTcpSocket&) = delete;
    // Closes an open descriptor.
    ~TarvoTcpSocket();

    // TarvoInternalError when a descriptor exists already.
    TarvoErrorCode create();
    // Resolves host (IPv4; E_socket_error when it cannot) and connects
    // within timeoutMs; TarvoInternalError without descriptor or when connected.
    TarvoErrorCode connect(const std::string& host, uint16_t port, int32_t timeoutMs);
    // E_socket_error (and nothing changed) without descriptor.
    TarvoErrorCode close();
    // Sends what is pending once, then reads what is available, up to about
    // maxRead bytes (the rest stays with the kernel). A peer that closed
    // makes this close the socket and return E_ok.
    TarvoErrorCode sendReceive(uint64_t maxRead = UINT64_MAX);
    // Binds the first free port of [port, endport] on 127.0.0.1, or on every
    // address with allowRemote (with a warning), and listens. TarvoInternalError without
    // descriptor or for port 0 or endport below port.
    TarvoErrorCode bindAndListen(uint16_t port, uint16_t endport, bool allowRemote);
    // A waiting connection, connected and non-blocking, or null when none
    // waits; TarvoInternalError on a socket that is not listening.
    std::unique_ptr<TarvoTcpSocket> accept();
    // Takes over an established descriptor (owned from now on).
    void adoptDescriptor(int fd, const std::string& info);

    void appendPendingSendData(std::string_view bytes);
    // Sends pending output once without waiting; a send error other than
    // would-block closes the socket. Returns the bytes still pending.
    uint64_t sendPendingData();
    uint64_t pendingSendDataSize();
    // Removes the first n received bytes (all of them for n >= the size).
    void consumeReceivedData(uint64_t n);
    // A copy of the received bytes not yet consumed.
    std::string peekReceivedData();
    uint64_t receivedDataSize();
    // consumeReceivedData for a caller that holds receiveLock.
    void consumeReceivedDataLocked(uint64_t n);

    bool isConnected() const { return connected.load(); }
    // Whether the peer has closed its side (or the connection failed),
    // without reading: for a connection whose input is held back.
    bool peerClosed() const;
    int getDescriptor() const { return descriptor; }
    bool isServerSocket() const { return serverFlag; }
    uint16_t getLocalPort() const { return localPort; }
    const std::string& getConnectionInfo() const { return connectionInfo; }

    // Lock order: receiveLock, then sendLock (close and sendReceive take
    // both); sendLock is a leaf. A caller may hold its own locks outside
    // either (the adapter's heldLock before sendLock).
    // Received bytes not yet consumed live at receiveBuffer[receiveStart..];
    // read and consumed under receiveLock.
    std::mutex receiveLock;
    std::string receiveBuffer;
    uint64_t receiveStart = 0;

    std::mutex sendLock;
    std::string pendingSendData;

    // While set, a socket set waits on this socket for writability only:
    // its owner reads no more until its output has drained.
    std::atomic<bool> readingPaused{false};

    uint32_t remoteAddress = 0; // host byte order
    uint16_t remotePort = 0;
    tarvo::r0main::TarvoLogger* logger = nullptr;
    uint32_t verbosity = 0;

private:
    void resetAfterClose();
    // close with both locks held.
    TarvoErrorCode closeLocked();
    // One non-blocking send of the pending data, send lock held; a hard
    // error's errno, 0 otherwise.
    int sendOnceLocked();

    std::atomic<bool> connected{false};
    std::atomic<int> descriptor{-1};
    uint16_t localPort = 0;
    bool serverFlag = false;
    std::string connectionInfo = "socket:not_connected";
};

// The sockets one events thread serves (not owned) and a non-blocking wake pipe.
class PYX_EXPORT TarvoTcpSocketSet {
public:
    // TarvoErrorExceptionCString E_socket_error when the pipe cannot be made.
    TarvoTcpSocketSet(tarvo::r0main::TarvoLogger* logger, uint32_t verbosity);
    TarvoTcpSocketSet(const TarvoTcpSocketSet&) = delete;
    TarvoTcpSocketSet& operator=(const TarvoTcpSocketSet&) = delete;
    ~TarvoTcpSocketSet();

    // Adding twice keeps one entry; removing an absent socket does nothing.
    void addSocket(TarvoTcpSocket* socket);
    void removeSocket(TarvoTcpSocket* socket);
    std::vector<TarvoTcpSocket*> getSockets();

    // Until a socket is readable, one with pending output is writable, the
    // timeout (-1: none) passes or stopWaitForEvent is called: E_ok,
    // E_timeout or E_socket_error. Callers then serve all their sockets.
    TarvoErrorCode waitForEvent(int32_t timeoutMs);
    // From any thread; each call makes one wait return.
    void stopWaitForEvent();
    // After a wait, on the waiting thread: false only when the last wait
    // reported nothing for the socket's descriptor. A socket without
    // descriptor, and every socket after a wait that timed out or was
    // interrupted, counts as ready, so its owner looks at it.
    bool wasReady(const TarvoTcpSocket* socket) const;

    tarvo::r0main::TarvoLogger* logger;
    uint32_t verbosity;

private:
    std::mutex socketsLock;
    std::vector<TarvoTcpSocket*> sockets;
    int wakeRead = -1;
    int wakeWrite = -1;
    // Descriptors with events in the last wait, ascending; waiting thread only.
    std::vector<int> readyDescriptors;
    bool readinessKnown = false;
};

} // namespace tarvo::impl
