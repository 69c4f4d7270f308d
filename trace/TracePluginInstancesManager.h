// Holds the plug-in instances the simulation keeps: gives those with a
// parameter interface a XOBA face, runs the registration phases over all of
// them with one plug-in interface registry, and releases them once.
#pragma once

#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/Export.h"
#include "interfaces/yrb/PluginInstance.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vq {

// Makes the XOBA face of a plug-in's "ParameterInterface0" object. The debug
// layer registers its adapter maker here; detach cuts an adapter off from the
// plug-in before the plug-in is released.
class PYX_EXPORT ParameterAdapterMaker {
public:
    virtual ~ParameterAdapterMaker();
    virtual mdlapi::XOBA* makeAdapter(mdlapi::CAInterface* parameterInterface) = 0;
    virtual void detach(mdlapi::XOBA* adapter) = 0;
};

// The maker in use (null: plug-in parameters get no XOBA face). Not owned.
PYX_EXPORT void setParameterAdapterMaker(ParameterAdapterMaker* maker);
PYX_EXPORT ParameterAdapterMaker* parameterAdapterMaker();

class PYX_EXPORT TracePluginInstancesManager {
public:
    using XOBAInterfaces = std::vector<std::pair<std::string, mdlapi::XOBA*>>;

    // Verbose when KV_TRACE_PLUGINS_VERBOSE or KV_PLUGINS_VERBOSE is present.
    explicit TracePluginInstancesManager(const std::vector<YRB::v1::PluginInstance*>& instances);
    // Releases no instance and leaves the XOBA adapters to their new owner.
    ~TracePluginInstancesManager();

    TracePluginInstancesManager(const TracePluginInstancesManager&) = delete;
    TracePluginInstancesManager& operator=(const TracePluginInstancesManager&) = delete;

    // Built on the first call that finds it empty; the caller owns the adapters.
    const XOBAInterfaces& addXOBAInterfaces();
    // Copies one interface (from a named component, or from sourceRegistry
    // itself when componentName is null) into the plug-in interface registry.
    void AddInterface(mdlapi::CAInterface* sourceRegistry, const char* componentName, const char* ifName,
                      uint32_t revision);
    // One registration phase over all instances; true when none reported an error.
    bool RegisterInstances(mdlapi::CAInterface* sourceRegistry, uint32_t phase);
    bool registerInstancesDefault(mdlapi::CAInterface* sourceRegistry);
    // Detaches the adapters, then releases every instance; once.
    void releaseAll();

    mdlapi::CAInterfaceRegistry* pluginInterfaceRegistry() const { return m_pluginInterfaceRegistry.get(); }

private:
    bool registerOne(YRB::v1::PluginInstance* instance, uint32_t phase, uint32_t& status);

    std::vector<YRB::v1::PluginInstance*> m_instances;
    XOBAInterfaces m_xobaInterfaces;
    bool m_released = false;
    bool m_verbose = false;
    std::unique_ptr<mdlapi::CAInterfaceRegistry> m_pluginInterfaceRegistry;
};

} // namespace vq
