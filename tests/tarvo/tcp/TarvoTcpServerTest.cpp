// The TCP server in front of a real global instance: the server functions,
// the connection specification, outside clients (Python sockets, python3-websockets,
// curl), the socketfd mode and lost clients.
#include "TcpTestServer.h"

#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include <chrono>
#include <cstdio>
#include <regex>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>

using namespace tcptest;
using N = U64JsonMemberName;

namespace {

// Runs a shell command to its end, hands the exit status out through the reference and returns the
// output, so a test can print that output as the explanation when the status is wrong.
std::string run(const std::string& command, int& status)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(command, true);
    status = r.status;
    return r.output;
}

// Only builds the command line; run() executes it. A peer that hangs is ended by timeout after 200
// s with a non-zero status, so the status check fails instead of the test blocking. The longest
// session here idles for 60 s and needs to fit in that limit.
std::string session(const std::string& args)
{
    return "timeout 200 " + pyxtest::pythonPeer("tarvo_tcp_session.py") + " " + args;
}

// Polls every 5 ms on the calling thread. The condition is tested before the clock, so it runs at
// least once, and one that turns true during the last sleep still counts. The steady clock keeps
// the limit independent of changes to the system time.
bool waitFor(const std::function<bool()>& condition, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Reads a result that is a bare number, straight from the bytes the call left in r. A
// tcpServer_start given a connectionSpec answers an object instead, which needs openObject first.
uint64_t resultU64(const TarvoCallRequest& r)
{
    TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
    uint64_t v = 0;
    reader.readU64(v);
    return v;
}

// The global instance with an in-process caller and an instance to ping.
struct World {
    // The order of construction matters: client registers before echo, which gives them the ids 2
    // and 3 that the curl test asserts and builds a request id from.
    World() : client(&gi, "client.test", 0), echo(&gi, "component.echo", 0) {}
    // The destructor's body runs before the members are destroyed, so the server is gone while
    // both instances and the global instance still exist.
    ~World() { deleteTcpServer(gi); }

    // Calls a server function on instance 0; false with code and text on an error.
    bool call(const std::string& method, const std::string& spec, TarvoCallRequest& r)
    {
        r.beginRequest(method, 0);
        // Only the start function gets a parameter object. For tcpServer_getPort and
        // tcpServer_stop the spec argument is ignored, which is why callers pass an empty string.
        if (method == "tcpServer_start") {
            // The block ends the lifetime of params before callFunction gets the request.
            auto params = r.params();
            params.member(N::make("connectionSpec"), spec);
        }
        return client.callContext.callFunction(r, false, 60);
    }
    // Starts on a free port range; the port.
    uint16_t start()
    {
        // The port is only known to be free at this moment. Another process may take it before the
        // server binds, so the range goes on to p + 40, and callers use the returned port, not p.
        const uint16_t p = freePort();
        TarvoCallRequest r;
        const std::string spec = "tcpserver,port=" + std::to_string(p) + ",endport=" + std::to_string(p + 40);
        // An EXPECT is needed here because the fatal ASSERT forms cannot be used in a function
        // that returns a value. The null check below then turns a failed start into port 0 instead
        // of a crash.
        EXPECT_TRUE(call("tcpServer_start", spec, r)) << r.errorMessage;
        return getTcpServer(gi) ? getTcpServer(gi)->getPort() : 0;
    }
    // The tests take ~uint64_t{0} as the answer for a name that is not registered, and poll for
    // the change in either direction.
    uint64_t idOf(const std::string& name) { return gi.findInstanceId(name); }

    // Declared first, so it is constructed before and destroyed after the two instances that are
    // given its address.
    TarvoGlobalInstance gi;
    TarvoInstance client;
    TarvoInstance echo;
};

} // namespace

