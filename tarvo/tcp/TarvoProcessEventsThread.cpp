// The stop request is ordered after the thread's start, so a thread stopped
// right after its creation still starts, sees the flag and ends.
#include "tarvo/tcp/TarvoProcessEventsThread.h"

#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/events/TarvoCallWorker.h"

#include <chrono>

namespace tarvo::impl {

using namespace tarvo::r0main;

TarvoProcessEventsThread::TarvoProcessEventsThread(TarvoProcessEventsInterface* events, const std::string& name)
    : interface(events)
{
    tarvo_logger_init(logger, name);
    // Assigned last, since run may use the logger and the other members at once.
    thread = std::thread([this] { run(); });
}

TarvoProcessEventsThread::~TarvoProcessEventsThread()
{
    requestStop();
    if (thread.joinable())
        thread.join();
}

void TarvoProcessEventsThread::run()
{
    tarvo_setThreadName("KV Tarvo Events");
    // Answers of its peers arrive only through this thread.
    tarvo::r0main::markDeliveringThread();
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
        // Runs with the mutex held, so an override that calls requestStop or isFinished on this
        // object would deadlock.
        interface->onThreadStart();
    }
    condition.notify_all();
    for (;;) {
        interface->beginStopCheck();
        if (stopRequested.load())
            break;
        interface->waitForEvent();
        interface->endStopCheck();
        interface->processEvents();
    }
    // The break above leaves a beginStopCheck open; this closes the pair.
    interface->endStopCheck();
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
}

void TarvoProcessEventsThread::requestStop()
{
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return started; });
    // A repeated call, such as the destructor's after stopAndDrain, stops here and wakes nothing.
    if (stopRequested.load())
        return;
    interface->beginStopCheck();
    // Set before the wake: a thread woken first could find the flag still false and wait again.
    stopRequested = true;
    interface->stopWaitForEvent();
    interface->endStopCheck();
}

bool TarvoProcessEventsThread::isFinished()
{
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

// Polls instead of joining at once, because a blocked join could not run the messages the events
// thread may be waiting for.
void TarvoProcessEventsThread::stopAndDrain(const std::function<TarvoErrorCode()>& processAsyncMessages)
{
    requestStop();
    while (!isFinished()) {
        if (processAsyncMessages() == E_current_thread_does_not_have_a_message_queue)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // finished is set shortly before run returns, so the join is still needed.
    if (thread.joinable())
        thread.join();
}

} // namespace tarvo::impl
