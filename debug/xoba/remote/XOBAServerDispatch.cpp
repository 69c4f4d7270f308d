// XOBAServer::handleRequest: one debugger call, decoded, carried out and answered.
#include "debug/xoba/remote/FrameAssembler.h"
#include "debug/xoba/remote/XBIRegistry.h"
#include "debug/xoba/remote/XOBAProfileRecords.h"
#include "debug/xoba/remote/XOBARecordCodec.h"
#include "debug/xoba/remote/XOBAServer.h"
#include "debug/xoba/remote/XOBAWire.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace mdlapi {

namespace {

constexpr size_t kReplyReserve = 256;
constexpr size_t kReplyLimit = XOBA_MAX_FRAME_PAYLOAD;
// A list answer never holds more records than this, whatever was asked;
// the actual count tells the debugger where to go on.
constexpr uint32_t kListLimit = 4096;
// Fewest bytes a register record takes on the wire (number and value).
constexpr size_t kRegWireMin = 20;
// Fewest bytes a parameter value takes from 6.0 on (id, type, value).
constexpr size_t kValueWireMin = 16;

template <typename T>
uint32_t capDesired(uint32_t desired)
{
    const size_t fit = (kReplyLimit - kReplyReserve) / (sizeof(T) + 16);
    return static_cast<uint32_t>(std::min<size_t>({desired, fit, kListLimit}));
}

bool isProfilingCall(uint32_t id)
{
    return (id >= 32 && id <= 37) || (id >= 119 && id <= 128) || (id >= 146 && id <= 149);
}

bool isUnservedCall(uint32_t id)
{
    return (id >= 38 && id <= 97) || id == 101 || (id >= 130 && id <= 137) || id == 150 || id == 151 || id == 160 ||
        id == 162 || (id >= 166 && id <= 169) || id > 171;
}

XOBASimulationFactory* factoryByHandle(XOBABroker* broker, uint64_t handle)
{
    if (broker == nullptr || handle == 0 || handle > 0xFFFFFFFFull)
        return nullptr;
    XOBASimulationFactory* factory = nullptr;
    uint32_t actual = 0;
    if (broker->GetSimulationFactories(static_cast<uint32_t>(handle - 1), 1, &factory, &actual) != XOBA_STATUS_OK ||
        actual != 1)
        return nullptr;
    return factory;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

} // namespace

// The reply of one request: the leading words, then what the branch writes.
struct XOBAServer::Reply {
    const MarshallingContext* ctx;
    IResponseReceiver* out;
    IChannel* channel;
    uint32_t id;
    bool wrapped;
    uint32_t sequence;
    bool sent = false;

