// The server's callback objects, its target and broker binding and the callback fan-out.
#include "debug/xoba/remote/XOBAServer.h"

#include "debug/xoba/remote/FrameAssembler.h"
#include "debug/xoba/remote/XBIRegistry.h"
#include "debug/xoba/remote/XOBARecordCodec.h"
#include "debug/xoba/remote/XOBAWire.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mdlapi {

namespace {

// Contexts are read-only once made, one per protocol version seen.
const MarshallingContext& contextForVersion(uint32_t version)
{
    // Callbacks and answers can ask for a context on several threads at once, so the lock covers
    // both the lookup and the insertion. The reference that is returned stays valid after the lock
    // is released: each context lives behind its own pointer, and nothing here erases an entry.
    static std::mutex mutex;
    static std::map<uint32_t, std::unique_ptr<MarshallingContext>> contexts;
    std::lock_guard<std::mutex> lock(mutex);
    // operator[] leaves an empty pointer for a version not seen before, so one lookup both finds a
    // context and makes room for a new one.
    auto& slot = contexts[version];
    if (!slot) {
        slot = std::make_unique<MarshallingContext>();
        slot->setPeerVersion(version);
    }
    return *slot;
}

// A null channel and a channel that reports version 0 both count as XOBA_PROTOCOL_2_0, so callers
// can compare versions without a case for "not negotiated yet".
uint32_t effectiveVersion(IChannel* channel)
{
    const uint32_t v = channel != nullptr ? channel->getProtocolVersion() : 0;
    return v == 0 ? XOBA_PROTOCOL_2_0 : v;
}

// A callback message: 8 bytes left to the transport, then the payload.
struct CallbackMessage {
    // The writer gets the range after the first 8 bytes, 16 + extra in all. Two 32-bit words, kind
    // and id, come out of that range at once, so extra has to cover just the arguments. With extra
    // 4 the buffer is 28 bytes and the writer may fill 20 of them.
    CallbackMessage(uint32_t version, uint32_t id, size_t extra)
        : buffer(8 + 16 + extra), writer(contextForVersion(version), buffer.data() + 8, buffer.data() + buffer.size())
    {
        writer.u32(XOBA_MSG_CALLBACK);
        writer.u32(id);
    }
    // Must stay declared before writer: members are built in declaration order, and the writer is
    // given pointers into this buffer. For the same reason the buffer must not grow while
    // arguments are being written.
    std::vector<uint8_t> buffer;
    WireWriter writer;
};

// The answer to a waiting callback, after the wrapper, kind and id.
WireReader answerReader(const std::vector<uint8_t>& answer, uint32_t version)
{
    WireReader r(contextForVersion(version), answer.data(), answer.data() + answer.size());
    // The test itself consumes the first word. In a plain answer that word was the kind, and the
    // read below the branch skips the id, so the result starts at byte 8. In a sequenced answer
    // two more words are skipped first, and the result starts at byte 16. The reader is given
    // pointers into answer, so the vector has to outlive it.
    if (answer.size() >= 8 && r.u32() == XOBA_MSG_SEQUENCED) {
        r.u32();
        r.u32();
    }
    r.u32();
    return r;
}

} // namespace

// ---- RemoteCallbackLink ----

RemoteCallbackLink::RemoteCallbackLink(IChannel* channel, ICallSender* sender, uint64_t handle)
    : linkChannel(channel), sender(sender), linkHandle(handle)
{}

void RemoteCallbackLink::kill()
{
    // Waits for a send that is under way, including one that is waiting for a debugger's answer,
    // because transmit() holds this mutex throughout. Once kill() returns, this object no longer
    // uses the channel.
    std::lock_guard<std::mutex> lock(sendMutex);
    dead = true;
}

void RemoteCallbackLink::disconnectChannel()
{
    // The check and the use of the channel share one lock, so kill() cannot fall between them. The
    // mutex is not recursive: disconnect() must not lead back to kill() for this object on the
    // same thread.
    std::lock_guard<std::mutex> lock(sendMutex);
    if (!dead)
        linkChannel->disconnect();
}

// The channel's version at each send, not the one it had when the object was
// made: a debugger that registers before it negotiates its version would
// otherwise get its callbacks in another form than the answers to its calls.
// A fan-out works on a copy of the list, so an object may be killed and its
// channel deleted (the debugger left) between the copy and this call: the
// channel is read only under the send lock while the object lives.
uint32_t RemoteCallbackLink::version()
{
    // Takes the send lock itself, so it must be called before transmit() and not from inside it.
    // An object killed before its first version check answers with the initial XOBA_PROTOCOL_2_0.
    std::lock_guard<std::mutex> lock(sendMutex);
    if (!dead)
        lastVersion = effectiveVersion(linkChannel);
    return lastVersion;
}

