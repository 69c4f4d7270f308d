// Run control that a host-written debug target implements. The engine's
// debug-target controller runs, steps and stops every target through it.
// The run and step operations are called debug_run and debug_step so that
// they stay apart from a host model's own run() and step(). What every
// target must give comes first (pure), then what has a default. A host
// compiles against this header; no binary layout of it is promised.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>

namespace pyx {

class PYX_EXPORT pyx_debug_control_if {
public:
    virtual ~pyx_debug_control_if();
    // True when the target now runs.
    virtual bool debug_run() = 0;
    // True when the target now steps count instructions.
    virtual bool debug_step(uint32_t count) = 0;
    // True: the target stops at its next debug point and acknowledges then.
    // False: it counts as stopped at once.
    virtual bool debug_stop() { return false; }
    // True when the target is at a debug-able point.
    virtual bool is_debuggable() = 0;
    virtual void set_execution_state(bool running) = 0;

    // What a debug target with program breakpoints, reset and counters adds;
    // the defaults serve a target without them.
    virtual void set_program_bpt(uint32_t /*memSpace*/, uint64_t /*address*/) {}
    virtual void clear_program_bpt(uint32_t /*memSpace*/, uint64_t /*address*/) {}
    virtual void reset(uint32_t /*level*/) {}
    // True when count holds the counter.
    virtual bool get_instruction_count(uint64_t& /*count*/) { return false; }
    virtual bool get_cycle_count(uint64_t& /*count*/, bool /*systemCycles*/) { return false; }
    // Memory-space id of the current program counter.
    virtual uint32_t get_pc_memspace() { return 0; }
};

} // namespace pyx