    template <typename F>
    void send(F&& body, size_t variable = 0)
    {
        size_t capacity = std::min(kReplyLimit, kReplyReserve + variable);
        for (;;) {
            std::vector<uint8_t> buffer(capacity);
            WireWriter w(*ctx, buffer.data(), buffer.data() + buffer.size());
            head(w);
            body(w);
            if (w.ok()) {
                IPCResponse response{static_cast<uint32_t>(w.size()), buffer.data(), channel};
                out->sendResponse(response);
                sent = true;
                return;
            }
            if (capacity >= kReplyLimit)
                break;
            capacity = std::min(kReplyLimit, capacity * 2);
        }
        status(XOBA_STATUS_BufferSize);
    }
    void status(uint32_t st)
    {
        uint8_t buffer[32];
        WireWriter w(*ctx, buffer, buffer + sizeof buffer);
        head(w);
        w.u32(st);
        IPCResponse response{static_cast<uint32_t>(w.size()), buffer, channel};
        out->sendResponse(response);
        sent = true;
    }
    void head(WireWriter& w) const
    {
        if (wrapped) {
            w.u32(XOBA_MSG_SEQUENCED);
            w.u32(sequence);
        }
        w.u32(XOBA_MSG_CALL);
        w.u32(id);
    }
};

bool XOBAServer::handleRequest(const IPCRequest& request)
{
    dispatch(request);
    return true;
}

void XOBAServer::dispatch(const IPCRequest& request)
{
    if (request.data == nullptr || request.channel == nullptr)
        return;
    // Each request is read and answered in its own channel's version, not in
    // one version of the server that the last debugger to negotiate set: two
    // debuggers of different versions on one target then each get the forms
    // they asked for. m_peerVersion keeps the last negotiation for the record.
    const uint32_t rawVersion = request.channel->getProtocolVersion();
    const uint32_t version = rawVersion == 0 ? XOBA_PROTOCOL_2_0 : rawVersion;
    const MarshallingContext& ctx = contextFor(version);
    WireReader r(ctx, request.data, request.data + request.size);
    Reply reply{&ctx, m_responses, request.channel, 0, false, 0};
    uint32_t first = r.u32();
    if (version > XOBA_PROTOCOL_7_0 && first == XOBA_MSG_SEQUENCED) {
        reply.wrapped = true;
        reply.sequence = r.u32();
        r.u32();
    }
    reply.id = r.u32();
    if (!r.ok())
        return; // not even a call id: nothing to answer
    if (isUnservedCall(reply.id)) {
        reply.status(XOBA_STATUS_UnknownCommand);
        return;
    }
    if (!serveCall(reply.id, r, reply, request.channel))
        return;
    if (!reply.sent)
        reply.status(r.ok() ? XOBA_STATUS_GeneralError : XOBA_STATUS_IllegalArgument);
}

// Writes n records of a list reply followed (or, statusFirst, preceded) by the status.
inline void writeRecord(WireWriter& w, uint32_t v) { w.u32(v); }

template <typename T>
static void listReply(XOBAServer::Reply& reply, uint32_t st, uint32_t actual, const std::vector<T>& items,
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

bool XOBAServer::serveCall(uint32_t id, WireReader& r, Reply& reply, IChannel* channel)
{
    XOBA* t = m_target;
    const uint32_t ver = r.version();
    // Calls on the target need one; the broker's server has none.
    auto needTarget = [&]() {
        if (t != nullptr)
            return true;
        reply.status(XOBA_STATUS_CmdNotSupported);
        return false;
    };
    // Arguments that did not arrive whole get IllegalArgument.
    auto argsOk = [&]() {
        if (r.ok())
            return true;
        reply.status(XOBA_STATUS_IllegalArgument);
        return false;
    };
    // startIndex, desired: a list call of the target.
    auto listCall = [&](auto tag, auto&& call, bool statusFirst = false) {
        using T = decltype(tag);
        const uint32_t start = r.u32();
        const uint32_t desired = capDesired<T>(r.u32());
        if (!argsOk() || !needTarget())
            return;
        std::vector<T> items(desired);
        uint32_t actual = 0;
        const uint32_t st = call(start, desired, &actual, items.data());
        listReply(reply, st, actual, items, statusFirst);
    };

    if (isProfilingCall(id)) {
        serveProfilingCall(id, r, reply);
        return true;
    }

    switch (id) {
    case 0:
    case 1: {
        uint16_t ref = id == 0 ? 1 : r.u16();
        if (!argsOk())
            return true;
        uint32_t st = XOBA_STATUS_CmdNotSupported;
        if (m_wrapper != nullptr)
            st = id == 0 ? m_wrapper->addRef(ref) : m_wrapper->release(ref);
        reply.send([&](WireWriter& w) {
            w.u16(ref);
            w.u32(st);
        });
        if (id == 1 && m_wrapper != nullptr && ver <= XOBA_PROTOCOL_7_0)
            m_wrapper->released();
        return true;
    }
    case 2: {
        if (!needTarget())
            return true;
        XOBATargetFeatures_t f{};
        const uint32_t st = t->XOBAXfaceGetFeatures(&f);
        reply.send(
            [&](WireWriter& w) {
                writeRecord(w, f);
                w.u32(st);
            },
            sizeof f);
        return true;
    }
    case 3: {
        const uint32_t maxLength = r.u32();
        if (!argsOk() || !needTarget())
            return true;
        if (maxLength > kReplyLimit - kReplyReserve) {
            reply.status(XOBA_STATUS_BufferSize);
            return true;
        }
        std::vector<char> text(static_cast<size_t>(maxLength) + 1, '\0');
        uint32_t actual = 0;
        const uint32_t st = t->XOBAXfaceGetError(maxLength, &actual, text.data());
        const uint32_t length = st == XOBA_STATUS_OK ? std::min(actual, maxLength) : 0;
        text[std::min<size_t>(length, maxLength)] = '\0';
        reply.send(
            [&](WireWriter& w) {
                w.u32(length);
                w.boundedText(length == 0 ? "" : text.data(), length + 1);
                w.u32(st);
            },
            maxLength);
        return true;
    }
    case 4: {
        const size_t n = ver == XOBA_PROTOCOL_2_0 ? 14 : 16;
        uint8_t enables[16] = {};
        r.block(enables, n);
        if (!argsOk())
            return true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto cb = callbackFor(channel);
            // One object per channel: a second registration updates its
            // enables. Making a second object for a channel that is still
            // connected would send that debugger every callback twice.
            if (cb)
                cb->setEnables(enables, n);
            else {
                cb = std::make_shared<XOBAServerCallback>(channel, m_sender, enables, n);
                m_callbacks.push_back(cb);
            }
            auto pending = m_pendingInputNames.find(channel);
            if (pending != m_pendingInputNames.end()) {
                cb->takesInput = true;
                cb->inputName = pending->second;
                m_pendingInputNames.erase(pending);
            }
        }
        reply.status(m_registered ? XOBA_STATUS_OK : XOBA_STATUS_CmdNotSupported);
        return true;
    }
    case 5: {
        std::vector<std::shared_ptr<RemoteCallbackLink>> gone;
        connectionClosed(channel);
        reply.status(XOBA_STATUS_OK);
        return true;
    }
    case 6: {
        const uint32_t commandLength = r.u32();
        const std::string command = r.boundedText(commandLength, true);
        const uint32_t maxResponse = r.u32();
        if (!argsOk())
            return true;
        if (maxResponse > kReplyLimit - kReplyReserve) {
            reply.status(XOBA_STATUS_BufferSize);
            return true;
        }
        std::vector<char> response(static_cast<size_t>(maxResponse) + 1, '\0');
        auto block = [&](uint32_t st) {
            reply.send(
                [&](WireWriter& w) {
                    w.block(response.data(), maxResponse);
                    w.u32(st);
                },
                maxResponse);
        };
        if (commandLength > XOBA_BYPASS_COMMAND_LIMIT) {
            block(XOBA_STATUS_IllegalArgument);
            return true;
        }
        if (startsWith(command, "TVDI_VERSION ")) {
            const std::string text = command.substr(13, 1023);
            char* end = nullptr;
            const unsigned long major = std::strtoul(text.c_str(), &end, 10);
            unsigned long minor = 0;
            if (end != nullptr && *end == '.')
                minor = std::strtoul(end + 1, nullptr, 10);
            const uint32_t negotiated = static_cast<uint32_t>((major & 0xFFFF) * 0x10000 + (minor & 0xFFFF));
            m_peerVersion = negotiated;
            channel->setProtocolVersion(negotiated);
            if (m_wrapper != nullptr)
                m_wrapper->setPeerVersion(negotiated);
            reply.status(XOBA_STATUS_OK);
            return true;
        }
        if (startsWith(command, "AcceptsAppliInput")) {
            const size_t colon = command.find(':');
            const std::string name = colon == std::string::npos ? "Debugger" : command.substr(colon + 1);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (auto cb = callbackFor(channel)) {
                cb->takesInput = true;
                cb->inputName = name;
            } else {
                m_pendingInputNames[channel] = name;
            }
        } else {
            if (!needTarget())
                return true;
            const uint32_t st = t->XOBAXfaceBypass(static_cast<uint32_t>(command.size()), command.c_str(), maxResponse,
                                                   response.data());
            response[maxResponse] = '\0';
            block(st);
            return true;
        }
        block(XOBA_STATUS_OK);
        return true;
    }
    case 7:
        listCall(XOBABptDescription_t{}, [&](uint32_t s, uint32_t d, uint32_t* a, XOBABptDescription_t* p) {
            return t->XOBABptGetList(s, d, a, p);
        });
        return true;
    case 8: {
        XOBABptRequest_t req{};
        readRecord(r, req);
        if (!argsOk() || !needTarget())
            return true;
        uint32_t bpt = 0;
        const uint32_t st = t->XOBABptSet(&req, &bpt);
        reply.send([&](WireWriter& w) {
            w.u32(bpt);
            w.u32(st);
        });
        return true;
    }
    case 9:
    case 13:
    case 16: {
        const uint32_t a = r.u32();
        if (!argsOk() || !needTarget())
            return true;
        reply.status(id == 9 ? t->XOBABptClear(a) : id == 13 ? t->XOBAExecSetMode(a) : t->XOBAExecReset(a));
        return true;
    }
    case 10: {
        const uint32_t bpt = r.u32();
        const uint32_t cfg = r.u32();
        if (!argsOk() || !needTarget())
            return true;
        reply.status(t->XOBABptConfigure(bpt, static_cast<XOBABptConfigure_t>(cfg)));
        return true;
    }
    case 11:
        listCall(XOBAExecMode_t{}, [&](uint32_t s, uint32_t d, uint32_t* a, XOBAExecMode_t* p) {
            return t->XOBAExecGetModes(s, d, a, p);
        });
        return true;
    case 12:
        listCall(XOBAResetLevel_t{}, [&](uint32_t s, uint32_t d, uint32_t* a, XOBAResetLevel_t* p) {
            return t->XOBAExecGetResetLevels(s, d, a, p);
        });
        return true;
    case 14: {
        if (!needTarget())
            return true;
        uint32_t mode = 0;
        const uint32_t st = t->XOBAExecGetMode(&mode);
        reply.send([&](WireWriter& w) {
            w.u32(mode);
            w.u32(st);
        });
        return true;
    }
    case 15: {
        const uint32_t count = r.u32();
        const uint8_t cycle = r.u8();
        const uint8_t over = r.u8();
        if (!argsOk() || !needTarget())
            return true;
        reply.status(t->XOBAExecSingleStep(count, static_cast<int8_t>(cycle), static_cast<int8_t>(over)));
        return true;
    }
    case 17:
    case 18:
        if (!needTarget())
            return true;
        reply.status(id == 17 ? t->XOBAExecContinue() : t->XOBAExecStop());
        return true;
    case 19:
        listCall(XOBAException_t{}, [&](uint32_t s, uint32_t d, uint32_t* a, XOBAException_t* p) {
            return t->XOBAExecGetExceptions(s, d, a, p);
        });
        return true;
    case 20: {
        const uint32_t ex = r.u32();
        const uint32_t action = r.u32();
        if (!argsOk() || !needTarget())
            return true;
        reply.status(t->XOBAExecAssertException(ex, static_cast<XOBAExceptionAction_t>(action)));
        return true;
    }
    case 21:
        listCall(XOBAPipeStage_t{}, [&](uint32_t s, uint32_t d, uint32_t* a, XOBAPipeStage_t* p) {
            return t->XOBAExecGetPipeStages(s, d, a, p);
        });
        return true;
    case 22:
        listCall(XOBAMemSpaceInfo_t{}, [&](uint32_t s, uint32_t d, uint32_t* a, XOBAMemSpaceInfo_t* p) {
            return t->XOBAMemGetSpaces(s, d, a, p);
        });
        return true;
    case 23: {
        const uint32_t space = r.u32();
        listCall(XOBAMemBlockInfo_t{}, [&](uint32_t s, uint32_t d, uint32_t* a, XOBAMemBlockInfo_t* p) {
            return t->XOBAMemGetBlocks(space, s, d, a, p);
        });
        return true;
    }
    case 24:
    case 25: {
        XOBAAddrComplete_t addr{};
        readRecord(r, addr);
        const uint32_t units = r.u32();
        const uint32_t unitSize = r.u32();
        const uint64_t bytes = static_cast<uint64_t>(units) * unitSize;
        std::vector<uint8_t> data;
        if (id == 24) {
            if (bytes > r.left()) {
                r.fail();
                return argsOk();
            }
            data.resize(static_cast<size_t>(bytes));
            r.block(data.data(), data.size());
        }
        const uint8_t side = ver < XOBA_PROTOCOL_6_0 ? static_cast<uint8_t>(r.u32()) : r.u8();
        if (!argsOk() || !needTarget())
            return true;
        uint32_t actual = 0;
        if (id == 24) {
            const uint32_t st = t->XOBAMemWrite(addr, units, unitSize, data.data(), &actual, side);
            reply.send([&](WireWriter& w) {
                w.u32(std::min(actual, units));
                w.u32(st);
            });
            return true;
        }
        if (bytes > kReplyLimit - kReplyReserve) {
            reply.send([&](WireWriter& w) {
                w.u32(0);
                w.u32(XOBA_STATUS_BufferSize);
            });
            return true;
        }
        data.assign(static_cast<size_t>(bytes), 0);
        const uint32_t st = t->XOBAMemRead(addr, units, unitSize, data.data(), &actual, side);
        actual = std::min(actual, units);
        const size_t n = static_cast<size_t>(actual) * unitSize;
        reply.send(
            [&](WireWriter& w) {
                w.u32(actual);
                w.block(data.data(), n);
                w.u32(st);
            },
            n);
        return true;
    }
    case 26: {
        listCall(uint32_t{},
                 [&](uint32_t s, uint32_t d, uint32_t* a, uint32_t* p) { return t->XOBAMemGetOverlays(s, d, a, p); });
        return true;
    }
    case 27:
        listCall(
            XOBARegGroup_t{},
            [&](uint32_t s, uint32_t d, uint32_t* a, XOBARegGroup_t* p) { return t->XOBARegGetGroups(s, d, a, p); },
            true);
        return true;
    case 28: {
        const uint32_t group = r.u32();
        listCall(
            XOBARegInfo_t{},
            [&](uint32_t s, uint32_t d, uint32_t* a, XOBARegInfo_t* p) { return t->XOBARegGetMap(group, s, d, a, p); },
            true);
        return true;
    }
    case 29: {
        const uint32_t reg = r.u32();
        listCall(uint32_t{}, [&](uint32_t s, uint32_t d, uint32_t* a, uint32_t* p) {
            return t->XOBARegGetCompound(reg, s, d, a, p);
        });
        return true;
    }
    case 30:
    case 31: {
        const uint32_t count = r.u32();
        if (static_cast<uint64_t>(count) * kRegWireMin > r.left()) {
            r.fail();
            return argsOk();
        }
        std::vector<XOBAReg_t> regs(count);
        for (auto& reg : regs)
            readRecord(r, reg);
        const uint8_t side = id == 30 ? static_cast<uint8_t>(r.u32()) : r.u8();
        if (!argsOk() || !needTarget())
            return true;
        uint32_t done = 0;
        if (id == 30) {
            const uint32_t st = t->XOBARegWrite(count, regs.data(), &done, side);
            reply.send([&](WireWriter& w) {
                w.u32(std::min(done, count));
                w.u32(st);
            });
            return true;
        }
        const uint32_t st = t->XOBARegRead(count, regs.data(), &done, side);
        listReply(reply, st, std::min(done, count), regs);
        return true;
    }
    case 98: {
        const uint32_t space = r.u32();
        if (!argsOk() || !needTarget())
            return true;
        XOBACacheInfo_t info{};
        const uint32_t st = t->XOBAGetCacheInfo(space, &info);
        reply.send([&](WireWriter& w) {
            writeRecord(w, info);
            w.u32(st);
        });
        return true;
    }
    case 99:
    case 100:
        serveCacheCall(id, r, reply);
        return true;
    case 102:
        listCall(XOBAParameterInfo_t{}, [&](uint32_t s, uint32_t d, uint32_t* a, XOBAParameterInfo_t* p) {
            return t->XOBAGetParameters(s, d, a, p);
        });
        return true;
    case 103: {
        uint32_t count = r.u32();
        if (ver < XOBA_PROTOCOL_6_0)
            count = std::min(count, kListLimit); // the values carry nothing
        else if (static_cast<uint64_t>(count) * kValueWireMin > r.left()) {
            r.fail();
            return argsOk();
        }
        std::vector<XOBAParameterValue_t> values(count);
        for (auto& v : values)
            readRecord(r, v);
        if (!argsOk() || !needTarget())
            return true;
        XOBAFactoryErrorMessage_t error{};
        const uint32_t st = t->XOBASetParameters(count, values.data(), &error);
        reply.send([&](WireWriter& w) {
            w.u8(1);
            w.u32(st);
        });
        return true;
    }
    case 104:
    case 106:
        r.u32();
        r.u32();
        reply.send([&](WireWriter& w) {
            w.u32(0);
            w.u32(XOBA_STATUS_CmdNotSupported);
        });
        return true;
    case 105:
    case 108:
    case 109:
    case 112:
        reply.status(XOBA_STATUS_CmdNotSupported);
        return true;
    case 107: {
        const uint32_t which = r.u32();
        if (!argsOk())
            return true;
        if (which != 0xFFFFFFFFu) {
            reply.status(XOBA_STATUS_CmdNotSupported);
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_inputAnswered = true;
        }
        m_inputCond.notify_all();
        reply.status(XOBA_STATUS_OK);
        return true;
    }
    case 110:
        listCall(XOBAPipeStageField_t{}, [&](uint32_t s, uint32_t d, uint32_t* a, XOBAPipeStageField_t* p) {
            return t->XOBAExecGetPipeStageFields(s, d, a, p);
        });
        return true;
    case 111: {
        const uint32_t length = r.u32();
        const std::string text = r.boundedText(length);
        if (!argsOk())
            return true;
        reply.status(m_wrapper != nullptr ? m_wrapper->setApplication(text.c_str()) : XOBA_STATUS_CmdNotSupported);
        return true;
    }
    case 113:
    case 114: {
        const bool system = id == 114 ? r.boolean() : false;
        if (!argsOk() || !needTarget())
            return true;
        uint64_t count = 0;
        const uint32_t st = id == 113 ? t->XOBAGetInstructionCount(count) : t->XOBAGetCycleCount(count, system);
        reply.send([&](WireWriter& w) {
            w.longItem(count);
            w.u32(st);
        });
        return true;
    }
    case 115:
    case 116: {
        if (!needTarget())
            return true;
        bool isVirtual = false;
        const uint64_t pc = id == 115 ? t->XOBAGetPC() : t->XOBAGetPC(&isVirtual);
        reply.send([&](WireWriter& w) {
            if (id == 116)
                w.u8(isVirtual ? 1 : 0);
            w.longItem(pc);
        });
        return true;
    }
    case 117:
    case 118: {
        XOBAAddrComplete_t addr{};
        readRecord(r, addr);
        if (!argsOk() || !needTarget())
            return true;
        const XOBAAddrComplete_t out = id == 117 ? t->XOBAVirtualToPhysical(addr) : t->XOBAPhysicalToVirtual(addr);
        reply.send([&](WireWriter& w) { writeRecord(w, out); });
        return true;
    }
    case 129:
        reply.send([&](WireWriter& w) {
            w.u8(1);
            w.u32(XOBA_STATUS_OK);
        });
        return true;
    case 138: {
        const uint32_t bpt = r.u32();
        if (!argsOk() || !needTarget())
            return true;
        XOBABptRequest_t req{};
        const uint32_t st = t->XOBABptRead(bpt, &req);
        reply.send(
            [&](WireWriter& w) {
                writeRecord(w, req);
                w.u32(st);
            },
            sizeof req);
        return true;
    }
    case 139: {
        const uint32_t start = r.u32();
        uint32_t desired = r.u32();
        const uint32_t fileSize = r.u32();
        const uint32_t paramSize = r.u32();
        if (!argsOk() || !needTarget())
            return true;
        const uint64_t per = static_cast<uint64_t>(fileSize) + paramSize;
        if (per > 0)
            desired = static_cast<uint32_t>(std::min<uint64_t>(desired, (kReplyLimit - kReplyReserve) / per));
        if (per == 0)
            desired = std::min(desired, kListLimit);
        std::vector<char> files(static_cast<size_t>(desired) * fileSize);
        std::vector<char> params(static_cast<size_t>(desired) * paramSize);
        uint32_t actual = 0;
        const uint32_t st =
            t->XOBAExecGetLoadedApplications(start, desired, &actual, files.data(), fileSize, params.data(), paramSize);
        actual = std::min(actual, desired);
        reply.send(
            [&](WireWriter& w) {
                w.u32(actual);
                w.block(files.data(), static_cast<size_t>(actual) * fileSize);
                w.block(params.data(), static_cast<size_t>(actual) * paramSize);
                w.u32(st);
            },
            static_cast<size_t>(actual * per));
        return true;
    }
    case 140: {
        const std::string file = r.countedText();
        const bool loadData = r.boolean();
        const bool verbose = r.boolean();
        const std::string params = r.countedText();
        if (!argsOk() || !needTarget())
            return true;
        reply.status(t->XOBAExecLoadApplication(file.c_str(), loadData, verbose, params.c_str()));
        return true;
    }
    case 141: {
        const std::string file = r.countedText();
        if (!argsOk() || !needTarget())
            return true;
        reply.status(t->XOBAExecUnloadApplication(file.c_str()));
        return true;
    }
    case 142: {
        const uint32_t start = r.u32();
        const uint32_t desired = capDesired<uint64_t>(r.u32());
        if (!argsOk() || !needTarget())
            return true;
        std::vector<uint64_t> pcs(desired);
        uint32_t actual = 0;
        const uint32_t st = t->XOBAGetCommitedPCs(start, desired, &actual, pcs.data());
        actual = std::min(actual, desired);
        reply.send(
            [&](WireWriter& w) {
                w.u32(actual);
                for (uint32_t i = 0; i < actual; ++i)
                    w.longItem(pcs[i]);
                w.u32(st);
            },
            static_cast<size_t>(actual) * 8);
        return true;
    }
    case 143: {
        const std::string name = r.countedText();
        if (!argsOk() || !needTarget())
            return true;
        XOBAParameterInfo_t info{};
        const uint32_t st = t->XOBAGetParameterInfo(name.c_str(), &info);
        reply.send(
            [&](WireWriter& w) {
                writeRecord(w, info);
                w.u32(st);
            },
            sizeof info);
        return true;
    }
    case 144: {
        const uint32_t count = capDesired<XOBAParameterValue_t>(r.u32());
        std::vector<XOBAParameterValue_t> values(count);
        if (ver > XOBA_PROTOCOL_7_1) {
            if (static_cast<uint64_t>(count) * 4 > r.left()) {
                r.fail();
                return argsOk();
            }
            for (auto& v : values) {
                v.parameterID = r.u32();
                v.dataType = static_cast<decltype(v.dataType)>(r.u32From60000(0));
            }
        }
        if (!argsOk() || !needTarget())
            return true;
        uint32_t actual = 0;
        const uint32_t st = t->XOBAGetParameterValues(count, &actual, values.data());
        listReply(reply, st, std::min(actual, count), values);
        return true;
    }
    case 145: {
        if (!needTarget())
            return true;
        XOBATargetInfo_t info{};
        const uint32_t st = t->XOBAGetTargetInfo(&info);
        reply.send(
            [&](WireWriter& w) {
                writeRecord(w, info);
                w.u32(st);
            },
            sizeof info);
        return true;
    }
    case 152:
    case 153:
    case 155: {
        XOBADisassembler* d = getTargetDisassembler();
        uint32_t v = 0;
        if (id == 152)
            v = d != nullptr ? static_cast<uint32_t>(d->GetType()) : 0;
        else if (id == 153)
            v = d != nullptr ? d->GetModeCount() : 0xFFFFFFFFu;
        else
            v = d != nullptr ? d->GetCurrentMode() : 0xFFFFFFFFu;
        reply.send([&](WireWriter& w) {
            if (id == 152)
                w.u32From70000(v);
            else
                w.u32(v);
        });
        return true;
    }
    case 154: {
        XOBADisassembler* d = getTargetDisassembler();
        XOBAServerDisassemblerCB cb;
        if (d != nullptr)
            d->GetModeNames(&cb);
        size_t bound = 0;
        for (auto& m : cb.modes)
            bound += m.second.size() + 16;
        reply.send(
            [&](WireWriter& w) {
                w.u32(static_cast<uint32_t>(cb.modes.size()));
                for (auto& m : cb.modes) {
                    w.u32(m.first);
                    w.countedText(m.second);
                }
            },
            bound);
        return true;
    }
    case 156: {
        XOBAAddr_t loc{};
        readRecord(r, loc);
        if (!argsOk())
            return true;
        XOBADisassembler* d = getTargetDisassembler();
        XOBAServerDisassemblerCB cb;
        const uint32_t st = d != nullptr ? static_cast<uint32_t>(d->GetSourceReferenceForAddress(&cb, loc)) : 3u;
        XOBAServerDisassemblerCB::SourceRef ref{loc, "", 0};
        if (!cb.sources.empty())
            ref = cb.sources.back();
        reply.send(
            [&](WireWriter& w) {
                writeRecord(w, ref.addr);
                w.countedText(ref.file);
                w.u32(ref.line);
                w.u32From70000(st);
            },
            ref.file.size());
        return true;
    }
    case 157: {
        const std::string file = r.countedText();
        const uint32_t line = r.u32();
        if (!argsOk())
            return true;
        XOBADisassembler* d = getTargetDisassembler();
        XOBAAddr_t loc{};
        const uint32_t st =
            d != nullptr ? static_cast<uint32_t>(d->GetAddressForSourceReference(file.c_str(), line, &loc)) : 3u;
        reply.send([&](WireWriter& w) {
            writeRecord(w, loc);
            w.u32From70000(st);
        });
        return true;
    }
    case 158: {
        XOBAAddr_t loc{};
        readRecord(r, loc);
        const uint32_t mode = r.u32();
        const uint32_t desired = std::min(r.u32(), kListLimit);
        if (!argsOk())
            return true;
        XOBADisassembler* d = getTargetDisassembler();
        XOBAServerDisassemblerCB cb;
        XOBAAddr_t next = loc;
        const uint32_t st =
            d != nullptr ? static_cast<uint32_t>(d->GetDisassembly(&cb, loc, &next, mode, desired)) : 3u;
        const size_t n = std::min<size_t>(cb.lines.size(), desired);
        size_t bound = 0;
        for (size_t i = 0; i < n; ++i)
            bound += cb.lines[i].opcodes.size() + cb.lines[i].text.size() + 32;
        reply.send(
            [&](WireWriter& w) {
                w.u32(static_cast<uint32_t>(n));
                for (size_t i = 0; i < n; ++i) {
                    writeRecord(w, cb.lines[i].addr);
                    w.countedText(cb.lines[i].opcodes);
                    w.countedText(cb.lines[i].text);
                }
                writeRecord(w, next);
                w.u32From70000(st);
            },
            bound);
        return true;
    }
    case 159: {
        XOBAAddr_t loc{};
        readRecord(r, loc);
        if (!argsOk())
            return true;
        XOBADisassembler* d = getTargetDisassembler();
        uint32_t type = 0;
        const uint32_t st = d != nullptr ? static_cast<uint32_t>(d->GetInstructionType(loc, &type)) : 3u;
        reply.send([&](WireWriter& w) {
            w.u32From70000(type);
            w.u32From70000(st);
        });
        return true;
    }
    case 161: {
        const uint32_t shutdown = r.u32();
        if (m_selected != nullptr)
            m_selected->Release(shutdown != 0);
        // The released simulation is forgotten, not kept as selected: it
        // must not be called again (the broker may have deleted it), and a
        // later instantiation may select a new one.
        m_selected = nullptr;
        if (XOBAHostInterface* host = DefaultXBIRegistry::getInstance()->getHostInterface())
            host->shutdown(shutdown != 0 ? 1 : 0);
        return false;
    }
    case 163:
    case 171: {
        uint64_t factoryHandle = 0;
        std::vector<XOBAParameterValue_t> params;
        if (id == 163) {
            r.u32();
        } else {
            factoryHandle = r.longItem();
            while (r.ok()) {
                XOBAParameterValue_t v{};
                const size_t before = r.offset();
                readRecord(r, v);
                // Older peers carry no value records: nothing to read, no end.
                if (!r.ok() || r.offset() == before)
                    break;
                params.push_back(v);
                if (v.parameterID == 0xFFFFFFFFu)
                    break;
            }
        }
        const uint64_t errorHandle = r.longItem();
        const uint64_t simHandle = r.longItem();
        uint8_t enables[3] = {};
        r.block(enables, 3);
        if (!r.ok()) {
            reply.send([&](WireWriter& w) { w.longItem(0); });
            return true;
        }
        makeSimulationCallbacks(channel, errorHandle, simHandle, enables);
        const char ones[3] = {1, 1, 1};
        if (id == 163 && m_broker != nullptr) {
            XOBASimulationInfo_t info{};
            uint32_t actual = 0;
            if (m_broker->GetSimulationInfos(0, 1, &info, &actual) == XOBA_STATUS_OK && actual == 1)
                m_selected = m_broker->SelectSimulation(info.id, this, this, ones);
            if (m_selected != nullptr)
                if (XOBAHostInterface* host = DefaultXBIRegistry::getInstance()->getHostInterface())
                    host->simulationSelected();
        } else if (id == 171 && m_selected == nullptr) {
            XOBASimulationFactory* factory = factoryByHandle(m_broker, factoryHandle);
            if (factory != nullptr && !params.empty() && params.back().parameterID == 0xFFFFFFFFu)
                m_selected = factory->Instantiate(params.data(), this, this, ones);
        }
        // The handle is 1 for the one selected simulation, not its address:
        // no process address goes to a peer, and the handle is never read back.
        const uint64_t handle = m_selected != nullptr ? 1 : 0;
        reply.send([&](WireWriter& w) { w.longItem(handle); });
        return true;
    }
    case 164: {
        r.longItem();
        const uint32_t start = r.u32();
        const uint32_t desired = capDesired<XOBATargetInfo_t>(r.u32());
        if (!argsOk())
            return true;
        if (m_selected == nullptr) {
            reply.send([&](WireWriter& w) {
                w.u32(XOBA_STATUS_GeneralError);
                w.u32(0);
            });
            return true;
        }
        std::vector<XOBATargetInfo_t> infos(desired);
        uint32_t actual = 0;
        const uint32_t st = m_selected->GetTargetInfos(start, desired, infos.data(), &actual);
        actual = std::min(actual, desired);
        reply.send(
            [&](WireWriter& w) {
                w.u32(st);
                w.u32(actual);
                for (uint32_t i = 0; i < actual; ++i)
                    writeRecord(w, infos[i]);
            },
            static_cast<size_t>(actual) * (sizeof(XOBATargetInfo_t) + 16));
        return true;
    }
    case 165: {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto drop = [channel](auto& list) {
            for (auto it = list.begin(); it != list.end();) {
                if ((*it)->channel() == channel) {
                    (*it)->kill();
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
        };
        drop(m_errorCallbacks);
        drop(m_simCallbacks);
        return false;
    }
    case 170: {
        const uint64_t handle = r.longItem();
        const uint32_t start = r.u32();
        const uint32_t desired = capDesired<XOBAParameterInfo_t>(r.u32());
        if (!argsOk())
            return true;
        XOBASimulationFactory* factory = factoryByHandle(m_broker, handle);
        if (factory == nullptr) {
            reply.send([&](WireWriter& w) {
                w.u32(XOBA_STATUS_GeneralError);
                w.u32(0);
            });
            return true;
        }
        std::vector<XOBAParameterInfo_t> infos(desired);
        uint32_t actual = 0;
        const uint32_t st = factory->GetParameterInfos(start, desired, infos.data(), &actual);
        actual = std::min(actual, desired);
        reply.send(
            [&](WireWriter& w) {
                w.u32(st);
                w.u32(actual);
                for (uint32_t i = 0; i < actual; ++i)
                    writeRecord(w, infos[i]);
            },
            static_cast<size_t>(actual) * (sizeof(XOBAParameterInfo_t) + 16));
        return true;
    }
    default:
        reply.status(XOBA_STATUS_UnknownCommand);
        return true;
    }
}

// Cache lines: lineSize data bytes each, then a tag, dirty and valid byte
// per line. Where the cache information cannot be read or the buffers cannot
// be had, the debugger gets a reply with 0 lines and the reason as status
// instead of no reply at all: a debugger waits for every answer to these
// calls, and silence would leave it waiting for its time-out.
void XOBAServer::serveCacheCall(uint32_t id, WireReader& r, Reply& reply)
{
    XOBAAddr_t loc{};
    readRecord(r, loc);
    const uint32_t lines = r.u32();
    auto noLines = [&](uint32_t st) {
        reply.send([&](WireWriter& w) {
            w.u32(0);
            w.u32(st);
        });
    };
    if (!r.ok()) {
        noLines(XOBA_STATUS_IllegalArgument);
        return;
    }
    if (m_target == nullptr) {
        noLines(XOBA_STATUS_CmdNotSupported);
        return;
    }
    XOBACacheInfo_t info{};
    if (m_target->XOBAGetCacheInfo(loc.space, &info) != XOBA_STATUS_OK) {
        noLines(XOBA_STATUS_GeneralError);
        return;
    }
    const uint64_t perLine = static_cast<uint64_t>(info.cacheLineSize) + 3;
    const uint64_t bytes = perLine * lines;
    std::vector<uint8_t> data, tags;
    std::unique_ptr<bool[]> dirty, valid;
    auto allocate = [&]() {
        try {
            data.assign(static_cast<size_t>(info.cacheLineSize) * lines, 0);
            tags.assign(lines, 0);
            dirty = std::make_unique<bool[]>(lines);
            valid = std::make_unique<bool[]>(lines);
            return true;
        } catch (const std::bad_alloc&) {
            noLines(XOBA_STATUS_InsufficientResources);
            return false;
        }
    };
    if (id == 99) {
        const uint8_t side = static_cast<uint8_t>(r.u32());
        if (!r.ok()) {
            noLines(XOBA_STATUS_IllegalArgument);
            return;
        }
        if (bytes > kReplyLimit - kReplyReserve) {
            noLines(XOBA_STATUS_BufferSize);
            return;
        }
        if (!allocate())
            return;
        uint32_t done = 0;
        const uint32_t st =
            m_target->XOBACacheRead(loc, lines, data.data(), tags.data(), dirty.get(), valid.get(), &done, side);
        done = std::min(done, lines);
        reply.send(
            [&](WireWriter& w) {
                w.u32(done);
                w.block(data.data(), static_cast<size_t>(info.cacheLineSize) * done);
                for (uint32_t i = 0; i < done; ++i) {
                    w.u8(tags[i]);
                    w.u8(dirty[i] ? 1 : 0);
                    w.u8(valid[i] ? 1 : 0);
                }
                w.u32(st);
            },
            static_cast<size_t>(perLine * done));
        return;
    }
    // The lines and the side-effect word must have arrived whole.
    if (bytes + 4 > r.left()) {
        noLines(XOBA_STATUS_IllegalArgument);
        return;
    }
    if (!allocate())
        return;
    r.block(data.data(), data.size());
    for (uint32_t i = 0; i < lines; ++i) {
        tags[i] = r.u8();
        dirty[i] = r.boolean();
        valid[i] = r.boolean();
    }
    const uint8_t side = static_cast<uint8_t>(r.u32());
    if (!r.ok()) {
        noLines(XOBA_STATUS_IllegalArgument);
        return;
    }
    uint32_t done = 0;
    const uint32_t st =
        m_target->XOBACacheWrite(loc, lines, data.data(), tags.data(), dirty.get(), valid.get(), &done, side);
    reply.send([&](WireWriter& w) {
        w.u32(std::min(done, lines));
        w.u32(st);
    });
}

// The profiling calls go to the target's profiling interface. Without one
// each still reads its arguments and answers status 4 with empty results in
// its reply's own form (counts and results 0).
void XOBAServer::serveProfilingCall(uint32_t id, WireReader& r, Reply& reply)
{
    XOBAProfiling* p = m_profiling;
    const uint32_t ver = r.version();
    const uint32_t unsupported = XOBA_STATUS_CmdNotSupported;
    // Records the request claims must have arrived before anything is sized by them.
    auto claims = [&](uint32_t count, size_t wireBytes) {
        if (wireBytes == 0)
            return std::min(count, kListLimit);
        if (static_cast<uint64_t>(count) * wireBytes > r.left()) {
            r.fail();
            return 0u;
        }
        return count;
    };
    auto argsOk = [&]() {
        if (r.ok())
            return true;
        reply.status(XOBA_STATUS_IllegalArgument);
        return false;
    };
    const size_t longBytes = ver == XOBA_PROTOCOL_2_0 ? 4 : 8;
    // A result word and the status (the set calls).
    auto resultReply = [&](uint32_t result, uint32_t st) {
        reply.send([&](WireWriter& w) {
            w.u32(result);
            w.u32(st);
        });
    };
    // A count, that many records, the status.
    auto recordsReply = [&](const auto& items, uint32_t actual, uint32_t st, size_t per) {
        actual = std::min<uint32_t>(actual, static_cast<uint32_t>(items.size()));
        reply.send(
            [&](WireWriter& w) {
                w.u32(actual);
                for (uint32_t i = 0; i < actual; ++i)
                    writeRecord(w, items[i]);
                w.u32(st);
            },
            static_cast<size_t>(actual) * per);
    };
    auto longsReply = [&](const std::vector<uint64_t>& values, uint32_t actual, uint32_t st) {
        actual = std::min<uint32_t>(actual, static_cast<uint32_t>(values.size()));
        reply.send(
            [&](WireWriter& w) {
                w.u32(actual);
                for (uint32_t i = 0; i < actual; ++i)
                    w.longItem(values[i]);
                w.u32(st);
            },
            static_cast<size_t>(actual) * 8);
    };

    switch (id) {
    case 32: {
        const uint32_t mode = r.u32();
        const uint32_t count = claims(r.u32(), 12 + 2 * longBytes);
        std::vector<XOBAProfileSetup_t> setup(r.ok() ? count : 0);
        for (auto& s : setup)
            readRecord(r, s);
        if (!argsOk())
            return;
        reply.status(p != nullptr ? p->XOBAProfileSetup(mode, count, setup.data()) : unsupported);
        return;
    }
    case 33: {
        const uint32_t control = r.u32();
        if (!argsOk())
            return;
        reply.status(p != nullptr ? p->XOBAProfileControl(control) : unsupported);
        return;
    }
    case 34: {
        const uint32_t a = r.u32();
        const uint32_t b = r.u32();
        const uint32_t c = r.u32();
        if (!argsOk())
            return;
        reply.status(p != nullptr ? p->XOBAProfileTraceControl(a, b, c) : unsupported);
        return;
    }
    case 35:
    case 36: {
        const uint32_t start = r.u32();
        const uint32_t desired = capDesired<uint64_t>(r.u32());
        if (!argsOk())
            return;
        std::vector<uint64_t> values(p != nullptr ? desired : 0);
        uint32_t info = 0, actual = 0, st = unsupported;
        if (p != nullptr)
            st = id == 35 ? p->XOBAProfileGetExecution(&info, start, desired, &actual, values.data())
                          : p->XOBAProfileGetMemory(&info, start, desired, &actual, values.data());
        actual = std::min<uint32_t>(actual, static_cast<uint32_t>(values.size()));
        reply.send(
            [&](WireWriter& w) {
                w.u32(info);
                w.u32(actual);
                for (uint32_t i = 0; i < actual; ++i)
                    w.u64(values[i]);
                w.u32(st);
            },
            static_cast<size_t>(actual) * 8);
        return;
    }
    case 37: {
        const uint32_t start = r.u32();
        const uint32_t desired = capDesired<XOBAProfileTraceEntry_t>(r.u32());
        if (!argsOk())
            return;
        std::vector<XOBAProfileTraceEntry_t> entries(p != nullptr ? desired : 0);
        uint32_t actual = 0, st = unsupported;
        if (p != nullptr)
            st = p->XOBAProfileGetTrace(start, desired, &actual, entries.data());
        recordsReply(entries, actual, st, sizeof(XOBAProfileTraceEntry_t));
        return;
    }
    case 119:
    case 120: {
        const uint32_t word = r.u32();
        const uint32_t count = claims(r.u32(), ver >= XOBA_PROTOCOL_6_0 ? 4 + 2 * longBytes : 0);
        std::vector<XOBAProfileRegAccess_t> records(r.ok() ? count : 0);
        for (auto& rec : records)
            readRecord(r, rec);
        if (!argsOk())
            return;
        uint32_t out = 0, st = unsupported;
        if (id == 119) {
            if (p != nullptr)
                st = p->XOBAProfileGetRegAccesses(word, count, records.data(), &out);
            else
                records.clear();
            recordsReply(records, out, st, sizeof(XOBAProfileRegAccess_t) + 8);
        } else {
            if (p != nullptr)
                st = p->XOBAProfileSetRegAccesses(word, count, records.data(), &out);
            resultReply(out, st);
        }
        return;
    }
    case 121:
    case 122: {
        XOBAAddrComplete_t address{};
        readRecord(r, address);
        uint32_t count = r.u32();
        if (id == 121)
            count = capDesired<XOBAProfileMemAccess_t>(count);
        else
            count = claims(count, ver >= XOBA_PROTOCOL_6_0 ? 8 + 2 * longBytes : 0);
        std::vector<XOBAProfileMemAccess_t> records(r.ok() && (p != nullptr || id == 122) ? count : 0);
        if (id == 122)
            for (auto& rec : records)
                readRecord(r, rec);
        if (!argsOk())
            return;
        uint32_t out = 0, st = unsupported;
        if (id == 121) {
            if (p != nullptr)
                st = p->XOBAProfileGetMemAccesses(address, count, records.data(), &out);
            recordsReply(records, out, st, sizeof(XOBAProfileMemAccess_t) + 8);
        } else {
            if (p != nullptr)
                st = p->XOBAProfileSetMemAccesses(address, count, records.data(), &out);
            resultReply(out, st);
        }
        return;
    }
    case 123:
    case 124: {
        const uint64_t address = r.longItem();
        uint32_t count = r.u32();
        count = id == 123 ? capDesired<uint64_t>(count) : claims(count, longBytes);
        std::vector<uint64_t> values(r.ok() && (p != nullptr || id == 124) ? count : 0);
        if (id == 124)
            for (auto& v : values)
                v = r.longItem();
        if (!argsOk())
            return;
        uint32_t out = 0, st = unsupported;
        if (id == 123) {
            if (p != nullptr)
                st = p->XOBAProfileGetAddrExecutionFrequency(address, count, values.data(), &out);
            longsReply(values, out, st);
        } else {
            if (p != nullptr)
                st = p->XOBAProfileSetAddrExecutionFrequency(address, count, values.data(), &out);
            resultReply(out, st);
        }
        return;
    }
    case 125: {
        uint32_t count = 0, st = unsupported;
        if (p != nullptr)
            st = p->XOBAGetNumberOfInstructions(&count);
        reply.send([&](WireWriter& w) {
            w.u32(count);
            w.u32From70000(st);
        });
        return;
    }
    case 126: {
        const uint32_t count = capDesired<XOBAProfileInstructionResult_t>(r.u32());
        if (!argsOk())
            return;
        std::vector<XOBAProfileInstructionResult_t> records(p != nullptr ? count : 0);
        uint32_t actual = 0, st = unsupported;
        if (p != nullptr)
            st = p->XOBAProfileInitInstructionResultArray(count, records.data(), &actual);
        recordsReply(records, actual, st, sizeof(XOBAProfileInstructionResult_t));
        return;
    }
    case 127:
    case 128: {
        const bool numbered = ver > XOBA_PROTOCOL_6_0;
        const size_t per = (numbered ? 4 : 0) + (id == 128 ? longBytes : 0);
        const uint32_t count = claims(r.u32(), per);
        std::vector<XOBAProfileInstructionResult_t> records(r.ok() ? count : 0);
        for (auto& rec : records) {
            rec = XOBAProfileInstructionResult_t{};
            if (numbered)
                rec.number = r.u32();
            if (id == 128)
                rec.frequency = r.longItem();
        }
        if (!argsOk())
            return;
        uint32_t out = 0, st = unsupported;
        if (id == 127) {
            if (p != nullptr)
                st = p->XOBAProfileGetInstructionExecutionFrequency(count, records.data(), &out);
            else
                records.clear();
            std::vector<uint64_t> frequencies;
            for (const auto& rec : records)
                frequencies.push_back(rec.frequency);
            longsReply(frequencies, out, st);
        } else {
            if (p != nullptr)
                st = p->XOBAProfileSetInstructionExecutionFrequency(count, records.data(), &out);
            resultReply(out, st);
        }
        return;
    }
    case 146:
    case 147: {
        const std::string resource = r.countedText();
        const uint32_t access = id == 146 ? r.u32From60000(0) : 0;
        if (!argsOk())
            return;
        uint32_t st = unsupported;
        if (p != nullptr)
            st = id == 146 ? p->XOBARegisterProfileResourceAccess(resource.c_str(), access)
                           : p->XOBAUnregisterProfileResourceAccess(resource.c_str());
        reply.status(st);
        return;
    }
    case 148:
    case 149: {
        auto* self = static_cast<XOBAProfilingCallbacks*>(this);
        uint32_t st = unsupported;
        if (p != nullptr)
            st = id == 148 ? p->XOBAProfileRegisterCallBack(self) : p->XOBAProfileUnregisterCallBack(self);
        reply.status(st);
        return;
    }
    default:
        reply.status(XOBA_STATUS_UnknownCommand);
        return;
    }
}

} // namespace mdlapi
