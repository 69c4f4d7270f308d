// The XOBA call logger: construction, filter, switches and every logged call.
#include "debug/xoba/logger/XOBALogger.h"

#include "debug/xoba/logger/XOBACallbackLogger.h"
#include "debug/xoba/logger/XOBADisassemblerLogger.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>

namespace XOBA2Logger {

using namespace mdlapi;

// All switches start on; a filter or a setter can turn them off later. The generator gets raw
// pointers to the three maps inside this object, so the state must stay at its address, and the
// generator must not use the maps once the state is gone.
XOBALoggerState::XOBALoggerState(const std::string& prefix)
{
    // The mutex comes first because StateLock needs it as soon as the state is handed out.
    vq::mutex_create(&mutex);
    std::fill(std::begin(methodFlags), std::end(methodFlags), true);
    std::fill(std::begin(callbackFlags), std::end(callbackFlags), true);
    std::fill(std::begin(disassemblerFlags), std::end(disassemblerFlags), true);
    generator = std::make_shared<XOBA2LoggerXmlGenRun>(prefix);
    generator->registerNames = &registerNames;
    generator->memSpaceNames = &memSpaceNames;
    generator->cacheInfos = &cacheInfos;
}

// Runs when the last shared owner lets go, which can be a callback or disassembler logger and not
// the XOBALogger. No lock is taken, since nobody else can hold the state any more. After a normal
// XOBALogger end the log file has been closed once already, so closeLogFile must bear a second
// call.
XOBALoggerState::~XOBALoggerState()
{
    generator->closeLogFile();
    vq::mutex_free(&mutex);
}

// Takes no lock; callers hold it. Equal bounds mean no limit, so 5 and 5 lets all calls through,
// not just call 5. With 5 and 9 the calls 5 to 9 pass, both ends included.
bool XOBALoggerState::isCallInRange(uint32_t n) const
{
    if (fromCallNo == toCallNo)
        return true;
    if (fromCallNo < toCallNo)
        return fromCallNo <= n && n <= toCallNo;
    // A lower end above the upper one leaves the window open: from 10 to 0 logs call 10 and all
    // later ones.
    return n >= fromCallNo;
}

namespace {

// Builds the state in the order the log needs: check the target, set up the switches, apply the
// filter, then open the log file. It runs inside the constructor's initialiser list, so an
// exception from here means that no XOBALogger comes into being.
std::shared_ptr<XOBALoggerState> makeState(XOBA* target, const std::string& prefix, const std::string& filterFile)
{
    if (!target)
        throw XOBALoggerException("Uninitialised XOBA object");
    auto state = std::make_shared<XOBALoggerState>(prefix);
    // An empty file name means no filter was asked for and gives no message.
    if (!filterFile.empty()) {
        std::ifstream in(filterFile);
        if (!in) {
            // An unreadable filter file is reported but does not stop the logger; it goes on with
            // all switches on and the default window.
            std::cerr << "Unable to open parameter file \"" << filterFile << "\"" << std::endl;
        } else {
            XOBALoggerFilter filter;
            readFilterLines(in, filter, std::cout);
            // The window is copied as given; isCallInRange interprets equal or reversed bounds.
            state->fromCallNo = filter.fromCallNo;
            state->toCallNo = filter.toCallNo;
            // The filter can just turn switches off, since they all start on. The lists are used
            // as array indices directly, so readFilterLines must deliver indices that fit the
            // tables.
            for (int i : filter.methodsOff)
                state->methodFlags[i] = false;
            for (int i : filter.disassemblerOff)
                state->disassemblerFlags[i] = false;
            for (int i : filter.callbacksOff)
                state->callbackFlags[i] = false;
        }
    }
    // Nobody else knows the state yet; the lock keeps to the rule that the generator is used with
    // the mutex held.
    StateLock lock(*state);
    state->generator->openLogFile();
    return state;
}

// A logged name before the call is its plain name.
std::string nm(bool after, const char* name) { return after ? std::string(name) : plainName(name); }

} // namespace

// The target must not be null, or makeState throws. In that case the body does not run, so
// listMutex_ is created only for a logger that will also reach its destructor and free it.
XOBALogger::XOBALogger(XOBA* target, const std::string& logFilePrefix, const std::string& filterFileName)
    : target_(target), state_(makeState(target, logFilePrefix, filterFileName))
{
    vq::mutex_create(&listMutex_);
}

// The order matters: close the log, end the target, then delete the loggers. The target may hold
// callback loggers it was given and call them while it is being destroyed, so they must outlive
// it. A target that is not owned must have stopped calling them before this point.
XOBALogger::~XOBALogger()
{
    {
        StateLock lock(*state_);
        state_->generator->closeLogFile();
    }
    // Ownership is decided by a flag and not by the constructor's arguments; without it the target
    // is left alone.
    if (ownsTarget_)
        delete target_;
    // The map's keys are the target's own disassemblers and are not deleted here, just the loggers
    // around them. Pointers handed out by XOBAGetDisassembler are invalid from now on.
    for (auto& [d, l] : disassemblerLoggers_)
        delete l;
    for (XOBACallbackLogger* l : callbackLoggers_)
        delete l;
    // Retired loggers are deleted here and not when they are removed. A logger sits in one of the
    // two lists at a time, so none is deleted twice.
    for (XOBACallbackLogger* l : retiredCallbackLoggers_)
        delete l;
    vq::mutex_free(&listMutex_);
}

// Turns an instance name into one file name part. Separators are replaced, so the name cannot
// point into another directory: "soc/cpu0" gives "XOBAlog-soc_cpu0". An empty name becomes
// "XOBAlog-_".
std::string XOBALogger::logFilePrefixFor(const std::string& instanceName)
{
    std::string name = instanceName.empty() ? std::string("_") : instanceName;
    // A zero byte is replaced too, because it would end the path early wherever the name is used
    // as a C string.
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    return "XOBAlog-" + name;
}

// The locking form for outside callers. Code that already holds the state's lock, such as
// XOBAGetDisassembler, asks the state directly.
bool XOBALogger::isCallInRange(uint32_t n)
{
    StateLock lock(*state_);
    return state_->isCallInRange(n);
}

bool XOBALogger::isEnabled()
{
    StateLock lock(*state_);
    return state_->enabled;
}

// Independent of the switches per method and of the window: it changes neither, so turning it on
// again restores the former selection.
void XOBALogger::setEnabled(bool on)
{
    StateLock lock(*state_);
    state_->enabled = on;
}

// An index outside the table is ignored without a message. The index is a log index, as found in
// XOBACallInfo::logIndex, and not the position of a call in kXOBACalls.
void XOBALogger::setMethodLogging(int index, bool on)
{
    if (index < 0 || index >= kMethodCount)
        return;
    StateLock lock(*state_);
    state_->methodFlags[index] = on;
}

void XOBALogger::setAllMethodLogging(bool on)
{
    StateLock lock(*state_);
    std::fill(std::begin(state_->methodFlags), std::end(state_->methodFlags), on);
}

// Walks the call table and switches the methods whose group matches, all under one lock. A new
// entry in the table with the right logGroup is covered without a change here.
void XOBALogger::setGroup(XOBALogGroup group, bool on)
{
    StateLock lock(*state_);
    for (const XOBACallInfo& c : kXOBACalls)
        if (c.logGroup == group)
            state_->methodFlags[c.logIndex] = on;
    // ObtainInterface is described by an entry of its own and is therefore checked separately from
    // the loop.
    if (kXOBAObtainInterfaceLog.logGroup == group)
        state_->methodFlags[kXOBAObtainInterfaceLog.logIndex] = on;
}

// The switches that go through setGroup touch methodFlags alone; callback flags and disassembler
// flags keep their values.
void XOBALogger::setInterfaceLogging(bool on) { setGroup(XOBALogGroup::Interface, on); }
void XOBALogger::setBreakpointLogging(bool on) { setGroup(XOBALogGroup::Breakpoint, on); }
void XOBALogger::setExecutionLogging(bool on) { setGroup(XOBALogGroup::Execution, on); }
void XOBALogger::setRegisterLogging(bool on) { setGroup(XOBALogGroup::Register, on); }
void XOBALogger::setMemoryLogging(bool on) { setGroup(XOBALogGroup::Memory, on); }
void XOBALogger::setCacheLogging(bool on) { setGroup(XOBALogGroup::Cache, on); }
void XOBALogger::setAddressTranslationLogging(bool on) { setGroup(XOBALogGroup::AddressTranslation, on); }
// Not built on setGroup because two tables change together: the flag of XOBAGetDisassembler and
// all flags of the disassembler loggers. Since those flags lie in the shared state, the change
// reaches loggers already handed out as well as later ones. XOBAGetDisassembler goes on returning
// a logger even when this is off.
void XOBALogger::setDisassemblerLogging(bool on)
{
    StateLock lock(*state_);
    state_->methodFlags[xobaCallInfo(XOBACall::GetDisassembler).logIndex] = on;
    std::fill(std::begin(state_->disassemblerFlags), std::end(state_->disassemblerFlags), on);
}
void XOBALogger::setObtainInterfaceLogging(bool on) { setGroup(XOBALogGroup::ObtainInterface, on); }
void XOBALogger::setParameterLogging(bool on) { setGroup(XOBALogGroup::Parameter, on); }

void XOBALogger::writeComment(const std::string& text) { gen().writeComment(text); }

// Marks which number limited the logged array. With 8 desired, a count of 3 or 8 gives
// params[actualNumber], while a count of 12 gives params[desiredNumber]. Without a count the name
// stays as it is. Useful after the call only, when the target has set the count.
std::string XOBALogger::arrayElementName(const std::string& name, const uint32_t* actualCount, uint32_t desiredCount)
{
    if (!actualCount)
        return name;
    return name + (*actualCount > desiredCount ? "[desiredNumber]" : "[actualNumber]");
}

// Limits the reported count to the caller's array: a target that reports 12 for an array of 8
// makes the log read 8 entries, not 12. A null count gives 0, because nothing then tells how many
// entries were filled.
uint32_t XOBALogger::arrayLogCount(const uint32_t* actualCount, uint32_t desiredCount)
{
    return actualCount ? std::min(*actualCount, desiredCount) : 0;
}

// The common path of nearly all methods below. It takes the name and the switch from the method's
// table entry and leaves the rest to loggedCall: params writes the arguments, with false before
// the call and true after it, fwd calls the target, after writes the result, and hook may keep
// something from the answer. The result of fwd is handed back to the caller.
template <class Params, class Fwd, class After, class Hook>
auto XOBALogger::call(const XOBACallInfo& method, bool hasParams, Params&& params, Fwd&& fwd, After&& after,
                      Hook&& hook) -> decltype(fwd())
{
    // The 0 stands where the disassembler logger passes the address of its wrapped object.
    return loggedCall(*state_, method.logName, state_->methodFlags[method.logIndex], 0, hasParams, params, fwd, after,
                      hook);
}

namespace {

// The "return" element of a status call.
struct StatusReturn {
    // Held by reference, so the object must not outlive the generator; it is created for one call
    // and used during it.
    XOBA2LoggerXmlGenRun& g;
    void operator()(XOBAReturn_t r) const { g.writeReturn("return", r); }
};

} // namespace

// Interface, target and parameters.

CAInterface* XOBALogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    auto& g = gen();
    // The target answers first and its answer decides what happens below. A refusal stays null,
    // also for the XOBA interface itself, and actualRev shows the target's revision.
    CAInterface* r = call(
        kXOBAObtainInterfaceLog, true,
        [&](bool a) {
            g.writeCString(nm(a, "ifName[in]"), ifName);
            g.writeIntElement(nm(a, "minRev[in]"), minRev);
            g.writeUint32Ptr(nm(a, "actualRev[out]"), actualRev);
        },
        [&] { return target_->ObtainInterface(ifName, minRev, actualRev); }, [](const auto&) {});
    // Every revision the target grants of its own interface is answered by the
    // logger. Answering only revision 0 (and returning the target itself for
    // revision 1, or when the target refuses) would let callers that ask for
    // a later revision bypass the log, or get a logger the target never
    // offered.
    if (r && ifName && std::strcmp(ifName, XOBA::IFNAME()) == 0)
        return this;
    // Other interfaces are returned as the target's own objects, so calls made through them do not
    // pass this logger.
    return r;
}

