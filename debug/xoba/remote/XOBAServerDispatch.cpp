// XOBAServer::handleRequest: one debugger call decoded, looked up in the call
// table by its id and answered by its handler; the interface, console and
// simulation handlers.
#include "debug/xoba/XOBACallTable.h"
#include "debug/xoba/remote/FrameAssembler.h"
#include "debug/xoba/remote/XBIRegistry.h"
#include "debug/xoba/remote/XOBAHeldBytes.h"
#include "debug/xoba/remote/XOBAServerCalls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mdlapi {

using namespace xobaserve;

namespace {

// A factory handle on the wire is a position counted from 1, so that 0 names no factory: handle 3
// asks the broker for one factory starting at index 2. A value that does not fit 32 bits is
// refused before the cast below, because narrowing it could turn it into the index of some other
// factory.
XOBASimulationFactory* factoryByHandle(XOBABroker* broker, uint64_t handle)
{
    if (broker == nullptr || handle == 0 || handle > 0xFFFFFFFFull)
        return nullptr;
    XOBASimulationFactory* factory = nullptr;
    uint32_t actual = 0;
    // The answer counts only when exactly one factory was written. An OK with an actual of 0, as
    // for an index past the end of the list, gives nullptr too.
    if (broker->GetSimulationFactories(static_cast<uint32_t>(handle - 1), 1, &factory, &actual) != XOBA_STATUS_OK ||
        actual != 1)
        return nullptr;
    return factory;
}

// With a start position of 0, rfind can match only at the beginning, so the text is not searched
// any further than the prefix.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

} // namespace

// Sends the shortest full answer: the head and one status word. At most that is five 32-bit words,
// 20 bytes, so a buffer on the stack does and no reply size has to be worked out.
void XOBAServer::Reply::status(uint32_t st)
{
    uint8_t buffer[32];
    WireWriter w(*ctx, buffer, buffer + sizeof buffer);
    head(w);
    w.u32(st);
    IPCResponse response{static_cast<uint32_t>(w.size()), buffer, channel};
    out->sendResponse(response);
    // dispatch looks at this flag after the handler returns and sends a status of its own if it is
    // still false.
    sent = true;
    // Raised only after the response has been handed over, and with release order: a thread that
    // reads true with acquire order also sees everything done before it.
    if (answered != nullptr)
        answered->store(true, std::memory_order_release);
}

// The answer repeats the form of its request. A wrapped call gets its own sequence number back in
// front of the call words, four words in all; a bare call gets the call word and the id.
void XOBAServer::Reply::head(WireWriter& w) const
{
    if (wrapped) {
        w.u32(XOBA_MSG_SEQUENCED);
        w.u32(sequence);
    }
    w.u32(XOBA_MSG_CALL);
    w.u32(id);
}

