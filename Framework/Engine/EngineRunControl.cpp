// The engine's run control: marshalling onto the simulation thread, the
// host gate, the start step and the host's run and stop reports.
#include "Framework/Engine/EngineRunControl.h"
#include "Framework/Engine/EngineReport.h"

#include "Framework/Engine/EngineTarvoServices.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxTrace.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "tarvo/protocol/TarvoWaitScope.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <typeinfo>

namespace pyx {

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = kEngineSource;

#define ENGINE_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

// A queued call that runs once and deletes itself.
class FunctionEvent : public vq::AsyncEvent {
public:
    explicit FunctionEvent(std::function<void()> work) : fn(std::move(work)) {}
    uint32_t run() override
    {
        fn();
        delete this;
        return 0;
    }
    void reject() override { delete this; }

private:
    std::function<void()> fn;
};

} // namespace

EngineRunControl::EngineRunControl(SimulationEngine& e, const std::string& text)
    : engine(e), m_simulationThread(std::this_thread::get_id()), queueName(text)
{
    m_synchronousThreads.push_back(m_simulationThread);
}

EngineRunControl::~EngineRunControl() = default;

// Callers hold m_queueMutex.
void EngineRunControl::enqueue(std::unique_ptr<vq::AsyncEvent, RejectEvent> event, EventReach reach, uint64_t caller)
{
    queue.push_back(QueuedEvent{std::move(event), reach, caller});
}

void EngineRunControl::setSimulationStarted(bool started)
{
    std::lock_guard<std::mutex> l(m_queueMutex);
    m_simulationStarted = started;
}

bool EngineRunControl::exchangeSimulationStarted(bool started)
{
    std::lock_guard<std::mutex> l(m_queueMutex);
    const bool was = m_simulationStarted;
    m_simulationStarted = started;
    return was;
}

bool EngineRunControl::isSynchronousThread()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> l(syncThreadsMutex);
    return std::find(m_synchronousThreads.begin(), m_synchronousThreads.end(), self) != m_synchronousThreads.end();
}

void EngineRunControl::registerSynchronousThread(std::thread::id threadId)
{
    std::lock_guard<std::mutex> l(syncThreadsMutex);
    m_synchronousThreads.push_back(threadId);
}

bool EngineRunControl::mustDeferToSimulationThread()
{
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        // "Host not running" is the busy flag callers test.
        // After the end step the host may be gone: not idle, and not asked.
        const bool idle = !engine.m_ended && !engine.m_stopRequested && engine.m_resetDone && !hostSimulationRunning();
        if (idle)
            return false;
    }
    return !isSynchronousThread();
}

tarvo::r0main::TarvoErrorCode EngineRunControl::processPendingMessages(bool wait)
{
    if (!isSynchronousThread())
        return tarvo::r0main::E_current_thread_does_not_have_a_message_queue;
    // Not the whole queue is processed here. The threads that
    // pump it this way wait in the middle of something: a synchronous
    // event's call or a semihosting call of an instruction in progress, or a
    // queued request being served. A second client's PC write or checkpoint
    // restore served there would land between the core's fetch and its PC
    // update. While the simulation runs, or inside a queued event, only what
    // changes nothing or ends the wait is served (reads, the answers a
    // semihosting call waits for, stops), and what the instance the wait is
    // for asks (runsDuringWait); the rest waits in order for the
    // next processing between instructions, which the scheduler callback
    // requested when it was queued. A host that pumps at a stopped point
    // still gets everything.
    bool duringWait = false;
    {
        std::lock_guard<std::recursive_mutex> state(simStateMutex);
        duringWait = eventDepth.load() > 0 || hostSimulationRunning();
    }
    // Without marshalling, messages are delivered where they arrive and never
    // reach the queue: a wait for a queued event would never end
    // (a hang). What there is is processed, and the answer says that this
    // thread has no queue to wait on.
    if (wait && (!engine.m_marshalling || engine.m_singleThreaded)) {
        std::lock_guard<std::recursive_mutex> state(simStateMutex);
        drain(false, duringWait);
        return stopping() ? tarvo::r0main::E_operation_interrupted
                          : tarvo::r0main::E_current_thread_does_not_have_a_message_queue;
    }
    if (wait && !stopping()) {
        // Not a wait until an event is queued: a response comes without the
        // queue (responses are handed over at once), so a caller waiting for
        // one would wait forever. Bounded: the caller looks again, and
        // keeps its own time-out. Held events do not end the wait early; a
        // response handed over does (wakeQueueWait), or each answer to a
        // synchronous event would cost the whole bound.
        std::unique_lock<std::mutex> l(m_queueMutex);
        m_queueCondition.wait_for(l, std::chrono::milliseconds(10), [this, duringWait] {
            return m_responseArrived || (duringWait ? servableDuringWaitLocked() : !queue.empty());
        });
        m_responseArrived = false;
    }
    std::lock_guard<std::recursive_mutex> state(simStateMutex);
    drain(false, duringWait);
    // Not E_ok once a stop or the end step came: everything queued is
    // rejected from then on, so what the waiting thread waits for (a peer's
    // answer to a synchronous event, say) could only end its wait at its
    // time-out, and one Ctrl+C would take up to a minute to end the run. The
    // wait's caller ends at once with this code.
    return stopping() ? tarvo::r0main::E_operation_interrupted : tarvo::r0main::E_ok;
}