XOBAReturn_t XOBALogger::XOBAXfaceGetFeatures(XOBATargetFeatures_t* features)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::XfaceGetFeatures), true,
        [&](bool a) { g.writeTargetFeatures(nm(a, "features[out]"), features); },
        [&] { return target_->XOBAXfaceGetFeatures(features); }, StatusReturn{g});
}

// The message buffer is logged with the room the caller offered, maxMessageLength, and not with
// the reported length, because actualMessageLength may be null.
XOBAReturn_t XOBALogger::XOBAXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength, char* errorMessage)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::XfaceGetError), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "maxMessageLength[in]"), maxMessageLength);
            g.writeUint32Ptr(nm(a, "actualMessageLength[out]"), actualMessageLength);
            g.writeBoundedString(nm(a, "errorMessage[out]"), errorMessage, maxMessageLength);
        },
        [&] { return target_->XOBAXfaceGetError(maxMessageLength, actualMessageLength, errorMessage); },
        StatusReturn{g});
}

// The target gets a callback logger in place of the debugger's object, so that its callbacks pass
// through the log. The lookup tries the active loggers, then the retired ones, and creates a new
// one last. Adding the same callback twice therefore hands the target the same logger pointer both
// times, as it would see with the bare callback.
XOBAReturn_t XOBALogger::XOBAXfaceAddCallback(XOBACallbackObj* callback, char* enable)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::XfaceAddCallback), true,
        [&](bool a) {
            g.writePointerElement(nm(a, "callback[in]"), callback);
            g.writeCharArray(nm(a, "enable[in]"), enable, XOBA_CB_EnableCount);
        },
        [&] {
            // Stays null for a null callback, which the target then receives as null and judges
            // itself.
            XOBACallbackLogger* logger = nullptr;
            if (callback) {
                // The lock ends with this block, before the target is called. A target that adds
                // or removes callbacks from within the call can therefore take it again.
                vq::ScopedLock lock(&listMutex_);
                for (XOBACallbackLogger* l : callbackLoggers_)
                    if (l->wrapped() == callback) {
                        logger = l;
                        break;
                    }
                if (!logger) {
                    // A callback added again after its removal gets its old
                    // logger back, not a new one each time: the
                    // removed ones must stay valid (the target may still call
                    // them), so add and remove in a loop would grow memory
                    // without bound.
                    auto it = std::find_if(retiredCallbackLoggers_.begin(), retiredCallbackLoggers_.end(),
                                           [&](XOBACallbackLogger* l) { return l->wrapped() == callback; });
                    if (it != retiredCallbackLoggers_.end()) {
                        logger = *it;
                        // Leaves the retired list before joining the active one, which keeps each
                        // logger in one list and its deletion unique.
                        retiredCallbackLoggers_.erase(it);
                    } else {
                        logger = new XOBACallbackLogger(this, callback);
                    }
                    // The logger is listed before the target has answered and stays listed
                    // whatever the status is; the next attempt with the same callback finds it
                    // again.
                    callbackLoggers_.push_back(logger);
                }
            }
            return target_->XOBAXfaceAddCallback(logger, enable);
        },
        StatusReturn{g});
}

