// The remote server as the plug-in manager starts it, in the test's own
// process, on two toy targets (one with profiling), with a port-map
// directory of its own.
#pragma once

#include "support/LoopbackPort.h"
#include "support/RemoteXobaToyTarget.h"
#include "support/XobaServerPlugin.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace remotetest {

struct ServedSimulation {
    pyxtest::ToyTarget core{"toycore", true};
    pyxtest::ToyTarget sysc{"systemc_model"};
    pyxtest::ToySimulation sim;
    vq::SimpleComponentRegistry registry;
    pyxtest::RegistryOffer offer{&registry};
    XOBAIPCRemoteConnection::Plugin* plugin = nullptr;

    ServedSimulation()
    {
        sim.targets = {{"top.core0", "toycore", &core}, {"top.sysc0", "systemc_model", &sysc}};
        registry.registerComponent("xobaSimulation", static_cast<mdlapi::XOBASimulation*>(&sim));
    }
    // Without values the server listens on 127.0.0.1, on a port the kernel
    // has just given (enable_remote_xoba, which it notes on standard
    // error), not on the default range that other test runs may hold.
    mdlapi::XOBAReturn_t start(uint32_t count = 0, const mdlapi::XOBAParameterValue_t* values = nullptr)
    {
        mdlapi::XOBAParameterValue_t freePort[3]{};
        if (count == 0) {
            freePort[0].parameterID = 0; // enable_remote_xoba
            freePort[0].intValue = 1;
            freePort[1].parameterID = 1; // listen_address
            std::strcpy(freePort[1].stringValue, "127.0.0.1");
            freePort[2].parameterID = 2; // port
            freePort[2].intValue = pyxtest::freeLoopbackPort();
            count = 3;
            values = freePort;
        }
        plugin = pyxtest::newXobaServerPlugin(count, values);
        return plugin->RegisterSimulation(&offer);
    }
    // The server's own choice: the first free port of 7000-7063.
    mdlapi::XOBAReturn_t startOnTheDefaultPorts()
    {
        plugin = pyxtest::newXobaServerPlugin();
        return plugin->RegisterSimulation(&offer);
    }
    void stop()
    {
        if (plugin != nullptr)
            plugin->Release();
        plugin = nullptr;
        core.joinModel();
    }
    ~ServedSimulation() { stop(); }
};

// Points TOLVARPATH at a directory of its own while it lives.
struct PortmapDir {
    std::string path = std::string(PYX_TEST_BINARY_DIR) + "/portmap-" + std::to_string(getpid());
    std::string file = path + "/target.xml";
    PortmapDir()
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        setenv("TOLVARPATH", path.c_str(), 1);
    }
    ~PortmapDir()
    {
        unsetenv("TOLVARPATH");
        std::filesystem::remove_all(path);
    }
};

} // namespace remotetest
