// Behaviour registration of the user XOBA implementation port, and the
// compiled connector classes of its signatures.
#include "debug/xoba/UserXOBAImplementationProtocol.h"

namespace vq {

// Enters the port's connectors in its behaviour list under the names of the XOBA operations, and
// instantiates connector templates. XOBABase walks that list in its constructor to index the
// connectors it calls; one left out here would look unbound to a debugger on another thread, even
// with a behaviour attached.
UserXOBAImplementationProtocol::UserXOBAImplementationProtocol()
{
    addBehaviour("XOBABptGetList", &XOBABptGetList);
    addBehaviour("XOBABptRead", &XOBABptRead);
    addBehaviour("XOBABptSet", &XOBABptSet);
    addBehaviour("XOBABptClear", &XOBABptClear);
    addBehaviour("XOBABptConfigure", &XOBABptConfigure);
    addBehaviour("XOBAModifyTargetFeatures", &XOBAModifyTargetFeatures);
    addBehaviour("XOBAGetDisassembler", &XOBAGetDisassembler);
    addBehaviour("XOBAExecSingleStep", &XOBAExecSingleStep);
    addBehaviour("callbackModeChange", &callbackModeChange);
    // XOBABase tries this connector first and turns to the component protocol's counter only when
    // nothing is bound here.
    addBehaviour("XOBAGetInstructionCount", &XOBAGetInstructionCount);
    addBehaviour("XOBAGetCycleCount", &XOBAGetCycleCount);
}

// The members leave their connections in reverse order.
UserXOBAImplementationProtocol::~UserXOBAImplementationProtocol() = default;

// An explicit instantiation emits the class's members in this translation unit, and a program may
// hold just one per signature, so connectors with the same signature share a line.
template class SlaveConnector<mdlapi::XOBAReturn_t(uint32_t, uint32_t, uint32_t*, mdlapi::XOBABptDescription_t*)>;
template class SlaveConnector<mdlapi::XOBAReturn_t(uint32_t, mdlapi::XOBABptRequest_t*)>;
template class SlaveConnector<mdlapi::XOBAReturn_t(mdlapi::XOBABptRequest_t*, uint32_t*)>;
template class SlaveConnector<mdlapi::XOBAReturn_t(uint32_t, mdlapi::XOBABptConfigure_t)>;
template class SlaveConnector<mdlapi::XOBAReturn_t(mdlapi::XOBATargetFeatures_t*)>;
template class SlaveConnector<mdlapi::XOBADisassembler*()>;
template class SlaveConnector<mdlapi::XOBAReturn_t(uint32_t, int8_t, int8_t)>;
template class SlaveConnector<void(uint32_t, uint32_t)>;
template class SlaveConnector<mdlapi::XOBAReturn_t(uint64_t&)>;
template class SlaveConnector<mdlapi::XOBAReturn_t(uint64_t&, bool)>;

} // namespace vq
