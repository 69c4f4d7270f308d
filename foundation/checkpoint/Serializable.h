// An object that hands its state over to a checkpoint serializer.
#pragma once

#include "foundation/checkpoint/SerializationInterface.h"
#include "interfaces/Export.h"

namespace cp {

class PYX_EXPORT Serializable {
public:
    virtual ~Serializable() = default;
    // Walks the state through s (saving, restoring or checking, see s->is_saving()).
    virtual void serialize(SerializationInterface* s) = 0;
};

} // namespace cp
