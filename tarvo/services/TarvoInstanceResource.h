// TarvoInstanceResource: the resources and resource groups of one instance and
// the resource_* functions that list, read and write them through delegates.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoInstance;

using ResourceReadFunction = TarvoErrorCode (*)(void* context, const ResourceInfo& info, ResourceReadResult& result);
using ResourceWriteFunction = TarvoErrorCode (*)(void* context, const ResourceInfo& info,
                                                 const ResourceWriteValue& value);

// The defaults ignore their arguments and answer E_not_implemented.
PYX_EXPORT TarvoErrorCode defaultResourceReadFunction(void* context, const ResourceInfo& info,
                                                      ResourceReadResult& result);
PYX_EXPORT TarvoErrorCode defaultResourceWriteFunction(void* context, const ResourceInfo& info,
                                                       const ResourceWriteValue& value);

// A (context, function) pair; the context is not owned.
struct PYX_EXPORT ResourceReadDelegate {
    void* context = nullptr;
    ResourceReadFunction function = &defaultResourceReadFunction;
    TarvoErrorCode operator()(const ResourceInfo& info, ResourceReadResult& result) const
    {
        return function(context, info, result);
    }
};

struct PYX_EXPORT ResourceWriteDelegate {
    void* context = nullptr;
    ResourceWriteFunction function = &defaultResourceWriteFunction;
    TarvoErrorCode operator()(const ResourceInfo& info, const ResourceWriteValue& value) const
    {
        return function(context, info, value);
    }
};

struct PYX_EXPORT ResourceEntry : ResourceInfo {
    ResourceReadDelegate readDelegate;
    ResourceWriteDelegate writeDelegate;
};

// No lock: used on the thread that runs the instance's Tarvo handlers.
class PYX_EXPORT TarvoInstanceResource {
public:
    // Attaches at once when instance is not null; the instance must outlive the service.
    explicit TarvoInstanceResource(TarvoInstance* instance = nullptr);
    TarvoInstanceResource(const TarvoInstanceResource&) = delete;
    TarvoInstanceResource& operator=(const TarvoInstanceResource&) = delete;

    // Registers the five resource_* functions; TarvoInternalError when one is registered already.
    void attachTo(TarvoInstance* instance);

    // Opens (or re-opens by name) the group that addResource adds to.
    void beginResourceGroup(const std::string& name, const std::string& description, uint64_t startSubRscId,
                            const std::string& cname);
    // The new entry; valid until the next addResource. TarvoInternalError
    // without a current group, and nothing is added then.
    ResourceEntry& addResource(const std::string& type, const std::string& name, const std::string& description);
    // rscId must be valid.
    void setTag(uint64_t rscId, const std::string& tagName);
    // Null when rscId is not below the number of resources.
    ResourceEntry* getResource(uint64_t rscId);

    void impl_resource_getList(TarvoReceivedRequest& request);
    void impl_resource_getListOfResourceGroups(TarvoReceivedRequest& request);
    void impl_resource_getResourceInfo(TarvoReceivedRequest& request);
    void impl_resource_read(TarvoReceivedRequest& request);
    void impl_resource_write(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    TarvoLogger log;
    std::vector<ResourceEntry> resources;
    std::vector<ResourceGroupInfo> groups;
    std::map<std::string, size_t> groupByName;
    // Index into groups; an index, not a pointer, because groups may move.
    size_t currentGroup = kNoGroup;
    uint64_t nextSubRscId = kTarvoUnset;

    static constexpr size_t kNoGroup = ~size_t{0};

private:
    void sendResult(TarvoReceivedRequest& request);
};

// Words a numeric value of bitWidth bits occupies in data arrays.
inline uint64_t resourceWordCount(uint64_t bitWidth) { return bitWidth / 64 + (bitWidth % 64 != 0 ? 1 : 0); }

} // namespace tarvo::r0main
