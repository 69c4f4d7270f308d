// The breakpoint table, the breakpoint_* handlers with their argument checks,
// and the clean-up of the breakpoints of clients that left the registry.
#include "tarvo/services/TarvoInstanceBreakpoint.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kType = N::make("type");
constexpr N kAddress = N::make("address");
constexpr N kSpaceId = N::make("spaceId");
constexpr N kSize = N::make("size");
constexpr N kRscId = N::make("rscId");
constexpr N kRwMode = N::make("rwMode");
constexpr N kDontStop = N::make("dontStop");
constexpr N kNoCallback = N::make("noCallback");
constexpr N kConditions = N::make("conditions");
constexpr N kAction = N::make("action");
constexpr N kInterceptionParams = N::make("interceptionParams");
constexpr N kBptId = N::make("bptId");

const char* const kClassName = "TarvoInstanceBreakpoint";
const char* const kActionPrefix = "eventStream_";

const char* const kSetInfo =
    R"({"description":"Set a breakpoint on an instance. type 'code': hits just before an instruction at address)"
    R"( (or in [address, address + size - 1] when size > 0) in memory space spaceId is executed. type 'data': hits)"
    R"( while or shortly after such an address is accessed with an access matching rwMode; setting one implicitly)"
    R"( requests sync level 2 (POST_INSN_IO). type 'register': hits while or shortly after register rscId is)"
    R"( accessed with an access matching rwMode. type 'opcode': hits when an instruction matching opcodeInfo is)"
    R"( executed.","args":{"instId":{"description":"Opaque number uniquely identifying the instance.","type":)"
    R"("NumberU64"},"type":{"description":"Breakpoint type: code, data, register or opcode.","type":"String"},)"
    R"("address":{"description":"Address or start of the range (code and data breakpoints).","optional":true,)"
    R"("type":"NumberU64"},"size":{"description":"Size of the range in bytes; 0 means exactly address.",)"
    R"("optional":true,"type":"NumberU64"},"spaceId":{"description":"Memory space id (code and data)"
    R"( breakpoints).","optional":true,"type":"NumberU64"},"rscId":{"description":"Resource id of the register)"
    R"( (register breakpoints).","optional":true,"type":"NumberU64"},"rwMode":{"description":"r, w or rw (data)"
    R"( and register breakpoints).","optional":true,"defval":"rw","type":"String"},"dontStop":{"description":)"
    R"("Do not stop the simulation on a hit but still report it with DONTSTOP = true (trace trigger points).",)"
    R"("optional":true,"type":"Boolean"},"noCallback":{"description":"Do not emit the hit event; the action and)"
    R"( the stop still happen.","optional":true,"type":"Boolean"},"syncEc":{"description":"Accepted; has no)"
    R"( effect.","optional":true,"defval":false,"type":"Boolean"},"conditions":{"description":"Component-specific)"
    R"( conditions, see breakpoint_getAdditionalConditions().","optional":true,"type":"Map[String]Value"},)"
    R"("action":{"description":"Event stream action run at each hit.","optional":true,"type":)"
    R"("BreakpointAction"}},"errors":["E_unknown_instance_id","E_unsupported_argument_combination",)"
    R"("E_invalid_rwMode","E_invalid_breakpoint_condition","E_error_setting_breakpoint"],"retval":)"
    R"({"description":"The id of the new breakpoint.","type":"NumberU64"}})";

const char* const kDeleteInfo =
    R"({"description":"Delete one breakpoint.","args":{"instId":{"description":"Opaque number uniquely)"
    R"( identifying the instance.","type":"NumberU64"},"bptId":{"description":"Id of the breakpoint.","type":)"
    R"("NumberU64"}},"errors":["E_unknown_instance_id","E_unknown_breakpoint_id",)"
    R"("E_error_deleting_breakpoint"],"retval":{"description":"None.","type":"Null"}})";

