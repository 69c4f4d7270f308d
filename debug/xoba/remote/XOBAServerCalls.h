// What the handlers of the remote server's calls share: the reply under way,
// one call's context, and the handler groups that the dispatcher's table
// points into. Private to the server's own files.
//
// Bounds and checks a debugger meets:
// - A request that ends before its arguments do is answered with
//   XOBA_STATUS_IllegalArgument, rather than read on past its end.
// - A list call gets at most kListLimit records, and no more than the array
//   budget holds (kArrayBudget), whatever its desired count: preparing the
//   desired records for the target, a call of a dozen bytes
//   could cost tens of megabytes. The actual count tells the debugger where
//   to go on.
// - Records carried by a call that take far more room here than on the
//   wire (parameter values, instruction results) are refused with
//   XOBA_STATUS_InsufficientResources past the array budget, not read.
// - A maxLength (error text) past the array budget and a maxResponseLength
//   (bypass) or a read whose answer would not fit in a frame are answered
//   with XOBA_STATUS_BufferSize, rather than allocate whatever they ask.
// - "TVDI_XFACE_GETERROR" writes its text as a bounded text of length + 1,
//   so the text arrives whole: a bound of length would drop its last
//   character.
// - Each request is read and answered in its own channel's version.
#pragma once

#include "debug/xoba/remote/XOBARecordCodec.h"
#include "debug/xoba/remote/XOBAHeldBytes.h"
#include "debug/xoba/remote/LargeBlocks.h"
#include "debug/xoba/remote/XOBAServer.h"
#include "debug/xoba/remote/XOBAWire.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mdlapi {

namespace xobaserve {

constexpr size_t kReplyReserve = 256;
constexpr size_t kReplyLimit = XOBA_MAX_FRAME_PAYLOAD;
// A list answer never holds more records than this, whatever was asked;
// the actual count tells the debugger where to go on.
constexpr uint32_t kListLimit = 4096;
// Bytes of one array that a request sizes by a count of its own without
// carrying its elements (the records a list call prepares for the target,
// and records far larger in memory than on the wire). Sized by the count
// alone, a call of a dozen bytes could make the host allocate
// tens of megabytes (4096 target records of 7 KiB), or gigabytes for records
// that take a few bytes on the wire and 2 KiB in memory.
constexpr size_t kArrayBudget = 4u << 20;
// Fewest bytes a register record takes on the wire (number and value).
constexpr size_t kRegWireMin = 20;
// Fewest bytes a parameter value takes from 6.0 on (id, type, value).
constexpr size_t kValueWireMin = 16;

template <typename T>
uint32_t capDesired(uint32_t desired)
{
    const size_t fit = (kReplyLimit - kReplyReserve) / (sizeof(T) + 16);
    const size_t budget = std::max<size_t>(1, kArrayBudget / sizeof(T));
    return static_cast<uint32_t>(std::min<size_t>({desired, fit, kListLimit, budget}));
}

// Whether count records of T, each at least wireBytes on the wire, may be
// read: they must have arrived, and take no more than the budget where a
// record takes more than a few times its wire bytes in memory.
template <typename T>
bool recordsFit(uint64_t count, size_t wireBytes, size_t left)
{
    if (count * wireBytes > left)
        return false;
    return sizeof(T) <= 4 * std::max<size_t>(wireBytes, 1) || count * sizeof(T) <= kArrayBudget;
}

} // namespace xobaserve

// The reply of one request: the leading words, then what the handler writes.
struct XOBAServer::Reply {
    const MarshallingContext* ctx;
    IResponseReceiver* out;
    IChannel* channel;
    uint32_t id;
    bool wrapped;
    uint32_t sequence;
    bool sent = false;
    // The request's flag of an answer gone, or null.
    std::atomic<bool>* answered = nullptr;

