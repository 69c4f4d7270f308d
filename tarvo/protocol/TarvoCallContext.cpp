// Request ids hold the caller's instance id in their upper half and a
// sequence number in the lower; the waiter sleeps on the pending set.
#include "tarvo/protocol/TarvoCallContext.h"

#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/protocol/TarvoConnectionInterface.h"
#include "tarvo/protocol/TarvoTextBridge.h"
#include "tarvo/protocol/TarvoWaitScope.h"
#include "tarvo/text/TarvoMessageText.h"

#include <chrono>
#include <cstring>

namespace tarvo::r0main {

namespace {

const char* const kNoInstIdText = "Calling instance has no instId yet. instanceRegistry_registerInstance() must be "
                                  "called before calling Tarvo functions.";

uint64_t* copyMessage(const uint64_t* message, uint64_t words)
{
    auto* copy = new uint64_t[words];
    std::memcpy(copy, message, words * 8);
    return copy;
}

uint64_t* localErrorResponse(uint64_t id, TarvoErrorCode code, const char* text)
{
    TarvoU64JsonWriter w;
    w.putWord(u64json::kResponseTag);
    w.putWord(id);
    w.putWord(id >> 32);
    w.putWord(static_cast<uint64_t>(static_cast<int64_t>(code)));
    w.putString(text, std::strlen(text));
    w.begin[0] = u64json::kResponseTag | w.size();
    return copyMessage(w.begin, w.size());
}

} // namespace

TarvoCallRequest::~TarvoCallRequest() { delete[] response.load(); }

void TarvoPendingRequestSet::insert(TarvoCallRequest* request)
{
    std::lock_guard<std::mutex> lock(setMutex);
    waitingRequests.insert(request);
}

std::atomic<void (*)(const TarvoCallRequest*)> TarvoPendingRequestSet::handOverTestHook{nullptr};

bool TarvoPendingRequestSet::erase(TarvoCallRequest* request)
{
    std::lock_guard<std::mutex> lock(setMutex);
    return waitingRequests.erase(request) != 0;
}

size_t TarvoPendingRequestSet::size()
{
    std::lock_guard<std::mutex> lock(setMutex);
    return waitingRequests.size();
}

void TarvoPendingRequestSet::tarvoHandleMessage(const uint64_t* message)
{
    if (u64json::msb8(message[0]) != u64json::kResponseKind)
        throw TarvoInternalError("TarvoPendingRequestSet::tarvoHandleMessage() must only be called with responses.");
    const uint64_t words = TarvoU64JsonReader::valueSize(message);
    const uint64_t id = words >= 2 ? message[1] : ~uint64_t{0};
    TarvoCallRequest* found = nullptr;
    long long pending = 0;
    {
        std::lock_guard<std::mutex> lock(setMutex);
        for (TarvoCallRequest* r : waitingRequests)
            if (r->requestId == id) {
                found = r;
                break;
            }
        if (found)
            waitingRequests.erase(found);
        pending = static_cast<long long>(waitingRequests.size());
    }
    if (!found) {
        // Served notifications are answered with request id 0, and nothing
        // waits for such an answer: warning about each one, as for a stray
        // id, would log a line for every answered notification. Dropped
        // quietly; any other id no request waits for is still reported.
        if (id == 0)
            return;
        TarvoLogger fallback("TarvoPendingRequestSet");
        tarvo_log_warning(logger ? *logger : fallback,
                          "TarvoPendingRequestSet: Received response with request id 0x%016llx but no such request "
                          "is waiting for a response (numPendingRequests=%lld).\n",
                          static_cast<unsigned long long>(id), pending);
        return;
    }
    if (auto hook = handOverTestHook.load(std::memory_order_acquire))
        hook(found);
    // Notified under the lock: a waiter that saw the response takes the lock
    // once before it returns, so the set is not destroyed under this call.
    std::lock_guard<std::mutex> lock(responseMutex);
    found->response.store(copyMessage(message, words), std::memory_order_release);
    responseArrived.notify_all();
}

void decodeResponse(TarvoCallRequest& request)
{
    const uint64_t* r = request.response.load(std::memory_order_acquire);
    const uint64_t n = r[0] & u64json::kLow48;
    if (n <= 4)
        throw TarvoErrorU64JsonEncodingError("Out of data.");
    if (u64json::msb8(r[0]) != u64json::kResponseKind)
        throw TarvoErrorTypeMismatch("Expected response.", "", E_type_mismatch);
    if (((r[0] >> 48) & 0xFF) != 0x20)
        throw TarvoErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    const auto code = static_cast<TarvoErrorCode>(static_cast<int32_t>(static_cast<uint32_t>(r[3])));
    request.errorCode = code;
    TarvoU64JsonReader reader(r + 4, r + n);
    if (code != 0) {
        reader.readString(request.errorMessage);
        if (!reader.atEnd()) {
            const TarvoU64JsonReader extent = reader.getValueExtent();
            request.errorDataBegin = extent.pos;
            request.errorDataEnd = extent.end;
        }
        return;
    }
    const TarvoU64JsonReader extent = reader.getValueExtent();
    request.resultBegin = extent.pos;
    request.resultEnd = extent.end;
}

void TarvoCallContext::awaitHandOver(TarvoCallRequest& request)
{
    std::unique_lock<std::mutex> lock(pendingRequests.responseMutex);
    pendingRequests.responseArrived.wait(lock, [&] { return request.response.load(std::memory_order_acquire); });
}

bool TarvoCallContext::waitForResponse(TarvoCallRequest& request, double timeoutSeconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    auto answered = [&request] { return request.response.load(std::memory_order_acquire) != nullptr; };
    // The called instance may have to change things before it answers (a
    // synchronous event's receiver does): the queue this thread serves
    // meanwhile runs its requests, and the answer once they have run.
    TarvoWaitScope awaitedInstance(request.message.size() >= 3 ? request.message.begin[2] : ~uint64_t{0},
                                   TarvoWaitKind::peerAnswer, request.requestId);
    while (!answered()) {
        if (Clock::now() >= deadline) {
            // A receiving thread may have taken the request out of the set
            // already and be about to store its response: only a request
            // still in the set can be given up.
            if (pendingRequests.erase(&request))
                return false;
            awaitHandOver(request);
            break;
        }
        const TarvoErrorCode rc =
            connection ? connection->processQueuedMessages(true) : E_current_thread_does_not_have_a_message_queue;
        // Looping for as long as the queue answers E_ok, which the engine's
        // does every 10 ms whatever arrives, a thread with a queue
        // would never reach its time-out. Each turn looks at the deadline.
        if (rc == E_ok)
            continue;
        if (rc != E_current_thread_does_not_have_a_message_queue)
            throw TarvoErrorException(rc);
        std::unique_lock<std::mutex> lock(pendingRequests.responseMutex);
        pendingRequests.responseArrived.wait_until(lock, deadline, answered);
    }
    // The thread that stored the response may still be notifying under the lock.
    std::lock_guard<std::mutex> settle(pendingRequests.responseMutex);
    return true;
}

double TarvoCallContext::effectiveTimeout(double timeoutSeconds) const
{
    double t = timeoutSeconds > 0 ? timeoutSeconds : defaultTimeoutSeconds;
    if (!(t > 0))
        t = kDefaultCallTimeoutSeconds;
    return t < kMaxCallTimeoutSeconds ? t : kMaxCallTimeoutSeconds;
}

double TarvoCallContext::synchronousCallbackTimeout() const
{
    const double own = effectiveTimeout(0);
    const double transport =
        static_cast<double>(tarvo_getenvU64(kSyncEventTimeoutVariable, kDefaultSyncEventTimeoutMs)) / 1000 + 1;
    return own > transport ? own : transport;
}

bool TarvoCallContext::callFunction(TarvoCallRequest& request, bool throwOnError, double timeoutSeconds)
{
    TarvoInterface* send = sendInterface.load();
    if (!request.expectsResponse) {
        finishRequest(request.open);
        if (send)
            send->tarvoHandleMessage(request.message.begin);
        return false;
    }
    if (!request.response.load(std::memory_order_acquire)) {
        const uint32_t seq = nextRequestSequence.fetch_add(1);
        const uint64_t base = requestIdBase.load();
        request.requestId = base | seq;
        if (request.message.size() < 3)
            throw TarvoInternalError("TarvoCallContext::callFunction() called without a request message");
        request.message.begin[1] = request.requestId;
        request.open.isNotification = false;
        finishRequest(request.open);
        if ((base >> 32) == 0xE0000000u || !send) {
            request.response.store(localErrorResponse(request.requestId, E_not_connected, kNoInstIdText),
                                   std::memory_order_release);
        } else {
            pendingRequests.insert(&request);
            bool answered = false;
            try {
                send->tarvoHandleMessage(request.message.begin);
                answered = waitForResponse(request, effectiveTimeout(timeoutSeconds));
            } catch (...) {
                // Not in the set any more means a receiving thread is storing
                // the response: the request must outlive that.
                if (!pendingRequests.erase(&request))
                    awaitHandOver(request);
                throw;
            }
            if (!answered)
                throw TarvoErrorExceptionString(E_timeout, "No response within the time-out", {});
        }
    }
    decodeResponse(request);
    if (request.errorCode == 0)
        return true;
    const uint64_t* m = request.message.begin;
    uint64_t targetId = 0;
    if (request.message.size() >= 3 && u64json::msb4(m[0]) == u64json::kMessageMsb4)
        targetId = m[2];
    TarvoLogger fallback;
    const TarvoLogger& log = logger ? *logger : fallback;
    TarvoErrorExceptionRequest error(request, log.name, tarvo_log_instance_name(log, targetId));
    if (throwOnError)
        throw error;
    lastErrorText = error.toString();
    return false;
}

TarvoErrorExceptionRequest::TarvoErrorExceptionRequest(const TarvoCallRequest& request, std::string callerName,
                                                       std::string targetName)
    : TarvoErrorExceptionString(request.errorCode, request.errorMessage, {}), callerInstanceName(std::move(callerName)),
      targetInstanceName(std::move(targetName))
{
    if (request.errorDataBegin)
        data = textbridge::annotated(request.errorDataBegin,
                                     static_cast<uint64_t>(request.errorDataEnd - request.errorDataBegin));
    requestMessage.assign(request.message.begin, request.message.end);
}

const char* TarvoErrorExceptionRequest::getClassName() const { return "TarvoErrorExceptionRequest"; }

std::string TarvoErrorExceptionRequest::getCall() const
{
    if (requestMessage.empty())
        return "(no message)";
    const uint64_t* words = requestMessage.data();
    const uint64_t count = requestMessage.size();
    if (TarvoU64JsonReader::valueSize(words) > count)
        throw TarvoErrorU64JsonEncodingError("Out of data.");
    TarvoReceivedRequest received(words);
    std::string text = received.isNotification() ? "Notification:" : "";
    text += callerInstanceName + "->" + targetInstanceName + "." + received.method + "(";
    const uint64_t methodWords = TarvoU64JsonReader::valueSize(words + 3);
    const uint64_t paramsAt = 3 + methodWords;
    if (paramsAt >= count || TarvoU64JsonReader::valueSize(words + paramsAt) > count - paramsAt)
        throw TarvoErrorU64JsonEncodingError("Out of data.");
    const std::string params =
        messageToString(words + paramsAt, TarvoU64JsonReader::valueSize(words + paramsAt), annotatedText);
    if (params.size() >= 2)
        text += params.substr(1, params.size() - 2);
    return text + ")";
}

} // namespace tarvo::r0main
