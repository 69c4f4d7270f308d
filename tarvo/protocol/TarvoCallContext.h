// Synchronous calls: request ids, the set of requests waiting for their
// response, the hand-over of a response and its decoding.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/protocol/TarvoInterface.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoConnectionInterface;

// A request with the state of its synchronous call.
class PYX_EXPORT TarvoCallRequest : public TarvoRequest {
public:
    TarvoCallRequest() = default;
    ~TarvoCallRequest();

    std::atomic<uint64_t*> response{nullptr};
    const uint64_t* resultBegin = nullptr;
    const uint64_t* resultEnd = nullptr;
    const uint64_t* errorDataBegin = nullptr;
    const uint64_t* errorDataEnd = nullptr;
    TarvoErrorCode errorCode = E_no_response_yet;
    std::string errorMessage;
    bool expectsResponse = true;
    uint64_t requestId = ~uint64_t{0};
};

class PYX_EXPORT TarvoPendingRequestSet : public TarvoInterface {
public:
    // Takes responses only; an id that nobody waits for is logged and dropped.
    void tarvoHandleMessage(const uint64_t* message) override;
    void insert(TarvoCallRequest* request);
    // False when the request was no longer waiting: a receiving thread has
    // taken it and is handing its response over.
    bool erase(TarvoCallRequest* request);
    size_t size();

    // Test seam: called between taking a request out of the set and storing
    // its response, so tests can hold that window open. Null in production.
    static std::atomic<void (*)(const TarvoCallRequest*)> handOverTestHook;

    // Lock order: responseMutex and setMutex are leaves and never held
    // together: setMutex guards waitingRequests, responseMutex the hand-over
    // of a response to its waiter (and responseArrived).
    std::condition_variable responseArrived;
    std::mutex responseMutex;
    std::mutex setMutex;
    std::set<TarvoCallRequest*> waitingRequests;
    TarvoLogger* logger = nullptr;
};

inline constexpr uint64_t kNoInstanceIdBase = 0xE000000000000000ull;

// Milliseconds a synchronous callback over TCP waits for its answer before
// the transport closes the connection, and its default.
inline constexpr const char* kSyncEventTimeoutVariable = "TARVO_TCP_SYNC_EVENT_TIMEOUT";
inline constexpr uint64_t kDefaultSyncEventTimeoutMs = 60000;

class PYX_EXPORT TarvoCallContext {
public:
    // True when the response carried a result. Every call ends at its
    // time-out with E_timeout: timeoutSeconds, or defaultTimeoutSeconds when
    // it is not above 0 (the channel going away ends the wait earlier, with
    // E_not_connected). Without a time-out a peer that stays connected and
    // never answers would hold the calling thread for good.
    bool callFunction(TarvoCallRequest& request, bool throwOnError, double timeoutSeconds = 0);

    TarvoConnectionInterface* connection = nullptr;
    std::atomic<TarvoInterface*> sendInterface{nullptr};
    TarvoPendingRequestSet pendingRequests;
    std::string lastErrorText;
    std::atomic<uint32_t> nextRequestSequence{0};
    std::atomic<uint64_t> requestIdBase{kNoInstanceIdBase};
    TarvoLogger* logger = nullptr;
    static constexpr double kDefaultCallTimeoutSeconds = 60;
    // Longer time-outs are cut to this, so the deadline stays representable.
    static constexpr double kMaxCallTimeoutSeconds = 1e9;
    // Used when a call passes no time-out of its own; a value not above 0
    // stands for kDefaultCallTimeoutSeconds.
    double defaultTimeoutSeconds = kDefaultCallTimeoutSeconds;

