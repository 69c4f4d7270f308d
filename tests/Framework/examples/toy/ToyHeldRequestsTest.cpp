// Requests the sample platform holds while its core waits inside an
// instruction (tests/peers/tarvo_held_requests.py, real TCP clients): the
// client a semihosting call waits for fills the program's buffer during the
// call, in every order its protocol allows; a client that leaves while its
// request is held leaves nothing behind for the next holder of its id.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

pyxtest::CommandResult heldRequests(const std::string& mode)
{
    return pyxtest::runCommand("timeout 150 " + pyxtest::pythonPeer("tarvo_held_requests.py") + " " + mode + " " +
                                   pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS),
                               true);
}

// hostfill.elf asks the host to fill its buffer and prints it: memory_write
// then semihosting_return, sent at once inside the call's callback, one
// after the other's answer, or at once after the callback was answered. The
// program prints the text written and exits with the returned length.
TEST(ToyHeldRequests, TheClientASemihostingCallWaitsForFillsTheBuffer)
{
    for (const char* mode : {"fill-both", "fill-in-turn", "fill-after-answer"}) {
        SCOPED_TRACE(mode);
        const pyxtest::CommandResult r = heldRequests(mode);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("OK 5"), std::string::npos) << r.output;
    }
}

// While a holder keeps a synchronous INST event, X asks for an INST stream
// for itself and then closes its connection, or unregisters itself; once
// the instruction is over, the newcomer given X's id receives none of its
// events.
TEST(ToyHeldRequests, NothingAClientAskedForOutlivesItWhileItsRequestIsHeld)
{
    for (const char* mode : {"leave", "unregister"}) {
        SCOPED_TRACE(mode);
        const pyxtest::CommandResult r = heldRequests(mode);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("OK 5"), std::string::npos) << r.output;
    }
}

} // namespace
#endif