void EngineRunControl::wakeQueueWait()
{
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        m_responseArrived = true;
    }
    m_queueCondition.notify_all();
}

bool EngineRunControl::stopping() const { return engine.m_ended || engine.m_stopRequested; }

// The thread that starts the elaboration becomes the simulation thread, and
// is also registered as synchronous: otherwise its own calls would be
// marshalled onto itself and wait for themselves.
void EngineRunControl::connectThreadCheck(const char* text)
{
    const std::thread::id self = std::this_thread::get_id();
    if (self == m_simulationThread)
        return;
    ENGINE_TRACE("%s", text);
    m_simulationThread = self;
    if (!isSynchronousThread())
        registerSynchronousThread(self);
}

void EngineRunControl::start()
{
    engine.notifySimPhase(TARVO_SIM_PHASE_INITIAL_RESET_LEAVE);
    engine.notifySimPhase(TARVO_SIM_PHASE_START_OF_SIMULATION);
    for (auto& [name, evs] : engine.m_subsystems)
        if (!engine.m_stopRequested)
            evs->loadPendingApplicationsAndData();
    if (engine.checkpoint.restoreRequested())
        engine.restoreCheckpoints();
    engine.applyBreakpoints();
    engine.applyStartPCs();
    engine.startDebug();
    // Runnables may run at once whenever the started simulation is stopped.
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        m_simulationStarted = true;
    }
    engine.initCpuTimeLimits();
    engine.initStatistics();
    if (engine.isDebugEnabled() && !engine.debug.runsSimulation())
        return;
    if (engine.getCycleLimit() != 0)
        engine.startCycleLimitedRun();
    else
        engine.xobaExecPortRun();
    if (!engine.m_quiet && engine.m_validation) {
        std::cout << "Simulation is started\n" << std::flush;
    }
}

void EngineRunControl::notify_running()
{
    ENGINE_TRACE("notify_running()");
    // Waits for a runnable that runs at once on a debugger's thread.
    std::lock_guard<std::recursive_mutex> state(simStateMutex);
    if (!engine.xobaExecPort.callbackModeChangeRun.isUnbound())
        engine.xobaExecPort.callbackModeChangeRun();
    if (engine.tarvoServices)
        engine.tarvoServices->simulationTimeChanged();
}

void EngineRunControl::notify_stopped()
{
    ENGINE_TRACE("notify_stopped()");
    std::lock_guard<std::recursive_mutex> state(simStateMutex);
    if (!engine.xobaExecPort.callbackModeChangeStop.isUnbound())
        engine.xobaExecPort.callbackModeChangeStop();
    if (engine.tarvoServices)
        engine.tarvoServices->simulationTimeChanged();
    if (engine.isDebugEnabled())
        return;
    if (engine.debug.hasDebugClients())
        return;
    if (engine.getCycleLimit() != 0) {
        pyx_report_handler_if* h = engine.m_simcontrol->get_report_handler();
        if (h && h->get_verbosity() > 199)
            h->report_info("Simulation is stopping. Reason", kSource, __LINE__, "%s", "Cycle limit has been exceeded.");
    }
    if (!engine.m_stopRequested)
        engine.stopSimulation();
}

void EngineRunControl::notify_idle()
{
    std::lock_guard<std::recursive_mutex> state(simStateMutex);
    for (auto& [name, evs] : engine.m_subsystems) {
        if (engine.m_stopRequested)
            break;
        evs->controlPortCall();
    }
}