TEST(TarvoTcpServer, SpecificationErrors)
{
    World w;
    // Shared by the rows that name none of the three words and the row that names two of them.
    const std::string exactlyOne = "Exactly one out of \"tcpserver\", \"socketfd\" and \"help\" must be specified. "
                                   "Specify \"help\" to get a list of all supported connection types.";
    struct Case {
        std::string spec;
        TarvoErrorCode code;
        std::string message;
    };
    // The rows also fix which check wins. With help present, the unreadable port=x is not
    // reported. Unused parameters are listed in sorted order, so foo=1,bar gives "bar, foo". 70000
    // reads as a number and fails on its range, while 12x fails on parsing. The pair 8000 and 7999
    // passes both and is refused by the socket because the range runs backwards.
    const Case cases[] = {
        {"help", E_help_message, TarvoTcpServer::kHelpText},
        {"tcpserver,help,port=x", E_help_message, TarvoTcpServer::kHelpText},
        {"", E_not_connected, exactlyOne},
        {"tcpserver,socketfd=3", E_not_connected, exactlyOne},
        {"verbose=1", E_not_connected, exactlyOne},
        {"tcpserver,foo=1,bar", E_not_connected, "Error in connection parameters: Unused parameter(s): bar, foo"},
        {"tcpserver, =5", E_syntax_error, "Parameter name in parameter assignment must not be empy (got ' =5')"},
        {"tcpserver,port=12x", E_syntax_error, "Parse error in uint value '12x' of parameter 'port'"},
        {"tcpserver,allowRemote=maybe", E_syntax_error, "Parse error in bool value 'maybe' of parameter 'allowRemote'"},
        {"tcpserver,port=70000", E_data_size_error, "port out of range [0..65535]"},
        {"tcpserver,port=8000,endport=7999", E_internal_error,
         "TarvoTcpSocket::bindAndListen(): Invalid ports specified"},
        {"tcpserver,port=0", E_internal_error, "TarvoTcpSocket::bindAndListen(): Invalid ports specified"},
        // Descriptor 1 of this test is no socket.
        {"socketfd", E_socket_error, "Error initializing server on socketfd."},
        {"socketfd=99999", E_socket_error, "Error initializing server on socketfd."},
    };
    // All rows share one World, so each refused start also has to leave the global instance fit
    // for the next one.
    for (const Case& c : cases) {
        TarvoCallRequest r;
        EXPECT_FALSE(w.call("tcpServer_start", c.spec, r)) << c.spec;
        EXPECT_EQ(r.errorCode, c.code) << c.spec;
        EXPECT_EQ(r.errorMessage, c.message) << c.spec;
        // A refused start leaves no server behind.
        TarvoCallRequest port;
        EXPECT_FALSE(w.call("tcpServer_getPort", "", port));
        EXPECT_EQ(port.errorCode, E_server_not_running);
        EXPECT_EQ(port.errorMessage, "Failed to get server port. Tarvo server is not running");
    }
}

