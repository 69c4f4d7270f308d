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
    // Without values the server listens on 127.0.0.1, on a range of its own
    // (enable_remote_xoba, which it notes on standard error), not on the
    // default range that other test runs may hold.
    mdlapi::XOBAReturn_t start(uint32_t count = 0, const mdlapi::XOBAParameterValue_t* values = nullptr)
    {
        mdlapi::XOBAParameterValue_t freePorts[4]{};
        if (count == 0) {
            const pyxtest::LoopbackPortRange ports = pyxtest::freeLoopbackPortRange();
            freePorts[0].parameterID = 0; // enable_remote_xoba
            freePorts[0].intValue = 1;
            freePorts[1].parameterID = 1; // listen_address
            std::strcpy(freePorts[1].stringValue, "127.0.0.1");
            freePorts[2].parameterID = 2; // port
            freePorts[2].intValue = ports.first;
            freePorts[3].parameterID = 3; // range
            freePorts[3].intValue = ports.last - ports.first;
            count = 4;
            values = freePorts;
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
