// The component registry ("vq.ComponentRegistry") and the look-up of a named component's interface.
#include "component/registry/ComponentRegistry.h"

#include "component/scheduler/TimeConversion.h"

#include <cstring>

namespace vq {

ComponentVisitor::~ComponentVisitor() = default;

ComponentRegistry::~ComponentRegistry()
{
    // A scheduler found through this registry dies with it.
    forgetSchedulerFrom(this);
}

SimpleComponentRegistry::SimpleComponentRegistry(mdlapi::CAInterface* f) : forward(f) {}
SimpleComponentRegistry::~SimpleComponentRegistry() = default;

mdlapi::CAInterface* SimpleComponentRegistry::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (forward)
        return forward->ObtainInterface(ifName, minRev, actualRev);
    if (!ifName || minRev != 0)
        return nullptr;
    if (std::strcmp(ifName, "mdlapi.CAInterface") != 0 && std::strcmp(ifName, IFNAME()) != 0)
        return nullptr;
    if (actualRev)
        *actualRev = 0;
    return this;
}

mdlapi::CAInterface* SimpleComponentRegistry::lookupComponent(const char* name)
{
    if (!name)
        return nullptr;
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : it->second.component;
}

void SimpleComponentRegistry::registerComponent(const char* name, mdlapi::CAInterface* component)
{
    if (!name || !component)
        return;
    entries[name] = Entry{true, 0, component};
}

void SimpleComponentRegistry::unregisterComponent(const char* name)
{
    if (name)
        entries.erase(name);
}

void SimpleComponentRegistry::enumerateComponents(ComponentVisitor* visitor)
{
    if (!visitor)
        return;
    for (auto& [name, e] : entries)
        if (e.active)
            visitor->visit(name.c_str(), e.component);
}

void SimpleComponentRegistry::deactivateComponent(const char* name)
{
    if (!name)
        return;
    auto it = entries.find(name);
    if (it != entries.end())
        it->second.active = false;
}

uint32_t SimpleComponentRegistry::adjustUseCount(const char* name, int32_t delta)
{
    if (!name)
        return 0;
    auto it = entries.find(name);
    if (it == entries.end())
        return 0;
    it->second.useCount = static_cast<uint32_t>(static_cast<int64_t>(it->second.useCount) + delta);
    return it->second.useCount;
}

mdlapi::CAInterface* findComponentInRegistry(mdlapi::CAInterface* global, const char* componentName, const char* ifName,
                                             uint32_t revision, uint32_t* actualRevision, std::string* error)
{
    auto fail = [error](const char* text) -> mdlapi::CAInterface* {
        if (error)
            *error = text;
        return nullptr;
    };
    if (!global)
        return fail("componentRegistryInterface pointer may not be NULL");
    if (!componentName)
        return fail("componentName pointer may not be NULL");
    if (!ifName)
        return fail("ifName pointer may not be NULL");
    auto* registry = static_cast<ComponentRegistry*>(global->ObtainInterface(ComponentRegistry::IFNAME(), 0, nullptr));
    if (!registry)
        return fail("ComponentRegistry interface not found");
    mdlapi::CAInterface* component = registry->lookupComponent(componentName);
    if (!component)
        return fail("component not found in component registry");
    mdlapi::CAInterface* found = component->ObtainInterface(ifName, revision, actualRevision);
    if (!found)
        return fail("interface not found");
    return found;
}

} // namespace vq
