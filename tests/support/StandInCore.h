// A stand-in for a processor core model: the simulation face the factory
// plug-ins register with, the service components a core registers to receive
// their factories, and a data-side core that replays address traces through
// the data prefetch handlers it obtains.
#pragma once

#include "component/registry/ComponentRegistry.h"
#include "plugins/prefetch/DataPrefetchPlugin.h"
#include "plugins/shell/FactoryPlugin.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pyxtest {

// Offers "vq.ComponentRegistry" (unless withRegistry is false) and, when set,
// further interfaces by name.
class StandInSimulation : public mdlapi::CAInterface {
public:
    explicit StandInSimulation(bool withRegistry = true) : offerRegistry(withRegistry) {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        if (ifName == nullptr)
            return nullptr;
        if (offerRegistry && std::strcmp(ifName, vq::ComponentRegistry::IFNAME()) == 0)
            return &registry;
        for (const auto& [name, object] : extra)
            if (name == ifName)
                return object;
        return nullptr;
    }
    void offer(const std::string& name, mdlapi::CAInterface* object) { extra.emplace_back(name, object); }

    vq::SimpleComponentRegistry registry;

private:
    bool offerRegistry;
    std::vector<std::pair<std::string, mdlapi::CAInterface*>> extra;
};

// The component a core registers under the service interface name I names.
template <class I>
class ServiceComponent : public vq::FactoryPluginInterface<I> {
public:
    using Factory = typename vq::FactoryPluginInterface<I>::Factory;

    // compatible false: the component does not answer its own name; accept
    // false: it refuses every factory.
    ServiceComponent(std::string ifName, bool compatible = true, bool accept = true)
        : name(std::move(ifName)), compatible(compatible), accept(accept)
    {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        return compatible && ifName && name == ifName ? this : nullptr;
    }
    bool registerFactory(Factory* factory, uint32_t major, uint32_t minor, uint32_t patch) override
    {
        versions.push_back({major, minor, patch});
        if (!accept)
            return false;
        factories.push_back(factory);
        return true;
    }

    std::string name;
    bool compatible, accept;
    std::vector<Factory*> factories;
    std::vector<std::vector<uint32_t>> versions;
};

// One access of a trace: its address and whether the core's cache hits.
struct DataAccess {
    uint64_t address;
    bool hit;
};

struct PrefetchRequest {
    uint64_t address;
    uint64_t tag;
    uint32_t level;
    size_t at; // index of the access during which it was requested
    bool operator==(const PrefetchRequest&) const = default;
};

// The data side of a core: its cache answers the look-ups from the trace
// being replayed and records every prefetch request.
class StandInDataCore : public DataPrefetchCacheInterface {
public:
    StandInDataCore(uint32_t cluster, uint32_t subcluster, uint32_t core, uint32_t levels = 0)
        : cluster(cluster), subcluster(subcluster), core(core), levels(levels)
    {}
    ~StandInDataCore();

    // Registers "DataPrefetchPluginInterface" in the simulation's registry.
    void attach(StandInSimulation& simulation);
    // After the plug-ins registered their factories: creates the plug-in
    // objects and a handler from each that applies to this core.
    void connect();
    // Replays the trace through every handler; tags are the access index.
    void replay(const std::vector<DataAccess>& trace);
    // Ends every handler (release), then the plug-in objects.
    void releaseAll();

    uint32_t getNumCacheLevels() override { return levels; }
    bool lookup(uint64_t address, uint64_t tag, uint32_t level) override;
    void prefetch(uint64_t address, uint64_t tag, uint32_t level) override;

    ServiceComponent<DataPrefetchPluginInterface> component{"DataPrefetchPluginInterface"};
    std::vector<DataPrefetchPluginInterface*> plugins;
    std::vector<DataPrefetchHandlerInterface*> handlers;
    std::vector<PrefetchRequest> prefetches;
    std::vector<uint32_t> lookupLevels;

private:
    uint32_t cluster, subcluster, core, levels;
    bool currentHit = false;
    size_t currentIndex = 0;
};

} // namespace pyxtest