const char* const kGetListInfo =
    R"({"description":"Get one or all breakpoints of an instance.","args":{"instId":{"description":"Opaque)"
    R"( number uniquely identifying the instance.","type":"NumberU64"},"bptId":{"description":"If present, only)"
    R"( this breakpoint is returned.","optional":true,"type":"NumberU64"}},"errors":["E_unknown_instance_id",)"
    R"("E_unknown_breakpoint_id"],"retval":{"description":"The breakpoints in ascending bptId order.","type":)"
    R"("BreakpointInfo[]"}})";

const char* const kGetConditionsInfo =
    R"({"description":"Get the component-specific breakpoint conditions of an instance, optionally only those)"
    R"( for one breakpoint type.","args":{"instId":{"description":"Opaque number uniquely identifying the)"
    R"( instance.","type":"NumberU64"},"type":{"description":"If present and not empty, only the conditions)"
    R"( that name this breakpoint type.","optional":true,"type":"String"}},"errors":["E_unknown_instance_id",)"
    R"("E_unsupported_breakpoint_type"],"retval":{"description":"The conditions in the order they were added.",)"
    R"("type":"BreakpointConditionInfo[]"}})";

[[noreturn]] void fail(TarvoErrorCode code, const std::string& message, const std::string& data = {})
{
    throw TarvoErrorExceptionString(code, message, data);
}

bool isBreakpointType(const std::string& type)
{
    return type == "code" || type == "data" || type == "register" || type == "opcode";
}

const char* valueTypeName(uint32_t type)
{
    switch (type) {
    case U64JSON_BOOLEAN:
        return "Boolean";
    case U64JSON_NUMBER_U64:
        return "NumberU64";
    case U64JSON_NUMBER_S64:
        return "NumberS64";
    case U64JSON_NUMBER_DOUBLE:
        return "NumberDouble";
    case U64JSON_STRING:
        return "String";
    default:
        return nullptr;
    }
}

uint64_t roundToU64(double d)
{
    if (!(d >= 0) || d > 18446744073709551615.0)
        return 0;
    const double r = std::nearbyint(d);
    return r >= 18446744073709551615.0 ? 0 : static_cast<uint64_t>(r);
}

// The number a "pid" property stands for; 0 when it stands for none.
uint64_t pidFromValue(const TarvoValue& v)
{
    switch (v.type) {
    case U64JSON_BOOLEAN:
    case U64JSON_NUMBER_U64:
    case U64JSON_NUMBER_S64:
        return v.number;
    case U64JSON_NUMBER_DOUBLE:
        return roundToU64(v.toDouble());
    case U64JSON_STRING: {
        const std::string text = tarvo_string_trim(v.data);
        if (text.empty())
            return 0;
        if (text.find_first_of(".eEpP") != std::string::npos && text.compare(0, 2, "0x") != 0 &&
            text.compare(0, 2, "0X") != 0) {
            char* end = nullptr;
            const double d = std::strtod(text.c_str(), &end);
            return end && *end == '\0' ? roundToU64(d) : 0;
        }
        if (text[0] == '-' || text[0] == '+')
            return 0;
        errno = 0;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
        if (errno == 0 && end && *end == '\0')
            return n;
        if (end && *end && std::string(".eEpP").find(*end) != std::string::npos) {
            const double d = std::strtod(text.c_str(), &end);
            return end && *end == '\0' ? roundToU64(d) : 0;
        }
        return 0;
    }
    case U64JSON_BYTE_ARRAY:
    case U64JSON_U64_ARRAY: {
        if (v.data.empty() || v.data.size() > 8)
            return 0;
        uint64_t n = 0;
        for (size_t i = v.data.size(); i-- > 0;)
            n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        return n;
    }
    default:
        return 0;
    }
}

