// Finds, loads and instantiates the plug-ins named by the environment lists
// KV_TRACE_PLUGINS and KV_PLUGINS, and hands out the parameters they declare.
//
// A list holds items separated by ";" or ":". An item is zero or more groups
// "|name=value|" (parameters of that instance), then "instance=path" or just
// a path, from which the instance name is derived.
#pragma once

#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/Export.h"
#include "trace/LoadedPlugin.h"
#include "trace/PluginWrapper1.h"
#include "trace/TarvoPluginClient.h"
#include "interfaces/yrb/PluginInstance.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::r0main {
class TarvoInstance;
}

namespace vq {

class PYX_EXPORT TracePluginManager {
public:
    virtual ~TracePluginManager();
    // Reads both lists and deals with "qlet"; always true.
    virtual bool loadPlugins() = 0;
    // "qlet" was listed, or loaded because it was asked for.
    virtual bool hasQlet() = 0;
    // Every declared parameter, its "parameterID" replaced by its global index.
    virtual std::vector<mdlapi::XOBAParameterInfo_t> getParameterInfos() = 0;
    // values: one per global index. The created instances (not owned).
    virtual std::vector<YRB::v1::PluginInstance*>
    instantiatePlugins(const std::vector<mdlapi::XOBAParameterValue_t>& values) = 0;
    virtual void setTarvoInstance(tarvo::r0main::TarvoInstance* instance) = 0;
    virtual bool loadTarvoPlugin(const std::string& pluginName) = 0;
    virtual bool instantiateTarvoPlugin(LoadedPlugin& plugin, const std::string& instanceName) = 0;
    // Appends the values of one instance, ready for its factory.
    virtual void convertParameterValues(const LoadedPlugin& plugin, const std::string& instanceName,
                                        const std::vector<mdlapi::XOBAParameterValue_t>& values,
                                        std::vector<mdlapi::XOBAParameterValue_t>& out) = 0;
};

// One item of a plug-in list, as written.
struct PluginListItem {
    std::map<std::string, std::string> parameters;
    std::string instanceName;
    std::string path;
};

// Splits a list into its items; empty items are left out. Prints the
// mismatched-bar message for a group without its closing bar.
std::vector<PluginListItem> parsePluginList(const std::string& list);
// The instance name a path gives: the key of "<<internal><key>>", else the
// file name without its extension.
std::string pluginInstanceNameFromPath(const std::string& path);

class PYX_EXPORT TracePluginManagerImpl : public TracePluginManager {
public:
    using ParameterRange = std::pair<uint32_t, uint32_t>; // first global index, count

    static std::unique_ptr<TracePluginManagerImpl> create();
    // Closes every plug-in library, in load order.
    ~TracePluginManagerImpl() override;

    TracePluginManagerImpl(const TracePluginManagerImpl&) = delete;
    TracePluginManagerImpl& operator=(const TracePluginManagerImpl&) = delete;

    bool loadPlugins() override;
    bool hasQlet() override { return m_qletHandled; }
    std::vector<mdlapi::XOBAParameterInfo_t> getParameterInfos() override;
    std::vector<YRB::v1::PluginInstance*>
    instantiatePlugins(const std::vector<mdlapi::XOBAParameterValue_t>& values) override;
    void setTarvoInstance(tarvo::r0main::TarvoInstance* instance) override;
    // In place of the client made from the Tarvo instance (tests).
    void setTarvoPluginClient(std::unique_ptr<TarvoPluginClient> client);
    bool loadTarvoPlugin(const std::string& pluginName) override;
    bool instantiateTarvoPlugin(LoadedPlugin& plugin, const std::string& instanceName) override;
    void convertParameterValues(const LoadedPlugin& plugin, const std::string& instanceName,
                                const std::vector<mdlapi::XOBAParameterValue_t>& values,
                                std::vector<mdlapi::XOBAParameterValue_t>& out) override;

    // Finds or creates the record of name, lists instanceName with it and
    // appends its parameter declarations. False (reported when asked) on failure.
    bool loadPlugin(const std::string& name, const std::string& instanceName, bool reportErrors);
    // Loads "qlet.so" through the library search path, only when the special
    // plug-in was asked for and has not been dealt with yet.
    void loadQlet();

    const std::vector<std::unique_ptr<LoadedPlugin>>& loadedPlugins() const { return m_loadedPlugins; }
    const std::vector<mdlapi::XOBAParameterInfo_t>& declaredParameters() const { return m_parameterInfos; }
    const std::map<std::string, ParameterRange>& instanceParameterRanges() const { return m_instanceParameterRange; }
    const std::map<std::string, std::map<std::string, std::string>>& instanceListParameters() const
    {
        return m_instanceListParameters;
    }

private:
    TracePluginManagerImpl() = default;
    void loadItem(const PluginListItem& item);
    void recordRange(const std::string& instanceName, size_t first);

    std::vector<mdlapi::XOBAParameterInfo_t> m_parameterInfos;
    bool m_qletHandled = false;
    std::vector<std::unique_ptr<LoadedPlugin>> m_loadedPlugins;
    std::map<std::string, ParameterRange> m_instanceParameterRange;
    std::map<std::string, std::map<std::string, std::string>> m_instanceListParameters;
    tarvo::r0main::TarvoInstance* m_tarvoInstance = nullptr;
    // Wrappers of revision-0 instances; they outlive the instances manager's release.
    std::vector<std::unique_ptr<YRB::v1::PluginWrapper1>> m_wrappers;

    // Tarvo plug-ins. Tables by plug-in name as listed; values by instance.
    TarvoPluginClient* tarvoClient();
    std::vector<mdlapi::XOBAParameterInfo_t> tarvoParameterRecords(const std::string& pluginName,
                                                                   const std::string& instanceName);
    void convertTarvoValue(const LoadedPlugin& plugin, const std::string& instanceName, const std::string& shortName,
                           const mdlapi::XOBAParameterInfo_t& decl, const mdlapi::XOBAParameterValue_t& value);
    std::unique_ptr<TarvoPluginClient> m_tarvoClient;
    bool m_tarvoClientGiven = false;
    std::map<std::string, std::vector<uint64_t>> m_tarvoFactoryInstances;
    std::map<std::string, std::vector<TarvoPluginParameter>> m_tarvoParameterInfos;
    std::map<std::string, std::vector<TarvoPluginValue>> m_tarvoParameterValues;
};

} // namespace vq
