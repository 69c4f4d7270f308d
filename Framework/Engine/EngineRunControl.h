// The engine's run control: the queue of work for the simulation thread, the
// synchronous threads, the host gate, and the start step and host reports
// that decide when the simulation runs.
#pragma once

#include "Framework/Engine/AsyncEvents.h"
#include "interfaces/xoba/XOBAReturn.h"
#include "tarvo/core/TarvoErrorCode.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq {
class Runnable;
}
namespace vq::v1_scheduler {
class SchedulerCallback;
}

namespace pyx {

class SimulationEngine;

class EngineRunControl {
public:
    EngineRunControl(SimulationEngine& engine, const std::string& queueText);
    EngineRunControl(const EngineRunControl&) = delete;
    EngineRunControl& operator=(const EngineRunControl&) = delete;
    // Events still queued are rejected.
    ~EngineRunControl();

    const char* queueText() const { return queueName.c_str(); }

    // Thread marshalling. An event is held while the simulation thread waits
    // in the middle of an instruction or of another event, unless its reach
    // says it changes nothing or ends that wait.
    void postEvent(vq::AsyncEvent* event, EventReach reach = EventReach::Changes, uint64_t caller = 0);
    // A Tarvo message of that class and caller, in the order of the
    // connection it came over.
    void postMessage(TarvoMessageAsyncEvent* message, EventReach reach, uint64_t caller);
    void runOnSimulationThread(std::function<void()> fn);
    // A stop of the run: not held by a wait in progress.
    void runStopOnSimulationThread(std::function<void()> fn);
    // Under the simulation-state lock. Serves the whole queue, except inside
    // a queued event, where it serves as processPendingMessages does.
    void processDebug();
    void processDebug(bool reject);
    // For a thread that waits (a call waiting for its answer, a semihosting
    // call waiting for input): while the simulation runs (the thread is in
    // the middle of an instruction) or inside a queued event, only the
    // events that change nothing or end a wait are served; the others stay
    // queued, in order, for the next processDebug between instructions.
    // Once a stop or the end step came, it rejects what is queued and
    // answers E_operation_interrupted, which ends the wait.
    tarvo::r0main::TarvoErrorCode processPendingMessages(bool wait);
    // A response was handed to its waiter: a thread waiting in
    // processPendingMessages looks again at once.
    void wakeQueueWait();
    // Whether an answer that arrives over the connection whose transport
    // keeps account (its queued-bytes account) must wait in the queue: true
    // while an earlier message of that connection is queued or being served.
    // No earlier message can be queued later (the connection's one reading
    // thread delivers in order), so false lets the caller hand it over at once.
    bool answerWaitsForItsConnection(const std::shared_ptr<void>& account);
    bool isSynchronousThread();
    // A wait held a change that the queue has not served since.
    bool changesWaitForBoundary() const { return heldForBoundary.load(std::memory_order_relaxed); }
    // Called on the waiting thread each time a wait holds a change, after
    // the flag above is set: a core model ends its quantum there instead of
    // asking at every instruction. A listener only marks its own state; it
    // must not call back into the engine. The id removes it.
    uint64_t addHeldChangeListener(std::function<void()> fn);
    void removeHeldChangeListener(uint64_t id);
    void registerSynchronousThread(std::thread::id threadId);
    bool mustDeferToSimulationThread();
    // The elaborating thread becomes the simulation thread.
    void connectThreadCheck(const char* text);
    std::thread::id simulationThread() const { return m_simulationThread; }

    // The simulation-started flag, under the queue lock.
    void setSimulationStarted(bool started);
    bool exchangeSimulationStarted(bool started);

    // Host gate: other threads (Tarvo events and call workers, debuggers)
    // reach the scheduler and sim control only under hostMutex and only
    // until the end step or destruction begins; releaseHost() waits for a
    // call in progress, so the host may go once it returns.
    void wakeForEvent();
    // A scheduler callback from another thread, through the gate: false
    // once the host is released (nothing was added).
    bool addHostCallback(vq::v1_scheduler::SchedulerCallback* cb);
    void releaseHost();
    bool hostSimulationRunning();

    // The start step and the host's reports.
    void start();
    void notify_running();
    void notify_stopped();
    void notify_idle();

