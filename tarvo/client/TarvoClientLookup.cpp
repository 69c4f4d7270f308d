// Resource, memory-space and event-source lookups of a client instance over
// the caches kept in the instance.
#include "tarvo/client/TarvoClientLookup.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/records/TarvoInstanceFilters.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <cstdlib>
#include <exception>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kName = N::make("name");
constexpr N kGroup = N::make("group");
constexpr N kRscIds = N::make("rscIds");

// The number at the front of text: "0x" hexadecimal, a leading 0 octal,
// else decimal; reading stops at the first character that does not fit.
uint64_t leadingNumber(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

// A failed call counts as no answer; true when a result came back.
bool callQuietly(TarvoInstance& instance, TarvoCallRequest& request)
{
    try {
        return instance.callContext.callFunction(request, false);
    } catch (const TarvoErrorException&) {
        return false;
    }
}

// A result that does not decode counts as no answer as well.
template <class T, class F>
bool decodeQuietly(const TarvoCallRequest& request, std::vector<T>& out, F&& element)
{
    try {
        TarvoU64JsonReader reader(request.resultBegin, request.resultEnd);
        tarvo_read_array(reader, out, element);
        return true;
    } catch (const TarvoErrorException&) {
        return false;
    }
}

void callRaising(TarvoInstance& instance, TarvoCallRequest& request)
{
    instance.callContext.callFunction(request, true);
}

ResourceReadResult readOne(TarvoInstance& instance, uint64_t instId, uint64_t rscId)
{
    TarvoCallRequest request;
    request.beginRequest("resource_read", instId);
    {
        auto params = request.params();
        params.writer->putMemberName(kRscIds);
        params.writer->putU64Array(&rscId, 1);
        params.countMember();
    }
    callRaising(instance, request);
    ResourceReadResult result;
    TarvoU64JsonReader reader(request.resultBegin, request.resultEnd);
    readResourceReadResult(reader, result);
    return result;
}

void write(TarvoInstance& instance, uint64_t instId, uint64_t rscId, const std::vector<uint64_t>& data,
           const std::vector<std::string>* strings)
{
    TarvoCallHandle handle{&instance.callContext, true};
    TarvoCallRequest request;
    std::vector<uint64_t> errors;
    handle.resource_write(request, instId, errors, {rscId}, data, strings);
    if (!errors.empty())
        throw TarvoErrorExceptionString(E_error_writing_resource,
                                        "resource_write() succeeded but returned an error result for the written "
                                        "resource",
                                        {});
}

} // namespace

std::string getQualifiedResourceName(const ResourceInfo& info) { return resourceGroupQualifiedName(info); }

// ---- resources

