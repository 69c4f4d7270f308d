// Publication, lookup and the XOBA-interface keys shared by the component classes.
#include "component/PublishedPorts.h"

#include "component/ComponentBase.h"
#include "component/Port.h"

#include <iostream>

namespace vq {

bool PublishedPorts::publish(Node& owner, const std::string& name, Port* port)
{
    // A null port is refused: publishing it would rename and reparent it
    // through a null pointer, and answer true.
    if (!port)
        return false;
    auto [it, inserted] = ports.emplace(name, port);
    if (!inserted) {
        // The message names the publish operation as users know it, whichever was called.
        std::cout << "publishPeerPort(" << name << ", " << port->getHierarchicalName() << " @"
                  << static_cast<const void*>(port) << ") : a port with that name already exists!" << std::endl;
        // A refused publication answers false. The caller
        // learns that its port is not reachable under the name (true would
        // report a failure as success), and the refused port keeps its own
        // name and parent: renaming it would make it claim a place that the
        // first port holds.
        return false;
    }
    port->setName(name);
    port->setParent(&owner);
    return true;
}

bool PublishedPorts::unpublish(const Port* port)
{
    for (auto it = ports.begin(); it != ports.end(); ++it) {
        if (it->second == port) {
            ports.erase(it);
            return true;
        }
    }
    return false;
}

Port* PublishedPorts::unpublish(const std::string& name)
{
    auto it = ports.find(name);
    if (it == ports.end())
        return nullptr;
    Port* p = it->second;
    ports.erase(it);
    return p;
}

void PublishedPorts::unpublishIndexed(const std::string& name, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        ports.erase(indexedPortName(name, i));
}

Port* PublishedPorts::lookup(const std::string& name) const
{
    auto it = ports.find(name);
    return it == ports.end() ? nullptr : it->second;
}

Port& PublishedPorts::find(const std::string& name, const std::string& ownerName, const std::string& ownerType) const
{
    if (Port* p = lookup(name))
        return *p;
    std::ostream& os = std::cout;
    os << "findPort() failed for '" << name << "' in " << ownerName << " (" << ownerType << ")" << std::endl;
    os << "Published ports are:" << std::endl;
    for (const auto& [portName, port] : ports)
        os << "\t" << portName << "\t" << port->getTypeName() << std::endl;
    return *NullPort::instance();
}

namespace {
std::string xobaKey(const std::string& componentName, const std::string& name)
{
    return name.empty() ? componentName : componentName + "." + name;
}
} // namespace

void PublishedPorts::registerXOBAInterface(const std::string& componentName, const std::string& name,
                                           mdlapi::CAInterface* iface)
{
    xobaInterfaces.emplace(xobaKey(componentName, name), iface);
}

mdlapi::CAInterface* PublishedPorts::unregisterXOBAInterface(const std::string& componentName, const std::string& name)
{
    auto it = xobaInterfaces.find(xobaKey(componentName, name));
    if (it == xobaInterfaces.end())
        return nullptr;
    mdlapi::CAInterface* iface = it->second;
    xobaInterfaces.erase(it);
    return iface;
}

void PublishedPorts::addXOBAInterfacesTo(XOBAInterfaceMap& map, const std::string& prefix) const
{
    for (const auto& [key, iface] : xobaInterfaces)
        map.emplace(prefix + key, iface);
}

} // namespace vq
