// The TCP server: specification, listening, accepting, the per-connection
// steps on the events thread, stopping; and the global instance's server
// functions.
#include "tarvo/tcp/TarvoTcpServer.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/tcp/TarvoTcpDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>

namespace tarvo::impl {

using namespace tarvo::r0main;

namespace {

const char* const kWhitespace = " \t\n\r\v";

// Cuts the white space from both ends and keeps it inside: for "  a b " the first kept character
// is at 2 and the last at 4, so 4 - 2 + 1 = 3 characters, "a b", come back.
std::string trimmed(const std::string& s)
{
    const size_t first = s.find_first_not_of(kWhitespace);
    // Text of white space alone has no first character to start from; without this return substr
    // would be given npos and throw.
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kWhitespace) - first + 1);
}

std::string peerText(const TarvoTcpSocket& s)
{
    const uint32_t a = s.remoteAddress;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
        "." + std::to_string(a & 0xFF) + ":" + std::to_string(s.remotePort);
}

// Bounds how long requestShutdown can hold up the events thread, which serves no connection while
// it waits for the answer.
constexpr double kShutdownCallTimeoutSeconds = 30;
// 268435456 bytes for all connections together, unless TARVO_TCP_OUTPUT_BUFFER_LIMIT says
// otherwise.
constexpr uint64_t kDefaultOutputBufferLimit = uint64_t{256} << 20;
// Every queued message is served before one that comes later from another
// peer: this bounds how long a peer waits behind the others' requests.
constexpr uint64_t kDefaultServerQueueLimit = uint64_t{64} << 10;
// How often connections held back by the queued messages of all are looked at.
constexpr int32_t kQueueTotalPollMs = 1;

} // namespace

// ---- connection parameters

void ConnectionParameters::parse(const std::string& text, char separator)
{
    // Each round takes the piece from start up to the next separator.
    // "tcpserver,port=7200,,allowRemote" gives tcpserver "1", port "7200" and allowRemote "1"; the
    // empty piece between the two commas is skipped. A piece of spaces only, or one such as "=5",
    // is not empty but has no name, and is refused.
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            // Only the first equals sign divides name and value, so "a=b=c" gives a the value
            // "b=c". Without one, eq is npos and substr(0, npos) takes the whole piece as the
            // name.
            const size_t eq = piece.find('=');
            const std::string name = trimmed(piece.substr(0, eq));
            if (name.empty())
                throw TarvoErrorExceptionString(
                    E_syntax_error, "Parameter name in parameter assignment must not be empy (got '" + piece + "')",
                    "");
            if (eq == std::string::npos) {
                // A repeated name keeps its last value, and bare follows that last form too: after
                // "port,port=7200" the value is "7200" and port is no longer in bare.
                values.insert_or_assign(name, std::string(1, '1'));
                bare.insert(name);
            } else {
                values.insert_or_assign(name, trimmed(piece.substr(eq + 1)));
                bare.erase(name);
            }
            // Every name counts as unused until markUsed is called for it; hasUnused then tells
            // the caller whether the text held a name that nobody asked for.
            unused.insert(name);
        }
        if (end == std::string::npos)
            break;
        // For text that ends in a separator, start becomes the text's length; substr allows that
        // and gives an empty piece, so a trailing separator does no harm.
        start = end + 1;
    }
}

