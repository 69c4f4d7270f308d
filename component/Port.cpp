// Port connection by behaviour name, dumps, clones, and the shared null port.
#include "component/Port.h"

#include "foundation/os/ProcessExit.h"
#include "foundation/singletons/KVSingletonRegistry.h"

#include <atomic>
#include <iostream>
#include <typeinfo>

namespace vq {

namespace {

// Finds name in peer's behaviours from the cursor on, wrapping round once,
// so that ports listing their behaviours in the same order cost one
// comparison per behaviour.
class BehaviourCursor {
public:
    // The peer is kept by pointer and its list is read afresh on each search, so the peer must
    // outlive the cursor.
    explicit BehaviourCursor(const Port* p) : peer(p) {}

    Connectable* find(const std::string& name)
    {
        const auto& list = peer->getBehaviours();
        // A hit on the last entry leaves the index one past the end. With entries a, b, c, finding
        // b sets it to 2, finding c tests entry 2 at once and sets it to 3, and the next search
        // starts again at 0.
        if (index >= list.size())
            index = 0;
        for (std::size_t i = index; i < list.size(); ++i) {
            if (list[i].name == name)
                return hit(i);
        }
        // Covers just the entries the first loop passed over, so a miss compares each name once
        // and does not move the cursor past anything.
        for (std::size_t i = 0; i < index; ++i) {
            if (list[i].name == name)
                return hit(i);
        }
        return nullptr;
    }

private:
    Connectable* hit(std::size_t i)
    {
        // Moving past the hit also pairs repeated names in turn: if the peer lists x twice, the
        // first search for x gives entry 0 and the second gives entry 1.
        index = i + 1;
        return peer->getBehaviours()[i].connector;
    }

