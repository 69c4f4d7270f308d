// What the debugger-access objects (broker, simulation and factory objects,
// the engine's callback objects) need of the simulation engine. The engine
// implements it and installs itself as the process-wide link.
#pragma once

#include "interfaces/xoba/XOBABroker.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace mdlapi {
class CAInterfaceRegistryIF;
}

namespace pyx {

class XOBATargetManager;

class XOBAEngineLink {
public:
    virtual ~XOBAEngineLink() = default;

    // The name given at initialisation: the simulation's name.
    virtual std::string componentName() = 0;
    // The engine's own broker and simulation operations.
    virtual mdlapi::XOBABroker& engineBroker() = 0;
    virtual mdlapi::XOBASimulation& engineSimulation() = 0;
    // The engine's interface registry lookup.
    virtual mdlapi::CAInterface* obtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) = 0;

    // Empties the simulation and error callback lists and sets the client
    // count to 0, each under its lock.
    virtual void releaseImpl() = 0;
    // Null is ignored.
    virtual void addErrorCallbackObject(mdlapi::XOBAErrorCallback* errorCallbackObj) = 0;
    // A null object adds nothing; flags as for SelectSimulation.
    virtual void addSimulationCallbackObject(mdlapi::XOBASimulationCallback* callbackObj, const char* flags) = 0;
    virtual void addSimulationClient() = 0;
    // Takes effect once.
    virtual void requestShutdown() = 0;

    // Every simulation parameter.
    virtual std::vector<mdlapi::XOBAParameterInfo_t> parameterInfos() = 0;
    virtual bool setParameter(const std::string& name, const std::string& value) = 0;
    // The registry the "xobaSimulation" component yields as
    // "mdlapi.CAInterfaceRegistry"; may be null.
    virtual mdlapi::CAInterfaceRegistryIF* simulationInterfaceRegistry() = 0;
    virtual void registerSynchronousThread(std::thread::id thread) = 0;

    virtual XOBATargetManager& targetManager() = 0;
};

// The process-wide link (the engine instance); null while there is none.
void setXOBAEngineLink(XOBAEngineLink* engine);
XOBAEngineLink* getXOBAEngineLink();

} // namespace pyx
