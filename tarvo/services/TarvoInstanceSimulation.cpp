// The simulation service: phase sources and events, the instantiation
// functions, reset, shutdown and the held-back waits for instantiation.
#include "tarvo/services/TarvoInstanceSimulation.h"

#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <algorithm>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kPrefix = N::make("prefix");
constexpr N kData = N::make("data");
constexpr N kName = N::make("name");
constexpr N kValue = N::make("value");
constexpr N kAllowPartialReset = N::make("allowPartialReset");
constexpr N kSuccess = N::make("success");
constexpr N kErrors = N::make("errors");
constexpr N kCode = N::make("code");
constexpr N kMessage = N::make("message");
constexpr N kParameterName = N::make("parameterName");
constexpr N kSeverity = N::make("severity");

const char* const kClassName = "TarvoInstanceSimulation";

const char* const kInstIdArg =
    R"("instId":{"description":"Instance id; clients omit it or set it to 0.","type":"NumberU64","optional":true})";

const std::string kGetParameterInfoInfo =
    std::string(R"({"description":"List the meta information of all instantiation parameters of a simulation that)"
                R"( is not instantiated yet. Optional for a client; no side effects.","args":{)") +
    kInstIdArg +
    R"(,"prefix":{"description":"Only parameters whose hierarchical name is prefix or begins with prefix and a)"
    R"( full stop; absent or empty lists all.","type":"String","optional":true}},"errors":[],"retval":)"
    R"({"description":"The parameters, in list order.","type":"ResourceInfo[]"}})";

const std::string kSetParameterValuesInfo =
    std::string(R"({"description":"Set values that initialise the init-time and run-time parameters of all)"
                R"( instances during instantiation. Changes pre-instantiation state only; does not instantiate.",)"
                R"("args":{)") +
    kInstIdArg +
    R"(,"data":{"description":"Parameter names and values.","type":"InstantiationParameterValue[]"}},"errors":)"
    R"(["E_unknown_parameter_name","E_type_mismatch"],"retval":{"description":"Nothing.","type":"Null"}})";

const std::string kInstantiateInfo =
    std::string(R"({"description":"Instantiate the simulation with the parameter state set before. Returns the)"
                R"( errors and warnings of instantiation, such as invalid parameter values.","args":{)") +
    kInstIdArg +
    R"(},"errors":[],"retval":{"description":"Success and the instantiation errors.","type":)"
    R"("InstantiationResult"}})";

const std::string kRequestShutdownInfo =
    std::string(R"({"description":"Ask the simulation to destroy itself cleanly. The shutdown may happen after)"
                R"( the response; the response does not mean that the simulation has shut down.","args":{)") +
    kInstIdArg + R"(},"errors":[],"retval":{"description":"Nothing.","type":"Null"}})";

const std::string kWaitInfo =
    std::string(R"({"description":"Answer once the simulation is instantiated and all components are)"
                R"( initialised; called before that, the answer is held back until then, called after, it answers)"
                R"( at once.","args":{)") +
    kInstIdArg + R"(},"errors":[],"retval":{"description":"Nothing.","type":"Null"}})";

const std::string kResetInfo =
    std::string(R"({"description":"Reset the simulation to the state right after instantiation. A simulation)"
                R"( that must be stopped first answers E_simulation_running while time runs; afterwards the)"
                R"( simulation is stopped.","args":{)") +
    kInstIdArg +
    R"(,"allowPartialReset":{"description":"True lets a simulation that cannot reset all its components do a)"
    R"( partial reset; otherwise it answers E_full_reset_not_supported.","type":"Boolean","optional":true,)"
    R"("defval":false}},"errors":["E_full_reset_not_supported","E_simulation_running"],"retval":)"
    R"({"description":"Nothing.","type":"Null"}})";

const char* const kPreInstantiationFunctions[] = {
    "simulation_getInstantiationParameterInfo", "simulation_setInstantiationParameterValues", "simulation_instantiate"};

uint32_t mergeLogLevel(uint32_t old, uint32_t level)
{
    if (level & tarvolog::kReplace)
        return level & ~tarvolog::kReplace;
    return ((old | level) & ~uint32_t{3}) | std::max(old & 3u, level & 3u);
}

} // namespace