void checkConditions(const std::vector<BreakpointConditionInfo>& declared, const BreakpointInfo& record)
{
    for (const auto& [name, value] : record.conditions) {
        const BreakpointConditionInfo* condition = nullptr;
        for (const BreakpointConditionInfo& c : declared)
            if (c.name == name) {
                condition = &c;
                break;
            }
        const std::string quotedName = jsonQuote(name, true);
        if (!condition)
            fail(E_invalid_breakpoint_condition, "Invalid breakpoint condition", "{\"name\":" + quotedName + "}");
        const char* valueType = valueTypeName(value.type);
        if (!valueType || condition->type != valueType)
            fail(E_invalid_breakpoint_condition, "Breakpoint condition has invalid type",
                 "{\"name\":" + quotedName + ",\"expectedType\":" + jsonQuote(condition->type, true) + "}");
        if (!condition->bptTypes.empty()) {
            bool applies = false;
            for (const std::string& t : condition->bptTypes)
                applies = applies || t == record.type;
            if (!applies)
                fail(E_invalid_breakpoint_condition, "Breakpoint condition is not valid for this breakpoint type",
                     "{\"name\":" + quotedName + ",\"bptType\":" + jsonQuote(record.type, true) + "}");
        }
    }
}

} // namespace

TarvoErrorCode defaultSetBreakpointFunction(void*, BreakpointInfo&) { return E_not_implemented; }
TarvoErrorCode defaultDeleteBreakpointFunction(void*, const BreakpointInfo&) { return E_not_implemented; }
TarvoErrorCode defaultStopOnHitFunction(void*, const BreakpointHit&) { return E_not_implemented; }

TarvoInstanceBreakpoint::TarvoInstanceBreakpoint(TarvoInstance* inst)
{
    if (inst)
        attachTo(inst);
}

void TarvoInstanceBreakpoint::attachTo(TarvoInstance* inst)
{
    instance = inst;
    log.name = inst->getInstName();
    TarvoFunctionDecoder& d = inst->functionDecoder;
    d.registerFunction(this, "breakpoint_set", &TarvoInstanceBreakpoint::impl_breakpoint_set, kSetInfo, kClassName);
    d.registerFunction(this, "breakpoint_delete", &TarvoInstanceBreakpoint::impl_breakpoint_delete, kDeleteInfo,
                       kClassName);
    d.registerFunction(this, "breakpoint_getList", &TarvoInstanceBreakpoint::impl_breakpoint_getList, kGetListInfo,
                       kClassName);
    d.registerFunction(this, "breakpoint_getAdditionalConditions",
                       &TarvoInstanceBreakpoint::impl_breakpoint_getAdditionalConditions, kGetConditionsInfo,
                       kClassName);
}

const BreakpointInfo* TarvoInstanceBreakpoint::lookupBreakpoint(uint64_t bptId) const
{
    if (bptId >= breakpoints.size() || breakpoints[bptId].bptId == kTarvoUnset)
        return nullptr;
    return &breakpoints[bptId];
}

void TarvoInstanceBreakpoint::addBreakpointCondition(const std::string& name, const std::string& type,
                                                     const std::string& description,
                                                     const std::vector<std::string>& bptTypes)
{
    conditions.push_back({name, type, description, bptTypes});
}

void TarvoInstanceBreakpoint::freeSlot(uint64_t bptId)
{
    actions.erase(bptId);
    keptTexts.erase(bptId);
    freeBptIds.push_back(bptId);
    breakpoints[bptId].bptId = kTarvoUnset;
}

TarvoErrorCode TarvoInstanceBreakpoint::removeBreakpoint(uint64_t bptId)
{
    const BreakpointInfo* record = lookupBreakpoint(bptId);
    if (!record)
        return E_unknown_breakpoint_id;
    const TarvoErrorCode code = deleteDelegate(*record);
    if (code == E_ok)
        freeSlot(bptId);
    return code;
}