bool RemoteCallbackLink::transmit(std::vector<uint8_t>& buffer, std::vector<uint8_t>* answer)
{
    // Held through sendCall() as well, so one object has at most one callback in flight, and
    // kill(), version() and disconnectChannel() wait until it is done.
    std::lock_guard<std::mutex> lock(sendMutex);
    if (dead || sender == nullptr)
        return false;
    // The writer's extent is what was written; the buffer may be larger.
    OutgoingMessage message;
    message.data = buffer.data() + 8;
    // The size comes from the buffer, not from the writer, so finish() must have trimmed the
    // buffer first; otherwise its unused tail would go out as payload. The buffer must hold at
    // least the 8 reserved bytes, or the subtraction would wrap.
    message.size = static_cast<uint32_t>(buffer.size() - 8);
    if (answer == nullptr)
        return sender->send(message, linkChannel);
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    sender->sendCall(message, linkChannel, size, data);
    // An answer shorter than 8 bytes cannot hold a kind and an id and counts as no answer.
    // answerReader() relies on this when it skips those two words.
    if (data == nullptr || size < 8)
        return false;
    // Copied while the lock is still held, so the caller can decode the answer without depending
    // on how long the sender keeps its data.
    answer->assign(data, data + size);
    return true;
}

namespace {
// Trims the message buffer to the payload the writer produced.
void finish(CallbackMessage& m) { m.buffer.resize(8 + m.writer.size()); }
} // namespace

// ---- XOBAServerCallback ----

XOBAServerCallback::XOBAServerCallback(IChannel* channel, ICallSender* sender, const uint8_t* enables,
                                       size_t enableCount)
    : RemoteCallbackLink(channel, sender, 0)
{
    setEnables(enables, enableCount);
}

void XOBAServerCallback::setEnables(const uint8_t* enables, size_t count)
{
    // Ids past the end of the given list are switched off: a list of 3 bytes sets ids 0 to 2 and
    // clears the rest. Each byte is stored on its own, so a callback running meanwhile may see
    // some old and some new values. Relaxed order is enough because no other data is published
    // through these bytes.
    for (size_t i = 0; i < enable.size(); ++i)
        enable[i].store(i < count ? enables[i] : 0, std::memory_order_relaxed);
}

CAInterface* XOBAServerCallback::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName == nullptr || minRev > 0)
        return nullptr;
    CAInterface* found = nullptr;
    // The object has several bases, each with its own address. The cast selects the base that
    // belongs to the name, so that a caller who casts the result back to that interface gets the
    // right pointer.
    if (std::strcmp(ifName, XOBACallbackObj::IFNAME()) == 0)
        found = static_cast<XOBACallbackObj*>(this);
    else if (std::strcmp(ifName, XOBAProfilingCallbacks::IFNAME()) == 0)
        found = static_cast<XOBAProfilingCallbacks*>(this);
    if (found != nullptr && actualRev != nullptr)
        *actualRev = 0;
    return found;
}

uint32_t XOBAServerCallback::appliOpen(const char* sFileName, const char* mode)
{
    // A callback that is switched off returns 0 without sending, and so does one that gets no
    // answer. The caller cannot tell the two apart by the value; the server's fan-out checks
    // enabled() for that reason.
    if (!enabled(XOBA_CB_AppliOpen))
        return 0;
    const std::string file = sFileName != nullptr ? sFileName : "";
    const std::string m = mode != nullptr ? mode : "";
    // The extra size is an upper estimate, cut down by finish(). For a 5-character file name and a
    // 1-character mode it is 22, which makes a 46-byte buffer before trimming.
    CallbackMessage msg(version(), XOBA_CB_AppliOpen, file.size() + m.size() + 16);
    msg.writer.countedText(file);
    msg.writer.countedText(m);
    finish(msg);
    std::vector<uint8_t> answer;
    if (!transmit(msg.buffer, &answer))
        return 0;
    WireReader r = answerReader(answer, version());
    return r.u32();
}