// Translates the debugger's callback into the logger that the target knows, removes that one, and
// then moves it to the retired list. It is not deleted, because the target may still be using it.
XOBAReturn_t XOBALogger::XOBAXfaceRemoveCallback(XOBACallbackObj* callback)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::XfaceRemoveCallback), true,
        [&](bool a) { g.writePointerElement(nm(a, "callback[in]"), callback); },
        [&] {
            // A callback that was never added leaves this null, and the target decides which
            // status that deserves.
            XOBACallbackLogger* logger = nullptr;
            {
                vq::ScopedLock lock(&listMutex_);
                for (XOBACallbackLogger* l : callbackLoggers_)
                    if (callback && l->wrapped() == callback) {
                        logger = l;
                        break;
                    }
            }
            // Called without the list lock, so that callbacks raised by the target during the
            // removal can come back into this logger.
            const XOBAReturn_t r = target_->XOBAXfaceRemoveCallback(logger);
            if (logger) {
                vq::ScopedLock lock(&listMutex_);
                // Searched again because the list may have changed while the lock was free. If two
                // threads remove the same callback, both find the logger above, but the second
                // finds it gone here and does not retire it a second time, which would delete it
                // twice at the end.
                auto it = std::find(callbackLoggers_.begin(), callbackLoggers_.end(), logger);
                if (it != callbackLoggers_.end()) {
                    callbackLoggers_.erase(it);
                    retiredCallbackLoggers_.push_back(logger);
                }
            }
            return r;
        },
        StatusReturn{g});
}

// The response is bounded by maxResponseLength in both halves; the status says whether the target
// understood the command and is logged apart from the text.
XOBAReturn_t XOBALogger::XOBAXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::XfaceBypass), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "commandLength[in]"), commandLength);
            g.writeCString(nm(a, "command[in]"), command);
            g.writeIntElement(nm(a, "maxResponseLength[in]"), maxResponseLength);
            g.writeBoundedString(nm(a, "response[out]"), response, maxResponseLength);
        },
        [&] { return target_->XOBAXfaceBypass(commandLength, command, maxResponseLength, response); }, StatusReturn{g});
}

XOBAReturn_t XOBALogger::XOBAGetTargetInfo(XOBATargetInfo_t* targetInfo)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::GetTargetInfo), true,
        [&](bool a) { g.writeTargetInfoPtr(nm(a, "targetInfo[out]"), targetInfo); },
        [&] { return target_->XOBAGetTargetInfo(targetInfo); }, StatusReturn{g});
}

// A list call with fixed plain names: just the array's name changes after the call. With 10
// desired and 4 delivered the first half lists 10 entries as params, the second 4 entries as
// params[actualNumber].
XOBAReturn_t XOBALogger::XOBAGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, XOBAParameterInfo_t* params)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::GetParameters), true,
        [&](bool a) {
            g.writeIntElement("startIndex", startIndex);
            g.writeIntElement("desiredNumOfParams", desiredNumOfParams);
            g.writeUint32Ptr("actualNumOfParams", actualNumOfParams);
            // Before the call the count holds no result, so the array is taken at its full desired
            // length; afterwards the reported count, limited to that length, applies.
            if (a)
                g.writeParameterInfoArray(arrayElementName("params", actualNumOfParams, desiredNumOfParams), params,
                                          arrayLogCount(actualNumOfParams, desiredNumOfParams));
            else
                g.writeParameterInfoArray("params", params, desiredNumOfParams);
        },
        [&] { return target_->XOBAGetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params); },
        StatusReturn{g});
}

XOBAReturn_t XOBALogger::XOBAGetParameterInfo(const char* parameterName, XOBAParameterInfo_t* param)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::GetParameterInfo), true,
        [&](bool a) {
            g.writeCString(nm(a, "parameterName[in]"), parameterName);
            g.writeParameterInfoPtr(nm(a, "param[out]"), param);
        },
        [&] { return target_->XOBAGetParameterInfo(parameterName, param); }, StatusReturn{g});
}

// Here parameterCount plays the part of the desired number. The suffix is appended to the full
// name, so 5 asked and 2 read gives paramValuesOut[out][actualNumber] with 2 entries.
XOBAReturn_t XOBALogger::XOBAGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                XOBAParameterValue_t* paramValuesOut)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::GetParameterValues), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "parameterCount[in]"), parameterCount);
            g.writeUint32Ptr(nm(a, "actualNumOfParamsRead[out]"), actualNumOfParamsRead);
            if (a)
                g.writeParameterValueArray(
                    arrayElementName("paramValuesOut[out]", actualNumOfParamsRead, parameterCount), paramValuesOut,
                    arrayLogCount(actualNumOfParamsRead, parameterCount));
            else
                g.writeParameterValueArray("paramValuesOut", paramValuesOut, parameterCount);
        },
        [&] { return target_->XOBAGetParameterValues(parameterCount, actualNumOfParamsRead, paramValuesOut); },
        StatusReturn{g});
}

