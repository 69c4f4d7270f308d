// A client that takes synchronous events on the sample platform and then
// falls silent, with no other traffic to the host
// (tests/peers/tarvo_nonreader.py): the synchronous-event time-out (2 s, set
// for the host) ends its connection by itself, the simulation goes on, and
// one SIGINT ends the host, also while the event is still unanswered.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr const char* kSeconds = "20";
#else
constexpr const char* kSeconds = "8";
#endif

std::string silent(const std::string& mode)
{
    return "timeout 120 " + pyxtest::pythonPeer("tarvo_nonreader.py") + " " + mode + " " +
        pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " " + kSeconds;
}

TEST(TarvoSyncEventTimeout, ASilentClientAloneIsClosedInTime)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(silent("silent"), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 4"), std::string::npos) << r.output;
}

TEST(TarvoSyncEventTimeout, OneSigintEndsTheHostWhileTheEventIsUnanswered)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(silent("silent-sigint"), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 2"), std::string::npos) << r.output;
}

} // namespace
#endif