void XOBAServerCallback::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer)
{
    // Cleared before the first possible return, so a callback that is switched off, not sent or
    // not answered reports zero characters.
    if (actualCount != nullptr)
        *actualCount = 0;
    if (!enabled(XOBA_CB_AppliInput))
        return;
    CallbackMessage msg(version(), XOBA_CB_AppliInput, 8);
    msg.writer.u32(streamId);
    msg.writer.u32(count);
    finish(msg);
    std::vector<uint8_t> answer;
    if (!transmit(msg.buffer, &answer))
        return;
    WireReader r = answerReader(answer, version());
    r.u32(); // the debugger's result; the count says what arrived
    // Three limits apply. With count 80, a claimed 200 and 50 bytes left in the answer, 50 are
    // taken. The limit by count protects the caller's buffer, the limit by r.left() keeps the copy
    // inside the answer.
    uint32_t actual = r.u32();
    // A debugger may claim more than was asked or sent: keep what is both.
    actual = std::min<uint32_t>({actual, count, static_cast<uint32_t>(std::min<size_t>(r.left(), 0xFFFFFFFFu))});
    // If the answer ended before both words were read, the count means nothing and the input is
    // treated as empty.
    if (!r.ok())
        actual = 0;
    if (buffer != nullptr && actual > 0)
        r.block(buffer, actual);
    if (actualCount != nullptr)
        *actualCount = actual;
}

void XOBAServerCallback::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer)
{
    if (actualCount != nullptr)
        *actualCount = 0;
    if (!enabled(XOBA_CB_AppliOutput))
        return;
    CallbackMessage msg(version(), XOBA_CB_AppliOutput, count + 8);
    msg.writer.u32(streamId);
    msg.writer.u32(count);
    if (buffer != nullptr)
        msg.writer.block(buffer, count);
    finish(msg);
    std::vector<uint8_t> answer;
    if (!transmit(msg.buffer, &answer))
        return;
    WireReader r = answerReader(answer, version());
    r.u32();
    // Limited to what was offered: if 100 bytes were sent and the debugger reports 120, the caller
    // sees 100. An answer too short to hold the count leaves the zero set at the start.
    const uint32_t actual = r.u32();
    if (actualCount != nullptr && r.ok())
        *actualCount = std::min(actual, count);
}

uint32_t XOBAServerCallback::appliClose(uint32_t streamID)
{
    if (!enabled(XOBA_CB_AppliClose))
        return 0;
    CallbackMessage msg(version(), XOBA_CB_AppliClose, 4);
    msg.writer.u32(streamID);
    finish(msg);
    std::vector<uint8_t> answer;
    // A debugger that takes the call but gives no answer yields 0xFFFFFFFF, the same value the
    // server's fan-out starts from. A callback that is switched off returns 0 instead, which the
    // fan-out ignores.
    if (!transmit(msg.buffer, &answer))
        return 0xFFFFFFFFu;
    WireReader r = answerReader(answer, version());
    return r.u32();
}

void XOBAServerCallback::doString(const char* stringArg)
{
    if (!enabled(XOBA_CB_String))
        return;
    const size_t n = stringArg != nullptr ? std::strlen(stringArg) : 0;
    CallbackMessage msg(version(), XOBA_CB_String, n + 1);
    msg.writer.cText(stringArg);
    finish(msg);
    // With a null answer, transmit() sends without waiting for a reply. The result is dropped: if
    // the debugger has left, there is nobody to tell.
    transmit(msg.buffer, nullptr);
}

void XOBAServerCallback::modeChange(uint32_t newMode, uint32_t bptNumber)
{
    if (!enabled(XOBA_CB_ModeChange))
        return;
    CallbackMessage msg(version(), XOBA_CB_ModeChange, 8);
    msg.writer.u32(newMode);
    msg.writer.u32(bptNumber);
    finish(msg);
    transmit(msg.buffer, nullptr);
}

void XOBAServerCallback::reset(uint32_t resetLevel)
{
    if (!enabled(XOBA_CB_Reset))
        return;
    CallbackMessage msg(version(), XOBA_CB_Reset, 4);
    msg.writer.u32(resetLevel);
    finish(msg);
    transmit(msg.buffer, nullptr);
}

void XOBAServerCallback::cycleTick()
{
    if (!enabled(XOBA_CB_CycleTick))
        return;
    CallbackMessage msg(version(), XOBA_CB_CycleTick, 0);
    finish(msg);
    transmit(msg.buffer, nullptr);
}

// Checks no enable byte, so every debugger whose object is alive is told. The message must go
// before the close, since nothing can be sent on a closed channel. transmit() has released the
// send lock by the time disconnectChannel() takes it.
void XOBAServerCallback::killInterface()
{
    CallbackMessage msg(version(), XOBA_CB_KillInterface, 0);
    finish(msg);
    if (transmit(msg.buffer, nullptr))
        disconnectChannel();
}

