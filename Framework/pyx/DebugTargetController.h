// Coordinates the stop of host-written debug targets: a debugger's stop asks
// every running target to halt at its next debug point, and the simulation
// is suspended only once none is left pending, or when the stop timeout
// ("KV Stop Timeout" thread) expires first.
#pragma once

#include "Framework/Runtime/pyx_debug_control_if.h"
#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "interfaces/Export.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace pyx {

enum pyx_stop_mode_t : uint32_t { PYX_STOP_ONE_DEBUGGABLE = 0, PYX_STOP_ALL_DEBUGGABLE = 1 };

class PYX_EXPORT DebugTargetController {
public:
    enum : uint32_t { TARGET_RUNNING = 1, TARGET_AT_DEBUG = 2, TARGET_NOT_AT_DEBUG = 3 };

    DebugTargetController();
    ~DebugTargetController();
    DebugTargetController(const DebugTargetController&) = delete;
    DebugTargetController& operator=(const DebugTargetController&) = delete;

    // The host's simulation control and the engine's subsystem count; set
    // by the engine before any target registers.
    void attach(pyx_simcontrol_if* simcontrol, std::function<size_t()> subsystemCount);

    void registerControlTarget(pyx_debug_control_if* target, const std::string& instanceName);
    void unregisterControlTarget(pyx_debug_control_if* target);
    bool broadcastRunOrStep(pyx_debug_control_if* stepTarget, uint32_t count);
    bool broadcastRun();
    bool broadcastStep(pyx_debug_control_if* stepTarget, uint32_t count);
    // True when the stop is complete (the host was asked to stop).
    bool requestStop(pyx_debug_control_if* target);
    // For a stop while the host is paused, where no target executes: every
    // running target counts as at its debug point, the stop is complete and
    // the host's stop withdraws a run asked for that has not begun.
    void completeStopWhilePaused();
    void controlTargetHalted(pyx_debug_control_if* target, bool atDebug);
    bool isStoppedAtDebug(pyx_debug_control_if* target);
    bool stopAllAtDebug();
    bool stopOneAtDebug(pyx_debug_control_if* target);
    void startStopTimer();
    void resetStopTimer();
    // Starts the "KV Stop Timeout" thread unless it runs (the first
    // registration does it); ended by endStopTimeoutThread.
    void initializeStopTimeoutThread();
    void endStopTimeoutThread();
    // The body of that thread; on any other thread it returns at once.
    void threadStopTimeout();

    // For the engine and tests.
    uint32_t stopTimeout() const { return stopTimeoutMs.load(); }
    pyx_stop_mode_t currentStopMode();
    pyx_stop_mode_t configuredMode() const { return configuredStopMode; }
    bool isTimeoutThreadRunning() const { return timeoutThreadRunning.load(); }
    // 0 when the target is not registered.
    uint32_t stateOf(pyx_debug_control_if* target);

private:
    void initStopMode();
    void stopTimeoutLoop();
    // A registered target (or null) for a pointer a caller handed in.
    bool knownLocked(pyx_debug_control_if* target, const char* operation);
    std::string nameLocked(pyx_debug_control_if* target);
    void hostStop();
    void hostRun();
    void callHost(void (pyx_simcontrol_if::*call)());

    // Guards both tables and the stop mode, so the timeout thread's report
    // never reads a table the simulation thread is changing; recursive since
    // a target may acknowledge from inside its debug_stop().
    std::recursive_mutex tableLock;
    std::unordered_map<pyx_debug_control_if*, uint32_t> targetStates;
    std::unordered_map<pyx_debug_control_if*, std::string> targetNames;
    pyx_stop_mode_t stopMode = PYX_STOP_ALL_DEBUGGABLE;
    pyx_stop_mode_t configuredStopMode = PYX_STOP_ALL_DEBUGGABLE;
    std::atomic<uint32_t> stopTimeoutMs{3000};
    std::atomic<bool> timeoutThreadRunning{false};
    std::thread timeoutThread;
    std::atomic<std::thread::id> timeoutThreadId{};
    // The stop being timed, under timerMutex (a leaf): armed from a stop
    // asked for until the targets halt, a run ends it or its time runs out;
    // each arming is a new timing (timerSerial), so a stop asked for right
    // after another's timing ended is timed in full, whatever point the
    // timeout thread's loop has reached.
    std::mutex timerMutex;
    std::condition_variable timerChanged;
    bool stopTimerArmed = false;
    uint64_t timerSerial = 0;
    std::atomic<pyx_simcontrol_if*> hostControl{nullptr};
    // Calls of the host in progress, under hostCallMutex: attach waits for
    // them, so the host may go once the end step has detached it.
    std::mutex hostCallMutex;
    std::condition_variable hostCallsDone;
    uint32_t hostCalls = 0;
    std::function<size_t()> subsystemCounter;
};

} // namespace pyx