    // The XOBA execution port's queue-side behaviours.
    mdlapi::XOBAReturn_t xobaExecPortReset(unsigned int level);
    mdlapi::XOBAReturn_t xobaExecPortRunRunnable(vq::Runnable& runnable);
    bool xobaExecPortGetProxyingOK();

private:
    // The connection an event came over: its transport's account of queued
    // bytes, or (without one: an in-process caller) its caller; neither: an
    // event no client sent.
    struct Connection {
        std::shared_ptr<void> account;
        uint64_t caller = 0;
        bool known() const { return account || caller != 0; }
        bool operator==(const Connection& o) const
        {
            return account || o.account ? account == o.account : caller == o.caller;
        }
    };
    struct QueuedEvent {
        std::unique_ptr<vq::AsyncEvent, RejectEvent> event;
        EventReach reach = EventReach::Changes;
        // The Tarvo caller; 0: none.
        uint64_t caller = 0;
        // Whose requests keep their order.
        Connection connection;
        // The same event when it is a Tarvo message.
        TarvoMessageAsyncEvent* message = nullptr;
    };
    void enqueue(std::unique_ptr<vq::AsyncEvent, RejectEvent> event, EventReach reach = EventReach::Changes,
                 uint64_t caller = 0);
    void enqueue(QueuedEvent entry);
    void postEntry(QueuedEvent entry);
    // Runs or rejects what the queue holds; held ones stay unless everything
    // is served.
    void drain(bool reject, bool duringWait);
    // During a wait: the held messages whose channel or caller went are
    // taken out and disposed of (their bytes no longer count).
    void dropDeparted();
    // A stop was requested or the end step ran: nothing runs any more.
    bool stopping() const;
    // The channel of an instance one of this thread's waits is for, and how
    // deep that wait lies (TarvoWaitScope::depth).
    struct AwaitedChannel {
        std::shared_ptr<void> channel;
        size_t depth = 0;
        uint64_t scope = 0;
    };
    // Looked up without the queue lock (the registry takes its own).
    std::vector<AwaitedChannel> awaitedChannels() const;
    // Under m_queueMutex: whether a drain during a wait would take anything.
    bool servableDuringWaitLocked(const std::vector<AwaitedChannel>& awaited) const;
    // Under m_queueMutex, on the waiting thread: the connections that take
    // part in a wait (the wait is for one of their instances, by the id a
    // request names or by the channel its caller was registered over, or for
    // an answer they sent, or they sent what ends a semihosting wait). All
    // their requests run during it, in their order. A connection whose
    // request is being served takes part only in the waits inside that
    // request: those around it wait for the request to end.
    std::vector<Connection> takingPartLocked(const std::vector<AwaitedChannel>& awaited) const;
    // Under m_queueMutex: how deep the wait was in which the connection's
    // innermost request now being served began (0: none is, or it began
    // outside every wait). Only waits deeper than that count for it.
    size_t servedAtDepthLocked(const Connection& connection) const;
    bool inProgressLocked(const Connection& connection) const;
    // Whether the entry runs during a wait, on the waiting thread; a held
    // entry holds the later ones of its connection (added to blocked), and
    // a connection whose request is in progress (waiting in turn) runs no
    // later one unless it takes part.
    bool runsDuringWait(const QueuedEvent& entry, const std::vector<Connection>& taking,
                        std::vector<Connection>& blocked) const;

    SimulationEngine& engine;
    // Threads whose calls need no marshalling; the creating thread first.
    std::vector<std::thread::id> m_synchronousThreads;
    std::thread::id m_simulationThread;
    // True from the start of debugging, false while a XOBA reset runs.
    bool m_simulationStarted = false;
    std::deque<QueuedEvent> queue;
    // Set under m_queueMutex by wakeQueueWait, taken by the next queue wait:
    // a response handed over just before the wait began still ends it.
    bool m_responseArrived = false;
    // Queued events running now (nested when one waits and serves others);
    // changed only by the thread that holds simStateMutex.
    std::atomic<int> eventDepth{0};
    // Set by a drain during a wait that left a change queued, cleared by a
    // drain that served everything.
    std::atomic<bool> heldForBoundary{false};
    // Under heldListenersMutex.
    std::vector<std::pair<uint64_t, std::function<void()>>> heldListeners;
    uint64_t nextHeldListener = 1;
    // Under m_queueMutex: the connections of the queued events running now,
    // innermost last, each with the depth of the wait it began in.
    struct Running {
        Connection connection;
        size_t depth = 0;
    };
    std::vector<Running> inProgress;
    // Under m_queueMutex: the connections found taking part in a wait of
    // the draining thread (TarvoWaitScope::serial) and how deep it lies.
    // They go on taking part once the requests that showed it have run: a
    // registration, say, names no instance of its connection.
    struct Joined {
        Connection connection;
        uint64_t scope = 0;
        size_t depth = 0;
    };
    mutable std::vector<Joined> joined;
    std::string queueName;
    bool hostReleased = false;

    // Lock order, outermost first:
    //   simStateMutex (recursive; held while queued work runs, by a runnable
    //     that runs at once on a debugger's thread, and by the host reports)
    //   -> a waitable event's own mutex (held while its work runs)
    //   -> m_queueMutex (the queue, m_simulationStarted and the marshalling
    //     decisions; never held while queued work runs)
    //   -> hostMutex (leaf: the host's running query and wake-up; other
    //     threads reach the host only under it, until releaseHost)
    // syncThreadsMutex is a leaf, taken with or without any of the others;
    // so is heldListenersMutex.
    std::recursive_mutex simStateMutex;
    std::mutex m_queueMutex;
    std::condition_variable m_queueCondition;
    std::mutex hostMutex;
    std::mutex syncThreadsMutex;
    std::mutex heldListenersMutex;
};

} // namespace pyx