uint32_t XOBAServerCallback::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                    char* response)
{
    // Emptied before the first return, so the caller finds a terminated string even when nothing
    // is sent or no answer comes.
    if (response != nullptr && maxResponseLength > 0)
        response[0] = '\0';
    // Debuggers at XOBA_PROTOCOL_2_0, which includes those with no negotiated version, are not
    // sent this callback, whatever their enable byte says.
    if (version() <= XOBA_PROTOCOL_2_0 || !enabled(XOBA_CB_Bypass))
        return 0;
    CallbackMessage msg(version(), XOBA_CB_Bypass, commandLength + 8);
    msg.writer.u32(commandLength);
    if (command != nullptr)
        msg.writer.block(command, commandLength);
    msg.writer.u32(maxResponseLength);
    finish(msg);
    std::vector<uint8_t> answer;
    if (!transmit(msg.buffer, &answer))
        return 0;
    WireReader r = answerReader(answer, version());
    // The result comes before the response text in the answer, so it has to be read even if the
    // caller gave no room for the text.
    const uint32_t result = r.u32();
    if (response != nullptr && maxResponseLength > 0)
        r.boundedText(response, maxResponseLength, maxResponseLength);
    return result;
}

uint32_t XOBAServerCallback::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                          char* response)
{
    if (response != nullptr && maxResponseLength > 0)
        response[0] = '\0';
    if (version() <= XOBA_PROTOCOL_2_0 || !enabled(XOBA_CB_LookupSymbol))
        return 0;
    CallbackMessage msg(version(), XOBA_CB_LookupSymbol, symbolLength + 9);
    msg.writer.u32(symbolLength);
    msg.writer.boundedText(symbol, symbolLength);
    msg.writer.u32(maxResponseLength);
    finish(msg);
    std::vector<uint8_t> answer;
    if (!transmit(msg.buffer, &answer))
        return 0;
    WireReader r = answerReader(answer, version());
    const uint32_t result = r.u32();
    if (response != nullptr && maxResponseLength > 0)
        r.boundedText(response, maxResponseLength, maxResponseLength);
    return result;
}

void XOBAServerCallback::refresh(uint32_t refreshReason)
{
    // Debuggers below 7.0 get a mode change with both arguments 0 in place of the refresh. That
    // message depends on the enable byte for mode changes, not on the one for refresh.
    if (version() < XOBA_PROTOCOL_7_0) {
        modeChange(0, 0);
        return;
    }
    if (!enabled(XOBA_CB_Refresh))
        return;
    CallbackMessage msg(version(), XOBA_CB_Refresh, 4);
    msg.writer.u32(refreshReason);
    finish(msg);
    transmit(msg.buffer, nullptr);
}

void XOBAServerCallback::profileResourceAccess(const char* resource, uint32_t access)
{
    // No enable byte covers the profiling callbacks; the protocol version alone decides whether
    // they are sent.
    if (version() < XOBA_PROTOCOL_7_0)
        return;
    const std::string text = resource != nullptr ? resource : "";
    CallbackMessage msg(version(), XOBA_CALLBACK_PROFILE_RESOURCE_ACCESS, text.size() + 16);
    msg.writer.countedText(text);
    msg.writer.u32From60000(access);
    finish(msg);
    transmit(msg.buffer, nullptr);
}

void XOBAServerCallback::profileRegisterHazard(const XOBAProfileRegisterHazard_t* hazard)
{
    if (version() < XOBA_PROTOCOL_7_0 || hazard == nullptr)
        return;
    CallbackMessage msg(version(), XOBA_CALLBACK_PROFILE_REGISTER_HAZARD, sizeof *hazard);
    // The struct goes out as one block, so its memory layout is part of the protocol. Adding,
    // reordering or resizing a field changes the message for debuggers already in use.
    msg.writer.block(hazard, sizeof *hazard);
    finish(msg);
    transmit(msg.buffer, nullptr);
}

// ---- error and simulation callback objects ----

CAInterface* XOBAServerErrorCallback::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName == nullptr || minRev > 0 || std::strcmp(ifName, XOBAErrorCallback::IFNAME()) != 0)
        return nullptr;
    if (actualRev != nullptr)
        *actualRev = 0;
    return this;
}