// The handler of each served and profiling call, indexed by the wire id.
class XOBAServerHandlers {
public:
    using S = XOBAServer;
    // The id stands beside its handler so that the order of the list carries no meaning and the
    // list can be checked against the call table.
    struct Entry {
        XOBACall id;
        XOBACallHandler handler;
    };
    // A new call needs an entry here and the kind Served or Profiling in the call table; one
    // without the other stops the build at the static_assert below. A call that is merely refused
    // with notSupported still counts as served and needs its entry.
    static constexpr Entry kEntries[] = {
        {XOBACall::XfaceAddRef, &S::InterfaceCalls::addRef},
        {XOBACall::XfaceRelease, &S::InterfaceCalls::release},
        {XOBACall::XfaceGetFeatures, &S::InterfaceCalls::getFeatures},
        {XOBACall::XfaceGetError, &S::InterfaceCalls::getError},
        {XOBACall::XfaceAddCallback, &S::InterfaceCalls::addCallback},
        {XOBACall::XfaceRemoveCallback, &S::InterfaceCalls::removeCallback},
        {XOBACall::XfaceBypass, &S::InterfaceCalls::bypass},
        {XOBACall::BptGetList, &S::TargetCalls::bptGetList},
        {XOBACall::BptSet, &S::TargetCalls::bptSet},
        {XOBACall::BptClear, &S::TargetCalls::bptClear},
        {XOBACall::BptConfigure, &S::TargetCalls::bptConfigure},
        {XOBACall::ExecGetModes, &S::TargetCalls::execGetModes},
        {XOBACall::ExecGetResetLevels, &S::TargetCalls::execGetResetLevels},
        {XOBACall::ExecSetMode, &S::TargetCalls::execSetMode},
        {XOBACall::ExecGetMode, &S::TargetCalls::execGetMode},
        {XOBACall::ExecSingleStep, &S::TargetCalls::execSingleStep},
        {XOBACall::ExecReset, &S::TargetCalls::execReset},
        {XOBACall::ExecContinue, &S::TargetCalls::execContinue},
        {XOBACall::ExecStop, &S::TargetCalls::execStop},
        {XOBACall::ExecGetExceptions, &S::TargetCalls::execGetExceptions},
        {XOBACall::ExecAssertException, &S::TargetCalls::execAssertException},
        {XOBACall::ExecGetPipeStages, &S::TargetCalls::execGetPipeStages},
        {XOBACall::MemGetSpaces, &S::TargetCalls::memGetSpaces},
        {XOBACall::MemGetBlocks, &S::TargetCalls::memGetBlocks},
        {XOBACall::MemWrite, &S::TargetCalls::memWrite},
        {XOBACall::MemRead, &S::TargetCalls::memRead},
        {XOBACall::MemGetOverlays, &S::TargetCalls::memGetOverlays},
        {XOBACall::RegGetGroups, &S::TargetCalls::regGetGroups},
        {XOBACall::RegGetMap, &S::TargetCalls::regGetMap},
        {XOBACall::RegGetCompound, &S::TargetCalls::regGetCompound},
        {XOBACall::RegWrite, &S::TargetCalls::regWrite},
        {XOBACall::RegRead, &S::TargetCalls::regRead},
        {XOBACall::ProfileSetup, &S::ProfilingCalls::setup},
        {XOBACall::ProfileControl, &S::ProfilingCalls::control},
        {XOBACall::ProfileTraceControl, &S::ProfilingCalls::traceControl},
        {XOBACall::ProfileGetExecution, &S::ProfilingCalls::getExecution},
        {XOBACall::ProfileGetMemory, &S::ProfilingCalls::getMemory},
        {XOBACall::ProfileGetTrace, &S::ProfilingCalls::getTrace},
        {XOBACall::CacheGetInfo, &S::CacheParameterCalls::cacheGetInfo},
        {XOBACall::CacheRead, &S::CacheParameterCalls::cacheRead},
        {XOBACall::CacheWrite, &S::CacheParameterCalls::cacheWrite},
        {XOBACall::GetParameters, &S::CacheParameterCalls::getParameters},
        {XOBACall::SetParameters, &S::CacheParameterCalls::setParameters},
        {XOBACall::SemiHostingGetInputChannels, &S::InterfaceCalls::channelList},
        {XOBACall::SemiHostingSendInput, &S::InterfaceCalls::notSupported},
        {XOBACall::ConsoleGetChannels, &S::InterfaceCalls::channelList},
        {XOBACall::ConsoleNotifyInput, &S::InterfaceCalls::consoleNotifyInput},
        {XOBACall::ExecTo, &S::InterfaceCalls::notSupported},
        {XOBACall::ExecWhile, &S::InterfaceCalls::notSupported},
        {XOBACall::ExecGetPipeStageFields, &S::TargetCalls::execGetPipeStageFields},
        {XOBACall::ExecSetApplication, &S::InterfaceCalls::setApplication},
        {XOBACall::ExecSetApplicationParameters, &S::InterfaceCalls::notSupported},
        {XOBACall::ExecGetInstructionCount, &S::TargetCalls::instructionCount},
        {XOBACall::ExecGetCycleCount, &S::TargetCalls::cycleCount},
        {XOBACall::GetPC, &S::TargetCalls::getPC},
        {XOBACall::GetPC2, &S::TargetCalls::getPC2},
        {XOBACall::VirtualToPhysical, &S::TargetCalls::virtualToPhysical},
        {XOBACall::PhysicalToVirtual, &S::TargetCalls::physicalToVirtual},
        {XOBACall::ProfileGetRegAccesses, &S::ProfilingCalls::getRegAccesses},
        {XOBACall::ProfileSetRegAccesses, &S::ProfilingCalls::setRegAccesses},
        {XOBACall::ProfileGetMemAccesses, &S::ProfilingCalls::getMemAccesses},
        {XOBACall::ProfileSetMemAccesses, &S::ProfilingCalls::setMemAccesses},
        {XOBACall::ProfileGetAddrExecutionFrequency, &S::ProfilingCalls::getAddrFrequency},
        {XOBACall::ProfileSetAddrExecutionFrequency, &S::ProfilingCalls::setAddrFrequency},
        {XOBACall::GetNumberOfInstructions, &S::ProfilingCalls::numberOfInstructions},
        {XOBACall::ProfileInitInstructionResultArray, &S::ProfilingCalls::initInstructionResults},
        {XOBACall::ProfileGetInstructionExecutionFrequency, &S::ProfilingCalls::getInstructionFrequency},
        {XOBACall::ProfileSetInstructionExecutionFrequency, &S::ProfilingCalls::setInstructionFrequency},
        {XOBACall::GetDisassembler, &S::InterfaceCalls::getDisassembler},
        {XOBACall::BptRead, &S::TargetCalls::bptRead},
        {XOBACall::ExecGetLoadedApplications, &S::TargetCalls::loadedApplications},
        {XOBACall::ExecLoadApplication, &S::TargetCalls::loadApplication},
        {XOBACall::ExecUnloadApplication, &S::TargetCalls::unloadApplication},
        {XOBACall::GetCommitedPCs, &S::TargetCalls::committedPCs},
        {XOBACall::GetParameterInfo, &S::CacheParameterCalls::getParameterInfo},
        {XOBACall::GetParameterValues, &S::CacheParameterCalls::getParameterValues},
        {XOBACall::GetTargetInfo, &S::InterfaceCalls::getTargetInfo},
        {XOBACall::RegisterProfileResourceAccess, &S::ProfilingCalls::registerResourceAccess},
        {XOBACall::UnregisterProfileResourceAccess, &S::ProfilingCalls::unregisterResourceAccess},
        {XOBACall::ProfileRegisterCallBack, &S::ProfilingCalls::registerCallBack},
        {XOBACall::ProfileUnregisterCallBack, &S::ProfilingCalls::unregisterCallBack},
        {XOBACall::DisasmGetType, &S::DisassemblerCalls::getType},
        {XOBACall::DisasmGetModeCount, &S::DisassemblerCalls::getModeCount},
        {XOBACall::DisasmGetModeNames, &S::DisassemblerCalls::getModeNames},
        {XOBACall::DisasmGetCurrentMode, &S::DisassemblerCalls::getCurrentMode},
        {XOBACall::DisasmGetSourceReferenceForAddress, &S::DisassemblerCalls::sourceReferenceForAddress},
        {XOBACall::DisasmGetAddressForSourceReference, &S::DisassemblerCalls::addressForSourceReference},
        {XOBACall::DisasmGetDisassembly, &S::DisassemblerCalls::disassembly},
        {XOBACall::DisasmGetInstructionType, &S::DisassemblerCalls::instructionType},
        {XOBACall::Shutdown, &S::SimulationCalls::shutdown},
        {XOBACall::BrokerSelectSimulation, &S::SimulationCalls::selectSimulation},
        {XOBACall::SimulationGetTargetInfos, &S::SimulationCalls::targetInfos},
        {XOBACall::SimulationRelease, &S::SimulationCalls::release},
        {XOBACall::FactoryGetParameterInfos, &S::SimulationCalls::factoryParameterInfos},
        {XOBACall::FactoryInstantiate, &S::SimulationCalls::instantiate},
    };