void TarvoInstanceBreakpoint::sendResult(TarvoReceivedRequest& request)
{
    request.finishResponse();
    instance->functionDecoder.sendResponse(request, request.response.begin);
}

void TarvoInstanceBreakpoint::checkInterception(uint64_t callerInstId, const InterceptionParams& params)
{
    if (params.callback == 0)
        fail(E_error_setting_breakpoint, "Intercept callback is nullptr when interception is enabled");
    const char* const outOfProcess = "Intercept feature is not supported for out-of-process request";
    // A notification names no caller that could be checked (its id is 0),
    // so it is refused.
    if (callerInstId == 0)
        fail(E_error_setting_breakpoint, outOfProcess);
    // Fresh from the registry, not from a cache: an id may have changed hands.
    std::vector<InstanceInfo> list;
    TarvoCallHandle registry{&instance->callContext, true};
    registry.instanceRegistry_getList(list, "", false);
    const InstanceInfo* caller = nullptr;
    for (const InstanceInfo& info : list)
        if (info.instId == callerInstId)
            caller = &info;
    if (!caller)
        fail(E_unknown_instance_id, "Unknown instance id");
    // The caller's reported "pid" alone is not trusted: a peer reports what
    // it likes, while the channel kind is set by this process: a caller
    // on another channel than a local (in-process) one is refused.
    if (caller->connectionInfo != "local")
        fail(E_error_setting_breakpoint, outOfProcess);
    TarvoCallRequest request;
    request.beginRequest("instance_getProperties", callerInstId);
    TarvoValueMap properties;
    if (instance->nonThrowingCallHandle.call(request)) {
        TarvoU64JsonReader reader(request.resultBegin, request.resultEnd);
        reader.readObjectIntoMap(properties);
    }
    // A caller without "pid" is not taken as in-process: interception
    // hands a function pointer over, so only a caller that shows this
    // process's pid is trusted.
    const auto pid = properties.find("pid");
    if (pid == properties.end() || pidFromValue(pid->second) != static_cast<uint64_t>(tarvo_getpid()))
        fail(E_error_setting_breakpoint, outOfProcess);
}