void XOBAServerErrorCallback::Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId,
                                    const char* message)
{
    const std::string text = message != nullptr ? message : "";
    CallbackMessage msg(version(), XOBA_CALLBACK_ERROR, text.size() + 32);
    // The handle goes first and tells the debugger which of its registered objects is meant, as
    // one channel can have several.
    msg.writer.longItem(handle());
    msg.writer.u32From60000(severity);
    msg.writer.u32From60000(errorCode);
    msg.writer.u32(erroneousParameterId);
    msg.writer.countedText(text);
    finish(msg);
    transmit(msg.buffer, nullptr);
}

XOBAServerSimulationCallback::XOBAServerSimulationCallback(IChannel* channel, ICallSender* sender, uint64_t handle,
                                                           const uint8_t* enables)
    : RemoteCallbackLink(channel, sender, handle)
{
    // Without a list everything is switched on. A list that is given must hold at least
    // XOBA_SIMCB_COUNT bytes, because no length comes with it. The bytes need no atomics: they are
    // set here and afterwards just read.
    for (size_t i = 0; i < enable.size(); ++i)
        enable[i] = enables != nullptr ? enables[i] : 1;
}

CAInterface* XOBAServerSimulationCallback::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName == nullptr || minRev > 0 || std::strcmp(ifName, XOBASimulationCallback::IFNAME()) != 0)
        return nullptr;
    if (actualRev != nullptr)
        *actualRev = 0;
    return this;
}

void XOBAServerSimulationCallback::simMessage(const char* text)
{
    if (enable[XOBA_SIMCB_Message] == 0)
        return;
    const std::string t = text != nullptr ? text : "";
    CallbackMessage msg(version(), XOBA_CALLBACK_SIM_MESSAGE, t.size() + 16);
    msg.writer.longItem(handle());
    msg.writer.countedText(t);
    finish(msg);
    transmit(msg.buffer, nullptr);
}

void XOBAServerSimulationCallback::simShutdown()
{
    if (enable[XOBA_SIMCB_Shutdown] == 0)
        return;
    CallbackMessage msg(version(), XOBA_CALLBACK_SIM_SHUTDOWN, 8);
    msg.writer.longItem(handle());
    finish(msg);
    transmit(msg.buffer, nullptr);
}

void XOBAServerSimulationCallback::simKilled()
{
    if (enable[XOBA_SIMCB_Killed] == 0)
        return;
    CallbackMessage msg(version(), XOBA_CALLBACK_SIM_KILLED, 8);
    msg.writer.longItem(handle());
    finish(msg);
    transmit(msg.buffer, nullptr);
}

// ---- XOBAServerDisassemblerCB ----

void XOBAServerDisassemblerCB::ReceiveModeName(uint32_t mode, const char* modename)
{
    // The text is copied, so it stays usable after the disassembler's call has returned. Null
    // becomes an empty string because a std::string must not be built from a null pointer.
    modes.emplace_back(mode, modename != nullptr ? modename : "");
}

void XOBAServerDisassemblerCB::ReceiveSourceReference(const XOBAAddr_t& addr, const char* sourceFile,
                                                      uint32_t sourceLine)
{
    sources.push_back({addr, sourceFile != nullptr ? sourceFile : "", sourceLine});
}

void XOBAServerDisassemblerCB::ReceiveDisassembly(const XOBAAddr_t& addr, const char* opcodes, const char* disassembly)
{
    lines.push_back({addr, opcodes != nullptr ? opcodes : "", disassembly != nullptr ? disassembly : ""});
}

// ---- XOBAServer: set-up ----

XOBAServer::XOBAServer(IResponseReceiver* responses, ICallSender* sender) : responses(responses), sender(sender)
{
    // The registry answers "mdlapi.CAInterface" and "mdlapi.CAInterfaceRegistry" itself.
    interfaces.RegisterInterface(XOBACallbackObj::IFNAME(), 0, static_cast<XOBACallbackObj*>(this));
    // Each name is tied to the matching base of this object, since the bases have different
    // addresses. ObtainInterface() then leaves the lookup to the registry.
    interfaces.RegisterInterface(XOBAProfilingCallbacks::IFNAME(), 0, static_cast<XOBAProfilingCallbacks*>(this));
    interfaces.RegisterInterface(XOBAErrorCallback::IFNAME(), 0, static_cast<XOBAErrorCallback*>(this));
    interfaces.RegisterInterface(XOBASimulationCallback::IFNAME(), 0, static_cast<XOBASimulationCallback*>(this));
}