InstanceCache& loadResourceCache(TarvoInstance& instance, uint64_t instId)
{
    InstanceCache& cache = instance.getInstanceMetaCache(instId);
    if (!cache.resources.empty())
        return cache;
    {
        TarvoCallRequest request;
        request.beginRequest("resource_getListOfResourceGroups", instId);
        if (callQuietly(instance, request)) {
            std::vector<ResourceGroupInfo> groups;
            if (decodeQuietly(request, groups,
                              [](TarvoU64JsonReader& r, ResourceGroupInfo& g) { readResourceGroupInfo(r, g); }))
                cache.groups = std::move(groups);
        }
    }
    {
        TarvoCallRequest request;
        request.beginRequest("resource_getList", instId);
        if (callQuietly(instance, request)) {
            std::vector<ResourceInfo> resources;
            if (decodeQuietly(request, resources, [](TarvoU64JsonReader& r, ResourceInfo& info) {
                    info.registerInfo.breakpointSupport = "?";
                    tarvo_decode_resource_info(r, info);
                }))
                cache.resources = std::move(resources);
        }
    }
    calcHierarchicalNames(cache.resources);
    for (size_t i = 0; i < cache.resources.size(); ++i) {
        const ResourceInfo& r = cache.resources[i];
        cache.rscIdIndex[r.rscId] = i;
        cache.nameIndex[r.hierarchicalName] = r.rscId;
        for (const auto& tag : r.tags)
            cache.nameIndex["tag:" + tag.first] = r.rscId;
        cache.nameIndex["crn:" + std::to_string(r.registerInfo.canonicalRn)] = r.rscId;
    }
    for (const ResourceGroupInfo& group : cache.groups) {
        for (const uint64_t rscId : group.rscIds) {
            const auto it = cache.rscIdIndex.find(rscId);
            if (it == cache.rscIdIndex.end()) {
                tarvo_log_error(instance.logger,
                                "resource_getListOfResourceGroups() returned resourceId %llu which was not returned "
                                "by resource_getList() (group %s) (reading this resource will fail with "
                                "E_unknown_resource_id)\n",
                                static_cast<unsigned long long>(rscId), group.name.c_str());
                continue;
            }
            if (it->second >= cache.resources.size()) {
                tarvo_log_error(instance.logger,
                                "Internal error: resourceIdToIndex[] is inconsistent (it contains an entry for "
                                "resourceId %llu which points to out of range index %llu (group %s)\n",
                                static_cast<unsigned long long>(rscId), static_cast<unsigned long long>(it->second),
                                group.name.c_str());
                continue;
            }
            ResourceInfo& r = cache.resources[it->second];
            cache.nameIndex[group.name + "." + r.hierarchicalName] = rscId;
            for (const auto& tag : r.tags)
                cache.nameIndex[group.name + ".tag:" + tag.first] = rscId;
            if (r.groupName.empty())
                r.groupName = group.name;
        }
    }
    return cache;
}

const std::vector<ResourceGroupInfo>& getResourceGroups(TarvoInstance& instance, uint64_t instId)
{
    return loadResourceCache(instance, instId).groups;
}

const std::vector<ResourceInfo>& getResources(TarvoInstance& instance, uint64_t instId)
{
    return loadResourceCache(instance, instId).resources;
}

const ResourceInfo& getResourceInfo(TarvoInstance& instance, uint64_t instId, uint64_t rscId)
{
    InstanceCache& cache = loadResourceCache(instance, instId);
    const auto it = cache.rscIdIndex.find(rscId);
    if (it == cache.rscIdIndex.end() || it->second >= cache.resources.size())
        throw TarvoErrorExceptionString(E_unknown_resource_id, "unknown resource id " + std::to_string(rscId), {});
    return cache.resources[it->second];
}

const ResourceInfo& getResourceInfo(TarvoInstance& instance, uint64_t instId, const std::string& resourceSpec)
{
    return getResourceInfo(instance, instId, getResourceId(instance, instId, resourceSpec));
}

uint64_t getResourceId(TarvoInstance& instance, uint64_t instId, const std::string& spec)
{
    InstanceCache& cache = loadResourceCache(instance, instId);
    if (const auto it = cache.resolvedSpecs.find(spec); it != cache.resolvedSpecs.end())
        return it->second;
    if (const auto it = cache.nameIndex.find(spec); it != cache.nameIndex.end()) {
        cache.resolvedSpecs[spec] = it->second;
        return it->second;
    }
    if (tarvo_string_startsWith(spec, "rscId:"))
        return leadingNumber(spec.substr(6));
    const std::pair<const std::string, uint64_t>* first = nullptr;
    for (const auto& entry : cache.nameIndex) {
        if (!tarvo_string_globMatch(spec, entry.first))
            continue;
        if (first) {
            auto name = [&](uint64_t id) {
                const auto at = cache.rscIdIndex.find(id);
                return at != cache.rscIdIndex.end() && at->second < cache.resources.size()
                    ? resourceGroupQualifiedName(cache.resources[at->second])
                    : std::to_string(id);
            };
            throw TarvoErrorExceptionString(E_unknown_resource_name,
                                            "resourceSpec '" + spec + "' matches more than one resource (" +
                                                name(first->second) + " and " + name(entry.second) + ")",
                                            {});
        }
        first = &entry;
    }
    if (first)
        return first->second;
    const size_t point = spec.find('.');
    if (point != std::string::npos && point > 0 && point + 1 < spec.size()) {
        const std::string group = spec.substr(0, point);
        TarvoCallRequest request;
        request.beginRequest("resource_getResourceInfo", instId);
        {
            auto params = request.params();
            params.member(kName, spec.substr(point + 1));
            params.member(kGroup, group);
        }
        if (callQuietly(instance, request)) {
            ResourceInfo info;
            TarvoU64JsonReader reader(request.resultBegin, request.resultEnd);
            tarvo_decode_resource_info(reader, info);
            info.groupName = group;
            const uint64_t rscId = info.rscId;
            cache.rscIdIndex[rscId] = cache.resources.size();
            cache.resources.push_back(std::move(info));
            cache.nameIndex[spec] = rscId;
            cache.resolvedSpecs[spec] = rscId;
            return rscId;
        }
    }
    throw TarvoErrorExceptionString(E_unknown_resource_name, "resourceSpec '" + spec + "' does not match any resource",
                                    {});
}

