// The five interfaces a host model hands its debug target; none is owned.
#pragma once

#include "Framework/pyx/PyxDebugInterfaces.h"

namespace pyx {

// Set by the host's setters and read by the target's parts; null until set.
struct HostTargetInterfaces {
    pyx_debug_registers_if* registers = nullptr;
    pyx_debug_params_if* params = nullptr;
    pyx_debug_memory_if* memory = nullptr;
    pyx_debug_control_if* control = nullptr;
    pyx_debug_disass_if* disass = nullptr;
};

} // namespace pyx
