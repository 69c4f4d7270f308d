// What a generated component needs of its XOBA implementation: the one-time
// hand-over of its descriptions, the mode-change notice and the interface
// look-up ("vq.ComponentTrace", "mdlapi.SXOBA2").
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/Export.h"

#include <cstdint>

namespace vq {

// Defined with the XOBA implementation; passed through unread here.
struct RegisterDescription;
struct RegisterAccess;

struct XOBAAdapterDescriptions {
    const RegisterDescription* registers = nullptr;
    uint32_t registerCount = 0;
    const RegisterAccess* registerAccess = nullptr;
    // The component's parameter descriptions; null when it has none.
    const mdlapi::XOBAParameterInfo_t* parameters = nullptr;
    uint32_t parameterCount = 0;
};

class PYX_EXPORT XOBAAdapter : public mdlapi::CAInterface {
public:
    ~XOBAAdapter() override;
    // Takes the descriptions on the first call; later calls do nothing.
    virtual void addRegister(const XOBAAdapterDescriptions& descriptions) = 0;
    // Tells the registered debugger callbacks of a mode change when value
    // differs from the one held.
    virtual void notifyModeChange(uint32_t value) = 0;
};

} // namespace vq
