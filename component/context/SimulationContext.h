// What a component knows of its simulation: the engine that owns it and the
// global interface registry through which it finds services.
#pragma once

#include "interfaces/Export.h"

namespace mdlapi {
class CAInterface;
}

namespace vq {

class ComponentWithPorts;

class PYX_EXPORT SimulationContext {
public:
    virtual ~SimulationContext();
    // Null while the engine is still being built; the base answers null.
    virtual ComponentWithPorts* getSimulationEngine();
    // The base answers null.
    virtual mdlapi::CAInterface* getGlobalInterface();
};

} // namespace vq
