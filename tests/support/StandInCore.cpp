// A stand-in for a core model that the factory plug-ins serve, with a data side that replays address traces.
#include "support/StandInCore.h"

namespace pyxtest {

StandInDataCore::~StandInDataCore() { releaseAll(); }

void StandInDataCore::attach(StandInSimulation& simulation)
{
    simulation.registry.registerComponent(component.name.c_str(), &component);
}

void StandInDataCore::connect()
{
    for (auto* factory : component.factories) {
        DataPrefetchPluginInterface* plugin = factory->create();
        if (plugin == nullptr)
            continue;
        plugins.push_back(plugin);
        if (plugin->appliesToCore(cluster, subcluster, core)) {
            DataPrefetchHandlerInterface* h = plugin->createHandler(this);
            h->reset();
            handlers.push_back(h);
        }
    }
}

void StandInDataCore::replay(const std::vector<DataAccess>& trace)
{
    for (size_t i = 0; i < trace.size(); ++i) {
        currentHit = trace[i].hit;
        currentIndex = i;
        for (DataPrefetchHandlerInterface* h : handlers)
            h->access(0, 0, trace[i].address, i);
    }
}

void StandInDataCore::releaseAll()
{
    for (DataPrefetchHandlerInterface* h : handlers) {
        h->release();
        delete h;
    }
    handlers.clear();
    for (DataPrefetchPluginInterface* p : plugins)
        delete p;
    plugins.clear();
}

bool StandInDataCore::lookup(uint64_t, uint64_t, uint32_t level)
{
    lookupLevels.push_back(level);
    return currentHit;
}

void StandInDataCore::prefetch(uint64_t address, uint64_t tag, uint32_t level)
{
    prefetches.push_back({address, tag, level, currentIndex});
}

} // namespace pyxtest
