// The engine side that the debugger-access objects talk to, with the members
// the real engine gives them and a record of what was asked of it.
#pragma once

#include "Framework/pyx/XOBABrokerImpl.h"
#include "Framework/pyx/XOBAEngineLink.h"
#include "Framework/pyx/XOBATargetManager.h"
#include "foundation/registry/CAInterfaceRegistry.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pyxtest {

// Stands in for the engine behind the XOBAEngineLink interface. The inline getters hand out the
// public members themselves: broker, simulation, registry and manager go out by reference or
// pointer and must not be used after the fake is gone, while name and params go out as copies. A
// test therefore sets those members up first and reads the recording members, such as setParams or
// shutdownRequests, afterwards.
class FakeXOBAEngine : public pyx::XOBAEngineLink {
public:
    FakeXOBAEngine();
    ~FakeXOBAEngine() override;

    std::string componentName() override { return name; }
    mdlapi::XOBABroker& engineBroker() override { return broker; }
    mdlapi::XOBASimulation& engineSimulation() override { return simulation; }
    mdlapi::CAInterface* obtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void releaseImpl() override;
    void addErrorCallbackObject(mdlapi::XOBAErrorCallback* errorCallbackObj) override;
    void addSimulationCallbackObject(mdlapi::XOBASimulationCallback* callbackObj, const char* flags) override;
    void addSimulationClient() override;
    void requestShutdown() override;
    std::vector<mdlapi::XOBAParameterInfo_t> parameterInfos() override { return params; }
    bool setParameter(const std::string& name, const std::string& value) override;
    // Of the two registries this call hands out registry, not engineRegistry.
    mdlapi::CAInterfaceRegistryIF* simulationInterfaceRegistry() override { return &registry; }
    void registerSynchronousThread(std::thread::id thread) override;
    pyx::XOBATargetManager& targetManager() override { return manager; }

    // Adds a parameter info (its id is deliberately not its position).
    void addParameter(const std::string& name, uint32_t dataType);
    uint32_t clients();
    size_t callbackEntries();

    std::string name = "toysim";
    pyx::XOBAMap xobaByName;
    pyx::XOBATargetManager manager;
    pyx::XOBASimulationCallbackList callbacks;
    std::mutex callbackLock;
    uint32_t clientCount = 0;
    std::mutex clientLock;
    // Atomic, so it can be set and read on different threads without clientLock.
    std::atomic<bool> shutdownOnRelease{false};
    bool singleEVS = false;
    std::vector<mdlapi::XOBAErrorCallback*> errorCallbacks;
    // Members are built in declaration order and destroyed in reverse, so the map, manager,
    // callbacks and locks above exist before broker and simulation are built and until after they
    // are destroyed. Keep that order when adding members.
    pyx::XOBABrokerImpl broker;
    pyx::XOBASimulationImpl simulation;
    mdlapi::CAInterfaceRegistry registry;
    mdlapi::CAInterfaceRegistry engineRegistry;

    std::vector<mdlapi::XOBAParameterInfo_t> params;
    std::map<std::string, std::string> setParams;
    std::set<std::string> refusedParams;
    int shutdownRequests = 0;
    bool shutDown = false;
    std::vector<std::thread::id> synchronousThreads;
};

} // namespace pyxtest
