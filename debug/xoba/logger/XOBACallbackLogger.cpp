// Logged callbacks of a target towards a debugger's callback object.
#include "debug/xoba/logger/XOBACallbackLogger.h"

#include "debug/xoba/logger/XOBALogger.h"

namespace XOBA2Logger {

namespace {

// Picks the name under which an argument is logged. Before the call plainName gives the bare form,
// after it the direction mark such as [in] stays, so one params lambda can serve both halves of a
// log entry.
std::string nm(bool after, const char* name) { return after ? std::string(name) : plainName(name); }

} // namespace

// The constructor dereferences logger at once to fetch the shared state, so logger must not be
// null either. The switches live in that state: one set through this object also applies to the
// other callback loggers built on the same state.
XOBACallbackLogger::XOBACallbackLogger(XOBALogger* logger, mdlapi::XOBACallbackObj* callback)
    : logger_(logger), callback_(callback), state_(logger->state())
{}

// Both ends of the range are included and neither is checked, so callers must stay within 0 to
// kCallbackCount - 1. One lock covers the whole range.
void XOBACallbackLogger::setFlags(int first, int last, bool on)
{
    StateLock lock(*state_);
    for (int i = first; i <= last; ++i)
        state_->callbackFlags[i] = on;
}

// An index outside the table, such as -1 or kCallbackCount, is ignored here because setFlags would
// write outside the flag array.
void XOBACallbackLogger::setLogEnabled(int index, bool on)
{
    if (index >= 0 && index < kCallbackCount)
        setFlags(index, index, on);
}

// Reaches the whole table, including refresh at 11 and ObtainInterface at 12, which none of the
// group switches below covers.
void XOBACallbackLogger::setAllLogEnabled(bool on) { setFlags(0, kCallbackCount - 1, on); }
// Indices 4 to 7 are modeChange, reset, cycleTick and killInterface. The groups rest on the
// literal index that each method below passes to loggedCall, so moving a method to another index
// means adapting its range here as well.
void XOBACallbackLogger::setExecutionLogEnabled(bool on) { setFlags(4, 7, on); }
// Indices 8 and 9 are bypass and lookupSymbol.
void XOBACallbackLogger::setDebuggerCommandLogEnabled(bool on) { setFlags(8, 9, on); }
// The four stream callbacks sit at 0 to 3 but doString sits apart at 10, so this group needs two
// ranges. Each setFlags call takes the lock for itself; holding it around both would lock it
// twice.
void XOBACallbackLogger::setApplicationIOLogEnabled(bool on)
{
    setFlags(0, 3, on);
    setFlags(10, 10, on);
}

mdlapi::CAInterface* XOBACallbackLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    auto& g = *state_->generator;
    return loggedCall(
        *state_, "XOBA.CAInterface.ObtainInterface", state_->callbackFlags[12], 0, true,
        [&](bool a) {
            // A null name gets a null element of its own and is not handed on as text.
            if (ifName)
                g.writeStringElement(nm(a, "ifName[in]"), ifName);
            else
                g.writeNullElement(nm(a, "ifName[in]"));
            g.writeIntElement(nm(a, "minRev[in]"), minRev);
            g.writeUint32Ptr(nm(a, "actualRev[out]"), actualRev);
        },
        [&] { return callback_->ObtainInterface(ifName, minRev, actualRev); }, [](const auto&) {}, NoReturnHook());
}

uint32_t XOBACallbackLogger::appliOpen(const char* sFileName, const char* mode)
{
    auto& g = *state_->generator;
    return loggedCall(
        *state_, "XOBACallbackObj.appliOpen", state_->callbackFlags[0], 0, true,
        [&](bool a) {
            g.writeCString(nm(a, "sFileName[in]"), sFileName);
            g.writeCString(nm(a, "mode[in]"), mode);
        },
        [&] { return callback_->appliOpen(sFileName, mode); }, [&](uint32_t r) { g.writeIntElement("return", r); },
        NoReturnHook());
}

// The buffer is logged with count as its bound, not with *actualCount: that pointer may be null,
// and before the call it holds no result yet. With count 64 and 5 characters delivered, the bound
// passed on is still 64 in both halves.
void XOBACallbackLogger::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer)
{
    auto& g = *state_->generator;
    loggedCall(
        *state_, "XOBACallbackObj.appliInput", state_->callbackFlags[1], 0, true,
        [&](bool a) {
            g.writeIntElement(nm(a, "streamId[in]"), streamId);
            g.writeIntElement(nm(a, "count[in]"), count);
            g.writeUint32Ptr(nm(a, "actualCount[out]"), actualCount);
            g.writeBoundedString(nm(a, "buffer[out]"), buffer, count);
        },
        [&] { callback_->appliInput(streamId, count, actualCount, buffer); }, [](const auto&) {}, NoReturnHook());
}

// Laid out like appliInput, under its own flag 2. The target's pointers go to the debugger's
// object as they are, so whatever it stores in actualCount reaches the target directly and shows
// in the second half of the entry.
void XOBACallbackLogger::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer)
{
    auto& g = *state_->generator;
    loggedCall(
        *state_, "XOBACallbackObj.appliOutput", state_->callbackFlags[2], 0, true,
        [&](bool a) {
            g.writeIntElement(nm(a, "streamId[in]"), streamId);
            g.writeIntElement(nm(a, "count[in]"), count);
            g.writeUint32Ptr(nm(a, "actualCount[out]"), actualCount);
            g.writeBoundedString(nm(a, "buffer[out]"), buffer, count);
        },
        [&] { callback_->appliOutput(streamId, count, actualCount, buffer); }, [](const auto&) {}, NoReturnHook());
}