    template <typename F>
    void send(F&& body, size_t variable = 0)
    {
        using xobaserve::kReplyLimit;
        size_t capacity = std::min(kReplyLimit, xobaserve::kReplyReserve + variable);
        for (;;) {
            LargeBytes buffer(capacity);
            WireWriter w(*ctx, buffer.data(), buffer.data() + buffer.size());
            head(w);
            body(w);
            if (w.ok()) {
                IPCResponse response{static_cast<uint32_t>(w.size()), buffer.data(), channel};
                out->sendResponse(response);
                sent = true;
                if (answered != nullptr)
                    answered->store(true, std::memory_order_release);
                return;
            }
            if (capacity >= kReplyLimit)
                break;
            capacity = std::min(kReplyLimit, capacity * 2);
        }
        status(XOBA_STATUS_BufferSize);
    }
    void status(uint32_t st);
    void head(WireWriter& w) const;
};

inline void writeRecord(WireWriter& w, uint32_t v) { w.u32(v); }

// Writes n records of a list reply followed (or, statusFirst, preceded) by the status.
template <typename T>
void listReply(XOBAServer::Reply& reply, uint32_t st, uint32_t actual, const std::vector<T>& items,
               bool statusFirst = false)
{
    actual = std::min<uint32_t>(actual, static_cast<uint32_t>(items.size()));
    reply.send(
        [&](WireWriter& w) {
            w.u32(actual);
            if (statusFirst)
                w.u32(st);
            for (uint32_t i = 0; i < actual; ++i)
                writeRecord(w, items[i]);
            if (!statusFirst)
                w.u32(st);
        },
        static_cast<size_t>(actual) * (sizeof(T) + 16));
}

// One request being served. A handler returns false when the call is
// answered by no reply at all; otherwise a handler that sent nothing gets the
// general or the illegal-argument status (by whether its arguments arrived).
struct XOBAServer::Call {
    XOBAServer& server;
    WireReader& r;
    Reply& reply;
    IChannel* channel;
    XOBA* target;
    uint32_t version;

    // Calls on the target need one; the broker's server has none.
    bool needTarget()
    {
        if (target != nullptr)
            return true;
        reply.status(XOBA_STATUS_CmdNotSupported);
        return false;
    }
    // Arguments that did not arrive whole get IllegalArgument, rather than
    // be read on past the end of the request.
    bool argsOk()
    {
        if (r.ok())
            return true;
        reply.status(XOBA_STATUS_IllegalArgument);
        return false;
    }
    // The share of the bound for a large answer's buffer, made room for as
    // a frame is (IChannel::makeRoom); false, the call answered
    // XOBA_STATUS_InsufficientResources, when there is none.
    bool hold(XOBAHeldBytes::Share& share, size_t bytes)
    {
        if (share.take(bytes, [this] { return channel->makeRoom(); }))
            return true;
        reply.status(XOBA_STATUS_InsufficientResources);
        return false;
    }
    // startIndex, desired: a list call of the target.
    template <typename T, typename F>
    void listCall(F&& call, bool statusFirst = false)
    {
        const uint32_t start = r.u32();
        const uint32_t desired = xobaserve::capDesired<T>(r.u32());
        if (!argsOk() || !needTarget())
            return;
        std::vector<T> items(desired);
        uint32_t actual = 0;
        const uint32_t st = call(start, desired, &actual, items.data());
        listReply(reply, st, actual, items, statusFirst);
    }
};

using XOBACallHandler = bool (*)(XOBAServer::Call&);

// Reference counts, callback registration, the bypass and the console.
struct XOBAServer::InterfaceCalls {
    static bool addRef(Call& c);
    static bool release(Call& c);
    static bool getFeatures(Call& c);
    static bool getError(Call& c);
    static bool addCallback(Call& c);
    static bool removeCallback(Call& c);
    static bool bypass(Call& c);
    static bool getTargetInfo(Call& c);
    static bool channelList(Call& c);
    static bool notSupported(Call& c);
    static bool consoleNotifyInput(Call& c);
    static bool setApplication(Call& c);
    static bool getDisassembler(Call& c);
};

