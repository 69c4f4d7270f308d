// The remote server as the plug-in manager starts it, in the test's own
// process, on two toy targets (one with profiling), with a port-map
// directory of its own.
#pragma once

#include "support/RemoteXobaToyTarget.h"
#include "support/XobaServerPlugin.h"

#include <unistd.h>

#include <cstdlib>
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
    mdlapi::XOBAReturn_t start(uint32_t count = 0, const mdlapi::XOBAParameterValue_t* values = nullptr)
    {
        plugin = pyxtest::newXobaServerPlugin(count, values);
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
