// Run control of the simulation for the debug interface, and the engine's
// mode-change notifications back to the debug side.
#pragma once

#include "component/Port.h"
#include "component/protocols/ConnectorCatalogue.h"
#include "component/protocols/Runnable.h"
#include "interfaces/Export.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <cstdint>
#include <string>

namespace vq {

// Both ends are of this class: the engine implements the slave behaviours
// on its "xobaExec" port, the debug side the master ones.
class PYX_EXPORT XOBAExecutionControlProtocolQuarn : public Port {
public:
    XOBAExecutionControlProtocolQuarn();
    ~XOBAExecutionControlProtocolQuarn() override;

    SlaveConnector<mdlapi::XOBAReturn_t()> run;
    SlaveConnector<mdlapi::XOBAReturn_t(unsigned long)> stepCycle;
    SlaveConnector<mdlapi::XOBAReturn_t()> stop;
    SlaveConnector<mdlapi::XOBAReturn_t(unsigned int)> reset;
    SlaveConnector<std::string(std::string const&)> getSystemProperty;
    SlaveConnector<mdlapi::XOBAReturn_t(mdlapi::XOBA*, mdlapi::XOBATargetInfo_t*)> getTargetInfo;
    SlaveConnector<unsigned int()> getExecMode;
    SlaveConnector<void*()> lockSimState;
    SlaveConnector<void(void*)> releaseSimState;
    // Runs the runnable on the simulation thread.
    SlaveConnector<mdlapi::XOBAReturn_t(Runnable&)> runRunnable;
    SlaveConnector<bool()> getProxyingOK;
    MasterConnector<void()> callbackModeChangeRun;
    MasterConnector<void()> callbackModeChangeStop;
    MasterConnector<void(unsigned int)> callbackReset;
    MasterConnector<void()> callbackKillInterface;
    MasterConnector<void(std::string const&)> callbackMessage;
};

} // namespace vq
