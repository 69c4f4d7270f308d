// The engine's plug-ins: the requests added to KV_PLUGINS until the plug-in
// manager exists, the plug-in parameters and their values, instantiation,
// the plug-in debug targets and the registration phases.
#pragma once

#include "interfaces/xoba/XOBA.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vq {
class TracePluginManagerImpl;
class TracePluginInstancesManager;
} // namespace vq

namespace pyx {

class SimulationEngine;

class EnginePlugins {
public:
    explicit EnginePlugins(SimulationEngine& engine);
    EnginePlugins(const EnginePlugins&) = delete;
    EnginePlugins& operator=(const EnginePlugins&) = delete;
    ~EnginePlugins();

    void loadPlugin(const std::string& request);
    // Closes the request list: from here on no plug-in can be added.
    void loadPlugins();
    bool instantiatePlugins();
    bool registerPlugins();
    void releasePlugins();
    void deletePlugins(bool quiet);
    const std::vector<std::string>& getPluginRequests() const { return pluginRequests; }

    // The plug-in parameters by full name, and their values as text.
    const std::unordered_map<std::string, mdlapi::XOBAParameterInfo_t>& parameterInfos() const
    {
        return pluginParameterInfos;
    }
    std::map<std::string, std::string>& parameterValues() { return pluginParameterValues; }

private:
    SimulationEngine& engine;
    std::vector<std::string> pluginRequests;
    std::unique_ptr<vq::TracePluginManagerImpl> pluginManager;
    std::unordered_map<std::string, mdlapi::XOBAParameterInfo_t> pluginParameterInfos;
    std::map<std::string, std::string> pluginParameterValues;
    std::unique_ptr<vq::TracePluginInstancesManager> pluginInstancesManager;
    // Parameter adapters of the plug-in targets (ours once handed out).
    std::vector<std::pair<std::string, mdlapi::XOBA*>> pluginTargets;
};

} // namespace pyx
