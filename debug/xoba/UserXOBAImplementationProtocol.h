// The behaviours through which a component replaces (or, for target
// features and mode changes, extends) the default XOBA handling of its
// debug base.
#pragma once

#include "component/Port.h"
#include "component/protocols/ConnectorCatalogue.h"
#include "interfaces/Export.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <cstdint>

namespace mdlapi {
class XOBADisassembler;
}

namespace vq {

// Owned by the component's debug base, which asks per call whether a
// behaviour is bound; arguments mean what they mean in the XOBA operation of
// the same name.
class PYX_EXPORT UserXOBAImplementationProtocol : public Port {
public:
    UserXOBAImplementationProtocol();
    ~UserXOBAImplementationProtocol() override;

    SlaveConnector<mdlapi::XOBAReturn_t(uint32_t, uint32_t, uint32_t*, mdlapi::XOBABptDescription_t*)> XOBABptGetList;
    SlaveConnector<mdlapi::XOBAReturn_t(uint32_t, mdlapi::XOBABptRequest_t*)> XOBABptRead;
    SlaveConnector<mdlapi::XOBAReturn_t(mdlapi::XOBABptRequest_t*, uint32_t*)> XOBABptSet;
    SlaveConnector<mdlapi::XOBAReturn_t(uint32_t)> XOBABptClear;
    SlaveConnector<mdlapi::XOBAReturn_t(uint32_t, mdlapi::XOBABptConfigure_t)> XOBABptConfigure;
    // Called with the caller's record after the base has filled it.
    SlaveConnector<mdlapi::XOBAReturn_t(mdlapi::XOBATargetFeatures_t*)> XOBAModifyTargetFeatures;
    SlaveConnector<mdlapi::XOBADisassembler*()> XOBAGetDisassembler;
    SlaveConnector<mdlapi::XOBAReturn_t(uint32_t, int8_t, int8_t)> XOBAExecSingleStep;
    // Called before the registered debugger callbacks see the mode change.
    SlaveConnector<void(uint32_t, uint32_t)> callbackModeChange;
    SlaveConnector<mdlapi::XOBAReturn_t(uint64_t&)> XOBAGetInstructionCount;
    SlaveConnector<mdlapi::XOBAReturn_t(uint64_t&, bool)> XOBAGetCycleCount;
};

} // namespace vq
