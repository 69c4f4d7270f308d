// The broker, simulation factory and simulation handle for an in-process debugger.
#include "Framework/pyx/XOBAFactory.h"

#include "Framework/pyx/XOBAEngineLink.h"
#include "Framework/pyx/XOBAReport.h"
#include "interfaces/mdlapi/CAInterface.h"
#include "foundation/params/ParamValue.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

namespace pyx {

using namespace mdlapi;

namespace {
constexpr const char* kSource = "PYXXOBAFactory";
constexpr uint32_t kParameterTerminator = 0xFFFFFFFFu;
constexpr uint32_t kErrorParameterNotSet = 11;

void* fnAddress(XOBAHookFn fn) { return reinterpret_cast<void*>(fn); }
} // namespace

XOBARegistryEntry::XOBARegistryEntry(XOBAEngineLink& engine, const char* ifName, CAInterface* object,
                                     CAInterface* engineOwn)
    : registry(engine.simulationInterfaceRegistry()), ifName(ifName), object(object), engineOwn(engineOwn)
{
    if (registry)
        registry->RegisterInterface(ifName, 0, object);
}

XOBARegistryEntry::~XOBARegistryEntry()
{
    // A later object of the same kind may have taken the name over.
    if (!registry || registry->ObtainInterface(ifName, 0, nullptr) != object)
        return;
    // The engine's own broker and simulation stay reachable by name: the
    // checkpoint walk, the remote server and the Tarvo adapters find the
    // engine through them after a debugger's objects are gone.
    if (engineOwn)
        registry->RegisterInterface(ifName, 0, engineOwn);
    else
        registry->UnregisterInterface(ifName);
}

// Simulation handle.

XOBASimulation::XOBASimulation(XOBAEngineLink& engine, XOBAHookFn resume)
    : engine(engine), entry(engine, XOBASimulation::IFNAME(), this, &engine.engineSimulation())
{
    xobaTrace("XOBASimulation", kSource, __LINE__, "XOBASimulation(engine=%p, resume=%p)", static_cast<void*>(&engine),
              fnAddress(resume));
    if (resume)
        resume();
}

CAInterface* XOBASimulation::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    xobaTrace("XOBASimulation", kSource, __LINE__, "ObtainInterface()");
    return engine.engineSimulation().ObtainInterface(ifName, minRev, actualRev);
}

void XOBASimulation::Release(bool shutdown)
{
    xobaTrace("XOBASimulation", kSource, __LINE__, "Release(shutdown=%s)", shutdown ? "true" : "false");
    engine.engineSimulation().Release(shutdown);
}

void XOBASimulation::AddCallbackObject(mdlapi::XOBASimulationCallback* callbackObj)
{
    xobaTrace("XOBASimulation", kSource, __LINE__, "AddCallbackObject(callbackObject=%p)",
              static_cast<void*>(callbackObj));
    engine.engineSimulation().AddCallbackObject(callbackObj);
}

void XOBASimulation::RemoveCallbackObject(mdlapi::XOBASimulationCallback* callbackObj)
{
    xobaTrace("XOBASimulation", kSource, __LINE__, "RemoveCallbackObject(callbackObject=%p)",
              static_cast<void*>(callbackObj));
    engine.engineSimulation().RemoveCallbackObject(callbackObj);
}

XOBAReturn_t XOBASimulation::GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                            XOBATargetInfo_t* targetInfos, uint32_t* actualNumberOfTargetInfos)
{
    xobaTrace("XOBASimulation", kSource, __LINE__, "GetTargetInfos(desiredNumberOfTargetInfos=%u)",
              desiredNumberOfTargetInfos);
    return engine.engineSimulation().GetTargetInfos(startIndex, desiredNumberOfTargetInfos, targetInfos,
                                                    actualNumberOfTargetInfos);
}

CAInterface* XOBASimulation::GetTarget(uint32_t id)
{
    xobaTrace("XOBASimulation", kSource, __LINE__, "GetTarget(targetID=%u)", id);
    return engine.engineSimulation().GetTarget(id);
}

// Factory.

namespace {
std::vector<XOBAParameterInfo_t> renumbered(std::vector<XOBAParameterInfo_t> infos)
{
    for (size_t i = 0; i < infos.size(); ++i)
        infos[i].id = static_cast<uint32_t>(i);
    return infos;
}
} // namespace

