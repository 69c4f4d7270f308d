// The data prefetch plug-in: prefetch handlers for the core models bound to it.
#include "plugins/prefetch/DataPrefetchPlugin.h"

#include "plugins/prefetch/ExampleDataPrefetcher.h"

// Decides which cores get a prefetch handler and builds it. The factory stores the caller's
// parameter array in a map keyed by id and gives each plug-in its own copy. The plug-in compares
// ids 0 and 1 with the core's cluster and subcluster and tests the core's bit in id 2. A new
// handler receives the plug-in itself and reads its settings from the same map.
bool DataPrefetchPlugin::appliesToCore(uint32_t cluster, uint32_t subcluster, uint32_t core)
{
    if (bindingValue(0) != static_cast<int64_t>(cluster))
        return false;
    if (bindingValue(1) != static_cast<int64_t>(subcluster))
        return false;
    // The remainder keeps the shift below 64, as a wider one is undefined. Bitmap 2 therefore
    // selects core 1 and also core 65.
    return (static_cast<uint64_t>(bindingValue(2)) >> (core % 64)) & 1;
}

int64_t DataPrefetchPlugin::bindingValue(uint32_t id)
{
    auto it = parameters.find(id);
    if (it == parameters.end()) {
        mdlapi::XOBAParameterValue_t absent{};
        absent.parameterID = id;
        absent.dataType = mdlapi::XOBA_PARAM_STRING;
        // A missing id is added to the map, so this method cannot be const and getParameters shows
        // the entry afterwards.
        it = parameters.emplace(id, absent).first;
    }
    return it->second.intValue;
}

DataPrefetchHandlerInterface* DataPrefetchPlugin::createHandler(DataPrefetchCacheInterface* cache)
{
    return new ExampleDataPrefetcher(*this, cache);
}

DataPrefetchFactoryPlugin::DataPrefetchFactoryPlugin(const char* instanceName, uint32_t count,
                                                     const mdlapi::XOBAParameterValue_t* values)
    : vq::FactoryPlugin<DataPrefetchPluginInterface>(instanceName ? instanceName : ""),
      pluginName(instanceName ? instanceName : "")
{
    // A null array is skipped whatever the count; of entries with the same id, the last one wins.
    for (uint32_t i = 0; values != nullptr && i < count; ++i)
        parameters[values[i].parameterID] = values[i];
}

void DataPrefetchFactoryPlugin::defineParameters(std::vector<mdlapi::XOBAParameterInfo_t>& list)
{
    ExampleDataPrefetcher::defineParameters(list);
    list.push_back(vq::makeParameterInfo(0, "cluster", mdlapi::XOBA_PARAM_INT, "Cluster number to bind to", 0, 7, 0));
    list.push_back(
        vq::makeParameterInfo(1, "subcluster", mdlapi::XOBA_PARAM_INT, "Subcluster number to bind to", 0, 7, 0));
    list.push_back(
        vq::makeParameterInfo(2, "cores", mdlapi::XOBA_PARAM_INT, "Bitmap of cores to bind to", 0, 65535, 65535));
}

vq::GenericPluginFactory<DataPrefetchFactoryPlugin>& DataPrefetchFactoryPlugin::factory()
{
    static vq::GenericPluginFactory<DataPrefetchFactoryPlugin> instance;
    return instance;
}

bool DataPrefetchFactoryPlugin::registerFactory() { return registerFactoryAs("DataPrefetchPluginInterface"); }

DataPrefetchPluginInterface* DataPrefetchFactoryPlugin::create()
{
    return new DataPrefetchPlugin(pluginName, parameters);
}
