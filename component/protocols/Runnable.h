// A unit of deferred debugger work that the engine runs on the simulation
// thread.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/xoba/XOBAReturn.h"

namespace vq {

class PYX_EXPORT Runnable {
public:
    virtual ~Runnable() = default;
    // Runs the work once and returns its status; the runnable keeps what
    // it needs to report beyond that.
    virtual mdlapi::XOBAReturn_t run() = 0;
};

} // namespace vq
