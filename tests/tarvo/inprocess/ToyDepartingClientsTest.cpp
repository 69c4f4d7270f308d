// Tarvo clients of the sample platform that leave at once
// (tests/peers/tarvo_departing_clients.py): a client that arrives as another
// leaves never receives the other's frames, clients that unregister and go
// touch nothing that went with them, and a client that asks for the end and
// goes leaves a host that ends cleanly.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

std::string departing(const std::string& mode, int count)
{
    return "timeout 240 " + pyxtest::pythonPeer("tarvo_departing_clients.py") + " " + mode + " " +
        pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " " +
        std::to_string(count);
}

// Each round a client registers, sends 50 requests (every fourth round also
// its own unregistration) and resets its connection; at once another
// registers, lists the instances and pings: it sees its own answers only.
TEST(ToyDepartingClients, ANewcomerNeverSeesTheFramesOfAClientThatLeft)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(departing("reuse", 30), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 2"), std::string::npos) << r.output;
}

// Clients unregister themselves and reset their connections at once, two at
// a time: the answer to the unregistration goes nowhere, nothing is touched
// after a connection went, and a later client is served.
TEST(ToyDepartingClients, ClientsThatUnregisterAndLeaveAtOnceLeaveTheHostSound)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(departing("unregister", 40), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 2"), std::string::npos) << r.output;
}

// A client asks for the shutdown and closes its connection at once: the host
// ends with status 0 and prints no error line, run after run.
TEST(ToyDepartingClients, AClientThatAsksForTheEndAndGoesLeavesACleanExit)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(departing("shutdown", 6), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 6"), std::string::npos) << r.output;
}

} // namespace
#endif