void writeInstantiationError(TarvoU64JsonWriter& writer, const InstantiationError& error)
{
    auto o = writer.beginObject();
    o.member(kCode, error.code);
    o.member(kMessage, error.message);
    if (!error.parameterName.empty())
        o.member(kParameterName, error.parameterName);
    o.member(kSeverity, error.severity);
}

void writeInstantiationResult(TarvoU64JsonWriter& writer, const InstantiationResult& result)
{
    auto o = writer.beginObject();
    o.member(kSuccess, result.success);
    writer.putMemberName(kErrors);
    {
        auto a = writer.beginArray();
        for (const InstantiationError& e : result.errors) {
            writeInstantiationError(writer, e);
            a.element();
        }
    }
    o.countMember();
}

TarvoInstanceSimulation::TarvoInstanceSimulation(TarvoInstance* inst, TarvoConnectionInterface* connection)
    : connectionInterface(connection), log(kClassName), alive(std::make_shared<TarvoInstanceSimulation*>(this))
{
    setLogLevel(static_cast<uint32_t>(tarvo_getenvU64("TARVO_GLOBAL_INSTANCE_LOG_MESSAGES", 0)));
    if (inst)
        attachTo(inst);
}

TarvoInstanceSimulation::~TarvoInstanceSimulation() { *alive = nullptr; }

void TarvoInstanceSimulation::attachTo(TarvoInstance* inst)
{
    if (!inst)
        throw TarvoInternalError("Cannot attach to a nullptr Tarvo instance");
    if (instance)
        throw TarvoInternalError("TarvoInstanceSimulation object already attached to an Tarvo instance.");
    instance = inst;
    log.name = inst->getInstName();
    TarvoFunctionDecoder& d = inst->functionDecoder;
    using S = TarvoInstanceSimulation;
    d.registerFunction(this, "simulation_getInstantiationParameterInfo",
                       &S::impl_simulation_getInstantiationParameterInfo, kGetParameterInfoInfo, kClassName);
    d.registerFunction(this, "simulation_setInstantiationParameterValues",
                       &S::impl_simulation_setInstantiationParameterValues, kSetParameterValuesInfo, kClassName);
    d.registerFunction(this, "simulation_instantiate", &S::impl_simulation_instantiate, kInstantiateInfo, kClassName);
    d.registerFunction(this, "simulation_requestShutdown", &S::impl_simulation_requestShutdown, kRequestShutdownInfo,
                       kClassName);
    d.registerFunction(this, "simulation_waitForInstantiation", &S::impl_simulation_waitForInstantiation, kWaitInfo,
                       kClassName);
    for (const char* name : {"simulation_getInstantiationParameterInfo", "simulation_setInstantiationParameterValues",
                             "simulation_instantiate", "simulation_requestShutdown", "simulation_waitForInstantiation"})
        services::callGlobal(*inst, "instance_registerProxyFunction", name);
}

void TarvoInstanceSimulation::setEventHandler(TarvoInstanceEvent* eventHandler)
{
    if (phaseEmitters[0])
        throw TarvoInternalError("Simulation event handler is already set");
    if (!eventHandler)
        throw TarvoInternalError("Simulation event handler must not be null");
    for (uint32_t phase = 0; phase < TARVO_SIM_PHASE_NUM; ++phase) {
        auto emitter = std::make_unique<TarvoEventEmitter>();
        EventSourceEntry& entry = eventHandler->addEventSource(tarvoSimPhaseName(phase), *emitter);
        entry.description = tarvoSimPhaseDescription(phase);
        phaseOfEventSource[entry.evSrcId] = phase;
        phaseEmitters[phase] = std::move(emitter);
    }
    // Waits of callers that go away are dropped, so the list only holds live callers.
    if (instance && instance->getInstId() != kTarvoUnset) {
        std::shared_ptr<TarvoInstanceSimulation*> token = alive;
        try {
            instance->addInstanceRegistryCallback([token](uint64_t, const TarvoInstanceBase::EventFields& fields,
                                                          uint64_t, uint64_t, bool, std::string&) {
                TarvoInstanceSimulation* self = *token;
                const auto event = fields.find("EVENT");
                const auto id = fields.find("INST_ID");
                if (self && event != fields.end() && id != fields.end() && event->second.type == U64JSON_STRING &&
                    event->second.data == "removed" && id->second.type == U64JSON_NUMBER_U64)
                    self->dropPendingWaits(id->second.number);
                return E_ok;
            });
        } catch (const TarvoErrorException& e) {
            tarvo_log_warning(log, "Waits of callers that go away will not be dropped: %s", e.what());
        }
    }
}

