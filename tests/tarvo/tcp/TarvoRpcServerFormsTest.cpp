// The server side against outside clients: raw Python sockets for the exact
// handshake answers and the raw framings, python3-websockets for the upgrade,
// curl for JSON-RPC over HTTP.
#include "TcpTestServer.h"

#include "tarvo/core/TarvoHelpers.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tcptest;

namespace {

// Each server test starts its own TestServer, hands its port to an outside process through run,
// and compares that process's exit status and its entire output, so an extra line from the peer
// fails the test too. The server must outlive the command, which is why it is a local of the test
// body. The curl test also looks into the server's sink afterwards. The two adapter tests start no
// server and call the helper functions directly.
std::string run(const std::string& command, int& status)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(command, true);
    status = r.status;
    return r.output;
}

} // namespace

TEST(TarvoRpcServerForms, ExactHandshakeAnswers)
{
    TestServer server;
    int status = 0;
    const std::string out = run(peer("answers " + std::to_string(server.port)), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OK 16\n");
}

TEST(TarvoRpcServerForms, RawFramingsWithGarbage)
{
    TestServer server;
    int status = 0;
    const std::string out =
        run(peer("raw " + std::to_string(server.port) + " " + requestHex(0x700000009, "instance_ping", "u64")), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OK 3\n");
}

TEST(TarvoRpcServerForms, WebSocketJsonAndBinary)
{
    TestServer server;
    int status = 0;
    std::string out = run(peer("ws " + std::to_string(server.port) + " TarvoJson"), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OK 5\n");
    // Too long for one command-line argument: the words go through a file.
    const std::string path = std::string(PYX_TEST_BINARY_DIR) + "/tarvo_tcp_big_request.hex";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the peer opens it. 100000 payload bytes make at least 200000 hex digits, while
    // Linux takes 131072 bytes in one argument.
    std::ofstream(path) << requestHex(0x300000004, "instance_ping", std::string(100000, 'b'));
    out = run(peer("ws " + std::to_string(server.port) + " TarvoU64Json " + pyxtest::shellQuote("@" + path)), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OK 2\n");
}

TEST(TarvoRpcServerForms, CurlPostsOnOneConnection)
{
    TestServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    const std::string post = "-H 'Content-Type: application/json' --data ";
    int status = 0;
    // --next starts a new transfer with its own options, so each -w prints for its own request
    // only; --max-time limits one transfer, timeout the whole run.
    const std::string out =
        run("timeout 60 curl -s -S --max-time 20 " + post +
                "'{\"jsonrpc\":\"2.0\",\"method\":\"instanceRegistry_registerInstance\",\"params\":{\"instId\":0},"
                "\"id\":1}' " +
                url + " --next " + post +
                "'{\"jsonrpc\":\"2.0\",\"method\":\"instance_ping\",\"params\":{\"instId\":0,\"data\":\"d\"},"
                "\"id\":2}' " +
                url + " --next -w '[%{http_code}]' " + post +
                "'{\"jsonrpc\":\"2.0\",\"method\":\"note\",\"params\":{\"instId\":0}}' " + url + " --next " + post +
                "'{broken' " + url + " -w '[%{num_connects}]'",
            status);
    EXPECT_EQ(status, 0) << out;
    // The four answers follow each other without separators. The notification has no id and gets
    // no body, just [204]; the final [0] counts new connections made for the last transfer.
    EXPECT_EQ(out,
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"method\":\"instanceRegistry_registerInstance\","
              "\"data\":\"\"}}"
              "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"method\":\"instance_ping\",\"data\":\"d\"}}"
              "[204]"
              "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}[0]");
    // The notification reached the instance world; curl reused its one connection.
    bool sawNote = false;
    // The 204 alone does not prove delivery, so the sink is searched for a message with 0xE1 in
    // the top byte of its first word.
    for (const Words& w : server.sink.receivedMessages())
        sawNote = sawNote || (w[0] >> 56) == 0xE1;
    EXPECT_TRUE(sawNote);
}

TEST(TarvoRpcAdapter, AcceptKeyOfTheRfcSample)
{
    // FAIL returns from the test, so the key is not computed without SHA-1.
    if (!tarvo_loadSha1())
        FAIL() << "no SHA-1 on this machine (libssl-dev from scripts/install-deps provides it)";
    // RFC 6455 1.3
    EXPECT_EQ(computeWebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(TarvoRpcAdapter, LoopbackOrigins)
{
    for (const char* o : {"http://localhost", "http://localhost:8080", "https://127.0.0.1:1", "http://127.1.2.3",
                          "http://[::1]:99", "HTTP://LOCALHOST/"})
        EXPECT_TRUE(isLoopbackOrigin(o)) << o;
    // Names that merely begin with a loopback host, an octet above 255 and a port that is not a
    // number must all be refused.
    for (const char* o : {"null", "http://example.com", "http://localhost.evil.com", "http://127.0.0.1.evil",
                          "http://128.0.0.1", "file://", "http://localhost:x", "http://127.0.0.256", ""})
        EXPECT_FALSE(isLoopbackOrigin(o)) << o;
}