    // Spreads the list over an array so that dispatch finds a handler with one index. Ids without
    // an entry keep the null handler, which dispatch answers with UnknownCommand. The result
    // initialises a constexpr array, so an id outside the table is a build error and not a stray
    // write.
    static constexpr std::array<XOBACallHandler, XOBA_CALL_COUNT> byId()
    {
        std::array<XOBACallHandler, XOBA_CALL_COUNT> table{};
        for (const Entry& e : kEntries)
            table[xobaCallId(e.id)] = e.handler;
        return table;
    }

    // A served or profiling call has exactly one handler; no other has one.
    static constexpr bool matchesTable()
    {
        for (const XOBACallInfo& c : kXOBACalls) {
            // Counting, where a search would stop at the first match, also finds an id that is
            // listed twice; byId would quietly keep the later of the two.
            int handlers = 0;
            for (const Entry& e : kEntries)
                if (e.id == c.id)
                    ++handlers;
            const bool answered = c.kind == XOBACallKind::Served || c.kind == XOBACallKind::Profiling;
            // Zero is required for the other kinds, so an entry for a call that the table does not
            // mark as answered fails as well.
            if (handlers != (answered ? 1 : 0))
                return false;
        }
        return true;
    }
};

namespace {

constexpr std::array<XOBACallHandler, XOBA_CALL_COUNT> kHandlers = XOBAServerHandlers::byId();
static_assert(XOBAServerHandlers::matchesTable(), "one handler for each served call of the table");

} // namespace

// The version a request is read and answered in: its own channel's.
static uint32_t requestVersion(const IPCRequest& request)
{
    const uint32_t rawVersion = request.channel->getProtocolVersion();
    // A channel that reports 0 is treated as one of version 2.0, and keeps those forms until the
    // TVDI_VERSION command in bypass gives it a version.
    return rawVersion == 0 ? XOBA_PROTOCOL_2_0 : rawVersion;
}

// The leading words of a call: the sequence wrapper (after 7.0) and the call
// id. False when not even the id is there, so there is nothing to answer.
static bool readCallHead(uint32_t version, WireReader& r, XOBAServer::Reply& reply)
{
    // In a bare call this word is the call marker. It is consumed without being checked, and the
    // id is the word after it.
    const uint32_t first = r.u32();
    // Up to and including 7.0 the sequence marker has no special meaning: the word is passed over
    // like any other first word and the next one is taken as the id.
    if (version > XOBA_PROTOCOL_7_0 && first == XOBA_MSG_SEQUENCED) {
        reply.wrapped = true;
        reply.sequence = r.u32();
        // The wrapped form still has the call marker between the sequence number and the id, so it
        // is skipped here: marker, sequence, marker, id against marker, id for a bare call.
        r.u32();
    }
    reply.id = r.u32();
    // One check at the end covers all the reads above, so a head that is cut off at any word gives
    // false.
    return r.ok();
}

// Answers a request without running its handler. Only the head is read, because the answer needs
// the id and, for a wrapped call, the sequence number; the arguments are left alone. A request
// whose head is incomplete gets no answer.
void XOBAServer::answerStatus(const IPCRequest& request, uint32_t status)
{
    if (request.data == nullptr || request.channel == nullptr)
        return;
    const uint32_t version = requestVersion(request);
    const MarshallingContext& ctx = contextFor(version);
    WireReader r(ctx, request.data, request.data + request.size);
    XOBACallReceiver responses;
    Reply reply{&ctx, &responses, request.channel, 0, false, 0};
    if (readCallHead(version, r, reply))
        reply.status(status);
}

