// The simulation-time service: the four simulationTime_* functions and the
// event emitted when time starts or stops.
#include "tarvo/services/TarvoInstanceSimulationTime.h"

#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kTicksName = N::make("ticks");
constexpr N kTickHzName = N::make("tickHz");
constexpr N kRunningName = N::make("running");
constexpr N kTicksField = N::make("TICKS");
constexpr N kTickHzField = N::make("TICK_HZ");
constexpr N kRunningField = N::make("RUNNING");
constexpr N kReasonField = N::make("REASON");

const char* const kClassName = "TarvoInstanceSimulationTime";
const char* const kSourceName = "TARVO_SIMULATION_TIME_EVENT";

std::string functionInfo(const char* description, const char* retType, const char* retDescription)
{
    return std::string(R"({"description":")") + description +
        R"(","args":{"instId":{"description":"Instance id; clients omit it or set it to 0.","type":"NumberU64",)"
        R"("optional":true}},"errors":[],"retval":{"description":")" +
        retDescription + R"(","type":")" + retType + R"("}})";
}

const char* const kFunctions[] = {"simulationTime_run", "simulationTime_stop", "simulationTime_get",
                                  "simulationTime_notifyStateChanged"};

} // namespace

TarvoInstanceSimulationTime::TarvoInstanceSimulationTime(TarvoInstance* inst, TarvoInstanceEvent* eventHandler)
{
    if (inst)
        attachTo(inst);
    if (eventHandler)
        setEventHandler(eventHandler);
    notifyStateChangedAction = [this] { notifySimulationTimeEvent(TARVO_TIME_REASON_STATE_CHANGED); };
}

TarvoInstanceSimulationTime::~TarvoInstanceSimulationTime() = default;

void TarvoInstanceSimulationTime::attachTo(TarvoInstance* inst)
{
    if (instance)
        throw TarvoInternalError("SimulationTime add-on already attached to TarvoInstance");
    if (!inst)
        throw TarvoInternalError("Cannot attach to a nullptr Tarvo instance");
    instance = inst;
    using S = TarvoInstanceSimulationTime;
    TarvoFunctionDecoder& d = inst->functionDecoder;
    d.registerFunction(
        this, kFunctions[0], &S::impl_simulationTime_run,
        functionInfo("Ask simulation time to resume soon; ignored when it is already running.", "Null", "Nothing."),
        kClassName);
    d.registerFunction(
        this, kFunctions[1], &S::impl_simulationTime_stop,
        functionInfo("Ask simulation time to stop soon; ignored when it is already stopped.", "Null", "Nothing."),
        kClassName);
    d.registerFunction(this, kFunctions[2], &S::impl_simulationTime_get,
                       functionInfo("Get the current simulation time in ticks, the tick resolution and whether time "
                                    "runs.",
                                    "SimulationTimeObject", "The time, its resolution and the run state."),
                       kClassName);
    d.registerFunction(this, kFunctions[3], &S::impl_simulationTime_notifyStateChanged,
                       functionInfo("Tell client instances that the state of an instance changed (values of "
                                    "resources, memory, tables or disassembly, not meta-information such as resource "
                                    "names).",
                                    "Null", "Nothing."),
                       kClassName);
    for (const char* name : kFunctions)
        services::callGlobal(*inst, "instance_registerProxyFunction", name);
}

