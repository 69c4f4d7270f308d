// Behaviour registration of the simulation-control port.
#include "component/protocols/SimExecutionControlProtocolQuarn.h"

namespace vq {

SimExecutionControlProtocolQuarn::SimExecutionControlProtocolQuarn()
{
    addBehaviour("stop", &stop);
    addBehaviour("stopAndFatalError", &stopAndFatalError);
    addBehaviour("simShutdown", &simShutdown);
    addBehaviour("simMessage", &simMessage);
    addBehaviour("simKilled", &simKilled);
    addBehaviour("getGlobalInterface", &getGlobalInterface);
}

// The members leave their connections in reverse order.
SimExecutionControlProtocolQuarn::~SimExecutionControlProtocolQuarn() = default;

} // namespace vq