// There is no count of values set, so the array is listed with parameterCount in both halves. The
// error object appears twice as well: first as the caller left it, then with what the target
// stored.
XOBAReturn_t XOBALogger::XOBASetParameters(uint32_t parameterCount, XOBAParameterValue_t* parameters,
                                           XOBAFactoryErrorMessage_t* error)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::SetParameters), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "parameterCount[in]"), parameterCount);
            g.writeParameterValueArray("parameters", parameters, parameterCount);
            g.writeFactoryErrorMessagePtr("error", error);
        },
        [&] { return target_->XOBASetParameters(parameterCount, parameters, error); }, StatusReturn{g});
}

// Execution control.

#define PYX_XOBA_LIST_CALL(Method, Call, StartName, DesiredName, ActualName, ArrayName, Writer)                        \
    auto& g = gen();                                                                                                   \
    return call(                                                                                                       \
        Call, true,                                                                                                    \
        [&](bool a) {                                                                                                  \
            g.writeIntElement(nm(a, StartName), start);                                                                \
            g.writeIntElement(nm(a, DesiredName), desired);                                                            \
            g.writeUint32Ptr(nm(a, ActualName), actual);                                                               \
            if (a)                                                                                                     \
                g.Writer(arrayElementName(ArrayName, actual, desired), array, arrayLogCount(actual, desired));         \
            else                                                                                                       \
                g.Writer(plainName(ArrayName), array, desired);                                                        \
        },                                                                                                             \
        [&] { return target_->Method(start, desired, actual, array); }, StatusReturn{g})

// The macro's body uses start, desired, actual and array by name, so the methods built on it must
// keep exactly these parameter names. The argument names that appear in the log come from the
// strings passed to it.
XOBAReturn_t XOBALogger::XOBAExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, XOBAExecMode_t* array)
{
    PYX_XOBA_LIST_CALL(XOBAExecGetModes, xobaCallInfo(XOBACall::ExecGetModes), "startModeIndex[in]",
                       "desiredNumOfModes[in]", "actualNumOfModes[out]", "execModes[out]", writeExecModeArray);
}

// The writer passed last must match the element type of array, here XOBAResetLevel_t. The macro
// ends in a return statement, so nothing placed after it would run.
XOBAReturn_t XOBALogger::XOBAExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                                XOBAResetLevel_t* array)
{
    PYX_XOBA_LIST_CALL(XOBAExecGetResetLevels, xobaCallInfo(XOBACall::ExecGetResetLevels), "startResetLevelIndex[in]",
                       "desiredNumOfResetLevels[in]", "actualNumOfResetLevels[out]", "resetLevels[out]",
                       writeResetLevelArray);
}

XOBAReturn_t XOBALogger::XOBAExecSetMode(uint32_t execMode)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::ExecSetMode), true,
        [&](bool a) { g.writeExecModeNumber(nm(a, "execMode[in]"), execMode); },
        [&] { return target_->XOBAExecSetMode(execMode); }, StatusReturn{g});
}

// The mode is an output: the first half shows what the caller's variable held, the second the
// target's answer. The pointer writer is used here, as execMode may be null, whereas
// XOBAExecSetMode logs a plain number.
XOBAReturn_t XOBALogger::XOBAExecGetMode(uint32_t* execMode)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::ExecGetMode), true,
        [&](bool a) { g.writeExecModeNumberPtr(nm(a, "execMode[out]"), execMode); },
        [&] { return target_->XOBAExecGetMode(execMode); }, StatusReturn{g});
}

// The two step switches are numbers in the interface. The log reduces them to 0 or 1, but the
// target gets the value as passed: a stepOver of 2 is logged as 1 and forwarded as 2.
XOBAReturn_t XOBALogger::XOBAExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::ExecSingleStep), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "instructionCount[in]"), instructionCount);
            g.writeIntElement(nm(a, "stepCycle[in]"), stepCycle ? 1 : 0);
            g.writeIntElement(nm(a, "stepOver[in]"), stepOver ? 1 : 0);
        },
        [&] { return target_->XOBAExecSingleStep(instructionCount, stepCycle, stepOver); }, StatusReturn{g});
}

XOBAReturn_t XOBALogger::XOBAExecReset(uint32_t resetLevel)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::ExecReset), true,
        [&](bool a) { g.writeIntElement(nm(a, "resetLevel0[in]"), resetLevel); },
        [&] { return target_->XOBAExecReset(resetLevel); }, StatusReturn{g});
}

// Without arguments hasParams is false and the params lambda is empty; the entry then carries just
// the status.
XOBAReturn_t XOBALogger::XOBAExecContinue()
{
    return call(
        xobaCallInfo(XOBACall::ExecContinue), false, [](bool) {}, [&] { return target_->XOBAExecContinue(); },
        StatusReturn{gen()});
}

XOBAReturn_t XOBALogger::XOBAExecStop()
{
    return call(
        xobaCallInfo(XOBACall::ExecStop), false, [](bool) {}, [&] { return target_->XOBAExecStop(); },
        StatusReturn{gen()});
}

// Follows the same pattern as the other list calls: the full desired length before the call, the
// delivered entries after it.
XOBAReturn_t XOBALogger::XOBAExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                               XOBAException_t* array)
{
    PYX_XOBA_LIST_CALL(XOBAExecGetExceptions, xobaCallInfo(XOBACall::ExecGetExceptions), "startExceptionIndex[in]",
                       "desiredNumOfExceptions[in]", "actualNumOfExceptions[out]", "exceptions[out]",
                       writeExceptionArray);
}

// Two arguments by value, so both halves of the entry show the same contents and differ in the
// names' direction marks alone.
XOBAReturn_t XOBALogger::XOBAExecAssertException(uint32_t exception, XOBAExceptionAction_t action)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::ExecAssertException), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "exception[in]"), exception);
            g.writeExceptionAction(nm(a, "action[in]"), action);
        },
        [&] { return target_->XOBAExecAssertException(exception, action); }, StatusReturn{g});
}

XOBAReturn_t XOBALogger::XOBAExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                               XOBAPipeStage_t* array)
{
    PYX_XOBA_LIST_CALL(XOBAExecGetPipeStages, xobaCallInfo(XOBACall::ExecGetPipeStages), "startPipeStageIndex[in]",
                       "desiredNumOfPipeStages[in]", "actualNumOfPipeStages[out]", "pipeStages[out]",
                       writePipeStageArray);
}

