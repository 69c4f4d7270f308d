// The remote XOBA server's port and range parameters are held to the ranges
// their parameter records give (port 1-65535, range 0-100): a value outside
// is refused on the sample platform's command line as a subsystem's is, and
// by the plug-in itself when it is given one another way.
#include "RemoteServedSimulation.h"

#include "support/ChildHost.h"
#include "support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

using remotetest::PortmapDir;
using remotetest::ServedSimulation;

struct RangeCase {
    const char* parameter;
    std::string value;
    bool refused;
};

std::vector<RangeCase> rangeCases(uint32_t port)
{
    const std::string p = std::to_string(port);
    return {
        {"range", "200", true},      {"range", "-1", true},      {"range", "101", true},
        {"port", "0", true},         {"port", "70000", true},    {"port", "-1", true},
        {"range", "100", false},     {"range", "0", false},      {"port", p, false},
    };
}

// The plug-in's values that enable the server on the loopback address, and
// room for more.
std::vector<mdlapi::XOBAParameterValue_t> loopbackServer(size_t count)
{
    std::vector<mdlapi::XOBAParameterValue_t> values(count);
    values[0].parameterID = 0;
    values[0].dataType = mdlapi::XOBA_PARAM_BOOL;
    values[0].intValue = 1;
    values[1].parameterID = 1;
    values[1].dataType = mdlapi::XOBA_PARAM_STRING;
    std::snprintf(values[1].stringValue, sizeof values[1].stringValue, "127.0.0.1");
    return values;
}

} // namespace

#ifdef PYX_TOY_PLATFORM

TEST(RemotePortRange, TheSamplePlatformRefusesAPortOrRangeOutsideItsRange)
{
    PortmapDir dir;
    const uint32_t port = pyxtest::freeLoopbackPort();
    ASSERT_NE(port, 0u);
    for (const RangeCase& c : rangeCases(port)) {
        const std::string setting = std::string("REMOTE_CONNECTION.XOBAServer.") + c.parameter + "=" + c.value;
        SCOPED_TRACE(setting);
        std::vector<std::string> argv = {PYX_TOY_PLATFORM, "-S", "-p", "-C",
                                         "REMOTE_CONNECTION.XOBAServer.enable_remote_xoba=1"};
        if (std::string(c.parameter) != "port")
            argv.insert(argv.end(), {"-C", "REMOTE_CONNECTION.XOBAServer.port=" + std::to_string(port)});
        argv.insert(argv.end(), {"-C", setting, std::string(PYX_TOY_PROGRAMS) + "/spin.elf"});
        pyxtest::ChildHost host(argv, {{"TOLVARPATH", dir.path}});
        if (c.refused) {
            ASSERT_TRUE(host.waitExit(60)) << host.text();
            EXPECT_EQ(host.status(), 1) << host.text();
            EXPECT_NE(host.text().find("Warning: parameter error: 'REMOTE_CONNECTION.XOBAServer." +
                                       std::string(c.parameter) + "': value is out of range: '" + c.value + "'"),
                      std::string::npos)
                << host.text();
            EXPECT_EQ(host.text().find("XOBA server started"), std::string::npos) << host.text();
            continue;
        }
        const std::string bound = host.waitFor(std::regex("XOBA server started listening to port ([0-9]+)\n"), 60);
        EXPECT_EQ(bound, std::to_string(port)) << host.text();
        host.signal(SIGTERM);
        EXPECT_TRUE(host.waitExit(60)) << host.text();
    }
}

#endif

// Values the plug-in is given directly (a plug-in list's parameters, a
// program of its own): one outside its range makes RegisterSimulation fail
// with a line that names it, and nothing listens.
TEST(RemotePortRange, ThePluginRefusesToStartWithAPortOrRangeOutsideItsRange)
{
    PortmapDir dir;
    const uint32_t port = pyxtest::freeLoopbackPort();
    ASSERT_NE(port, 0u);
    for (const RangeCase& c : rangeCases(port)) {
        SCOPED_TRACE(std::string(c.parameter) + "=" + c.value);
        std::vector<mdlapi::XOBAParameterValue_t> values = loopbackServer(3);
        const bool isPort = std::string(c.parameter) == "port";
        values[2].parameterID = isPort ? 2 : 3;
        values[2].dataType = mdlapi::XOBA_PARAM_INT;
        values[2].intValue = std::stoll(c.value);
        if (!isPort) {
            values.push_back(values[2]);
            values.back().parameterID = 2;
            values.back().intValue = port;
        }
        ServedSimulation s;
        testing::internal::CaptureStderr();
        const mdlapi::XOBAReturn_t st = s.start(static_cast<uint32_t>(values.size()), values.data());
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.refused) {
            EXPECT_EQ(st, mdlapi::XOBA_STATUS_GeneralError);
            EXPECT_NE(err.find("Error: REMOTE_CONNECTION.XOBAServer: '" + std::string(c.parameter) +
                               "': value is out of range: " + c.value),
                      std::string::npos)
                << err;
            EXPECT_EQ(s.plugin->serverPort(), -1);
        } else {
            EXPECT_EQ(st, mdlapi::XOBA_STATUS_OK) << err;
            EXPECT_EQ(s.plugin->serverPort(), static_cast<int32_t>(port));
        }
        s.stop();
    }
}

// A range that reaches past the last port: the line that says where
// debuggers can connect names the ports searched, which end at 65535.
TEST(RemotePortRange, TheLineOfTheSearchedPortsEndsAtTheLastPort)
{
    PortmapDir dir;
    struct Case {
        int64_t port, range;
        const char* said;
    };
    for (const Case& c : {Case{65500, 100, "(ports 65500-65535)"}, Case{65535, 5, "(port 65535)"},
                          Case{65430, 100, "(ports 65430-65530)"}}) {
        SCOPED_TRACE(c.said);
        std::vector<mdlapi::XOBAParameterValue_t> values = loopbackServer(4);
        values[2].parameterID = 2;
        values[2].dataType = mdlapi::XOBA_PARAM_INT;
        values[2].intValue = c.port;
        values[3].parameterID = 3;
        values[3].dataType = mdlapi::XOBA_PARAM_INT;
        values[3].intValue = c.range;
        ServedSimulation s;
        testing::internal::CaptureStderr();
        s.start(static_cast<uint32_t>(values.size()), values.data());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("only debuggers on this host can connect ") + c.said), std::string::npos)
            << err;
        s.stop();
    }
}