// Tells what a waiting request would do to execution, without running it or sending anything. The
// Reply here exists only because readCallHead puts the id into one.
XOBAServer::Control XOBAServer::controlKind(const IPCRequest& request)
{
    // A request longer than kControlCall is not looked into at all and counts as an ordinary call.
    if (request.data == nullptr || request.channel == nullptr || request.size > XOBAHeldBytes::kControlCall)
        return Control::None;
    const uint32_t version = requestVersion(request);
    WireReader r(contextFor(version), request.data, request.data + request.size);
    XOBACallReceiver responses;
    Reply reply{&contextFor(version), &responses, request.channel, 0, false, 0};
    if (!readCallHead(version, r, reply))
        return Control::None;
    if (reply.id == xobaCallId(XOBACall::ExecStop))
        return Control::Stop;
    // The mode argument decides what this call is: Stop halts, Run resumes, and any other mode is
    // no control call. A request that ends before the mode is None too, since there is no value to
    // judge by.
    if (reply.id == xobaCallId(XOBACall::ExecSetMode)) {
        const uint32_t mode = r.u32();
        if (!r.ok())
            return Control::None;
        return mode == XOBA_EXECMODE_Stop ? Control::Stop : mode == XOBA_EXECMODE_Run ? Control::Resume : Control::None;
    }
    if (reply.id == xobaCallId(XOBACall::ExecContinue) || reply.id == xobaCallId(XOBACall::ExecSingleStep))
        return Control::Resume;
    return reply.id == xobaCallId(XOBACall::Shutdown) ? Control::End : Control::None;
}

namespace {
// Where the answers of a call that is run for its effect alone go.
class Nobody : public IResponseReceiver {
public:
    // Drops the answer but reports it as sent, so a handler takes the same path as for a call
    // whose answer is wanted.
    bool sendResponse(const IPCResponse&) override { return true; }
};
} // namespace

// Returns true in both cases, even when the request had no readable head and nothing was sent. A
// refused request never reaches its handler.
bool XOBAServer::handleRequest(const IPCRequest& request)
{
    if (request.refused) {
        answerStatus(request, XOBA_STATUS_InsufficientResources);
        return true;
    }
    dispatch(request);
    return true;
}

// Runs one call to its end on the calling thread. The bool a handler returns says whether the call
// takes an answer: false means that nothing is sent, as for shutdown and the release of a
// simulation, and true means that a status follows if the handler sent nothing itself.
void XOBAServer::dispatch(const IPCRequest& request)
{
    if (request.data == nullptr || request.channel == nullptr)
        return;
    // Each request is read and answered in its own channel's version, not in
    // one version of the server that the last debugger to negotiate set: two
    // debuggers of different versions on one target then each get the forms
    // they asked for. lastPeerVersion keeps the last negotiation for the record.
    const uint32_t version = requestVersion(request);
    const MarshallingContext& ctx = contextFor(version);
    WireReader r(ctx, request.data, request.data + request.size);
    Nobody nobody;
    // An unanswered request still runs its handler in full; only the receiver is exchanged. The
    // receiver lives on this stack frame, so a handler must not keep the reply beyond its own
    // return.
    Reply reply{&ctx, request.unanswered ? &nobody : responses, request.channel, 0, false, 0};
    reply.answered = request.answered;
    if (!readCallHead(version, r, reply))
        return;
    // The id comes from the wire, so the bound is tested before it is used as an index. An id
    // within the table can still have no handler; both cases end in UnknownCommand.
    const XOBACallHandler handler = reply.id < XOBA_CALL_COUNT ? kHandlers[reply.id] : nullptr;
    if (handler == nullptr) {
        reply.status(XOBA_STATUS_UnknownCommand);
        return;
    }
    Call call{*this, r, reply, request.channel, target, r.version()};
    if (!handler(call))
        return;
    // Handlers leave early with true and nothing sent, and the debugger still gets one status for
    // its call. The reader tells the two reasons apart: arguments that could not be read give
    // IllegalArgument, anything else GeneralError.
    if (!reply.sent)
        reply.status(r.ok() ? XOBA_STATUS_GeneralError : XOBA_STATUS_IllegalArgument);
}

// ---- interface calls ----

// The debugger's u16 comes in only with the release; the add starts at 1.
static bool refCountCall(XOBAServer::Call& c, bool add, XOBAWrapperHostInterface* wrapper)
{
    // The same number goes to the wrapper and back in the reply. Without a wrapper the debugger
    // still gets it, followed by CmdNotSupported.
    uint16_t ref = add ? 1 : c.r.u16();
    if (!c.argsOk())
        return true;
    uint32_t st = XOBA_STATUS_CmdNotSupported;
    if (wrapper != nullptr)
        st = add ? wrapper->addRef(ref) : wrapper->release(ref);
    c.reply.send([&](WireWriter& w) {
        w.u16(ref);
        w.u32(st);
    });
    // The wrapper hears of the release after the answer has been handed over, whatever status the
    // release gave, and only for channels of version 7.0 or older.
    if (!add && wrapper != nullptr && c.version <= XOBA_PROTOCOL_7_0)
        wrapper->released();
    return true;
}

