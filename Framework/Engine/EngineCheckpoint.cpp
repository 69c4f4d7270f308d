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
#include "foundation/checkpoint/CheckpointDirectory.h"
#include "foundation/json/JSONValue.h"

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace pyx {

namespace {

const char* const kSource = "PYXSimulationEngine";
const char* const kEngineStream = "SIMULATIONENGINE";
// Notices of a restore that went ahead: a directory without a record of its
// saves, or objects of different saves. They fail nothing.
const char* const kRestoreNotice = "checkpoint restore notice";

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
// fault) failed like one that answered false. The directory's reason for a
// failure, when it has one, is reported before the caller's own line.
bool runCheckpoint(cp::CheckpointDirectory& directory, cp::CheckpointInterface* c, const std::string& stream,
                   bool save)
{
    bool ok = false;
    try {
        ok = directory.run(c, stream);
    } catch (const std::exception& e) {
        trace("SimulationEngine", kSource, __LINE__, "checkpoint '%s' failed: %s", stream.c_str(), e.what());
    } catch (...) {
        trace("SimulationEngine", kSource, __LINE__, "checkpoint '%s' failed", stream.c_str());
    }
    if (!ok && !directory.error().empty())
        engineReport(EngineReportKind::Warning, save ? PYX_ID_SAVE_ERROR : PYX_ID_RESTORE_ERROR, kSource, __LINE__,
                     "%s\n", directory.error().c_str());
    return ok;
}

void reportNotices(cp::CheckpointDirectory& directory)
{
    for (const std::string& text : directory.takeWarnings())
        engineReport(EngineReportKind::Warning, kRestoreNotice, kSource, __LINE__, "%s\n", text.c_str());
}

// Begins or ends one save or restore of the directory; its failure is
// reported as the command's.
bool directoryStep(cp::CheckpointDirectory& directory, bool save, bool begin)
{
    const bool ok = begin ? directory.begin() : directory.end();
    if (!ok)
        engineReport(EngineReportKind::Warning, save ? PYX_ID_SAVE_ERROR : PYX_ID_RESTORE_ERROR, kSource, __LINE__,
                     "%s\n", directory.error().c_str());
    reportNotices(directory);
    return ok;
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

// One walk for both commands: the targets in registration order, then the
// engine. The directory's record makes the walk one save: a restore takes
// only the streams of a save that finished, and says so when they come from
// different saves.
static void walkCheckpoints(XOBATargetManager& targets, mdlapi::XOBASimulation& simulation,
                            mdlapi::CAInterface* globalInterface, const std::string& directory, bool save)
{
    const char* id = save ? PYX_ID_SAVE_ERROR : PYX_ID_RESTORE_ERROR;
    const char* verb = save ? "save" : "restore";
    cp::CheckpointDirectory record(directory, save ? cp::CheckpointDirectory::Mode::Save
                                                   : cp::CheckpointDirectory::Mode::Restore,
                                   cp::CheckpointDirectory::Scope::Whole);
    const bool begun = directoryStep(record, save, true);
    // Copied first: a target's checkpoint code runs without the manager's lock.
    std::vector<TargetRecord> records;
    targets.walkTargets([&](const mdlapi::XOBATargetInfo_t& info, mdlapi::XOBA*) {
        records.push_back({info.id, xobaText(info.instanceName)});
    });
    for (const TargetRecord& r : records) {
        cp::CheckpointInterface* c = checkpointOf(simulation.GetTarget(r.id));
        if (!c)
            continue;
        if (!begun || !usableStreamName(r.instanceName) || !runCheckpoint(record, c, r.instanceName, save))
            engineReport(EngineReportKind::Warning, id, kSource, __LINE__,
                         "Target %s checkpoint did not %s correctly.\n", r.instanceName.c_str(), verb);
    }
    mdlapi::CAInterface* owner =
        vq::findComponentInRegistry(globalInterface, "xobaSimulation", "mdlapi.XOBASimulation2", 0, nullptr, nullptr);
    cp::CheckpointInterface* c = checkpointOf(owner);
    if (c && (!begun || !runCheckpoint(record, c, kEngineStream, save)))
        engineReport(EngineReportKind::Warning, id, kSource, __LINE__,
                     "Simulation engine checkpoint did not %s correctly.\n", verb);
    if (begun)
        directoryStep(record, save, false);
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

// The Tarvo requests save or restore the engine's object alone, as one
// object of the directory's record.
tarvo::r0main::TarvoErrorCode EngineCheckpoint::saveEngineCheckpoint(const std::string& directory)
{
    if (!m_checkpoint)
        return tarvo::r0main::E_ok;
    cp::CheckpointDirectory record(directory, cp::CheckpointDirectory::Mode::Save,
                                   cp::CheckpointDirectory::Scope::Single);
    if (!directoryStep(record, true, true) || !runCheckpoint(record, m_checkpoint.get(), kEngineStream, true) ||
        !directoryStep(record, true, false)) {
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
    cp::CheckpointDirectory record(directory, cp::CheckpointDirectory::Mode::Restore,
                                   cp::CheckpointDirectory::Scope::Single);
    if (!directoryStep(record, false, true) || !runCheckpoint(record, m_checkpoint.get(), kEngineStream, false) ||
        !directoryStep(record, false, false)) {
        engineReport(EngineReportKind::Warning, PYX_ID_RESTORE_ERROR, kSource, __LINE__, "%s",
                     "Simulation engine checkpoint did not restore correctly.\n");
        return tarvo::r0main::E_error_restoring_checkpoint;
    }
    return tarvo::r0main::E_ok;
}

} // namespace pyx