// A fan-out may hold copies of the callback objects beyond the lists, so they are killed and not
// just dropped. The target's registration is not undone here; releaseCallbacks() has to do that
// earlier, while the target still exists.
XOBAServer::~XOBAServer() { forgetClients(); }

CAInterface* XOBAServer::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return interfaces.ObtainInterface(ifName, minRev, actualRev);
}

void XOBAServer::setTarget(XOBA* newTarget, XOBAWrapperHostInterface* newWrapper)
{
    target = newTarget;
    wrapper = newWrapper;
    if (newTarget == nullptr)
        return;
    char enables[XOBA_CB_EnableCount];
    // The server asks the target for every callback. Which debugger gets which one is decided
    // later by the enable bytes of its own object, so a debugger can change its choice without a
    // new registration at the target.
    std::memset(enables, 1, sizeof enables);
    registeredWithTarget =
        newTarget->XOBAXfaceAddCallback(static_cast<XOBACallbackObj*>(this), enables) == XOBA_STATUS_OK;
    profiling = static_cast<XOBAProfiling*>(newTarget->ObtainInterface(XOBAProfiling::IFNAME(), 0, nullptr));
}

void XOBAServer::releaseCallbacks()
{
    // The flag makes a repeated call harmless. It is also cleared by killInterface() and
    // simKilled(), after which the target is not called here any more.
    if (target != nullptr && registeredWithTarget)
        target->XOBAXfaceRemoveCallback(static_cast<XOBACallbackObj*>(this));
    registeredWithTarget = false;
}

void XOBAServer::disconnectClients()
{
    // Runs on a copy and without the server lock. If closing a channel leads to connectionClosed()
    // on this thread, that call can still take the lock.
    for (auto& cb : snapshot())
        cb->disconnectChannel();
}

void XOBAServer::forgetClients()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Clearing the lists alone would not be enough: a fan-out under way keeps its objects alive
    // through its copy and could still use a channel that is about to go. kill() stops that. It
    // takes the send lock inside the server lock, which is the permitted order.
    for (auto& cb : callbacks)
        cb->kill();
    for (auto& cb : errorCallbacks)
        cb->kill();
    for (auto& cb : simCallbacks)
        cb->kill();
    callbacks.clear();
    errorCallbacks.clear();
    simCallbacks.clear();
    pendingInputNames.clear();
    // An appliInput() waiting for console input wakes up, finds its debugger gone from the list
    // and turns to the wrapper.
    inputCond.notify_all();
}

void XOBAServer::notifyRelease()
{
    // The exchange takes the pointer and clears it in one step, so two calls cannot release the
    // same simulation twice.
    if (XOBASimulation* sim = selected.exchange(nullptr))
        sim->Release(false);
}

XOBADisassembler* XOBAServer::getTargetDisassembler()
{
    return target != nullptr ? target->XOBAGetDisassembler() : nullptr;
}

size_t XOBAServer::callbackCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return callbacks.size();
}

bool XOBAServer::inputTaker(IChannel* channel, std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto cb = callbackFor(channel);
    if (!cb || !cb->takesInput)
        return false;
    name = cb->inputName;
    return true;
}

void XOBAServer::connectionClosed(IChannel* channel)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto drop = [channel](auto& list) {
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->channel() == channel) {
                (*it)->kill();
                // Killed first, then erased, because a copy made by snapshot() may keep the object
                // alive. erase() returns the next element, so the iterator is advanced in the
                // other branch alone.
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    };
    drop(callbacks);
    drop(errorCallbacks);
    drop(simCallbacks);
    // The map is keyed by the channel's address. An entry left behind could be taken for that of a
    // later channel created at the same address.
    pendingInputNames.erase(channel);
    inputCond.notify_all();
}

// The model's callbacks are sent from a copy of the list taken under the
// lock, not with the lock held through every send as the server's one lock
// would have it: a callback that waits for a debugger's answer then holds up
// neither the registrations nor a channel's close on the receiver thread,
// and a debugger that leaves during the fan-out is still reached safely (the
// copy keeps its object alive; a dead object sends nothing).
std::vector<std::shared_ptr<XOBAServerCallback>> XOBAServer::snapshot()
{
    std::lock_guard<std::mutex> lock(mutex);
    return callbacks;
}

// ---- XOBAServer: fan-out of the target's callbacks ----

