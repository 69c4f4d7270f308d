// Clients of the sample platform that register proxies at instance 0 and
// leave (tests/peers/tarvo_proxy_leavers.py): the client given the id next
// receives nothing meant for the proxies, and their names are free again.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

// Three rounds of: A offers instance 0 a proxy event source and a proxy
// function aimed at itself and resets its connection; B takes A's id; a third
// client's stream on the proxy source and its call of the proxy function are
// refused and reach nobody; the names are listed no more and A registers them
// again next round. The host ends cleanly.
TEST(ToyProxyLeavers, ProxiesOfAClientThatLeftReachNoNewcomerAndFreeTheirNames)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 200 " + pyxtest::pythonPeer("tarvo_proxy_leavers.py") + " " + pyxtest::shellQuote(PYX_TOY_PLATFORM) +
            " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " 3",
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
}

} // namespace
#endif
