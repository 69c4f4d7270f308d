// A plug-in instance ("PluginInstance0"): registered with the simulation in
// phases and released at its end. Revision 1 adds the phase operations, whose
// default bodies keep a revision-0 instance's behaviour.
// Public header: a plug-in compiles against it (C++17).
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <cstdint>
#include <set>

namespace YRB {
namespace v0 {

class PYX_EXPORT PluginInstance : public mdlapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "PluginInstance0"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~PluginInstance() override {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override = 0;
    virtual mdlapi::XOBAReturn_t RegisterSimulation(mdlapi::CAInterface* pluginInterfaceRegistry) = 0;
    // Destroys the instance.
    virtual void release() = 0;
    // The full instance name.
    virtual const char* getName() = 0;
};

} // namespace v0

namespace v1 {

// Registration phases, in the order the host runs them.
enum PluginPhase : uint32_t {
    INITIAL_PLUGIN_LOADING_COMPLETE = 0,
    PLUGINS_CONNECT_TO_PLUGINS = 1,
    REGISTER_SIMULATION = 8,
};

class PYX_EXPORT PluginInstance : public v0::PluginInstance {
public:
    static constexpr uint32_t IFREVISION() { return 1; }

    virtual mdlapi::XOBAReturn_t registerPhase(mdlapi::CAInterface* /*pluginInterfaceRegistry*/, uint32_t /*phase*/)
    {
        return mdlapi::XOBA_STATUS_OK;
    }
    virtual bool wantsPhase(uint32_t phase) { return phase == INITIAL_PLUGIN_LOADING_COMPLETE; }
    // The phases the host runs: {0, 1, 8}.
    virtual mdlapi::XOBAReturn_t setAvailablePhases(const std::set<uint32_t>& /*phases*/)
    {
        return mdlapi::XOBA_STATUS_OK;
    }
};

} // namespace v1
} // namespace YRB
