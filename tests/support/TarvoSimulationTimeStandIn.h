// Instance 1 as the engine makes it, for tests without an engine: the real
// simulation-time service (its functions and TARVO_SIMULATION_TIME_EVENT)
// on "framework.SimulationEngine", with run, stop and the time decided by
// the test.
#pragma once

#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/services/TarvoInstanceBuilder.h"
#include "tarvo/services/TarvoInstanceSimulationTime.h"

#include <cstdint>
#include <functional>

namespace pyxtest {

class TarvoSimulationTimeStandIn {
public:
    using Action = std::function<tarvo::r0main::TarvoErrorCode()>;

    explicit TarvoSimulationTimeStandIn(tarvo::r0main::TarvoGlobalInstance& gi)
        : instance(&gi, "framework.SimulationEngine", tarvo::r0main::TarvoInstance::THROW_ON_ERROR)
    {
        time.attachTo(&instance);
        time.setEventHandler(&instance.getBuilder().getEventService());
        time.setRunDelegate(this, &TarvoSimulationTimeStandIn::runStub);
        time.setStopDelegate(this, &TarvoSimulationTimeStandIn::stopStub);
        time.setGetTimeDelegate(this, &TarvoSimulationTimeStandIn::getTimeStub);
    }

    // Time starts or stops, and the service tells its streams, as the
    // engine's does.
    void report(bool isRunning)
    {
        running = isRunning;
        time.notifySimulationTimeEvent(isRunning ? tarvo::r0main::TARVO_TIME_REASON_NONE
                                                 : tarvo::r0main::TARVO_TIME_REASON_STOP);
    }

    tarvo::r0main::TarvoInstance instance;
    tarvo::r0main::TarvoInstanceSimulationTime time;
    // What simulationTime_run / _stop do; unset: the call is taken and
    // nothing happens. The code is the delegate's answer.
    Action onRun;
    Action onStop;
    int runs = 0;
    int stops = 0;
    bool running = false;
    uint64_t ticks = 0;
    uint64_t tickHz = 1000000000000;

private:
    static tarvo::r0main::TarvoErrorCode runStub(void* self)
    {
        auto& s = *static_cast<TarvoSimulationTimeStandIn*>(self);
        ++s.runs;
        return s.onRun ? s.onRun() : tarvo::r0main::E_ok;
    }
    static tarvo::r0main::TarvoErrorCode stopStub(void* self)
    {
        auto& s = *static_cast<TarvoSimulationTimeStandIn*>(self);
        ++s.stops;
        return s.onStop ? s.onStop() : tarvo::r0main::E_ok;
    }
    static tarvo::r0main::TarvoErrorCode getTimeStub(void* self, uint64_t& t, uint64_t& hz, bool& r)
    {
        const auto& s = *static_cast<TarvoSimulationTimeStandIn*>(self);
        t = s.ticks;
        hz = s.tickHz;
        r = s.running;
        return tarvo::r0main::E_ok;
    }
};

} // namespace pyxtest