XOBASimulationFactory::XOBASimulationFactory(const char* name, XOBAEngineLink& engine, XOBAHookFn resume)
    : engine(engine), resume(resume), factoryName(name ? name : ""),
      factoryParameters(renumbered(engine.parameterInfos())),
      entry(engine, XOBASimulationFactory::IFNAME(), this, nullptr)
{
    xobaTrace("XOBASimulationFactory", kSource, __LINE__, "XOBASimulationFactory(name='%s', engine=%p, resume=%p)",
              factoryName.c_str(), static_cast<void*>(&engine), fnAddress(resume));
}

CAInterface* XOBASimulationFactory::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    xobaTrace("XOBASimulationFactory", kSource, __LINE__, "ObtainInterface()");
    return engine.obtainInterface(ifName, minRev, actualRev);
}

void XOBASimulationFactory::Release() { xobaTrace("XOBASimulationFactory", kSource, __LINE__, "Release()"); }

const char* XOBASimulationFactory::GetName() { return factoryName.c_str(); }

const char* XOBASimulationFactory::GetDescription() { return factoryName.c_str(); }

XOBAReturn_t XOBASimulationFactory::GetParameterInfos(uint32_t startIndex, uint32_t desiredNumberOfParameterInfos,
                                                      XOBAParameterInfo_t* parameterInfos,
                                                      uint32_t* actualNumberOfParameterInfos)
{
    xobaTrace("XOBASimulationFactory", kSource, __LINE__, "GetParameterInfos(desiredNumberOfParameterInfos=%u)",
              desiredNumberOfParameterInfos);
    if (!actualNumberOfParameterInfos)
        return XOBA_STATUS_IllegalArgument;
    *actualNumberOfParameterInfos = 0;
    if (!parameterInfos)
        return XOBA_STATUS_IllegalArgument;
    if (startIndex >= factoryParameters.size())
        return XOBA_STATUS_OK;
    size_t n = std::min<size_t>(factoryParameters.size() - startIndex, desiredNumberOfParameterInfos);
    std::copy_n(factoryParameters.begin() + startIndex, n, parameterInfos);
    *actualNumberOfParameterInfos = static_cast<uint32_t>(n);
    return XOBA_STATUS_OK;
}

mdlapi::XOBASimulation* XOBASimulationFactory::Instantiate(const XOBAParameterValue_t* parameterValues,
                                                           XOBAErrorCallback* errorCallbackObj,
                                                           mdlapi::XOBASimulationCallback* simulationCallbackObj,
                                                           const char* simCallbackEnableFlags)
{
    xobaTrace("XOBASimulationFactory", kSource, __LINE__, "Instantiate()");
    for (const XOBAParameterValue_t* v = parameterValues; v && v->parameterID != kParameterTerminator; ++v) {
        auto info = std::find_if(factoryParameters.begin(), factoryParameters.end(),
                                 [v](const XOBAParameterInfo_t& p) { return p.id == v->parameterID; });
        if (info == factoryParameters.end())
            continue;
        const std::string name(info->name, strnlen(info->name, sizeof info->name));
        std::string text;
        bool set = vq::ParamValue::toString(v, text) == XOBA_STATUS_OK && engine.setParameter(name, text);
        if (!set) {
            xobaWarning("parameter error", kSource, __LINE__, "'%s': parameter not set", name.c_str());
            if (errorCallbackObj)
                errorCallbackObj->Error(XOBAFACT_SEVERITY_WARNING, kErrorParameterNotSet, info->id, "parameter error");
        }
    }
    engine.addSimulationCallbackObject(simulationCallbackObj, simCallbackEnableFlags);
    engine.addErrorCallbackObject(errorCallbackObj);
    return setSimulation(engine);
}

