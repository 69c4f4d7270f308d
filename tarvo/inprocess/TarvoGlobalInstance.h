// TarvoGlobalInstance: the registry of all instances, the routing of every
// message by instance id, the channels and the plug-ins.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/tarvo/TarvoCChannel.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/events/TarvoCallWorker.h"
#include "tarvo/inprocess/TarvoChannelRegistry.h"
#include "tarvo/protocol/TarvoConnectionInterface.h"
#include "tarvo/protocol/TarvoCountedLines.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/inprocess/TarvoInstanceRegistry.h"
#include "tarvo/inprocess/TarvoPluginHost.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoGlobalInstance;

// One plug-in context: loaded from a library, or made in-process.
struct PYX_EXPORT TarvoPluginRecord {
    TarvoPluginRecord(std::string pluginPath, TarvoGlobalInstance* globalInstance);
    TarvoPluginRecord(const TarvoPluginRecord&) = delete;
    TarvoPluginRecord& operator=(const TarvoPluginRecord&) = delete;
    ~TarvoPluginRecord();

    std::string path;
    std::unique_ptr<DsoHandle> dso;
    TarvoGlobalInstance* owner;
    TarvoPluginFunctions functions{};
};

class PYX_EXPORT TarvoGlobalInstance : public TarvoInterface, public TarvoConnectionInterface {
public:
    class PYX_EXPORT DefaultTarvoProxyInterface : public TarvoProxyInterface {
    public:
        void deliverMessage(TarvoInterface* channelInterface, uint64_t instId, const uint64_t* message) override;
        TarvoErrorCode processAsyncMessages(bool waitForMessage) override;
    };

    using InstanceRecord = TarvoInstanceRecord;

    using LogHandler = std::function<TarvoErrorCode(const std::string& message, const std::string& severity)>;

    // Whether the global instance still exists, for work queued behind
    // messages that may outlive it; alive changes under mutex.
    struct Life {
        std::mutex mutex;
        bool alive = true;
    };

    TarvoGlobalInstance();
    TarvoGlobalInstance(const TarvoGlobalInstance&) = delete;
    TarvoGlobalInstance& operator=(const TarvoGlobalInstance&) = delete;
    ~TarvoGlobalInstance() override;

    // Routing. Messages reaching it here come from inside the process.
    void tarvoHandleMessage(const uint64_t* message) override;

    using TarvoConnectionInterface::registerChannel;
    uint64_t registerChannel(TarvoInterface* receiver, const std::string& connectionInfo) override;
    void unregisterChannel(uint64_t channelId) override;
    TarvoErrorCode processAsyncMessages(bool waitForMessage) override;
    TarvoInterface* getTarvoInterface() override { return this; }
    void setTarvoProxyInterface(TarvoProxyInterface* proxy) override;
    // In-process callers may name any instance; others only instances of their own channel.
    bool mayAddressCallback(uint64_t callerInstId, uint64_t callbackInstId) override;
    // Nobody for an in-process caller; else the party of its channel.
    TarvoTextPayer textPayerOf(uint64_t callerInstId) override;

    // A caller's registration as work queued for it finds it: false when the
    // id is not registered; else true, with the entry it registered over.
    bool registrationOf(uint64_t instId, std::weak_ptr<void>& channel);
    // True when the caller was registered then (registrationOf) and is not
    // now (its unregistration ran, or its id is another's): what it asked
    // for is not carried out any more.
    bool leftSince(uint64_t instId, bool wasRegistered, const std::weak_ptr<void>& channel);
    // A request not carried out because its caller left: no answer is sent
    // (it would reach nobody, or the id's next holder); its in-flight note
    // goes, so that the id can be handed out again.
    void dropRequestOfDeparted(uint64_t requestId);

    void setLogLevel(uint32_t flags);
    std::string getInstanceName(uint64_t instId);
    // Registry mutex held by the caller.
    uint64_t registerInstance(const std::string& name, uint64_t channelId, TarvoInterface* instanceInterface);
    uint64_t registerInstanceAndGenerateEvent(std::string& name, uint64_t channelId, bool uniquify,
                                              TarvoInterface* instanceInterface);
    // An event record built for one stream, delivered after the registry mutex
    // is released. A counter overflow's stop call waits, so it is made then
    // too, before the record goes out.
    struct PreparedEvent {
        TarvoU64JsonWriter words;
        bool synchronous = false;
        bool stopDue = false;
        bool passed = false;
        uint64_t esId = 0;
        // The stream's callback instance and its registration when the
        // event was prepared (registrationOf).
        uint64_t ecInstId = 0;
        bool callbackWasRegistered = false;
        std::weak_ptr<void> callbackChannel;
    };
    using PreparedEvents = std::vector<std::unique_ptr<PreparedEvent>>;
    // Registry mutex held by the caller; the id names a used slot. The
    // "removed" records go to prepared, for every stream but the removed
    // instance's own.
    void unregisterInstanceAndGenerateEvent(uint64_t instId, uint64_t time, PreparedEvents& prepared);
    // Emits one TARVO_LOG_MESSAGE event; the severity is passed on unchecked.
    void logMessage(const std::string& message, const std::string& severityLevel);
    // The stream creator of the four global sources; context is the global instance.
    static TarvoErrorCode createGlobalEventStream(void* context, std::unique_ptr<EventStream>& out,
                                                  const EventSourceEntry& source,
                                                  const std::vector<std::string>& fields);
    void deliverPrepared(PreparedEvents& prepared);
    uint64_t getSimulationTicks();
    void setLogHandler(LogHandler handler);

