// The engine's run control: marshalling onto the simulation thread, the
// host gate, the start step and the host's run and stop reports.
#include "Framework/Engine/EngineRunControl.h"
#include "Framework/Engine/EngineReport.h"

#include "Framework/Engine/EngineTarvoServices.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxTrace.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/protocol/TarvoWaitScope.h"

#include <algorithm>
#include <iterator>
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
    QueuedEvent entry;
    entry.event = std::move(event);
    entry.reach = reach;
    entry.caller = caller;
    entry.connection.caller = caller;
    queue.push_back(std::move(entry));
}

void EngineRunControl::enqueue(QueuedEvent entry) { queue.push_back(std::move(entry)); }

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
        const std::vector<AwaitedChannel> awaited = duringWait ? awaitedChannels() : std::vector<AwaitedChannel>{};
        std::unique_lock<std::mutex> l(m_queueMutex);
        m_queueCondition.wait_for(l, std::chrono::milliseconds(10), [this, duringWait, &awaited] {
            return m_responseArrived || (duringWait ? servableDuringWaitLocked(awaited) : !queue.empty());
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

bool EngineRunControl::answerWaitsForItsConnection(const std::shared_ptr<void>& account)
{
    Connection of;
    of.account = account;
    std::lock_guard<std::mutex> l(m_queueMutex);
    return std::any_of(queue.begin(), queue.end(), [&of](const QueuedEvent& e) { return e.connection == of; }) ||
        inProgressLocked(of);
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
    QueuedEvent entry;
    entry.event.reset(event);
    entry.reach = reach;
    entry.caller = caller;
    entry.connection.caller = caller;
    postEntry(std::move(entry));
}

void EngineRunControl::postMessage(TarvoMessageAsyncEvent* message, EventReach reach, uint64_t caller)
{
    if (!message)
        return;
    QueuedEvent entry;
    entry.reach = reach;
    entry.caller = caller;
    entry.connection.caller = caller;
    // A message over a transport is of that transport's connection, whatever
    // caller it names (a registration names none).
    entry.connection.account = message->queuedBytes;
    entry.message = message;
    entry.event.reset(message);
    postEntry(std::move(entry));
}

void EngineRunControl::postEntry(QueuedEvent entry)
{
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        // Nothing runs any more: reject at once rather than leave it queued.
        if (!engine.m_ended && !engine.m_stopRequested) {
            enqueue(std::move(entry));
            entry.event = nullptr;
        }
    }
    if (entry.event) {
        entry.event.reset();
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

namespace {

using tarvo::r0main::TarvoWaitKind;
using tarvo::r0main::TarvoWaitScope;

enum class DuringWait : uint8_t {
    // Runs while the simulation thread waits.
    Now,
    // Waits in the queue for the end of the instruction (or of the event)
    // that waits, and holds the later requests of its connection.
    AfterIt,
};

constexpr size_t kWaitKinds = 3;
constexpr size_t kReaches = 7;

// What a request of a connection that takes no part in the wait does, by its
// class (rows, EventReach's order) and the kind of wait (columns: the answer
// of another peer, a blocking semihosting read, a semihosting call offered to
// a client). A connection takes part in a wait when the wait is for one of
// its instances (a synchronous event's receiver, the peer a request waits
// for, the clients asked for input, the client a call is offered to), or
// for an answer it sent, or when it sent what ends a semihosting wait: then
// all its requests run, in their order, so its own earlier changes land
// before what it sends to end the wait. A connection whose request is being
// served (and waits in turn) takes part only in the waits inside that
// request. In every case no message of a connection, answers included, runs
// before an earlier one of the same connection, whatever instance or caller
// id it names.
constexpr DuringWait kDuringWait[kReaches][kWaitKinds] = {
    //                 peer answer         semihosting read    call extension
    /* Changes   */ {DuringWait::AfterIt, DuringWait::AfterIt, DuringWait::AfterIt},
    /* Reads     */ {DuringWait::Now, DuringWait::Now, DuringWait::Now},
    /* Unblocks  */ {DuringWait::Now, DuringWait::Now, DuringWait::Now},
    // Its connection takes part in a semihosting wait (takingPartLocked).
    /* EndsWait  */ {DuringWait::Now, DuringWait::Now, DuringWait::Now},
    // A debugger that attaches or leaves during a wait changes the registry
    // only (a departure ends the waits for the one that left).
    /* Registers */ {DuringWait::Now, DuringWait::Now, DuringWait::Now},
    /* Makes     */ {DuringWait::AfterIt, DuringWait::AfterIt, DuringWait::AfterIt},
    // Held only behind its connection's earlier messages.
    /* Answers   */ {DuringWait::Now, DuringWait::Now, DuringWait::Now},
};
static_assert(static_cast<size_t>(EventReach::Answers) + 1 == kReaches, "one row per class");
static_assert(static_cast<size_t>(TarvoWaitKind::callExtension) + 1 == kWaitKinds, "one column per kind of wait");

// The innermost of this thread's waits deeper than depth that passes test;
// null when none does.
template <class Test>
const TarvoWaitScope* waitDeeper(size_t depth, Test&& test)
{
    for (const TarvoWaitScope* s = TarvoWaitScope::innermostScope(); s && s->depth() > depth; s = s->outerScope())
        if (test(*s))
            return s;
    return nullptr;
}

bool inThisThreadsWaits(uint64_t scope)
{
    return waitDeeper(0, [scope](const TarvoWaitScope& w) { return w.serial() == scope; }) != nullptr;
}

} // namespace

std::vector<EngineRunControl::AwaitedChannel> EngineRunControl::awaitedChannels() const
{
    std::vector<AwaitedChannel> channels;
    tarvo::r0main::TarvoGlobalInstance* registry = engine.m_tarvoGlobalInstance.get();
    if (!registry)
        return channels;
    for (const TarvoWaitScope* s = TarvoWaitScope::innermostScope(); s; s = s->outerScope()) {
        for (const uint64_t id : s->instances()) {
            std::weak_ptr<void> channel;
            if (registry->registrationOf(id, channel))
                if (std::shared_ptr<void> c = channel.lock())
                    channels.push_back(AwaitedChannel{std::move(c), s->depth(), s->serial()});
        }
    }
    return channels;
}

bool EngineRunControl::inProgressLocked(const Connection& connection) const
{
    return std::any_of(inProgress.begin(), inProgress.end(),
                       [&connection](const Running& r) { return r.connection == connection; });
}

size_t EngineRunControl::servedAtDepthLocked(const Connection& connection) const
{
    size_t depth = 0;
    for (const Running& r : inProgress)
        if (r.connection == connection && r.depth > depth)
            depth = r.depth;
    return depth;
}

std::vector<EngineRunControl::Connection>
EngineRunControl::takingPartLocked(const std::vector<AwaitedChannel>& awaited) const
{
    // A request names one of its connection's instances as its caller, not
    // necessarily the one the wait is for: a client whose second instance is
    // asked a question while its first unregisters (or makes a change) takes
    // part by its channel, so its requests are not held behind the question
    // it alone can answer.
    auto onAwaitedChannel = [&awaited](const QueuedEvent& entry, size_t depth) -> const AwaitedChannel* {
        if (!entry.message || awaited.empty())
            return nullptr;
        const std::shared_ptr<void> channel = entry.message->callerChannelEntry();
        if (!channel)
            return nullptr;
        for (const AwaitedChannel& a : awaited)
            if (a.depth > depth && a.channel == channel)
                return &a;
        return nullptr;
    };
    // Those of waits that ended go.
    joined.erase(
        std::remove_if(joined.begin(), joined.end(), [](const Joined& j) { return !inThisThreadsWaits(j.scope); }),
        joined.end());
    std::vector<Connection> taking;
    for (const Joined& j : joined)
        if (j.depth > servedAtDepthLocked(j.connection) &&
            std::find(taking.begin(), taking.end(), j.connection) == taking.end())
            taking.push_back(j.connection);
    for (const QueuedEvent& entry : queue) {
        if (!entry.connection.known())
            continue;
        if (std::find(taking.begin(), taking.end(), entry.connection) != taking.end())
            continue;
        // A connection whose request waits (a registration whose event a
        // synchronous stream holds, say) takes part in what that request
        // waits for, not in the waits around it: what it sent after that
        // request, even what ends an outer wait, follows the request.
        const size_t depth = servedAtDepthLocked(entry.connection);
        const TarvoWaitScope* found = nullptr;
        if (entry.reach == EventReach::EndsWait)
            found =
                waitDeeper(depth, [](const TarvoWaitScope& w) { return w.waitKind() != TarvoWaitKind::peerAnswer; });
        else if (entry.reach == EventReach::Answers && entry.message && entry.message->message)
            found = waitDeeper(
                depth, [id = entry.message->message[1]](const TarvoWaitScope& w) { return w.awaitedRequest() == id; });
        if (!found && entry.caller != 0)
            found = waitDeeper(depth, [&entry](const TarvoWaitScope& w) { return w.isFor(entry.caller); });
        uint64_t scope = found ? found->serial() : 0;
        size_t at = found ? found->depth() : 0;
        if (!found)
            if (const AwaitedChannel* a = onAwaitedChannel(entry, depth)) {
                scope = a->scope;
                at = a->depth;
            }
        if (scope == 0)
            continue;
        taking.push_back(entry.connection);
        joined.push_back(Joined{entry.connection, scope, at});
    }
    return taking;
}

bool EngineRunControl::runsDuringWait(const QueuedEvent& entry, const std::vector<Connection>& taking,
                                      std::vector<Connection>& blocked) const
{
    const size_t kind = static_cast<size_t>(TarvoWaitScope::innermostKind());
    const bool now = kDuringWait[static_cast<size_t>(entry.reach)][kind] == DuringWait::Now;
    if (!entry.connection.known())
        return now;
    if (std::find(taking.begin(), taking.end(), entry.connection) != taking.end())
        return true;
    const bool runs = now && std::find(blocked.begin(), blocked.end(), entry.connection) == blocked.end() &&
        !inProgressLocked(entry.connection);
    if (!runs)
        blocked.push_back(entry.connection);
    return runs;
}

bool EngineRunControl::servableDuringWaitLocked(const std::vector<AwaitedChannel>& awaited) const
{
    if (engine.m_ended || engine.m_stopRequested)
        return !queue.empty();
    const std::vector<Connection> taking = takingPartLocked(awaited);
    std::vector<Connection> blocked;
    for (const QueuedEvent& entry : queue)
        if (runsDuringWait(entry, taking, blocked))
            return true;
    return false;
}

// A held message that will not be carried out (its receiver's channel went,
// and a request among them was answered then; or its caller's own
// unregistration has run) would wait for the end of the wait that holds it,
// its bytes still counted against the transport, only to be dropped when it
// runs: it goes now. A client that closed its connection is no such caller:
// its unregistration waits behind what it sent before, which is carried
// out. Looked at without the queue lock (the registry is asked), by the one
// thread that drains.
void EngineRunControl::dropDeparted()
{
    std::vector<TarvoMessageAsyncEvent*> messages;
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        for (const QueuedEvent& entry : queue)
            if (entry.message)
                messages.push_back(entry.message);
    }
    std::vector<TarvoMessageAsyncEvent*> gone;
    for (TarvoMessageAsyncEvent* m : messages)
        if (m->departed())
            gone.push_back(m);
    if (gone.empty())
        return;
    std::vector<vq::AsyncEvent*> taken;
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->message && std::find(gone.begin(), gone.end(), it->message) != gone.end()) {
                taken.push_back(it->event.release());
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    // run() disposes of a message whose client left without carrying it out.
    for (vq::AsyncEvent* e : taken)
        e->run();
}

void EngineRunControl::drain(bool reject, bool duringWait)
{
    if (duringWait && !reject && !stopping())
        dropDeparted();
    const std::vector<AwaitedChannel> awaited = duringWait ? awaitedChannels() : std::vector<AwaitedChannel>{};
    std::unique_lock<std::mutex> l(m_queueMutex);
    std::vector<Connection> taking = duringWait ? takingPartLocked(awaited) : std::vector<Connection>{};
    std::vector<Connection> blocked;
    size_t pos = 0;
    bool held = false;
    for (;;) {
        const bool ending = reject || engine.m_ended || engine.m_stopRequested;
        // Everything is rejected, held events too, in queue order.
        if (ending)
            pos = 0;
        if (pos >= queue.size())
            break;
        if (duringWait && !ending && !runsDuringWait(queue[pos], taking, blocked)) {
            heldForBoundary.store(true, std::memory_order_relaxed);
            held = true;
            ++pos;
            continue;
        }
        // run and reject dispose of the event as its kind does.
        QueuedEvent entry = std::move(queue[pos]);
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(pos));
        vq::AsyncEvent* e = entry.event.release();
        // Handled now: its bytes no longer hold its connection's reading,
        // which may bring the answer its handler waits for.
        if (entry.message)
            entry.message->releaseQueuedBytes();
        const bool tracked = entry.connection.known();
        if (tracked && !ending)
            inProgress.push_back(Running{entry.connection, TarvoWaitScope::currentDepth()});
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
        if (tracked && !ending) {
            const auto it = std::find_if(inProgress.rbegin(), inProgress.rend(),
                                         [&entry](const Running& r) { return r.connection == entry.connection; });
            if (it != inProgress.rend())
                inProgress.erase(std::next(it).base());
        }
        // Another thread that pumps the queue may wait for this answer.
        if (entry.reach == EventReach::Answers && !ending) {
            m_responseArrived = true;
            m_queueCondition.notify_all();
        }
        if (duringWait && !ending) {
            // A connection that joined the wait meanwhile has its held
            // requests looked at again from the front, in their order.
            std::vector<Connection> now = takingPartLocked(awaited);
            const bool joined = std::any_of(now.begin(), now.end(), [&](const Connection& c) {
                return std::find(taking.begin(), taking.end(), c) == taking.end();
            });
            taking = std::move(now);
            if (joined) {
                blocked.clear();
                pos = 0;
            }
        }
    }
    if (!duringWait)
        heldForBoundary.store(false, std::memory_order_relaxed);
    l.unlock();
    // Still inside the instruction whose wait held it: the cores end their
    // quantum after it, so the change lands there.
    if (held) {
        std::lock_guard<std::mutex> g(heldListenersMutex);
        for (const auto& listener : heldListeners)
            listener.second();
    }
}

uint64_t EngineRunControl::addHeldChangeListener(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(heldListenersMutex);
    const uint64_t id = nextHeldListener++;
    heldListeners.emplace_back(id, std::move(fn));
    return id;
}

void EngineRunControl::removeHeldChangeListener(uint64_t id)
{
    std::lock_guard<std::mutex> g(heldListenersMutex);
    heldListeners.erase(std::remove_if(heldListeners.begin(), heldListeners.end(),
                                       [id](const auto& listener) { return listener.first == id; }),
                        heldListeners.end());
}

} // namespace pyx