void TarvoInstanceBreakpoint::impl_breakpoint_set(TarvoReceivedRequest& request)
{
    if (registryStreamMissing)
        removeBreakpointsOfDepartedClients();
    BreakpointInfo record;
    tarvo::impl::readMandatoryStringArgument(request, kType, record.type);
    record.address = kTarvoUnset;
    record.spaceId = kTarvoUnset;
    record.instId = request.isNotification() ? 0 : request.requestId() >> 32;
    BreakpointAction action{std::string(), kTarvoUnset};
    if (record.type == "code" || record.type == "data") {
        tarvo::impl::readMandatoryU64Argument(request, kAddress, record.address);
        tarvo::impl::readMandatoryU64Argument(request, kSpaceId, record.spaceId);
        tarvo_read_optional_argument(request, kSize, record.size);
    } else if (record.type == "register") {
        tarvo::impl::readMandatoryU64Argument(request, kRscId, record.rscId);
    } else if (record.type == "opcode") {
        readOpcodeInfo(request, record.pattern, record.mask, record.instructionSet);
    } else {
        fail(E_unsupported_breakpoint_type, "Breakpoint type must be one of: code, data, register or opcode");
    }
    if ((record.type == "data" || record.type == "register") &&
        readOptionalStringArgument(request, kRwMode, record.rwMode)) {
        const std::string& m = record.rwMode;
        if (m != "r" && m != "w" && m != "rw" && !m.empty())
            fail(E_invalid_rwMode, "The rwMode must be one of: r, w, rw or \"\"");
    }
    tarvo::impl::readOptionalBoolArgument(request, kDontStop, record.dontStop);
    tarvo::impl::readOptionalBoolArgument(request, kNoCallback, record.noCallback);
    if (tarvo_find_argument(request, kAction)) {
        tarvo_with_member_context(kAction, [&] { readBreakpointAction(request.reader, action); });
        if (action.action.compare(0, 12, kActionPrefix) != 0)
            fail(E_unsupported_argument_combination, "The action must be eventStream_*");
    }
    if (tarvo_find_argument(request, kConditions)) {
        tarvo_with_argument_rule(kConditions, [&] { request.reader.readObjectIntoMap(record.conditions); });
        checkConditions(conditions, record);
    }
    if (tarvo_find_argument(request, kInterceptionParams)) {
        tarvo_with_member_context(kInterceptionParams,
                                  [&] { readInterceptionParams(request.reader, record.interceptionParams); });
        if (record.interceptionParams.interception)
            checkInterception(record.instId, record.interceptionParams);
    }
    // The texts of a breakpoint are kept as long as it: each is bounded,
    // and all of them count with every client's.
    checkKeptText(record.instructionSet, E_unsupported_argument_value, "instructionSet");
    checkKeptText(action.action, E_unsupported_argument_value, "action");
    uint64_t keptBytes = record.instructionSet.size() + action.action.size();
    for (const auto& [name, value] : record.conditions) {
        checkKeptText(value.data, E_invalid_breakpoint_condition, "A breakpoint condition's value");
        keptBytes += name.size() + value.data.size();
    }
    TarvoKeptText kept(textPayerOf(instance->connectionInterface, record.instId), keptBytes,
                       E_unsupported_argument_value, "breakpoint_set");
    uint64_t id = 0;
    if (freeBptIds.empty()) {
        id = breakpoints.size();
        breakpoints.emplace_back();
    } else {
        id = freeBptIds.back();
        freeBptIds.pop_back();
    }
    record.bptId = id;
    breakpoints[id] = record;
    TarvoErrorCode code = E_ok;
    try {
        code = setDelegate(record);
    } catch (...) {
        freeBptIds.push_back(id);
        breakpoints[id].bptId = kTarvoUnset;
        throw;
    }
    if (code != E_ok) {
        freeBptIds.push_back(id);
        breakpoints[id].bptId = kTarvoUnset;
        fail(code, "Fail to set the breakpoint");
    }
    record.bptId = id; // the delegate may not change the id
    breakpoints[id] = record;
    if (!action.action.empty())
        actions[id] = action;
    keptTexts[id] = std::move(kept);
    // A failed subscription is tried again here, and until it works each
    // breakpoint
    // function sweeps the breakpoints of clients that left, so a departed
    // client's breakpoints do not stay for ever.
    if (!registrySubscribed)
        subscribeToInstanceRegistry();
    else if (registryStreamMissing) {
        try {
            instance->ensureRegistryChangedEventStream();
            registryStreamMissing = false;
        } catch (const TarvoErrorException&) {
        }
    }
    request.beginResponse().putU64(id);
    sendResult(request);
}

void TarvoInstanceBreakpoint::impl_breakpoint_delete(TarvoReceivedRequest& request)
{
    if (registryStreamMissing)
        removeBreakpointsOfDepartedClients();
    uint64_t bptId = kTarvoUnset;
    tarvo::impl::readMandatoryU64Argument(request, kBptId, bptId);
    const BreakpointInfo* record = lookupBreakpoint(bptId);
    if (!record)
        fail(E_unknown_breakpoint_id, "Unknown breakpoint id");
    const TarvoErrorCode code = deleteDelegate(*record);
    if (code != E_ok)
        fail(code, "Failed to delete the breakpoint");
    freeSlot(bptId);
    instance->functionDecoder.sendResponse(request, request.nullResponse());
}