uint32_t XOBACallbackLogger::appliClose(uint32_t streamID)
{
    auto& g = *state_->generator;
    return loggedCall(
        *state_, "XOBACallbackObj.appliClose", state_->callbackFlags[3], 0, true,
        [&](bool a) { g.writeIntElement(nm(a, "streamID[in]"), streamID); },
        [&] { return callback_->appliClose(streamID); }, [&](uint32_t r) { g.writeIntElement("return", r); },
        NoReturnHook());
}

void XOBACallbackLogger::doString(const char* stringArg)
{
    auto& g = *state_->generator;
    loggedCall(
        *state_, "XOBACallbackObj.doString", state_->callbackFlags[10], 0, true,
        [&](bool a) { g.writeCString(nm(a, "stringArg[in]"), stringArg); }, [&] { callback_->doString(stringArg); },
        [](const auto&) {}, NoReturnHook());
}

void XOBACallbackLogger::modeChange(uint32_t newMode, uint32_t bptNumber)
{
    auto& g = *state_->generator;
    loggedCall(
        *state_, "XOBACallbackObj.modeChange", state_->callbackFlags[4], 0, true,
        [&](bool a) {
            g.writeExecModeNumber(nm(a, "newMode[in]"), newMode);
            g.writeIntElement(nm(a, "bptNumber[in]"), bptNumber);
        },
        [&] { callback_->modeChange(newMode, bptNumber); }, [](const auto&) {}, NoReturnHook());
}

void XOBACallbackLogger::reset(uint32_t resetLevel)
{
    auto& g = *state_->generator;
    loggedCall(
        *state_, "XOBACallbackObj.reset", state_->callbackFlags[5], 0, true,
        [&](bool a) { g.writeIntElement(nm(a, "resetLevel[in]"), resetLevel); }, [&] { callback_->reset(resetLevel); },
        [](const auto&) {}, NoReturnHook());
}

// There is nothing to list, so hasParams is false and the params lambda stays empty. The flag at 6
// can be switched off alone with setLogEnabled when ticks would flood the log.
void XOBACallbackLogger::cycleTick()
{
    loggedCall(
        *state_, "XOBACallbackObj.cycleTick", state_->callbackFlags[6], 0, false, [](bool) {},
        [&] { callback_->cycleTick(); }, [](const auto&) {}, NoReturnHook());
}

void XOBACallbackLogger::killInterface()
{
    loggedCall(
        *state_, "XOBACallbackObj.killInterface", state_->callbackFlags[7], 0, false, [](bool) {},
        [&] { callback_->killInterface(); }, [](const auto&) {}, NoReturnHook());
}

// The response buffer is bounded by maxResponseLength, the room the target offers, while the
// returned number is logged separately as the return element.
uint32_t XOBACallbackLogger::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                    char* response)
{
    auto& g = *state_->generator;
    return loggedCall(
        *state_, "XOBACallbackObj.bypass", state_->callbackFlags[8], 0, true,
        [&](bool a) {
            g.writeIntElement(nm(a, "commandLength[in]"), commandLength);
            g.writeCString(nm(a, "command[in]"), command);
            g.writeIntElement(nm(a, "maxResponseLength[in]"), maxResponseLength);
            g.writeBoundedString(nm(a, "response[out]"), response, maxResponseLength);
        },
        [&] { return callback_->bypass(commandLength, command, maxResponseLength, response); },
        [&](uint32_t r) { g.writeIntElement("return", r); }, NoReturnHook());
}

uint32_t XOBACallbackLogger::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                          char* response)
{
    auto& g = *state_->generator;
    return loggedCall(
        *state_, "XOBACallbackObj.lookupSymbol", state_->callbackFlags[9], 0, true,
        [&](bool a) {
            g.writeIntElement(nm(a, "symbolLength[in]"), symbolLength);
            g.writeCString(nm(a, "symbol[in]"), symbol);
            g.writeIntElement(nm(a, "maxResponseLength[in]"), maxResponseLength);
            g.writeBoundedString(nm(a, "response[out]"), response, maxResponseLength);
        },
        [&] { return callback_->lookupSymbol(symbolLength, symbol, maxResponseLength, response); },
        [&](uint32_t r) { g.writeIntElement("return", r); }, NoReturnHook());
}

// Index 11 lies outside the execution, debugger command and application I/O groups, so switching
// those leaves this callback's logging as it was.
void XOBACallbackLogger::refresh(uint32_t refreshReason)
{
    auto& g = *state_->generator;
    loggedCall(
        *state_, "XOBACallbackObj.refresh", state_->callbackFlags[11], 0, true,
        [&](bool a) { g.writeIntElement(nm(a, "refreshReason[in]"), refreshReason); },
        [&] { callback_->refresh(refreshReason); }, [](const auto&) {}, NoReturnHook());
}

} // namespace XOBA2Logger
