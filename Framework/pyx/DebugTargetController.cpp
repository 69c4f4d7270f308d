// Run, step and stop of the host-written debug targets, with the stop timeout thread.
#include "Framework/pyx/DebugTargetController.h"

#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/env/Thread.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pyx {

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = "PYXDebugTargetController";

#define CONTROLLER_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

void warning(const char* id, int line, const std::string& text)
{
    if (pyx_has_report_handler())
        pyx_get_curr_report_handler()->report_warning(id, kSource, line, "%s", text.c_str());
    else
        std::fprintf(stderr, "Warning: %s: %s\n", id, text.c_str());
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// Milliseconds for a TQ_PYX_STOP_TIMEOUT_SEC text; 0 when it is no finite
// number (the caller then keeps the 3-second default with a trace, where a
// plain string-to-double conversion would throw out of the registration).
uint32_t parseTimeoutMs(const std::string& value, bool& belowMinimum)
{
    belowMinimum = false;
    const char* begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(seconds))
        return 0;
    if (seconds < 1.0) {
        belowMinimum = true;
        return 1000;
    }
    const double ms = seconds * 1000.0;
    if (!(ms < 4294967295.0))
        return 4294967295u;
    return static_cast<uint32_t>(ms);
}

// The host calls this thread is inside (of any controller; there is one).
thread_local uint32_t hostCallsOnThisThread = 0;

} // namespace

DebugTargetController::DebugTargetController() { initStopMode(); }

DebugTargetController::~DebugTargetController() { endStopTimeoutThread(); }

void DebugTargetController::attach(pyx_simcontrol_if* simcontrol, std::function<size_t()> subsystemCount)
{
    {
        std::lock_guard<std::recursive_mutex> l(tableLock);
        hostControl = simcontrol;
        subsystemCounter = std::move(subsystemCount);
    }
    // A thread that took the previous host (the timeout thread's stop, a
    // debugger's) is still calling it: the end step detaches the host
    // before it may go, so wait for those calls.
    // A host that detaches from inside its own call is not waited for.
    std::unique_lock<std::mutex> calls(hostCallMutex);
    hostCallsDone.wait(calls, [this] { return hostCalls == hostCallsOnThisThread; });
}

void DebugTargetController::initStopMode()
{
    const bool one = KVEnvironmentVariables::is_env_present_nothrow("TQ_PYX_DEBUG_ONE");
    configuredStopMode = one ? PYX_STOP_ONE_DEBUGGABLE : PYX_STOP_ALL_DEBUGGABLE;
    CONTROLLER_TRACE("%s",
                     one ? "Using stop_mode=PYX_STOP_ONE_DEBUGGABLE." : "Using stop_mode=PYX_STOP_ALL_DEBUGGABLE.");
    stopMode = PYX_STOP_ALL_DEBUGGABLE;
}

pyx_stop_mode_t DebugTargetController::currentStopMode()
{
    std::lock_guard<std::recursive_mutex> l(tableLock);
    return stopMode;
}

uint32_t DebugTargetController::stateOf(pyx_debug_control_if* target)
{
    std::lock_guard<std::recursive_mutex> l(tableLock);
    auto it = targetStates.find(target);
    return it == targetStates.end() ? 0 : it->second;
}

std::string DebugTargetController::nameLocked(pyx_debug_control_if* target)
{
    auto it = targetNames.find(target);
    return it == targetNames.end() ? std::string() : it->second;
}

// An unknown target is not entered by insert-or-update (a one-target stop
// calling its debug_stop() first; a halt notice recording its state). An
// unregistered pointer may belong to a target that is gone: it is
// never called and never entered, since a later run broadcast would call it
// through a dangling pointer. A one-target stop of such a pointer counts as
// stopped, like a null one.
bool DebugTargetController::knownLocked(pyx_debug_control_if* target, const char* operation)
{
    if (targetStates.count(target))
        return true;
    CONTROLLER_TRACE("%s(%p): not a registered control target; ignored", operation, static_cast<void*>(target));
    return false;
}

void DebugTargetController::callHost(void (pyx_simcontrol_if::*call)())
{
    pyx_simcontrol_if* s = nullptr;
    {
        std::lock_guard<std::mutex> calls(hostCallMutex);
        s = hostControl.load();
        if (!s)
            return;
        ++hostCalls;
    }
    ++hostCallsOnThisThread;
    (s->*call)();
    --hostCallsOnThisThread;
    std::lock_guard<std::mutex> calls(hostCallMutex);
    --hostCalls;
    hostCallsDone.notify_all();
}

void DebugTargetController::hostStop() { callHost(&pyx_simcontrol_if::stop); }

void DebugTargetController::hostRun() { callHost(&pyx_simcontrol_if::run); }