void TarvoInstanceSimulation::registerSimPhaseProxyEventSources()
{
    if (!instance)
        throw TarvoInternalError("TarvoInstanceSimulation object is not attached to an Tarvo instance. Call attachTo "
                                 "function before calling this function.");
    if (!phaseEmitters[0])
        throw TarvoInternalError("Simulation event handler is not set. Call setEventHandler function before calling "
                                 "this function");
    for (uint32_t phase = 0; phase < TARVO_SIM_PHASE_NUM; ++phase)
        services::callGlobal(*instance, "event_registerProxyEventSource", tarvoSimPhaseName(phase));
}

void TarvoInstanceSimulation::notifySimPhase(uint64_t time, uint32_t phase)
{
    if (phase >= TARVO_SIM_PHASE_NUM)
        throw TarvoInternalError("Invalid simulation phase");
    if (logLevel != 0)
        tarvo_log_info(log, "TarvoInstanceSimulation::notifySimPhase(%s)\n", tarvoSimPhaseName(phase));
    TarvoEventEmitter* emitter = phaseEmitters[phase].get();
    if (!emitter)
        throw TarvoInternalError("TarvoInstanceSimulation has not been set up to emit events.");
    emitter->beginEvent(time, kNoEventId);
    emitter->emitEvent();
    if (phase != TARVO_SIM_PHASE_INITIAL_RESET_LEAVE)
        return;
    std::vector<uint64_t> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex);
        instantiated = true;
        waiting.swap(pendingWaitIds);
    }
    for (uint64_t id : waiting) {
        const uint64_t null[] = {u64json::kResponseTag | 5, id, id >> 32, 0, u64json::kNull};
        if (instance)
            instance->sendMessage(null);
    }
}

void TarvoInstanceSimulation::registerReset()
{
    instance->functionDecoder.registerFunction(this, "simulation_reset",
                                               &TarvoInstanceSimulation::impl_simulation_reset, kResetInfo, kClassName);
    services::callGlobal(*instance, "instance_registerProxyFunction", "simulation_reset");
}

void TarvoInstanceSimulation::setSimulationInstantiated()
{
    if (!instance)
        throw TarvoInternalError("TarvoInstanceSimulation object is not attached to an Tarvo instance.");
    for (const char* name : kPreInstantiationFunctions)
        services::callGlobal(*instance, "instance_unregisterProxyFunction", name);
    auto& map = instance->functionDecoder.functionMap;
    for (const char* name : kPreInstantiationFunctions) {
        const auto it = map.find(name);
        if (it == map.end())
            continue;
        retiredEntries.push_back(std::move(it->second));
        map.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        parameterInfos.clear();
    }
    registerReset();
}

void TarvoInstanceSimulation::setLogLevel(uint32_t level)
{
    const uint32_t merged = mergeLogLevel(log.flags, level);
    log.flags = merged;
    logLevel = merged;
}

void TarvoInstanceSimulation::setParameterInfoCacheMode(uint32_t mode)
{
    std::lock_guard<std::mutex> lock(mutex);
    parameterInfoCacheMode = mode;
    if (mode < 2)
        parameterInfos.clear();
}

void TarvoInstanceSimulation::setGetInstantiationParameterInfoDelegate(
    void* object, GetInstantiationParameterInfoDelegate::Function f)
{
    std::lock_guard<std::mutex> lock(mutex);
    getInstantiationParameterInfo.set(object, f);
    parameterInfos.clear();
    if (parameterInfoCacheMode == 2)
        parameterInfoCacheMode = 1;
}

