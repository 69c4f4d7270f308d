// Behaviour registration of the built-in control port.
#include "component/protocols/VQControlProtocol.h"

namespace vq {

VQControlProtocol::VQControlProtocol()
{
    setProtocolName("Haldor::Builtin.ControlProtocol");
    addBehaviour("configure", &configure);
    addBehaviour("init", &init);
    addBehaviour("interconnect", &interconnect);
    addBehaviour("reset", &reset);
    addBehaviour("loadApplicationFile", &loadApplicationFile);
    addBehaviour("serializeState", &serializeState);
    addBehaviour("interrupt", &interrupt);
    addBehaviour("disconnect", &disconnect);
    addBehaviour("terminate", &terminate);
    addBehaviour("populateXOBAMap", &populateXOBAMap);
    addBehaviour("step", &step);
    addBehaviour("getProperty", &getProperty);
    addBehaviour("callSimEngine", &callSimEngine);
    addBehaviour("idle", &idle);
    addBehaviour("quit", &quit);
    addBehaviour("setSimulationEngine", &setSimulationEngine);
    addBehaviour("message", &message);
}

// The members leave their connections in reverse order.
VQControlProtocol::~VQControlProtocol() = default;

} // namespace vq