// The callbacks with a result answer with that of the last object that took
// the call (its enable byte set); an object that did not take it has no say.
uint32_t XOBAServer::appliOpen(const char* sFileName, const char* mode)
{
    uint32_t result = 0;
    for (auto& cb : snapshot()) {
        const uint32_t answer = cb->appliOpen(sFileName, mode);
        // Example: if the first debugger answers 5 and the second has the callback switched off,
        // the result is 5; if the second takes it and answers 7, the result is 7. A debugger that
        // takes the call but does not answer counts too, with 0.
        if (cb->enabled(XOBA_CB_AppliOpen))
            result = answer;
    }
    return result;
}

void XOBAServer::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer)
{
    if (actualCount != nullptr)
        *actualCount = 0;
    if (streamId != 0) {
        for (auto& cb : snapshot())
            cb->appliInput(streamId, count, actualCount, buffer);
        return;
    }
    // Stream 0 goes to a single debugger, the first in the list that takes input. The shared
    // pointer keeps its object alive should the debugger leave during the wait.
    std::shared_ptr<XOBAServerCallback> taker;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& cb : callbacks) {
            if (cb->enabled(XOBA_CB_AppliInput)) {
                taker = cb;
                break;
            }
        }
        // Reset under the lock and before the request goes out. Reset any later, it could wipe out
        // an answer that arrived quickly, and the wait below would not end.
        inputAnswered = false;
    }
    if (taker) {
        taker->appliInput(streamId, count, actualCount, buffer);
        std::unique_lock<std::mutex> lock(mutex);
        auto present = [&] { return std::find(callbacks.begin(), callbacks.end(), taker) != callbacks.end(); };
        // wait() tests the condition before it sleeps, so an answer that came during the first
        // request is not missed. There is no time limit: the wait ends when the flag is set or the
        // debugger's object leaves the list.
        inputCond.wait(lock, [&] { return inputAnswered || !present(); });
        if (present()) {
            // The second request waits for the debugger's answer, so the server lock must be free;
            // otherwise connectionClosed() could not run meanwhile. This request's count replaces
            // that of the first.
            lock.unlock();
            taker->appliInput(streamId, count, actualCount, buffer);
            return;
        }
    }
    // Reached when no debugger takes input or when the chosen one left during the wait.
    if (wrapper != nullptr)
        wrapper->consoleInput(streamId, count, actualCount, buffer);
}

void XOBAServer::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer)
{
    if (actualCount != nullptr)
        *actualCount = 0;
    // Both passes use the same copy, so a debugger that joins or leaves in between does not change
    // who is considered. One debugger that takes the output is enough to skip the string form for
    // all the others.
    const auto list = snapshot();
    bool taken = false;
    for (auto& cb : list) {
        if (cb->enabled(XOBA_CB_AppliOutput)) {
            cb->appliOutput(streamId, count, actualCount, buffer);
            taken = true;
        }
    }
    if (taken)
        return;
    // The buffer comes with a count and need not be terminated, so the string is built from both.
    // A null buffer gives an empty text.
    const std::string text(buffer != nullptr ? buffer : "", buffer != nullptr ? count : 0);
    bool asString = false;
    for (auto& cb : list) {
        if (cb->enabled(XOBA_CB_String)) {
            cb->doString(text.c_str());
            asString = true;
        }
    }
    if (!asString) {
        // Printed through "%s" so that percent signs in the program's output are not read as
        // formats. The flush shows a partial line, such as a prompt, at once.
        std::printf("%s", text.c_str());
        std::fflush(stdout);
    }
    if (actualCount != nullptr)
        *actualCount = count;
}

uint32_t XOBAServer::appliClose(uint32_t streamID)
{
    // If no debugger takes the call, the caller gets the same value as for a debugger that did not
    // answer.
    uint32_t result = 0xFFFFFFFFu;
    for (auto& cb : snapshot()) {
        const uint32_t answer = cb->appliClose(streamID);
        if (cb->enabled(XOBA_CB_AppliClose))
            result = answer;
    }
    return result;
}

void XOBAServer::doString(const char* stringArg)
{
    for (auto& cb : snapshot())
        cb->doString(stringArg);
}

void XOBAServer::modeChange(uint32_t newMode, uint32_t bptNumber)
{
    for (auto& cb : snapshot())
        cb->modeChange(newMode, bptNumber);
}

void XOBAServer::reset(uint32_t resetLevel)
{
    for (auto& cb : snapshot())
        cb->reset(resetLevel);
}

void XOBAServer::cycleTick()
{
    for (auto& cb : snapshot())
        cb->cycleTick();
}