mdlapi::XOBAReturn_t EngineRunControl::xobaExecPortReset(unsigned int level)
{
    ENGINE_TRACE("xobaExecPortReset(level=%u)", level);
    if (level != 0)
        return mdlapi::XOBA_STATUS_IllegalArgument;
    if (engine.m_ended || engine.m_stopRequested || hostSimulationRunning())
        return mdlapi::XOBA_STATUS_TargetBusy;
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        if (!engine.m_marshalling && m_simulationStarted)
            return mdlapi::XOBA_STATUS_TargetBusy;
        enqueue(std::unique_ptr<vq::AsyncEvent, RejectEvent>(new SimulationEngine::ResetXOBAEvent(&engine)));
    }
    // Besides queueing the request, the host is woken and its scheduler asked:
    // otherwise a reset requested while the simulation idles waits for an
    // event that may never come.
    if (engine.m_singleThreaded) {
        processDebug();
    } else {
        m_queueCondition.notify_all();
        wakeForEvent();
    }
    return mdlapi::XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t EngineRunControl::xobaExecPortRunRunnable(vq::Runnable& runnable)
{
    if (!engine.m_marshalling) {
        if (tracing()) {
            const char* type = typeid(runnable).name();
            ENGINE_TRACE("xobaExecPortRunRunnable(%s)", type + (*type == '*'));
        }
        if (hostSimulationRunning())
            return mdlapi::XOBA_STATUS_TargetBusy;
    }
    if (engine.m_ended || engine.m_stopRequested)
        return mdlapi::XOBA_STATUS_TargetBusy;
    // The simulation thread itself (or one synchronised with it) runs the
    // runnable at once: queued, it would wait for itself.
    if (engine.m_marshalling && isSynchronousThread()) {
        std::lock_guard<std::recursive_mutex> state(simStateMutex);
        runnable.run();
        return mdlapi::XOBA_STATUS_OK;
    }
    // The waiter's: the queue holds it only until it has run or was rejected.
    auto event = std::make_unique<VQRunnableXOBAEvent>(&runnable);
    VQRunnableXOBAEvent* waiting = event.get();
    {
        // Taken before the queue lock: while it is held the host cannot
        // resume the simulation (notify_running waits for it), so the
        // decision below stays valid while the runnable runs unlocked.
        std::unique_lock<std::recursive_mutex> state(simStateMutex);
        std::unique_lock<std::mutex> l(m_queueMutex);
        if (engine.m_marshalling && m_simulationStarted && !hostSimulationRunning()) {
            l.unlock();
            event.reset();
            runnable.run();
            return mdlapi::XOBA_STATUS_OK;
        }
        if (!engine.m_marshalling && (m_simulationStarted || engine.m_ended || engine.m_stopRequested))
            return mdlapi::XOBA_STATUS_TargetBusy;
        // The end step or a stop request may have come meanwhile: processing
        // would reject the event; say so at once.
        if (engine.m_ended || engine.m_stopRequested)
            return mdlapi::XOBA_STATUS_TargetBusy;
        enqueue(std::unique_ptr<vq::AsyncEvent, RejectEvent>(event.release()));
    }
    m_queueCondition.notify_all();
    wakeForEvent();
    uint32_t finalState = VQAsyncEvent::Queued;
    // A rejected runnable did not run: OK would read to a debugger as done;
    // TargetBusy says that it did not run.
    if (waiting->wait(0, &finalState) != 0 || finalState != VQAsyncEvent::Done)
        return mdlapi::XOBA_STATUS_TargetBusy;
    return mdlapi::XOBA_STATUS_OK;
}

bool EngineRunControl::xobaExecPortGetProxyingOK()
{
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        if (!engine.m_marshalling && m_simulationStarted && !engine.m_ended && !engine.m_stopRequested)
            return false;
    }
    return !isSynchronousThread();
}

void EngineRunControl::wakeForEvent()
{
    // After the end step the host may be gone.
    std::lock_guard<std::mutex> l(hostMutex);
    if (hostReleased || engine.m_ended)
        return;
    engine.m_scheduler->addCallback(&engine.m_schedulerCallback);
    engine.m_simcontrol->wake_simulation();
}