    const Port* peer;
    std::size_t index = 0;
};

// Does not return, so connectTo needs no path for a half-connected port. Both connectors must be
// non-null, as their names, types and dumps are printed before the process ends.
[[noreturn]] void reportFailedConnection(const std::string& behaviour, const Port& sourcePort, Connectable* source,
                                         const Port& targetPort, Connectable* target, bool cycle)
{
    std::ostream& os = std::cout;
    const std::string sourceName = source->getHierarchicalName();
    const std::string targetName = target->getHierarchicalName();
    os << "Connecting '" << behaviour << "' from " << sourceName << " to " << targetName << " : FAILED" << std::endl;
    os << std::endl;
    if (cycle)
        os << "*** ERROR: connecting '" << behaviour << "' behavior from port " << sourcePort.getHierarchicalName()
           << " to port " << targetPort.getHierarchicalName() << " would close a cycle of connectors." << std::endl;
    else
        os << "*** ERROR: incompatible '" << behaviour << "' behavior in port protocols." << std::endl;
    os << "  Cannot connect the following two behaviors:" << std::endl;
    os << "    Source: \"" << sourceName << "\" (" << source->getTypeName() << ")" << std::endl;
    os << "    Target: \"" << targetName << "\" (" << target->getTypeName() << ")" << std::endl;
    os << std::endl;
    os << "----- detailed dumps of failing connectors -----" << std::endl;
    source->dump();
    target->dump();
    os << "----- end detailed dumps of failing connectors -----" << std::endl;
    os << std::endl;
    exit_process(1);
}

} // namespace

Port::Port() { name = "(unpublished port)"; }

Port::~Port()
{
    // Popped one by one because the standard does not fix the order in which a vector destroys its
    // elements. For a port that was not made by clone the list is empty.
    while (!ownedConnectors.empty())
        ownedConnectors.pop_back();
}

void Port::addBehaviour(const std::string& behaviourName, Connectable* connector)
{
    // With the name and parent set, the connector's hierarchical name becomes the port's name, a
    // dot and the behaviour name. The connector must not be null, and a name already in the list
    // is accepted as a further entry.
    connector->setName(behaviourName);
    connector->setParent(this);
    behaviours.push_back(PortBehaviour{behaviourName, connector});
}

void Port::addOwnedBehaviour(const std::string& behaviourName, std::unique_ptr<Connectable> connector)
{
    // The order matters for exceptions. If the reserve or addBehaviour throws, the parameter still
    // owns the connector and frees it, and the behaviour list holds no pointer to it. Without the
    // reserve, a failing push_back would free a connector that is already listed.
    ownedConnectors.reserve(ownedConnectors.size() + 1);
    addBehaviour(behaviourName, connector.get());
    ownedConnectors.push_back(std::move(connector)); // cannot throw after the reserve
}

bool Port::connectTo(Port* peer)
{
    BehaviourCursor cursor(peer);
    for (const PortBehaviour& b : behaviours) {
        Connectable* target = cursor.find(b.name);
        if (!target)
            continue;
        if (!b.connector->connect(target)) {
            // A compatible pair that was refused would have closed a cycle.
            const bool cycle = b.connector->canConnect(target);
            reportFailedConnection(b.name, *this, b.connector, *peer, target, cycle);
        }
    }
    return true;
}

bool Port::disconnectFrom(Port* peer)
{
    // A fresh cursor over the same lists yields the same pairs as connectTo did, repeated names
    // included, as long as neither port has gained behaviours in between. Pairs that were not
    // linked are passed over, since the result of each disconnect is ignored.
    BehaviourCursor cursor(peer);
    for (const PortBehaviour& b : behaviours) {
        if (Connectable* target = cursor.find(b.name))
            b.connector->disconnect(target);
    }
    return true;
}

bool Port::canConnectTo(const Port* peer) const
{
    BehaviourCursor cursor(peer);
    for (const PortBehaviour& b : behaviours) {
        Connectable* target = cursor.find(b.name);
        // Stricter than connectTo about missing names: if this port has a and b and the peer only
        // a, the answer here is false, while connectTo links a and returns true. Extra behaviours
        // of the peer do not count. For directed connectors links are not examined, so a true
        // answer does not rule out a cycle.
        if (!target || !b.connector->canConnect(target))
            return false;
    }
    return true;
}

bool Port::connect(Connectable* other)
{
    Port* p = other ? other->asPort() : nullptr;
    return p && connectTo(p);
}

bool Port::canConnect(const Connectable* other) const
{
    const Port* p = other ? other->asPort() : nullptr;
    return p && canConnectTo(p);
}

bool Port::disconnect(Connectable* other)
{
    Port* p = other ? other->asPort() : nullptr;
    return p && disconnectFrom(p);
}

void Port::disconnectAll()
{
    for (const PortBehaviour& b : behaviours)
        b.connector->disconnectAll();
}

void Port::dump()
{
    std::ostream& os = std::cout;
    const std::string full = getHierarchicalName();
    os << "<<< Port: " << full << std::endl;
    for (const PortBehaviour& b : behaviours)
        b.connector->dump();
    if (!protocolName.empty()) {
        os << "ProtocolID : ";
        printProtocol(os, protocolName);
        os << std::endl;
    }
    os << ">>> Port: " << full << std::endl;
}

Port* Port::clone()
{
    // Held by a unique_ptr until the end, so a connector whose clone throws does not leak the
    // half-built port. The copy has no parent and keeps the default name until someone publishes
    // or renames it.
    auto copy = std::make_unique<Port>();
    // This flag only answers getOwnsConnectors; the actual ownership lies in ownedConnectors,
    // which addOwnedBehaviour fills.
    copy->ownsConnectors = true;
    for (const PortBehaviour& b : behaviours)
        copy->addOwnedBehaviour(b.name, std::unique_ptr<Connectable>(b.connector->clone()));
    copy->setProtocolNameUnchecked(protocolName);
    return copy.release();
}

// The inherited version would return true for a port without behaviours, because its loop meets
// nothing to refuse.
bool NullPort::connect(Connectable*) { return false; }
bool NullPort::canConnect(const Connectable*) const { return false; }

namespace {
// This unit's copy of the shared null port's address.
std::atomic<NullPort*> sharedNullPort{nullptr};
} // namespace

NullPort* NullPort::instance()
{
    // Pairs with the release store below: a thread that sees the pointer here also sees the
    // finished object, and it skips the registry.
    NullPort* p = sharedNullPort.load(std::memory_order_acquire);
    if (p)
        return p;
    // The key comes from the type, so each loaded copy of this unit asks for the same entry and
    // they share one object, though each has its own cached pointer.
    const char* key = typeid(NullPort).name();
    p = static_cast<NullPort*>(KVSingletonRegistry::find(key, true));
    if (!p) {
        p = new NullPort();
        KVSingletonRegistry::add(key, p);
    }
    sharedNullPort.store(p, std::memory_order_release);
    return p;
}

namespace {
// Takes the process's null port at load and gives this copy's reference back
// at unload. Its entry holds a reference on the singleton registry, so the
// release works whichever of this and the registry's own load-time hold
// (foundation/singletons/ProcessSingletons.cpp) goes first.
struct NullPortHold {
    NullPortHold() { NullPort::instance(); }
    ~NullPortHold() { KVSingletonRegistry::release(typeid(NullPort).name()); }
};
// The cached pointer above is constant-initialised, so it is already null, not indeterminate, when
// this constructor or another unit's start-up code calls instance().
NullPortHold nullPortHold;
} // namespace

} // namespace vq
