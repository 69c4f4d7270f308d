// A request whose id can be read but whose method cannot, or whose id is a
// string or a fraction, is answered on every wire form of the sample
// platform's Tarvo server (framed TarvoJson, WebSocket, HTTP), by a client
// written from the JSON-RPC 2.0 rules (tests/peers/tarvo_unreadable_method.py):
// its caller never waits for its own time-out.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

pyxtest::CommandResult runPeer(const std::string& cases)
{
    return pyxtest::runCommand("timeout 120 " + pyxtest::pythonPeer("tarvo_unreadable_method.py") + " " +
                                   pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) +
                                   cases,
                               true);
}

} // namespace

TEST(ToyTarvoUnreadableMethod, IsAnsweredWithItsIdOnEveryWireForm)
{
    const pyxtest::CommandResult r = runPeer("");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
}

TEST(ToyTarvoUnreadableMethod, IdsThatAreNoWholeNumberAreAnsweredWithThem)
{
    const pyxtest::CommandResult r = runPeer(" ids");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 2"), std::string::npos) << r.output;
}
#endif
