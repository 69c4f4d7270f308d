// What ports and connectors share: the node part, the protocol name and the
// connection operations.
#pragma once

#include "component/Node.h"
#include "interfaces/Export.h"

#include <ostream>
#include <string>

namespace vq {

class Port;
class PeerConnectorBase;
class DirectedConnectorBase;

// Marker base of ports and of both connector bases; carries nothing.
class InvokeBase {};

class PYX_EXPORT Connectable : public NodeImplWithBase<Node> {
public:
    Connectable() = default;
    Connectable(const Connectable&) = delete;
    Connectable& operator=(const Connectable&) = delete;
    ~Connectable() override;

    // Mangled run-time type name of the dynamic class, without a leading '*'.
    std::string getTypeName() const override;

    virtual bool connect(Connectable* other) = 0;
    // Whether connect would accept other; changes nothing.
    virtual bool canConnect(const Connectable* other) const = 0;
    virtual bool disconnect(Connectable* other) = 0;
    virtual void disconnectAll() = 0;
    // Prints the object's state to standard output.
    virtual void dump() = 0;

    virtual Port* asPort() { return nullptr; }
    virtual PeerConnectorBase* asPeerConnectorBase() { return nullptr; }
    virtual DirectedConnectorBase* asDirectedConnectorBase() { return nullptr; }
    // Kept free for a further kind of connectable; nothing answers it.
    virtual Connectable* asReservedKind() { return nullptr; }
    virtual const Port* asPort() const { return nullptr; }
    virtual const PeerConnectorBase* asPeerConnectorBase() const { return nullptr; }
    virtual const DirectedConnectorBase* asDirectedConnectorBase() const { return nullptr; }
    virtual const Connectable* asReservedKind() const { return nullptr; }

    // A new, unconnected object of the same concrete class, owned by the caller.
    virtual Connectable* clone() = 0;
    // clone under the name its typed template gives it.
    Connectable* newInstance() { return clone(); }

    // Stores name only when it is a protocol name ("A::B.C"); otherwise the
    // old name stays and the result is false.
    bool setProtocolName(const std::string& name);
    void setProtocolNameUnchecked(const std::string& name);
    std::string getProtocolName() const { return protocolName; }

protected:
    std::string protocolName;
};

// "UnknownProtocol" for an empty name, else "Protocol[<name>]".
PYX_EXPORT void printProtocol(std::ostream& os, const std::string& name);

} // namespace vq
