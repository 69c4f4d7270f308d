// Shell of the built-in plug-ins that hand a factory to the core models: the
// static plug-in factory, the plug-in instance base that finds the component
// registry, and the join of an instance with its factory sub-object.
#pragma once

#include "component/registry/ComponentRegistry.h"
#include "interfaces/Export.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/yrb/PluginFactory.h"
#include "interfaces/yrb/PluginInstance.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vq {

// Registration face of a core-side component named after the interface I.
template <class I>
class FactoryPluginInterface : public mdlapi::CAInterface {
public:
    class Factory {
    public:
        virtual ~Factory() = default;
        // A new I owned by the caller, or null.
        virtual I* create() = 0;
    };

    // True when the factory was accepted; the factory lives as long as the plug-in.
    virtual bool registerFactory(Factory* factory, uint32_t major, uint32_t minor, uint32_t patch) = 0;
};

// The framework version handed to every core side.
inline constexpr uint32_t kFactoryVersionMajor = 11;
inline constexpr uint32_t kFactoryVersionMinor = 24;
inline constexpr uint32_t kFactoryVersionPatch = 13;

// Copies at most 1023 characters of text (null is empty) and zero-fills the
// rest of the 1024-byte field.
PYX_EXPORT void copyParameterText(char (&field)[1024], const char* text);
PYX_EXPORT mdlapi::XOBAParameterInfo_t makeParameterInfo(uint32_t id, const char* name, uint32_t dataType,
                                                         const char* description, int64_t minValue, int64_t maxValue,
                                                         int64_t defaultValue, const char* defaultString = "");

template <class R>
class GenericPlugin;

template <>
class PYX_EXPORT GenericPlugin<ComponentRegistry> : public YRB::v1::PluginInstance {
public:
    explicit GenericPlugin(std::string pluginName);
    ~GenericPlugin() override;

    GenericPlugin(const GenericPlugin&) = delete;
    GenericPlugin& operator=(const GenericPlugin&) = delete;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    mdlapi::XOBAReturn_t RegisterSimulation(mdlapi::CAInterface* simulation) override;
    void release() override;
    const char* getName() override { return name.c_str(); }

    // The registration step of the concrete plug-in; called by RegisterSimulation.
    virtual bool registerFactory() = 0;

    // name ": " message on standard output.
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // name ": ERROR - " message on standard error; always false.
    bool error(const char* format, ...) __attribute__((format(printf, 2, 3)));

    mdlapi::CAInterface* getSimulation() const { return simulation; }
    ComponentRegistry* getComponentRegistry() const { return componentRegistry; }

protected:
    // The component named ifName, its interface of that name, or null after
    // the "not compatible" report; *absent tells the first case apart.
    mdlapi::CAInterface* findServiceComponent(const char* ifName, bool* absent);

    std::string name;
    mdlapi::CAInterface* simulation = nullptr;
    ComponentRegistry* componentRegistry = nullptr;
};

template <class I>
class FactoryPlugin : public GenericPlugin<ComponentRegistry>, public FactoryPluginInterface<I>::Factory {
public:
    using Factory = typename FactoryPluginInterface<I>::Factory;

    explicit FactoryPlugin(std::string pluginName) : GenericPlugin<ComponentRegistry>(std::move(pluginName)) {}

    I* create() override = 0;

protected:
    // Hands the factory sub-object to the component named ifName, if a core registered one.
    bool registerFactoryAs(const char* ifName)
    {
        bool absent = false;
        mdlapi::CAInterface* found = findServiceComponent(ifName, &absent);
        if (absent)
            return true;
        if (found == nullptr)
            return false;
        auto* registration = static_cast<FactoryPluginInterface<I>*>(found);
        if (!registration->registerFactory(static_cast<Factory*>(this), kFactoryVersionMajor, kFactoryVersionMinor,
                                           kFactoryVersionPatch))
            return error("Failed to register factory through %s", ifName);
        return true;
    }
};

// The static factory of a plug-in T. T provides:
//   static const char* typeName();
//   static void defineParameters(std::vector<mdlapi::XOBAParameterInfo_t>&);
//   static T* make(const char* instanceName, uint32_t count, const mdlapi::XOBAParameterValue_t* values);
template <class T>
class GenericPluginFactory : public YRB::v1::PluginFactory {
public:
    GenericPluginFactory() { T::defineParameters(parameters); }

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (ifName == nullptr)
            return nullptr;
        if (std::strcmp(ifName, "PluginFactory0") == 0 && minRev <= 1) {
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
    uint32_t getNumberOfParameters() override { return static_cast<uint32_t>(parameters.size()); }
    mdlapi::XOBAReturn_t getParameterInfos(mdlapi::XOBAParameterInfo_t* infos) override
    {
        if (infos == nullptr)
            return mdlapi::XOBA_STATUS_IllegalArgument;
        for (size_t i = 0; i < parameters.size(); ++i)
            infos[i] = parameters[i];
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::CAInterface* instantiate(const char* instanceName, uint32_t count,
                                     const mdlapi::XOBAParameterValue_t* values) override
    {
        T* plugin = T::make(instanceName ? instanceName : "", values ? count : 0, values);
        return static_cast<YRB::v1::PluginInstance*>(plugin);
    }
    void release() override {}
    const char* getName() override { return T::typeName(); }

    const std::vector<mdlapi::XOBAParameterInfo_t>& parameterList() const { return parameters; }

private:
    std::vector<mdlapi::XOBAParameterInfo_t> parameters;
};

} // namespace vq
