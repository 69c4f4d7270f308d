// The remote XOBA server plug-in as the plug-in manager makes and starts it,
// for tests and benches that serve toy targets in their own process.
#pragma once

#include "component/registry/ComponentRegistry.h"
#include "debug/xoba/remote/XOBAIPCRemoteConnection.h"

#include <cstdint>
#include <cstring>

namespace pyxtest {

// The registry, offered to RegisterSimulation as the plug-in manager offers it.
class RegistryOffer : public mdlapi::CAInterface {
public:
    explicit RegistryOffer(vq::ComponentRegistry* r) : registry(r) {}
    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override
    {
        return name != nullptr && std::strcmp(name, "vq.ComponentRegistry") == 0 ? registry : nullptr;
    }
    vq::ComponentRegistry* registry;
};

// A new "REMOTE_CONNECTION.XOBAServer" of the plug-in's factory.
inline XOBAIPCRemoteConnection::Plugin* newXobaServerPlugin(uint32_t count = 0,
                                                            const mdlapi::XOBAParameterValue_t* values = nullptr)
{
    auto* factory = static_cast<YRB::v1::PluginFactory*>(
        XOBAIPCRemoteConnection::getPluginFactory()->ObtainInterface("PluginFactory0", 1, nullptr));
    return static_cast<XOBAIPCRemoteConnection::Plugin*>(
        factory->instantiate("REMOTE_CONNECTION.XOBAServer", count, values));
}

} // namespace pyxtest