// Returns the value as well as ticking the name off. A name that was not given yields an empty
// string, the same as one given as "name=", so callers that must tell them apart ask has() first.
std::string ConnectionParameters::markUsed(const std::string& name)
{
    unused.erase(name);
    const auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

uint64_t ConnectionParameters::getUint(const std::string& name, uint64_t def)
{
    // The default is turned into text so that both cases go through the same parser below. Only a
    // name that is present is marked as used.
    const std::string value = has(name) ? markUsed(name) : tarvo_format_number("%llu", def);
    bool error = false;
    const uint64_t n = tarvo_string_toSize(value, error);
    // The test for empty text catches "port=", which names the parameter but gives it no number;
    // the default does not step in for it.
    if (error || value.empty())
        throw TarvoErrorExceptionString(E_syntax_error,
                                        "Parse error in uint value '" + value + "' of parameter '" + name + "'", "");
    return n;
}

bool ConnectionParameters::getBool(const std::string& name, const std::string& def)
{
    // A bare name was stored as "1", so "allowRemote" and "allowRemote=1" reach the parser as the
    // same text. The default is text as well and must be something the parser accepts.
    const std::string value = has(name) ? markUsed(name) : def;
    bool error = false;
    const bool b = tarvo_string_toBool(value, error);
    if (error)
        throw TarvoErrorExceptionString(E_syntax_error,
                                        "Parse error in bool value '" + value + "' of parameter '" + name + "'", "");
    return b;
}

std::string ConnectionParameters::unusedParametersMessage(const std::string& prefix) const
{
    std::string text = prefix + "Unused parameter(s): ";
    bool first = true;
    for (const std::string& name : unused) {
        if (!first)
            text += ", ";
        text += name;
        first = false;
    }
    return text;
}

// ---- server

namespace {
constexpr char kHelpChars[] =
    "Supported connection types:\n"
    "tcpserver[,port=PORT][,endport=ENDPORT][,allowRemote]\n"
    "  Start TCP server on the first free port in the range [PORT..ENDPORT]. Default for PORT is 7100. Default for "
    "ENDPORT is PORT + 63. Only local connections are allowed, unless allowRemote is specified.\n"
    "\n"
    "socketfd=FD\n"
    "  Use socket file descriptor FD as an established UNIX domain socket connection.\n"
    "\n"
    "General parameters:\n"
    "  verbose=N: Increase verbose level of TarvoTcpServer to level N (0..3).\n";

// The help text spells the defaults out; they must be the ones used.
static_assert(textNamesPort(kHelpChars, "Default for PORT is ", kDefaultTarvoPort));
static_assert(textNamesPort(kHelpChars, "ENDPORT is PORT + ", kDefaultTarvoPortSpan));
} // namespace

const char* const TarvoTcpServer::kHelpText = kHelpChars;

// The environment is read once, here, so later changes to the limits' variables do not reach a
// server that exists. The callback handed to outputTotal ends the wait of the events thread, as
// output that piles up need not make a socket ready and enforceOutputBound runs only in
// processEvents.
TarvoTcpServer::TarvoTcpServer(TarvoGlobalInstance& globalInstance)
    : inputBufferLimit(tarvo_getenvU64("TARVO_TCP_INPUT_BUFFER_LIMIT", uint64_t{1} << 30)),
      outputTotal(tarvo_getenvU64("TARVO_TCP_OUTPUT_BUFFER_LIMIT", kDefaultOutputBufferLimit),
                  [this] { socketSet.stopWaitForEvent(); }),
      queueTotal(tarvo_getenvU64("TARVO_TCP_SERVER_QUEUE_LIMIT", kDefaultServerQueueLimit)), helpText(kHelpText),
      gi(globalInstance), sink(globalInstance), socketSet(&logger, 0)
{
    tarvo_logger_init(logger, "framework.TcpServer");
    ownSocket.logger = &logger;
    // Clamped before the cast because a plain cast keeps just the lower 32 bits: 4294967296 would
    // turn into level 0 instead of the highest level.
    const uint64_t level = tarvo_getenvU64("TARVO_TCP_SERVER_VERBOSE", 0);
    setVerbose(static_cast<uint32_t>(std::min<uint64_t>(level, UINT32_MAX)));
}

TarvoTcpServer::~TarvoTcpServer()
{
    // An exception that left a destructor would end the process, so a failed stop is logged here.
    try {
        stopServer();
    } catch (const std::exception& e) {
        tarvo_log_error(logger, "TarvoTcpServer: error while stopping: %s\n", e.what());
    }
}

// The level is copied to the listening socket and the socket set, which log on their own. A
// connection's adapter gets it when addConnection creates it.
void TarvoTcpServer::setVerbose(uint32_t level)
{
    verbose = level;
    ownSocket.verbosity = level;
    socketSet.verbosity = level;
    if (level != 0)
        tarvo_log_info(logger, "TarvoTcpServer: verbose logging enabled (level %d)\n", static_cast<int>(level));
}

// Returns the port listened on, or all ones for a socketfd connection, which has no port. Every
// failure is an exception, and so is the help text. The specification is parsed and checked before
// a server already listening is stopped, so a mistake in it leaves that server running.
uint64_t TarvoTcpServer::startServer(const std::string& connectionSpec)
{
    ConnectionParameters params;
    params.parse(connectionSpec);
    if (params.has("help"))
        throw TarvoErrorExceptionString(E_help_message, helpText, "");
    const uint64_t level = params.getUint("verbose", 0);
    // The specification can raise the level set from the environment but not lower it: with level
    // 2 in force, "verbose=1" changes nothing.
    if (level >= verbose)
        setVerbose(static_cast<uint32_t>(std::min<uint64_t>(level, UINT32_MAX)));
    // The two sides are equal when both names are present or neither is, so this one test refuses
    // "tcpserver,socketfd=5" as well as "port=7200" alone.
    if (params.has("tcpserver") == params.has("socketfd"))
        throw TarvoErrorExceptionString(E_not_connected,
                                        "Exactly one out of \"tcpserver\", \"socketfd\" and \"help\" must be "
                                        "specified. Specify \"help\" to get a list of all supported connection types.",
                                        "");
    if (params.has("socketfd")) {
        // A bare name has the value "1": descriptor 1, which a launcher may
        // have made the connection (it is refused unless it is a socket).
        const uint64_t fd = params.getUint("socketfd", 0);
        connectSocketFd(fd);
        return ~uint64_t{0};
    }
    params.markUsed("tcpserver");
    const uint64_t first = params.getUint("port", kDefaultTarvoPort);
    // The default end moves with the given start: "port=7200" tries 7200 to 7263, while
    // "port=7200,endport=7200" insists on the one port.
    const uint64_t last = params.getUint("endport", first + kDefaultTarvoPortSpan);
    const bool allowRemote = params.getBool("allowRemote", "false");
    // Must come after every parameter has been fetched, since fetching is what marks it used. It
    // stops a misspelt "prot=7200" from quietly starting a server on the default port.
    if (params.hasUnused())
        throw TarvoErrorExceptionString(E_not_connected,
                                        params.unusedParametersMessage("Error in connection parameters: "), "");
    // Checked on the 64-bit values, before the casts to uint16_t below could wrap them: 65536
    // would become port 0.
    if (first > 65535 || last > 65535)
        throw TarvoErrorExceptionString(E_data_size_error, "port out of range [0..65535]", "");
    if (ownSocket.getDescriptor() >= 0)
        stopServer();
    // Either source is enough to open the server to other hosts; allowRemote=false does not
    // override the environment variable.
    const bool remote = allowRemote || tarvo_getenvU64("TARVO_ALLOW_REMOTE_CONNECTION", 0) != 0;
    TarvoErrorCode rc = ownSocket.create();
    // errno is copied at once after the call that may have set it, because the close and the
    // building of the message below can change it before strerror needs it.
    int cause = rc == E_ok ? 0 : errno;
    if (rc == E_ok) {
        // If bindAndListen throws, the descriptor made by create() is still open; it is closed
        // before the exception goes on, as an open ownSocket counts as a running server.
        try {
            rc = ownSocket.bindAndListen(static_cast<uint16_t>(first), static_cast<uint16_t>(last), remote);
            cause = errno;
        } catch (...) {
            (void)ownSocket.close();
            throw;
        }
    }
    if (rc != E_ok) {
        if (ownSocket.getDescriptor() >= 0)
            (void)ownSocket.close();
        // The ports tried and the system's reason, as the user must change one of them.
        const std::string ports = first == last ? "port " + std::to_string(first)
                                                : "ports " + std::to_string(first) + "-" + std::to_string(last);
        throw TarvoErrorExceptionString(rc,
                                        "Error starting TCP server: cannot listen on " +
                                            std::string(remote ? "any address" : "127.0.0.1") + " " + ports + ": " +
                                            (cause != 0 ? std::strerror(cause) : "no port free") + ".",
                                        "");
    }
    // Asked from the socket, as any port of the range may have been the free one.
    port = ownSocket.getLocalPort();
    // Set, like the socket's place in the set, before the events thread starts: processEvents
    // accepts connections only while listening is true.
    listening = true;
    socketSet.addSocket(&ownSocket);
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoTcpServer::startServer(): started on port %d\n", static_cast<int>(port));
    startEventsThread();
    return port;
}

// Serves one connection that exists already. ownSocket then is the connection itself and not a
// listening socket, so listening stays false and processEvents never tries to accept on it.
void TarvoTcpServer::connectSocketFd(uint64_t socketFd)
{
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoTcpServer::connectSocketFd(socketfd=%llu)\n",
                       static_cast<unsigned long long>(socketFd));
    // ownSocket has room for one role only: a listening server or an earlier adopted connection
    // must be stopped first.
    if (ownSocket.getDescriptor() >= 0 || eventsThread)
        throw TarvoErrorExceptionString(E_already_connected, "Already connected.", "");
    // Adopting whatever number it is given would find it unusable only when
    // the first send or receive fails; by then the descriptor would be the
    // server's and closed with the connection, though it may be a file, a
    // pipe or another module's socket of this process. Only an open socket
    // is taken over; anything else is refused here with the same error.
    struct stat st {};
    // The order matters: the range is tested before the number is cast to int, and fcntl tells
    // whether the descriptor is open before fstat asks what it is.
    if (socketFd > INT_MAX || fcntl(static_cast<int>(socketFd), F_GETFD) < 0 ||
        fstat(static_cast<int>(socketFd), &st) != 0 || !S_ISSOCK(st.st_mode))
        throw TarvoErrorExceptionString(E_socket_error, "Error initializing server on socketfd.", "");
    // From here on the descriptor belongs to ownSocket, which closes it when the connection ends
    // or the server stops.
    ownSocket.adoptDescriptor(static_cast<int>(socketFd), "socket:socketfd=" + std::to_string(socketFd));
    socketSet.addSocket(&ownSocket);
    // The connection exists before the events thread that serves it.
    addConnection(nullptr, &ownSocket);
    socketSet.stopWaitForEvent();
    startEventsThread();
}

