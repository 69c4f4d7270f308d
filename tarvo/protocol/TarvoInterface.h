// TarvoInterface: the receiver of whole Tarvo messages.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>

namespace tarvo::r0main {

// The words stay owned by the caller and are valid only during the call.
class PYX_EXPORT TarvoInterface {
public:
    virtual void tarvoHandleMessage(const uint64_t* message) = 0;
    virtual ~TarvoInterface() = default;
};

} // namespace tarvo::r0main
