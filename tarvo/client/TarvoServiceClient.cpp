// Outgoing Tarvo connections and the global functions "service_connect" and
// "service_disconnect".
#include "tarvo/client/TarvoServiceClient.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tarvo::impl {

using namespace tarvo::r0main;

namespace {

using N = U64JsonMemberName;
constexpr N kHostname = N::make("hostname");
constexpr N kPort = N::make("port");

// Held by the global instance for as long as it lives; owns the client once
// the first "service_connect" made it.
class ServiceFunctions {
public:
    explicit ServiceFunctions(TarvoGlobalInstance& gi) : globalInstance(gi) {}
    // The global instance's TCP server goes before its service client.
    ~ServiceFunctions()
    {
        if (client && deleteTcpServerFirst)
            deleteTcpServerFirst();
        client.reset();
    }

    void service_connect(TarvoReceivedRequest& request);
    void service_disconnect(TarvoReceivedRequest& request);

    TarvoGlobalInstance& globalInstance;
    std::unique_ptr<TarvoServiceClient> client;
    std::function<void()> deleteTcpServerFirst;

private:
    // Dialling out is for callers inside the process: refused (and answered)
    // for callers that came over a connection or a plug-in channel. The
    // sinks of the connections refuse it already; this also covers plug-ins.
    bool refuseRemoteCaller(TarvoReceivedRequest& request);
    void answer(TarvoReceivedRequest& request, const uint64_t* response)
    {
        globalInstance.instance.functionDecoder.sendResponse(request, response);
    }
};

bool ServiceFunctions::refuseRemoteCaller(TarvoReceivedRequest& request)
{
    const uint64_t caller = request.requestId() >> 32;
    const auto entry = globalInstance.findInstanceChannel(caller);
    const bool local = entry && entry->owner == nullptr && entry->connectionInfo.compare(0, 7, "socket:") != 0;
    if (local)
        return false;
    answer(request,
           request.errorResponse(E_function_not_supported_by_instance,
                                 "'" + request.method + "' is served to callers inside the process only", {}));
    return true;
}

void readHostAndPort(TarvoReceivedRequest& request, std::string& hostname, uint64_t& port)
{
    readMandatoryStringArgument(request, kHostname, hostname);
    readMandatoryU64Argument(request, kPort, port);
}

void ServiceFunctions::service_connect(TarvoReceivedRequest& request)
{
    if (refuseRemoteCaller(request))
        return;
    if (!client) {
        client = std::make_unique<TarvoServiceClient>(globalInstance);
        deleteTcpServerFirst = tcpServerDeleter(globalInstance);
    }
    std::string hostname;
    uint64_t port = 0;
    readHostAndPort(request, hostname, port);
    if (port >= 65536) {
        answer(request, request.errorResponse(E_data_size_error, "Port is too large", {}));
        return;
    }
    const uint64_t* response = nullptr;
    try {
        std::string errorText;
        const TarvoErrorCode rc = client->connectService(hostname, static_cast<uint16_t>(port), 1000, errorText);
        response =
            rc == E_ok ? makeVoidResponse(request) : request.errorResponse(rc, "Failed to connect to TarvoService", {});
    } catch (const TarvoErrorException& e) {
        response = request.errorResponse(e.errorCode, e.getMessage(), {});
    } catch (const std::exception&) {
        response = request.errorResponse(E_internal_error, "Error connecting to TarvoService", {});
    }
    answer(request, response);
}

void ServiceFunctions::service_disconnect(TarvoReceivedRequest& request)
{
    if (refuseRemoteCaller(request))
        return;
    std::string hostname;
    uint64_t port = 0;
    readHostAndPort(request, hostname, port);
    // Not refused when 65536 or more: the connection is keyed by the lowest
    // 16 bits, so 72636 names the connection on port 7100.
    if (!client) {
        answer(request,
               request.errorResponse(E_internal_error, "Cannot disconnect Tarvo Client.Tarvo client not created", {}));
        return;
    }
    const TarvoErrorCode rc =
        client->disconnectService(TarvoServiceClient::makeKey(hostname, static_cast<uint16_t>(port)));
    answer(request,
           rc == E_ok ? makeVoidResponse(request)
                      : request.errorResponse(rc, "Failed to disconnect from TarvoService.", {}));
}

std::string info(const char* description, const char* errors)
{
    return std::string(R"({"description":")") + description +
        R"(","args":{"instId":{"description":"Opaque number uniquely identifying the global instance (0).",)"
        R"("type":"NumberU64"},"hostname":{"description":"Host name or IPv4 address of the server.","type":)"
        R"("String"},"port":{"description":"TCP port of the server.","type":"NumberU64"}},"errors":[)" +
        errors + R"(],"retval":{"description":"None.","type":"Null"}})";
}

const char* const kAttachment = "ServiceFunctions";

ServiceFunctions* functionsOf(TarvoGlobalInstance& gi)
{
    return static_cast<ServiceFunctions*>(gi.attachments.find(kAttachment));
}

void registerServiceFunctions(TarvoGlobalInstance& gi)
{
    if (functionsOf(gi))
        return;
    auto functions = std::make_shared<ServiceFunctions>(gi);
    gi.registerGlobalFunction(functions.get(), "service_connect", &ServiceFunctions::service_connect,
                              info("Connects to a local or remote Tarvo service server.",
                                   R"("E_already_connected","E_unknown_hostname","E_socket_error",)"
                                   R"("E_not_compatible","E_connection_refused","E_timeout")"),
                              TarvoFunctionReach::inProcess);
    gi.registerGlobalFunction(
        functions.get(), "service_disconnect", &ServiceFunctions::service_disconnect,
        info("Disconnects from a connected service server.", R"("E_socket_error","E_not_connected")"),
        TarvoFunctionReach::inProcess);
    gi.attachments.set(kAttachment, std::move(functions));
}

const bool registeredAtLoad = [] {
    addGlobalFunctionRegistrar(&registerServiceFunctions);
    return true;
}();

} // namespace

TarvoServiceClient* getServiceClient(TarvoGlobalInstance& globalInstance)
{
    (void)registeredAtLoad;
    ServiceFunctions* functions = functionsOf(globalInstance);
    return functions ? functions->client.get() : nullptr;
}

void deleteServiceClient(TarvoGlobalInstance& globalInstance)
{
    if (ServiceFunctions* functions = functionsOf(globalInstance))
        functions->client.reset();
}

} // namespace tarvo::impl