TEST(TarvoTcpServer, StartGetPortStop)
{
    World w;
    TarvoCallRequest start;
    ASSERT_TRUE(w.call("tcpServer_start", "tcpserver", start)) << start.errorMessage;
    // found tells a missing member apart from a port that was sent as 0.
    bool found = false;
    uint64_t port = 0;
    {
        TarvoU64JsonReader reader(start.resultBegin, start.resultEnd);
        ObjectReader object;
        reader.openObject(object);
        tarvo_read_optional_member(object, N::make("port"), port, found, 0);
    }
    EXPECT_TRUE(found);
    // Without a port in the specification the server picks from 7100 to 7163, 64 ports in all, so
    // the test accepts whichever of them was free.
    EXPECT_GE(port, 7100u);
    EXPECT_LE(port, 7163u);
    TarvoCallRequest get;
    ASSERT_TRUE(w.call("tcpServer_getPort", "", get));
    EXPECT_EQ(resultU64(get), port);
    TarvoCallRequest again;
    EXPECT_FALSE(w.call("tcpServer_start", "tcpserver", again));
    EXPECT_EQ(again.errorCode, E_server_already_running);
    EXPECT_EQ(again.errorMessage, "Failed to start Tarvo server. Tarvo server is already running");
    TarvoCallRequest get2;
    // The refused second start must not disturb the running server, so the port is asked for again
    // and compared with the first answer.
    ASSERT_TRUE(w.call("tcpServer_getPort", "", get2));
    EXPECT_EQ(resultU64(get2), port);
    TarvoCallRequest stop;
    EXPECT_TRUE(w.call("tcpServer_stop", "", stop));
    EXPECT_EQ(stop.errorCode, E_ok);
    TarvoCallRequest stop2;
    EXPECT_FALSE(w.call("tcpServer_stop", "", stop2));
    EXPECT_EQ(stop2.errorCode, E_server_not_running);
    EXPECT_EQ(stop2.errorMessage, "Cannot stop Tarvo server. Tarvo server is not running");

    // The older form answers the bare port number.
    const uint16_t p = freePort();
    TarvoCallRequest older;
    // Built by hand because World::call writes only the connectionSpec member.
    older.beginRequest("tcpServer_start", 0);
    {
        auto params = older.params();
        params.member(N::make("minPort"), uint64_t{p});
        params.member(N::make("maxPort"), uint64_t{p} + 10);
    }
    ASSERT_TRUE(w.client.callContext.callFunction(older, false, 60)) << older.errorMessage;
    // resultU64 fits here because this form answers a number and not an object.
    const uint64_t olderPort = resultU64(older);
    EXPECT_GE(olderPort, p);
    EXPECT_LE(olderPort, p + 10u);

    // verbose only raises the level.
    deleteTcpServer(w.gi);
    TarvoCallRequest verbose;
    // The doubled comma checks that an empty item in the list is skipped and not taken as a
    // parameter without a name.
    ASSERT_TRUE(w.call("tcpServer_start", "tcpserver,,verbose=1,port=" + std::to_string(freePort()), verbose))
        << verbose.errorMessage;
    EXPECT_EQ(getTcpServer(w.gi)->getVerbose(), 1u);
}

TEST(TarvoTcpServer, ExactHandshakeAnswers)
{
    World w;
    const uint16_t port = w.start();
    int status = 0;
    const std::string out = run(peer("answers " + std::to_string(port)), status);
    EXPECT_EQ(status, 0) << out;
    // The newline belongs to the searched text: without it, a count such as 160 would match as
    // well.
    EXPECT_NE(out.find("OK 16\n"), std::string::npos) << out;
}

TEST(TarvoTcpServer, RawFramingsWithGarbage)
{
    World w;
    const uint16_t port = w.start();
    int status = 0;
    const std::string out = run(session("raw " + std::to_string(port)), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("OK 3\n"), std::string::npos) << out;
    // The connection's instance goes with it.
    EXPECT_TRUE(waitFor([&] { return w.idOf("client.raw") == ~uint64_t{0}; }));
}

TEST(TarvoTcpServer, WebSocketSessionInU64Json)
{
    World w;
    const uint16_t port = w.start();
    int status = 0;
    // The format name goes to the peer as an argument and is part of the name it registers, as
    // client.session_TarvoJson in the next test shows.
    const std::string out = run(session("ws " + std::to_string(port) + " TarvoU64Json 0"), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("OK 6\n"), std::string::npos) << out;
}

// The library's keepalive pings keep an idle connection up for a minute.
TEST(TarvoTcpServer, WebSocketSessionInJsonWithIdleMinute)
{
    World w;
    const uint16_t port = w.start();
    int status = 0;
    // The 60 is the idle time in seconds. It comes on top of the session's own work and stays well
    // below the 200 s that session() allows.
    const std::string out = run(session("ws " + std::to_string(port) + " TarvoJson 60"), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("OK 6\n"), std::string::npos) << out;
    // The peer process has already exited, but the server notices the closed connection in its own
    // time, so the registry is polled and not read once.
    EXPECT_TRUE(waitFor([&] { return w.idOf("client.session_TarvoJson") == ~uint64_t{0}; }));
}

