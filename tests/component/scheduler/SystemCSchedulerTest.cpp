#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    const int st = pclose(p);
    return out + "\nstatus=" + std::to_string(WEXITSTATUS(st));
}

} // namespace

// SystemC fixes its time resolution once per process: one run per resolution.
TEST(SystemCScheduler, ExactRoundTripsAtPicoAndNanoResolution)
{
    for (const char* resolution : {"ps", "ns"}) {
        const std::string out = run(std::string("'") + PYX_SYSTEMC_SCHEDULER_HOST + "' " + resolution);
        EXPECT_NE(out.find("checks passed"), std::string::npos) << out;
        EXPECT_NE(out.find("status=0"), std::string::npos) << out;
        EXPECT_EQ(out.find("MISMATCH"), std::string::npos) << out;
    }
}