mdlapi::XOBASimulation* XOBASimulationFactory::setSimulation(XOBAEngineLink& engine)
{
    xobaTrace("XOBASimulationFactory", kSource, __LINE__, "setSimulation(engine=%p)", static_cast<void*>(&engine));
    // Debuggers on several threads may get here at once: one makes the
    // handle (and calls resume), the others wait until it is made and get the
    // same one, so resume runs once and no caller keeps a handle that
    // another replaced. A call from inside resume, on the thread that makes
    // the handle, gets none yet instead of waiting for itself.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(simulationLock);
    simulationMade.wait(guard, [&] { return makingThread == std::thread::id() || makingThread == self; });
    if (!simulation && makingThread == std::thread::id()) {
        makingThread = self;
        guard.unlock();
        std::unique_ptr<pyx::XOBASimulation> made;
        // However this ends (a resume that throws, a report handler that
        // throws while the failure is reported), the callers waiting are let
        // go: they would otherwise wait for ever. After a failure the next of
        // them tries again.
        struct Finish {
            XOBASimulationFactory& factory;
            std::unique_lock<std::mutex>& guard;
            std::unique_ptr<pyx::XOBASimulation>& made;
            ~Finish()
            {
                guard.lock();
                factory.simulation = std::move(made);
                factory.makingThread = std::thread::id();
                factory.simulationMade.notify_all();
            }
        } finish{*this, guard, made};
        try {
            made = std::make_unique<pyx::XOBASimulation>(engine, resume);
        } catch (const std::exception& e) {
            xobaError("internal error", kSource, __LINE__, "%s", e.what());
        }
    }
    return simulation.get();
}

// Broker.

XOBABroker::XOBABroker(const char* name, XOBAEngineLink& engine, XOBAHookFn resume, XOBAHookFn join)
    : engine(engine), join(join), factory(name, engine, resume),
      entry(engine, XOBABroker::IFNAME(), this, &engine.engineBroker())
{
    xobaTrace("XOBABroker", kSource, __LINE__, "XOBABroker(name='%s')", factory.GetName());
}

XOBABroker::~XOBABroker()
{
    xobaTrace("XOBABroker", kSource, __LINE__, "~XOBABroker()");
    engine.registerSynchronousThread(std::this_thread::get_id());
}

CAInterface* XOBABroker::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    xobaTrace("XOBABroker", kSource, __LINE__, "ObtainInterface()");
    return engine.obtainInterface(ifName, minRev, actualRev);
}

void XOBABroker::Release()
{
    xobaTrace("XOBABroker", kSource, __LINE__, "Release()");
    engine.engineBroker().Release();
    engine.requestShutdown();
    if (join)
        join();
    delete this;
}

XOBAReturn_t XOBABroker::GetSimulationFactories(uint32_t startIndex, uint32_t desiredNumberOfFactories,
                                                mdlapi::XOBASimulationFactory** factories,
                                                uint32_t* actualNumberOfFactories)
{
    xobaTrace("XOBABroker", kSource, __LINE__, "GetSimulationFactories(desiredNumberOfFactories=%u)",
              desiredNumberOfFactories);
    if (!factories || !actualNumberOfFactories || desiredNumberOfFactories == 0 || startIndex != 0)
        return XOBA_STATUS_IllegalArgument;
    factories[0] = &factory;
    *actualNumberOfFactories = 1;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABroker::GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfSimulations,
                                            mdlapi::XOBASimulationInfo_t* simInfos, uint32_t* actualNumberOfSimulations)
{
    xobaTrace("XOBABroker", kSource, __LINE__, "GetSimulationInfos(desiredNumberOfSimulations=%u)",
              desiredNumberOfSimulations);
    return engine.engineBroker().GetSimulationInfos(startIndex, desiredNumberOfSimulations, simInfos,
                                                    actualNumberOfSimulations);
}

mdlapi::XOBASimulation* XOBABroker::SelectSimulation(uint32_t simulationId, XOBAErrorCallback* errorCallbackObj,
                                                     mdlapi::XOBASimulationCallback* simulationCallbackObj,
                                                     const char* simCallbackEnableFlags)
{
    xobaTrace("XOBABroker", kSource, __LINE__, "SelectSimulation(simulationId=%u)", simulationId);
    if (simulationId != 0)
        return nullptr;
    engine.engineBroker().SelectSimulation(0, errorCallbackObj, simulationCallbackObj, simCallbackEnableFlags);
    return factory.setSimulation(engine);
}

mdlapi::XOBABroker* CreateXOBABroker(XOBAEngineLink& engine, const char* name, XOBAHookFn resume, XOBAHookFn join)
{
    if (!name)
        return nullptr;
    xobaTrace("CreateXOBABroker()", kSource, __LINE__, "name='%s', resume=%p, join=%p", name, fnAddress(resume),
              fnAddress(join));
    return new pyx::XOBABroker(name, engine, resume, join);
}

mdlapi::XOBABroker* CreateXOBABroker(const char* name, XOBAHookFn resume, XOBAHookFn join)
{
    XOBAEngineLink* engine = getXOBAEngineLink();
    return engine ? CreateXOBABroker(*engine, name, resume, join) : nullptr;
}

} // namespace pyx
