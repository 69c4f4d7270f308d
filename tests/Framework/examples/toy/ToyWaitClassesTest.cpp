// Every class of request against every kind of wait, at small scope, through
// the sample platform with real TCP clients (tests/peers/tarvo_wait_classes.py):
// reads, changes, what ends the wait, registrations and requests that make
// state, sent in each order on one connection or two while a synchronous
// event, a blocking semihosting read, a semihosting call or a request for
// another client's answer (a stream on its proxy source) waits, with and
// without a client leaving. Every request of a client that stays is
// answered, a connection's answers come in its order, the wait ends, the
// program goes on, and the registry is back once the clients have left.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

pyxtest::CommandResult waitClasses(const std::string& args)
{
    return pyxtest::runCommand("timeout 600 " + pyxtest::pythonPeer("tarvo_wait_classes.py") + " " +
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

INSTANTIATE_TEST_SUITE_P(Kinds, ToyWaitClasses, ::testing::Values("sync", "read", "call", "peer"));

// A request of 70,000 bytes whose handler calls its own client back (on the
// core and on instance 0) is answered within seconds, its client's answer
// read meanwhile; 20 clients that close while the server's queue bound keeps
// them unread are unregistered, their sockets closed, within 2 s, and none
// of their held changes runs.
TEST(ToyQueueBound, ALargeRequestCallingItsClientBackAndClientsThatCloseUnreadAreServed)
{
    const pyxtest::CommandResult r = waitClasses("queue-bound");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
}

} // namespace
#endif