    // The class-name text the global functions are registered with: it names
    // the log channel of a FunctionInfo text that does not parse.
    static constexpr const char* kGlobalFunctionClassName = "std::remove_pointer<decltype(this)>::type";
    // Enters a global function into instance 0's decoder as the global
    // instance's own; the layers above add theirs with it.
    template <class T>
    void registerGlobalFunction(T* object, const std::string& name, void (T::*function)(TarvoReceivedRequest&),
                                const std::string& functionInfoJson,
                                TarvoFunctionReach reach = TarvoFunctionReach::anyChannel)
    {
        instance.functionDecoder.registerFunction(object, name, function, functionInfoJson, kGlobalFunctionClassName,
                                                  reach);
    }

    // Opens, checks and initialises a plug-in library.
    void loadPlugin(const std::string& path);
    // Deletes the TCP server of "tcpServer_start", if any: its events thread
    // stops and its clients are disconnected, their instances unregistered.
    // Defined with the server, which this layer cannot see.
    void deleteTcpServer();
    // Deletes the service client of "service_connect", if any.
    void deleteServiceClient();
    // A plug-in context without a library, for code linked into the process
    // that talks through the C functions; owned by the plug-in table.
    TarvoPluginRecord* createPluginContext(const std::string& name);

    // Entry of a message from a plug-in context: its caller id must be
    // registered on the context's channels, a response must be in flight there.
    TarvoErrorCode handleMessageFromPlugin(TarvoPluginRecord* sender, const uint64_t* message);
    TarvoErrorCode registerPluginChannel(TarvoPluginRecord* sender, const TarvoCChannelRecord* record,
                                         uint64_t* channelId);
    void unregisterPluginChannel(TarvoPluginRecord* sender, uint64_t channelId);

    // Ids of the used slots, ascending.
    std::vector<uint64_t> getInstanceIds();
    // All ones when no instance has the name.
    uint64_t findInstanceId(const std::string& name);
    // The channel of a registered instance; all ones when the id is free.
    uint64_t getInstanceChannelId(uint64_t instId);
    // The channel entry of a registered instance; null for a free id.
    std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry> findInstanceChannel(uint64_t instId);
    size_t numInFlightRequests();

    void instanceRegistry_registerInstance(TarvoReceivedRequest& request);
    void instanceRegistry_unregisterInstance(TarvoReceivedRequest& request);
    void instanceRegistry_getList(TarvoReceivedRequest& request);
    void instanceRegistry_getInstanceInfoByInstId(TarvoReceivedRequest& request);
    void instanceRegistry_getInstanceInfoByName(TarvoReceivedRequest& request);
    void perInstanceExecution_setStateAll(TarvoReceivedRequest& request);
    void perInstanceExecution_getStateAll(TarvoReceivedRequest& request);
    void plugin_load(TarvoReceivedRequest& request);
    void logger_logMessage(TarvoReceivedRequest& request);