bool XOBAServer::InterfaceCalls::addRef(Call& c) { return refCountCall(c, true, c.server.wrapper); }

bool XOBAServer::InterfaceCalls::release(Call& c) { return refCountCall(c, false, c.server.wrapper); }

bool XOBAServer::InterfaceCalls::getFeatures(Call& c)
{
    if (!c.needTarget())
        return true;
    // Zeroed because the record is written whatever the status is: a target that fails without
    // filling it then sends zeros and not leftover stack bytes.
    XOBATargetFeatures_t f{};
    const uint32_t st = c.target->XOBAXfaceGetFeatures(&f);
    c.reply.send(
        [&](WireWriter& w) {
            writeRecord(w, f);
            w.u32(st);
        },
        sizeof f);
    return true;
}

bool XOBAServer::InterfaceCalls::getError(Call& c)
{
    const uint32_t maxLength = c.r.u32();
    if (!c.argsOk() || !c.needTarget())
        return true;
    // The text buffer is sized by the debugger's maxLength before the
    // target is asked: a length past the array budget answers BufferSize
    // (a reply could not hold it, and no error text is that long).
    if (maxLength > kArrayBudget) {
        c.reply.status(XOBA_STATUS_BufferSize);
        return true;
    }
    // One byte more than the debugger asked for, so the closing zero has a place even when the
    // text fills maxLength completely.
    std::vector<char> text(static_cast<size_t>(maxLength) + 1, '\0');
    uint32_t actual = 0;
    const uint32_t st = c.target->XOBAXfaceGetError(maxLength, &actual, text.data());
    // The target may report more than it was allowed to write. With a maxLength of 10 and an
    // actual of 25 the length becomes 10, the zero goes to index 10 and the bound passed below is
    // 11. A failing call counts as an empty text.
    const uint32_t length = st == XOBA_STATUS_OK ? std::min(actual, maxLength) : 0;
    text[std::min<size_t>(length, maxLength)] = '\0';
    // A bounded text of length + 1 carries the length's characters and the
    // zero; a bound of length would drop the last character.
    c.reply.send(
        [&](WireWriter& w) {
            w.u32(length);
            w.boundedText(length == 0 ? "" : text.data(), length + 1);
            w.u32(st);
        },
        length);
    return true;
}

bool XOBAServer::InterfaceCalls::addCallback(Call& c)
{
    XOBAServer& s = c.server;
    // Version 2.0 sends 14 enable bytes, the other versions 16. The array starts as zeros, so the
    // last two stay 0 for a 2.0 debugger.
    const size_t n = c.version == XOBA_PROTOCOL_2_0 ? 14 : 16;
    uint8_t enables[16] = {};
    c.r.block(enables, n);
    if (!c.argsOk())
        return true;
    // The decision is made under the lock and answered after it, so the mutex is not held while a
    // reply is being sent.
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Every registration makes an object of its own (a debugger that
        // registers twice gets every callback twice); the channel's objects
        // all go with its removal or its close. A channel that is no longer
        // connected gets its object back, and a debugger's call that runs
        // after the debugger left registers nothing.
        auto cb = s.callbackFor(c.channel);
        // Reached when the channel closed before its call was run. An object that is still there
        // takes the new enables, but no new one is added to the list.
        if (!c.channel->isConnected()) {
            if (cb)
                cb->setEnables(enables, n);
        } else if (XOBAServer::objectsOf(s.callbacks, c.channel) >= XOBA_CALLBACK_OBJECTS_PER_CHANNEL) {
            refused = true;
        } else {
            cb = std::make_shared<XOBAServerCallback>(c.channel, s.sender, enables, n);
            s.callbacks.push_back(cb);
        }
        // A debugger may name itself as taking input before it has a callback object; bypass then
        // parks the name under its channel. It is moved into the object here and erased, so a
        // second registration does not take it again. Without an object the search is replaced by
        // end(), which keeps cb from being used while null.
        auto pending = cb ? s.pendingInputNames.find(c.channel) : s.pendingInputNames.end();
        if (pending != s.pendingInputNames.end()) {
            cb->takesInput = true;
            cb->inputName = pending->second;
            s.pendingInputNames.erase(pending);
        }
    }
    // An object made above stays in the list even when the server is not registered with the
    // target and the answer is CmdNotSupported.
    if (refused)
        c.reply.status(XOBA_STATUS_InsufficientResources);
    else
        c.reply.status(s.registeredWithTarget ? XOBA_STATUS_OK : XOBA_STATUS_CmdNotSupported);
    return true;
}

// Removal works on the whole channel and not on one registration. It runs the same
// connectionClosed as a closing connection, while the channel is still there to carry the answer.
bool XOBAServer::InterfaceCalls::removeCallback(Call& c)
{
    c.server.connectionClosed(c.channel);
    c.reply.status(XOBA_STATUS_OK);
    return true;
}