// The fields are addressed by one running index over the list, as in the other list calls, so a
// caller reads a long list in several calls. A start of 16 with 16 desired asks for the entries
// from 16 on.
XOBAReturn_t XOBALogger::XOBAExecGetPipeStageFields(uint32_t start, uint32_t desired, uint32_t* actual,
                                                    XOBAPipeStageField_t* array)
{
    PYX_XOBA_LIST_CALL(XOBAExecGetPipeStageFields, xobaCallInfo(XOBACall::ExecGetPipeStageFields),
                       "startPipeStageFieldIndex[in]", "desiredNumOfPipeStageFields[in]",
                       "actualNumOfPipeStageFields[out]", "pipeStageFields[out]", writePipeStageFieldArray);
}

// Both texts go to writeCString, which takes no length, so filename and parameters must end with a
// zero byte when they are given.
XOBAReturn_t XOBALogger::XOBAExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::ExecLoadApplication), true,
        [&](bool a) {
            g.writeCString(nm(a, "filename[in]"), filename);
            g.writeBool(nm(a, "loadData[in]"), loadData);
            g.writeBool(nm(a, "verbose[in]"), verbose);
            g.writeCString(nm(a, "parameters[in]"), parameters);
        },
        [&] { return target_->XOBAExecLoadApplication(filename, loadData, verbose, parameters); }, StatusReturn{g});
}

XOBAReturn_t XOBALogger::XOBAExecUnloadApplication(const char* filename)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::ExecUnloadApplication), true,
        [&](bool a) { g.writeCString(nm(a, "filename[in]"), filename); },
        [&] { return target_->XOBAExecUnloadApplication(filename); }, StatusReturn{g});
}

// Both text buffers are logged with one length each, filenameLength and parametersLength, and not
// with that length times the number of applications. With 4 applications desired and a
// filenameLength of 64 the bound for filenamesOut is 64.
XOBAReturn_t XOBALogger::XOBAExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplicationsReturned, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::ExecGetLoadedApplications), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "startIndex[in]"), startIndex);
            g.writeIntElement(nm(a, "desiredNumberOfApplications[in]"), desiredNumberOfApplications);
            g.writeUint32Ptr(nm(a, "actualNumberOfApplicatiosReturneWriteut[out]"), actualNumberOfApplicationsReturned);
            g.writeBoundedString(nm(a, "filenamesOut[out]"), filenamesOut, filenameLength);
            // The length of the file names is listed before the call alone, while parametersLength
            // appears in both halves.
            if (!a)
                g.writeIntElement("filenameLength", filenameLength);
            g.writeBoundedString(nm(a, "parametersOut[out]"), parametersOut, parametersLength);
            g.writeIntElement(nm(a, "parametersLength[in]"), parametersLength);
        },
        [&] {
            return target_->XOBAExecGetLoadedApplications(startIndex, desiredNumberOfApplications,
                                                          actualNumberOfApplicationsReturned, filenamesOut,
                                                          filenameLength, parametersOut, parametersLength);
        },
        StatusReturn{g});
}

// The count is a reference that the lambdas capture as such. The same expression therefore logs
// the caller's old value before the call and the target's result after it; capturing a copy would
// show the old value twice.
XOBAReturn_t XOBALogger::XOBAGetInstructionCount(uint64_t& instructionCount)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::ExecGetInstructionCount), true,
        [&](bool a) { g.writeIntElement(nm(a, "instructionCount[out]"), instructionCount); },
        [&] { return target_->XOBAGetInstructionCount(instructionCount); }, StatusReturn{g});
}

// As above, cycleCount is read through the reference in each half, while systemCycles is an input
// and stays the same.
XOBAReturn_t XOBALogger::XOBAGetCycleCount(uint64_t& cycleCount, bool systemCycles)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::ExecGetCycleCount), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "cycleCount[out]"), cycleCount);
            g.writeBool(nm(a, "systemCycles[in]"), systemCycles);
        },
        [&] { return target_->XOBAGetCycleCount(cycleCount, systemCycles); }, StatusReturn{g});
}

// Registers.

XOBAReturn_t XOBALogger::XOBARegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, XOBARegGroup_t* array)
{
    // The macro declares g and returns, so it has to be the entire body of the method.
    PYX_XOBA_LIST_CALL(XOBARegGetGroups, xobaCallInfo(XOBACall::RegGetGroups), "groupIndex[in]",
                       "desiredNumOfRegGroups[in]", "actualNumOfRegGroups[out]", "reg[out]", writeRegGroupArray);
}

// Lists registers like the other list calls and also learns their names for the log. It is written
// out in full because the macro knows neither the group argument nor a hook.
XOBAReturn_t XOBALogger::XOBARegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desired,
                                       uint32_t* actual, XOBARegInfo_t* reg)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::RegGetMap), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "groupID[in]"), groupID);
            g.writeIntElement(nm(a, "startRegisterIndex[in]"), startRegisterIndex);
            g.writeIntElement(nm(a, "desiredNumOfRegisters[in]"), desired);
            g.writeUint32Ptr(nm(a, "actualNumOfRegisters[out]"), actual);
            if (a)
                g.writeRegInfoArray(arrayElementName("reg[out]", actual, desired), reg, arrayLogCount(actual, desired));
            else
                g.writeRegInfoArray("reg", reg, desired);
        },
        [&] { return target_->XOBARegGetMap(groupID, startRegisterIndex, desired, actual, reg); }, StatusReturn{g},
        [&](const auto&) {
            // Nothing is kept when the array or the count is missing. Otherwise the count is
            // limited to the caller's array, so 40 reported for 32 desired stores 32 names.
            const uint32_t n = reg && actual ? arrayLogCount(actual, desired) : 0;
            // The key is the register's number, not its position in the list, so lists of several
            // groups fill one map and a number seen again takes the newer name. The size is passed
            // along because a name can fill its array with no room for a terminator.
            for (uint32_t i = 0; i < n; ++i)
                state_->registerNames[reg[i].regNumber] = boundedText(reg[i].name, sizeof reg[i].name);
        });
}

// The components are register numbers in a plain array, so the general uint32_t writer serves here
// with the usual choice between desired and delivered length.
XOBAReturn_t XOBALogger::XOBARegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desired, uint32_t* actual,
                                            uint32_t* components)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::RegGetCompound), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "reg[in]"), reg);
            g.writeIntElement(nm(a, "componentIndex[in]"), componentIndex);
            g.writeIntElement(nm(a, "desiredNumOfComponents[in]"), desired);
            g.writeUint32Ptr(nm(a, "actualNumOfcomponents[out]"), actual);
            if (a)
                g.writeUint32Array(arrayElementName("components[out]", actual, desired), components,
                                   arrayLogCount(actual, desired), false);
            else
                g.writeUint32Array("components", components, desired, false);
        },
        [&] { return target_->XOBARegGetCompound(reg, componentIndex, desired, actual, components); }, StatusReturn{g});
}

