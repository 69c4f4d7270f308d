// Ports: named, ordered lists of behaviours that connect behaviour by
// behaviour to the same-named behaviours of another port.
#pragma once

#include "component/Connectable.h"
#include "interfaces/Export.h"

#include <memory>
#include <string>
#include <vector>

namespace vq {

class PYX_EXPORT Port : public Connectable, public InvokeBase {
public:
    struct PortBehaviour {
        std::string name;
        Connectable* connector; // not owned: see ownedConnectors
    };

    Port();
    // Deletes the connectors only for ports made by clone; otherwise they
    // belong to the class that declared them.
    ~Port() override;

    // Renames connector to name, makes this port its parent and appends it.
    void addBehaviour(const std::string& name, Connectable* connector);

    // Connects each behaviour to the peer's behaviour of the same name;
    // names the peer lacks are skipped. An incompatible pair, or a link that
    // would close a cycle of connectors, is reported on standard output and
    // ends the process with status 1.
    bool connectTo(Port* peer);
    // Always true.
    bool disconnectFrom(Port* peer);
    // False when the peer lacks a behaviour or refuses one.
    bool canConnectTo(const Port* peer) const;

    bool connect(Connectable* other) override;
    bool canConnect(const Connectable* other) const override;
    bool disconnect(Connectable* other) override;
    void disconnectAll() override;
    void dump() override;

    Port* asPort() override { return this; }
    const Port* asPort() const override { return this; }

    // A plain port with clones of the connectors under the same names; the
    // caller owns it, and it owns the clones.
    Port* clone() override;
    Port* newInstance() { return clone(); }

    const std::vector<PortBehaviour>& getBehaviours() const { return behaviours; }
    bool getOwnsConnectors() const { return ownsConnectors; }

protected:
    std::vector<PortBehaviour> behaviours;

private:
    // addBehaviour for a connector this port owns from now on.
    void addOwnedBehaviour(const std::string& name, std::unique_ptr<Connectable> connector);

    // Set for ports made by clone, which own their connectors: these,
    // released last to first.
    bool ownsConnectors = false;
    std::vector<std::unique_ptr<Connectable>> ownedConnectors;
};

// Stands for every port name that a component does not publish; nothing
// connects to it.
class PYX_EXPORT NullPort : public Port {
public:
    bool connect(Connectable* other) override;
    bool canConnect(const Connectable* other) const override;

    // The process's one instance, found in or added to the singleton
    // registry under "N2vq8NullPortE"; it is never destroyed.
    static NullPort* instance();
};

} // namespace vq
