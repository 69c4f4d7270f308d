// TarvoServiceClient: the outgoing side of the Tarvo transport. It connects
// the global instance to Tarvo servers elsewhere; the instances those servers
// register over a connection become reachable through this process.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/tcp/TarvoProcessEventsThread.h"
#include "tarvo/tcp/TarvoRpcAdapterTcp.h"
#include "tarvo/tcp/TarvoTcpMessageSink.h"
#include "tarvo/tcp/TarvoTcpSocket.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::r0main {
class TarvoGlobalInstance;
}

namespace tarvo::impl {

// Owned by the global instance's service functions; the global instance must
// outlive it. connectService and disconnectService may be called from any
// thread; the events thread alone drops closed connections. What a peer sends
// passes the same checks as what the clients of a TCP server send.
class PYX_EXPORT TarvoServiceClient : public TarvoProcessEventsInterface {
public:
    // One established connection: its socket and its adapter, which holds
    // the connection's channel.
    struct Connection {
        std::string key;
        std::unique_ptr<TarvoTcpSocket> socket;
        std::unique_ptr<TarvoRpcAdapterTcp> adapter;
    };

    // Reads TARVO_TCP_CLIENT_VERBOSE and starts the events thread.
    // TarvoErrorExceptionCString E_socket_error when the wake pipe cannot be made.
    explicit TarvoServiceClient(tarvo::r0main::TarvoGlobalInstance& globalInstance);
    TarvoServiceClient(const TarvoServiceClient&) = delete;
    TarvoServiceClient& operator=(const TarvoServiceClient&) = delete;
    // Stops the events thread, then closes every connection; requests still
    // waiting on one are answered with E_not_connected.
    ~TarvoServiceClient() override;

    // Connects and shakes hands, each within timeoutMs. Raises nothing; on
    // failure nothing is left behind. E_already_connected leaves
    // errorMessage untouched.
    TarvoErrorCode connectService(const std::string& hostname, uint16_t port, uint32_t timeoutMs,
                                  std::string& errorMessage);
    // Closes the connection under key; it is dropped by the next pass.
    // E_not_connected when there is none.
    TarvoErrorCode disconnectService(const std::string& key);
    // "host:port" as the connections are keyed.
    static std::string makeKey(const std::string& hostname, uint16_t port);
    bool hasConnection(const std::string& key);
    std::vector<std::string> getConnectionKeys();

    void processEvents() override;
    void waitForEvent() override;
    void stopWaitForEvent() override;

    tarvo::r0main::TarvoLogger logger;
    tarvo::r0main::TarvoGlobalInstance& connectionInterface;
    // Checks and passes on what the peers send; holds the connections' channels.
    TarvoGlobalInstanceSink sink;
    TarvoTcpSocketSet socketSet;
    uint32_t verbose;

private:
    void processEventsClient(Connection& connection);
    // Closes, cancels the waiting requests, unregisters and frees.
    void dropConnection(std::unique_ptr<Connection> connection);
    static TarvoErrorCode closeSocket(TarvoTcpSocket& socket);

    std::mutex connectionsMutex;
    std::unordered_map<std::string, std::unique_ptr<Connection>> connections;
    // Last: started once everything it uses exists, stopped first.
    std::unique_ptr<TarvoProcessEventsThread> eventsThread;
};

// The service client of a global instance, null before the first
// "service_connect".
PYX_EXPORT TarvoServiceClient* getServiceClient(tarvo::r0main::TarvoGlobalInstance& globalInstance);
// Deletes the service client, if any (its connections close); the next
// "service_connect" makes a new one.
PYX_EXPORT void deleteServiceClient(tarvo::r0main::TarvoGlobalInstance& globalInstance);

} // namespace tarvo::impl
