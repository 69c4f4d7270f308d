// Debugger callbacks, target features, parameters, bypass commands and
// application loading.
#include "debug/xoba/XOBABase.h"

#include "debug/xoba/XOBABaseText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>

namespace vq {

using namespace mdlapi;

namespace {

// Deepest nesting of appliOutput through callback objects of this class.
constexpr int kMaxAppliOutputDepth = 8;

} // namespace

// ---- callback object

XOBABase::CallbackObj::CallbackObj(XOBABase* o) : registry("XOBABase::CallbackObj"), owner(o)
{
    registry.RegisterInterface("mdlapi.XOBACallbackObj2", 0, this);
}

XOBABase::CallbackObj::~CallbackObj() = default;

CAInterface* XOBABase::CallbackObj::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry.ObtainInterface(ifName, minRev, actualRev);
}

XOBAReturn_t XOBABase::CallbackObj::add(XOBACallbackObj* cb, const char* enable)
{
    if (!cb || !enable)
        return XOBA_STATUS_IllegalArgument;
    entries.add(cb, enable);
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::CallbackObj::remove(XOBACallbackObj* cb)
{
    if (!cb)
        return XOBA_STATUS_IllegalArgument;
    return entries.remove(cb) ? XOBA_STATUS_OK : XOBA_STATUS_IllegalArgument;
}

bool XOBABase::CallbackObj::anyEnabled(uint32_t index) { return entries.anyEnabled(index); }

size_t XOBABase::CallbackObj::size() { return entries.size(); }

// Every forwarding walks the callbacks registered when the call came, with
// no lock held while one of them runs (XOBACallbackList::forEach): one that
// is removed before its turn, by a callback or another thread, is not
// called, and the others still get the call.

uint32_t XOBABase::CallbackObj::appliOpen(const char* file, const char* mode)
{
    uint32_t result = 0xFFFFFFFFu;
    if (file && mode)
        entries.forEach(XOBA_CB_AppliOpen, [&](XOBACallbackObj* cb) {
            result = cb->appliOpen(file, mode);
            return true;
        });
    return result;
}

void XOBABase::CallbackObj::appliInput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer)
{
    if (!actual || !buffer)
        return;
    entries.forEach(XOBA_CB_AppliInput, [&](XOBACallbackObj* cb) {
        cb->appliInput(stream, count, actual, buffer);
        return true;
    });
}

void XOBABase::CallbackObj::appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer)
{
    appliOutputNested(stream, count, actual, buffer, 0);
}

void XOBABase::CallbackObj::appliOutputNested(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer,
                                              int depth)
{
    // Without a bound, two callback objects registered with each other
    // would forward the output back and forth for ever. The
    // nesting stops at kMaxAppliOutputDepth, and an object is never its own
    // callback.
    if ((stream != 1 && stream != 2) || !actual || !buffer || depth >= kMaxAppliOutputDepth)
        return;
    bool any = false;
    entries.forEach(XOBA_CB_AppliOutput, [&](XOBACallbackObj* cb) {
        if (cb == this)
            return;
        any = true;
        if (auto* nested = dynamic_cast<CallbackObj*>(cb))
            nested->appliOutputNested(stream, count, actual, buffer, depth + 1);
        else
            cb->appliOutput(stream, count, actual, buffer);
    });
    if (!any) {
        std::string text(buffer, count);
        text = text.c_str();
        entries.forEach(XOBA_CB_String, [&](XOBACallbackObj* cb) {
            if (cb != this)
                cb->doString(text.c_str());
        });
        *actual = count;
    }
}

uint32_t XOBABase::CallbackObj::appliClose(uint32_t stream)
{
    uint32_t result = 0;
    entries.forEach(XOBA_CB_AppliClose, [&](XOBACallbackObj* cb) {
        result = cb->appliClose(stream);
        return true;
    });
    return result;
}

void XOBABase::CallbackObj::doString(const char* text)
{
    if (text)
        entries.forEach(XOBA_CB_String, [text](XOBACallbackObj* cb) { cb->doString(text); });
}

void XOBABase::CallbackObj::modeChange(uint32_t mode, uint32_t bpt)
{
    if (owner)
        owner->portTryCall(owner->userImpl.callbackModeChange, mode, bpt);
    entries.forEach(XOBA_CB_ModeChange, [mode, bpt](XOBACallbackObj* cb) { cb->modeChange(mode, bpt); });
}