// Before the call all regCount entries are logged, after it those the target reports as written: 4
// given and 2 done gives reg[in/out][actualNumber] with 2 entries. Without done the count after
// the call is 0, and the array shows no entries.
XOBAReturn_t XOBALogger::XOBARegWrite(uint32_t regCount, XOBAReg_t* reg, uint32_t* done, uint8_t doSideEffects)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::RegWrite), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "regCount[in]"), regCount);
            if (a)
                g.writeRegValueArray(arrayElementName("reg[in/out]", done, regCount), reg,
                                     arrayLogCount(done, regCount));
            else
                g.writeRegValueArray("reg", reg, regCount);
            g.writeUint32Ptr(nm(a, "numOfRegsWritten[out]"), done);
            g.writeIntElement(nm(a, "doSideEffects[in]"), doSideEffects);
        },
        [&] { return target_->XOBARegWrite(regCount, reg, done, doSideEffects); }, StatusReturn{g});
}

// Same shape as XOBARegWrite. Here the second half matters most, as it holds the values the target
// has put into reg; the first half shows the entries as the caller prepared them.
XOBAReturn_t XOBALogger::XOBARegRead(uint32_t regCount, XOBAReg_t* reg, uint32_t* done, uint8_t doSideEffects)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::RegRead), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "regCount[in]"), regCount);
            if (a)
                g.writeRegValueArray(arrayElementName("reg[in/out]", done, regCount), reg,
                                     arrayLogCount(done, regCount));
            else
                g.writeRegValueArray("reg", reg, regCount);
            g.writeUint32Ptr(nm(a, "numRegsRead[out]"), done);
            g.writeIntElement(nm(a, "doSideEffects[in]"), doSideEffects);
        },
        [&] { return target_->XOBARegRead(regCount, reg, done, doSideEffects); }, StatusReturn{g});
}

// The result is the program counter itself and no status, so it is written as a hex number and not
// through StatusReturn.
uint64_t XOBALogger::XOBAGetPC()
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::GetPC), false, [](bool) {}, [&] { return target_->XOBAGetPC(); },
        [&](uint64_t r) { g.writeHex("return", r, 16); });
}

// This overload has a table entry of its own, so it can be switched apart from the one without an
// argument. The pointer is_virtual is forwarded as it is and may be logged as null.
uint64_t XOBALogger::XOBAGetPC(bool* is_virtual)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::GetPC2), true, [&](bool a) { g.writeBoolPtr(nm(a, "is_virtual[out]"), is_virtual); },
        [&] { return target_->XOBAGetPC(is_virtual); }, [&](uint64_t r) { g.writeHex("return", r, 16); });
}

// Written out because the array's elements are plain uint64_t values, whose writer takes a further
// argument that the list macro does not pass.
XOBAReturn_t XOBALogger::XOBAGetCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual, uint64_t* pcs)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::GetCommitedPCs), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "startIndex[in]"), start);
            g.writeIntElement(nm(a, "desiredCount[in]"), desired);
            g.writeUint32Ptr(nm(a, "actualCount[out]"), actual);
            if (a)
                g.writeUint64Array(arrayElementName("pcs[out]", actual, desired), pcs, arrayLogCount(actual, desired),
                                   false);
            else
                g.writeUint64Array("pcs", pcs, desired, false);
        },
        [&] { return target_->XOBAGetCommitedPCs(start, desired, actual, pcs); }, StatusReturn{g});
}

// Memory.

XOBAReturn_t XOBALogger::XOBAMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                          XOBAMemSpaceInfo_t* memSpaces)
{
    // Besides logging the list, this call fills the map of space names that the generator holds a
    // pointer to. Spaces that were never listed through this logger have no name there.
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::MemGetSpaces), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "startMemSpaceIndex[in]"), start);
            g.writeIntElement(nm(a, "desiredNumOfMemSpaces[in]"), desired);
            g.writeUint32Ptr(nm(a, "actualNumOfMemSpaces[out]"), actual);
            if (a)
                g.writeMemSpaceInfoArray(arrayElementName("memSpaces[out]", actual, desired), memSpaces,
                                         arrayLogCount(actual, desired));
            else
                g.writeMemSpaceInfoArray("memSpaces", memSpaces, desired);
        },
        [&] { return target_->XOBAMemGetSpaces(start, desired, actual, memSpaces); }, StatusReturn{g},
        [&](const auto&) {
            // The same limits as for register names: no array or no count keeps nothing, and a
            // count above desired is cut to desired. Entries are keyed by memSpaceId, so a
            // repeated listing replaces names and does not double them.
            const uint32_t n = memSpaces && actual ? arrayLogCount(actual, desired) : 0;
            for (uint32_t i = 0; i < n; ++i)
                state_->memSpaceNames[memSpaces[i].memSpaceId] =
                    boundedText(memSpaces[i].name, sizeof memSpaces[i].name);
        });
}

// Blocks belong to one space, so memorySpace comes on top of the usual index and count. Nothing is
// remembered from the answer, hence no hook.
XOBAReturn_t XOBALogger::XOBAMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desired,
                                          uint32_t* actual, XOBAMemBlockInfo_t* memBlocks)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::MemGetBlocks), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "memorySpace[in]"), memorySpace);
            g.writeIntElement(nm(a, "memBlockIndex[in]"), memBlockIndex);
            g.writeIntElement(nm(a, "desiredNumOfMemBlocks[in]"), desired);
            g.writeUint32Ptr(nm(a, "actualNumOfMemBlocks[out]"), actual);
            if (a)
                g.writeMemBlockInfoArray(arrayElementName("memBlocks[out]", actual, desired), memBlocks,
                                         arrayLogCount(actual, desired));
            else
                g.writeMemBlockInfoArray("memBlocks", memBlocks, desired);
        },
        [&] { return target_->XOBAMemGetBlocks(memorySpace, memBlockIndex, desired, actual, memBlocks); },
        StatusReturn{g});
}

// With 16 units of 4 bytes the buffer has 64 bytes, and the 16 logged entries are its first four
// units. The length stays unitsToWrite after the call too, since data is an input; how many units
// were written is found in actualNumOfUnitsWritten.
XOBAReturn_t XOBALogger::XOBAMemWrite(XOBAAddrComplete_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                      const uint8_t* data, uint32_t* actualNumOfUnitsWritten, uint8_t doSideEffects)
{
    auto& g = gen();
    // The logged entry count is the unit count used as a byte count: with
    // units above one byte only the buffer's leading bytes appear.
    return call(
        xobaCallInfo(XOBACall::MemWrite), true,
        [&](bool a) {
            g.writeAddrComplete(nm(a, "startAddress[in]"), startAddress);
            g.writeIntElement(nm(a, "unitsToWrite[in]"), unitsToWrite);
            g.writeIntElement(nm(a, "unitSizeInBytes[in]"), unitSizeInBytes);
            g.writeUint8Array(nm(a, "data[in]"), data, unitsToWrite, true);
            g.writeUint32Ptr(nm(a, "actualNumOfUnitsWritten[out]"), actualNumOfUnitsWritten);
            g.writeIntElement(nm(a, "doSideEffects[in]"), doSideEffects);
        },
        [&] {
            return target_->XOBAMemWrite(startAddress, unitsToWrite, unitSizeInBytes, data, actualNumOfUnitsWritten,
                                         doSideEffects);
        },
        StatusReturn{g});
}