// Three kinds of command arrive here. The version and the input announcement are dealt with by the
// server itself; all others go to the target as they are.
bool XOBAServer::InterfaceCalls::bypass(Call& c)
{
    XOBAServer& s = c.server;
    const uint32_t commandLength = c.r.u32();
    const std::string command = c.r.boundedText(commandLength, true);
    const uint32_t maxResponse = c.r.u32();
    if (!c.argsOk())
        return true;
    // The response block is sent at its full length, so the debugger's number has to fit into a
    // reply with kReplyReserve left for the rest of it.
    if (maxResponse > kReplyLimit - kReplyReserve) {
        c.reply.status(XOBA_STATUS_BufferSize);
        return true;
    }
    // The share is taken before the buffer exists, because the size is chosen by the debugger. It
    // is declared outside the check so that it lasts until the handler returns, as long as the
    // buffer is in use.
    XOBAHeldBytes::Share share;
    if (!c.hold(share, maxResponse))
        return true;
    std::vector<char, LargeBlockAllocator<char>> response(static_cast<size_t>(maxResponse) + 1, '\0');
    // Sends exactly maxResponse bytes and then the status, however short the text is: for 100
    // asked and 2 written, the other 98 go out as zeros. The debugger finds the status by its own
    // maxResponse.
    auto block = [&](uint32_t st) {
        c.reply.send(
            [&](WireWriter& w) {
                w.block(response.data(), maxResponse);
                w.u32(st);
            },
            maxResponse);
    };
    // Tested only after all the arguments are read, so the refusal can be given in the form the
    // debugger expects, with a block of the length it asked for.
    if (commandLength > XOBA_BYPASS_COMMAND_LIMIT) {
        block(XOBA_STATUS_IllegalArgument);
        return true;
    }
    if (startsWith(command, "TVDI_VERSION ")) {
        // The prefix including its blank is 13 characters long; what follows is the version as
        // text.
        const std::string text = command.substr(13, 1023);
        char* end = nullptr;
        const unsigned long major = std::strtoul(text.c_str(), &end, 10);
        unsigned long minor = 0;
        if (end != nullptr && *end == '.')
            minor = std::strtoul(end + 1, nullptr, 10);
        // The major number goes into the upper 16 bits and the minor into the lower: "7.1" gives 7
        // * 0x10000 + 1 = 0x70001, and "7" without a point gives 0x70000.
        const uint32_t negotiated = static_cast<uint32_t>(major) * 0x10000u + static_cast<uint32_t>(minor);
        s.lastPeerVersion = negotiated;
        // Takes effect with the next request on this channel. The reader and the reply of this
        // call keep the context that dispatch chose at the start, so the answer below still goes
        // out in the old version, and as a bare status without the response block.
        c.channel->setProtocolVersion(negotiated);
        if (s.wrapper != nullptr)
            s.wrapper->setPeerVersion(negotiated);
        c.reply.status(XOBA_STATUS_OK);
        return true;
    }
    if (startsWith(command, "AcceptsAppliInput")) {
        // The name is everything after the first colon: "AcceptsAppliInput:Tool" gives "Tool".
        // Without a colon the name is "Debugger".
        const size_t colon = command.find(':');
        const std::string name = colon == std::string::npos ? "Debugger" : command.substr(colon + 1);
        std::lock_guard<std::mutex> lock(s.mutex);
        // The announcement and the registration may come in either order. If there is an object it
        // is marked at once, otherwise the name waits for addCallback; the lock keeps a
        // registration from slipping in between the look and the store. For a closed channel
        // nothing is kept, as no later registration would collect it.
        if (auto cb = s.callbackFor(c.channel)) {
            cb->takesInput = true;
            cb->inputName = name;
        } else if (c.channel->isConnected()) {
            s.pendingInputNames[c.channel] = name;
        }
    } else {
        if (!c.needTarget())
            return true;
        // The target gets the debugger's commandLength (which counts the
        // terminating zero a debugger sends) over a buffer that holds that
        // many bytes: the text read, zeros after it.
        std::vector<char> buffer(std::max<size_t>(commandLength, command.size()) + 1, '\0');
        std::memcpy(buffer.data(), command.data(), command.size());
        const uint32_t st = c.target->XOBAXfaceBypass(commandLength, buffer.data(), maxResponse, response.data());
        // This is the extra byte behind the part that is sent. It is set back to zero so that the
        // buffer ends as a string even if the target wrote to its last place.
        response[maxResponse] = '\0';
        block(st);
        return true;
    }
    // Only the input announcement gets here. The target was not asked, so the block consists of
    // zeros.
    block(XOBA_STATUS_OK);
    return true;
}

bool XOBAServer::InterfaceCalls::getTargetInfo(Call& c)
{
    if (!c.needTarget())
        return true;
    // Zeroed for the same reason as the features: the record is sent along with a failing status
    // too.
    XOBATargetInfo_t info{};
    const uint32_t st = c.target->XOBAGetTargetInfo(&info);
    c.reply.send(
        [&](WireWriter& w) {
            writeRecord(w, info);
            w.u32(st);
        },
        sizeof info);
    return true;
}

// The semi-hosting and console channel lists: none, after their two words.
bool XOBAServer::InterfaceCalls::channelList(Call& c)
{
    // The two words are read and ignored. Nothing checks that they arrived, so a short request
    // gets the same empty list.
    c.r.u32();
    c.r.u32();
    c.reply.send([&](WireWriter& w) {
        w.u32(0);
        w.u32(XOBA_STATUS_CmdNotSupported);
    });
    return true;
}

