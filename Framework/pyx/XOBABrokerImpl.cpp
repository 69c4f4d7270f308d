// The engine's own broker and simulation objects.
#include "Framework/pyx/XOBABrokerImpl.h"

#include "Framework/pyx/XOBAEngineLink.h"
#include "Framework/pyx/XOBAReport.h"
#include "Framework/pyx/XOBAText.h"

#include <algorithm>
#include <cstring>

namespace pyx {

using namespace mdlapi;

namespace {
constexpr const char* kBrokerComponent = "SimulationEngine -> XOBABrokerImpl";
constexpr const char* kBrokerSource = "PYXXOBABrokerImpl";
constexpr const char* kSimComponent = "SimulationEngine";
constexpr const char* kSimSource = "PYXXOBASimulationImpl";
} // namespace

XOBASimulationCallbackEntry makeSimulationCallbackEntry(XOBASimulationCallback* callbackObj,
                                                        const char* simCallbackEnableFlags)
{
    const char* f = simCallbackEnableFlags;
    return XOBASimulationCallbackEntry{callbackObj, !f || f[XOBA_SIMCB_Message] == 1, !f || f[XOBA_SIMCB_Shutdown] == 1,
                                       !f || f[XOBA_SIMCB_Killed] == 1};
}

XOBABrokerImpl::XOBABrokerImpl(XOBAEngineLink& engine) : engine(engine) {}

CAInterface* XOBABrokerImpl::ObtainInterface(const char*, uint32_t, uint32_t*) { return nullptr; }

void XOBABrokerImpl::Release() { engine.releaseImpl(); }

XOBAReturn_t XOBABrokerImpl::GetSimulationFactories(uint32_t, uint32_t, XOBASimulationFactory** factories,
                                                    uint32_t* actualNumberOfFactories)
{
    xobaTrace(kBrokerComponent, kBrokerSource, __LINE__, "GetSimulationFactories()");
    // The engine offers no factories.
    return factories && actualNumberOfFactories ? XOBA_STATUS_CmdNotSupported : XOBA_STATUS_IllegalArgument;
}

XOBAReturn_t XOBABrokerImpl::GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfSimulations,
                                                XOBASimulationInfo_t* simInfos, uint32_t* actualNumberOfSimulations)
{
    xobaTrace(kBrokerComponent, kBrokerSource, __LINE__, "GetSimulationInfos()");
    if (!simInfos || !actualNumberOfSimulations || desiredNumberOfSimulations == 0)
        return XOBA_STATUS_IllegalArgument;
    if (startIndex != 0) {
        *actualNumberOfSimulations = 0;
        return XOBA_STATUS_OK;
    }
    const std::string name = engine.componentName();
    simInfos[0].id = 0;
    copyXOBAText(simInfos[0].name, name);
    copyXOBAText(simInfos[0].description, name);
    *actualNumberOfSimulations = 1;
    return XOBA_STATUS_OK;
}

XOBASimulation* XOBABrokerImpl::SelectSimulation(uint32_t simulationId, XOBAErrorCallback* errorCallbackObj,
                                                 XOBASimulationCallback* simulationCallbackObj,
                                                 const char* simCallbackEnableFlags)
{
    xobaTrace("SimulationEngine  -> XOBABrokerImpl", kBrokerSource, __LINE__, "SelectSimulation(simulationId=%u)",
              simulationId);
    if (simulationId != 0)
        return nullptr;
    if (simulationCallbackObj)
        engine.addSimulationCallbackObject(simulationCallbackObj, simCallbackEnableFlags);
    if (errorCallbackObj)
        engine.addErrorCallbackObject(errorCallbackObj);
    engine.addSimulationClient();
    return &engine.engineSimulation();
}

XOBASimulationImpl::XOBASimulationImpl(XOBASimulationCallbackList& callbacks, std::mutex& callbackLock,
                                       uint32_t& clientCount, std::mutex& clientLock,
                                       const std::atomic<bool>& shutdownOnRelease, const bool& singleEVS,
                                       XOBATargetManager& targetManager, XOBAEngineLink& engine)
    : callbacks(callbacks), callbackLock(callbackLock), clientCount(clientCount), clientLock(clientLock),
      shutdownOnRelease(shutdownOnRelease), singleEVS(singleEVS), targetManager(targetManager), engine(engine)
{}

CAInterface* XOBASimulationImpl::ObtainInterface(const char*, uint32_t, uint32_t*) { return nullptr; }

void XOBASimulationImpl::Release(bool shutdown)
{
    xobaTrace(kSimComponent, kSimSource, __LINE__, "Release(shutdown=%s)", shutdown ? "true" : "false");
    bool noClientLeft;
    {
        std::lock_guard<std::mutex> guard(clientLock);
        if (clientCount > 0)
            --clientCount;
        noClientLeft = clientCount == 0;
    }
    // From the debugger's own thread: the engine posts the stop to the
    // simulation thread, where model code runs.
    if ((noClientLeft && shutdownOnRelease.load()) || shutdown)
        engine.requestShutdown();
}

void XOBASimulationImpl::AddCallbackObject(XOBASimulationCallback* callbackObj)
{
    AddCallbackObject(callbackObj, nullptr);
}

void XOBASimulationImpl::AddCallbackObject(XOBASimulationCallback* callbackObj, const char* simCallbackEnableFlags)
{
    xobaTrace(kSimComponent, kSimSource, __LINE__, "AddCallbackObject(callbackObj=%p, simCallbackEnableFlags=%p)",
              static_cast<void*>(callbackObj), static_cast<const void*>(simCallbackEnableFlags));
    if (!callbackObj)
        return;
    XOBASimulationCallbackEntry entry = makeSimulationCallbackEntry(callbackObj, simCallbackEnableFlags);
    std::lock_guard<std::mutex> guard(callbackLock);
    callbacks.push_back(entry);
}

void XOBASimulationImpl::RemoveCallbackObject(XOBASimulationCallback* callbackObj)
{
    xobaTrace(kSimComponent, kSimSource, __LINE__, "RemoveCallbackObject(callbackObj=%p)",
              static_cast<void*>(callbackObj));
    if (!callbackObj)
        return;
    std::lock_guard<std::mutex> guard(callbackLock);
    callbacks.erase(
        std::remove_if(callbacks.begin(), callbacks.end(),
                       [callbackObj](const XOBASimulationCallbackEntry& e) { return e.callbackObj == callbackObj; }),
        callbacks.end());
}

XOBAReturn_t XOBASimulationImpl::GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                                XOBATargetInfo_t* targetInfos, uint32_t* actualNumberOfTargetInfos)
{
    return targetManager.GetTargetInfos(startIndex, desiredNumberOfTargetInfos, targetInfos, actualNumberOfTargetInfos,
                                        singleEVS);
}

CAInterface* XOBASimulationImpl::GetTarget(uint32_t id)
{
    xobaTrace(kSimComponent, kSimSource, __LINE__, "GetTarget(id=%u)", id);
    return targetManager.getTarget(id);
}

} // namespace pyx
