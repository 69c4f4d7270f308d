// Finding the simulation's Tarvo connection from a component.
#include "debug/component/CATarvoInterface.h"

namespace vq {

CATarvoInterface::~CATarvoInterface() = default;

tarvo::r0main::TarvoConnectionInterface* obtainTarvoInterface(mdlapi::CAInterface* iface)
{
    if (!iface)
        return nullptr;
    auto* tarvoIf = static_cast<CATarvoInterface*>(
        iface->ObtainInterface(CATarvoInterface::IFNAME(), CATarvoInterface::IFREVISION(), nullptr));
    return tarvoIf ? tarvoIf->getTarvoConnectionInterface() : nullptr;
}

} // namespace vq
