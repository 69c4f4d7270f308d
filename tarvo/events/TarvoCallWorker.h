// Calls to several instances at once, made off the thread that delivered the
// request: a thread that must read an answer (the TCP events thread among
// them) never waits for it.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoFunctionDecoder.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::r0main {

// One thread that runs jobs in the order posted; it starts with the first job.
class PYX_EXPORT TarvoCallWorker {
public:
    TarvoCallWorker() = default;
    TarvoCallWorker(const TarvoCallWorker&) = delete;
    TarvoCallWorker& operator=(const TarvoCallWorker&) = delete;
    ~TarvoCallWorker();

    // False once stopping: the job is not run.
    bool post(std::function<void()> job);
    // Runs what is queued, then joins; later posts are refused.
    void stop();
    bool onWorkerThread() const { return std::this_thread::get_id() == thread.get_id(); }

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;
};

// A thread that delivers answers (a transport's events thread) marks itself:
// a handler running there that must wait for an answer moves to a worker
// instead, since the answer could only arrive through that same thread.
PYX_EXPORT void markDeliveringThread();
PYX_EXPORT bool onDeliveringThread();

// Runs request again through the decoder on worker when this is a delivering
// thread (a copy of its words; the decoder answers errors); true when posted.
// False on any other thread: the caller goes on at once. A worker that stops
// refuses the job, and the caller's E_not_connected answers the request.
PYX_EXPORT bool redispatchOffDeliveringThread(TarvoCallWorker& worker, TarvoFunctionDecoder& decoder,
                                              const TarvoReceivedRequest& request);

// Sends every call, then waits until each has its response or the time-out
// (counted once, from the first send) has passed. Afterwards every call holds
// a response: the peer's, or a local E_timeout / send error; abandoned is told
// the request id of each call that timed out. timeoutSeconds 0 waits forever.
PYX_EXPORT void callEach(TarvoCallContext& context, const std::vector<std::unique_ptr<TarvoCallRequest>>& calls,
                         double timeoutSeconds, const std::function<void(uint64_t)>& abandoned);

} // namespace tarvo::r0main
