// Behaviour registration of the XOBA execution-control port.
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"

namespace vq {

XOBAExecutionControlProtocolQuarn::XOBAExecutionControlProtocolQuarn()
{
    addBehaviour("run", &run);
    addBehaviour("stepCycle", &stepCycle);
    addBehaviour("stop", &stop);
    addBehaviour("reset", &reset);
    addBehaviour("getSystemProperty", &getSystemProperty);
    addBehaviour("getTargetInfo", &getTargetInfo);
    addBehaviour("getExecMode", &getExecMode);
    addBehaviour("lockSimState", &lockSimState);
    addBehaviour("releaseSimState", &releaseSimState);
    addBehaviour("runRunnable", &runRunnable);
    addBehaviour("getProxyingOK", &getProxyingOK);
    addBehaviour("callbackModeChangeRun", &callbackModeChangeRun);
    addBehaviour("callbackModeChangeStop", &callbackModeChangeStop);
    addBehaviour("callbackReset", &callbackReset);
    addBehaviour("callbackKillInterface", &callbackKillInterface);
    addBehaviour("callbackMessage", &callbackMessage);
}

// The members leave their connections in reverse order.
XOBAExecutionControlProtocolQuarn::~XOBAExecutionControlProtocolQuarn() = default;

} // namespace vq