void DebugTargetController::registerControlTarget(pyx_debug_control_if* target, const std::string& instanceName)
{
    if (!target)
        return;
    {
        std::lock_guard<std::recursive_mutex> l(tableLock);
        if (targetStates.count(target) || targetNames.count(target)) {
            warning(instanceName.c_str(), __LINE__, "control target already registered");
            return;
        }
        targetStates[target] = TARGET_RUNNING;
        targetNames[target] = instanceName;
    }
    CONTROLLER_TRACE("registerControlTarget(%p): instanceName='%s'", static_cast<void*>(target), instanceName.c_str());
    initializeStopTimeoutThread();
}

void DebugTargetController::unregisterControlTarget(pyx_debug_control_if* target)
{
    std::lock_guard<std::recursive_mutex> l(tableLock);
    if (targetStates.erase(target))
        targetNames.erase(target);
}

void DebugTargetController::initializeStopTimeoutThread()
{
    // Once: a second thread object over the running one would end the process.
    if (timeoutThreadRunning.exchange(true))
        return;
    std::string value = "3";
    KVEnvironmentVariables::get_env_default("TQ_PYX_STOP_TIMEOUT_SEC", value, true);
    bool belowMinimum = false;
    uint32_t ms = parseTimeoutMs(value, belowMinimum);
    if (ms == 0) {
        CONTROLLER_TRACE("initializeStopTimeoutThread():TQ_PYX_STOP_TIMEOUT_SEC=%s is not a number; using 3",
                         value.c_str());
        ms = 3000;
    } else if (belowMinimum) {
        CONTROLLER_TRACE("initializeStopTimeoutThread():TQ_PYX_STOP_TIMEOUT_SEC=%s ignored.Minimum timeout=1",
                         value.c_str());
    }
    stopTimeoutMs = ms;
    timeoutThread = std::thread([this] {
        vq::setThreadName(nullptr, "KV Stop Timeout");
        timeoutThreadId = std::this_thread::get_id();
        threadStopTimeout();
    });
}

// The engine forwards this operation as well; a second loop on another
// thread would take the timer's events from the thread that times the stops.
void DebugTargetController::threadStopTimeout()
{
    if (std::this_thread::get_id() != timeoutThreadId.load())
        return;
    stopTimeoutLoop();
}

void DebugTargetController::stopTimeoutLoop()
{
    CONTROLLER_TRACE("threadStopTimeout()");
    std::unique_lock<std::mutex> l(timerMutex);
    while (timeoutThreadRunning) {
        timerChanged.wait(l, [this] { return stopTimerArmed || !timeoutThreadRunning; });
        if (!timeoutThreadRunning)
            break;
        const uint64_t timing = timerSerial;
        CONTROLLER_TRACE("threadStopTimeout(): TimedWait for reset_event");
        const bool ended = timerChanged.wait_for(l, std::chrono::milliseconds(stopTimeoutMs.load()), [&] {
            return !stopTimerArmed || timerSerial != timing || !timeoutThreadRunning;
        });
        if (!timeoutThreadRunning)
            break;
        if (ended) {
            CONTROLLER_TRACE("threadStopTimeout(): reset_event received; cleared");
            continue;
        }
        // This stop's timing is over: the next stop asked for is timed anew.
        stopTimerArmed = false;
        l.unlock();
        std::string text = "Simulation suspended before these target(s) could reach debug point: ";
        {
            std::lock_guard<std::recursive_mutex> t(tableLock);
            for (const auto& [target, state] : targetStates)
                if (state != TARGET_AT_DEBUG)
                    text += nameLocked(target) + ";";
        }
        warning(PYX_ID_TQ_DEBUG_POINT, __LINE__, text);
        // The host's stop accepts calls from any thread.
        hostStop();
        l.lock();
    }
    CONTROLLER_TRACE("Quiting threadStopTimeout.");
}

// Arms the timer unless a stop is being timed already; a stop asked for
// once the last timing ended (its targets halted, a run, its time out) is
// always timed.
void DebugTargetController::startStopTimer()
{
    std::lock_guard<std::mutex> l(timerMutex);
    if (stopTimerArmed)
        return;
    CONTROLLER_TRACE("startStopTimer():clear reset_event; set start_event");
    stopTimerArmed = true;
    ++timerSerial;
    timerChanged.notify_all();
}

void DebugTargetController::resetStopTimer()
{
    CONTROLLER_TRACE("resetStopTimer():set reset_event");
    std::lock_guard<std::mutex> l(timerMutex);
    stopTimerArmed = false;
    timerChanged.notify_all();
}

bool DebugTargetController::stopOneAtDebug(pyx_debug_control_if* target)
{
    if (!target)
        return true;
    std::lock_guard<std::recursive_mutex> l(tableLock);
    if (!knownLocked(target, "stopOneAtDebug"))
        return true;
    if (target->debug_stop()) {
        targetStates[target] = TARGET_RUNNING;
        return false;
    }
    targetStates[target] = TARGET_AT_DEBUG;
    return true;
}

