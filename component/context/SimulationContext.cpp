// The simulation context: its owning engine and its global interface registry.
#include "component/context/SimulationContext.h"

namespace vq {

SimulationContext::~SimulationContext() = default;
ComponentWithPorts* SimulationContext::getSimulationEngine() { return nullptr; }
mdlapi::CAInterface* SimulationContext::getGlobalInterface() { return nullptr; }

} // namespace vq
