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

// Runs the peer in mode; it must pass all its checks, of which there are n.
void expectBounds(const std::string& mode, int n)
{
    const pyxtest::CommandResult r =
        pyxtest::runCommand("timeout 280 " + pyxtest::pythonPeer("tarvo_wire_bounds.py") + " " + mode + " " +
                                pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS),
                            true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK " + std::to_string(n)), std::string::npos) << r.output;
}

} // namespace

TEST(ToyTarvoWireBounds, ALaterHttpHeaderPastTheLimitIsAnsweredAndItsConnectionNamed) { expectBounds("http", 3); }

// Pipelined requests: each answer in the place of its request, the 431 last.
TEST(ToyTarvoWireBounds, PipelinedHttpAnswersKeepTheOrderOfTheirRequests) { expectBounds("pipeline", 1); }

TEST(ToyTarvoWireBounds, TheHandshakeLimitHoldsWhateverTheWrites) { expectBounds("handshake", 7); }

TEST(ToyTarvoWireBounds, JunkFloodsWriteLessThanAMegabyteOfLog) { expectBounds("flood", 4); }
#endif
