// The services over the TCP server: a Python client lists, reads and writes
// the resources of an instance built only through the builder, sets, lists
// and deletes breakpoints, is refused interception, receives the hit event,
// and its breakpoints go when it disconnects.
#include "ServicesTarget.h"

#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

using namespace servicetest;

TEST(ServicesOverTcp, PythonClientUsesResourcesAndBreakpoints)
{
    TarvoGlobalInstance gi;
    EngineStandIn engine(gi);
    TarvoInstance target(&gi, "test.target", TarvoInstance::THROW_ON_ERROR);
    ServicesTarget model(target);
    TarvoInstance starter(&gi, "test.starter", TarvoInstance::THROW_ON_ERROR);
    const uint16_t p = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
    const CallOutcome started = call(starter, 0, "tcpServer_start",
                                     "{\"connectionSpec\":\"tcpserver,port=" + std::to_string(p) +
                                         ",endport=" + std::to_string(p + 40) + "\"}");
    ASSERT_EQ(started.code, E_ok) << started.str();
    ASSERT_NE(tarvo::impl::getTcpServer(gi), nullptr);
    const uint16_t port = tarvo::impl::getTcpServer(gi)->getPort();
    // Every handler now runs on the server's events thread until it is deleted.
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 120 " + pyxtest::pythonPeer("tarvo_services_client.py") + " " + std::to_string(port) + " test.target",
        true);
    tarvo::impl::deleteTcpServer(gi);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 5"), std::string::npos) << r.output;
    EXPECT_EQ(engine.stops, 1);
    EXPECT_TRUE(model.updates.breakpoints.empty());
    EXPECT_EQ(model.breakpoints.calls, (std::vector<std::string>{"set 0 code", "delete 0", "set 0 code", "delete 0"}));
}

namespace {

// Serves test_note: counts its calls and answers Null, as every served
// notification is answered (request id 0, to instance 0).
struct NoteTaker {
    explicit NoteTaker(TarvoGlobalInstance& gi) : instance(&gi, "test.notes", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "test_note", &NoteTaker::note, "{}", "NoteTaker");
    }
    void note(TarvoReceivedRequest& request)
    {
        ++calls;
        instance.functionDecoder.sendResponse(request, request.nullResponse());
    }
    TarvoInstance instance;
    std::atomic<int> calls{0};
};

} // namespace

TEST(ServicesOverTcp, AnsweredNotificationsLogNoStrayResponse)
{
    TarvoGlobalInstance gi;
    NoteTaker notes(gi);
    TarvoInstance starter(&gi, "test.starter", TarvoInstance::THROW_ON_ERROR);
    const uint16_t p = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
    const CallOutcome started = call(starter, 0, "tcpServer_start",
                                     "{\"connectionSpec\":\"tcpserver,port=" + std::to_string(p) +
                                         ",endport=" + std::to_string(p + 40) + "\"}");
    ASSERT_EQ(started.code, E_ok) << started.str();
    const uint16_t port = tarvo::impl::getTcpServer(gi)->getPort();
    // The notification's words; the peer puts its own instance into the id word.
    TarvoCallRequest note;
    note.beginRequest("test_note", notes.instance.instanceInfo.instId);
    note.open.isNotification = true;
    tarvo::impl::closeRequestMessage(note);
    std::string hex;
    const uint64_t n = note.message.begin[0] & 0x0000FFFFFFFFFFFFull;
    for (uint64_t i = 0; i < n; ++i) {
        char word[17];
        std::snprintf(word, sizeof word, "%016llx", static_cast<unsigned long long>(note.message.begin[i]));
        hex += word;
    }
    testing::internal::CaptureStdout();
    const pyxtest::CommandResult r =
        pyxtest::runCommand("timeout 120 " + pyxtest::pythonPeer("tarvo_notification_client.py") + " " +
                                std::to_string(port) + " test.notes " + hex,
                            true);
    tarvo::impl::deleteTcpServer(gi);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 4"), std::string::npos) << r.output;
    EXPECT_EQ(notes.calls.load(), 3);
    EXPECT_EQ(out.find("Received response with request id"), std::string::npos) << out;
}