namespace tarvo::r0main {

// Defined with the client, which the global instance's layer cannot see.
void TarvoGlobalInstance::deleteServiceClient() { tarvo::impl::deleteServiceClient(*this); }

} // namespace tarvo::r0main

namespace tarvo::impl {

// ---- the client

TarvoServiceClient::TarvoServiceClient(TarvoGlobalInstance& globalInstance)
    : logger("framework.ServiceClient"), connectionInterface(globalInstance), sink(globalInstance),
      socketSet(&logger, 0), verbose(static_cast<uint32_t>(tarvo_getenvU64("TARVO_TCP_CLIENT_VERBOSE", 0)))
{
    tarvo_logger_init(logger, "framework.ServiceClient");
    socketSet.verbosity = verbose;
    if (verbose)
        tarvo_log_info(logger, "TarvoServiceClient::TarvoServiceClient(): verbose logging enabled (level %d)\n",
                       static_cast<int>(verbose));
    eventsThread = std::make_unique<TarvoProcessEventsThread>(this, "ServiceClientSock");
}

TarvoServiceClient::~TarvoServiceClient()
{
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoServiceClient: stopping and disconnecting from all servers.\n");
    // Stop and join, without serving the destroying thread's queued messages
    // meanwhile: the events thread hands what it receives on without waiting
    // for any other thread, so it ends by itself.
    eventsThread.reset();
    std::unordered_map<std::string, std::unique_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        all.swap(connections);
    }
    // Besides closing the connections, requests of this process still
    // waiting on one are answered E_not_connected here, so that no caller
    // waits for an answer that can no longer come.
    for (auto& entry : all)
        dropConnection(std::move(entry.second));
}

std::string TarvoServiceClient::makeKey(const std::string& hostname, uint16_t port)
{
    return hostname + ":" + std::to_string(port);
}

bool TarvoServiceClient::hasConnection(const std::string& key)
{
    std::lock_guard<std::mutex> lock(connectionsMutex);
    return connections.count(key) != 0;
}

std::vector<std::string> TarvoServiceClient::getConnectionKeys()
{
    std::lock_guard<std::mutex> lock(connectionsMutex);
    std::vector<std::string> keys;
    for (const auto& entry : connections)
        keys.push_back(entry.first);
    return keys;
}

// The socket takes its own send and receive locks while it closes.
TarvoErrorCode TarvoServiceClient::closeSocket(TarvoTcpSocket& socket)
{
    return socket.getDescriptor() >= 0 ? socket.close() : E_ok;
}