    // The time-out of a synchronous callback (an event, an event buffer's
    // content) made through this context: the call's own, but never
    // shorter than the synchronous-event time-out of the TCP transport
    // (kSyncEventTimeoutVariable) and a second. Over TCP the transport
    // ends that wait (it closes the connection, and the waiter is answered
    // E_not_connected); ended here first, the emitter would give up while
    // the transport still waits, and the answer that came in time would be
    // dropped as stray. The environment is read at every call.
    double synchronousCallbackTimeout() const;

private:
    // False when the time-out passed and the request was taken out of the set.
    // Between looks it lets the thread serve its queue: processQueuedMessages
    // must return within a short bound (the engine waits at most 10 ms for a
    // message) whether or not it served anything, since the deadline is only
    // checked when it returns.
    bool waitForResponse(TarvoCallRequest& request, double timeoutSeconds);
    void awaitHandOver(TarvoCallRequest& request);
    double effectiveTimeout(double timeoutSeconds) const;
};

struct PYX_EXPORT SimulationTimeObject {
    uint64_t ticks = 0;
    uint64_t tickHz = 0;
    bool running = false;
};

// The typed client calls; each returns the response's error code (or raises
// with throwOnError). Outputs change only when a result arrived.
struct PYX_EXPORT TarvoCallHandle {
    TarvoCallContext* callContext = nullptr;
    bool throwOnError = true;

    bool call(TarvoCallRequest& request) const { return callContext->callFunction(request, throwOnError); }

    TarvoErrorCode tcpServer_getPort(uint16_t& port) const;
    TarvoErrorCode instanceRegistry_getList(std::vector<InstanceInfo>& list, const std::string& prefix,
                                            bool getProperties) const;
    TarvoErrorCode instanceRegistry_getList(TarvoCallRequest& request, std::vector<InstanceInfo>& list,
                                            const std::string& prefix, bool getProperties) const;
    TarvoErrorCode eventStream_destroy(uint64_t instId, uint64_t esId) const;
    TarvoErrorCode event_getEventSource(uint64_t instId, EventSourceInfo& source, const std::string& name) const;
    TarvoErrorCode simulationTime_get(uint64_t instId, SimulationTimeObject& time) const;
    TarvoErrorCode eventStream_create(TarvoCallRequest& request, uint64_t instId, uint64_t& esId, uint64_t evSrcId,
                                      uint64_t ecInstId, const std::vector<std::string>* fields,
                                      const std::string& ecFunc, bool counter, uint64_t startVal,
                                      const EventCounterMode* counterMode, bool disable, bool syncEc,
                                      const std::map<std::string, TarvoValue>* options, uint64_t minEsId,
                                      bool isProxy) const;
    // The same with a request of its own; ecFunc is the characters [ecFuncBegin, ecFuncEnd).
    TarvoErrorCode eventStream_create(uint64_t instId, uint64_t& esId, uint64_t evSrcId, uint64_t ecInstId,
                                      const std::vector<std::string>* fields, const char* ecFuncBegin,
                                      const char* ecFuncEnd, bool counter, uint64_t startVal,
                                      const EventCounterMode* counterMode, bool disable, bool syncEc,
                                      const std::map<std::string, TarvoValue>* options, uint64_t minEsId,
                                      bool isProxy) const;
    TarvoErrorCode resource_write(TarvoCallRequest& request, uint64_t instId, std::vector<uint64_t>& errors,
                                  const std::vector<uint64_t>& rscIds, const std::vector<uint64_t>& data,
                                  const std::vector<std::string>* strings) const;
};

// Decodes request.response into errorCode, result and error data.
PYX_EXPORT void decodeResponse(TarvoCallRequest& request);

// An error response together with the request that caused it.
class PYX_EXPORT TarvoErrorExceptionRequest : public TarvoErrorExceptionString {
public:
    TarvoErrorExceptionRequest(const TarvoCallRequest& request, std::string callerName, std::string targetName);
    std::string getCall() const override;
    const char* getClassName() const override;

    std::vector<uint64_t> requestMessage;
    std::string callerInstanceName;
    std::string targetInstanceName;
};

} // namespace tarvo::r0main
