// Parameter values of a host-written target.
#include "Framework/Runtime/HostTargetParams.h"

#include "Framework/Runtime/HostTargetCallbacks.h"
#include "Framework/Runtime/HostTargetError.h"
#include "Framework/Runtime/HostTargetInterfaces.h"
#include "Framework/Runtime/HostTargetModel.h"
#include "Framework/Runtime/HostTargetSupport.h"
#include "foundation/params/ParamValue.h"

using namespace mdlapi;
using namespace pyx::hosttarget;

namespace pyx {

// Carries parameter values between the debugger's typed records and the host, which deals in text:
// reading asks the host for a string and parses it, setting checks the value, formats it and
// passes the string on. Both calls walk the caller's array in order and stop at the first entry
// that fails, leaving the earlier ones done. The model turns each id into a name and a type.
// paramLock covers just the host call, so parsing, formatting and error reports run outside it.
XOBAReturn_t HostTargetParams::getParameterValues(uint32_t count, uint32_t* actual, XOBAParameterValue_t* values)
{
    TQ_TRACE("XOBAGetParameterValues(%u, %p, %p)", count, static_cast<void*>(actual), static_cast<void*>(values));
    if (!actual || !values)
        return XOBA_STATUS_IllegalArgument;
    if (!host.params)
        return XOBA_STATUS_CmdNotSupported;
    // Counts the finished entries: if the second of three fails, the loop breaks with i at 1,
    // *actual becomes 1 and values[0] stays filled in.
    uint32_t i = 0;
    XOBAReturn_t status = XOBA_STATUS_OK;
    for (; i < count; ++i) {
        XOBAParameterInfo_t param{};
        if (!model.paramById(values[i].parameterID, param)) {
            status = XOBA_STATUS_IllegalArgument;
            break;
        }
        std::string text;
        bool ok;
        {
            std::lock_guard<std::mutex> guard(paramLock);
            ok = host.params->get_parameter(param.name, text);
        }
        if (!ok) {
            errors.setError("XOBAGetParameterValues", "error while getting parameter %s", esc(param.name).c_str());
            status = XOBA_STATUS_GeneralError;
            break;
        }
        // The type has to be in the record before the parse, which gets nothing but this record
        // and the text to tell how to read it.
        values[i].dataType = param.dataType;
        if (vq::ParamValue::parseFromString(&values[i], text) != XOBA_STATUS_OK) {
            errors.setError("XOBAGetParameterValues", "parameter %s: invalid value %s", esc(param.name).c_str(),
                            esc(text.c_str()).c_str());
            status = XOBA_STATUS_GeneralError;
            break;
        }
    }
    *actual = i;
    return status;
}

namespace {

// A long message is cut to the field: zeroing it first and copying at most its size minus one
// leaves a terminating zero. The severity is a warning even where the caller goes on to refuse the
// call.
void fillError(XOBAFactoryErrorMessage_t* error, uint32_t code, uint32_t id, const std::string& message)
{
    error->errorCode = code;
    error->erroneousParameterId = id;
    std::memset(error->message, 0, sizeof error->message);
    std::memcpy(error->message, message.data(), std::min(message.size(), sizeof error->message - 1));
    error->severity = XOBAFACT_SEVERITY_WARNING;
}
} // namespace

XOBAReturn_t HostTargetParams::setParameters(uint32_t count, XOBAParameterValue_t* values,
                                             XOBAFactoryErrorMessage_t* error)
{
    TQ_TRACE("XOBASetParameters(%u, %p, %p)", count, static_cast<void*>(values), static_cast<void*>(error));
    if (!error)
        return XOBA_STATUS_IllegalArgument;
    // An empty list succeeds before values is tested, so a null array is accepted with it, and the
    // error record stays untouched.
    if (count == 0)
        return XOBA_STATUS_OK;
    if (!values) {
        fillError(error, 11, kNone, "argument 'parameters' must not be NULL");
        return XOBA_STATUS_IllegalArgument;
    }
    if (!host.params) {
        fillError(error, 11, kNone, "internal error");
        return XOBA_STATUS_CmdNotSupported;
    }
    uint32_t set = 0;
    XOBAReturn_t status = XOBA_STATUS_OK;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = values[i].parameterID;
        XOBAParameterInfo_t param{};
        const bool known = model.paramById(id, param);
        if (!known) {
            fillError(error, 10, id,
                      "invalid parameter ID " + std::to_string(id) +
                          " (note that the parameter IDs reported by XOBAFactory::GetParameters() "
                          "can not be used for XOBA::XOBASetParameters(), instead the ones reported by "
                          "XOBA::XOBAGetparameters() of the same XOBA interface must be used)\n");
            status = XOBA_STATUS_IllegalArgument;
            break;
        }
        std::string text;
        // The host is handed a value only after it passes the check and can be formatted; a failed
        // check skips the formatting.
        if (!vq::ParamValue::checkValue(&param, &values[i], error) ||
            vq::ParamValue::toString(&values[i], text) != XOBA_STATUS_OK) {
            fillError(error, 9, id, "invalid parameter value");
            status = XOBA_STATUS_IllegalArgument;
            break;
        }
        bool ok;
        {
            std::lock_guard<std::mutex> guard(paramLock);
            ok = host.params->set_parameter(param.name, text);
        }
        if (!ok) {
            fillError(error, 11, id, "error while setting parameter");
            status = XOBA_STATUS_IllegalArgument;
            break;
        }
        ++set;
    }
    // Values set before a failure stay set, so debuggers are notified even when an error is
    // returned: two good entries and a bad third give set = 2 and one notice.
    if (set)
        callbacks.notifyRefresh(8);
    return status;
}

} // namespace pyx
