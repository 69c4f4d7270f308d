// The host's log against a client's flood of messages that have no answer to
// carry their error (tests/peers/tarvo_unanswered_lines.py): notifications to
// an instance nobody holds and of a function nobody serves are logged a few
// times for each sender, then counted, with a short excerpt of the call.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

// 20,000 such notifications of one client write three lines of each kind and
// counts, under 64 KiB of log; another client's lines are written in full.
TEST(ToyUnansweredLines, AFloodOfUnansweredErrorsIsLoggedAFewTimesPerSenderThenCounted)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 200 " + pyxtest::pythonPeer("tarvo_unanswered_lines.py") + " " +
            pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS),
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 1"), std::string::npos) << r.output;
}

} // namespace
#endif
