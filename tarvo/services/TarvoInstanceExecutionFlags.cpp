// The per-instance execution and debuggable-state services.
#include "tarvo/services/TarvoInstanceExecutionFlags.h"

#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kEnable = N::make("enable");
constexpr N kRequest = N::make("request");

const char* const kInstIdArg =
    R"("instId":{"description":"Opaque number uniquely identifying the target instance.","type":"NumberU64"})";

const std::string kSetStateInfo =
    std::string(R"({"description":"Enable or disable the execution of this one instance while the rest of the)"
                R"( simulation goes on.","args":{)") +
    kInstIdArg +
    R"(,"enable":{"description":"True: enable the execution of instructions or the processing of work items;)"
    R"( false: disable it.","type":"Boolean"}},"errors":["E_unknown_instance_id"],"retval":{"description":)"
    R"("Nothing.","type":"Null"}})";
const std::string kGetStateInfo =
    std::string(R"({"description":"Get whether the execution of this instance is enabled.","args":{)") + kInstIdArg +
    R"(},"errors":["E_unknown_instance_id"],"retval":{"description":"Object with one member enable (Boolean):)"
    R"( true when execution is enabled in this instance.","type":"Object"}})";
const std::string kSetRequestInfo =
    std::string(R"({"description":"Set or clear the debuggable-state-request flag of the instance.","args":{)") +
    kInstIdArg +
    R"(,"request":{"description":"Absent or true: ask the instance to go into a debuggable state; false:)"
    R"( resume normal execution.","type":"Boolean","optional":true,"defval":true}},"errors":)"
    R"(["E_unknown_instance_id"],"retval":{"description":"Nothing.","type":"Null"}})";
const std::string kGetAcknowledgeInfo =
    std::string(R"({"description":"Get the debuggable-state-acknowledge flag of the instance.","args":{)") +
    kInstIdArg +
    R"(},"errors":["E_unknown_instance_id"],"retval":{"description":"True when the instance is in a debuggable)"
    R"( state.","type":"Boolean"}})";

} // namespace

TarvoInstancePerInstanceExecution::TarvoInstancePerInstanceExecution(TarvoInstance* inst)
{
    if (inst)
        attachTo(inst);
}

void TarvoInstancePerInstanceExecution::attachTo(TarvoInstance* inst)
{
    instance = inst;
    const char* const typeName = "TarvoInstancePerInstanceExecution";
    using S = TarvoInstancePerInstanceExecution;
    inst->functionDecoder.registerFunction(this, "perInstanceExecution_setState",
                                           &S::impl_perInstanceExecution_setState, kSetStateInfo, typeName);
    inst->functionDecoder.registerFunction(this, "perInstanceExecution_getState",
                                           &S::impl_perInstanceExecution_getState, kGetStateInfo, typeName);
}

void TarvoInstancePerInstanceExecution::impl_perInstanceExecution_setState(TarvoReceivedRequest& request)
{
    bool enable = false;
    TarvoU64JsonReader& r = tarvo_seek_argument(request, kEnable);
    tarvo_with_argument_rule(kEnable, [&] { r.readBool(enable); });
    services::check(setState(enable), "Failed to set execution state");
    services::sendNull(*instance, request);
}

void TarvoInstancePerInstanceExecution::impl_perInstanceExecution_getState(TarvoReceivedRequest& request)
{
    bool enable = false;
    services::check(getState(enable), "Failed to get execution state");
    {
        auto o = request.beginResponse().beginObject();
        o.member(kEnable, enable);
    }
    services::sendResult(*instance, request);
}

TarvoInstanceDebuggableState::TarvoInstanceDebuggableState(TarvoInstance* inst)
{
    if (inst)
        attachTo(inst);
}

void TarvoInstanceDebuggableState::attachTo(TarvoInstance* inst)
{
    if (instance)
        throw TarvoInternalError("DebuggableState add-on already attached to an TarvoInstance");
    instance = inst;
    const char* const typeName = "TarvoInstanceDebuggableState";
    using S = TarvoInstanceDebuggableState;
    inst->functionDecoder.registerFunction(this, "debuggableState_setRequest", &S::impl_debuggableState_setRequest,
                                           kSetRequestInfo, typeName);
    inst->functionDecoder.registerFunction(this, "debuggableState_getAcknowledge",
                                           &S::impl_debuggableState_getAcknowledge, kGetAcknowledgeInfo, typeName);
}

void TarvoInstanceDebuggableState::impl_debuggableState_setRequest(TarvoReceivedRequest& request)
{
    bool flag = true;
    if (tarvo_find_argument(request, kRequest))
        tarvo_with_argument_rule(kRequest, [&] { request.reader.readBool(flag); });
    services::check(setRequest(flag), "Failed to set debuggable-state-request flag");
    services::sendNull(*instance, request);
}

void TarvoInstanceDebuggableState::impl_debuggableState_getAcknowledge(TarvoReceivedRequest& request)
{
    bool acknowledge = false;
    services::check(getAcknowledge(acknowledge), "Failed to get debuggable-state-acknowledged flag");
    request.beginResponse().putBool(acknowledge);
    services::sendResult(*instance, request);
}

} // namespace tarvo::r0main
