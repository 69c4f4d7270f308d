// The engine's own checkpoint: the scheduler's global quantum, minimum
// synchronisation latency and current simulated time, kept in the part
// "root" of the stream "SIMULATIONENGINE".
#pragma once

#include "trace/checkpoint/BaseCheckpoint.h"

#include <string>

namespace pyx {

class SimulationEngine;

class PYXSimulationEngineCP : public cp::BaseCheckpoint {
public:
    // owner answers the interfaces this object forwards (the engine's XOBA
    // simulation part); neither is owned.
    PYXSimulationEngineCP(mdlapi::CAInterface* owner, SimulationEngine* engine);
    ~PYXSimulationEngineCP() override;

    void serialize() override { checkpoint(); }
    // The header's "component" is this checkpoint's name.
    std::string component_name() override { return getName(); }
    void checkpoint();
    std::string getName() const { return "pyx::SimulationEngine"; }
    void saveScheduler(cp::SerializationInterface* s);
    // Each value is applied before the next is read: a later error leaves
    // the earlier settings in force.
    void restoreScheduler(cp::SerializationInterface* s);

    SimulationEngine* engine;
};

} // namespace pyx