// Breakpoints, execution, loading, registers, memory and address translation.
struct XOBAServer::TargetCalls {
    static bool bptGetList(Call& c);
    static bool bptSet(Call& c);
    static bool bptClear(Call& c);
    static bool bptConfigure(Call& c);
    static bool bptRead(Call& c);
    static bool execGetModes(Call& c);
    static bool execGetResetLevels(Call& c);
    static bool execSetMode(Call& c);
    static bool execGetMode(Call& c);
    static bool execSingleStep(Call& c);
    static bool execReset(Call& c);
    static bool execContinue(Call& c);
    static bool execStop(Call& c);
    static bool execGetExceptions(Call& c);
    static bool execAssertException(Call& c);
    static bool execGetPipeStages(Call& c);
    static bool execGetPipeStageFields(Call& c);
    static bool instructionCount(Call& c);
    static bool cycleCount(Call& c);
    static bool getPC(Call& c);
    static bool getPC2(Call& c);
    static bool virtualToPhysical(Call& c);
    static bool physicalToVirtual(Call& c);
    static bool loadedApplications(Call& c);
    static bool loadApplication(Call& c);
    static bool unloadApplication(Call& c);
    static bool committedPCs(Call& c);
    static bool memGetSpaces(Call& c);
    static bool memGetBlocks(Call& c);
    static bool memWrite(Call& c);
    static bool memRead(Call& c);
    static bool memGetOverlays(Call& c);
    static bool regGetGroups(Call& c);
    static bool regGetMap(Call& c);
    static bool regGetCompound(Call& c);
    static bool regWrite(Call& c);
    static bool regRead(Call& c);
};

// Cache lines and parameters of the target.
struct XOBAServer::CacheParameterCalls {
    static bool cacheGetInfo(Call& c);
    static bool cacheRead(Call& c);
    static bool cacheWrite(Call& c);
    static bool getParameters(Call& c);
    static bool setParameters(Call& c);
    static bool getParameterInfo(Call& c);
    static bool getParameterValues(Call& c);
};

// The target's disassembler, asked afresh on each call.
struct XOBAServer::DisassemblerCalls {
    static bool getType(Call& c);
    static bool getModeCount(Call& c);
    static bool getModeNames(Call& c);
    static bool getCurrentMode(Call& c);
    static bool sourceReferenceForAddress(Call& c);
    static bool addressForSourceReference(Call& c);
    static bool disassembly(Call& c);
    static bool instructionType(Call& c);
};

// The broker, the selected simulation and the simulation factories.
struct XOBAServer::SimulationCalls {
    static bool shutdown(Call& c);
    static bool selectSimulation(Call& c);
    static bool targetInfos(Call& c);
    static bool release(Call& c);
    static bool factoryParameterInfos(Call& c);
    static bool instantiate(Call& c);

private:
    static bool selectOrInstantiate(Call& c, bool select);
};

// The profiling calls go to the target's profiling interface. Without one
// each still reads its arguments and answers status 4 with empty results in
// its reply's own form (counts and results 0).
struct XOBAServer::ProfilingCalls {
    static bool setup(Call& c);
    static bool control(Call& c);
    static bool traceControl(Call& c);
    static bool getExecution(Call& c);
    static bool getMemory(Call& c);
    static bool getTrace(Call& c);
    static bool getRegAccesses(Call& c);
    static bool setRegAccesses(Call& c);
    static bool getMemAccesses(Call& c);
    static bool setMemAccesses(Call& c);
    static bool getAddrFrequency(Call& c);
    static bool setAddrFrequency(Call& c);
    static bool numberOfInstructions(Call& c);
    static bool initInstructionResults(Call& c);
    static bool getInstructionFrequency(Call& c);
    static bool setInstructionFrequency(Call& c);
    static bool registerResourceAccess(Call& c);
    static bool unregisterResourceAccess(Call& c);
    static bool registerCallBack(Call& c);
    static bool unregisterCallBack(Call& c);
};

} // namespace mdlapi
