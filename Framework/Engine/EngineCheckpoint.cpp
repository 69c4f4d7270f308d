// The engine's checkpoint commands: every target that offers a checkpoint
// interface, then the engine's own checkpoint (the scheduler's settings),
// each in a stream named after it in the chosen directory.
#include "Framework/Engine/EngineCheckpoint.h"

#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Engine/PYXSimulationEngineCP.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "Framework/pyx/XOBAText.h"
#include "component/registry/ComponentRegistry.h"
#include "foundation/checkpoint/PYXStreamInterface.h"
#include "foundation/json/JSONValue.h"

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace pyx {

namespace {

const char* const kSource = "PYXSimulationEngine";
const char* const kEngineStream = "SIMULATIONENGINE";

using Ticks = vq::v1_scheduler::Tag<unsigned long>*;

// A stream name becomes the start of file names in the directory; a name
// that could reach outside it is not used.
bool usableStreamName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
        name.find('\0') == std::string::npos;
}

cp::CheckpointInterface* checkpointOf(mdlapi::CAInterface* i)
{
    return i ? static_cast<cp::CheckpointInterface*>(i->ObtainInterface(cp::CheckpointInterface::IFNAME(), 0, nullptr))
             : nullptr;
}

// A checkpoint that throws (a scheduler refusing a setting, a target's own
// fault) failed like one that answered false.
bool runCheckpoint(cp::CheckpointInterface* c, const std::string& directory, const std::string& stream, bool save)
{
    PYXStreamInterface streams(directory, stream);
    try {
        return save ? c->save(&streams) : c->restore(&streams);
    } catch (const std::exception& e) {
        trace("SimulationEngine", kSource, __LINE__, "checkpoint '%s' failed: %s", stream.c_str(), e.what());
    } catch (...) {
        trace("SimulationEngine", kSource, __LINE__, "checkpoint '%s' failed", stream.c_str());
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- the engine's own checkpoint

PYXSimulationEngineCP::PYXSimulationEngineCP(mdlapi::CAInterface* owner, SimulationEngine* e)
    : cp::BaseCheckpoint(owner), engine(e)
{}

PYXSimulationEngineCP::~PYXSimulationEngineCP() = default;

void PYXSimulationEngineCP::checkpoint()
{
    cp::SerializationInterface* s = open_stream("root");
    if (s->is_saving())
        saveScheduler(s);
    else
        restoreScheduler(s);
}

void PYXSimulationEngineCP::saveScheduler(cp::SerializationInterface* s)
{
    vq::v1_scheduler::SchedulerInterfaceForComponents* sched = engine->getScheduler();
    uint64_t quantum = sched->getGlobalQuantum(static_cast<Ticks>(nullptr));
    uint64_t latency = sched->getMinSyncLatency(static_cast<Ticks>(nullptr));
    uint64_t now = sched->getCurrentSimulatedTime(static_cast<Ticks>(nullptr));
    s->start_array("pyx::Scheduler", nullptr);
    s->start_object(nullptr);
    s->field("global_quantum", &quantum);
    s->field("min_sync_latency", &latency);
    s->field("current_simulated_time", &now);
    s->end_object(nullptr);
    s->end_array("pyx::Scheduler");
}

void PYXSimulationEngineCP::restoreScheduler(cp::SerializationInterface* s)
{
    vq::v1_scheduler::SchedulerInterfaceForComponents* sched = engine->getScheduler();
    size_t count = 0;
    s->start_array("pyx::Scheduler", &count);
    if (count != 1)
        throw vq::JSONValue::SerializationException("\"pyx::Scheduler\" must hold exactly one object, it holds " +
                                                    std::to_string(count));
    s->start_object(nullptr);
    uint64_t value = 0;
    s->field("global_quantum", &value);
    sched->setGlobalQuantum(value);
    s->field("min_sync_latency", &value);
    sched->setMinSyncLatency(value);
    // The simulated time is not restored.
    s->end_object(nullptr);
    s->end_array("pyx::Scheduler");
}

// ---------------------------------------------------------------- engine operations

EngineCheckpoint::EngineCheckpoint(SimulationEngine& e) : engine(e) {}

EngineCheckpoint::~EngineCheckpoint() = default;

void EngineCheckpoint::releaseEngineCheckpoint()
{
    if (!m_checkpoint)
        return;
    // Nobody may reach it through the registry once it is gone (the Tarvo
    // instance's delegates then find none).
    engine.m_xobaSimulationInterfaceRegistry.UnregisterInterface(cp::CheckpointInterface::IFNAME());
    m_checkpoint.reset();
}

void EngineCheckpoint::createEngineCheckpoint()
{
    mdlapi::CAInterface* owner = vq::findComponentInRegistry(
        engine.simulationContext.getGlobalInterface(), "xobaSimulation", "mdlapi.XOBASimulation2", 0, nullptr, nullptr);
    if (!owner)
        return;
    m_checkpoint = std::make_unique<PYXSimulationEngineCP>(owner, &engine);
    engine.m_xobaSimulationInterfaceRegistry.RegisterInterface(
        cp::CheckpointInterface::IFNAME(), 0, static_cast<cp::CheckpointInterface*>(m_checkpoint.get()));
}

namespace {

struct TargetRecord {
    uint32_t id;
    std::string instanceName;
};

} // namespace

// One walk for both commands: the targets in registration order, then the engine.
static void walkCheckpoints(XOBATargetManager& targets, mdlapi::XOBASimulation& simulation,
                            mdlapi::CAInterface* globalInterface, const std::string& directory, bool save)
{
    const char* id = save ? PYX_ID_SAVE_ERROR : PYX_ID_RESTORE_ERROR;
    const char* verb = save ? "save" : "restore";
    // Copied first: a target's checkpoint code runs without the manager's lock.
    std::vector<TargetRecord> records;
    targets.walkTargets([&](const mdlapi::XOBATargetInfo_t& info, mdlapi::XOBA*) {
        records.push_back({info.id, xobaText(info.instanceName)});
    });
    for (const TargetRecord& r : records) {
        cp::CheckpointInterface* c = checkpointOf(simulation.GetTarget(r.id));
        if (!c)
            continue;
        if (!usableStreamName(r.instanceName) || !runCheckpoint(c, directory, r.instanceName, save))
            engineReport(EngineReportKind::Warning, id, kSource, __LINE__,
                         "Target %s checkpoint did not %s correctly.\n", r.instanceName.c_str(), verb);
    }
    mdlapi::CAInterface* owner =
        vq::findComponentInRegistry(globalInterface, "xobaSimulation", "mdlapi.XOBASimulation2", 0, nullptr, nullptr);
    cp::CheckpointInterface* c = checkpointOf(owner);
    if (!c)
        return;
    if (!runCheckpoint(c, directory, kEngineStream, save))
        engineReport(EngineReportKind::Warning, id, kSource, __LINE__,
                     "Simulation engine checkpoint did not %s correctly.\n", verb);
}

void EngineCheckpoint::restoreCheckpoints()
{
    walkCheckpoints(engine.m_targetManager, engine.m_xobaSimulation, engine.simulationContext.getGlobalInterface(),
                    restoreDirectory, false);
}

void EngineCheckpoint::saveCheckpoints()
{
    walkCheckpoints(engine.m_targetManager, engine.m_xobaSimulation, engine.simulationContext.getGlobalInterface(),
                    saveDirectory, true);
}

tarvo::r0main::TarvoErrorCode EngineCheckpoint::saveEngineCheckpoint(const std::string& directory)
{
    if (!m_checkpoint)
        return tarvo::r0main::E_ok;
    if (!runCheckpoint(m_checkpoint.get(), directory, kEngineStream, true)) {
        engineReport(EngineReportKind::Warning, PYX_ID_SAVE_ERROR, kSource, __LINE__, "%s",
                     "Simulation engine checkpoint did not save correctly.\n");
        return tarvo::r0main::E_error_saving_checkpoint;
    }
    return tarvo::r0main::E_ok;
}

tarvo::r0main::TarvoErrorCode EngineCheckpoint::restoreEngineCheckpoint(const std::string& directory)
{
    if (!m_checkpoint)
        return tarvo::r0main::E_ok;
    if (!runCheckpoint(m_checkpoint.get(), directory, kEngineStream, false)) {
        engineReport(EngineReportKind::Warning, PYX_ID_RESTORE_ERROR, kSource, __LINE__, "%s",
                     "Simulation engine checkpoint did not restore correctly.\n");
        return tarvo::r0main::E_error_restoring_checkpoint;
    }
    return tarvo::r0main::E_ok;
}

} // namespace pyx