void TarvoInstanceSimulationTime::setEventHandler(TarvoInstanceEvent* eventHandler)
{
    if (timeEventEmitter)
        throw TarvoInternalError("SimulationTime event handler is already set");
    if (!eventHandler)
        throw TarvoInternalError("SimulationTime event handler must not be null");
    auto emitter = std::make_unique<TarvoEventEmitter>();
    EventSourceEntry& entry = eventHandler->addEventSource(kSourceName, *emitter);
    entry.description = "Emitted whenever simulation time starts or stops progressing.";
    entry.addField("TICKS", "uint", 8, "Current simulation time in ticks; one tick is 1/TICK_HZ seconds.");
    entry.addField("TICK_HZ", "uint", 8, "Resolution of TICKS in Hz.");
    entry.addField("RUNNING", "bool", 1, "True if simulation time is now progressing, false if stopped.");
    EventSourceFieldInfo& reason =
        entry.addField("REASON", "uint", 8, "Why simulation time stopped; present only when RUNNING is false.");
    const std::pair<uint64_t, const char*> reasons[] = {{1, "UNKNOWN"},
                                                        {2, "STOP"},
                                                        {4, "BREAKPOINT"},
                                                        {8, "EVENT_COUNTER_OVERFLOW"},
                                                        {16, "STEPPING_COMPLETED"},
                                                        {32, "REACHED_DEBUGGABLE_STATE"},
                                                        {64, "EVENT"},
                                                        {128, "STATE_CHANGED"}};
    for (const auto& [value, symbol] : reasons) {
        EnumElementInfo e;
        e.value = TarvoValue::makeU64(value);
        e.symbol = symbol;
        reason.enums.push_back(std::move(e));
    }
    entry.addField("INST_ID", "uint", 8, "Id of the instance that caused the event in the first place; optional.");
    timeEventEmitter = std::move(emitter);
}

void TarvoInstanceSimulationTime::registerSimulationTimeProxyEventSource()
{
    if (!instance)
        throw TarvoInternalError("SimulationTime object is not attached to an Tarvo instance. Call attachTo function "
                                 "before calling this function.");
    if (!timeEventEmitter)
        throw TarvoInternalError("SimulationTime event handler is not set. Call setEventHandler function before "
                                 "calling this function");
    services::callGlobal(*instance, "event_registerProxyEventSource", kSourceName);
}

void TarvoInstanceSimulationTime::notifySimulationTimeEvent(uint64_t reason)
{
    if (!timeEventEmitter)
        throw TarvoInternalError("Event handler not set on SimulationTime add-on");
    TarvoEventEmitter& e = *timeEventEmitter;
    if (e.empty())
        return;
    uint64_t ticks = 0;
    uint64_t tickHz = 0;
    bool running = false;
    // Zeros would read as a real time: a failed query sends nothing.
    if (getTime(ticks, tickHz, running) != E_ok)
        return;
    if (reason == TARVO_TIME_REASON_STATE_CHANGED && running)
        return;
    e.beginEvent(ticks, kNoEventId);
    e.addField(kTicksField, ticks);
    e.addField(kTickHzField, tickHz);
    e.addField(kRunningField, running);
    if (reason != 0 && !running)
        e.addField(kReasonField, reason);
    e.emitEvent();
}

void TarvoInstanceSimulationTime::impl_simulationTime_run(TarvoReceivedRequest& request)
{
    services::check(run(), "Failed to run simulation time");
    services::sendNull(*instance, request);
}

void TarvoInstanceSimulationTime::impl_simulationTime_stop(TarvoReceivedRequest& request)
{
    services::check(stop(), "Failed to stop simulation time");
    services::sendNull(*instance, request);
}

void TarvoInstanceSimulationTime::impl_simulationTime_get(TarvoReceivedRequest& request)
{
    uint64_t ticks = kNoEventId;
    uint64_t tickHz = kNoEventId;
    bool running = false;
    services::check(getTime(ticks, tickHz, running), "Failed to get simulation time");
    {
        auto o = request.beginResponse().beginObject();
        o.member(kTicksName, ticks);
        o.member(kTickHzName, tickHz);
        o.member(kRunningName, running);
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceSimulationTime::impl_simulationTime_notifyStateChanged(TarvoReceivedRequest& request)
{
    if (notifyStateChangedAction)
        notifyStateChangedAction();
    // The one function whose notification gets no answer.
    if (!request.isNotification())
        services::sendNull(*instance, request);
}

} // namespace tarvo::r0main