void writeResource(TarvoInstance& instance, uint64_t instId, const std::string& resourceSpec, uint64_t value)
{
    const uint64_t rscId = getResourceId(instance, instId, resourceSpec);
    write(instance, instId, rscId, {value}, nullptr);
}

void writeResource(TarvoInstance& instance, uint64_t instId, const std::string& resourceSpec, const std::string& text)
{
    const uint64_t rscId = getResourceId(instance, instId, resourceSpec);
    const ResourceInfo& info = getResourceInfo(instance, instId, rscId);
    if (info.type == "string") {
        const std::vector<std::string> strings{text};
        write(instance, instId, rscId, {}, &strings);
        return;
    }
    std::vector<uint64_t> words;
    strToNumeric(info, text, words);
    write(instance, instId, rscId, words, nullptr);
}

std::string readResourceAsString(TarvoInstance& instance, uint64_t instId, const std::string& resourceSpec)
{
    const uint64_t rscId = getResourceId(instance, instId, resourceSpec);
    const ResourceReadResult result = readOne(instance, instId, rscId);
    if (result.error.size() >= 2) {
        const auto code = static_cast<TarvoErrorCode>(static_cast<int32_t>(result.error[1]));
        if (code != E_approximation)
            return "(error:" + errorCodeToString(code) + ")";
    }
    if (!result.strings.empty())
        return result.strings.front();
    const ResourceInfo& info = getResourceInfo(instance, instId, rscId);
    if (result.data.empty()) {
        if (info.type == "noValue")
            return {};
        throw TarvoErrorExceptionString(E_error_reading_resource, "resource_read() did not return any data or error",
                                        {});
    }
    return resourceValueToString(info, result.data);
}

uint64_t readResource(TarvoInstance& instance, uint64_t instId, const std::string& resourceSpec)
{
    const uint64_t rscId = getResourceId(instance, instId, resourceSpec);
    const ResourceReadResult result = readOne(instance, instId, rscId);
    if (!result.error.empty())
        throw TarvoErrorExceptionString(
            E_error_reading_resource,
            "resource_read(" + resourceSpec + ") succeeded but returned an error result for the read resource", {});
    if (!result.data.empty())
        return result.data.front();
    throw TarvoErrorExceptionString(E_type_mismatch, "not a numeric resource", {});
}

// ---- memory spaces

InstanceCache& loadMemorySpaces(TarvoInstance& instance, uint64_t instId)
{
    InstanceCache& cache = instance.getInstanceMetaCache(instId);
    if (!cache.memorySpaces.empty())
        return cache;
    TarvoCallRequest request;
    request.beginRequest("memory_getMemorySpaces", instId);
    if (!callQuietly(instance, request))
        return cache;
    std::vector<MemorySpaceInfo> spaces;
    if (decodeQuietly(request, spaces, [](TarvoU64JsonReader& r, MemorySpaceInfo& s) { readMemorySpaceInfo(r, s); }))
        cache.memorySpaces = std::move(spaces);
    return cache;
}