void XOBABase::CallbackObj::reset(uint32_t level)
{
    entries.forEach(XOBA_CB_Reset, [level](XOBACallbackObj* cb) { cb->reset(level); });
}

void XOBABase::CallbackObj::cycleTick()
{
    entries.forEach(XOBA_CB_CycleTick, [](XOBACallbackObj* cb) { cb->cycleTick(); });
}

void XOBABase::CallbackObj::killInterface()
{
    entries.forEach(XOBA_CB_KillInterface, [](XOBACallbackObj* cb) { cb->killInterface(); });
}

uint32_t XOBABase::CallbackObj::bypass(uint32_t length, const char* command, uint32_t maxResponse, char* response)
{
    uint32_t result = 0;
    if (command)
        entries.forEach(XOBA_CB_Bypass, [&](XOBACallbackObj* cb) {
            if (uint32_t r = cb->bypass(length, command, maxResponse, response))
                result = r;
        });
    return result;
}

uint32_t XOBABase::CallbackObj::lookupSymbol(uint32_t length, const char* symbol, uint32_t maxResponse, char* response)
{
    uint32_t result = 1;
    entries.forEach(XOBA_CB_LookupSymbol, [&](XOBACallbackObj* cb) {
        result = cb->lookupSymbol(length, symbol, maxResponse, response);
        return result == 0;
    });
    return result;
}

void XOBABase::CallbackObj::refresh(uint32_t reason)
{
    entries.forEach(XOBA_CB_Refresh, [reason](XOBACallbackObj* cb) { cb->refresh(reason); });
}

// ---- features

XOBAReturn_t XOBABase::XOBAXfaceGetFeatures(XOBATargetFeatures_t* out)
{
    ensureSetUp();
    if (!out)
        return XOBA_STATUS_IllegalArgument;
    // pcMemSpaceRegister is kept here: nothing sets it again after
    // construct, so resetting it on a debugger's first features query would
    // send every later internal step breakpoint to space 0.
    resetPCCache();
    *out = features;
    try {
        return portTryCall(userImpl.XOBAModifyTargetFeatures, out).value_or(XOBA_STATUS_OK);
    } catch (const std::exception& e) {
        setErrorText(e.what());
    } catch (...) {
        setErrorText("Unknown exception occurred.");
    }
    return XOBA_STATUS_GeneralError;
}

// ---- parameters

