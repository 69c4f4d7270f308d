// TarvoInstanceSimulationTime: run, stop, read and follow simulation time;
// its functions and its event source are global (proxied through instance 0).
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/services/TarvoServiceFrame.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tarvo::r0main {

class TarvoInstance;
class TarvoInstanceEvent;
class TarvoEventEmitter;

// The REASON values of TARVO_SIMULATION_TIME_EVENT.
enum TarvoSimulationTimeReason : uint64_t {
    TARVO_TIME_REASON_NONE = 0,
    TARVO_TIME_REASON_UNKNOWN = 1,
    TARVO_TIME_REASON_STOP = 2,
    TARVO_TIME_REASON_BREAKPOINT = 4,
    TARVO_TIME_REASON_EVENT_COUNTER_OVERFLOW = 8,
    TARVO_TIME_REASON_STEPPING_COMPLETED = 16,
    TARVO_TIME_REASON_REACHED_DEBUGGABLE_STATE = 32,
    TARVO_TIME_REASON_EVENT = 64,
    TARVO_TIME_REASON_STATE_CHANGED = 128,
};

class PYX_EXPORT TarvoInstanceSimulationTime {
public:
    using RunDelegate = TarvoDelegate<>;
    using StopDelegate = TarvoDelegate<>;
    using GetTimeDelegate = TarvoDelegate<uint64_t&, uint64_t&, bool&>;

    explicit TarvoInstanceSimulationTime(TarvoInstance* instance = nullptr, TarvoInstanceEvent* eventHandler = nullptr);
    TarvoInstanceSimulationTime(const TarvoInstanceSimulationTime&) = delete;
    TarvoInstanceSimulationTime& operator=(const TarvoInstanceSimulationTime&) = delete;
    ~TarvoInstanceSimulationTime();

    // TarvoInternalError for a second attachment.
    void attachTo(TarvoInstance* instance);
    // TarvoInternalError the second time.
    void setEventHandler(TarvoInstanceEvent* eventHandler);
    void registerSimulationTimeProxyEventSource();
    // reason 0 adds no REASON. A failed time query emits nothing.
    void notifySimulationTimeEvent(uint64_t reason);

    void setRunDelegate(void* object, RunDelegate::Function f) { run.set(object, f); }
    void setStopDelegate(void* object, StopDelegate::Function f) { stop.set(object, f); }
    void setGetTimeDelegate(void* object, GetTimeDelegate::Function f) { getTime.set(object, f); }

    void impl_simulationTime_run(TarvoReceivedRequest& request);
    void impl_simulationTime_stop(TarvoReceivedRequest& request);
    void impl_simulationTime_get(TarvoReceivedRequest& request);
    void impl_simulationTime_notifyStateChanged(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    std::unique_ptr<TarvoEventEmitter> timeEventEmitter;
    RunDelegate run;
    StopDelegate stop;
    GetTimeDelegate getTime;
    std::function<void()> notifyStateChangedAction;
};

} // namespace tarvo::r0main
