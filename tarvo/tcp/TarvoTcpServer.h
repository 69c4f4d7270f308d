// The Tarvo TCP server of a global instance: a listening socket on the first
// free port of a range, or one established connection handed over as a
// descriptor; one RPC adapter and one channel per connection.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/tcp/TarvoProcessEventsThread.h"
#include "tarvo/tcp/TarvoRpcAdapterTcp.h"
#include "tarvo/tcp/TarvoTcpMessageSink.h"
#include "tarvo/tcp/TarvoTcpSocket.h"
#include "tarvo/tcp/TarvoTcpTotals.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarvo::r0main {
class TarvoGlobalInstance;
}

namespace tarvo::impl {

// A connection specification "name[=value],...": names given without "="
// have the value "1". Reading a name marks it used.
class PYX_EXPORT ConnectionParameters {
public:
    // TarvoErrorExceptionString E_syntax_error for an empty name.
    void parse(const std::string& text, char separator = ',');
    bool has(const std::string& name) const { return values.count(name) != 0; }
    // True when the name was given without "=".
    bool isBare(const std::string& name) const { return bare.count(name) != 0; }
    // The value ("" when absent); the name counts as used.
    std::string markUsed(const std::string& name);
    // Unsigned number with an optional k/M/G/T/P/E multiplier; def when absent.
    // E_syntax_error "Parse error in uint value '...' of parameter '...'".
    uint64_t getUint(const std::string& name, uint64_t def);
    // The words of a boolean, or a number; E_syntax_error "Parse error in bool value ...".
    bool getBool(const std::string& name, const std::string& def);
    // prefix + "Unused parameter(s): " + the unused names, sorted, joined by ", ".
    std::string unusedParametersMessage(const std::string& prefix) const;
    bool hasUnused() const { return !unused.empty(); }

    std::map<std::string, std::string> values;
    std::set<std::string> unused;
    std::set<std::string> bare;
};

class PYX_EXPORT TarvoTcpServer : public TarvoProcessEventsInterface {
public:
    static const char* const kHelpText;

    // Reads TARVO_TCP_SERVER_VERBOSE. The global instance must outlive the server.
    explicit TarvoTcpServer(tarvo::r0main::TarvoGlobalInstance& globalInstance);
    TarvoTcpServer(const TarvoTcpServer&) = delete;
    TarvoTcpServer& operator=(const TarvoTcpServer&) = delete;
    // Stops the events thread and disconnects every client.
    ~TarvoTcpServer() override;

    // Parses the connection specification and starts: the listening port, or all ones
    // for a descriptor. Failures are TarvoErrorException with the code and
    // message of the failure (E_help_message carries the help text).
    uint64_t startServer(const std::string& connectionSpec);
    // Serves an established connection; E_already_connected "Already
    // connected." when the server has a socket, E_socket_error "Error
    // initializing server on socketfd." when the descriptor is no socket.
    void connectSocketFd(uint64_t socketFd);
    // Stops and joins the events thread (serving the calling thread's queued
    // messages meanwhile), then closes every connection and the own socket.
    void stopServer();

    void processEvents() override;
    void waitForEvent() override;
    void stopWaitForEvent() override;

    uint16_t getPort() const { return port; }
    uint32_t getVerbose() const { return verbose; }
    bool isListening() const { return listening; }
    // The sockets the events thread waits on.
    TarvoTcpSocketSet& getSocketSet() { return socketSet; }
    // The listening socket, or the connection of the socketfd mode.
    const TarvoTcpSocket& getOwnSocket() const { return ownSocket; }
    // Connections being served; may be read from any thread.
    size_t numConnections() const { return connectionCount.load(); }

    // Bytes of incomplete input all connections may hold together
    // (TARVO_TCP_INPUT_BUFFER_LIMIT, default 1 GiB); above it the connection
    // holding the most is closed.
    uint64_t inputBufferLimit;
    // Bytes of output not yet sent that all connections may hold together
    // (TARVO_TCP_OUTPUT_BUFFER_LIMIT, default 256 MiB); above it the
    // connection holding the most is closed.
    TarvoOutputTotal outputTotal;
    // Bytes of the messages of all connections that may wait in the engine's
    // queue for the simulation thread (TARVO_TCP_SERVER_QUEUE_LIMIT, default
    // 64 KiB); above it a connection with messages of its own waiting is not
    // read until they drain.
    TarvoQueueTotal queueTotal;
    // The accounts of connections that left with messages still queued.
    std::vector<std::shared_ptr<tarvo::r0main::TarvoQueuedBytes>> departedQueues;

    const std::string helpText;
    tarvo::r0main::TarvoLogger logger;

private:
    struct Connection {
        std::unique_ptr<TarvoTcpSocket> socket; // null for the own socket
        std::unique_ptr<TarvoRpcAdapterTcp> adapter;
    };

    void setVerbose(uint32_t level);
    void addConnection(std::unique_ptr<TarvoTcpSocket> socket, TarvoTcpSocket* own);
    void removeConnection(size_t index);
    // Closes the connections holding the most input while all together hold
    // more than inputBufferLimit.
    void enforceInputBound();
    // The same for the output not yet sent, against outputTotal's limit.
    void enforceOutputBound();
    // Closes connections[index] with an error line and removes it.
    void closeForBound(size_t index, const std::string& line);
    // Asks instance 1 to end the simulation, from a temporary instance.
    void requestShutdown();
    void startEventsThread();

    tarvo::r0main::TarvoGlobalInstance& gi;
    TarvoGlobalInstanceSink sink;
    uint16_t port = 0;
    TarvoTcpSocket ownSocket;
    bool listening = false;
    TarvoTcpSocketSet socketSet;
    std::vector<Connection> connections;
    std::atomic<size_t> connectionCount{0};
    uint32_t verbose = 0;
    std::unique_ptr<TarvoProcessEventsThread> eventsThread;
};

// The server functions of the global instance: "tcpServer_start",
// "tcpServer_stop" and "tcpServer_getPort". Every global instance gets them
// through the registrar that this library installs at load time.
PYX_EXPORT void registerTcpServerFunctions(tarvo::r0main::TarvoGlobalInstance& globalInstance);
// The global instance's server, null while none runs.
PYX_EXPORT TarvoTcpServer* getTcpServer(tarvo::r0main::TarvoGlobalInstance& globalInstance);
// Deletes the global instance's server, if any.
PYX_EXPORT void deleteTcpServer(tarvo::r0main::TarvoGlobalInstance& globalInstance);
// Deletes the global instance's server when called, for as long as the
// server functions live: for an owner that must outlive the server while the
// global instance's attachments are being destroyed (empty without them).
PYX_EXPORT std::function<void()> tcpServerDeleter(tarvo::r0main::TarvoGlobalInstance& globalInstance);

} // namespace tarvo::impl
