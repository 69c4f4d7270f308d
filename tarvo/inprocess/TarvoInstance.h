// TarvoInstance: one party of the protocol with its function decoder, call
// context, registration, properties and built-in functions.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoConnectionInterface.h"
#include "tarvo/protocol/TarvoFunctionDecoder.h"
#include "tarvo/protocol/TarvoInstanceBase.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::r0main {

class TarvoInstanceEvent;
class TarvoInstanceBuilder;

// The service container an instance owns (the instance builder derives from
// it); destroyed before the instance's own tables.
class PYX_EXPORT TarvoInstanceServiceContainer {
public:
    virtual ~TarvoInstanceServiceContainer() = default;
};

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

class TarvoEventSelection;
struct EventStreamRequest;

// What an event-buffer callback receives.
struct PYX_EXPORT EventBufferCallbackData {
    uint64_t instId = ~uint64_t{0};
    uint64_t evBufId = ~uint64_t{0};
    std::string reason;
    std::vector<EventData> events;
};
struct EnabledEventRecord;

class PYX_EXPORT TarvoInstance : public TarvoInstanceBase {
public:
    static constexpr uint64_t UNIQUIFY = 1;
    static constexpr uint64_t THROW_ON_ERROR = 2;
    // Reverse calls of instance_ping2 beyond these fail with
    // E_unsupported_argument_value. The protocol has no bound: a peer could
    // otherwise make the instance call back without end.
    static constexpr uint64_t kMaxPingRecursion = 16;
    static constexpr uint64_t kMaxPingCalls = 10000;

    TarvoInstance(TarvoConnectionInterface* connection, const std::string& name, uint64_t flags);
    explicit TarvoInstance(const TarvoInstanceParams& params);
    TarvoInstance(const TarvoInstance&) = delete;
    TarvoInstance& operator=(const TarvoInstance&) = delete;
    ~TarvoInstance() override;

    void setConnectionInterface(TarvoConnectionInterface* connection);
    TarvoErrorCode registerInstance(const std::string& name, uint64_t flags);
    TarvoErrorCode unregisterInstance();

    using EventMember = TarvoErrorCode (TarvoInstance::*)(uint64_t, const EventFields&, uint64_t, uint64_t, bool,
                                                          std::string&);

    void dispatchEventCallback(TarvoReceivedRequest& request);

    // Event-buffer callbacks: a buffer made with this instance as its
    // callback instance calls the function name with its contents.
    using EventBufferHandler = TarvoErrorCode (*)(void* context, const EventBufferCallbackData& data);
    struct EventBufferCallback {
        void* context = nullptr;
        EventBufferHandler handler = nullptr;
    };
    void registerEventBufferCallback(const std::string& name, void* context, EventBufferHandler handler);
    void dispatchEventBufferCallback(TarvoReceivedRequest& request);
    // The function and every callback of that name; the number of callbacks removed.
    size_t unregisterEventBufferCallback(const std::string& name);
    // Ticks of simulation time from instance 1; all ones when the call fails.
    uint64_t currentSimulationTicks();
    TarvoErrorCode onShutdownLeave(uint64_t esId, const EventFields& fields, uint64_t time, uint64_t sInstId,
                                   bool syncEc, std::string& errorMessage);
    TarvoErrorCode onInstanceRegistryChanged(uint64_t esId, const EventFields& fields, uint64_t time, uint64_t sInstId,
                                             bool syncEc, std::string& errorMessage);
    TarvoErrorCode onSimulationTimeEvent(uint64_t esId, const EventFields& fields, uint64_t time, uint64_t sInstId,
                                         bool syncEc, std::string& errorMessage);
    void addInstanceRegistryCallback(EventCallback callback) override;
    void addRegistryChangedCallback(EventCallback callback) { addInstanceRegistryCallback(std::move(callback)); }
    void setShutdownLeaveCallback(EventCallback callback);
    void setSimulationTimeCallback(EventCallback callback);
    void ensureShutdownLeaveEventStream();
    void ensureRegistryChangedEventStream();
    // Called without runStateMutex: the stream's creation may deliver events here.
    void ensureSimulationTimeEventStream();
    void stopTrackingSimulationTime();
    // 0 or 1: the callback's function entry and its eventCallbacks entry.
    size_t unregisterEventCallback(const std::string& name);
    void unregisterFunction(const std::string& name);

    // Synchronous step support.
    // The pending step is answered at the first stop after a run event that
    // came once it was set, so a stop event left over from before is not taken
    // for the step's end.
    void setSyncStepRequest(uint64_t requestId);
    // Sets the pending step unless one is pending already.
    bool beginSyncStep(uint64_t requestId);
    // Clears the pending step if it is requestId.
    void cancelSyncStep(uint64_t requestId);
    uint64_t pendingSyncStep();
    // False (nothing changed) for a buffer the event service does not hold.
    bool setSyncStepEventBuffer(uint64_t evBufId);
    void clearSyncStep(uint64_t evBufId) override;
    bool hasEventBuffer(uint64_t evBufId) const;
    void disableAllEventStreams();

