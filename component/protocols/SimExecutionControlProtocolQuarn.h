// Requests from components to the engine: stop, fatal stop, shutdown,
// messages and the global interface.
#pragma once

#include "component/Port.h"
#include "component/protocols/ConnectorCatalogue.h"
#include "interfaces/Export.h"

#include <string>

namespace vq {

// Both ends are of this class: the engine binds the behaviours on its
// "simExec" port, components connect to it and call them.
class PYX_EXPORT SimExecutionControlProtocolQuarn : public Port {
public:
    SimExecutionControlProtocolQuarn();
    ~SimExecutionControlProtocolQuarn() override;

    SlaveConnector<void()> stop;
    SlaveConnector<void(std::string const&)> stopAndFatalError;
    SlaveConnector<void()> simShutdown;
    SlaveConnector<void(char const*)> simMessage;
    SlaveConnector<void()> simKilled;
    // The simulation context's interface registry.
    SlaveConnector<mdlapi::CAInterface*()> getGlobalInterface;
};

} // namespace vq