XOBAReturn_t XOBABase::XOBAGetParameters(uint32_t start, uint32_t desired, uint32_t* actual, XOBAParameterInfo_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    if (auto r = portTryCall(componentProtocol.GetParameters, start, desired, actual, out))
        return *r;
    if (parameterInfos.empty())
        return XOBA_STATUS_CmdNotSupported;
    uint64_t end = std::min<uint64_t>(uint64_t(start) + desired, parameterInfos.size());
    uint32_t n = 0;
    for (uint64_t i = start; i < end; ++i)
        out[n++] = parameterInfos[i];
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAGetParameterInfo(const char* name, XOBAParameterInfo_t* out)
{
    if (!name || !out)
        return XOBA_STATUS_IllegalArgument;
    if (auto r = portTryCall(componentProtocol.GetParameterInfo, name, out))
        return *r;
    if (parameterInfos.empty())
        return XOBA_STATUS_CmdNotSupported;
    for (const XOBAParameterInfo_t& p : parameterInfos)
        if (std::strncmp(p.name, name, sizeof p.name) == 0) {
            *out = p;
            return XOBA_STATUS_OK;
        }
    return XOBA_STATUS_GeneralError;
}

XOBAReturn_t XOBABase::XOBAGetParameterValues(uint32_t count, uint32_t* actual, XOBAParameterValue_t* values)
{
    if (!actual || !values)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    if (auto r = portTryCall(componentProtocol.GetParameterValues, count, actual, values))
        return *r;
    for (uint32_t i = 0; i < count; ++i) {
        XOBAParameterValue_t& v = values[i];
        auto it = parametersById.find(v.parameterID);
        if (it == parametersById.end() || v.dataType < XOBA_PARAM_STRING || v.dataType > XOBA_PARAM_INT)
            return XOBA_STATUS_GeneralError;
        const ParameterAccess& a = parameterAccess[it->second];
        AccessFuncResult r;
        if (v.dataType == XOBA_PARAM_STRING) {
            std::string s;
            r = a.getString ? a.getString(v.parameterID, s) : 4;
            if (r == 0)
                copyXobaText(v.stringValue, sizeof v.stringValue, s);
        } else {
            uint64_t n = 0;
            r = a.getInt ? a.getInt(v.parameterID, n) : 4;
            if (r == 0)
                v.intValue = static_cast<int64_t>(n);
        }
        if (r != 0)
            return AccessFuncResultToXobaStatus(r);
        ++*actual;
    }
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBASetParameters(uint32_t count, XOBAParameterValue_t* values, XOBAFactoryErrorMessage_t* error)
{
    if (!error)
        return XOBA_STATUS_IllegalArgument;
    error->errorCode = 0;
    error->erroneousParameterId = 0xFFFFFFFFu;
    error->message[0] = '\0';
    if (count == 0)
        return XOBA_STATUS_OK;
    if (!values) {
        error->errorCode = 11;
        copyXobaText(error->message, sizeof error->message, "Argument 'params' must not be NULL");
        return XOBA_STATUS_IllegalArgument;
    }
    XOBAReturn_t r = XOBASetParametersImpl(count, values, error);
    if (r == XOBA_STATUS_OK)
        callbacks.refresh(8);
    return r;
}

XOBAReturn_t XOBABase::XOBASetParametersImpl(uint32_t count, XOBAParameterValue_t* values,
                                             XOBAFactoryErrorMessage_t* error)
{
    if (auto r = portTryCall(componentProtocol.SetParameters, count, values, error))
        return *r;
    for (uint32_t i = 0; i < count; ++i) {
        const XOBAParameterValue_t& v = values[i];
        auto it = parametersById.find(v.parameterID);
        if (it == parametersById.end()) {
            error->errorCode = 10;
            char text[1024];
            snprintf(text, sizeof text,
                     "Invalid parameter ID %d (note that the parameter IDs reported by XOBAFactory::GetParameters()  "
                     "                        can not be used for XOBA::XOBASetParameters(), instead the ones reported "
                     "by XOBA::XOBAGetparameters()                          of the same XOBA interface must be used)\n",
                     static_cast<int>(v.parameterID));
            copyXobaText(error->message, sizeof error->message, text);
            return XOBA_STATUS_GeneralError;
        }
        if (v.dataType < XOBA_PARAM_STRING || v.dataType > XOBA_PARAM_INT)
            return XOBA_STATUS_GeneralError;
        const ParameterAccess& a = parameterAccess[it->second];
        AccessFuncResult r;
        if (v.dataType == XOBA_PARAM_STRING)
            r = a.setString
                ? a.setString(v.parameterID, std::string(v.stringValue, strnlen(v.stringValue, sizeof v.stringValue)))
                : 4;
        else
            r = a.setInt ? a.setInt(v.parameterID, static_cast<uint64_t>(v.intValue)) : 4;
        if (r != 0)
            return AccessFuncResultToXobaStatus(r);
    }
    return XOBA_STATUS_OK;
}

// ---- bypass and applications

XOBAReturn_t XOBABase::XOBAXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                       char* response)
{
    if (command && commandLength > 8 && std::strncmp(command, "LoadApp:", 8) == 0) {
        XOBAXfaceBypassRunnable r(this, commandLength, command, maxResponseLength, response);
        XOBAReturn_t s = XOBA_STATUS_OK;
        if (deferred(r, s))
            return s ? s : r.result;
    }
    return XOBAXfaceBypassImpl(commandLength, command, maxResponseLength, response);
}

namespace {

XOBAReturn_t copyResponse(const std::string& value, uint32_t maxResponseLength, char* response)
{
    if (maxResponseLength == 0)
        return XOBA_STATUS_BufferSize;
    if (value.size() >= maxResponseLength) {
        std::memcpy(response, value.data(), maxResponseLength - 1);
        response[maxResponseLength - 1] = '\0';
        return XOBA_STATUS_BufferSize;
    }
    std::memcpy(response, value.c_str(), value.size() + 1);
    return XOBA_STATUS_OK;
}

} // namespace

XOBAReturn_t XOBABase::XOBAXfaceBypassImpl(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                           char* response)
{
    if (!command || commandLength == 0)
        return XOBA_STATUS_IllegalArgument;
    // Only the caller's commandLength bytes are looked at.
    size_t len = strnlen(command, commandLength);
    if (len >= commandLength)
        return XOBA_STATUS_IllegalArgument;
    const std::string cmd(command, len);
    auto starts = [&](const char* key, std::string& arg) {
        size_t k = std::strlen(key);
        if (cmd.compare(0, k, key) != 0)
            return false;
        arg = cmd.substr(k);
        return true;
    };
    std::string arg;
    if (starts("LoadApp:", arg))
        return XOBAExecLoadApplication(arg.c_str(), true, false, nullptr);
    if (starts("GetProperty:", arg)) {
        std::string value;
        const auto got = portTryCall(componentProtocol.GetProperty, arg, value);
        if (!got)
            return XOBA_STATUS_GeneralError;
        const XOBAReturn_t r = *got;
        if (!response)
            return XOBA_STATUS_IllegalArgument;
        XOBAReturn_t c = copyResponse(value, maxResponseLength, response);
        return c != XOBA_STATUS_OK ? c : r;
    }
    if (starts("getSystemProperty:", arg)) {
        const auto value = portTryCall(execControl.getSystemProperty, arg);
        if (!value)
            return XOBA_STATUS_GeneralError;
        if (!response)
            return XOBA_STATUS_IllegalArgument;
        return copyResponse(*value, maxResponseLength, response);
    }
    if (starts("GetProfiledRegs", arg)) {
        if (!response)
            return XOBA_STATUS_IllegalArgument;
        if ((uint64_t(registerDescriptions.size()) + 1) * 4 > maxResponseLength)
            return XOBA_STATUS_BufferSize;
        uint32_t zero = 0;
        std::memcpy(response, &zero, 4);
        return XOBA_STATUS_OK;
    }
    if (starts("GetDWARFIndexForRegNumber:", arg)) {
        if (!response)
            return XOBA_STATUS_IllegalArgument;
        uint32_t n = static_cast<uint32_t>(std::strtoul(arg.c_str(), nullptr, 0));
        auto it = registersById.find(n);
        if (it == registersById.end() || it->second.empty())
            return XOBA_STATUS_ArgNotSupported;
        if (maxResponseLength < 5)
            return XOBA_STATUS_BufferSize;
        uint32_t dwarf = registerDescriptions[it->second.front()].dwarfIndex;
        std::memcpy(response, &dwarf, 4);
        response[4] = '\0';
        return XOBA_STATUS_OK;
    }
    return XOBA_STATUS_UnknownCommand;
}

XOBAReturn_t XOBABase::XOBAExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                               const char* parameters)
{
    XOBAExecLoadApplicationRunnable r(this, filename, loadData, verbose, parameters);
    XOBAReturn_t s = XOBA_STATUS_OK;
    if (deferred(r, s))
        return s ? s : r.result;
    return XOBAExecLoadApplicationImpl(filename, loadData, verbose, parameters);
}

