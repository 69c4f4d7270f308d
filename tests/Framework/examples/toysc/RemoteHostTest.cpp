// The remote XOBA server in a real SystemC host: toysc_platform --xoba-server
// with the sample core and the host-written ToySC model, driven by an
// independent Python debugger over loopback TCP.
#include "support/ChildHost.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;
using pyxtest::runCommand;
using pyxtest::shellQuote;

#ifdef PYX_TOYSC_PLATFORM
TEST(RemoteXobaHost, PythonDebuggerOnTheSampleCoreAndToySC)
{
    const fs::path dir = fs::path(PYX_TEST_BINARY_DIR) / ("remote-host-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string src = PYX_TEST_SOURCE_DIR;
    // The sample program the README's example runs: a loop the model does
    // not leave while the debugger works, storing to a RAM word once per round.
    const std::string elf = std::string(PYX_TOY_PROGRAMS) + "/watchloop.elf", bin = (dir / "long.bin").string();
    auto made = runCommand("objcopy -I elf32-little -O binary " + shellQuote(elf) + " " + shellQuote(bin), true);
    ASSERT_EQ(made.status, 0) << made.output;

    // The port-map file goes to the test's directory. The debugger runs the
    // simulation itself (continue on the core) before anything needs it running.
    setenv("TOLVARPATH", dir.c_str(), 1);
    pyxtest::ChildHost host(pyxtest::withFreePorts({PYX_TOYSC_PLATFORM, "--xoba-server", "--sysc-program", elf,
                                                    std::string(PYX_TOY_PROGRAMS) + "/spin.elf"}),
                            {{"SERVER_XOBA_PRINT_PORT", "1"}});
    unsetenv("TOLVARPATH");
    const std::string port = host.waitFor(std::regex("XOBA server started listening to port ([0-9]+)\n"), 60);
    ASSERT_FALSE(port.empty()) << host.text();
    const auto peer =
        runCommand(pyxtest::pythonPeer("xoba_remote_host_check.py") + " 127.0.0.1 " + port + " " + shellQuote(elf) +
                       " " + shellQuote(bin) + " " + shellQuote(src + "/tests/peers/toy4.py"),
                   true);
    EXPECT_EQ(peer.status, 0) << peer.output << host.text();
    EXPECT_NE(peer.output.find("OK"), std::string::npos) << peer.output;
    EXPECT_TRUE(fs::exists(dir / "target.xml"));
    host.signal(SIGINT);
    ASSERT_TRUE(host.waitExit(20)) << host.text();
    // The server removed the port-map file it wrote.
    EXPECT_FALSE(fs::exists(dir / "target.xml")) << host.text();
    fs::remove_all(dir);
}
#endif