void TarvoInstanceBreakpoint::impl_breakpoint_getList(TarvoReceivedRequest& request)
{
    if (registryStreamMissing)
        removeBreakpointsOfDepartedClients();
    uint64_t bptId = kTarvoUnset;
    const bool one = tarvo_read_optional_argument(request, kBptId, bptId);
    if (one && !lookupBreakpoint(bptId))
        fail(E_unknown_breakpoint_id, "Unknown breakpoint id");
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto array = w.beginArray();
        for (const BreakpointInfo& b : breakpoints) {
            if (b.bptId == kTarvoUnset || (one && b.bptId != bptId))
                continue;
            writeBreakpointInfo(w, b);
            array.element();
        }
    }
    sendResult(request);
}

void TarvoInstanceBreakpoint::impl_breakpoint_getAdditionalConditions(TarvoReceivedRequest& request)
{
    std::string type;
    readOptionalStringArgument(request, kType, type);
    if (!type.empty() && !isBreakpointType(type))
        fail(E_unsupported_breakpoint_type, "Cannot get conditions for unrecognised breakpoint type.");
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto array = w.beginArray();
        for (const BreakpointConditionInfo& c : conditions) {
            bool listed = type.empty();
            for (const std::string& t : c.bptTypes)
                listed = listed || t == type;
            if (!listed)
                continue;
            writeBreakpointConditionInfo(w, c);
            array.element();
        }
    }
    sendResult(request);
}

void TarvoInstanceBreakpoint::subscribeToInstanceRegistry()
{
    registrySubscribed = true;
    try {
        instance->addInstanceRegistryCallback([this](uint64_t esId, const TarvoValueMap& fields, uint64_t time,
                                                     uint64_t sInstId, bool syncEc, std::string& errorMessage) {
            return onInstanceRegistryChanged(esId, fields, time, sInstId, syncEc, errorMessage);
        });
    } catch (const TarvoErrorException& e) {
        tarvo_log_warning(log,
                          "Failed to create TARVO_INSTANCE_REGISTRY_CHANGED event stream. GlobalInstance returned %s. "
                          "Breakpoints of unregistered instances are removed when the next breakpoint function is "
                          "called.",
                          e.toString().c_str());
        registryStreamMissing = true;
    }
}

TarvoErrorCode TarvoInstanceBreakpoint::onInstanceRegistryChanged(uint64_t, const TarvoValueMap& fields, uint64_t,
                                                                  uint64_t, bool, std::string&)
{
    const auto event = fields.find("EVENT");
    const uint32_t eventType = event == fields.end() ? U64JSON_NULL : event->second.type;
    if (eventType != U64JSON_STRING)
        throw TarvoErrorTypeMismatch(std::string("Not implicitly converting ") + u64JsonTypeName(eventType) +
                                         " to String.",
                                     {}, E_type_mismatch);
    if (event->second.data != "removed")
        return E_ok;
    const auto idField = fields.find("INST_ID");
    const uint64_t departed = (idField == fields.end() ? TarvoValue() : idField->second).toU64();
    const std::vector<BreakpointInfo> copy = breakpoints;
    for (const BreakpointInfo& b : copy) {
        if (b.bptId == kTarvoUnset || b.instId != departed)
            continue;
        if (deleteDelegate(breakpoints[b.bptId]) == E_ok)
            freeSlot(b.bptId);
    }
    return E_ok;
}

void TarvoInstanceBreakpoint::removeBreakpointsOfDepartedClients()
{
    std::vector<InstanceInfo> list;
    TarvoCallHandle registry{&instance->callContext, false};
    if (registry.instanceRegistry_getList(list, "", false) != E_ok)
        return;
    std::set<uint64_t> present;
    for (const InstanceInfo& info : list)
        present.insert(info.instId);
    for (uint64_t id = 0; id < breakpoints.size(); ++id) {
        const BreakpointInfo& b = breakpoints[id];
        // Caller 0 is a notification's or the global instance's, which never leaves.
        if (b.bptId == kTarvoUnset || b.instId == 0 || present.count(b.instId))
            continue;
        if (deleteDelegate(b) == E_ok)
            freeSlot(id);
    }
}

} // namespace tarvo::r0main
