// The events thread "KV Tarvo Events" of a Tarvo server or client: waits on
// its sockets and serves them until it is asked to stop.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/protocol/TarvoLogger.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarvo::impl {

// Implemented by a server or client. Only stopWaitForEvent is called from
// other threads; every beginStopCheck is followed by one endStopCheck on the
// same thread.
class PYX_EXPORT TarvoProcessEventsInterface {
public:
    virtual void onThreadStart() {}
    virtual void processEvents() = 0;
    virtual void waitForEvent() = 0;
    virtual void stopWaitForEvent() = 0;
    virtual void beginStopCheck() {}
    virtual void endStopCheck() {}
    virtual ~TarvoProcessEventsInterface() = default;
};

// Owns the thread; the interface is not owned and must outlive it.
class PYX_EXPORT TarvoProcessEventsThread {
public:
    // Starts the thread and returns without waiting for it to run. name
    // names the log channel ("TcpServerSock", "ServiceClientSock").
    TarvoProcessEventsThread(TarvoProcessEventsInterface* events, const std::string& name);
    TarvoProcessEventsThread(const TarvoProcessEventsThread&) = delete;
    TarvoProcessEventsThread& operator=(const TarvoProcessEventsThread&) = delete;
    // requestStop, then join.
    ~TarvoProcessEventsThread();

    // Waits until the thread has started, then sets the stop flag and wakes
    // the wait; does not join.
    void requestStop();
    bool isFinished();
    // requestStop; then, until the thread has finished, calls
    // processAsyncMessages (the stopping thread's queued messages, which the
    // events thread may wait for) and sleeps 1 ms between calls. A result of
    // E_current_thread_does_not_have_a_message_queue ends the draining. Joins.
    void stopAndDrain(const std::function<tarvo::r0main::TarvoErrorCode()>& processAsyncMessages);

    tarvo::r0main::TarvoLogger logger;

private:
    void run();

    TarvoProcessEventsInterface* interface;
    std::atomic<bool> stopRequested{false};
    std::mutex mutex;
    std::condition_variable condition;
    bool started = false;
    bool finished = false;
    std::thread thread;
};

} // namespace tarvo::impl
