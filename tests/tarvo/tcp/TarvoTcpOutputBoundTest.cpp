// Many clients of the sample platform's Tarvo server pipeline memory reads
// and never read the answers, beside a witness client
// (tests/peers/tarvo_pipeliners.py): with the default bounds the host's
// memory stays bounded however many do so, the witness is answered within a
// second throughout, and the connections closed for the bound on the output
// of all connections together are named; the others get all their answers.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

TEST(TarvoTcpOutputBound, PipeliningNonReadersKeepTheHostBoundedAndAWitnessServed)
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's shadow memory makes the host's resident memory
    // no measure of what the server holds, and it runs several times slower:
    // here the threads are what is checked, with a smaller bound that fewer
    // clients pass, and a longer time for the witness.
    const std::string bounds = "TARVO_TCP_OUTPUT_BUFFER_LIMIT=33554432 ";
    const std::string clients = "12";
    const std::string requests = "1500";
    const std::string witnessSeconds = "2.5";
    const std::string rssMiB = "0";
    const std::string seconds = "8";
#else
    // 8 KiB reads: 24 such clients held about 1 GiB, 40 about 1.7 GiB,
    // before all connections together were bounded. Resident memory of an
    // address-sanitized host (its quarantine made small by the peer)
    // includes the shadow memory.
    const std::string bounds;
    const std::string clients = "40";
    const std::string requests = "3000";
    const std::string witnessSeconds = "1.0";
    const std::string rssMiB = "1434";
    const std::string seconds = "15";
#endif
    const pyxtest::CommandResult r =
        pyxtest::runCommand(bounds + "timeout 240 " + pyxtest::pythonPeer("tarvo_pipeliners.py") + " " +
                                pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) +
                                " " + clients + " " + requests + " " + seconds + " " + witnessSeconds + " " + rssMiB,
                            true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 4"), std::string::npos) << r.output;
}

} // namespace
#endif
