// TarvoInstanceBreakpoint: the breakpoints clients set on one instance, the
// breakpoint_* functions, the delegates to the owning component, hits with
// their actions and events, and the clean-up of departed clients.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoInstance;
class TarvoInstanceEvent;
struct EventSourceEntry;

// What a component reports about one hit; the record is the service's.
struct PYX_EXPORT BreakpointHit {
    const BreakpointInfo* breakpoint = nullptr;
    uint64_t time = 0;
    uint64_t pc = kTarvoUnset;
    uint64_t pcSpaceId = kTarvoUnset;
};

using SetBreakpointFunction = TarvoErrorCode (*)(void* context, BreakpointInfo& record);
using DeleteBreakpointFunction = TarvoErrorCode (*)(void* context, const BreakpointInfo& record);
using StopOnHitFunction = TarvoErrorCode (*)(void* context, const BreakpointHit& hit);

// The defaults answer E_not_implemented without looking at their arguments.
PYX_EXPORT TarvoErrorCode defaultSetBreakpointFunction(void* context, BreakpointInfo& record);
PYX_EXPORT TarvoErrorCode defaultDeleteBreakpointFunction(void* context, const BreakpointInfo& record);
PYX_EXPORT TarvoErrorCode defaultStopOnHitFunction(void* context, const BreakpointHit& hit);

// (context, function) pairs; the context is not owned and must outlive the delegate.
struct PYX_EXPORT SetBreakpointDelegate {
    void* context = nullptr;
    SetBreakpointFunction function = &defaultSetBreakpointFunction;
    TarvoErrorCode operator()(BreakpointInfo& record) const { return function(context, record); }
};

struct PYX_EXPORT DeleteBreakpointDelegate {
    void* context = nullptr;
    DeleteBreakpointFunction function = &defaultDeleteBreakpointFunction;
    TarvoErrorCode operator()(const BreakpointInfo& record) const { return function(context, record); }
};

struct PYX_EXPORT StopOnHitDelegate {
    void* context = nullptr;
    StopOnHitFunction function = &defaultStopOnHitFunction;
};

// No lock: requests, hits and registry events all run on the thread that
// runs the instance's Tarvo handlers. The instance builder and the hit
// processing use the members below directly; hitEmitter holds the set of
// enabled hit streams.
class PYX_EXPORT TarvoInstanceBreakpoint {
public:
    // Attaches at once when instance is not null; the instance must outlive the service.
    explicit TarvoInstanceBreakpoint(TarvoInstance* instance = nullptr);
    TarvoInstanceBreakpoint(const TarvoInstanceBreakpoint&) = delete;
    TarvoInstanceBreakpoint& operator=(const TarvoInstanceBreakpoint&) = delete;
    // Disables the hit streams still enabled; the model is not told about
    // breakpoints that still exist.
    ~TarvoInstanceBreakpoint();

    // Registers the four breakpoint_* functions; TarvoInternalError when one is registered already.
    void attachTo(TarvoInstance* instance);

    void setSetBreakpointDelegate(void* context, SetBreakpointFunction function) { setDelegate = {context, function}; }
    void setDeleteBreakpointDelegate(void* context, DeleteBreakpointFunction function)
    {
        deleteDelegate = {context, function};
    }
    void setStopOnHitDelegate(void* context, StopOnHitFunction function) { stopDelegate = {context, function}; }

    // The record of a breakpoint in use, or null; valid until the table grows.
    const BreakpointInfo* lookupBreakpoint(uint64_t bptId) const;
    void addBreakpointCondition(const std::string& name, const std::string& type, const std::string& description,
                                const std::vector<std::string>& bptTypes);
    // Asks the delete delegate; on E_ok frees the id (and the action).
    TarvoErrorCode removeBreakpoint(uint64_t bptId);

    // Hits. The hit source is added once (TarvoInternalError on a second call).
    void addBreakpointHitEventSource(TarvoInstanceEvent& eventService);
    static TarvoErrorCode createBreakpointHitStream(void* context, std::unique_ptr<EventStream>& out,
                                                    const EventSourceEntry& source,
                                                    const std::vector<std::string>& fields);
    // True when an event was begun on the hit emitter; the caller finishes and emits it.
    bool beginBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId);
    void notifyCodeBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId);
    void notifyDataBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId, uint64_t accessAddr,
                                 uint64_t accessSize, const std::string& accessRw, const std::vector<uint64_t>& data);
    void notifyRegisterBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId,
                                     const std::string& accessRw, const std::vector<uint64_t>& data);
    // The installed stop delegate, or simulationTime_stop on instance 1
    // unless the breakpoint has dontStop; errors of that call are raised.
    void stopOnHit(const BreakpointHit& hit);

    // Clean-up of the breakpoints of clients that leave the registry.
    void subscribeToInstanceRegistry();
    TarvoErrorCode onInstanceRegistryChanged(uint64_t esId, const TarvoValueMap& fields, uint64_t time,
                                             uint64_t sInstId, bool syncEc, std::string& errorMessage);
    // Deletes the breakpoints of every client that is no longer registered;
    // used while the registry-changed stream could not be had.
    void removeBreakpointsOfDepartedClients();

    void impl_breakpoint_set(TarvoReceivedRequest& request);
    void impl_breakpoint_delete(TarvoReceivedRequest& request);
    void impl_breakpoint_getList(TarvoReceivedRequest& request);
    void impl_breakpoint_getAdditionalConditions(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    std::unique_ptr<TarvoEventEmitter> hitEmitter;
    std::vector<BreakpointInfo> breakpoints;
    std::vector<uint64_t> freeBptIds;
    std::map<uint64_t, BreakpointAction> actions;
    // What each client's breakpoint keeps of its request (instruction set,
    // action, condition names and values), in the bound of all clients' texts.
    std::map<uint64_t, TarvoKeptText> keptTexts;
    std::vector<BreakpointConditionInfo> conditions;
    SetBreakpointDelegate setDelegate;
    DeleteBreakpointDelegate deleteDelegate;
    StopOnHitDelegate stopDelegate;
    TarvoLogger log;
    bool registrySubscribed = false;
    // The registry-changed stream could not be created: retried at each set,
    // departed clients swept by each breakpoint function meanwhile.
    bool registryStreamMissing = false;

private:
    void freeSlot(uint64_t bptId);
    // Refuses interception unless the caller is an instance of this process
    // on an in-process channel.
    void checkInterception(uint64_t callerInstId, const InterceptionParams& params);
    TarvoErrorCode runAction(const BreakpointAction& action);
    void sendResult(TarvoReceivedRequest& request);
};

} // namespace tarvo::r0main
