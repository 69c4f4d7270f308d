// The server's fan-out of a target's callback while debuggers leave: a
// debugger whose channel goes during the fan-out is skipped without its
// channel being touched again.
#include "debug/xoba/remote/XOBACallTransport.h"
#include "debug/xoba/remote/XOBAServer.h"
#include "support/RemoteXobaToyTarget.h"
#include "support/XobaTestChannels.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace mdlapi;

namespace {

class ChannelResponses : public IResponseReceiver {
public:
    bool sendResponse(const IPCResponse& r) override { return r.channel->sendData(r.size, r.data); }
};

void addCallback(XOBAServer& server, IChannel& channel)
{
    std::vector<uint8_t> b = {0, 0, 0, 0, 4, 0, 0, 0};
    b.resize(b.size() + 16, 1);
    server.handleRequest(IPCRequest{static_cast<uint32_t>(b.size()), b.data(), &channel});
}

// The first debugger's send holds the model's callback while the second
// debugger leaves: the receiver reports its channel closed and deletes it,
// as it does when a debugger resets its connection. The fan-out then goes on
// to the second debugger's object, which must not read the deleted channel.
TEST(XOBAServerFanOut, ADebuggerThatLeavesDuringACallbackIsSkipped)
{
    struct Case {
        const char* what;
        void (*callback)(XOBAServer&);
    };
    const Case cases[] = {
        {"modeChange", [](XOBAServer& s) { s.modeChange(1, 0); }},
        {"refresh", [](XOBAServer& s) { s.refresh(4); }},
        {"reset", [](XOBAServer& s) { s.reset(0); }},
        {"doString", [](XOBAServer& s) { s.doString("text"); }},
    };
    for (const Case& c : cases) {
        ChannelResponses responses;
        MarshallingContext context;
        XOBACallSender sender(1000, &context);
        pyxtest::ToyTarget target{"toycore"};
        XOBAServer server{&responses, &sender};
        server.setTarget(&target, nullptr);

        pyxtest::GatedChannel first;
        first.version = 0x70000;
        auto second = std::make_unique<pyxtest::RecordedChannel>();
        second->version = 0x70000;
        addCallback(server, first);
        addCallback(server, *second);
        ASSERT_EQ(server.callbackCount(), 2u) << c.what;

        first.arm();
        std::thread model([&] { c.callback(server); });
        first.awaitSenders(1);
        server.connectionClosed(second.get());
        second.reset();
        first.open();
        model.join();
        EXPECT_EQ(server.callbackCount(), 1u) << c.what;
        // The first debugger got its callback after its registration's answer.
        EXPECT_EQ(first.frameCount(), 2u) << c.what;
        server.releaseCallbacks();
    }
}

} // namespace
