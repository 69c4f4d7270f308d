// The remote XOBA server of the sample platform (toy_platform on the real
// SystemC kernel) under careless debuggers: they leave at every step, stop
// reading, come two to a target, and stay while the host is interrupted.
// The host serves every new debugger at once throughout and ends cleanly.
#include "support/ChildHost.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

namespace {

#ifdef PYX_TOY_PLATFORM

namespace fs = std::filesystem;

// The sample platform with its XOBA server, the core running a program that
// does not end (held until a debugger runs it), 64 MiB of core memory.
struct SampleHost {
    std::string dir = std::string(PYX_TEST_BINARY_DIR) + "/xoba-lifecycle-" + std::to_string(getpid());
    std::unique_ptr<pyxtest::ChildHost> host;
    std::string port;

    SampleHost()
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        host = std::make_unique<pyxtest::ChildHost>(
            pyxtest::withFreePorts({PYX_TOY_PLATFORM, "--xoba-server", "-C", "top.core0.mem_size=0x4000000",
                                    std::string(PYX_TOY_PROGRAMS) + "/spin.elf"}),
            std::vector<std::pair<std::string, std::string>>{{"SERVER_XOBA_PRINT_PORT", "1"}, {"TOLVARPATH", dir}});
        port = host->waitFor(std::regex("XOBA server started listening to port ([0-9]+)\n"), 60);
    }
    ~SampleHost() { fs::remove_all(dir); }

    pyxtest::CommandResult peer(const std::string& scenarios)
    {
        return pyxtest::runCommand(pyxtest::pythonPeer("xoba_careless_client.py") + " " + port + " --pid " +
                                       std::to_string(host->pid()) + " " + scenarios,
                                   true);
    }
};

// Neither sanitizer nor the checks of the library reported anything.
void expectCleanOutput(const std::string& text)
{
    for (const char* bad : {"AddressSanitizer", "ThreadSanitizer", "runtime error:", "LeakSanitizer", "tcp crash"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;
}

// Debuggers that reset their connections right after registering, while
// others step the core: the mode changes of the steps are fanned out while
// the leaving debuggers' channels go.
TEST(RemoteXobaLifecycle, DebuggersLeavingDuringStepsLeaveTheHostServing)
{
    SampleHost s;
    ASSERT_FALSE(s.port.empty()) << s.host->text();
    const auto r = s.peer("churn churn");
    EXPECT_EQ(r.status, 0) << r.output << s.host->text();
    EXPECT_NE(r.output.find("OK"), std::string::npos) << r.output;
    EXPECT_TRUE(s.host->running()) << s.host->text();
    const auto end = s.peer("shutdown");
    EXPECT_EQ(end.status, 0) << end.output;
    ASSERT_TRUE(s.host->waitExit(60)) << s.host->text();
    EXPECT_EQ(s.host->status(), 0) << s.host->text();
    expectCleanOutput(s.host->text());
}

// One debugger asks for 32 MiB reads and never reads its answers: another
// is served at once throughout, and the first one's connection is closed
// with a line that names it once its output passes the bound. The same for
// one that asks for target lists on its unbound channel, which the receiver
// thread itself answers.
TEST(RemoteXobaLifecycle, ADebuggerThatDoesNotReadHoldsUpNoOther)
{
    SampleHost s;
    ASSERT_FALSE(s.port.empty()) << s.host->text();
    const auto r = s.peer("nonreader flooder");
    EXPECT_EQ(r.status, 0) << r.output << s.host->text();
    EXPECT_NE(r.output.find("OK"), std::string::npos) << r.output;
    EXPECT_TRUE(std::regex_search(s.host->text(),
                                  std::regex("server:XOBAComm: closing channel id = [0-9]+: its debugger does not "
                                             "read; more than [0-9]+ bytes of output would wait")))
        << s.host->text();
    const auto end = s.peer("shutdown");
    EXPECT_EQ(end.status, 0) << end.output;
    ASSERT_TRUE(s.host->waitExit(60)) << s.host->text();
    EXPECT_EQ(s.host->status(), 0) << s.host->text();
    expectCleanOutput(s.host->text());
}

// Every way of leaving a session, connections in a loop and two debuggers
// on one target; the host's descriptors and threads stay as they were, and
// it ends with status 0 when a debugger shuts the simulation down.
TEST(RemoteXobaLifecycle, CarelessDebuggersAtEveryStep)
{
    SampleHost s;
    ASSERT_FALSE(s.port.empty()) << s.host->text();
    const auto r = s.peer("leave loop two leave");
    EXPECT_EQ(r.status, 0) << r.output << s.host->text();
    EXPECT_NE(r.output.find("OK"), std::string::npos) << r.output;
    const auto end = s.peer("shutdown");
    EXPECT_EQ(end.status, 0) << end.output;
    ASSERT_TRUE(s.host->waitExit(60)) << s.host->text();
    EXPECT_EQ(s.host->status(), 0) << s.host->text();
    expectCleanOutput(s.host->text());
}

// A debugger asks for the end and leaves at once, while another one's long
// call keeps the server busy: the calls it sent before it left still run,
// and the host ends with status 0.
TEST(RemoteXobaLifecycle, ADebuggerThatAsksForTheEndAndLeavesEndsTheHost)
{
    for (int round = 0; round < 3; ++round) {
        SampleHost s;
        ASSERT_FALSE(s.port.empty()) << s.host->text();
        const auto r = s.peer("shutdown");
        EXPECT_EQ(r.status, 0) << r.output << s.host->text();
        ASSERT_TRUE(s.host->waitExit(30)) << s.host->text();
        EXPECT_EQ(s.host->status(), 0) << s.host->text();
        expectCleanOutput(s.host->text());
    }
}

// A bypass command goes to the core with the length the debugger sent,
// which counts the terminating zero: the core's own commands are answered.
// XOBA_SHUTDOWN without its flag releases the selected simulation, which
// stays selected.
TEST(RemoteXobaLifecycle, BypassCommandsAndTheSelectedSimulation)
{
    SampleHost s;
    ASSERT_FALSE(s.port.empty()) << s.host->text();
    const auto r = s.peer("bypass keep shutdown");
    EXPECT_EQ(r.status, 0) << r.output << s.host->text();
    EXPECT_NE(r.output.find("OK"), std::string::npos) << r.output;
    ASSERT_TRUE(s.host->waitExit(60)) << s.host->text();
    EXPECT_EQ(s.host->status(), 0) << s.host->text();
}

// SIGINT and SIGTERM while debuggers are attached (the core running, one
// bound, one not reading): the host stops, closes every connection and ends
// by the signal, within seconds.
TEST(RemoteXobaLifecycle, StopSignalsWithDebuggersAttached)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SampleHost s;
        ASSERT_FALSE(s.port.empty()) << s.host->text();
        pyxtest::ChildHost peer({"/usr/bin/python3",
                                 std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers/xoba_careless_client.py", s.port,
                                 "hold"},
                                {});
        ASSERT_FALSE(peer.waitFor(std::regex("HOLDING"), 60).empty()) << peer.text() << s.host->text();
        s.host->signal(sig);
        ASSERT_TRUE(s.host->waitExit(30)) << sig << "\n" << s.host->text();
        EXPECT_EQ(s.host->status(), 128 + sig) << s.host->text();
        ASSERT_TRUE(peer.waitExit(40)) << peer.text();
        EXPECT_EQ(peer.status(), 0) << peer.text();
        EXPECT_NE(peer.text().find("CLOSED 3"), std::string::npos) << peer.text();
        expectCleanOutput(s.host->text());
    }
}

#endif

} // namespace