    // Events of other instances selected by an event spec reach these
    // callbacks (the selection language is the client layer's; these
    // members forward to the instance's selection, made on first use).
    using EnabledEventCallback = std::function<void(const EventStreamRequest&, TarvoReceivedRequest&)>;
    void enableEvent(const std::string& spec, EnabledEventCallback callback, bool syncEc);
    void enableEvent(const std::string& spec, std::function<void()> callback, bool syncEc);
    void disableEvent(const std::string& spec);
    void dispatchEnabledEvent(TarvoReceivedRequest& request);
    std::map<std::string, EnabledEventRecord>& enabledEventCallbacks();
    TarvoEventSelection& getEventSelection();

    // Requests whose handlers are running on the calling thread, newest first.
    TarvoReceivedRequest* currentRequest();
    void pushRequest(TarvoReceivedRequest& request);
    void popRequest();
    // Answers every request in progress (its own response or a Null result)
    // and marks it answered.
    void drainRequestsInProgress();
    // Serves the messages queued for the calling thread, without waiting; the
    // result (E_current_thread_does_not_have_a_message_queue and the like) is not passed on.
    void processAsyncMessages();

    // The service container, defined with the builder's layer.
    TarvoInstanceBuilder& getBuilder();

    // The run state of the simulation as this instance saw it.
    // Waits with the steady clock; timeoutSeconds <= 0 waits without end.
    bool waitForSimulationStop(double timeoutSeconds);
    bool waitForSimulationRun(double timeoutSeconds);
    void clearRunSeen();
    // Used by runSimulation and stopSimulation when they are given no time-out.
    static constexpr double kRunStateWaitSeconds = TarvoCallContext::kDefaultCallTimeoutSeconds;
    // True at once when running; else clears both seen flags, asks instance 1
    // to run (a refusal raises) and waits for the run event; false when it did
    // not come within the time-out.
    bool runSimulation(double timeoutSeconds = 0);
    // False at once, sending nothing, when the simulation is not running;
    // else as runSimulation, for the stop event.
    bool stopSimulation(double timeoutSeconds = 0);
    // Clears both flags, runs, and waits for the next stop (timeoutSeconds <= 0:
    // without end).
    bool runSimulationAndWait(double timeoutSeconds);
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
    InstanceCache& getInstanceMetaCache(uint64_t instId);
    void clearInstanceCaches();

    void impl_instance_getProperties(TarvoReceivedRequest& request);
    void impl_instance_ping(TarvoReceivedRequest& request);
    void impl_instance_ping2(TarvoReceivedRequest& request);
    void impl_instance_getCppInterface(TarvoReceivedRequest& request);

    std::map<std::string, TarvoValue> properties;
    std::map<std::string, CppInterfacePointer> cppInterfaces;
    // Set by the component adapter that serves this instance; an instance
    // never gets a second one.
    bool adapterAttached = false;
    std::map<std::string, EventMember> eventCallbacks;
    std::multimap<std::string, EventBufferCallback> eventBufferCallbacks;
    EventCallback simulationTimeCallback;
    EventCallback shutdownLeaveCallback;
    std::vector<EventCallback> registryChangedCallbacks;
    std::vector<InstanceInfo> instanceList;
    // Keyed by id: ids come from peers and are not dense.
    std::map<uint64_t, size_t> instanceIndex;
    std::map<uint64_t, InstanceCache> instanceMetaCache;
    std::vector<EventSourceInfo> eventSourceCache;
    std::unique_ptr<TarvoInstanceServiceContainer> serviceContainer;
    // Destroyed first, while the instance can still take its streams back.
    std::unique_ptr<TarvoEventSelection, void (*)(TarvoEventSelection*)> eventSelection{nullptr, nullptr};
    // Lock order: requestStackMutex and runStateMutex are leaves and never
    // held together; no call or message is sent under either.
    // The requests in progress, one stack per delivering thread.
    std::mutex requestStackMutex;
    std::map<std::thread::id, TarvoReceivedRequest*> requestsInProgress;
    uint64_t shutdownLeaveStreamId = ~uint64_t{0};
    uint64_t registryChangedStreamId = ~uint64_t{0};
    // Under runStateMutex (the stream itself is made without it), as is the
    // thread making it, none while nobody does.
    uint64_t simulationTimeStreamId = ~uint64_t{0};
    std::thread::id simulationTimeStreamMaker;
    // Under runStateMutex.
    uint64_t syncStepRequestId = ~uint64_t{0};
    bool syncStepRunSeen = false;
    uint64_t syncStepEventBufferId = ~uint64_t{0};
    bool simulationRunning = false;
    bool runSeen = false;
    bool stopSeen = false;
    std::mutex runStateMutex;
    std::condition_variable runStateCondition;

private:
    void init(TarvoConnectionInterface* connection, const std::string& name, uint64_t flags);
    TarvoErrorCode unregisterBody();
    void answerSyncStepWithoutEvents(uint64_t requestId);
    bool waitForFlag(bool& flag, double timeoutSeconds);
    void sendRunStateRequest(const char* method);
    static double runStateWait(double timeoutSeconds);
    // Makes the simulation-time stream outside runStateMutex; a failure raises.
    void trackSimulationTime();
    uint64_t createGlobalEventStream(uint64_t sourceInstId, const char* sourceName, const char* function,
                                     const std::vector<std::string>* fields);
};

} // namespace tarvo::r0main
