// The engine's own Tarvo instance "framework.SimulationEngine" (id 1) with
// the simulation, simulation-time and checkpoint services and the engine
// members behind their delegates.
#pragma once

#include "Framework/Engine/PYXSimulationEngine.h"
#include "interfaces/Export.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/services/TarvoInstanceSimulation.h"
#include "tarvo/services/TarvoInstanceSimulationTime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace tarvo::r0main {
class TarvoGlobalInstance;
}

namespace pyx {

class SimulationEngine;

class PYX_EXPORT EngineTarvoServices {
public:
    EngineTarvoServices(SimulationEngine& engine, tarvo::r0main::TarvoGlobalInstance& globalInstance);
    EngineTarvoServices(const EngineTarvoServices&) = delete;
    EngineTarvoServices& operator=(const EngineTarvoServices&) = delete;
    ~EngineTarvoServices();

    // At every phase the engine reaches, stamped with the current ticks.
    void notifySimPhase(uint32_t phase);
    // The connect step: the instantiation functions give way to reset.
    void setSimulationInstantiated();
    // Time started or stopped.
    void simulationTimeChanged();

    // The delegates (reset and the parameter setter are the engine's own).
    tarvo::r0main::TarvoErrorCode tarvoRequestShutdown();
    tarvo::r0main::TarvoErrorCode tarvoGetInstantiationParameterInfo(std::vector<tarvo::r0main::ResourceInfo>& list);
    tarvo::r0main::TarvoErrorCode tarvoSimulationTimeRun();
    tarvo::r0main::TarvoErrorCode tarvoSimulationTimeStop();
    tarvo::r0main::TarvoErrorCode tarvoSimulationTimeGet(uint64_t& ticks, uint64_t& tickHz, bool& running);
    // At the end of initializeTarvo, when the engine has its checkpoint object:
    // checkpoint_save and checkpoint_restore go to the engine's checkpoint.
    void installCheckpointDelegates();
    tarvo::r0main::TarvoErrorCode saveEngineCheckpoint(const std::string& dir);
    tarvo::r0main::TarvoErrorCode restoreEngineCheckpoint(const std::string& dir);
    SimulationEngine& engine;
    tarvo::r0main::TarvoInstance instance;
    tarvo::r0main::TarvoInstanceSimulationTime time;
    tarvo::r0main::TarvoInstanceSimulation simulation;
    std::atomic<bool> shutdownRequested{false};
};

} // namespace pyx