// In a fresh global instance the client and the echo instance take ids 2 and
// 3, so curl's registration gets 4 and its ping's id (4 << 32 | 2) names it.
TEST(TarvoTcpServer, CurlRegistersAndPingsOnOneConnection)
{
    World w;
    // These two are fatal because the request id below is a literal built on them: 4 << 32 is
    // 17179869184, and adding 2 gives 17179869186. One more instance registered earlier would move
    // curl to id 5 and make the literal name the wrong instance.
    ASSERT_EQ(w.client.getInstId(), 2u);
    ASSERT_EQ(w.echo.getInstId(), 3u);
    const uint16_t port = w.start();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string post = "-H 'Content-Type: application/json' --data ";
    int status = 0;
    // Both requests run in one curl process, which can reuse its connection across --next. The -w
    // option stands after --next and so belongs to the second transfer only, where num_connects
    // counts the new connections that transfer had to open.
    const std::string out =
        run("timeout 60 curl -s -S --max-time 20 " + post +
                "'{\"jsonrpc\":\"2.0\",\"method\":\"instanceRegistry_registerInstance\",\"params\":{\"instId\":0,"
                "\"instName\":\"client.curl\"},\"id\":1}' " +
                url + " --next " + post +
                "'{\"jsonrpc\":\"2.0\",\"method\":\"instance_ping\",\"params\":{\"instId\":0,\"payload\":\"p\"},"
                "\"id\":17179869186}' " +
                url + " -w '[%{num_connects}]'",
            status);
    EXPECT_EQ(status, 0) << out;
    // The two bodies follow each other without a separator. The closing [0] shows that the ping
    // travelled on the connection of the registration, which is what makes the sender known as
    // instance 4.
    EXPECT_EQ(out,
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"instId\":4,\"instName\":\"client.curl\","
              "\"connectionInfo\":\"\"}}{\"jsonrpc\":\"2.0\",\"id\":17179869186,\"result\":\"p\"}[0]");
    EXPECT_TRUE(waitFor([&] { return w.idOf("client.curl") == ~uint64_t{0}; }));
}