// Reads no arguments, which is why one handler can stand for calls of different forms. The
// debugger learns that the call is known but not offered, in contrast to the UnknownCommand that
// dispatch gives.
bool XOBAServer::InterfaceCalls::notSupported(Call& c)
{
    c.reply.status(XOBA_STATUS_CmdNotSupported);
    return true;
}

bool XOBAServer::InterfaceCalls::consoleNotifyInput(Call& c)
{
    XOBAServer& s = c.server;
    const uint32_t which = c.r.u32();
    if (!c.argsOk())
        return true;
    // Only the value with all bits set is accepted as a notice; any other leaves the waiting side
    // undisturbed.
    if (which != 0xFFFFFFFFu) {
        c.reply.status(XOBA_STATUS_CmdNotSupported);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The flag is set under the mutex before the notify, so a waiter that tests it under the
        // same mutex cannot miss the change between its test and its sleep. The notify comes after
        // the unlock, so a woken thread does not run straight into a held lock.
        s.inputAnswered = true;
    }
    s.inputCond.notify_all();
    c.reply.status(XOBA_STATUS_OK);
    return true;
}

bool XOBAServer::InterfaceCalls::setApplication(Call& c)
{
    XOBAWrapperHostInterface* wrapper = c.server.wrapper;
    const uint32_t length = c.r.u32();
    const std::string text = c.r.boundedText(length);
    if (!c.argsOk())
        return true;
    c.reply.status(wrapper != nullptr ? wrapper->setApplication(text.c_str()) : XOBA_STATUS_CmdNotSupported);
    return true;
}

// A fixed answer: neither the request nor the target is consulted.
bool XOBAServer::InterfaceCalls::getDisassembler(Call& c)
{
    c.reply.send([&](WireWriter& w) {
        w.u8(1);
        w.u32(XOBA_STATUS_OK);
    });
    return true;
}

// ---- broker, simulation and factory calls ----

bool XOBAServer::SimulationCalls::shutdown(Call& c)
{
    XOBAServer& s = c.server;
    const uint32_t shutdown = c.r.u32();
    // The simulation is released and stays selected: its target list is
    // still asked for it, and no instantiation makes another one.
    if (XOBASimulation* sim = s.selected.load())
        sim->Release(shutdown != 0);
    // The host is told after the simulation has been released, and also when none was selected.
    // Any value of the debugger's word other than 0 is passed on as 1.
    if (XOBAHostInterface* host = DefaultXBIRegistry::getInstance()->getHostInterface())
        host->shutdown(shutdown != 0 ? 1 : 0);
    // False makes dispatch send nothing, so the debugger gets no reply to this call.
    return false;
}

// The broker's select and the factory's instantiate: the debugger's error and
// simulation callback objects, then the one selected simulation.
bool XOBAServer::SimulationCalls::selectOrInstantiate(Call& c, bool select)
{
    XOBAServer* self = &c.server;
    XOBABroker* broker = self->broker;
    XOBASimulation* selected = self->selected.load();
    WireReader& r = c.r;
    uint64_t factoryHandle = 0;
    std::vector<XOBAParameterValue_t> params;
    // The two calls differ only in what precedes the callback handles. Select has one word, which
    // is not used; instantiate has the factory handle and a list of parameter values that carries
    // no count and ends with the id 0xFFFFFFFF.
    if (select) {
        r.u32();
    } else {
        factoryHandle = r.longItem();
        while (r.ok()) {
            // A value takes 1040 bytes here and 17 on the wire: a list
            // longer than the budget holds is refused, not read.
            if ((params.size() + 1) * sizeof(XOBAParameterValue_t) > kArrayBudget) {
                // Failing the reader leads to the check below, so an oversized list is answered
                // like a cut-off one, with handle 0.
                r.fail();
                break;
            }
            XOBAParameterValue_t v{};
            const size_t before = r.offset();
            readRecord(r, v);
            // Older peers carry no value records: nothing to read, no end.
            if (!r.ok() || r.offset() == before)
                break;
            // The end record is stored as well, because the factory gets a bare pointer without a
            // count and the check before Instantiate looks for it in the last place.
            params.push_back(v);
            if (v.parameterID == 0xFFFFFFFFu)
                break;
        }
    }
    const uint64_t errorHandle = r.longItem();
    const uint64_t simHandle = r.longItem();
    uint8_t enables[3] = {};
    r.block(enables, 3);
    // A failure is reported in this call's own form, a handle of 0, since the debugger expects a
    // handle here and not a status.
    if (!r.ok()) {
        c.reply.send([&](WireWriter& w) { w.longItem(0); });
        return true;
    }
    // The simulation is given the server itself for its callbacks, so the objects of this debugger
    // are made before any simulation can call back.
    self->makeSimulationCallbacks(c.channel, errorHandle, simHandle, enables);
    // The simulation gets all three switched on; the enables this debugger asked for went to its
    // own callback objects above.
    const char ones[3] = {1, 1, 1};
    if (select && broker != nullptr) {
        XOBASimulationInfo_t info{};
        uint32_t actual = 0;
        // Only with one record read: whatever else the query answered, the
        // info's id was never filled in.
        if (broker->GetSimulationInfos(0, 1, &info, &actual) == XOBA_STATUS_OK && actual == 1) {
            // If the query finds nothing, an earlier selection stands and is what the debugger
            // gets. The host is told whenever a simulation is selected at this point, also when it
            // is the earlier one.
            selected = broker->SelectSimulation(info.id, self, self, ones);
            self->selected.store(selected);
        }
        if (selected != nullptr)
            if (XOBAHostInterface* host = DefaultXBIRegistry::getInstance()->getHostInterface())
                host->simulationSelected();
    } else if (!select && selected == nullptr) {
        // Reached only while nothing is selected. With a selection in place, instantiate still
        // makes the callback objects but answers with the handle of the existing simulation.
        XOBASimulationFactory* factory = factoryByHandle(broker, factoryHandle);
        // The list has to end with its end record. A peer that sends no value records has an empty
        // list, so nothing is instantiated and it gets handle 0.
        if (factory != nullptr && !params.empty() && params.back().parameterID == 0xFFFFFFFFu) {
            // Of two instantiations at once the first one's simulation stays selected.
            XOBASimulation* made = factory->Instantiate(params.data(), self, self, ones);
            XOBASimulation* none = nullptr;
            selected = self->selected.compare_exchange_strong(none, made) ? made : none;
        }
    }
    // The handle is 1 for the one selected simulation, not its address:
    // no process address goes to a peer, and the handle is never read back.
    const uint64_t handle = selected != nullptr ? 1 : 0;
    c.reply.send([&](WireWriter& w) { w.longItem(handle); });
    return true;
}

