// A request whose id can be read but whose method cannot is answered on every
// wire form of the sample platform's Tarvo server (framed TarvoJson,
// WebSocket, HTTP), by a client written from the JSON-RPC 2.0 rules
// (tests/peers/tarvo_unreadable_method.py): its caller never waits for its
// own time-out.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
TEST(ToyTarvoUnreadableMethod, IsAnsweredWithItsIdOnEveryWireForm)
{
    const pyxtest::CommandResult r =
        pyxtest::runCommand("timeout 120 " + pyxtest::pythonPeer("tarvo_unreadable_method.py") + " " +
                                pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS),
                            true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
}
#endif