void TarvoTcpServer::startEventsThread()
{
    // The thread may call back into this object as soon as it exists, so whatever processEvents
    // and waitForEvent read has to be in place before this line.
    eventsThread = std::make_unique<TarvoProcessEventsThread>(this, "TcpServerSock");
}

// Takes either an accepted socket, which the connection will own, or own, a socket that belongs to
// the server. An empty Connection::socket is the later sign of the second kind, read by
// removeConnection and stopServer.
void TarvoTcpServer::addConnection(std::unique_ptr<TarvoTcpSocket> socket, TarvoTcpSocket* own)
{
    // The plain pointer stays good after socket is moved into the connection below: moving a
    // unique_ptr hands over the object without relocating it.
    TarvoTcpSocket* s = socket ? socket.get() : own;
    Connection c;
    c.adapter = std::make_unique<TarvoRpcAdapterTcp>(s, &socketSet, &sink, verbose, &logger);
    // All adapters share these two totals, which lets a bound apply to the connections together
    // and not only to each one.
    c.adapter->outputTotal = &outputTotal;
    c.adapter->queueTotal = &queueTotal;
    // The descriptor's peer set up this process: it is not timed out.
    if (!socket)
        c.adapter->handshakeTimeoutMs = INT32_MAX;
    c.adapter->attachChannel();
    c.adapter->startServerHandshake();
    c.socket = std::move(socket);
    connections.push_back(std::move(c));
    connectionCount = connections.size();
}

