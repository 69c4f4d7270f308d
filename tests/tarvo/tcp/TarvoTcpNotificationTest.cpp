// Notifications from outside clients over the real server and global
// instance, in every wire form (Python sockets, python3-websockets, curl): a
// notification names no caller, so a registered peer's is carried out as
// its own, and a peer that registered nothing is refused; over HTTP the
// status says which.
#include "TcpTestServer.h"

#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

using namespace tcptest;
using N = U64JsonMemberName;

namespace {

struct Note {
    uint64_t caller;
    uint64_t n;
};

// The global instance with its server and an instance whose "note" records
// each call with its caller.
struct NoteWorld {
    NoteWorld() : client(&gi, "client.test", 0), noted(&gi, "component.noted", 0)
    {
        noted.functionDecoder.registerFunction(this, "note", &NoteWorld::note, "{}", "NoteWorld");
        const uint16_t p = freePort();
        TarvoCallRequest r;
        r.beginRequest("tcpServer_start", 0);
        {
            auto params = r.params();
            params.member(N::make("connectionSpec"),
                          "tcpserver,port=" + std::to_string(p) + ",endport=" + std::to_string(p + 40));
        }
        EXPECT_TRUE(client.callContext.callFunction(r, false, 60)) << r.errorMessage;
        port = getTcpServer(gi) ? getTcpServer(gi)->getPort() : 0;
    }
    ~NoteWorld() { deleteTcpServer(gi); }

    void note(TarvoReceivedRequest& request)
    {
        uint64_t n = 0;
        readMandatoryU64Argument(request, N::make("n"), n);
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(Note{request.callerInstId(), n});
    }
    std::vector<Note> notesWith(uint64_t n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Note> out;
        for (const Note& x : notes)
            if (x.n == n)
                out.push_back(x);
        return out;
    }

    TarvoGlobalInstance gi;
    TarvoInstance client;
    TarvoInstance noted;
    uint16_t port = 0;
    std::mutex mutex;
    std::vector<Note> notes;
};

std::string notifier(const std::string& args)
{
    return "timeout 60 " + pyxtest::pythonPeer("tarvo_notifier.py") + " " + args;
}

} // namespace

TEST(TarvoTcpNotification, ARegisteredPeersNotificationIsCarriedOutInEveryRawAndWebSocketForm)
{
    NoteWorld world;
    ASSERT_NE(world.port, 0);
    const std::string target = std::to_string(world.noted.getInstId());
    uint64_t n = 1;
    for (const char* form : {"json", "u64", "ws-json", "ws-u64"}) {
        ++n;
        const pyxtest::CommandResult r = pyxtest::runCommand(
            notifier(std::string(form) + " " + std::to_string(world.port) + " " + target + " " + std::to_string(n)),
            true);
        ASSERT_EQ(r.status, 0) << form << ": " << r.output;
        const uint64_t me = std::stoull(r.output.substr(r.output.find("OK ") + 3));
        const std::vector<Note> notes = world.notesWith(n);
        ASSERT_EQ(notes.size(), 1u) << form << ": " << r.output;
        EXPECT_EQ(notes[0].caller, me) << form;
    }
}

TEST(TarvoTcpNotification, APeerThatRegisteredNothingIsRefusedInEveryRawAndWebSocketForm)
{
    NoteWorld world;
    ASSERT_NE(world.port, 0);
    const std::string target = std::to_string(world.noted.getInstId());
    for (const char* form : {"json", "u64", "ws-json", "ws-u64"}) {
        const pyxtest::CommandResult r = pyxtest::runCommand(
            notifier(std::string(form) + " " + std::to_string(world.port) + " " + target + " 100 unregistered"),
            true);
        EXPECT_EQ(r.status, 0) << form << ": " << r.output;
        EXPECT_NE(r.output.find("OK 0"), std::string::npos) << form << ": " << r.output;
    }
    EXPECT_TRUE(world.notesWith(100).empty());
}

TEST(TarvoTcpNotification, OverHttpTheStatusSaysWhetherANotificationWasCarriedOut)
{
    NoteWorld world;
    ASSERT_NE(world.port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(world.port) + "/";
    const std::string post = "-H 'Content-Type: application/json' --data ";
    const std::string note = "'{\"jsonrpc\":\"2.0\",\"method\":\"note\",\"params\":{\"instId\":" +
        std::to_string(world.noted.getInstId()) + ",\"n\":N}}' ";
    auto noteWith = [&](const std::string& n) {
        std::string s = note;
        s.replace(s.find("\"n\":N") + 4, 1, n);
        return s;
    };
    // Registered first on the same connection: carried out, 204.
    pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 60 curl -s -S --max-time 20 " + post +
            "'{\"jsonrpc\":\"2.0\",\"method\":\"instanceRegistry_registerInstance\",\"params\":{\"instId\":0,"
            "\"instName\":\"client.curl\"},\"id\":1}' " +
            url + " --next -w '[%{http_code}][%{num_connects}]' " + post + noteWith("7") + url,
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    // The registration's answer, then the notification's status on the same connection.
    ASSERT_GE(r.output.size(), 8u) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 8), "[204][0]") << r.output;
    // The instance went with the connection; its id is in the registration's answer.
    const size_t at = r.output.find("\"instId\":");
    ASSERT_NE(at, std::string::npos) << r.output;
    const uint64_t curl = std::stoull(r.output.substr(at + 9));
    std::vector<Note> notes = world.notesWith(7);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].caller, curl);

    // No instance registered over the connection: refused, and the status says so.
    r = pyxtest::runCommand("timeout 60 curl -s -S --max-time 20 -w '[%{http_code}]' " + post + noteWith("8") + url,
                            true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("from a connection without a registered instance"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 5), "[403]") << r.output;
    EXPECT_TRUE(world.notesWith(8).empty());

    // A response that nobody waits for is no success either.
    r = pyxtest::runCommand("timeout 60 curl -s -S --max-time 20 -o /dev/null -w '[%{http_code}]' " + post +
                                "'{\"jsonrpc\":\"2.0\",\"result\":1,\"id\":77}' " + url,
                            true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "[400]");
}