TEST(TarvoTcpServer, SocketFdPeerCloseRequestsShutdownOnce)
{
    World w;
    // Stands in for the simulation engine and records the shutdown requests it gets. The fields
    // are atomic because the test reads them while a request may still be arriving on another
    // thread.
    struct Engine {
        void requestShutdown(TarvoReceivedRequest& request)
        {
            // Counted before the argument is read, so a count of 1 does not yet mean that
            // lastInstId is set. The test therefore checks lastInstId only after the server has
            // stopped.
            ++calls;
            uint64_t instId = 0;
            tarvo::impl::readMandatoryU64Argument(request, N::make("instId"), instId);
            lastInstId = instId;
            // The request is answered so that its sender is not left waiting for a response.
            instance->functionDecoder.sendResponse(request, tarvo::impl::makeVoidResponse(request));
        }
        TarvoInstance* instance = nullptr;
        std::atomic<int> calls{0};
        std::atomic<uint64_t> lastInstId{0};
    } engine;
    // Gets id 1 although the World has already handed out 2 and 3. Declared after engine, it is
    // destroyed first, so its decoder does not outlive the object whose address it holds.
    TarvoInstance standIn(&w.gi, "framework.SimulationEngine", 0);
    ASSERT_EQ(standIn.getInstId(), 1u);
    // Set before the function is registered, since the handler answers through this pointer.
    engine.instance = &standIn;
    standIn.functionDecoder.registerFunction(
        &engine, "simulation_requestShutdown", &Engine::requestShutdown,
        R"({"description":"Stand-in.","args":{"instId":{"description":"1","type":"NumberU64"}},"errors":[],)"
        R"("retval":{"description":"None.","type":"Null"}})",
        "Engine");
    // pair[0] is handed to the server by number, and pair[1] plays the outside client.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    TarvoCallRequest start;
    ASSERT_TRUE(w.call("tcpServer_start", "socketfd=" + std::to_string(pair[0]), start)) << start.errorMessage;
    {
        // An empty object: no port.
        TarvoU64JsonReader reader(start.resultBegin, start.resultEnd);
        ObjectReader object;
        reader.openObject(object);
        // In the tcpserver mode the same call answers an object with a port member; a socket
        // handed over by descriptor has none to report.
        EXPECT_EQ(object.memberCount, 0u);
    }
    // The other end talks a little, then goes.
    const std::string hello = "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n";
    ASSERT_EQ(::write(pair[1], hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
    char answer[256];
    // This read blocks until the server has answered the handshake, so the connection is sure to
    // exist by then and the count on the next line needs no polling.
    EXPECT_GT(::read(pair[1], answer, sizeof answer), 0);
    EXPECT_EQ(getTcpServer(w.gi)->numConnections(), 1u);
    ::close(pair[1]);
    EXPECT_TRUE(waitFor([&] { return engine.calls.load() == 1; }));
    EXPECT_TRUE(waitFor([&] { return getTcpServer(w.gi)->numConnections() == 0; }));
    TarvoCallRequest stop;
    // Stopping has to succeed even though the only connection is already gone, and it is what
    // makes the final count below conclusive.
    EXPECT_TRUE(w.call("tcpServer_stop", "", stop));
    // The server's thread has ended and drained: a second request would be in by now.
    EXPECT_EQ(engine.calls.load(), 1);
    EXPECT_EQ(engine.lastInstId.load(), 1u);
}

// The bare word socketfd serves descriptor 1 when that is a socket.
TEST(TarvoTcpServer, BareSocketfdServesDescriptorOne)
{
    World w;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Both buffers are emptied before descriptor 1 changes. Text still held in them would
    // otherwise be written into the socket and reach the client end as if the server had sent it.
    std::fflush(stdout);
    std::cout.flush();
    // Keeps the real standard output reachable, so that it can be put back at the end.
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    // From here until descriptor 1 is restored no assertion may fail, because its message would go
    // into the socket, and a fatal one would leave the test with standard output still replaced.
    // The outcome is therefore kept in started and answer and checked afterwards.
    ASSERT_EQ(::dup2(pair[0], 1), 1);
    ::close(pair[0]);
    TarvoCallRequest start;
    const bool started = w.call("tcpServer_start", "socketfd", start);
    std::string answer;
    if (started) {
        const std::string hello = "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n";
        if (::write(pair[1], hello.data(), hello.size()) == static_cast<ssize_t>(hello.size())) {
            char buf[256];
            const ssize_t n = ::read(pair[1], buf, sizeof buf);
            if (n > 0)
                answer.assign(buf, static_cast<size_t>(n));
        }
        TarvoCallRequest stop;
        (void)w.call("tcpServer_stop", "", stop);
    }
    ::dup2(saved, 1);
    ::close(saved);
    ::close(pair[1]);
    ASSERT_TRUE(started) << start.errorMessage;
    // Searching backwards from position 0 finds the text only at the very start, so this is a test
    // for the prefix; the headers that follow are left open.
    EXPECT_EQ(answer.rfind("TarvoRpc/1.0 200 OK\r\n", 0), 0u) << answer;
}

// The peer dies while it owes an answer: the in-process caller gets
// E_not_connected with the text naming its request.
TEST(TarvoTcpServer, KilledClientCancelsItsInFlightRequests)
{
    World w;
    const uint16_t port = w.start();
    std::string out;
    int status = 0;
    // The peer runs on its own thread because run() returns only when the process has ended, while
    // this thread has to make the call that the peer leaves unanswered.
    std::thread victim([&] { out = run(session("victim " + std::to_string(port)), status); });
    // Gets 60 s and not the usual 20, as a new process has to start, connect and register first.
    ASSERT_TRUE(waitFor([&] { return w.idOf("client.victim") != ~uint64_t{0}; }, 60));
    const uint64_t victimId = w.idOf("client.victim");
    TarvoCallRequest call;
    call.beginRequest("instance_ping", victimId);
    // Blocks until the lost connection cancels the request; a failed call is the expected outcome.
    EXPECT_FALSE(w.client.callContext.callFunction(call, false, 60));
    // The thread writes out and status without a lock, so both may be read only after the join.
    victim.join();
    // A shell reports a process ended by a signal as 128 plus the signal number: 9 is SIGKILL, so
    // 137 is expected.
    EXPECT_EQ(status, 128 + 9) << out;
    EXPECT_NE(out.find("CALLED"), std::string::npos) << out;
    EXPECT_EQ(call.errorCode, E_not_connected);
    const uint64_t id = call.requestId;
    // The upper 32 bits of a request id carry the instance id of the caller. With client at 2, an
    // id such as 8589934595, which is 2 << 32 | 3, gives 2.
    EXPECT_EQ(id >> 32, w.client.getInstId());
    EXPECT_EQ(call.errorMessage,
              "Connection lost while waiting for a response (requestId=" + tarvo_format_uint(id, 0, true, true) +
                  ", callerInstId=" + std::to_string(id >> 32) + ")");
    EXPECT_TRUE(waitFor([&] { return w.idOf("client.victim") == ~uint64_t{0}; }));
    EXPECT_TRUE(waitFor([&] { return getTcpServer(w.gi)->numConnections() == 0; }));
}

TEST(TarvoTcpServer, StopUnregistersTheInstancesOfItsConnections)
{
    World w;
    const uint16_t port = w.start();
    // A client that registers and then stays until the server goes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string text = "{\"jsonrpc\":\"2.0\",\"method\":\"instanceRegistry_registerInstance\",\"params\":"
                             "{\"instId\":0,\"instName\":\"client.stays\",\"channelId\":0},\"id\":1}";
    // Handshake and first request go out in one write, so the server has to keep the bytes that
    // follow the blank line and read them as a frame: the format name, the length in decimal, the
    // text and a closing newline.
    const std::string bytes =
        "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\nTarvoJson:" + std::to_string(text.size()) + ":" +
        text + "\n";
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(waitFor([&] { return w.idOf("client.stays") != ~uint64_t{0}; }));
    // Bound to the connection's channel, not to the channel 0 it named.
    EXPECT_NE(w.gi.getInstanceChannelId(w.idOf("client.stays")), 0u);
    TarvoCallRequest stop;
    EXPECT_TRUE(w.call("tcpServer_stop", "", stop));
    // Checked at once and without polling: the instances have to be unregistered by the time
    // tcpServer_stop has answered.
    EXPECT_EQ(w.idOf("client.stays"), ~uint64_t{0});
    ::close(fd);
}

TEST(TarvoTcpServer, LoopbackUnlessRemoteIsAllowed)
{
    World w;
    struct Case {
        std::string extra;
        bool environment;
        uint32_t address;
    };
    // The last row has no allowRemote in its specification, so only the environment variable can
    // open the server to other hosts there.
    const Case cases[] = {
        {"", false, INADDR_LOOPBACK},
        {",allowRemote", false, INADDR_ANY},
        {",allowRemote=no", false, INADDR_LOOPBACK},
        {"", true, INADDR_ANY},
    };
    for (const Case& c : cases) {
        if (c.environment)
            setenv("TARVO_ALLOW_REMOTE_CONNECTION", "1", 1);
        const uint16_t p = freePort();
        TarvoCallRequest start;
        ASSERT_TRUE(w.call("tcpServer_start", "tcpserver,port=" + std::to_string(p) + c.extra, start))
            << start.errorMessage;
        // Removed right after the start, so the variable is set only while its own row starts a
        // server.
        unsetenv("TARVO_ALLOW_REMOTE_CONNECTION");
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // Asks the system which address the listening socket is bound to, so the check does not
        // rest on what the server says about itself.
        ASSERT_EQ(
            getsockname(getTcpServer(w.gi)->getOwnSocket().getDescriptor(), reinterpret_cast<sockaddr*>(&a), &len), 0);
        // The address arrives in network byte order, while the INADDR constants are in host order,
        // hence the conversion.
        EXPECT_EQ(ntohl(a.sin_addr.s_addr), c.address) << c.extra << " " << c.environment;
        // the first free port from p (one taken meanwhile is passed over)
        EXPECT_GE(ntohs(a.sin_port), p);
        // With no endport given, up to 63 ports above the first are accepted, the same span as
        // 7100 to 7163. For p = 40000 the limit is 40063.
        EXPECT_LE(ntohs(a.sin_port), p + 63);
        TarvoCallRequest stop;
        EXPECT_TRUE(w.call("tcpServer_stop", "", stop));
    }
}

// Stopping leaves no socket and no connection; the same server starts again
// with only its new listening socket, and a later verbose level never lowers it.
TEST(TarvoTcpServer, StopEmptiesTheSetAndAStartBeginsAfresh)
{
    World w;
    // Driven directly and not through tcpServer_start, so that one object can be stopped, looked
    // into and started again.
    TarvoTcpServer server(w.gi);
    // Each start takes the first free port from the one given (a port taken
    // meanwhile by another process is passed over).
    const uint16_t from = freePort();
    const uint16_t first =
        static_cast<uint16_t>(server.startServer("tcpserver,verbose=2,port=" + std::to_string(from)));
    ASSERT_GE(first, from);
    ASSERT_LE(first, from + 63);
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(first);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        clients.push_back(fd);
    }
    // connect() returns as soon as the system has queued the connection, which can be before the
    // server accepts it, so the count has to be awaited.
    EXPECT_TRUE(waitFor([&] { return server.numConnections() == 3; }));
    server.stopServer();
    // The three checks after the stop do not poll: everything has to be cleared when stopServer
    // returns.
    EXPECT_EQ(server.numConnections(), 0u);
    EXPECT_TRUE(server.getSocketSet().getSockets().empty());
    EXPECT_FALSE(server.isListening());
    // The clients see their connections closed.
    for (int fd : clients) {
        char c;
        // A result of 0 is an orderly end of the stream. A connection that was reset would give
        // -1, and one left open would block here.
        EXPECT_EQ(::read(fd, &c, 1), 0);
        ::close(fd);
    }
    const uint16_t again = freePort();
    const uint64_t second = server.startServer("tcpserver,verbose=1,port=" + std::to_string(again));
    ASSERT_GE(second, again);
    ASSERT_LE(second, again + 63u);
    // The first start asked for level 2 and the second for 1, so the higher one has to remain.
    EXPECT_EQ(server.getVerbose(), 2u);
    // A listening socket left over from the first start would make this 2.
    ASSERT_EQ(server.getSocketSet().getSockets().size(), 1u);
    EXPECT_EQ(server.getSocketSet().getSockets()[0], &server.getOwnSocket());
}

// socketfd takes only an open socket: a file or a pipe of this process is
// refused and stays open and untouched.
TEST(TarvoTcpServer, SocketfdRefusesWhatIsNoSocketAndLeavesItOpen)
{
    World w;
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Covers a regular file and the writing end of a pipe, both valid descriptors that are no
    // sockets.
    for (const int fd : {::fileno(file), pipeFds[1]}) {
        TarvoCallRequest r;
        EXPECT_FALSE(w.call("tcpServer_start", "socketfd=" + std::to_string(fd), r)) << fd;
        EXPECT_EQ(r.errorCode, E_socket_error) << fd;
        EXPECT_EQ(r.errorMessage, "Error initializing server on socketfd.") << fd;
        EXPECT_EQ(getTcpServer(w.gi), nullptr);
        // F_GETFD fails with -1 on a closed descriptor, so any other answer proves that the
        // refused start did not close it.
        EXPECT_GE(::fcntl(fd, F_GETFD), 0) << fd;
    }
    // Shows that the pipe is still usable and empty: a byte written by the refused start would be
    // read before the x.
    EXPECT_EQ(::write(pipeFds[1], "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(pipeFds[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // Closes the underlying descriptor too, so it needs no close() of its own.
    std::fclose(file);
}