void TarvoTcpServer::removeConnection(size_t index)
{
    // The connection is moved out first, so it outlives its place in the vector and can be taken
    // apart in a fixed order. Connections behind it move down by one index.
    Connection c = std::move(connections[index]);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
    connectionCount = connections.size();
    TarvoTcpSocket* s = c.socket ? c.socket.get() : &ownSocket;
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoTcpServer: removing closed connection (%s)\n", peerText(*s).c_str());
    // The set holds a plain pointer, so the socket leaves it before c is destroyed at the end of
    // this function and an owned socket with it.
    socketSet.removeSocket(s);
    // Messages of this peer may still be queued when its adapter goes. Keeping the counter lets
    // processEvents go on adding their bytes to queueTotal; otherwise peers could get round the
    // queue limit simply by reconnecting.
    if (c.adapter->queuedBytes->bytes() != 0)
        departedQueues.push_back(c.adapter->queuedBytes);
    // The adapter uses the socket through a plain pointer and therefore goes first, while the
    // socket still exists.
    c.adapter.reset();
    // Only the adopted descriptor's connection has no socket of its own. The server serves nobody
    // else in that mode, so the end of this connection asks for the end of the simulation.
    if (!c.socket) {
        if (verbose >= 1)
            tarvo_log_info(logger,
                           "TarvoTcpServer: socketfd mode: Client disconnected: Calling "
                           "simulation_requestShutdown()\n");
        requestShutdown();
    }
}

void TarvoTcpServer::requestShutdown()
{
    // Runs on the events thread as part of removing a connection. A refusal or time-out of the
    // call is logged and goes no further, so the removal still completes.
    try {
        // An instance that lives just for this call, since a request needs a caller to which its
        // answer can be returned.
        TarvoInstance caller(&gi, "framework.TarvoTcpServer", TarvoInstance::UNIQUIFY);
        TarvoCallRequest call;
        call.beginRequest("simulation_requestShutdown", 1);
        (void)caller.callContext.callFunction(call, false, kShutdownCallTimeoutSeconds);
    } catch (const std::exception& e) {
        tarvo_log_error(logger, "TarvoTcpServer: simulation_requestShutdown failed: %s\n", e.what());
    }
}

