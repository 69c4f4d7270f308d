// What the engine asks of every debug target and of itself to save or
// restore a checkpoint. Found as "CheckpointInterface0" (revision 0).
#pragma once

#include "foundation/checkpoint/StreamInterface.h"
#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"

namespace cp {

class PYX_EXPORT CheckpointInterface : public mdlapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "CheckpointInterface0"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~CheckpointInterface() override = default;
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override = 0;
    // True on success; streams is not owned.
    virtual bool save(StreamInterface* streams) = 0;
    virtual bool restore(StreamInterface* streams) = 0;
};

} // namespace cp
