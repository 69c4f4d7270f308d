// A debug interface that knows the instance name of its component; trace
// output names a source after it.
#pragma once

#include "interfaces/Export.h"

namespace vq {

class PYX_EXPORT InstanceNamed {
public:
    virtual ~InstanceNamed() = default;
    // Never null; empty when the component has no name.
    virtual const char* getInstanceName() const = 0;
};

} // namespace vq