// One round of the events thread: accept new peers, count the queued bytes anew, serve the
// connections that have something to do, then apply the two bounds. The count comes before the
// serving because the adapters hold back input according to it.
void TarvoTcpServer::processEvents()
{
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoTcpServer::processEvents() enter\n");
    if (listening && socketSet.wasReady(&ownSocket)) {
        // Cleared so that a value left by some earlier call is not taken for a lack of descriptors
        // after the loop.
        errno = 0;
        while (std::unique_ptr<TarvoTcpSocket> s = ownSocket.accept()) {
            if (verbose >= 1)
                tarvo_log_info(logger, "TarvoTcpServer::processEvents(): new incoming connection from %s\n",
                               peerText(*s).c_str());
            // The socket joins the set before its connection is made, so later waits also cover
            // the new peer.
            socketSet.addSocket(s.get());
            addConnection(std::move(s), nullptr);
        }
        // Out of descriptors, the waiting connection keeps the listening
        // socket readable: pause instead of spinning until some are free.
        if (errno == EMFILE || errno == ENFILE) {
            tarvo_log_warning(logger, "TarvoTcpServer: cannot accept a connection: out of file descriptors\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Counted from zero in each round, as the queues shrink while their messages are handled. If
    // two peers have 40000 and 20000 bytes queued and one that left has 10000, the sum is 70000,
    // above the default limit of 65536.
    queueTotal.queued = 0;
    for (const Connection& c : connections)
        queueTotal.queued += c.adapter->queuedBytes->bytes();
    // The messages of connections that left count until they are dropped.
    departedQueues.erase(std::remove_if(departedQueues.begin(), departedQueues.end(),
                                        [](const auto& q) { return q->bytes() == 0; }),
                         departedQueues.end());
    for (const auto& q : departedQueues)
        queueTotal.queued += q->bytes();
    // The index advances only when a connection stays. Removing one moves the next into position
    // i, and a step forward would then skip it.
    for (size_t i = 0; i < connections.size();) {
        TarvoRpcAdapterTcp& adapter = *connections[i].adapter;
        // Only connections with socket activity, a closed socket, a time that
        // has run out (handshake, synchronous event), a bound passed or input
        // held back by queued messages have something to do; idle ones cost nothing.
        TarvoTcpSocket* s = adapter.getSocket();
        // timeLeftMs() gives 0 when a time has run out and a negative number when none is running,
        // so only 0 counts as work here.
        if (s->isConnected() && !socketSet.wasReady(s) && !adapter.heldByQueue() && adapter.timeLeftMs() != 0 &&
            adapter.getState() != TarvoRpcAdapterTcp::disconnected) {
            ++i;
            continue;
        }
        try {
            adapter.processEventsServer();
        } catch (const std::exception& e) {
            // One connection's failure never stops the others.
            tarvo_log_error(logger, "TarvoTcpServer: connection %s: %s\n",
                            adapter.getSocket()->getConnectionInfo().c_str(), e.what());
            // The steps that follow bring the adapter to the state of a closed connection: with
            // the socket closed, the test below removes it in this same round.
            if (adapter.getSocket()->isConnected())
                (void)adapter.getSocket()->close();
            adapter.state = TarvoRpcAdapterTcp::disconnected;
            adapter.cancelInFlightRequests();
        }
        if (!adapter.getSocket()->isConnected()) {
            // The reference adapter is dead after this call, so nothing may use it until the next
            // round of the loop binds a new one.
            removeConnection(i);
        } else {
            (void)adapter.refreshOutputShare();
            ++i;
        }
    }
    // The bounds come after the loop because they too remove connections, which shifts the
    // indexes, and because serving has by now consumed the input that was complete.
    enforceInputBound();
    enforceOutputBound();
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoTcpServer::processEvents(): leave\n");
}

// The caller builds the line beforehand, while the connection it describes still exists. The index
// is no longer valid for this connection afterwards, so callers look for the next holder from the
// start.
void TarvoTcpServer::closeForBound(size_t index, const std::string& line)
{
    TarvoRpcAdapterTcp& adapter = *connections[index].adapter;
    // Passed as an argument and not as the format, so a percent sign in the connection's text is
    // printed as it is.
    tarvo_log_error(logger, "%s", line.c_str());
    (void)adapter.getSocket()->close();
    // State and requests are settled while the adapter exists; removeConnection destroys it.
    adapter.state = TarvoRpcAdapterTcp::disconnected;
    adapter.cancelInFlightRequests();
    removeConnection(index);
}

// Closes the largest holder, one at a time, until the rest fits. With the default limit of 1024
// MiB and connections holding 600, 300 and 200 MiB, the sum of 1100 closes the first; 500 remain
// and the next round returns.
void TarvoTcpServer::enforceInputBound()
{
    for (;;) {
        uint64_t total = 0;
        uint64_t most = 0;
        size_t holder = connections.size();
        for (size_t i = 0; i < connections.size(); ++i) {
            const uint64_t n = connections[i].adapter->getSocket()->receivedDataSize();
            total += n;
            // Strictly greater, so the earliest of equal holders is chosen, and a connection that
            // holds nothing is never picked.
            if (n > most) {
                most = n;
                holder = i;
            }
        }
        if (total <= inputBufferLimit || holder == connections.size())
            return;
        closeForBound(holder,
                      tarvo_format_number("TarvoTcpServer: connections hold %llu bytes of incomplete input, ", total) +
                          tarvo_format_number("more than the limit of %llu (TARVO_TCP_INPUT_BUFFER_LIMIT): closing ",
                                              inputBufferLimit) +
                          connections[holder].adapter->getSocket()->getConnectionInfo() +
                          tarvo_format_number(", which holds %llu\n", most));
    }
}

// The output of each connection is bounded on its own (its send limit and
// what it may hold back); without a bound for all of them together a server
// would hold that much for every peer that stops reading, however many
// connect.
void TarvoTcpServer::enforceOutputBound()
{
    // The senders keep the total; the connections are only looked at once
    // it is above the limit.
    while (outputTotal.aboveLimit()) {
        uint64_t total = 0;
        uint64_t most = 0;
        size_t holder = connections.size();
        for (size_t i = 0; i < connections.size(); ++i) {
            // Brings the connection's share in the common total up to date as well as returning
            // it, so a total that was out of date is corrected by this walk alone.
            const uint64_t n = connections[i].adapter->refreshOutputShare();
            total += n;
            if (n > most) {
                most = n;
                holder = i;
            }
        }
        // The fresh sum decides: if the shares turn out to fit after all, nobody is closed. No
        // holder means that no connection has unsent output, and closing could free nothing.
        if (total <= outputTotal.limit || holder == connections.size())
            return;
        closeForBound(
            holder,
            tarvo_format_number("TarvoTcpServer: connections hold %llu bytes of output not yet sent, ", total) +
                tarvo_format_number("more than the limit of %llu (TARVO_TCP_OUTPUT_BUFFER_LIMIT): closing ",
                                    outputTotal.limit) +
                connections[holder].adapter->getSocket()->getConnectionInfo() +
                tarvo_format_number(", which holds %llu\n", most));
    }
}

void TarvoTcpServer::waitForEvent()
{
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoTcpServer::waitForEvent() enter\n");
    // Ends in time for the earliest handshake or synchronous-event time-out.
    int32_t timeout = -1;
    // Finds the smallest time left, where a negative value means no limit: -1, 500 and 200 give a
    // wait of 200 ms, and -1 everywhere waits until a socket or stopWaitForEvent ends it.
    for (const Connection& c : connections) {
        int32_t left = c.adapter->timeLeftMs();
        // A connection held back by the common total waits for other peers' messages to be
        // handled, which no event on its own socket announces. It is looked at again after 1 ms at
        // the latest; a time left of 0 stays 0.
        if (c.adapter->heldByQueueTotal() && (left < 0 || left > kQueueTotalPollMs))
            left = kQueueTotalPollMs;
        if (left >= 0 && (timeout < 0 || left < timeout))
            timeout = left;
    }
    (void)socketSet.waitForEvent(timeout);
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoTcpServer::waitForEvent() leave\n");
}

void TarvoTcpServer::stopWaitForEvent()
{
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoTcpServer::stopWaitForEvent()\n");
    socketSet.stopWaitForEvent();
}

// May be called again or on a server that never started: without a thread, descriptor and
// connections it returns early. startServer relies on it to leave the object ready for a new
// start.
void TarvoTcpServer::stopServer()
{
    // The thread ends before anything else is touched, as it works on the same connections and
    // sockets. While it is being stopped, the callback keeps the global instance's messages
    // moving, since the thread may be waiting for an answer from there, as in requestShutdown.
    if (eventsThread) {
        eventsThread->stopAndDrain([this] { return gi.processAsyncMessages(false); });
        eventsThread.reset();
    }
    if (ownSocket.getDescriptor() < 0 && connections.empty())
        return;
    if (verbose >= 1)
        tarvo_log_info(logger, "TarvoTcpServer: stopping and disconnecting from all clients\n");
    // Does not go through removeConnection, which would ask for a shutdown of the simulation when
    // the adopted connection goes; stopping the server must not do that.
    while (!connections.empty()) {
        Connection c = std::move(connections.back());
        connections.pop_back();
        TarvoTcpSocket* s = c.socket ? c.socket.get() : &ownSocket;
        if (s->isConnected())
            (void)s->close();
        c.adapter->state = TarvoRpcAdapterTcp::disconnected;
        // The same order as in removeConnection: out of the set, then the adapter, and last the
        // socket, which goes with c at the end of the round.
        socketSet.removeSocket(s);
        c.adapter.reset();
    }
    connectionCount = 0;
    if (ownSocket.getDescriptor() >= 0)
        (void)ownSocket.close();
    socketSet.removeSocket(&ownSocket);
    for (TarvoTcpSocket* s : socketSet.getSockets())
        socketSet.removeSocket(s);
    listening = false;
}

// ---- global functions

namespace {

using N = U64JsonMemberName;
constexpr N kConnectionSpec = N::make("connectionSpec");
constexpr N kMinPort = N::make("minPort");
constexpr N kMaxPort = N::make("maxPort");
constexpr N kPort = N::make("port");
// The key under which the control object is attached to its global instance; controlOf finds it by
// the same text.
const char* const kAttachment = "tarvo.TcpServer";

constexpr char kStartInfo[] =
    R"({"description":"Starts the Tarvo TCP server of this process. Specify \"help\" as connectionSpec for the list )"
    R"(of connection types.","args":{"instId":{"description":"Opaque number uniquely identifying the global )"
    R"(instance (0).","type":"NumberU64"},"connectionSpec":{"description":"Connection specification, for example )"
    R"(\"tcpserver,port=7100\".","type":"String"}},"errors":["E_server_already_running","E_help_message",)"
    R"("E_syntax_error","E_not_connected","E_data_size_error","E_socket_error"],"retval":{"description":"The )"
    R"(port the server listens on, absent for a socketfd connection.","type":"TcpServerStartResult"}})";