bool DebugTargetController::stopAllAtDebug()
{
    std::lock_guard<std::recursive_mutex> l(tableLock);
    bool result = true;
    // A copy: a target may unregister or acknowledge from its debug_stop().
    std::vector<pyx_debug_control_if*> running;
    for (const auto& [target, state] : targetStates)
        if (state == TARGET_RUNNING)
            running.push_back(target);
    for (pyx_debug_control_if* target : running) {
        if (!targetStates.count(target))
            continue;
        const std::string name = nameLocked(target);
        CONTROLLER_TRACE("stopAllAtDebug(): calling target (%p:'%s')::debug_stop().", static_cast<void*>(target),
                         name.c_str());
        if (target->debug_stop()) {
            result = false;
        } else {
            if (targetStates.count(target))
                targetStates[target] = TARGET_AT_DEBUG;
            CONTROLLER_TRACE("stopAllAtDebug(): target (%p:'%s') stopped.", static_cast<void*>(target), name.c_str());
        }
    }
    return result;
}

bool DebugTargetController::requestStop(pyx_debug_control_if* target)
{
    bool complete;
    {
        std::lock_guard<std::recursive_mutex> l(tableLock);
        if (stopMode == PYX_STOP_ALL_DEBUGGABLE) {
            complete = stopAllAtDebug();
            if (complete)
                stopMode = configuredStopMode;
        } else {
            complete = target ? stopOneAtDebug(target) : true;
        }
    }
    if (!complete) {
        startStopTimer();
        return false;
    }
    resetStopTimer();
    hostStop();
    return true;
}

void DebugTargetController::completeStopWhilePaused()
{
    {
        std::lock_guard<std::recursive_mutex> l(tableLock);
        for (auto& [target, state] : targetStates)
            if (state == TARGET_RUNNING)
                state = TARGET_AT_DEBUG;
        stopMode = configuredStopMode;
    }
    resetStopTimer();
    hostStop();
}

void DebugTargetController::controlTargetHalted(pyx_debug_control_if* target, bool atDebug)
{
    if (!target)
        return;
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> l(tableLock);
        if (!knownLocked(target, "controlTargetHalted"))
            return;
        name = nameLocked(target);
        CONTROLLER_TRACE("controlTargetHalted(%p): instanceName='%s'at_debug = %s", static_cast<void*>(target),
                         name.c_str(), boolText(atDebug));
        targetStates[target] = atDebug ? TARGET_AT_DEBUG : TARGET_NOT_AT_DEBUG;
    }
    if (atDebug != target->is_debuggable())
        CONTROLLER_TRACE("%s: controlTargetHalted(at_debug=%s) does mot match is_debuggable(), could be a model state "
                         "machine issue?",
                         name.c_str(), boolText(atDebug));
}

bool DebugTargetController::broadcastRunOrStep(pyx_debug_control_if* stepTarget, uint32_t count)
{
    bool started = false;
    std::function<size_t()> subsystems;
    {
        std::lock_guard<std::recursive_mutex> l(tableLock);
        std::vector<pyx_debug_control_if*> targets;
        for (const auto& [target, state] : targetStates)
            targets.push_back(target);
        for (pyx_debug_control_if* target : targets) {
            if (!targetStates.count(target))
                continue;
            const bool ok = target == stepTarget ? target->debug_step(count) : target->debug_run();
            if (!ok || !targetStates.count(target))
                continue;
            targetStates[target] = TARGET_RUNNING;
            started = true;
            CONTROLLER_TRACE("broadcastRunOrStep: target(%p,%s') running/stepping", static_cast<void*>(target),
                             nameLocked(target).c_str());
        }
        subsystems = subsystemCounter;
    }
    if (!started)
        started = subsystems && subsystems() > 0;
    if (stepTarget)
        startStopTimer();
    else
        resetStopTimer();
    hostRun();
    return started;
}

bool DebugTargetController::broadcastRun() { return broadcastRunOrStep(nullptr, 0); }

bool DebugTargetController::broadcastStep(pyx_debug_control_if* stepTarget, uint32_t count)
{
    return broadcastRunOrStep(stepTarget, count);
}

bool DebugTargetController::isStoppedAtDebug(pyx_debug_control_if* target)
{
    std::lock_guard<std::recursive_mutex> l(tableLock);
    auto it = targetStates.find(target);
    return it == targetStates.end() || it->second == TARGET_AT_DEBUG;
}

void DebugTargetController::endStopTimeoutThread()
{
    if (!timeoutThreadRunning.exchange(false))
        return;
    // A thread that is timing a stop does not finish its wait (with the
    // timeout report and a host stop request when it expires): waking it
    // with the running flag cleared ends the thread at
    // once: the engine is going away, and a stop request sent after it would
    // reach a host that may be gone already.
    {
        std::lock_guard<std::mutex> l(timerMutex);
        timerChanged.notify_all();
    }
    if (timeoutThread.joinable())
        timeoutThread.join();
}

} // namespace pyx