    TarvoInstance instance;
    TarvoInstanceEvent eventService;
    TarvoEventEmitter registryChangedEmitter;
    TarvoEventEmitter shutdownEnterEmitter;
    TarvoEventEmitter shutdownLeaveEmitter;
    TarvoEventEmitter logMessageEmitter;
    // Lock order, outermost first:
    //   plug-in host (held while a plug-in's entry point runs and sends)
    //   -> registryMutex (registry changes with their events; the event
    //      service's lock; callers of registerInstance hold it)
    //   -> life->mutex (held while work queued behind messages runs; that
    //      work takes only the leaves below and delivers nothing)
    //   -> the registry's table lock, the in-flight table's lock, the channel
    //      registry's lock, the attachments' lock (leaves: none of these is
    //      held while another lock is taken or a message is delivered).
    std::recursive_mutex registryMutex;
    std::atomic<uint32_t> logFlags{0};
    TarvoLogger logger;
    // The lines of messages to unknown instances, by sender.
    TarvoCountedLines peerLines;
    tarvo::impl::TarvoChannelRegistry channelRegistry;
    DefaultTarvoProxyInterface defaultProxy;
    std::atomic<TarvoProxyInterface*> currentProxy{&defaultProxy};
    LogHandler logHandler;
    uint64_t globalChannelId = 0;
    // Destroyed first when the global instance goes, while it still works.
    TarvoAttachments attachments;

private:
    void registerGlobalFunctions();
    void setUpEventSources();
    uint64_t registerAndPrepare(std::string& name, uint64_t channelId, bool uniquify, TarvoInterface* instanceInterface,
                                uint64_t time, PreparedEvents& prepared);
    template <class Fill>
    void prepareEvent(TarvoEventEmitter& emitter, uint64_t time, uint64_t skipId, Fill&& fill,
                      PreparedEvents& prepared);
    // Builds the registry event for every enabled stream (but those of skipId).
    void prepareRegistryEvent(const char* what, uint64_t instId, const std::string& name, uint64_t time,
                              uint64_t skipId, PreparedEvents& prepared);
    bool readRecord(uint64_t instId, InstanceRecord& out);
    void route(const uint64_t* message);
    void logUnknownTarget(const uint64_t* message);
    void routeResponse(const uint64_t* response);
    void sendErrorResponse(uint64_t requestId, TarvoErrorCode code, const std::string& text);
    // Refusal code for a message from an untrusted sender, E_ok to let it pass.
    TarvoErrorCode checkPluginMessage(TarvoPluginRecord* sender, const uint64_t* message);
    bool ownedBy(uint64_t channelId, const TarvoPluginRecord* sender);
    bool instanceOwnedBy(uint64_t instId, const TarvoPluginRecord* sender);
    void noteRequest(uint64_t requestId, uint64_t channelId);
    // Erases one entry of the id; with owner, only one on a channel of it.
    bool takeInFlight(uint64_t requestId, const TarvoPluginRecord* owner);
    // Answers every request in flight on the channel (all when all ones) with E_not_connected.
    void failInFlight(uint64_t channelId);
    // Lets a waiting instance id go to new instances once nothing holds it
    // and no request of it is in flight.
    void releaseIdIfUnused(uint64_t instId);
    // The entry the instance registered over while it is in the registry;
    // null once its channel went away.
    static std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry> liveChannelOf(const InstanceRecord& record);
    // Runs action once the current proxy served every message queued before
    // this call (at once with the default proxy); never after destruction.
    void afterQueuedMessages(std::function<void()> action);
    // Runs body on the call worker against a copy of the request, so that the
    // delivering thread goes on at once; what body throws is answered as the
    // function decoder answers it. On the worker itself body runs at once.
    void runOnCallWorker(TarvoReceivedRequest& request, std::function<void(TarvoReceivedRequest&)> body);
    // The calls of a global function to other instances, all sent at once and
    // waited for together within the own call time-out.
    void callInstances(const std::vector<std::unique_ptr<TarvoCallRequest>>& calls);
    // The error text of a call that failed, as a thrown call error reads.
    std::string callErrorText(const TarvoCallRequest& call);
    void answerList(TarvoReceivedRequest& request, const std::string& prefix, bool getProperties);
    void answerSetStateAll(TarvoReceivedRequest& request, const std::vector<uint64_t>& ids,
                           const std::vector<uint64_t>& set, bool enable);
    void answerGetStateAll(TarvoReceivedRequest& request);

    TarvoInstanceRegistry registry;
    TarvoInFlightTable inFlight;
    TarvoPluginHost plugins;
    // Stopped in the destructor once the channels are gone, so that no job
    // waits on a peer any longer.
    TarvoCallWorker callWorker;
    std::shared_ptr<Life> life = std::make_shared<Life>();
};

// Layers above this one (the TCP server, the service client) add their global
// functions through a registrar; each global instance runs every registrar once,
// at the end of its own function registration.
using TarvoGlobalFunctionRegistrar = void (*)(TarvoGlobalInstance& globalInstance);
PYX_EXPORT void addGlobalFunctionRegistrar(TarvoGlobalFunctionRegistrar registrar);

} // namespace tarvo::r0main

extern "C" {
PYX_EXPORT int32_t tarvo_c_registerChannel(void* context, const tarvo::r0main::TarvoCChannelRecord* record,
                                           uint64_t* channelId);
PYX_EXPORT int32_t tarvo_c_unregisterChannel(void* context, uint64_t channelId);
PYX_EXPORT int32_t tarvo_c_handleMessage(void* context, const uint64_t* message);
PYX_EXPORT int32_t tarvo_c_processAsyncMessages(void* context, int32_t waitForMessage);
}