static_assert(textNamesPort(kStartInfo, "tcpserver,port=", kDefaultTarvoPort));
const char* const kStopInfo =
    R"({"description":"Stops the Tarvo TCP server and disconnects every client.","args":{"instId":{"description":)"
    R"("Opaque number uniquely identifying the global instance (0).","type":"NumberU64"}},"errors":)"
    R"(["E_server_not_running"],"retval":{"description":"None.","type":"Null"}})";
const char* const kGetPortInfo =
    R"({"description":"Port of the running Tarvo TCP server.","args":{"instId":{"description":"Opaque number )"
    R"(uniquely identifying the global instance (0).","type":"NumberU64"}},"errors":["E_server_not_running"],)"
    R"("retval":{"description":"The port.","type":"NumberU64"}})";

// The server of one global instance and the handlers of its functions.
class TcpServerControl : public std::enable_shared_from_this<TcpServerControl> {
public:
    explicit TcpServerControl(TarvoGlobalInstance& globalInstance) : gi(globalInstance) {}
    ~TcpServerControl() { server.reset(); }

    // Sends a finished response back through the global instance. A notification has no caller
    // waiting, so its response is dropped here and the handlers need not tell the two apart.
    void route(TarvoReceivedRequest& request, const uint64_t* response)
    {
        if (!request.isNotification())
            gi.tarvoHandleMessage(response);
    }

