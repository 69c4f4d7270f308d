// Tarvo clients of the sample platform (real SystemC kernel, real TCP) that
// leave while a change of theirs is held, and randomized clients that make
// state for themselves and leave at random moments: nothing of a client
// that left reaches the next holder of its id, and once all have left the
// server holds what it held before (tests/peers/tarvo_held_leavers.py,
// tests/peers/tarvo_random_clients.py).
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

namespace fs = std::filesystem;

std::string scratchDirectory()
{
    char scratch[] = "/tmp/pyx-held-leavers-XXXXXX";
    return mkdtemp(scratch) ? scratch : "";
}

std::string toyasm() { return pyxtest::shellQuote(std::string(PYX_TEST_SOURCE_DIR) + "/examples/toy/toyasm.py"); }

// A client leaves while its change is held: during another's synchronous
// event, during a semihosting read, and right after unregistering itself.
TEST(ToyTarvoHeldLeavers, AChangeHeldForAClientThatLeftIsNotCarriedOutForTheNextHolderOfItsId)
{
    const fs::path dir = scratchDirectory();
    ASSERT_FALSE(dir.empty());
    // About 15 s a round; each wait of the driver ends within 30 s, and
    // timeout ends one that waits anyway.
    const pyxtest::CommandResult r = pyxtest::runCommand("timeout 240 " + pyxtest::pythonPeer("tarvo_held_leavers.py") +
                                                             " " + pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " +
                                                             toyasm() + " " + pyxtest::shellQuote(dir.string()) + " 3",
                                                         true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
    fs::remove_all(dir);
}

// 38 s (25 s under the thread sanitizer) of randomized clients over every
// wire form, after a 5 s warm-up; the seed is new each run and printed
// (TARVO_RANDOM_CLIENTS_SEED and TARVO_RANDOM_CLIENTS_SECONDS repeat a run
// or make it longer).
TEST(ToyTarvoRandomClients, ClientsThatMakeStateAndLeaveAtRandomReachNoOneAndLeaveNothingBehind)
{
#if defined(__SANITIZE_THREAD__)
    // The thread-sanitized host answers several times slower: fewer seconds
    // keep the run's length, with the same kinds of client.
    const std::string seconds = "25";
#else
    const std::string seconds = "38";
#endif
    const fs::path dir = scratchDirectory();
    ASSERT_FALSE(dir.empty());
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 280 " + pyxtest::pythonPeer("tarvo_random_clients.py") + " " + pyxtest::shellQuote(PYX_TOY_PLATFORM) +
            " " + toyasm() + " " + pyxtest::shellQuote(dir.string()) + " " + seconds + " -",
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
    fs::remove_all(dir);
}

} // namespace
#endif