bool XOBAServer::SimulationCalls::selectSimulation(Call& c) { return selectOrInstantiate(c, true); }

bool XOBAServer::SimulationCalls::instantiate(Call& c) { return selectOrInstantiate(c, false); }

// A status, a count and the records: the info lists of a simulation and a factory.
template <typename T>
static void infoListReply(XOBAServer::Reply& reply, uint32_t st, uint32_t actual, const std::vector<T>& infos)
{
    // Here the status comes before the count, while most handlers write it last. The loop trusts
    // actual, so callers cap it to the length of the list first.
    reply.send(
        [&](WireWriter& w) {
            w.u32(st);
            w.u32(actual);
            for (uint32_t i = 0; i < actual; ++i)
                writeRecord(w, infos[i]);
        },
        static_cast<size_t>(actual) * (sizeof(T) + 16));
}

// Has the layout of infoListReply with an empty list, so the debugger reads both answers the same
// way.
static void noInfos(XOBAServer::Reply& reply)
{
    reply.send([&](WireWriter& w) {
        w.u32(XOBA_STATUS_GeneralError);
        w.u32(0);
    });
}

bool XOBAServer::SimulationCalls::targetInfos(Call& c)
{
    XOBASimulation* selected = c.server.selected.load();
    // The simulation handle is read only to get past it: there is one selected simulation, and the
    // handle sent out is never looked up.
    c.r.longItem();
    const uint32_t start = c.r.u32();
    // The debugger's count sizes the vector below, so it is capped before anything is allocated.
    const uint32_t desired = capDesired<XOBATargetInfo_t>(c.r.u32());
    if (!c.argsOk())
        return true;
    if (selected == nullptr) {
        noInfos(c.reply);
        return true;
    }
    std::vector<XOBATargetInfo_t> infos(desired);
    uint32_t actual = 0;
    const uint32_t st = selected->GetTargetInfos(start, desired, infos.data(), &actual);
    // If 4 records were wanted and the simulation reports 9, only 4 were stored and only 4 are
    // sent.
    infoListReply(c.reply, st, std::min(actual, desired), infos);
    return true;
}

// Takes away the callback objects of this channel alone. The simulation itself stays selected, and
// those of other debuggers keep working.
bool XOBAServer::SimulationCalls::release(Call& c)
{
    XOBAServer& s = c.server;
    IChannel* channel = c.channel;
    std::lock_guard<std::mutex> lock(s.mutex);
    auto drop = [channel](auto& list) {
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->channel() == channel) {
                (*it)->kill();
                // erase returns the element after the removed one, so the iterator is moved on
                // only in the other branch; doing both would skip an object.
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    };
    drop(s.errorCallbacks);
    drop(s.simCallbacks);
    // As with shutdown, this call has no reply.
    return false;
}

bool XOBAServer::SimulationCalls::factoryParameterInfos(Call& c)
{
    const uint64_t handle = c.r.longItem();
    const uint32_t start = c.r.u32();
    const uint32_t desired = capDesired<XOBAParameterInfo_t>(c.r.u32());
    if (!c.argsOk())
        return true;
    // Looked up again for each call, since the server keeps no factory pointers. A handle without
    // a factory gives the same empty list as a missing simulation.
    XOBASimulationFactory* factory = factoryByHandle(c.server.broker, handle);
    if (factory == nullptr) {
        noInfos(c.reply);
        return true;
    }
    std::vector<XOBAParameterInfo_t> infos(desired);
    uint32_t actual = 0;
    const uint32_t st = factory->GetParameterInfos(start, desired, infos.data(), &actual);
    infoListReply(c.reply, st, std::min(actual, desired), infos);
    return true;
}

} // namespace mdlapi