TarvoErrorCode TarvoServiceClient::connectService(const std::string& hostname, uint16_t port, uint32_t timeoutMs,
                                                  std::string& errorMessage)
{
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoServiceClient::connectService(hostname=%s, port=%u, timeout=%u) enter\n",
                       hostname.c_str(), static_cast<unsigned>(port), static_cast<unsigned>(timeoutMs));
    const std::string key = makeKey(hostname, port);
    TarvoErrorCode rc = E_ok;
    auto leave = [&](TarvoErrorCode code) {
        if (verbose >= 1)
            tarvo_log_info(logger, "TarvoServiceClient::connectService(): leave (%s)\n", errorCodeName(code));
        return code;
    };
    if (hasConnection(key))
        return leave(E_already_connected);
    const int32_t timeout = timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(timeoutMs);
    auto connection = std::make_unique<Connection>();
    connection->key = key;
    connection->socket = std::make_unique<TarvoTcpSocket>();
    TarvoTcpSocket& socket = *connection->socket;
    socket.logger = &logger;
    socket.verbosity = verbose;
    try {
        rc = socket.create();
        // Only a non-blocking connect can end at the time-out; a blocking
        // one waits for the kernel's (minutes against a host that drops SYNs).
        if (rc == E_ok && !tarvoSetNonBlocking(socket.getDescriptor()))
            rc = tarvoSocketErrorCode(errno);
        if (rc == E_ok)
            rc = socket.connect(hostname, port, timeout);
    } catch (const TarvoErrorException& e) {
        rc = e.errorCode == E_ok ? E_internal_error : e.errorCode;
    }
    if (rc != E_ok)
        return leave(rc);
    connection->adapter = std::make_unique<TarvoRpcAdapterTcp>(&socket, &socketSet, &sink, verbose, &logger);
    TarvoRpcAdapterTcp& adapter = *connection->adapter;
    adapter.attachChannel();
    rc = adapter.handshakeClient(errorMessage, timeout);
    if (rc == E_ok) {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        // Another caller may have won the same key meanwhile.
        if (connections.count(key)) {
            rc = E_already_connected;
        } else {
            socketSet.addSocket(&socket);
            connections.emplace(key, std::move(connection));
        }
    }
    if (rc != E_ok) {
        dropConnection(std::move(connection));
        return leave(rc);
    }
    socketSet.stopWaitForEvent();
    return leave(E_ok);
}

TarvoErrorCode TarvoServiceClient::disconnectService(const std::string& key)
{
    TarvoErrorCode result = E_ok;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        const auto it = connections.find(key);
        if (it == connections.end())
            return E_not_connected;
        Connection& c = *it->second;
        if (c.adapter->state == TarvoRpcAdapterTcp::connected)
            c.adapter->state = TarvoRpcAdapterTcp::disconnected;
        result = closeSocket(*c.socket);
    }
    // The events thread drops the entry on its next pass.
    socketSet.stopWaitForEvent();
    return result;
}

void TarvoServiceClient::dropConnection(std::unique_ptr<Connection> connection)
{
    if (!connection)
        return;
    if (connection->socket)
        (void)closeSocket(*connection->socket);
    if (connection->adapter) {
        connection->adapter->state = TarvoRpcAdapterTcp::disconnected;
        // Every request still waiting on the peer gets its answer now.
        connection->adapter->cancelInFlightRequests();
    }
    // The adapter takes its channel with it, and the instances registered over it.
    connection->adapter.reset();
    if (connection->socket)
        socketSet.removeSocket(connection->socket.get());
    connection->socket.reset();
}

// ---- events thread

void TarvoServiceClient::waitForEvent()
{
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoServiceClient::waitForEvent() enter\n");
    // Not a wait without a time limit: the wait ends in time for the
    // earliest synchronous-event time-out, so a peer that leaves a
    // synchronous event unanswered is found out while no other traffic comes.
    int32_t timeout = -1;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (auto& entry : connections) {
            const int32_t left = entry.second->adapter->timeLeftMs();
            if (left >= 0 && (timeout < 0 || left < timeout))
                timeout = left;
        }
    }
    (void)socketSet.waitForEvent(timeout);
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoServiceClient::waitForEvent() leave\n");
}

void TarvoServiceClient::stopWaitForEvent()
{
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoServiceClient::stopWaitForEvent()\n");
    socketSet.stopWaitForEvent();
}

void TarvoServiceClient::processEventsClient(Connection& connection)
{
    connection.adapter->processEventsClient();
}

void TarvoServiceClient::processEvents()
{
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoServiceClient::processEvents() enter\n");
    // Only this thread removes connections, so the pointers stay valid
    // without the lock, which is not held while messages are delivered.
    std::vector<Connection*> pass;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (auto& entry : connections)
            pass.push_back(entry.second.get());
    }
    for (Connection* c : pass)
        processEventsClient(*c);
    std::vector<std::unique_ptr<Connection>> closed;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            Connection& c = *it->second;
            if (c.adapter->getState() != TarvoRpcAdapterTcp::connected || !c.socket->isConnected()) {
                closed.push_back(std::move(it->second));
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : closed) {
        if (verbose >= 1)
            tarvo_log_info(logger, "TarvoServiceClient: removing closed connection.\n");
        dropConnection(std::move(c));
    }
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoServiceClient::processEvents(): leave\n");
}

} // namespace tarvo::impl
