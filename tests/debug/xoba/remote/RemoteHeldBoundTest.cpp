// The remote XOBA server of the sample platform (toy_platform on the real
// SystemC kernel) while its dispatch thread is busy: debuggers that queue
// large calls, stay or leave, hold the host within its memory bound; every
// call gets its own answer, the refused ones XOBA_STATUS_InsufficientResources,
// and the end asked for by a debugger that leaves at once still ends the host.
#include "support/ChildHost.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace {

#ifdef PYX_TOY_PLATFORM

namespace fs = std::filesystem;

// The host's resident memory stays below this (MiB). A thread-sanitized
// host keeps shadow memory of several times what it touched, resident: there
// the refusals the debuggers count show the bound, and the memory is only
// checked against that multiple.
#if defined(__SANITIZE_THREAD__)
constexpr int kRssLimitMib = 3 * 1400;
#else
constexpr int kRssLimitMib = 1400;
#endif

TEST(RemoteXobaHeldBound, QueueingAndLeavingDebuggersStayWithinTheBoundWhileTheDispatchThreadIsBusy)
{
    const std::string dir = std::string(PYX_TEST_BINARY_DIR) + "/xoba-held-" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Memory an address-sanitized host frees stays resident in its
    // quarantine (256 MiB by default) and in the allocator's caches: a small
    // quarantine keeps the host's resident memory a measure of what it holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=16";
    {
        pyxtest::ChildHost host(
            pyxtest::withFreePorts({PYX_TOY_PLATFORM, "-I", "-S", "-p", "-C", "top.core0.mem_size=0x4000000",
                                    std::string(PYX_TOY_PROGRAMS) + "/spin.elf"}),
            {{"TOLVARPATH", dir}, {"ASAN_OPTIONS", asanOptions}, {"TARVO_TCP_SYNC_EVENT_TIMEOUT", "120000"}});
        const std::string tarvo = host.waitFor(std::regex("Tarvo server started listening to port ([0-9]+)\n"), 60);
        const std::string xoba = host.waitFor(std::regex("XOBA server started listening to port ([0-9]+)\n"), 60);
        ASSERT_FALSE(tarvo.empty() || xoba.empty()) << host.text();
        const auto r =
            pyxtest::runCommand("timeout 240 " + pyxtest::pythonPeer("xoba_held_bound.py") + " " + tarvo + " " + xoba +
                                    " " + std::to_string(host.pid()) + " " + std::to_string(kRssLimitMib),
                                true);
        EXPECT_EQ(r.status, 0) << r.output << host.text();
        EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
        ASSERT_TRUE(host.waitExit(60)) << "the host did not end after the shutdown\n" << host.text();
        EXPECT_EQ(host.status(), 0) << host.text();
        for (const char* bad : {"AddressSanitizer", "ThreadSanitizer", "runtime error:", "LeakSanitizer"})
            EXPECT_EQ(host.text().find(bad), std::string::npos) << bad << "\n" << host.text();
    }
    fs::remove_all(dir);
}

// Four connections that announce 64 MiB frames and trickle them in, one byte
// a second (within the frame time), beside a debugger that writes 1 MiB
// blocks and reads 8 MiB ones. Having sent 64 bytes each, they hold those:
// none of its writes is refused, none of its reads is cut, a stop is answered
// at once. Having sent 63 MiB each, they leave the answers no room: the
// server closes one of them, which hold the most, and not the reader.
TEST(RemoteXobaHeldBound, ConnectionsThatTrickleLongFramesInHoldOnlyWhatTheySent)
{
    for (const char* sentMib : {"0", "63"}) {
        SCOPED_TRACE(std::string("MiB sent of each frame: ") + sentMib);
        const std::string dir = std::string(PYX_TEST_BINARY_DIR) + "/xoba-trickle-" + std::to_string(getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
        {
            pyxtest::ChildHost host(
                pyxtest::withFreePorts({PYX_TOY_PLATFORM, "-I", "-S", "-p", "-C", "top.core0.mem_size=0x4000000",
                                        std::string(PYX_TOY_PROGRAMS) + "/spin.elf"}),
                {{"TOLVARPATH", dir}});
            const std::string xoba =
                host.waitFor(std::regex("XOBA server started listening to port ([0-9]+)\n"), 60);
            ASSERT_FALSE(xoba.empty()) << host.text();
            const auto r = pyxtest::runCommand(
                "timeout 240 " + pyxtest::pythonPeer("xoba_tricklers.py") + " " + xoba + " 4 " + sentMib, true);
            EXPECT_EQ(r.status, 0) << r.output << host.text();
            EXPECT_NE(r.output.find("OK 4"), std::string::npos) << r.output;
            host.signal(SIGTERM);
            EXPECT_TRUE(host.waitExit(60)) << host.text();
            for (const char* bad : {"AddressSanitizer", "ThreadSanitizer", "runtime error:", "LeakSanitizer"})
                EXPECT_EQ(host.text().find(bad), std::string::npos) << bad << "\n" << host.text();
        }
        fs::remove_all(dir);
    }
}

// With the bound full and the dispatch thread busy, the small writes of five
// debuggers use up the room above the bound that small calls share: a
// witness's stop and the end of the simulation asked for by a debugger that
// leaves at once are not refused, the stop is answered and the end ends the host.
TEST(RemoteXobaHeldBound, AStopAndTheEndAreNeverCrowdedOutBySmallCalls)
{
    const std::string dir = std::string(PYX_TEST_BINARY_DIR) + "/xoba-crowded-" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        pyxtest::ChildHost host(
            pyxtest::withFreePorts({PYX_TOY_PLATFORM, "-I", "-S", "-p", "-C", "top.core0.mem_size=0x4000000",
                                    std::string(PYX_TOY_PROGRAMS) + "/spin.elf"}),
            {{"TOLVARPATH", dir}, {"XOBA_COMM_HELD_LIMIT", "1"}, {"TARVO_TCP_SYNC_EVENT_TIMEOUT", "120000"}});
        const std::string tarvo = host.waitFor(std::regex("Tarvo server started listening to port ([0-9]+)\n"), 60);
        const std::string xoba = host.waitFor(std::regex("XOBA server started listening to port ([0-9]+)\n"), 60);
        ASSERT_FALSE(tarvo.empty() || xoba.empty()) << host.text();
        const auto r = pyxtest::runCommand(
            "timeout 240 " + pyxtest::pythonPeer("xoba_crowded_stop.py") + " " + tarvo + " " + xoba, true);
        EXPECT_EQ(r.status, 0) << r.output << host.text();
        EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
        ASSERT_TRUE(host.waitExit(60)) << "the host did not end after the end was asked for\n" << host.text();
        EXPECT_EQ(host.status(), 0) << host.text();
        for (const char* bad : {"AddressSanitizer", "ThreadSanitizer", "runtime error:", "LeakSanitizer"})
            EXPECT_EQ(host.text().find(bad), std::string::npos) << bad << "\n" << host.text();
    }
    fs::remove_all(dir);
}

#endif

} // namespace
