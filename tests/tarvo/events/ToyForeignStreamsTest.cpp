// A client of the sample platform that destroys event streams that are not
// its own (tests/peers/tarvo_foreign_streams.py): another client's stream and
// the host's own subscriptions at instance 0 are refused, its own is
// destroyed, and eventStream_destroyAll leaves the others' alone.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

// The others' streams keep working: a second client still sees a
// registration, and the core still learns of a departure through its own
// subscription, so a client that left takes its stream on the core along.
// An owner that tears its streams down by notifications destroys its own
// (and still not the others').
TEST(ToyForeignStreams, AStreamNeitherTheCallersNorMadeForItIsNotDestroyed)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 200 " + pyxtest::pythonPeer("tarvo_foreign_streams.py") + " " +
            pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS),
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
}

} // namespace
#endif
