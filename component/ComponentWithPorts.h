// The general component: published ports, registered XOBA interfaces and
// owned child components.
#pragma once

#include "component/ComponentBase.h"
#include "component/PublishedPorts.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vq {

class PYX_EXPORT ComponentWithPorts : public NodeImplWithBase<ComponentBase> {
public:
    // No parent, no ports, no children; the name is kept unchanged.
    explicit ComponentWithPorts(const std::string& name);
    // Deletes the children in list order; published ports and registered
    // interfaces are not touched.
    ~ComponentWithPorts() override;
    ComponentWithPorts(const ComponentWithPorts&) = delete;
    ComponentWithPorts& operator=(const ComponentWithPorts&) = delete;

    // Mangled run-time type name of the dynamic class.
    std::string getTypeName() const override;

    Port& findPort(const std::string& name) override;
    Port& findPort(const std::string& name, uint32_t index) override;
    Port* lookupPort(const std::string& name) override;
    Port* lookupPort(const std::string& name, uint32_t index) override;

    // Hooks run after addChild and removeChild; the base does nothing.
    virtual void childAdded(ComponentBase* child);
    virtual void childRemoved(ComponentBase* child);
    // Hands map and prefix on to the children; the base has none to reach.
    virtual void populateChildrenXOBAMap(XOBAInterfaceMap& map, const std::string& prefix);
    // Inserts prefix + key for every registered interface (keys already in
    // map keep their value), then populateChildrenXOBAMap(map, prefix).
    // What a component answers to the control protocol's "populateXOBAMap".
    virtual void populateXOBAMap(XOBAInterfaceMap& map, const std::string& prefix);

    // The three publish operations are the same. A duplicate name prints
    // "publishPeerPort(<name>, <port's hierarchical name> @<address>) : a port
    // with that name already exists!", keeps the first port, leaves the
    // second untouched and answers false. A null port answers false.
    bool publishMasterPort(const std::string& name, Port* port);
    bool publishSlavePort(const std::string& name, Port* port);
    bool publishPeerPort(const std::string& name, Port* port);
    bool publishMasterPort(const std::string& name, Port* port, uint32_t index);
    bool publishSlavePort(const std::string& name, Port* port, uint32_t index);
    bool publishPeerPort(const std::string& name, Port* port, uint32_t index);
    // Removes the first entry, in name order, holding port; false when none.
    // The port keeps its name and parent.
    bool unpublishPort(Port* port);
    Port* unpublishPort(const std::string& name);
    void unpublishPorts(const std::string& name, uint32_t count);

    // Takes ownership, sets the child's parent to this component, then
    // childAdded. A null child, this component itself or a child already in
    // the list change nothing (a second entry would be deleted twice).
    void addChild(ComponentBase* child);
    // Removes every occurrence (ownership goes back to the caller), then
    // childRemoved, also for a component that was not a child.
    void removeChild(ComponentBase* child);

    // Key getName() for an empty name, else getName() "." name; an existing
    // key keeps its first interface. Interfaces are not owned.
    void registerXOBAInterface(const std::string& name, mdlapi::CAInterface* iface);
    mdlapi::CAInterface* unregisterXOBAInterface(const std::string& name);

    std::map<std::string, std::string>& getParameterMap() { return parameterMap; }
    const PortMap& getPublishedPorts() const { return published.ports; }
    const XOBAInterfaceMap& getXOBAInterfaces() const { return published.xobaInterfaces; }
    const std::vector<ComponentBase*>& getChildren() const { return children; }

protected:
    // Not read or written by this class.
    std::map<std::string, std::string> parameterMap;
    PublishedPorts published;
    // Owned.
    std::vector<ComponentBase*> children;
};

} // namespace vq
