// Clients of the sample platform that leave while a request of theirs waits
// for another peer's answer (tests/peers/tarvo_waiting_leavers.py): nothing
// the request was making outlives them, the peer is told to destroy what it
// made for it, and nothing reaches the next client.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

struct WaitingLeaverCase {
    const char* name;
    const char* cases;
};

class ToyWaitingLeavers : public ::testing::TestWithParam<WaitingLeaverCase> {};

// A buffer on instance 0 and on the core whose stream a peer is making, a
// proxy event source and a proxy function whose registrant leaves during the
// question to the target, and a stream through a proxy whose caller leaves
// while the proxy's target holds its answer; then all of them on one host,
// whose names at instance 0 must be those before. A stream through a proxy
// whose caller leaves after it was made is destroyed at the target too. A
// target (or a buffer stream's instance) that never answers that destroy
// holds up neither the simulation nor the shutdown (under 5 s).
TEST_P(ToyWaitingLeavers, NothingARequestWasMakingOutlivesACallerThatLeftDuringItsWait)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 200 " + pyxtest::pythonPeer("tarvo_waiting_leavers.py") + " " +
            pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " " +
            GetParam().cases,
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToyWaitingLeavers,
    ::testing::Values(WaitingLeaverCase{"BufferOnInstance0", "buffer-0"},
                      WaitingLeaverCase{"BufferOnTheCore", "buffer-core"},
                      WaitingLeaverCase{"ProxySource", "proxy-source"},
                      WaitingLeaverCase{"ProxyFunction", "proxy-function"},
                      WaitingLeaverCase{"StreamThroughAProxy", "proxy-stream"},
                      WaitingLeaverCase{"StreamThroughAProxyMadeBeforeTheCallerLeft", "proxy-stream-after"},
                      WaitingLeaverCase{"ProxyTargetThatNeverAnswersTheDestroy", "silent-proxy"},
                      WaitingLeaverCase{"BufferStreamInstanceThatNeverAnswersTheDestroy", "silent-buffer"},
                      WaitingLeaverCase{"AllOnOneHost", "buffer-0 buffer-core proxy-source proxy-function proxy-stream "
                                                        "proxy-stream-after buffer-0"}),
    [](const ::testing::TestParamInfo<WaitingLeaverCase>& param) { return std::string(param.param.name); });

} // namespace
#endif