void XOBAServer::killInterface()
{
    // Cleared before the debuggers are told, so a later releaseCallbacks() does not call back into
    // a target that has ended the connection itself.
    registeredWithTarget = false;
    for (auto& cb : snapshot())
        cb->killInterface();
}

uint32_t XOBAServer::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response)
{
    uint32_t result = 0;
    for (auto& cb : snapshot()) {
        const uint32_t answer = cb->bypass(commandLength, command, maxResponseLength, response);
        // Repeats the version test made inside the object's own bypass(). Without it, the 0
        // returned for a debugger that was not asked would replace the answer of one that was.
        if (cb->enabled(XOBA_CB_Bypass) && cb->version() > XOBA_PROTOCOL_2_0)
            result = answer;
    }
    return result;
}

uint32_t XOBAServer::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength, char* response)
{
    uint32_t result = 0;
    for (auto& cb : snapshot()) {
        const uint32_t answer = cb->lookupSymbol(symbolLength, symbol, maxResponseLength, response);
        // The same two conditions as in the object's lookupSymbol(); they have to change together.
        if (cb->enabled(XOBA_CB_LookupSymbol) && cb->version() > XOBA_PROTOCOL_2_0)
            result = answer;
    }
    return result;
}

void XOBAServer::refresh(uint32_t refreshReason)
{
    for (auto& cb : snapshot())
        cb->refresh(refreshReason);
}

void XOBAServer::profileResourceAccess(const char* resource, uint32_t access)
{
    for (auto& cb : snapshot())
        cb->profileResourceAccess(resource, access);
}

void XOBAServer::profileRegisterHazard(const XOBAProfileRegisterHazard_t* hazard)
{
    for (auto& cb : snapshot())
        cb->profileRegisterHazard(hazard);
}

void XOBAServer::Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId, const char* message)
{
    std::vector<std::shared_ptr<XOBAServerErrorCallback>> list;
    {
        // The inner block ends the lock before the sends begin, as snapshot() does for the main
        // list.
        std::lock_guard<std::mutex> lock(mutex);
        list = errorCallbacks;
    }
    for (auto& cb : list)
        cb->Error(severity, errorCode, erroneousParameterId, message);
}

void XOBAServer::simMessage(const char* text)
{
    std::vector<std::shared_ptr<XOBAServerSimulationCallback>> list;
    {
        std::lock_guard<std::mutex> lock(mutex);
        list = simCallbacks;
    }
    for (auto& cb : list)
        cb->simMessage(text);
}

void XOBAServer::simShutdown()
{
    // Here the target is still asked to remove the callback, before the debuggers hear of the
    // shutdown. simKilled() just clears the flag and makes no call into the target.
    releaseCallbacks();
    std::vector<std::shared_ptr<XOBAServerSimulationCallback>> list;
    {
        std::lock_guard<std::mutex> lock(mutex);
        list = simCallbacks;
    }
    for (auto& cb : list)
        cb->simShutdown();
}

void XOBAServer::simKilled()
{
    registeredWithTarget = false;
    std::vector<std::shared_ptr<XOBAServerSimulationCallback>> list;
    {
        std::lock_guard<std::mutex> lock(mutex);
        list = simCallbacks;
    }
    for (auto& cb : list)
        cb->simKilled();
}

// Takes no lock, so the caller must hold the server lock. It returns the first object of the
// channel, or null if there is none.
std::shared_ptr<XOBAServerCallback> XOBAServer::callbackFor(IChannel* channel)
{
    for (auto& cb : callbacks)
        if (cb->channel() == channel)
            return cb;
    return nullptr;
}

void XOBAServer::makeSimulationCallbacks(IChannel* channel, uint64_t errorHandle, uint64_t simHandle,
                                         const uint8_t* enables)
{
    // A debugger's call that runs after the debugger left registers nothing.
    if (!channel->isConnected())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // Counting one list is enough for the pairs added here, since each call adds one object to
    // both. With a limit of 16 the 17th call adds nothing, and the caller is not told.
    if (objectsOf(simCallbacks, channel) >= XOBA_CALLBACK_OBJECTS_PER_CHANNEL)
        return;
    errorCallbacks.push_back(std::make_shared<XOBAServerErrorCallback>(channel, sender, errorHandle));
    simCallbacks.push_back(std::make_shared<XOBAServerSimulationCallback>(channel, sender, simHandle, enables));
}

// The contexts are shared by all servers in the process, not kept per server.
const MarshallingContext& XOBAServer::contextFor(uint32_t version) { return contextForVersion(version); }

} // namespace mdlapi
