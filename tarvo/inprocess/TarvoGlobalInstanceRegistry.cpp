// The global instance's registry: instance records, registration and
// unregistration with their events, and the time stamp of those events.
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstanceNames.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <mutex>
#include <string>
#include <vector>

namespace tarvo::r0main {

namespace {

constexpr N kTicks = N::make("ticks");
const char* const kEngineName = "framework.SimulationEngine";

} // namespace

// ---- small accessors

bool TarvoGlobalInstance::readRecord(uint64_t instId, InstanceRecord& out) { return registry.read(instId, out); }

std::string TarvoGlobalInstance::getInstanceName(uint64_t instId) { return registry.name(instId); }

std::vector<uint64_t> TarvoGlobalInstance::getInstanceIds() { return registry.ids(); }

uint64_t TarvoGlobalInstance::findInstanceId(const std::string& name) { return registry.idOf(name); }

uint64_t TarvoGlobalInstance::getInstanceChannelId(uint64_t instId)
{
    // An instance whose channel went away is owned by no channel, though the
    // channel's id may name a newcomer's channel already.
    InstanceRecord record;
    return readRecord(instId, record) && liveChannelOf(record) ? record.channelId : kNone;
}

std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry>
TarvoGlobalInstance::findInstanceChannel(uint64_t instId)
{
    InstanceRecord record;
    if (!readRecord(instId, record))
        return nullptr;
    return liveChannelOf(record);
}

// ---- registry

uint64_t TarvoGlobalInstance::registerInstance(const std::string& name, uint64_t channelId,
                                               TarvoInterface* instanceInterface)
{
    const auto entry = channelRegistry.find(channelId);
    InstanceRecord record;
    record.instName = name;
    record.channelId = channelId;
    record.interface = instanceInterface;
    record.connectionInfo = entry->connectionInfo;
    record.channel = entry;
    // The host's own instances register over local channels; what a peer
    // or a plug-in names is kept for its party, twice (the record and the
    // index).
    if (record.connectionInfo != "local")
        record.keptName = std::make_shared<const TarvoKeptText>(TarvoTextPayer{true, entry->texts}, 2 * name.size(),
                                                                E_invalid_instName, "instName");
    const uint64_t id = registry.add(record, name == kEngineName ? 1 : TarvoInstanceRegistry::kNone);
    if (logFlags.load())
        tarvo_log_info(logger, "registered new instance '%s' with instId=%llu\n", name.c_str(),
                       static_cast<unsigned long long>(id));
    return id;
}

uint64_t TarvoGlobalInstance::registerInstanceAndGenerateEvent(std::string& name, uint64_t channelId, bool uniquify,
                                                               TarvoInterface* instanceInterface)
{
    // The time stamp is not fetched, nor the "added" event delivered, with
    // the registry mutex held. Both wait for other instances (instance 1, a
    // synchronous stream's client), which may themselves need the registry
    // (to register, to be routed to, to unregister): the time is fetched
    // before the mutex is taken and the event is built under it but
    // delivered after it is released, as the "removed" events are.
    const uint64_t time = getSimulationTicks();
    PreparedEvents prepared;
    const uint64_t id = registerAndPrepare(name, channelId, uniquify, instanceInterface, time, prepared);
    deliverPrepared(prepared);
    return id;
}

uint64_t TarvoGlobalInstance::registerAndPrepare(std::string& name, uint64_t channelId, bool uniquify,
                                                 TarvoInterface* instanceInterface, uint64_t time,
                                                 PreparedEvents& prepared)
{
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    if (registry.hasName(name)) {
        if (!uniquify)
            throw TarvoErrorException(E_instance_already_registered);
        for (unsigned long long n = 1;; ++n) {
            const std::string candidate = name + "_" + std::to_string(n);
            if (!registry.hasName(candidate)) {
                name = candidate;
                break;
            }
        }
    }
    const uint64_t id = registerInstance(name, channelId, instanceInterface);
    prepareRegistryEvent("added", id, name, time, kNone, prepared);
    return id;
}

void TarvoGlobalInstance::unregisterInstanceAndGenerateEvent(uint64_t instId, uint64_t time, PreparedEvents& prepared)
{
    if (logFlags.load())
        tarvo_log_info(logger, "unregisterInstanceAndGenerateEvent(aInstId=%llu) enter\n",
                       static_cast<unsigned long long>(instId));
    const std::string name = registry.remove(instId);
    prepareRegistryEvent("removed", instId, name, time, instId, prepared);
    if (logFlags.load())
        tarvo_log_info(logger, "unregisterInstanceAndGenerateEvent() leave\n");
}

uint64_t TarvoGlobalInstance::getSimulationTicks()
{
    InstanceRecord record;
    if (!readRecord(1, record))
        return 0;
    try {
        TarvoCallRequest request;
        request.beginRequest("simulationTime_get", 1);
        if (!instance.callContext.callFunction(request, false))
            return 0;
        TarvoU64JsonReader reader(request.resultBegin, request.resultEnd);
        ObjectReader result;
        reader.openObject(result);
        uint64_t ticks = 0;
        tarvo_read_member(result, kTicks, ticks);
        return ticks;
    } catch (const TarvoErrorException&) {
        return 0;
    }
}

} // namespace tarvo::r0main
