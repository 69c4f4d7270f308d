// A debugger that takes the console input leaves while its own call waits
// for the model, which waits for that debugger's input: its leaving ends the
// input wait, so the call ends, the receiver thread goes on and every other
// debugger is served.
#include "RemoteServedSimulation.h"
#include "RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using remotetest::PortmapDir;
using remotetest::ServedSimulation;

bool sendBytes(int fd, const std::vector<uint8_t>& payload)
{
    const uint32_t len = static_cast<uint32_t>(payload.size());
    return remotetest::sendAll(fd, &len, 4) && remotetest::sendAll(fd, payload.data(), payload.size());
}

// Greeted and bound to the toy core; -1 when either failed.
int boundDebugger(uint32_t port)
{
    const int fd = remotetest::connectLoopback(port);
    bool ok = false;
    const auto greeting = remotetest::readFrame(fd, &ok);
    if (!ok || greeting.size() != 2) {
        ::close(fd);
        return -1;
    }
    const std::string name = "top.core0";
    std::vector<uint8_t> bind = {7, 0, 0, 0};
    bind.insert(bind.end(), name.begin(), name.end());
    bind.push_back(0);
    if (!sendBytes(fd, bind) || remotetest::readFrame(fd, &ok) != std::vector<uint32_t>{7, 0}) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A bypass call (id 6) of a 2.0 debugger: the length counts the zero.
std::vector<uint8_t> bypass(const std::string& text, uint32_t maxResponse)
{
    std::vector<uint8_t> call = remotetest::wordsToBytes({0, 6, static_cast<uint32_t>(text.size() + 1)});
    call.insert(call.end(), text.begin(), text.end());
    call.push_back(0);
    const auto tail = remotetest::wordsToBytes({maxResponse});
    call.insert(call.end(), tail.begin(), tail.end());
    return call;
}

// Standard input from /dev/null while it lives: the host console that takes
// over once no debugger gives input reads it.
struct NoConsole {
    int saved = ::dup(0);
    NoConsole()
    {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::close(null);
    }
    ~NoConsole()
    {
        ::dup2(saved, 0);
        ::close(saved);
        std::clearerr(stdin);
    }
};

} // namespace

TEST(RemoteInputDeparture, TheInputDebuggerLeavingDuringItsOwnCallEndsTheInputWaitFirst)
{
    NoConsole console;
    PortmapDir dir;
    ServedSimulation s;
    ASSERT_EQ(s.start(), mdlapi::XOBA_STATUS_OK);
    const auto port = static_cast<uint32_t>(s.plugin->serverPort());
    const int taker = boundDebugger(port);
    ASSERT_GE(taker, 0);
    bool ok = false;
    std::vector<uint8_t> add = remotetest::wordsToBytes({0, 4});
    add.resize(add.size() + 14, 1);
    ASSERT_TRUE(sendBytes(taker, add));
    ASSERT_EQ(remotetest::readFrame(taker, &ok), (std::vector<uint32_t>{0, 4, 0}));
    ASSERT_TRUE(sendBytes(taker, bypass("AcceptsAppliInput:taker", 0)));
    ASSERT_EQ(remotetest::readFrame(taker, &ok), (std::vector<uint32_t>{0, 6, 0}));

    // The call runs on the model's thread, which asks this debugger for input.
    ASSERT_TRUE(sendBytes(taker, bypass("inputwait 8", 0)));
    const auto asked = remotetest::readFrame(taker, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(asked, (std::vector<uint32_t>{1, 1, 0, 8}));
    ::close(taker);

    // Another debugger is greeted, bound and answered: the receiver thread
    // did not stay in the departure of the first.
    const int other = boundDebugger(port);
    ASSERT_GE(other, 0) << "no greeting or bind answer within the client's 10 s";
    const auto answered = bypass("lastinput", 4);
    ASSERT_TRUE(sendBytes(other, answered));
    EXPECT_EQ(remotetest::readFrame(other, &ok), (std::vector<uint32_t>{0, 6, 0, 0}));
    s.core.joinModel();
    EXPECT_TRUE(s.core.inputDone);
    EXPECT_EQ(s.core.lastInput, "");
    ::close(other);
    s.stop();
}
