// Data prefetch plug-in: core models bound by cluster, subcluster and core
// get a prefetch handler that watches their data accesses.
#pragma once

#include "plugins/shell/FactoryPlugin.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The core's cache side, implemented by the core.
class PYX_EXPORT DataPrefetchCacheInterface {
public:
    virtual uint32_t getNumCacheLevels() { return 0; }
    // Level 0xFFFF: the access's own look-up.
    virtual bool lookup(uint64_t /*address*/, uint64_t /*tag*/, uint32_t /*level*/) { return false; }
    // Level 0xFFFF when not prefetching to every level.
    virtual void prefetch(uint64_t /*address*/, uint64_t /*tag*/, uint32_t /*level*/) {}
    // Last, so the operations keep their slots.
    virtual ~DataPrefetchCacheInterface() = default;
};

class PYX_EXPORT DataPrefetchHandlerInterface {
public:
    // Ends the handler.
    virtual void release() = 0;
    // Clears the tables; called before the first access.
    virtual void reset() = 0;
    // One data access; the two leading arguments are the core's own.
    virtual void access(uint64_t coreData0, uint64_t coreData1, uint64_t address, uint64_t tag) = 0;
    virtual ~DataPrefetchHandlerInterface() = default;
};

class PYX_EXPORT DataPrefetchHandler : public virtual DataPrefetchHandlerInterface {
public:
    void release() override { delete this; }
    void reset() override {}
    void access(uint64_t, uint64_t, uint64_t, uint64_t) override {}
};

class PYX_EXPORT DataPrefetchPluginInterface {
public:
    virtual ~DataPrefetchPluginInterface() = default;
    virtual bool appliesToCore(uint32_t cluster, uint32_t subcluster, uint32_t core) = 0;
    // A new handler owned by the caller (ended with release).
    virtual DataPrefetchHandlerInterface* createHandler(DataPrefetchCacheInterface* cache) = 0;
};

using DataPrefetchValueMap = std::map<uint32_t, mdlapi::XOBAParameterValue_t>;

class DataPrefetchPlugin : public DataPrefetchPluginInterface {
public:
    DataPrefetchPlugin(std::string pluginName, DataPrefetchValueMap values)
        : name(std::move(pluginName)), parameters(std::move(values))
    {}
    bool appliesToCore(uint32_t cluster, uint32_t subcluster, uint32_t core) override;
    DataPrefetchHandlerInterface* createHandler(DataPrefetchCacheInterface* cache) override;

    const std::string& getName() const { return name; }
    const DataPrefetchValueMap& getParameters() const { return parameters; }

private:
    int64_t bindingValue(uint32_t id);

    std::string name;
    DataPrefetchValueMap parameters;
};

class DataPrefetchFactoryPlugin : public vq::FactoryPlugin<DataPrefetchPluginInterface> {
public:
    DataPrefetchFactoryPlugin(const char* instanceName, uint32_t count, const mdlapi::XOBAParameterValue_t* values);

    static const char* typeName() { return "DataPrefetch"; }
    static void defineParameters(std::vector<mdlapi::XOBAParameterInfo_t>& list);
    static DataPrefetchFactoryPlugin* make(const char* instanceName, uint32_t count,
                                           const mdlapi::XOBAParameterValue_t* values)
    {
        return new DataPrefetchFactoryPlugin(instanceName, count, values);
    }
    static vq::GenericPluginFactory<DataPrefetchFactoryPlugin>& factory();

    bool registerFactory() override;
    DataPrefetchPluginInterface* create() override;

private:
    DataPrefetchValueMap parameters;
    std::string pluginName;
};