bool EngineRunControl::addHostCallback(vq::v1_scheduler::SchedulerCallback* cb)
{
    std::lock_guard<std::mutex> l(hostMutex);
    if (hostReleased || engine.m_ended || !engine.m_scheduler)
        return false;
    return engine.m_scheduler->addCallback(cb);
}

void EngineRunControl::releaseHost()
{
    std::lock_guard<std::mutex> l(hostMutex);
    hostReleased = true;
}

// For callers on any thread: a released host is not running.
bool EngineRunControl::hostSimulationRunning()
{
    std::lock_guard<std::mutex> l(hostMutex);
    return !hostReleased && engine.m_simcontrol->simulation_running();
}

void EngineRunControl::postEvent(vq::AsyncEvent* event, EventReach reach, uint64_t caller)
{
    if (!event)
        return;
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        // Nothing runs any more: reject at once rather than leave it queued.
        if (!engine.m_ended && !engine.m_stopRequested) {
            enqueue(std::unique_ptr<vq::AsyncEvent, RejectEvent>(event), reach, caller);
            event = nullptr;
        }
    }
    if (event) {
        event->reject();
        return;
    }
    m_queueCondition.notify_all();
    wakeForEvent();
}

void EngineRunControl::runOnSimulationThread(std::function<void()> fn)
{
    if (isSynchronousThread()) {
        fn();
        return;
    }
    postEvent(new FunctionEvent(std::move(fn)));
}

void EngineRunControl::runStopOnSimulationThread(std::function<void()> fn)
{
    if (isSynchronousThread()) {
        fn();
        return;
    }
    postEvent(new FunctionEvent(std::move(fn)), EventReach::Unblocks);
}

void EngineRunControl::processDebug()
{
    std::lock_guard<std::recursive_mutex> state(simStateMutex);
    processDebug(false);
}

void EngineRunControl::processDebug(bool reject)
{
    if (!engine.m_marshalling)
        ENGINE_TRACE("processDebug(reject=%s)", reject ? "true" : "false");
    // Reached from inside a queued event, it serves as a wait does.
    drain(reject, eventDepth.load() > 0);
}

// What runs during a wait: what changes nothing (reads) and what ends a
// wait (the answers a semihosting call waits for, the news of a client that
// left, stops), and the changes of an instance the wait is for (a
// synchronous event's receiver, the client a semihosting call is offered
// to), whose protocol makes them then. Another caller's change is held for
// the point between instructions, and with it every later request of that
// caller: none overtakes its own earlier one.
bool EngineRunControl::runsDuringWait(const QueuedEvent& entry, std::vector<uint64_t>& blocked)
{
    const bool tracked = entry.caller != 0;
    if (tracked && std::find(blocked.begin(), blocked.end(), entry.caller) != blocked.end())
        return false;
    const bool runs =
        entry.reach != EventReach::Changes || (tracked && tarvo::r0main::TarvoWaitScope::awaits(entry.caller));
    if (!runs && tracked)
        blocked.push_back(entry.caller);
    return runs;
}

bool EngineRunControl::servableDuringWaitLocked() const
{
    if (engine.m_ended || engine.m_stopRequested)
        return !queue.empty();
    std::vector<uint64_t> blocked;
    for (const QueuedEvent& entry : queue)
        if (runsDuringWait(entry, blocked))
            return true;
    return false;
}

void EngineRunControl::drain(bool reject, bool duringWait)
{
    std::unique_lock<std::mutex> l(m_queueMutex);
    std::vector<uint64_t> blocked;
    size_t pos = 0;
    for (;;) {
        const bool ending = reject || engine.m_ended || engine.m_stopRequested;
        // Everything is rejected, held events too, in queue order.
        if (ending)
            pos = 0;
        if (pos >= queue.size())
            break;
        if (duringWait && !ending && !runsDuringWait(queue[pos], blocked)) {
            heldForBoundary.store(true, std::memory_order_relaxed);
            ++pos;
            continue;
        }
        // run and reject dispose of the event as its kind does.
        vq::AsyncEvent* e = queue[pos].event.release();
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(pos));
        l.unlock();
        if (ending) {
            e->reject();
        } else {
            struct Depth {
                std::atomic<int>& depth;
                explicit Depth(std::atomic<int>& d) : depth(d) { ++depth; }
                ~Depth() { --depth; }
            } inside(eventDepth);
            e->run();
        }
        l.lock();
    }
    if (!duringWait)
        heldForBoundary.store(false, std::memory_order_relaxed);
}

} // namespace pyx
