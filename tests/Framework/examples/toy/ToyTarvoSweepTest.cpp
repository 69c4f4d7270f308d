// Every function of the sample platform's global instance and core, called
// over TCP with extreme arguments (tests/peers/tarvo_sweep.py): numbers at 0,
// 1, 2^31, 2^32, 2^63 and 2^64-1, strings of 16 MiB, arrays of 1 Mi
// elements. Every call is answered within its time-out, the host stays alive
// and within its memory bound, and shuts down cleanly afterwards. The names
// sweep gives every text the host keeps for a client at and past its bound.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
TEST(ToyTarvoSweep, EveryFunctionAnswersExtremeArgumentsAndTheHostStays)
{
    const pyxtest::CommandResult r =
        pyxtest::runCommand("timeout 600 " + pyxtest::pythonPeer("tarvo_sweep.py") + " " +
                                pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS),
                            true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
}

// Every text the host keeps for a client, at its bound, one byte past it and
// 16 MiB long: taken at the bound, refused past it with an error naming the
// bound; 20 buffers with a 16 MiB ebcFunc and 10 registrations of a 16 MiB
// name are refused, the instance list still answers at once and the host
// stays under 256 MiB.
TEST(ToyTarvoSweep, EveryNameTheHostKeepsIsBoundedAndTheHostStaysSmall)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(std::string("SWEEP_RSS=") + pyxtest::residentSizeMeasures() +
                                                             " timeout 600 " +
                                                             pyxtest::pythonPeer("tarvo_sweep.py") + " " +
                                                             pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " +
                                                             pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " names",
                                                         true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
}
#endif
