// The header bounds and the log of the sample platform's Tarvo server as a
// user meets them with curl and plain sockets
// (tests/peers/tarvo_wire_bounds.py): a later HTTP request whose header
// passes the limit is answered and its connection closed, the handshake's
// limit holds however the bytes come, and a flood of junk writes little log.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

pyxtest::CommandResult runBounds(const std::string& mode)
{
    return pyxtest::runCommand("timeout 280 " + pyxtest::pythonPeer("tarvo_wire_bounds.py") + " " + mode + " " +
                                   pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS),
                               true);
}

} // namespace

TEST(ToyTarvoWireBounds, ALaterHttpHeaderPastTheLimitIsAnsweredAndItsConnectionNamed)
{
    const pyxtest::CommandResult r = runBounds("http");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
}

// Pipelined requests: each answer in the place of its request, the 431 last.
TEST(ToyTarvoWireBounds, PipelinedHttpAnswersKeepTheOrderOfTheirRequests)
{
    const pyxtest::CommandResult r = runBounds("pipeline");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 1"), std::string::npos) << r.output;
}

TEST(ToyTarvoWireBounds, TheHandshakeLimitHoldsWhateverTheWrites)
{
    const pyxtest::CommandResult r = runBounds("handshake");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 7"), std::string::npos) << r.output;
}

TEST(ToyTarvoWireBounds, JunkFloodsWriteLessThanAMegabyteOfLog)
{
    const pyxtest::CommandResult r = runBounds("flood");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 4"), std::string::npos) << r.output;
}
#endif
