// The per-simulation registry of shared named objects ("vq.SingletonRegistry").
#include "component/registry/Registry.h"

#include "component/context/SimulationContext.h"
#include "component/registry/ComponentRegistry.h"

#include <cstdio>

namespace vq {

RegistryDisposer::~RegistryDisposer() = default;

Registry::Registry(ComponentRegistry* owner) : componentRegistry(owner), interfaces("SingletonRegistry"), references(1)
{
    interfaces.RegisterInterface(IFNAME(), 0, this);
    vq::mutex_create(&lock);
}

Registry::~Registry()
{
    {
        vq::ScopedLock guard(&lock);
        for (auto& [name, e] : objects) {
            if (e.useCount == 0 && e.disposer) {
                e.disposer->destroyObject(e.object);
                e.object = nullptr;
                e.disposer->destroySelf();
                e.disposer = nullptr;
            }
        }
        objects.clear();
    }
    componentRegistry->unregisterComponent("SingletonRegistry");
    vq::mutex_free(&lock);
}

mdlapi::CAInterface* Registry::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return interfaces.ObtainInterface(ifName, minRev, actualRev);
}

Registry* Registry::of(SimulationContext* context)
{
    mdlapi::CAInterface* global = context ? context->getGlobalInterface() : nullptr;
    auto* components = global
        ? static_cast<ComponentRegistry*>(global->ObtainInterface(ComponentRegistry::IFNAME(), 0, nullptr))
        : nullptr;
    if (!components) {
        std::fprintf(stderr, "ERROR: vq.SingletonRegistry: the simulation context offers no component registry\n");
        return nullptr;
    }
    if (mdlapi::CAInterface* c = components->lookupComponent("SingletonRegistry"))
        if (auto* r = static_cast<Registry*>(c->ObtainInterface(IFNAME(), 0, nullptr)))
            return r;
    auto* r = new Registry(components);
    components->registerComponent("SingletonRegistry", r);
    return r;
}

void Registry::dropReference()
{
    if (--references == 0)
        delete this;
}

void Registry::endOperation()
{
    if (references < 2) {
        mutex_unlock(&lock);
        dropReference();
    } else {
        dropReference();
        mutex_unlock(&lock);
    }
}

void* Registry::getObject(SimulationContext* context, const std::string& name, bool countUse)
{
    Registry* r = of(context);
    if (!r)
        return nullptr;
    mutex_lock(&r->lock);
    r->addReference();
    void* result = nullptr;
    auto it = r->objects.find(name);
    if (it != r->objects.end()) {
        result = it->second.object;
        if (countUse && it->second.useCount++ == 0)
            r->addReference();
    }
    r->endOperation();
    return result;
}

void Registry::setObject(SimulationContext* context, const std::string& name, void* object, RegistryDisposer* disposer)
{
    Registry* r = of(context);
    if (!r)
        return;
    mutex_lock(&r->lock);
    r->addReference();
    auto it = r->objects.find(name);
    if (it != r->objects.end()) {
        // The replaced entry gives back its reference; its object goes now
        // when nobody holds it. Overwriting the entry alone would never give
        // that reference back (the registry outlives the simulation), and its
        // object would never reach its disposer.
        ObjectEntry old = it->second;
        if (old.useCount > 0)
            --r->references;
        else if (old.disposer) {
            old.disposer->destroyObject(old.object);
            old.disposer->destroySelf();
        }
    }
    r->addReference(); // held by the entry
    r->objects[name] = ObjectEntry{object, 1, disposer};
    r->endOperation();
}

void Registry::releaseObject(SimulationContext* context, const std::string& name)
{
    Registry* r = of(context);
    if (!r)
        return;
    mutex_lock(&r->lock);
    r->addReference();
    auto it = r->objects.find(name);
    if (it != r->objects.end() && it->second.useCount > 0 && --it->second.useCount == 0)
        --r->references;
    r->endOperation();
}

void Registry::releaseRegistry(SimulationContext* context)
{
    if (Registry* r = of(context))
        r->dropReference();
}

} // namespace vq