XOBAReturn_t XOBABase::XOBAExecLoadApplicationImpl(const char* filename, bool loadData, bool, const char* parameters)
{
    if (!filename)
        return XOBA_STATUS_IllegalArgument;
    if (parameters || !loadData)
        return XOBA_STATUS_ArgNotSupported;
    if (portTryCall(execControl.getExecMode) == XOBA_EXECMODE_Run)
        return XOBA_STATUS_TargetBusy;
    if (!portTryCall(componentProtocol.LoadApplicationFile, filename))
        return XOBA_STATUS_CmdNotSupported;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                     char* filenamesOut, uint32_t filenameLength, char* parametersOut,
                                                     uint32_t parametersLength)
{
    if (!actual || !filenamesOut || !parametersOut || filenameLength == 0)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    if (desired == 0)
        return XOBA_STATUS_OK;
    if (portTryCall(execControl.getExecMode) == XOBA_EXECMODE_Run)
        return XOBA_STATUS_TargetBusy;
    std::map<std::string, std::string> apps;
    if (!portTryCall(componentProtocol.GetApplicationsAndCommandLineParams, apps))
        return XOBA_STATUS_OK;
    uint32_t pos = 0, n = 0;
    for (auto& [file, params] : apps) {
        if (pos++ < start)
            continue;
        if (n >= desired)
            break;
        copyXobaText(filenamesOut + size_t(n) * filenameLength, filenameLength, file);
        // Slots of no characters: a caller that wants the file names only.
        if (parametersLength != 0)
            copyXobaText(parametersOut + size_t(n) * parametersLength, parametersLength, params);
        ++n;
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

} // namespace vq