size_t TarvoInstanceSimulation::dropPendingWaits(uint64_t callerInstId)
{
    std::vector<uint64_t> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::erase_if(pendingWaitIds, [&](uint64_t id) {
            if ((id >> 32) != callerInstId)
                return false;
            dropped.push_back(id);
            return true;
        });
    }
    // Each dropped wait is still answered: the answer reaches nobody (its
    // caller is gone), but it ends the request in flight, which would
    // otherwise keep the caller's id from being handed out again.
    for (uint64_t id : dropped) {
        if (!instance || id == 0)
            continue;
        TarvoU64JsonWriter w;
        tarvo::impl::writeErrorResponse(w, id, E_not_connected, "The caller of the wait has left.");
        try {
            instance->sendMessage(w.begin);
        } catch (const TarvoErrorException& e) {
            tarvo_log_warning(log, "The answer to a dropped wait was not sent: %s", e.what());
        }
    }
    return dropped.size();
}

size_t TarvoInstanceSimulation::pendingWaitCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return pendingWaitIds.size();
}

bool TarvoInstanceSimulation::isInstantiated()
{
    std::lock_guard<std::mutex> lock(mutex);
    return instantiated;
}

void TarvoInstanceSimulation::impl_simulation_getInstantiationParameterInfo(TarvoReceivedRequest& request)
{
    std::string prefix;
    readOptionalStringArgument(request, kPrefix, prefix);
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto array = w.beginArray();
        std::lock_guard<std::mutex> lock(mutex);
        if (parameterInfoCacheMode < 2) {
            parameterInfos.clear();
            (void)getInstantiationParameterInfo(parameterInfos);
            if (parameterInfoCacheMode == 1)
                parameterInfoCacheMode = 2;
        }
        for (const ResourceInfo& info : parameterInfos) {
            if (!tarvo_isSameOrChildName(info.name, prefix))
                continue;
            writeResourceInfo(w, info);
            array.element();
        }
        if (parameterInfoCacheMode == 0)
            parameterInfos.clear();
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceSimulation::impl_simulation_setInstantiationParameterValues(TarvoReceivedRequest& request)
{
    TarvoU64JsonReader& r = tarvo_seek_argument(request, kData);
    std::vector<InstantiationParameterValue> values;
    // Each element is handed over once decoded, so those before a malformed
    // one are set. The first refused value ends the handing over; the values
    // before it stay applied.
    TarvoErrorCode refused = E_ok;
    std::string refusedName;
    tarvo_with_argument_rule(kData, [&] {
        tarvo_read_array(r, values, [&](TarvoU64JsonReader& reader, InstantiationParameterValue& v) {
            ObjectReader element;
            reader.openObject(element);
            tarvo_read_member(element, kName, v.name);
            tarvo_read_member(element, kValue, v.value);
            reader.pos = element.objectEnd;
            if (refused != E_ok)
                return;
            refused = setInstantiationParameterValues(v);
            if (refused != E_ok)
                refusedName = v.name;
        });
    });
    if (refused != E_ok)
        services::fail(refused, "Failed to set instantiation parameter '" + refusedName + "'.");
    services::sendNull(*instance, request);
}

void TarvoInstanceSimulation::impl_simulation_instantiate(TarvoReceivedRequest& request)
{
    InstantiationResult result;
    if (instantiate(result) != E_ok)
        result.success = false;
    writeInstantiationResult(request.beginResponse(), result);
    services::sendResult(*instance, request);
    if (result.success)
        setSimulationInstantiated();
}

void TarvoInstanceSimulation::impl_simulation_requestShutdown(TarvoReceivedRequest& request)
{
    services::check(requestShutdown(), "Failed to request shutdown.");
    services::sendNull(*instance, request);
}

void TarvoInstanceSimulation::impl_simulation_waitForInstantiation(TarvoReceivedRequest& request)
{
    // A notification is queued and answered as every served notification
    // is, with request id 0 (its caller's id is then 0 too).
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!instantiated) {
            if (pendingWaitIds.size() >= kMaxPendingWaits)
                services::fail(E_operation_interrupted, "Too many calls are waiting for instantiation.");
            pendingWaitIds.push_back(request.requestId());
            return;
        }
    }
    services::sendNull(*instance, request);
}

void TarvoInstanceSimulation::impl_simulation_reset(TarvoReceivedRequest& request)
{
    SimulationResetContext context;
    tarvo::impl::readOptionalBoolArgument(request, kAllowPartialReset, context.allowPartialReset);
    services::check(reset(context), "Failed to reset simulation.");
    services::sendNull(*instance, request);
}

} // namespace tarvo::r0main
