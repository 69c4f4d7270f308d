// Calls to several instances made off the delivering thread, so it never waits for their answers.
#include "tarvo/events/TarvoCallWorker.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace tarvo::r0main {

// Moves work that must wait for answers onto one worker thread and sends groups of calls that are
// awaited together. A request arriving on a marked thread is copied and posted as a job, which
// feeds the copy to the decoder again on the worker; there the same check returns false and the
// handler goes on. Queue and stop flag share one mutex, which is released while a job runs. Each
// call in a group ends with exactly one outcome, settled by who removes it from the pending set.
TarvoCallWorker::~TarvoCallWorker() { stop(); }

bool TarvoCallWorker::post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return false;
    jobs.push_back(std::move(job));
    // Started under the mutex, so two first posts cannot both create the thread; run() blocks on
    // that mutex until this post has returned.
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
    wake.notify_one();
    return true;
}

void TarvoCallWorker::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        wake.notify_one();
    }
    // A job may itself call stop(): a thread cannot join itself, so the join is skipped there.
    if (thread.joinable() && !onWorkerThread())
        thread.join();
}

void TarvoCallWorker::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        // Woken with an empty queue means stopping, so jobs posted before the stop still run.
        if (jobs.empty())
            return;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        // Unlocked so that the job can post further jobs without deadlock.
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job answers its own caller; nothing is left to tell here.
        }
        lock.lock();
    }
}

namespace {
thread_local bool deliveringThread = false;
} // namespace

void markDeliveringThread() { deliveringThread = true; }
bool onDeliveringThread() { return deliveringThread; }

bool redispatchOffDeliveringThread(TarvoCallWorker& worker, TarvoFunctionDecoder& decoder,
                                   const TarvoReceivedRequest& request)
{
    if (!deliveringThread || worker.onWorkerThread())
        return false;
    const uint64_t words = TarvoU64JsonReader::valueSize(request.messageWords);
    // The job runs after this call has returned, so it owns its words; the decoder is only
    // referenced and must outlive the job.
    auto copy = std::make_shared<std::vector<uint64_t>>(request.messageWords, request.messageWords + words);
    // The waiting job counts against the channel that sent it, as a queued message would.
    auto charge = std::make_shared<TarvoQueuedCharge>(words * sizeof(uint64_t));
    if (!worker.post([&decoder, copy, charge] { decoder.tarvoHandleRequest(copy->data()); }))
        throw TarvoErrorExceptionString(E_not_connected, "The instance is shutting down", {});
    return true;
}

namespace {

void storeLocalError(TarvoCallRequest& call, TarvoErrorCode code, const std::string& text)
{
    TarvoU64JsonWriter w;
    tarvo::impl::writeErrorResponse(w, call.requestId, code, text);
    const uint64_t words = TarvoU64JsonReader::valueSize(w.begin);
    auto* copy = new uint64_t[words];
    std::memcpy(copy, w.begin, words * 8);
    // The call owns its response as a new[] array; the exchange hands over the new one and frees
    // any earlier one.
    delete[] call.response.exchange(copy);
}

} // namespace

void callEach(TarvoCallContext& context, const std::vector<std::unique_ptr<TarvoCallRequest>>& calls,
              double timeoutSeconds, const std::function<void(uint64_t)>& abandoned)
{
    using Clock = std::chrono::steady_clock;
    TarvoPendingRequestSet& pending = context.pendingRequests;
    TarvoInterface* send = context.sendInterface.load();
    // Fixed before sending: with a time-out of 5 s and sends that take 2 s, 3 s are left for
    // waiting. A negative time-out counts as 0.
    const auto deadline = Clock::now() +
        std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 0));
    for (const auto& call : calls) {
        call->requestId = context.requestIdBase.load() | context.nextRequestSequence.fetch_add(1);
        // The message was built before its id was known, so the id is patched into its second
        // word.
        call->message.begin[1] = call->requestId;
        call->open.isNotification = false;
        finishRequest(call->open);
        if (!send) {
            storeLocalError(*call, E_not_connected, "Not connected");
            continue;
        }
        // Registered before sending, since the response may arrive on another thread before the
        // send returns.
        pending.insert(call.get());
        try {
            send->tarvoHandleMessage(call->message.begin);
        } catch (const TarvoErrorException& e) {
            pending.erase(call.get());
            // A response that arrived before the send threw is kept.
            if (!call->response.load())
                storeLocalError(*call, e.errorCode, e.getMessage());
        } catch (const std::exception& e) {
            pending.erase(call.get());
            if (!call->response.load())
                storeLocalError(*call, E_internal_error, std::string("Internal error: ") + e.what());
        }
    }
    const auto answered = [&calls] {
        for (const auto& call : calls)
            if (!call->response.load(std::memory_order_acquire))
                return false;
        return true;
    };
    std::unique_lock<std::mutex> lock(pending.responseMutex);
    if (timeoutSeconds > 0)
        pending.responseArrived.wait_until(lock, deadline, answered);
    else
        pending.responseArrived.wait(lock, answered);
    for (const auto& call : calls) {
        if (call->response.load(std::memory_order_acquire))
            continue;
        bool wasWaiting = false;
        {
            std::lock_guard<std::mutex> set(pending.setMutex);
            // Erasing decides the race: whoever removes the call from the set answers it.
            wasWaiting = pending.waitingRequests.erase(call.get()) != 0;
        }
        if (!wasWaiting) {
            // Its response is being handed over right now.
            pending.responseArrived.wait(lock, [&call] { return call->response.load() != nullptr; });
            continue;
        }
        storeLocalError(*call, E_timeout, "No response within the time-out");
        // Released so that the callback does not hold up threads delivering other responses.
        lock.unlock();
        if (abandoned)
            abandoned(call->requestId);
        lock.lock();
    }
}

} // namespace tarvo::r0main
