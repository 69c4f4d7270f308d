// TarvoInstance: one party of the protocol with its function decoder, call
// context, registration, properties and built-in functions.
#pragma once

#include "foundation/Export.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/inprocess/TarvoCallContext.h"
#include "tarvo/inprocess/TarvoConnectionInterface.h"
#include "tarvo/protocol/TarvoFunctionDecoder.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::r0main {

struct PYX_EXPORT CppInterfacePointer {
    uint64_t pointer = 0;
    std::string typeidName;
    uint64_t typeidHashCode = 0;
    uint64_t sizeof_ = 0;
    uint64_t pid = 0;
};

// What a client knows of one other instance.
struct PYX_EXPORT InstanceCache {
    std::map<std::string, uint64_t> nameIndex;
    std::map<std::string, uint64_t> resolvedSpecs;
    std::vector<ResourceGroupInfo> groups;
    std::vector<ResourceInfo> resources;
    std::map<uint64_t, size_t> rscIdIndex;
    std::vector<MemorySpaceInfo> memorySpaces;
    std::vector<EventSourceInfo> eventSources;
    bool eventSourcesLoaded = false;
};

struct PYX_EXPORT TarvoInstanceParams {
    TarvoConnectionInterface* connectionInterface = nullptr;
    std::string parentName;
    std::string localName;
    uint64_t flags = 0;
};

class PYX_EXPORT TarvoInstance {
public:
    static constexpr uint64_t UNIQUIFY = 1;
    static constexpr uint64_t THROW_ON_ERROR = 2;
    // Reverse calls of instance_ping2 beyond these fail with E_unsupported_argument_value.
    static constexpr uint64_t kMaxPingRecursion = 16;
    static constexpr uint64_t kMaxPingCalls = 10000;

    TarvoInstance(TarvoConnectionInterface* connection, const std::string& name, uint64_t flags);
    explicit TarvoInstance(const TarvoInstanceParams& params);
    TarvoInstance(const TarvoInstance&) = delete;
    TarvoInstance& operator=(const TarvoInstance&) = delete;
    ~TarvoInstance();

    void setConnectionInterface(TarvoConnectionInterface* connection);
    TarvoErrorCode registerInstance(const std::string& name, uint64_t flags);
    TarvoErrorCode unregisterInstance();

    uint64_t getInstId() const { return instanceInfo.instId; }
    const std::string& getInstName() const { return instanceInfo.instName; }

    // Event callback members: (esId, fields, time, sInstId, syncEc, errorMessage).
    using EventFields = std::map<std::string, TarvoValue>;
    using EventCallback = std::function<TarvoErrorCode(uint64_t, const EventFields&, uint64_t, uint64_t, bool,
                                                       std::string&)>;
    using EventMember = TarvoErrorCode (TarvoInstance::*)(uint64_t, const EventFields&, uint64_t, uint64_t, bool,
                                                          std::string&);

    void dispatchEventCallback(TarvoReceivedRequest& request);
    TarvoErrorCode onShutdownLeave(uint64_t esId, const EventFields& fields, uint64_t time, uint64_t sInstId,
                                   bool syncEc, std::string& errorMessage);
    TarvoErrorCode onRegistryChangedEvent(uint64_t esId, const EventFields& fields, uint64_t time,
                                          uint64_t sInstId, bool syncEc, std::string& errorMessage);
    TarvoErrorCode onSimulationTimeEvent(uint64_t esId, const EventFields& fields, uint64_t time, uint64_t sInstId,
                                         bool syncEc, std::string& errorMessage);
    void addInstanceRegistryCallback(EventCallback callback)
    {
        registryChangedCallbacks.push_back(std::move(callback));
    }

    // Waits with the steady clock; timeoutSeconds <= 0 waits without end.
    bool waitForSimulationStopped(double timeoutSeconds);
    bool waitForSimulationRunning(double timeoutSeconds);
    void clearRunningSeen();
    // Clear both seen flags, ask instance 1 to run or stop, then wait for it.
    bool runSimulation(double timeoutSeconds);
    bool stopSimulation(double timeoutSeconds);
    bool isSimulationRunning();

    // Client-side lookups over the registry list, fetched once until cleared.
    const InstanceInfo& getInstanceInfo(uint64_t instId);
    const std::vector<InstanceInfo>& getInstanceList();
    std::vector<InstanceInfo> getInstanceList(const std::string& pattern);
    InstanceInfo getInstanceInfo(const std::string& pattern);
    uint64_t getInstanceId(const std::string& pattern);
    std::string getInstanceName(uint64_t instId);
    // Never fetches; the empty string when the id is not known.
    std::string lookupInstanceName(uint64_t instId) const;
    InstanceCache& getInstanceCache(uint64_t instId);
    void clearInstanceCaches();

    void impl_instance_getProperties(TarvoReceivedRequest& request);
    void impl_instance_ping(TarvoReceivedRequest& request);
    void impl_instance_ping2(TarvoReceivedRequest& request);
    void impl_instance_getCppInterface(TarvoReceivedRequest& request);

    TarvoFunctionDecoder functionDecoder;
    TarvoCallContext callContext;
    TarvoCallHandle throwingCallHandle;
    TarvoCallHandle nonThrowingCallHandle;
    TarvoCallHandle* callHandle;
    TarvoConnectionInterface* connectionInterface = nullptr;
    TarvoInterface* sendInterface = nullptr;
    InstanceInfo instanceInfo;
    bool registered = false;
    uint64_t channelId = ~uint64_t{0};
    TarvoLogger logger;
    std::map<std::string, TarvoValue> properties;
    std::map<std::string, CppInterfacePointer> cppInterfaces;
    std::map<std::string, EventMember> ecCallbacks;
    EventCallback simulationTimeHook;
    EventCallback shutdownHook;
    std::vector<EventCallback> registryChangedCallbacks;
    std::vector<InstanceInfo> instanceList;
    // Keyed by id: ids come from peers and are not dense.
    std::map<uint64_t, size_t> instanceIndex;
    std::map<uint64_t, InstanceCache> instanceCaches;
    std::vector<EventSourceInfo> allEventSources;
    bool running = false;
    bool runningSeen = false;
    bool stoppedSeen = false;
    std::mutex runStateMutex;
    std::condition_variable runStateChanged;

private:
    void init(TarvoConnectionInterface* connection, const std::string& name, uint64_t flags);
    TarvoErrorCode unregisterBody();
    bool waitForFlag(bool& flag, double timeoutSeconds);
    bool sendRunStateRequest(const char* method, bool& flag, double timeoutSeconds);
};

} // namespace tarvo::r0main
