// The general component: publication, children and the XOBA interface map.
#include "component/ComponentWithPorts.h"

#include "component/Port.h"

#include <algorithm>
#include <typeinfo>

namespace vq {

// Holds a component's published ports, registered interfaces and child components. Port and
// interface calls are thin forwards to the shared published object, with an indexed port first
// turned into a plain name. Children are owned raw pointers in one list, which addChild and
// removeChild change before they run their hook. Derived classes extend the behaviour through
// childAdded, childRemoved and populateChildrenXOBAMap, which are empty here.
ComponentWithPorts::ComponentWithPorts(const std::string& n) : NodeImplWithBase<ComponentBase>(n) {}

ComponentWithPorts::~ComponentWithPorts()
{
    // A child's destructor may not reach back into this list.
    std::vector<ComponentBase*> owned;
    // The swap leaves children empty, so a child's destructor that calls removeChild finds nothing
    // to erase and cannot disturb the loop over owned.
    owned.swap(children);
    for (ComponentBase* child : owned)
        delete child;
}

std::string ComponentWithPorts::getTypeName() const { return dynamicTypeName(typeid(*this)); }

Port& ComponentWithPorts::findPort(const std::string& n)
{
    // Both strings are built before the search, even when the port exists; lookupPort avoids that
    // cost.
    return published.find(n, getHierarchicalName(), getTypeName());
}

Port& ComponentWithPorts::findPort(const std::string& n, uint32_t index) { return findPort(indexedPortName(n, index)); }

Port* ComponentWithPorts::lookupPort(const std::string& n) { return published.lookup(n); }

Port* ComponentWithPorts::lookupPort(const std::string& n, uint32_t index)
{
    return lookupPort(indexedPortName(n, index));
}

void ComponentWithPorts::childAdded(ComponentBase*) {}
void ComponentWithPorts::childRemoved(ComponentBase*) {}
void ComponentWithPorts::populateChildrenXOBAMap(XOBAInterfaceMap&, const std::string&) {}

void ComponentWithPorts::populateXOBAMap(XOBAInterfaceMap& map, const std::string& prefix)
{
    // Own interfaces go in first: keys already in map keep their value, so children that insert in
    // the same way cannot replace them.
    published.addXOBAInterfacesTo(map, prefix);
    populateChildrenXOBAMap(map, prefix);
}

bool ComponentWithPorts::publishMasterPort(const std::string& n, Port* port)
{
    return published.publish(*this, n, port);
}
bool ComponentWithPorts::publishSlavePort(const std::string& n, Port* port)
{
    return published.publish(*this, n, port);
}
bool ComponentWithPorts::publishPeerPort(const std::string& n, Port* port) { return published.publish(*this, n, port); }

bool ComponentWithPorts::publishMasterPort(const std::string& n, Port* port, uint32_t index)
{
    return published.publish(*this, indexedPortName(n, index), port);
}
bool ComponentWithPorts::publishSlavePort(const std::string& n, Port* port, uint32_t index)
{
    return published.publish(*this, indexedPortName(n, index), port);
}
bool ComponentWithPorts::publishPeerPort(const std::string& n, Port* port, uint32_t index)
{
    return published.publish(*this, indexedPortName(n, index), port);
}

bool ComponentWithPorts::unpublishPort(Port* port) { return published.unpublish(port); }
Port* ComponentWithPorts::unpublishPort(const std::string& n) { return published.unpublish(n); }
void ComponentWithPorts::unpublishPorts(const std::string& n, uint32_t count) { published.unpublishIndexed(n, count); }

void ComponentWithPorts::addChild(ComponentBase* child)
{
    // Not everything given is appended: a null child would be set up through
    // a null pointer, the component itself would delete itself, and a child
    // listed twice would be deleted twice.
    if (!child || child == this || std::find(children.begin(), children.end(), child) != children.end())
        return;
    // List, parent, hook, in this order: an override of childAdded finds the child already in
    // children and its parent set.
    children.push_back(child);
    child->setParent(this);
    childAdded(child);
}

void ComponentWithPorts::removeChild(ComponentBase* child)
{
    children.erase(std::remove(children.begin(), children.end(), child), children.end());
    // The child is not tested, so an override must cope with null and with a component that was
    // never in the list.
    childRemoved(child);
}

void ComponentWithPorts::registerXOBAInterface(const std::string& n, mdlapi::CAInterface* iface)
{
    // A component named "cpu" registers "mem" under "cpu.mem", and an empty name under "cpu".
    published.registerXOBAInterface(getName(), n, iface);
}

mdlapi::CAInterface* ComponentWithPorts::unregisterXOBAInterface(const std::string& n)
{
    return published.unregisterXOBAInterface(getName(), n);
}

} // namespace vq
