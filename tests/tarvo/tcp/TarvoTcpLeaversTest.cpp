// Clients of the sample platform's Tarvo server that register, unregister
// and leave, four at a time and a new one at once after each
// (tests/peers/tarvo_leavers.py): no sanitizer report (this suite runs under
// the thread sanitizer too), and the host ends with status 0 when asked.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
TEST(TarvoTcpLeavers, ClientsThatUnregisterAndLeaveHarmNothing)
{
    const pyxtest::CommandResult r =
        pyxtest::runCommand("timeout 240 " + pyxtest::pythonPeer("tarvo_leavers.py") + " " +
                                pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) +
                                " 4 24",
                            true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 96"), std::string::npos) << r.output;
}
#endif
