// The engine side of the simulation services: phases, time, reset,
// shutdown and the engine's checkpoint.
#include "Framework/Engine/EngineTarvoServices.h"

#include "tarvo/core/TarvoErrorException.h"

#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Engine/SimulationPhases.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/services/TarvoInstanceAddons.h"

#include <cstring>
#include <functional>

namespace pyx {

namespace t = tarvo::r0main;

namespace {

t::TarvoErrorCode readStub(void* owner, const t::ResourceInfo& info, t::ResourceReadResult& result)
{
    return static_cast<SimulationEngine*>(owner)->readEngineResource(info, result);
}

t::TarvoErrorCode writeStub(void* owner, const t::ResourceInfo& info, const t::ResourceWriteValue& value)
{
    return static_cast<SimulationEngine*>(owner)->writeEngineResource(info, value);
}
} // namespace

EngineTarvoServices::EngineTarvoServices(SimulationEngine& e, t::TarvoGlobalInstance& gi)
    : engine(e), instance(&gi, "framework.SimulationEngine", t::TarvoInstance::THROW_ON_ERROR)
{
    t::TarvoInstanceEvent& events = instance.getBuilder().getEventService();
    time.attachTo(&instance);
    time.setEventHandler(&events);
    time.registerSimulationTimeProxyEventSource();
    time.setRunDelegate(this, &t::TarvoMemberStub<&EngineTarvoServices::tarvoSimulationTimeRun>::call);
    time.setStopDelegate(this, &t::TarvoMemberStub<&EngineTarvoServices::tarvoSimulationTimeStop>::call);
    time.setGetTimeDelegate(this, &t::TarvoMemberStub<&EngineTarvoServices::tarvoSimulationTimeGet>::call);

    simulation.connectionInterface = &gi;
    simulation.attachTo(&instance);
    simulation.setEventHandler(&events);
    simulation.registerSimPhaseProxyEventSources();
    simulation.setResetDelegate(&engine, &t::TarvoMemberStub<&SimulationEngine::resetForTarvo>::call);
    simulation.setRequestShutdownDelegate(this, &t::TarvoMemberStub<&EngineTarvoServices::tarvoRequestShutdown>::call);
    simulation.setGetInstantiationParameterInfoDelegate(
        this, &t::TarvoMemberStub<&EngineTarvoServices::tarvoGetInstantiationParameterInfo>::call);
    simulation.setParameterInfoCacheMode(1);
    simulation.setSetInstantiationParameterValuesDelegate(
        &engine, &t::TarvoMemberStub<&SimulationEngine::setInstantiationParameterForTarvo>::call);

    instance.properties["componentName"] = t::TarvoValue::makeString("pyx::SimulationEngine");
    // The texts stand as users know them, opening parentheses unclosed.
    t::TarvoInstanceBuilder& builder = instance.getBuilder();
    builder.beginResourceGroup("Simulation",
                               "Internal state of the simulation engine. This is mainly for debugging purposes and "
                               "the interface may change any time.",
                               t::kTarvoUnset, "");
    const std::pair<const char*, const char*> resources[] = {
        {"ThreadIdSimulation", "Thread id (as in std::this_thread::get_id() of the simulation thread."},
        {"ThreadIdResourceRd",
         "Thread id (as in std::this_thread::get_id() of the thread which read this register. "
         "This should be identical to ThreadIdSimulation."}};
    for (const auto& [name, description] : resources) {
        t::ResourceEntry& entry = builder.addStringParameter(name, description);
        // not = "r": a false -Wrestrict of the optimiser in release builds
        entry.rwMode.assign(1, 'r');
        entry.readDelegate = {&engine, &readStub};
        entry.writeDelegate = {&engine, &writeStub};
    }
}

EngineTarvoServices::~EngineTarvoServices() = default;

void EngineTarvoServices::notifySimPhase(uint32_t phase)
{
    uint64_t ticks = 0;
    engine.getSimulationTime(&ticks, nullptr, nullptr);
    simulation.notifySimPhase(ticks, phase);
}

void EngineTarvoServices::setSimulationInstantiated()
{
    if (instance.functionDecoder.functionMap.count("simulation_reset") == 0)
        simulation.setSimulationInstantiated();
}

void EngineTarvoServices::simulationTimeChanged() { time.notifySimulationTimeEvent(t::TARVO_TIME_REASON_UNKNOWN); }

t::TarvoErrorCode EngineTarvoServices::tarvoRequestShutdown()
{
    if (!shutdownRequested.exchange(true))
        engine.requestShutdown();
    return t::E_ok;
}

t::TarvoErrorCode EngineTarvoServices::tarvoGetInstantiationParameterInfo(std::vector<t::ResourceInfo>& list)
{
    return engine.getInstantiationParameterInfo(list);
}

// The service hands the request's arguments as a context: its partial-reset
// flag is bit 0 of the first argument word.
t::TarvoErrorCode SimulationEngine::resetForTarvo(const t::SimulationResetContext& context)
{
    return resetFromTarvo(context.allowPartialReset ? 1 : 0);
}

// The thread-id resources: "ThreadIdSimulation" and "ThreadIdResourceRd"
// read as text, every write refused.
t::TarvoErrorCode SimulationEngine::readEngineResource(const t::ResourceInfo& resource, t::ResourceReadResult& result)
{
    return readResource(resource, result);
}

t::TarvoErrorCode SimulationEngine::writeEngineResource(const t::ResourceInfo& resource,
                                                        const t::ResourceWriteValue& value)
{
    return writeResource(resource, value);
}

t::TarvoErrorCode SimulationEngine::setInstantiationParameterForTarvo(const t::InstantiationParameterValue& value)
{
    std::string message;
    const t::TarvoErrorCode code = setInstantiationParameterValue(value, message);
    if (code != t::E_ok && !message.empty()) {
        t::TarvoErrorException e(code);
        e.setMessage(message);
        throw e;
    }
    return code;
}

t::TarvoErrorCode EngineTarvoServices::tarvoSimulationTimeRun()
{
    engine.runSimulation();
    return t::E_ok;
}

t::TarvoErrorCode EngineTarvoServices::tarvoSimulationTimeStop()
{
    engine.stopSimulationRun();
    return t::E_ok;
}

t::TarvoErrorCode EngineTarvoServices::tarvoSimulationTimeGet(uint64_t& ticks, uint64_t& tickHz, bool& running)
{
    engine.getSimulationTime(&ticks, &tickHz, &running);
    return t::E_ok;
}

void EngineTarvoServices::installCheckpointDelegates()
{
    t::TarvoInstanceCheckpoint& checkpoint = t::getCheckpointService(instance.getBuilder());
    checkpoint.setSaveCheckpointDelegate(this, &t::TarvoMemberStub<&EngineTarvoServices::saveEngineCheckpoint>::call);
    checkpoint.setRestoreCheckpointDelegate(this,
                                            &t::TarvoMemberStub<&EngineTarvoServices::restoreEngineCheckpoint>::call);
}

// The directory goes to the engine's checkpoint unchanged.
t::TarvoErrorCode EngineTarvoServices::saveEngineCheckpoint(const std::string& dir)
{
    return engine.saveEngineCheckpoint(dir);
}

t::TarvoErrorCode EngineTarvoServices::restoreEngineCheckpoint(const std::string& dir)
{
    return engine.restoreEngineCheckpoint(dir);
}

} // namespace pyx
