// What an instance acting as a client looks up in other instances: their
// resources by name, their memory spaces and the event sources of all
// instances. Everything is fetched on first use and kept in the instance's
// caches until clearInstanceCaches.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/inprocess/TarvoInstance.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::r0main {

// One event source with the instance that offers it (in sourceInstanceInfo:
// instId, instName, connectionInfo and properties).
using InstanceEventSource = EventSourceInfo;

// Every call runs on the thread that uses the instance as a client and blocks
// it until the target answers. Errors of the remote calls leave as
// TarvoErrorException unless a function says otherwise.

// The cache of instId with its resource groups and resources; asked again
// while the target lists no resource. Failed list calls leave it as it was.
PYX_EXPORT InstanceCache& loadResourceCache(TarvoInstance& instance, uint64_t instId);
PYX_EXPORT const std::vector<ResourceGroupInfo>& getResourceGroups(TarvoInstance& instance, uint64_t instId);
PYX_EXPORT const std::vector<ResourceInfo>& getResources(TarvoInstance& instance, uint64_t instId);
// E_unknown_resource_id "unknown resource id <n>" for an id not in the cache.
PYX_EXPORT const ResourceInfo& getResourceInfo(TarvoInstance& instance, uint64_t instId, uint64_t rscId);
PYX_EXPORT const ResourceInfo& getResourceInfo(TarvoInstance& instance, uint64_t instId,
                                               const std::string& resourceSpec);
// A name, "tag:T", "crn:N", "G.name", "G.tag:T", "rscId:N" or a glob that
// matches one name; else the group-and-name form asked of the target.
// E_unknown_resource_name when nothing or more than one resource matches.
PYX_EXPORT uint64_t getResourceId(TarvoInstance& instance, uint64_t instId, const std::string& resourceSpec);
// E_error_writing_resource when the target reports an error for the resource.
PYX_EXPORT void writeResource(TarvoInstance& instance, uint64_t instId, const std::string& resourceSpec,
                              uint64_t value);
PYX_EXPORT void writeResource(TarvoInstance& instance, uint64_t instId, const std::string& resourceSpec,
                              const std::string& text);
// E_error_reading_resource on an error result; E_type_mismatch "not a
// numeric resource" when no data word came back.
PYX_EXPORT uint64_t readResource(TarvoInstance& instance, uint64_t instId, const std::string& resourceSpec);
// The value as text, or "(error:E_...)" when the read reported an error.
PYX_EXPORT std::string readResourceAsString(TarvoInstance& instance, uint64_t instId, const std::string& resourceSpec);
// The client-side name of resourceGroupQualifiedName.
PYX_EXPORT std::string getQualifiedResourceName(const ResourceInfo& info);

// Fetched again while the list is empty; a failed fetch is not reported.
PYX_EXPORT InstanceCache& loadMemorySpaces(TarvoInstance& instance, uint64_t instId);
PYX_EXPORT const std::vector<MemorySpaceInfo>& getMemorySpaces(TarvoInstance& instance, uint64_t instId);
// E_unknown_memory_space_id when no space has that canonical number.
PYX_EXPORT const MemorySpaceInfo& getMemorySpaceInfo(TarvoInstance& instance, uint64_t instId, uint64_t canonicalMsn);
PYX_EXPORT uint64_t getMemorySpaceId(TarvoInstance& instance, uint64_t instId, uint64_t canonicalMsn);
// A space name, "cmn:N" or "id:N"; the first space in list order that the
// text names. E_unknown_memory_space_id "unknown memory space '<text>'".
PYX_EXPORT const MemorySpaceInfo& getMemorySpaceInfo(TarvoInstance& instance, uint64_t instId, const std::string& spec);
PYX_EXPORT uint64_t getMemorySpaceId(TarvoInstance& instance, uint64_t instId, const std::string& spec);

// Asked once per cache record, also when the fetch failed.
PYX_EXPORT InstanceCache& loadEventSources(TarvoInstance& instance, uint64_t instId);
// The sources of every listed instance, in instance order.
PYX_EXPORT const std::vector<InstanceEventSource>& getAllEventSources(TarvoInstance& instance);
// "all", or the sources of the instances that one instance pattern selects
// (a comma is part of the pattern here).
PYX_EXPORT std::vector<InstanceEventSource> getEventSources(TarvoInstance& instance,
                                                            const std::string& instancePattern);

} // namespace tarvo::r0main