    void tcpServer_start(TarvoReceivedRequest& request)
    {
        if (server) {
            route(request,
                  request.errorResponse(E_server_already_running,
                                        "Failed to start Tarvo server. Tarvo server is already running", ""));
            return;
        }
        std::string spec;
        // The presence of maxPort alone selects the form with two port numbers, and minPort is
        // then mandatory. The choice also decides the shape of the result below.
        const bool olderForm = tarvo_find_argument(request, kMaxPort);
        if (olderForm) {
            uint64_t minPort = 0;
            uint64_t maxPort = 0;
            readMandatoryU64Argument(request, kMaxPort, maxPort);
            readMandatoryU64Argument(request, kMinPort, minPort);
            // Ports 7100 and 7163 become "tcpserver,port=7100,endport=7163", so both forms share
            // the parsing and range checks of startServer.
            spec = tarvo_format_number("tcpserver,port=%llu", minPort) + tarvo_format_number(",endport=%llu", maxPort);
        } else {
            readMandatoryStringArgument(request, kConnectionSpec, spec);
        }
        server = std::make_unique<TarvoTcpServer>(gi);
        uint64_t port = 0;
        try {
            port = server->startServer(spec);
        } catch (...) {
            // A server that failed to start must not stay behind, or the next tcpServer_start
            // would be refused as already running. The exception goes on to the caller of this
            // handler.
            server.reset();
            throw;
        }
        TarvoU64JsonWriter& w = beginResultResponse(request);
        // Callers of the form with two ports get the bare number; the others get an object, which
        // stays empty for a socketfd connection because startServer then returned all ones.
        if (olderForm) {
            w.putU64(port);
        } else {
            auto object = w.beginObject();
            if (port != ~uint64_t{0})
                object.member(kPort, port);
        }
        request.finishResponse();
        route(request, request.response.begin);
    }