// After the call the reported units set the length: with 8 units of 2 bytes asked and 6 read, 6
// bytes are logged, which is the first three units. Without actualNumOfUnitsRead no data entry is
// logged after the call.
XOBAReturn_t XOBALogger::XOBAMemRead(XOBAAddrComplete_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::MemRead), true,
        [&](bool a) {
            g.writeAddrComplete(nm(a, "startAddress[in]"), startAddress);
            g.writeIntElement(nm(a, "unitsToRead[in]"), unitsToRead);
            g.writeIntElement(nm(a, "unitSizeInBytes[in]"), unitSizeInBytes);
            // Units counted as bytes, as for XOBAMemWrite.
            if (a)
                g.writeUint8Array(arrayElementName("data[out]", actualNumOfUnitsRead, unitsToRead), data,
                                  arrayLogCount(actualNumOfUnitsRead, unitsToRead), true);
            else
                g.writeUint8Array("data", data, unitsToRead, true);
            g.writeUint32Ptr(nm(a, "actualNumOfUnitsRead[out]"), actualNumOfUnitsRead);
            g.writeIntElement(nm(a, "doSideEffects[in]"), doSideEffects);
        },
        [&] {
            return target_->XOBAMemRead(startAddress, unitsToRead, unitSizeInBytes, data, actualNumOfUnitsRead,
                                        doSideEffects);
        },
        StatusReturn{g});
}

// The elements are bare uint32_t numbers, but they have a writer of their own for overlay
// identifiers, which fits the macro.
XOBAReturn_t XOBALogger::XOBAMemGetOverlays(uint32_t start, uint32_t desired, uint32_t* actual, uint32_t* array)
{
    PYX_XOBA_LIST_CALL(XOBAMemGetOverlays, xobaCallInfo(XOBACall::MemGetOverlays), "activeOverlayIndex[in]",
                       "desiredNumOfActiveOverlays[in]", "actualNumOfActiveOverlays[out]", "overlays[out]",
                       writeOverlayIdArray);
}

// Breakpoints.

XOBAReturn_t XOBALogger::XOBABptGetList(uint32_t start, uint32_t desired, uint32_t* actual, XOBABptDescription_t* array)
{
    // Last use of the list macro; it is undefined right after, so a list call added further down
    // has to be written out or placed above.
    PYX_XOBA_LIST_CALL(XOBABptGetList, xobaCallInfo(XOBACall::BptGetList), "startIndex[in]", "desiredNumOfBpts[in]",
                       "actualNumOfBpts[out]", "breakpoints[out]", writeBptDescriptionArray);
}

#undef PYX_XOBA_LIST_CALL

XOBAReturn_t XOBALogger::XOBABptRead(uint32_t breakpointId, XOBABptRequest_t* requestOut)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::BptRead), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "breakpointId[in]"), breakpointId);
            g.writeBptRequest(nm(a, "requestOut[out]"), requestOut);
        },
        [&] { return target_->XOBABptRead(breakpointId, requestOut); }, StatusReturn{g});
}

// The request is passed as a changeable pointer and logged in both halves, so anything the target
// alters in it becomes visible. The breakpoint's number is known after the call alone.
XOBAReturn_t XOBALogger::XOBABptSet(XOBABptRequest_t* request, uint32_t* breakpoint)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::BptSet), true,
        [&](bool a) {
            g.writeBptRequest(nm(a, "request[in]"), request);
            g.writeUint32Ptr(nm(a, "breakpoint[out]"), breakpoint);
        },
        [&] { return target_->XOBABptSet(request, breakpoint); }, StatusReturn{g});
}

XOBAReturn_t XOBALogger::XOBABptClear(uint32_t breakpointId)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::BptClear), true,
        [&](bool a) { g.writeIntElement(nm(a, "breakpointId[in]"), breakpointId); },
        [&] { return target_->XOBABptClear(breakpointId); }, StatusReturn{g});
}

// Logs the requested configuration together with the breakpoint's number, since neither the status
// nor the target's answer names the breakpoint again.
XOBAReturn_t XOBALogger::XOBABptConfigure(uint32_t breakpointId, XOBABptConfigure_t configuration)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::BptConfigure), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "breakpointId[in]"), breakpointId);
            g.writeBptConfigure(nm(a, "configuration[in]"), configuration);
        },
        [&] { return target_->XOBABptConfigure(breakpointId, configuration); }, StatusReturn{g});
}

// Caches.

XOBAReturn_t XOBALogger::XOBAGetCacheInfo(uint32_t memSpaceID, XOBACacheInfo_t* cacheInfo)
{
    // The answer also decides how later cache calls are logged: cacheCall treats a space as known
    // once an entry exists for it. A caller who wants that has to query the space through this
    // logger first.
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::CacheGetInfo), true,
        [&](bool a) {
            g.writeIntElement(nm(a, "memSpaceID[in]"), memSpaceID);
            g.writeCacheInfoPtr(nm(a, "cacheInfo[out]"), cacheInfo);
        },
        [&] { return target_->XOBAGetCacheInfo(memSpaceID, cacheInfo); }, StatusReturn{g},
        [&](const auto&) {
            // Without an output structure there is nothing to remember. Otherwise the geometry is
            // stored under the queried space, and a later query replaces the earlier one.
            if (cacheInfo)
                state_->cacheInfos[memSpaceID] = CacheGeometry{cacheInfo->cacheLineSize, cacheInfo->cacheTagBits,
                                                               cacheInfo->associativity, cacheInfo->writeThrough};
        });
}