const std::vector<MemorySpaceInfo>& getMemorySpaces(TarvoInstance& instance, uint64_t instId)
{
    return loadMemorySpaces(instance, instId).memorySpaces;
}

const MemorySpaceInfo& getMemorySpaceInfo(TarvoInstance& instance, uint64_t instId, uint64_t canonicalMsn)
{
    for (const MemorySpaceInfo& space : getMemorySpaces(instance, instId))
        if (space.canonicalMsn == canonicalMsn)
            return space;
    throw TarvoErrorExceptionString(
        E_unknown_memory_space_id,
        "unknown memory space with canonicalMsn 0x" + tarvo_format_uint(canonicalMsn, 0, false, true), {});
}

uint64_t getMemorySpaceId(TarvoInstance& instance, uint64_t instId, uint64_t canonicalMsn)
{
    return getMemorySpaceInfo(instance, instId, canonicalMsn).spaceId;
}

const MemorySpaceInfo& getMemorySpaceInfo(TarvoInstance& instance, uint64_t instId, const std::string& spec)
{
    const bool byCmn = tarvo_string_startsWith(spec, "cmn:");
    const bool byId = tarvo_string_startsWith(spec, "id:");
    const uint64_t number = byCmn ? leadingNumber(spec.substr(4)) : byId ? leadingNumber(spec.substr(3)) : 0;
    for (const MemorySpaceInfo& space : getMemorySpaces(instance, instId))
        if (space.name == spec || (byCmn && space.canonicalMsn == number) || (byId && space.spaceId == number))
            return space;
    throw TarvoErrorExceptionString(E_unknown_memory_space_id, "unknown memory space '" + spec + "'", {});
}

uint64_t getMemorySpaceId(TarvoInstance& instance, uint64_t instId, const std::string& spec)
{
    return getMemorySpaceInfo(instance, instId, spec).spaceId;
}

// ---- event sources

InstanceCache& loadEventSources(TarvoInstance& instance, uint64_t instId)
{
    InstanceCache& cache = instance.getInstanceMetaCache(instId);
    if (cache.eventSourcesLoaded)
        return cache;
    TarvoCallRequest request;
    request.beginRequest("event_getEventSources", instId);
    if (callQuietly(instance, request)) {
        std::vector<EventSourceInfo> sources;
        auto element = [](TarvoU64JsonReader& r, EventSourceInfo& s) { readEventSourceInfo(r, s); };
        if (decodeQuietly(request, sources, element))
            cache.eventSources = std::move(sources);
    }
    cache.eventSourcesLoaded = true;
    return cache;
}

const std::vector<InstanceEventSource>& getAllEventSources(TarvoInstance& instance)
{
    if (!instance.eventSourceCache.empty())
        return instance.eventSourceCache;
    // A copy: loading an instance's sources must not see the list move.
    const std::vector<InstanceInfo> instances = instance.getInstanceList();
    std::vector<InstanceEventSource> all;
    for (const InstanceInfo& info : instances) {
        for (const EventSourceInfo& source : loadEventSources(instance, info.instId).eventSources) {
            InstanceEventSource entry = source;
            entry.sourceInstanceInfo = info;
            all.push_back(std::move(entry));
        }
    }
    instance.eventSourceCache = std::move(all);
    return instance.eventSourceCache;
}

std::vector<InstanceEventSource> getEventSources(TarvoInstance& instance, const std::string& instancePattern)
{
    const std::vector<InstanceEventSource>& all = getAllEventSources(instance);
    if (instancePattern == "all")
        return all;
    std::vector<InstanceEventSource> selected;
    for (const InstanceEventSource& source : all)
        if (matchInstance(source.sourceInstanceInfo, instancePattern))
            selected.push_back(source);
    return selected;
}

} // namespace tarvo::r0main