    void tcpServer_stop(TarvoReceivedRequest& request)
    {
        if (!server) {
            route(request,
                  request.errorResponse(E_server_not_running, "Cannot stop Tarvo server. Tarvo server is not running",
                                        ""));
            return;
        }
        // Destroying the server stops it, so the events thread has ended and the clients are
        // disconnected before the response is sent.
        server.reset();
        route(request, makeVoidResponse(request));
    }

    void tcpServer_getPort(TarvoReceivedRequest& request)
    {
        if (!server) {
            route(request,
                  request.errorResponse(E_server_not_running, "Failed to get server port. Tarvo server is not running",
                                        ""));
            return;
        }
        beginResultResponse(request).putU64(server->getPort());
        request.finishResponse();
        route(request, request.response.begin);
    }

    TarvoGlobalInstance& gi;
    std::unique_ptr<TarvoTcpServer> server;
};

TcpServerControl* controlOf(TarvoGlobalInstance& gi)
{
    // The cast is unchecked and holds because registerTcpServerFunctions stores a TcpServerControl
    // under this key. Null comes back when the functions were not registered for this global
    // instance.
    return static_cast<TcpServerControl*>(gi.attachments.find(kAttachment));
}

// The constructor of this static object runs while the program or library is being loaded and puts
// the registration function on the list, so no other code has to call it.
struct InstallRegistrar {
    InstallRegistrar() { addGlobalFunctionRegistrar(&registerTcpServerFunctions); }
} installRegistrar;

} // namespace

void registerTcpServerFunctions(TarvoGlobalInstance& globalInstance)
{
    // A second registration for the same global instance does nothing; it would otherwise replace
    // the control object to which the registered handlers point.
    if (controlOf(globalInstance))
        return;
    auto control = std::make_shared<TcpServerControl>(globalInstance);
    auto& gi = globalInstance;
    // A peer could make the server adopt one of this process's descriptors.
    gi.registerGlobalFunction(control.get(), "tcpServer_start", &TcpServerControl::tcpServer_start, kStartInfo,
                              TarvoFunctionReach::inProcess);
    gi.registerGlobalFunction(control.get(), "tcpServer_stop", &TcpServerControl::tcpServer_stop, kStopInfo,
                              TarvoFunctionReach::inProcess);
    gi.registerGlobalFunction(control.get(), "tcpServer_getPort", &TcpServerControl::tcpServer_getPort, kGetPortInfo);
    // The handlers above were registered with a plain pointer; the attachment takes the ownership
    // that keeps it valid. The move comes last because it empties control.
    globalInstance.attachments.set(kAttachment, std::move(control));
}

// Null both when the functions are not registered and when no server is running. The pointer is
// good only until the server is stopped or deleted, since the control object keeps the ownership.
TarvoTcpServer* getTcpServer(TarvoGlobalInstance& globalInstance)
{
    TcpServerControl* control = controlOf(globalInstance);
    return control ? control->server.get() : nullptr;
}

void deleteTcpServer(TarvoGlobalInstance& globalInstance)
{
    if (TcpServerControl* control = controlOf(globalInstance))
        control->server.reset();
}

// Gives back a function that can be kept and called later without the global instance. It is empty
// if the functions were not registered, and calling an empty std::function throws, so test it
// first.
std::function<void()> tcpServerDeleter(TarvoGlobalInstance& globalInstance)
{
    TcpServerControl* control = controlOf(globalInstance);
    if (!control)
        return {};
    // Holds the control object weakly: the function does not prolong its life and does nothing
    // once it is gone. While it runs, the locked pointer keeps the object alive until the server
    // has stopped.
    return [weak = control->weak_from_this()] {
        if (const std::shared_ptr<TcpServerControl> c = weak.lock())
            c->server.reset();
    };
}

} // namespace tarvo::impl

namespace tarvo::r0main {

// Declared with the global instance, whose layer cannot see the server.
void TarvoGlobalInstance::deleteTcpServer() { tarvo::impl::deleteTcpServer(*this); }

} // namespace tarvo::r0main
