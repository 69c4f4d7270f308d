// The per-simulation registry of shared named objects ("vq.SingletonRegistry"),
// found through the component registry as the component "SingletonRegistry".
#pragma once

#include "foundation/env/Mutex.h"
#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vq {

class SimulationContext;
class ComponentRegistry;

// Destroys a stored object, then itself.
class PYX_EXPORT RegistryDisposer {
public:
    virtual void destroyObject(void* object) = 0;
    virtual void destroySelf() = 0;

protected:
    virtual ~RegistryDisposer();
};

class PYX_EXPORT Registry : public mdlapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "vq.SingletonRegistry"; }

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;

    // Each finds (or creates) the registry of the context's simulation first.
    static void* getObject(SimulationContext* context, const std::string& name, bool countUse);
    static void setObject(SimulationContext* context, const std::string& name, void* object,
                          RegistryDisposer* disposer);
    static void releaseObject(SimulationContext* context, const std::string& name);
    // Drops the simulation's own reference (at the end of the simulation).
    static void releaseRegistry(SimulationContext* context);

    struct ObjectEntry {
        void* object;
        int32_t useCount;
        RegistryDisposer* disposer;
    };

    ComponentRegistry* componentRegistry;
    mdlapi::CAInterfaceRegistry interfaces;
    std::unordered_map<std::string, ObjectEntry> objects;
    vq::Mutex lock;
    int32_t references;

private:
    explicit Registry(ComponentRegistry* owner);
    ~Registry() override;
    static Registry* of(SimulationContext* context);
    void addReference() { ++references; }
    void dropReference();
    // Gives back an operation's temporary reference with the lock held.
    void endOperation();
};

} // namespace vq
