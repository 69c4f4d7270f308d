// The shell of the factory plug-ins: static factory, instance base and the join of instance and factory.
#include "plugins/shell/FactoryPlugin.h"

#include <cstdarg>
#include <cstdio>

namespace vq {

void copyParameterText(char (&field)[1024], const char* text)
{
    std::memset(field, 0, sizeof field);
    if (text != nullptr)
        std::strncpy(field, text, sizeof field - 1);
}

mdlapi::XOBAParameterInfo_t makeParameterInfo(uint32_t id, const char* name, uint32_t dataType, const char* description,
                                              int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                              const char* defaultString)
{
    mdlapi::XOBAParameterInfo_t info;
    std::memset(&info, 0, sizeof info);
    info.id = id;
    copyParameterText(info.name, name);
    info.dataType = dataType;
    copyParameterText(info.description, description);
    info.isRunTime = 0;
    info.minValue = minValue;
    info.maxValue = maxValue;
    info.defaultValue = defaultValue;
    copyParameterText(info.defaultString, defaultString);
    return info;
}

GenericPlugin<ComponentRegistry>::GenericPlugin(std::string pluginName) : name(std::move(pluginName)) {}

GenericPlugin<ComponentRegistry>::~GenericPlugin() = default;

mdlapi::CAInterface* GenericPlugin<ComponentRegistry>::ObtainInterface(const char* ifName, uint32_t minRev,
                                                                       uint32_t* actualRev)
{
    if (ifName == nullptr)
        return nullptr;
    if (std::strcmp(ifName, "PluginInstance0") == 0 && minRev <= 1) {
        if (actualRev)
            *actualRev = 1;
        return this;
    }
    if (std::strcmp(ifName, "mdlapi.CAInterface") == 0 && minRev == 0) {
        if (actualRev)
            *actualRev = 0;
        return this;
    }
    return nullptr;
}

mdlapi::XOBAReturn_t GenericPlugin<ComponentRegistry>::RegisterSimulation(mdlapi::CAInterface* sim)
{
    if (sim == nullptr) {
        error("NULL CAInterface simulation pointer registered");
        return mdlapi::XOBA_STATUS_IllegalArgument;
    }
    simulation = sim;
    componentRegistry = static_cast<ComponentRegistry*>(sim->ObtainInterface(ComponentRegistry::IFNAME(), 0, nullptr));
    if (componentRegistry == nullptr) {
        error("Required simulation interface is not available");
        return mdlapi::XOBA_STATUS_IllegalArgument;
    }
    return registerFactory() ? mdlapi::XOBA_STATUS_OK : mdlapi::XOBA_STATUS_GeneralError;
}

void GenericPlugin<ComponentRegistry>::release() { delete this; }

void GenericPlugin<ComponentRegistry>::info(const char* format, ...)
{
    std::fputs(name.c_str(), stdout);
    std::fputs(": ", stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool GenericPlugin<ComponentRegistry>::error(const char* format, ...)
{
    std::fputs(name.c_str(), stderr);
    std::fputs(": ERROR - ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return false;
}

mdlapi::CAInterface* GenericPlugin<ComponentRegistry>::findServiceComponent(const char* ifName, bool* absent)
{
    *absent = false;
    mdlapi::CAInterface* component = componentRegistry ? componentRegistry->lookupComponent(ifName) : nullptr;
    if (component == nullptr) {
        *absent = true;
        return nullptr;
    }
    mdlapi::CAInterface* found = component->ObtainInterface(ifName, 0, nullptr);
    if (found == nullptr)
        error("Simulation %s is not compatible", ifName);
    return found;
}

} // namespace vq
