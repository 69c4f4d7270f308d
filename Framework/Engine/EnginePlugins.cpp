// The engine's side of the plug-ins: the request list in KV_PLUGINS, the one
// plug-in manager, the plug-in parameters and their values, instantiation,
// the plug-in debug targets and the registration phases.
#include "Framework/Engine/EnginePlugins.h"

#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Engine/EngineTarvoServices.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "component/GlobalSystemAttributes.h"
#include "debug/xoba/ParameterIFtoXOBA2Adapter.h"
#include "debug/xoba/remote/XOBAIPCRemoteConnection.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/params/ParamValue.h"
#include "plugins/BuiltinPlugins.h"
#include "trace/LoadedPlugin.h"
#include "trace/TracePluginInstancesManager.h"
#include "trace/TracePluginManager.h"
#include "trace/VQTraceManager.h"

#include <cstring>
#include <iostream>

namespace pyx {

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = kEngineSource;

#define PLUGIN_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

void copyText(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}

bool pluginsVerbose()
{
    return KVEnvironmentVariables::is_env_present_nothrow("KV_PLUGINS_VERBOSE") ||
        KVEnvironmentVariables::is_env_present_nothrow("KV_TRACE_PLUGINS_VERBOSE");
}

bool startsWith(const char* text, const char* prefix)
{
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

std::string parameterDefaultText(const mdlapi::XOBAParameterInfo_t& info, bool& hasValue)
{
    hasValue = true;
    switch (info.dataType) {
    case mdlapi::XOBA_PARAM_STRING:
        return std::string(info.defaultString, strnlen(info.defaultString, sizeof info.defaultString));
    case mdlapi::XOBA_PARAM_BOOL:
        return std::to_string(info.defaultValue);
    case mdlapi::XOBA_PARAM_INT:
        if (info.maxValue < info.minValue)
            return std::to_string(static_cast<uint64_t>(info.defaultValue));
        return std::to_string(info.defaultValue);
    default:
        hasValue = false;
        return std::string();
    }
}

EnginePlugins::EnginePlugins(SimulationEngine& e) : engine(e) {}

EnginePlugins::~EnginePlugins() = default;

void EnginePlugins::loadPlugin(const std::string& spec)
{
    PLUGIN_TRACE("loadPlugin('%s')", spec.c_str());
    if (pluginManager) {
        engineReport(EngineReportKind::Warning, spec.c_str(), kSource, __LINE__, "%s",
                     "plug-in not loaded: pyx_get_parameter() or pyx_set_parameter() already called?");
        return;
    }
    // Only a non-empty text without a separator joins the plug-in list: an
    // empty one would add an empty entry, and one holding ';' or ':' would
    // load libraries never named.
    // The list separators would split one request into entries nobody named.
    if (spec.empty() || spec.find_first_of(";:") != std::string::npos) {
        engineReport(EngineReportKind::Warning, spec.c_str(), kSource, __LINE__, "%s",
                     "plug-in not loaded: a plug-in specification must not be empty or hold ';' or ':'");
        return;
    }
    std::string value;
    std::string list;
    if (KVEnvironmentVariables::get_env_default("KV_PLUGINS", value)) {
        if (!value.empty()) {
            list = value + ";" + spec;
        } else {
            std::cerr << "Warning: KV_PLUGINS environment variable set with empty string\n";
            list = spec;
        }
    } else {
        list = spec;
    }
    KVEnvironmentVariables::set_env_nonempty("KV_PLUGINS", list.c_str());
    pluginRequests.push_back(spec);
    PLUGIN_TRACE("loadPlugin('%s'): KV_PLUGINS='%s'", spec.c_str(), list.c_str());
}

void EnginePlugins::loadPlugins()
{
    if (pluginManager)
        return;
    // Programs that link the library's objects from an archive lose the
    // load-time registrations; both calls only (re)fill tables.
    vq::registerBuiltinPlugins();
    XOBAIPCRemoteConnection::registerBuiltin();
    vq::setParameterAdapterMaker(ParameterIFtoXOBA2Adapter::maker());
    // The remote server is requested only while the table carries it: a
    // request for a missing built-in would fail on every run.
    if (vq::findBuiltinPlugin("XOBAIPCRemoteConnection"))
        loadPlugin("XOBAServer=<<internal><XOBAIPCRemoteConnection>>");
    loadPlugin("UnpredArchMsg=<<internal><UnpredArchMsg>>");

    std::string plugins, tracePlugins;
    const bool hasPlugins = KVEnvironmentVariables::get_env_default("KV_PLUGINS", plugins);
    const bool hasTracePlugins = KVEnvironmentVariables::get_env_default("KV_TRACE_PLUGINS", tracePlugins);
    PLUGIN_TRACE("loadPlugins(): KV_PLUGINS='%s', KV_TRACE_PLUGINS='%s'", hasPlugins ? plugins.c_str() : nullptr,
                 hasTracePlugins ? tracePlugins.c_str() : nullptr);

    pluginManager = vq::TracePluginManagerImpl::create();
    pluginManager->setTarvoInstance(engine.tarvoServices ? &engine.tarvoServices->instance : nullptr);
    pluginManager->loadPlugins();

    GlobalSystemAttributes* attributes = GlobalSystemAttributes::current();
    for (const mdlapi::XOBAParameterInfo_t& info : pluginManager->getParameterInfos()) {
        const std::string name(info.name, strnlen(info.name, sizeof info.name));
        if (attributes && !attributes->isIncluded(name))
            continue;
        pluginParameterInfos[name] = info;
        bool hasValue = false;
        std::string text = parameterDefaultText(info, hasValue);
        if (hasValue)
            pluginParameterValues[name] = text;
    }
}

bool EnginePlugins::instantiatePlugins()
{
    PLUGIN_TRACE("instantiatePlugins()");
    if (!pluginManager)
        return false;
    if (pluginInstancesManager)
        return true;

    std::vector<mdlapi::XOBAParameterValue_t> values;
    for (const mdlapi::XOBAParameterInfo_t& info : pluginManager->getParameterInfos()) {
        mdlapi::XOBAParameterValue_t v;
        std::memset(static_cast<void*>(&v), 0, sizeof v);
        v.parameterID = info.id;
        v.dataType = info.dataType;
        v.intValue = info.defaultValue;
        std::memcpy(v.stringValue, info.defaultString, sizeof v.stringValue);
        v.stringValue[sizeof v.stringValue - 1] = '\0';
        const std::string name(info.name, strnlen(info.name, sizeof info.name));
        auto set = pluginParameterValues.find(name);
        if (set != pluginParameterValues.end()) {
            mdlapi::XOBAParameterValue_t parsed = v;
            if (vq::ParamValue::parseFromString(&parsed, set->second) == mdlapi::XOBA_STATUS_OK)
                v = parsed;
            else
                engineReport(EngineReportKind::Warning, PYX_ID_PARAM_ERROR, kSource, __LINE__,
                             "'%s': invalid parameter value: '%s', default value will be used instead", name.c_str(),
                             set->second.c_str());
        }
        values.push_back(v);
    }

    std::vector<YRB::v1::PluginInstance*> kept;
    const bool verbose = pluginsVerbose();
    for (YRB::v1::PluginInstance* instance : pluginManager->instantiatePlugins(values)) {
        if (!instance)
            continue;
        const char* name = instance->getName();
        if ((!engine.isXOBAServerEnabled() && startsWith(name, "REMOTE_CONNECTION.XOBAServer")) ||
            (engine.m_subsystems.empty() && startsWith(name, "InstPrefetch.InstPrefetch"))) {
            // Never handed to the instances manager, so released here.
            instance->release();
            continue;
        }
        if (verbose)
            std::cout << "Registering plug-in '" << (name ? name : "") << "'.\n" << std::flush;
        kept.push_back(instance);
    }
    pluginInstancesManager = std::make_unique<vq::TracePluginInstancesManager>(kept);

    if (engine.isDebugEnabled()) {
        for (const auto& [name, xoba] : pluginInstancesManager->addXOBAInterfaces()) {
            pluginTargets.emplace_back(name, xoba);
            auto* info = new mdlapi::XOBATargetInfo_t;
            std::memset(static_cast<void*>(info), 0, sizeof *info);
            copyText(info->targetName, sizeof info->targetName, name);
            copyText(info->instanceName, sizeof info->instanceName, name);
            copyText(info->componentType, sizeof info->componentType, "Plugin");
            copyText(info->systemName, sizeof info->systemName, "Quarn:" + engine.getName());
            if (verbose)
                std::cout << "Adding plug-in '" << name << "' as target.\n" << std::flush;
            engine.m_targetManager.registerTarget(info, xoba, false);
        }
    }

    mdlapi::CAInterface* registry = &engine.simulationContext.m_interfaceRegistry;
    if (!pluginInstancesManager->RegisterInstances(registry, YRB::v1::INITIAL_PLUGIN_LOADING_COMPLETE)) {
        engineReport(EngineReportKind::Error, PYX_ID_REGISTER_PLUGINS, kSource, __LINE__,
                     "%s (during INITIAL_PLUGIN_LOADING_COMPLETE)", engine.getName().c_str());
        return false;
    }
    if (!pluginInstancesManager->RegisterInstances(registry, YRB::v1::PLUGINS_CONNECT_TO_PLUGINS)) {
        engineReport(EngineReportKind::Error, PYX_ID_REGISTER_PLUGINS, kSource, __LINE__,
                     "%s (during PLUGINS_CONNECT_TO_PLUGINS)", engine.getName().c_str());
        return false;
    }
    return true;
}

bool EnginePlugins::registerPlugins()
{
    PLUGIN_TRACE("registerPlugins()");
    if (pluginInstancesManager &&
        pluginInstancesManager->RegisterInstances(&engine.simulationContext.m_interfaceRegistry,
                                                  YRB::v1::REGISTER_SIMULATION))
        return true;
    engineReport(EngineReportKind::Error, PYX_ID_REGISTER_PLUGINS, kSource, __LINE__, "%s (during RegisterInstances)",
                 engine.getName().c_str());
    return false;
}

void EnginePlugins::releasePlugins()
{
    PLUGIN_TRACE("releasePlugins()");
    if (pluginInstancesManager)
        pluginInstancesManager->releaseAll();
}

void EnginePlugins::deletePlugins(bool quiet)
{
    if (!quiet)
        PLUGIN_TRACE("deletePlugins()");
    // The plug-in targets leave the target manager before their adapters go.
    for (const auto& [name, xoba] : pluginTargets)
        engine.m_targetManager.unregisterTarget(name);
    pluginInstancesManager.reset();
    for (const auto& [name, xoba] : pluginTargets)
        delete xoba;
    pluginTargets.clear();
    engine.systemTrace.dropTraceManager();
    pluginManager.reset();
}

} // namespace pyx
