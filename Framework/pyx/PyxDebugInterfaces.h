// Interfaces a host-written debug target implements for the framework.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <string>

namespace pyx {

// Disassembly of the target's code, one instruction per call.
class PYX_EXPORT pyx_debug_disass_if {
public:
    virtual ~pyx_debug_disass_if() = default;
    // The mode number the target currently disassembles in.
    virtual uint32_t get_current_mode() = 0;
    // Disassembles the instruction at address of memSpace into opcodes and
    // disassembly and advances address to the next instruction; false when
    // there is no instruction there.
    virtual bool get_disassembly(uint32_t memSpace, uint64_t& address, std::string& opcodes, std::string& disassembly,
                                 uint32_t mode) = 0;
};

} // namespace pyx
