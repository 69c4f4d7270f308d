// Interfaces a host-written debug target implements for the framework.
#pragma once

#include "Framework/Runtime/pyx_debug_control_if.h"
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

// Access rights a host gives its registers and memory blocks.
enum pyx_debug_access_type : uint32_t {
    PYX_DEBUG_ACCESS_READ = 1,
    PYX_DEBUG_ACCESS_WRITE = 2,
    PYX_DEBUG_ACCESS_READ_WRITE = 3,
};

// Value types of a host's debug parameters.
enum pyx_debug_param_value_type : uint32_t {
    PYX_DEBUG_PARAM_STRING = 1,
    PYX_DEBUG_PARAM_BOOL = 2,
    PYX_DEBUG_PARAM_INT = 3,
};

// Register values of a host-written debug target. A value is 16 bytes,
// little-endian (byte 0 holds bits 0 to 7).
class PYX_EXPORT pyx_debug_registers_if {
public:
    virtual ~pyx_debug_registers_if() = default;
    virtual bool read_register(uint32_t regNumber, uint8_t value[16]) = 0;
    virtual bool write_register(uint32_t regNumber, const uint8_t value[16]) = 0;
    // A register breakpoint now exists (no longer exists) on regNumber.
    virtual void set_register_bpt(uint32_t /*regNumber*/) {}
    virtual void clear_register_bpt(uint32_t /*regNumber*/) {}
};

// Memory of a host-written debug target; sizes in bytes.
class PYX_EXPORT pyx_debug_memory_if {
public:
    virtual ~pyx_debug_memory_if() = default;
    virtual bool read_memory(uint32_t memSpace, uint64_t address, uint32_t size, uint8_t* data) = 0;
    virtual bool write_memory(uint32_t memSpace, uint64_t address, uint32_t size, const uint8_t* data) = 0;
    virtual void set_memory_bpt(uint32_t /*memSpace*/, uint64_t /*address*/) {}
    virtual void clear_memory_bpt(uint32_t /*memSpace*/, uint64_t /*address*/) {}
};

// Parameters of a host-written debug target, by name, as text.
class PYX_EXPORT pyx_debug_params_if {
public:
    virtual ~pyx_debug_params_if() = default;
    virtual bool get_parameter(const std::string& name, std::string& value) = 0;
    virtual bool set_parameter(const std::string& name, const std::string& value) = 0;
};

} // namespace pyx
