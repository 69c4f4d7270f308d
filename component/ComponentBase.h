// The component interface: a named node that hands out its ports by name.
#pragma once

#include "component/Node.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <string>

namespace vq {

class Port;

class PYX_EXPORT ComponentBase : public Node {
public:
    ~ComponentBase() override;

    // The port published under name; never null: a name that is not
    // published is reported on standard output and answered with the shared
    // NullPort, to which nothing connects.
    virtual Port& findPort(const std::string& name) = 0;
    // findPort of indexedPortName(name, index).
    virtual Port& findPort(const std::string& name, uint32_t index) = 0;
    // The published port or null, silently.
    virtual Port* lookupPort(const std::string& name) = 0;
    virtual Port* lookupPort(const std::string& name, uint32_t index) = 0;
};

// "irq[3]" for ("irq", 3): the name under which an indexed port is published.
PYX_EXPORT std::string indexedPortName(const std::string& name, uint32_t index);

} // namespace vq
