// The broker and simulation objects that live inside the engine: the engine
// derives from mdlapi::XOBABroker and mdlapi::XOBASimulation and forwards each
// of their operations to these members.
#pragma once

#include "Framework/pyx/XOBATargetManager.h"
#include "interfaces/xoba/XOBABroker.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pyx {

class XOBAEngineLink;

// One attached simulation callback object (not owned) and its enable flags.
struct XOBASimulationCallbackEntry {
    mdlapi::XOBASimulationCallback* callbackObj;
    bool simMessage;
    bool simShutdown;
    bool simKilled;
};
using XOBASimulationCallbackList = std::vector<XOBASimulationCallbackEntry>;

// Entry from an enable array: flag i set exactly when it holds 1; null enables all.
XOBASimulationCallbackEntry makeSimulationCallbackEntry(mdlapi::XOBASimulationCallback* callbackObj,
                                                        const char* simCallbackEnableFlags);

class XOBABrokerImpl : public mdlapi::XOBABroker {
public:
    explicit XOBABrokerImpl(XOBAEngineLink& engine);

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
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
};

class XOBASimulationImpl : public mdlapi::XOBASimulation {
public:
    // All references are engine members that outlive this object. Target
    // lookups go through the manager, which guards the engine's XOBA map.
    XOBASimulationImpl(XOBASimulationCallbackList& callbacks, std::mutex& callbackLock, uint32_t& clientCount,
                       std::mutex& clientLock, const std::atomic<bool>& shutdownOnRelease, const bool& singleEVS,
                       XOBATargetManager& targetManager, XOBAEngineLink& engine);

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void Release(bool shutdown) override;
    void AddCallbackObject(mdlapi::XOBASimulationCallback* callbackObj) override;
    void AddCallbackObject(mdlapi::XOBASimulationCallback* callbackObj, const char* simCallbackEnableFlags);
    void RemoveCallbackObject(mdlapi::XOBASimulationCallback* callbackObj) override;
    mdlapi::XOBAReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                        mdlapi::XOBATargetInfo_t* targetInfos,
                                        uint32_t* actualNumberOfTargetInfos) override;
    mdlapi::CAInterface* GetTarget(uint32_t id) override;

private:
    // The engine's two locks, both leaves: neither is held while the other
    // is taken or while a callback runs.
    XOBASimulationCallbackList& callbacks;
    std::mutex& callbackLock;
    uint32_t& clientCount;
    std::mutex& clientLock;
    // Set by the end step while a debugger may release.
    const std::atomic<bool>& shutdownOnRelease;
    const bool& singleEVS;
    XOBATargetManager& targetManager;
    XOBAEngineLink& engine;
};

} // namespace pyx
