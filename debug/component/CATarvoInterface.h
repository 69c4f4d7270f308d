// "vq.CATarvoInterface": how a component reaches the simulation's Tarvo
// connection (the engine answers it).
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/Export.h"

namespace tarvo::r0main {
class TarvoConnectionInterface;
}

namespace vq {

class PYX_EXPORT CATarvoInterface : public mdlapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "vq.CATarvoInterface"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~CATarvoInterface() override;
    // Not owned; null when the simulation has no Tarvo connection.
    virtual tarvo::r0main::TarvoConnectionInterface* getTarvoConnectionInterface() = 0;
};

// The connection interface of iface's "vq.CATarvoInterface" (revision 0);
// null for a null iface or when it offers none.
PYX_EXPORT tarvo::r0main::TarvoConnectionInterface* obtainTarvoInterface(mdlapi::CAInterface* iface);

} // namespace vq
