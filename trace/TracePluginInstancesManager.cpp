// The plug-in instances the simulation keeps: their XOBA faces, registration phases and release.
#include "trace/TracePluginInstancesManager.h"

#include "component/registry/ComponentRegistry.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "trace/PluginWrapper1.h"
#include "interfaces/yrb/ParameterInterface.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace vq {

namespace {

std::atomic<ParameterAdapterMaker*> g_adapterMaker{nullptr};

const char kUnnamed[] = "(unnamed)";

std::string describe(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

const char* nameOf(YRB::v1::PluginInstance* instance)
{
    try {
        const char* name = instance->getName();
        return name ? name : kUnnamed;
    } catch (...) {
        return kUnnamed;
    }
}

} // namespace

ParameterAdapterMaker::~ParameterAdapterMaker() = default;

void setParameterAdapterMaker(ParameterAdapterMaker* maker) { g_adapterMaker.store(maker); }
ParameterAdapterMaker* parameterAdapterMaker() { return g_adapterMaker.load(); }

TracePluginInstancesManager::TracePluginInstancesManager(const std::vector<YRB::v1::PluginInstance*>& instances)
    : m_instances(instances), m_verbose(KVEnvironmentVariables::is_env_present("KV_TRACE_PLUGINS_VERBOSE") ||
                                        KVEnvironmentVariables::is_env_present("KV_PLUGINS_VERBOSE"))
{}

TracePluginInstancesManager::~TracePluginInstancesManager() = default;

const TracePluginInstancesManager::XOBAInterfaces& TracePluginInstancesManager::addXOBAInterfaces()
{
    if (!m_xobaInterfaces.empty() || m_instances.empty())
        return m_xobaInterfaces;
    ParameterAdapterMaker* maker = parameterAdapterMaker();
    for (size_t i = 0; i < m_instances.size(); ++i) {
        YRB::v1::PluginInstance* instance = m_instances[i];
        try {
            mdlapi::CAInterface* parameters =
                instance->ObtainInterface(YRB::v0::ParameterInterface::IFNAME(), 0, nullptr);
            if (!parameters || !maker)
                continue;
            const char* name = instance->getName();
            if (!name) {
                // The name is what a debugger knows the target by.
                std::fprintf(stderr, "Plugin instance %zu has no name: no XOBA interface added for it.\n", i);
                std::fflush(stderr);
                continue;
            }
            m_xobaInterfaces.emplace_back(name, maker->makeAdapter(parameters));
            if (m_verbose) {
                std::fprintf(stdout, "Adding XOBA interface for plugin %s\n", name);
                std::fflush(stdout);
            }
        } catch (...) {
            std::fprintf(stderr, "Plugin instance %zu failed while its XOBA interface was added: %s\n", i,
                         describe(std::current_exception()).c_str());
            std::fflush(stderr);
        }
    }
    return m_xobaInterfaces;
}

void TracePluginInstancesManager::AddInterface(mdlapi::CAInterface* sourceRegistry, const char* componentName,
                                               const char* ifName, uint32_t revision)
{
    if (!m_pluginInterfaceRegistry || !sourceRegistry || !ifName)
        return;
    uint32_t actual = 0;
    mdlapi::CAInterface* object = nullptr;
    if (componentName) {
        auto* components =
            static_cast<ComponentRegistry*>(sourceRegistry->ObtainInterface(ComponentRegistry::IFNAME(), 0, nullptr));
        if (!components) {
            std::fprintf(stderr,
                         "TracePluginInstancesManager::AddInterface(): component registry not found in global "
                         "interface registry\n");
            std::fflush(stderr);
            return;
        }
        mdlapi::CAInterface* component = components->lookupComponent(componentName);
        if (!component) {
            std::fprintf(stderr, "TracePluginInstancesManager::AddInterface(): component '%s' not found\n",
                         componentName);
            std::fflush(stderr);
            return;
        }
        object = component->ObtainInterface(ifName, revision, &actual);
    } else {
        object = sourceRegistry->ObtainInterface(ifName, revision, &actual);
    }
    if (!object) {
        std::fprintf(stderr,
                     "TracePluginInstancesManager::AddInterface(): interface '%s' not found (in component %s)\n",
                     ifName, componentName ? componentName : "(global interface registry)");
        std::fflush(stderr);
        return;
    }
    m_pluginInterfaceRegistry->RegisterInterface(ifName, actual, object);
}

bool TracePluginInstancesManager::registerOne(YRB::v1::PluginInstance* instance, uint32_t phase, uint32_t& status)
{
    mdlapi::CAInterface* registry = m_pluginInterfaceRegistry.get();
    // The revision-1 operations are called directly: their default bodies give
    // what skipping them would.
    if (phase == YRB::v1::INITIAL_PLUGIN_LOADING_COMPLETE) {
        status = instance->setAvailablePhases({YRB::v1::INITIAL_PLUGIN_LOADING_COMPLETE,
                                               YRB::v1::PLUGINS_CONNECT_TO_PLUGINS, YRB::v1::REGISTER_SIMULATION});
        if (status != mdlapi::XOBA_STATUS_OK)
            return false;
        if (!instance->wantsPhase(phase))
            return true;
        status = instance->registerPhase(registry, phase);
        return status == mdlapi::XOBA_STATUS_OK;
    }
    if (instance->wantsPhase(phase))
        status = instance->registerPhase(registry, phase);
    else if (phase == YRB::v1::REGISTER_SIMULATION)
        status = instance->RegisterSimulation(registry);
    return status == mdlapi::XOBA_STATUS_OK;
}

bool TracePluginInstancesManager::RegisterInstances(mdlapi::CAInterface* sourceRegistry, uint32_t phase)
{
    if (!m_pluginInterfaceRegistry)
        m_pluginInterfaceRegistry = std::make_unique<mdlapi::CAInterfaceRegistry>(
            "TracePluginInstancesManager::RegisterInstances::pluginInterfaceRegistry", false);
    AddInterface(sourceRegistry, nullptr, ComponentRegistry::IFNAME(), 0);
    if (phase == YRB::v1::REGISTER_SIMULATION)
        AddInterface(sourceRegistry, "yrbRegistry", "SystemTraceInterface1", 0);
    if (m_instances.empty())
        return true;

    bool anyError = false;
    for (YRB::v1::PluginInstance* instance : m_instances) {
        uint32_t status = mdlapi::XOBA_STATUS_OK;
        bool ok = false;
        try {
            ok = registerOne(instance, phase, status);
        } catch (...) {
            std::fprintf(stderr, "RegisterSimulation() call of plugin instance \"%s\" threw an exception: %s\n",
                         nameOf(instance), describe(std::current_exception()).c_str());
            std::fflush(stderr);
            anyError = true;
            continue;
        }
        if (!ok) {
            std::fprintf(stderr, "RegisterSimulation() call of plugin instance \"%s\" returned error XOBA_STATUS_%s.\n",
                         nameOf(instance), YRB::v1::pluginStatusName(status));
            std::fflush(stderr);
            anyError = true;
        } else if (m_verbose) {
            std::fprintf(stdout, "Successfully registered plugin \"%s\" with simulation.\n", nameOf(instance));
            std::fflush(stdout);
        }
    }
    if (anyError) {
        std::fprintf(stderr, "Error in plugin detected, aborting.\n");
        std::fflush(stderr);
        return false;
    }
    return true;
}

bool TracePluginInstancesManager::registerInstancesDefault(mdlapi::CAInterface* sourceRegistry)
{
    return RegisterInstances(sourceRegistry, YRB::v1::REGISTER_SIMULATION);
}

void TracePluginInstancesManager::releaseAll()
{
    if (m_released)
        return;
    m_released = true;
    // Debuggers keep the adapters as targets: cut them off before their objects go.
    if (ParameterAdapterMaker* maker = parameterAdapterMaker())
        for (auto& entry : m_xobaInterfaces)
            maker->detach(entry.second);
    for (YRB::v1::PluginInstance* instance : m_instances) {
        // Plug-in code that throws from release is reported and stopped
        // here: the instances after it would never be released.
        try {
            instance->release();
        } catch (...) {
            std::fprintf(stderr, "release() call of plugin instance failed: %s\n",
                         describe(std::current_exception()).c_str());
            std::fflush(stderr);
        }
    }
}

} // namespace vq
