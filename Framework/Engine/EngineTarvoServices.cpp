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
#include <fstream>
#include <functional>
#include <sstream>

namespace pyx {

namespace t = tarvo::r0main;

namespace {
t::TarvoErrorCode readStub(void* owner, const t::ResourceInfo& info, t::ResourceReadResult& result)
{
    return static_cast<EngineTarvoServices*>(owner)->readEngineResource(info, result);
}

t::TarvoErrorCode writeStub(void*, const t::ResourceInfo& info, const t::ResourceWriteValue& value)
{
    return EngineTarvoServices::writeEngineResource(info, value);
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

    simulationThread = std::this_thread::get_id();
    t::TarvoInstanceBuilder& builder = instance.getBuilder();
    builder.beginResourceGroup("Threads", "Thread ids of the simulation engine.", t::kTarvoUnset, "");
    for (const char* name : {"ThreadIdSimulation", "ThreadIdResourceRd"}) {
        t::ResourceEntry& entry = builder.addParameter(name, 64,
                                                       std::strcmp(name, "ThreadIdSimulation") == 0
                                                           ? "Id of the simulation thread."
                                                           : "Id of the thread that reads this resource.");
        entry.rwMode = "r";
        entry.readDelegate = {this, &readStub};
        entry.writeDelegate = {this, &writeStub};
    }
    t::TarvoInstanceCheckpoint& checkpoint = t::getCheckpointService(instance.getBuilder());
    checkpoint.setSaveCheckpointDelegate(this, &t::TarvoMemberStub<&EngineTarvoServices::saveEngineCheckpoint>::call);
    checkpoint.setRestoreCheckpointDelegate(this,
                                            &t::TarvoMemberStub<&EngineTarvoServices::restoreEngineCheckpoint>::call);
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

t::TarvoErrorCode SimulationEngine::resetForTarvo(const t::SimulationResetContext&)
{
    // Every subsystem takes a later reset, so a full reset is always
    // possible and allowPartialReset changes nothing.
    bool running = false;
    getSimulationTime(nullptr, nullptr, &running);
    if (running)
        return t::E_simulation_running;
    // Not resetSimulation(): that would also mark a simulation that never
    // started as started.
    notifySimPhase(TARVO_SIM_PHASE_RESET_ENTER);
    notifySimPhase(TARVO_SIM_PHASE_RESET);
    for (const auto& [name, evs] : m_subsystems)
        if (evs)
            evs->reset();
    if (m_tarvoServices)
        ++m_tarvoServices->tarvoResets;
    notifySimPhase(TARVO_SIM_PHASE_RESET_LEAVE);
    return t::E_ok;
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

t::TarvoErrorCode EngineTarvoServices::saveEngineCheckpoint(const std::string& dir)
{
    // The engine's own checkpoint (the scheduler's settings), as the end step saves it.
    return engine.saveEngineCheckpoint(dir);
}

t::TarvoErrorCode EngineTarvoServices::restoreEngineCheckpoint(const std::string& dir)
{
    if (engine.restoreEngineCheckpoint(dir) != t::E_ok)
        return t::E_error_restoring_checkpoint;
    return t::E_ok;
}

uint64_t EngineTarvoServices::threadIdValue(std::thread::id id)
{
    return static_cast<uint64_t>(std::hash<std::thread::id>{}(id));
}

t::TarvoErrorCode EngineTarvoServices::readEngineResource(const t::ResourceInfo& info, t::ResourceReadResult& result)
{
    if (info.name == "ThreadIdSimulation")
        result.data.push_back(threadIdValue(simulationThread));
    else if (info.name == "ThreadIdResourceRd")
        result.data.push_back(threadIdValue(std::this_thread::get_id()));
    else
        return t::E_unknown_resource_id;
    return t::E_ok;
}

t::TarvoErrorCode EngineTarvoServices::writeEngineResource(const t::ResourceInfo& info, const t::ResourceWriteValue&)
{
    if (info.name == "ThreadIdSimulation" || info.name == "ThreadIdResourceRd")
        return t::E_error_writing_read_only_resource;
    return t::E_unknown_resource_id;
}

} // namespace pyx
