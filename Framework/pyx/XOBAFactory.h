// The broker, simulation factory and simulation handle made for a debugger
// that runs in the simulation's process. They keep no debugger state of their
// own (apart from the factory's parameter list) and forward to the engine.
// Each registers itself in the engine's simulation interface registry and
// removes its entry when it is destroyed.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/xoba/XOBABroker.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mdlapi {
class CAInterfaceRegistryIF;
}

namespace pyx {

class XOBAEngineLink;

using XOBAHookFn = void (*)();

// An entry in the engine's simulation interface registry, held for the
// lifetime of its object. While it still names the object when the object
// goes, the name goes back to engineOwn (the engine's own object of that
// name, which the entry replaced; may be null: the name is removed).
class XOBARegistryEntry {
public:
    XOBARegistryEntry(XOBAEngineLink& engine, const char* ifName, mdlapi::CAInterface* object,
                      mdlapi::CAInterface* engineOwn);
    ~XOBARegistryEntry();
    XOBARegistryEntry(const XOBARegistryEntry&) = delete;
    XOBARegistryEntry& operator=(const XOBARegistryEntry&) = delete;

private:
    mdlapi::CAInterfaceRegistryIF* registry;
    const char* ifName;
    mdlapi::CAInterface* object;
    mdlapi::CAInterface* engineOwn;
};

class XOBASimulation : public mdlapi::XOBASimulation {
public:
    // Registers itself, then calls resume.
    XOBASimulation(XOBAEngineLink& engine, XOBAHookFn resume);

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // Forwards only; the factory owns the handle.
    void Release(bool shutdown) override;
    void AddCallbackObject(mdlapi::XOBASimulationCallback* callbackObj) override;
    void RemoveCallbackObject(mdlapi::XOBASimulationCallback* callbackObj) override;
    mdlapi::XOBAReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                        mdlapi::XOBATargetInfo_t* targetInfos,
                                        uint32_t* actualNumberOfTargetInfos) override;
    mdlapi::CAInterface* GetTarget(uint32_t id) override;

private:
    XOBAEngineLink& engine;
    XOBARegistryEntry entry;
};

class XOBASimulationFactory : public mdlapi::XOBASimulationFactory {
public:
    // name must not be null.
    XOBASimulationFactory(const char* name, XOBAEngineLink& engine, XOBAHookFn resume);

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void Release() override;
    const char* GetName() override;
    const char* GetDescription() override;
    mdlapi::XOBAReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredNumberOfParameterInfos,
                                           mdlapi::XOBAParameterInfo_t* parameterInfos,
                                           uint32_t* actualNumberOfParameterInfos) override;
    mdlapi::XOBASimulation* Instantiate(const mdlapi::XOBAParameterValue_t* parameterValues,
                                        mdlapi::XOBAErrorCallback* errorCallbackObj,
                                        mdlapi::XOBASimulationCallback* simulationCallbackObj,
                                        const char* simCallbackEnableFlags) override;

    // The handle, made (and resume called) on first use; callers on other
    // threads meanwhile wait for it.
    mdlapi::XOBASimulation* setSimulation(XOBAEngineLink& engine);

private:
    XOBAEngineLink& engine;
    XOBAHookFn resume;
    std::string factoryName;
    std::vector<mdlapi::XOBAParameterInfo_t> factoryParameters;
    XOBARegistryEntry entry;
    // Guards simulation and makingThread (the thread making the handle, or
    // none).
    std::mutex simulationLock;
    std::condition_variable simulationMade;
    std::thread::id makingThread;
    std::unique_ptr<pyx::XOBASimulation> simulation;
};

class XOBABroker : public mdlapi::XOBABroker {
public:
    XOBABroker(const char* name, XOBAEngineLink& engine, XOBAHookFn resume, XOBAHookFn join);
    // Registers the calling thread with the engine as a synchronous thread.
    ~XOBABroker() override;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // Drops every attachment, shuts the simulation down, calls join and
    // destroys the broker with its factory and handle.
    void Release() override;
    mdlapi::XOBAReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredNumberOfFactories,
                                                mdlapi::XOBASimulationFactory** factories,
                                                uint32_t* actualNumberOfFactories) override;
    mdlapi::XOBAReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfSimulations,
                                            mdlapi::XOBASimulationInfo_t* simInfos,
                                            uint32_t* actualNumberOfSimulations) override;
    mdlapi::XOBASimulation* SelectSimulation(uint32_t simulationId, mdlapi::XOBAErrorCallback* errorCallbackObj,
                                             mdlapi::XOBASimulationCallback* simulationCallbackObj,
                                             const char* simCallbackEnableFlags) override;

private:
    XOBAEngineLink& engine;
    XOBAHookFn join;
    XOBASimulationFactory factory;
    XOBARegistryEntry entry;
};

// A new broker for the engine (the process-wide one without an engine
// argument); null for a null name or when there is no engine. The broker
// frees itself in Release. Kept library-internal, the broker, factory and
// handle would be unreachable; it is exported so that a
// debugger a host runs in process can use them.
PYX_EXPORT mdlapi::XOBABroker* CreateXOBABroker(const char* name, XOBAHookFn resume, XOBAHookFn join);
mdlapi::XOBABroker* CreateXOBABroker(XOBAEngineLink& engine, const char* name, XOBAHookFn resume, XOBAHookFn join);

} // namespace pyx
