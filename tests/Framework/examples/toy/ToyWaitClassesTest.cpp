// Every class of request against every kind of wait, at small scope, through
// the sample platform with real TCP clients (tests/peers/tarvo_wait_classes.py):
// reads, changes of the core's registers and RAM, what ends the wait,
// registrations and requests that make state, sent in each order on one
// connection or two (or with the wait's answer in one write) while a
// synchronous event, a blocking semihosting read, a semihosting call, or a
// request for another client's answer (a stream on its proxy source, a
// proxy registration, an event buffer) waits, and a wait inside a wait;
// clients leave before, during and after the wait. Every request of a
// client that stays is answered in its connection's order and during the
// wait exactly when the rule says; what the waiting instruction computed
// with and where each change landed follow from it; a departed client's
// changes are carried out; once the clients have left the server holds
// what it held, and a newcomer given a departed id receives nothing.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

pyxtest::CommandResult waitClasses(const std::string& args)
{
    return pyxtest::runCommand("timeout 280 " + pyxtest::pythonPeer("tarvo_wait_classes.py") + " " +
                                   pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) +
                                   " " + args,
                               true);
}

class ToyWaitClasses : public ::testing::TestWithParam<const char*> {};

TEST_P(ToyWaitClasses, EveryRequestIsAnsweredInItsConnectionsOrder)
{
    const pyxtest::CommandResult r = waitClasses(std::string(GetParam()) + " --jobs 3");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
}

// Each kind in two halves, so each case stays well inside the time-out
// under the sanitizers.
INSTANTIATE_TEST_SUITE_P(Kinds, ToyWaitClasses,
                         ::testing::Values("sync --part 1/2", "sync --part 2/2", "read --part 1/2", "read --part 2/2",
                                           "call --part 1/2", "call --part 2/2", "peer --part 1/2", "peer --part 2/2",
                                           "proxy --part 1/2", "proxy --part 2/2", "buffer --part 1/2",
                                           "buffer --part 2/2", "nested"));

// A request of 70,000 bytes whose handler calls its own client back (on the
// core and on instance 0) is answered within seconds, its client's answer
// read meanwhile; 20 clients that close while the server's queue bound keeps
// them unread have their sockets closed within 2 s, and once the wait that
// held their changes is over, what the server had read of them has landed
// and they are unregistered; and past that bound, the client the core waits
// on is still read, so its request that asks it back is answered, while one
// with only a request in flight that the host does not wait for (another
// client's, routed to it) is held to the bound when it floods.
TEST(ToyQueueBound, ALargeRequestCallingItsClientBackAndClientsThatCloseUnreadAreServed)
{
    const pyxtest::CommandResult r = waitClasses("queue-bound");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 5"), std::string::npos) << r.output;
}

// A peer's departure is its last message: a request another client sent it
// through the host, left unanswered, is answered (the peer has gone) only
// after the peer's earlier write, held by a synchronous event, has landed.
TEST(ToyDepartureOrder, ThePeerGoneAnswerFollowsThePeersHeldWrite)
{
    const pyxtest::CommandResult r = waitClasses("departures");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 2"), std::string::npos) << r.output;
}

} // namespace
#endif
