// TarvoServiceClient: the outgoing side of the Tarvo transport. It connects
// the global instance to Tarvo servers elsewhere; the instances those servers
// register over a connection become reachable through this process.
#pragma once

#include "foundation/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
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
struct TarvoPluginRecord;
} // namespace tarvo::r0main

namespace tarvo::impl {

// Owned by the global instance's service functions; the global instance must
// outlive it. connectService and disconnectService may be called from any
// thread; the events thread alone drops closed connections.
class PYX_EXPORT TarvoServiceClient : public TarvoProcessEventsInterface, public TarvoTcpMessageSink {
public:
    // One established connection: its socket, its adapter and its channel.
    struct Connection {
        std::string key;
        std::unique_ptr<TarvoTcpSocket> socket;
        std::unique_ptr<TarvoRpcAdapterTcp> adapter;
        uint64_t channelId = ~uint64_t{0};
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

    void handleIncomingMessage(TarvoRpcAdapterTcp& adapter, const uint64_t* words, uint64_t count) override;
    void deliverLocalMessage(const uint64_t* words) override;

    tarvo::r0main::TarvoLogger logger;
    tarvo::r0main::TarvoGlobalInstance& connectionInterface;
    TarvoTcpSocketSet socketSet;
    uint32_t verbose;

private:
    void processEventsClient(Connection& connection);
    // Closes, cancels the waiting requests, unregisters and frees.
    void dropConnection(std::unique_ptr<Connection> connection);
    void closeSocket(TarvoTcpSocket& socket, TarvoErrorCode* result);
    // Builds the registration passed on for a peer's one: bound to this
    // connection's channel. False when it must be dropped.
    bool rewriteRegistration(TarvoRpcAdapterTcp& adapter, const uint64_t* words,
                             tarvo::r0main::TarvoU64JsonWriter& out);
    void refuse(TarvoRpcAdapterTcp& adapter, const uint64_t* words, tarvo::r0main::TarvoErrorCode code,
                const std::string& text);

    // Messages from every connection pass the checks of untrusted channels
    // as this context; a caller must also be registered on its own connection.
    tarvo::r0main::TarvoPluginRecord* context = nullptr;
    std::mutex connectionsMutex;
    std::unordered_map<std::string, std::unique_ptr<Connection>> connections;
    // Last: started once everything it uses exists, stopped first.
    std::unique_ptr<TarvoProcessEventsThread> eventsThread;
};

// The service client of a global instance, null before the first
// "service_connect".
PYX_EXPORT TarvoServiceClient* getServiceClient(tarvo::r0main::TarvoGlobalInstance& globalInstance);

} // namespace tarvo::impl
