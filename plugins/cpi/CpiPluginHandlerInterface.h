// The per-core handler that a processor model calls for every instruction.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>

namespace vq {

class PYX_EXPORT CpiPluginHandlerInterface {
public:
    virtual ~CpiPluginHandlerInterface() = default;
    // Cycles per instruction of opcode; code type 0 H32, 1 Quib, 3 QRX, 4 H64.
    // Unsupported or unknown code types print a line on stderr and give 0.0.
    virtual double ComputeCpi(uint32_t opcode, int32_t codeType) = 0;
};

} // namespace vq