// Common part of cache reads and writes; read chooses the table entry and the argument names. The
// data and tags pointers are not passed in: they stay inside forward, which makes the actual call,
// and it is called while this method is still running.
XOBAReturn_t XOBALogger::cacheCall(bool read, XOBAAddr_t addr, uint32_t lines, const bool* is_dirty,
                                   const bool* is_valid, uint32_t* linesDone, uint8_t doSideEffects,
                                   const std::function<XOBAReturn_t()>& forward)
{
    auto& g = gen();
    const char* linesName = read ? "linesToRead[in]" : "linesToWrite[in]";
    const char* doneName = read ? "numLinesRead[out]" : "numLinesWritten[out]";
    // Looked up once per call, before the call element; the look-up adds no entry.
    bool known = false;
    {
        // The lock is held for the look-up alone. Because the result is kept in known, both halves
        // of the entry agree even if another thread stores the geometry while the target is
        // working.
        StateLock lock(*state_);
        known = state_->cacheInfos.count(addr.space) != 0;
    }
    return call(
        xobaCallInfo(read ? XOBACall::CacheRead : XOBACall::CacheWrite), true,
        [&](bool a) {
            g.writeAddr(nm(a, "addr[in]"), addr);
            g.writeIntElement(nm(a, linesName), lines);
            // Before the call the flag arrays are listed for all requested lines.
            if (!a) {
                if (!known) {
                    g.writeStringElement("data", "unknown ChacheInfo");
                    g.writeStringElement("tags", "unknown ChacheInfo");
                }
                g.writeBoolArray("is_dirty", is_dirty, lines);
                g.writeBoolArray("is_valid", is_valid, lines);
            } else if (linesDone) {
                // After the call the flags appear only if the caller asked for the number of lines
                // done, since otherwise nothing says how many are meaningful.
                if (!known) {
                    g.writeStringElement(read ? "data[out]" : "data[in]", "unknown ChacheInfo");
                    g.writeStringElement(read ? "tags[out]" : "tags[in]", "unknown ChacheInfo");
                }
                // Never reads beyond the caller's arrays: 8 lines asked and 3 done gives 3
                // entries, and a reported 10 would still give 8.
                const uint32_t n = std::min(lines, *linesDone);
                g.writeBoolArray("is_dirty[out]", is_dirty, n);
                g.writeBoolArray("is_valid[out]", is_valid, n);
            }
            g.writeUint32Ptr(nm(a, doneName), linesDone);
            g.writeBool(nm(a, "doSideEffects[in]"), doSideEffects != 0);
        },
        forward, StatusReturn{g});
}

// The lambda captures by reference, which is fine because cacheCall finishes before these
// arguments go out of scope. The changeable flag arrays pass to cacheCall as const, as it merely
// logs them.
XOBAReturn_t XOBALogger::XOBACacheRead(XOBAAddr_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags,
                                       bool* is_dirty, bool* is_valid, uint32_t* numLinesRead, uint8_t doSideEffects)
{
    return cacheCall(true, addr, linesToRead, is_dirty, is_valid, numLinesRead, doSideEffects, [&] {
        return target_->XOBACacheRead(addr, linesToRead, data, tags, is_dirty, is_valid, numLinesRead, doSideEffects);
    });
}

// Differs from the read in direction alone: false selects the write's switch and names, and the
// data and tags go from the caller to the target.
XOBAReturn_t XOBALogger::XOBACacheWrite(XOBAAddr_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint8_t* tags, const bool* is_dirty, const bool* is_valid,
                                        uint32_t* numLinesWritten, uint8_t doSideEffects)
{
    return cacheCall(false, addr, linesToWrite, is_dirty, is_valid, numLinesWritten, doSideEffects, [&] {
        return target_->XOBACacheWrite(addr, linesToWrite, data, tags, is_dirty, is_valid, numLinesWritten,
                                       doSideEffects);
    });
}

// Disassembler and address translation.

XOBADisassembler* XOBALogger::XOBAGetDisassembler()
{
    // Does not use call, because the result is replaced by a logger, and that logger is looked up
    // under the same lock that closes the entry.
    const XOBACallInfo& method = xobaCallInfo(XOBACall::GetDisassembler);
    const char* callName = method.logName;
    uint32_t n = 0;
    bool opened = false;
    {
        StateLock lock(*state_);
        // The number this call would get is tested before it is taken, so a call outside the
        // window opens no element.
        const uint32_t next = gen().getCallNumber() + 1;
        if (state_->methodFlags[method.logIndex] && state_->isCallInRange(next)) {
            n = gen().openCall(callName);
            gen().writeTrailer(false, callName);
            opened = true;
        }
    }
    // An exception passes on with the element left open, as for every call.
    XOBADisassembler* d = target_->XOBAGetDisassembler();
    // This lock is held to the end of the method and so covers the map as well. Two threads asking
    // at once cannot both create a logger for the same disassembler. The map is guarded by the
    // state's mutex, unlike the callback lists, which have listMutex_.
    StateLock lock(*state_);
    // The second half is gated again: a switch turned off meanwhile leaves
    // the element open for the next call to close as interrupted. One that
    // was never begun gets no second half (that would close an element that
    // was never opened).
    if (opened && state_->methodFlags[method.logIndex] && state_->isCallInRange(n)) {
        // The number n is needed because other calls may have been logged while the target was
        // working; the returned name is the one the end tag has to use.
        const std::string name = gen().resumeCall(n, callName);
        // Logs the target's own pointer, not that of the logger the caller receives.
        gen().writePointerElement("return", d);
        gen().writeTag(name, false, true);
        gen().writeTrailer(true, "");
    }
    // A target without a disassembler gives null to the caller, and no map entry is made for it.
    if (!d)
        return nullptr;
    // A reference into the map, so the assignment below fills the entry itself. A first query
    // inserts a null entry; later ones find the existing logger, and callers get the same pointer
    // for the same disassembler each time.
    XOBADisassemblerLogger*& logger = disassemblerLoggers_[d];
    if (!logger) {
        logger = new XOBADisassemblerLogger(d, this);
        // Set when a logger is created, not when one is found again, so with several disassemblers
        // it names the newest logger and not the one returned last. The loggers stay owned by this
        // object, and callers must not delete them.
        lastDisassemblerLogger_ = logger;
    }
    return logger;
}

// The result is an address by value and not a status, so it gets a writer of its own. No status is
// available here: whatever the target returns for an address it cannot translate is logged and
// passed on unchanged.
XOBAAddrComplete_t XOBALogger::XOBAVirtualToPhysical(XOBAAddrComplete_t vaddr)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::VirtualToPhysical), true,
        [&](bool a) { g.writeAddrComplete(nm(a, "vaddr[in]"), vaddr); },
        [&] { return target_->XOBAVirtualToPhysical(vaddr); },
        [&](const XOBAAddrComplete_t& r) { g.writeAddrComplete("return", r); });
}

// The reverse direction with its own table entry, so the two translations can be switched singly
// with setMethodLogging or together through their group.
XOBAAddrComplete_t XOBALogger::XOBAPhysicalToVirtual(XOBAAddrComplete_t paddr)
{
    auto& g = gen();
    return call(
        xobaCallInfo(XOBACall::PhysicalToVirtual), true,
        [&](bool a) { g.writeAddrComplete(nm(a, "paddr[in]"), paddr); },
        [&] { return target_->XOBAPhysicalToVirtual(paddr); },
        [&](const XOBAAddrComplete_t& r) { g.writeAddrComplete("return", r); });
}

} // namespace XOBA2Logger
