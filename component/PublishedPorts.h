// The published-port and XOBA-interface tables that both component classes
// keep, with the messages their publish and lookup operations print.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <map>
#include <string>

namespace mdlapi {
class CAInterface;
}

namespace vq {

class Node;
class Port;

using PortMap = std::map<std::string, Port*>;
// Full dotted key to interface, as "populateXOBAMap" fills it.
using XOBAInterfaceMap = std::map<std::string, mdlapi::CAInterface*>;

// Neither ports nor interfaces are owned: whoever declared them keeps them
// alive while they are published.
class PYX_EXPORT PublishedPorts {
public:
    // A second port under a published name is reported and left untouched
    // (neither renamed nor reparented); the first port stays and the result
    // is false. Otherwise the port takes the name and owner as its parent.
    // A null port is refused (false) without output.
    bool publish(Node& owner, const std::string& name, Port* port);
    // Removes the first entry, in name order, that holds port.
    bool unpublish(const Port* port);
    // Removes and returns the entry of name; null when absent.
    Port* unpublish(const std::string& name);
    // Removes name[0] .. name[count-1]; absent names are ignored.
    void unpublishIndexed(const std::string& name, uint32_t count);

    Port* lookup(const std::string& name) const;
    // The port, or the failure listing on standard output (naming the
    // component by ownerName and ownerType) and the shared NullPort.
    Port& find(const std::string& name, const std::string& ownerName, const std::string& ownerType) const;

    // Key: componentName, or componentName "." name; the first interface
    // under a key stays.
    void registerXOBAInterface(const std::string& componentName, const std::string& name, mdlapi::CAInterface* iface);
    mdlapi::CAInterface* unregisterXOBAInterface(const std::string& componentName, const std::string& name);
    // Inserts prefix + key for each interface; keys already in map keep their value.
    void addXOBAInterfacesTo(XOBAInterfaceMap& map, const std::string& prefix) const;

    PortMap ports;
    XOBAInterfaceMap xobaInterfaces;
};

} // namespace vq
