// The remote server's handlers of the target's cache, parameter and
// disassembler calls.
#include "debug/xoba/remote/XOBAServerCalls.h"

#include <memory>
#include <new>

namespace mdlapi {

using namespace xobaserve;

// ---- cache ----

bool XOBAServer::CacheParameterCalls::cacheGetInfo(Call& c)
{
    const uint32_t space = c.r.u32();
    if (!c.argsOk() || !c.needTarget())
        return true;
    XOBACacheInfo_t info{};
    const uint32_t st = c.target->XOBAGetCacheInfo(space, &info);
    c.reply.send([&](WireWriter& w) {
        writeRecord(w, info);
        w.u32(st);
    });
    return true;
}

namespace {

// Cache lines: lineSize data bytes each, then a tag, dirty and valid byte
// per line. Where the cache information cannot be read or the buffers cannot
// be had, the debugger gets a reply with 0 lines and the reason as status
// instead of no reply at all: a debugger waits for every answer to these
// calls, and silence would leave it waiting for its time-out.
struct CacheLines {
    XOBAServer::Call& c;
    XOBAAddr_t loc{};
    uint32_t lines = 0;
    XOBACacheInfo_t info{};
    XOBAHeldBytes::Share share;
    LargeBytes data, tags;
    std::unique_ptr<bool[]> dirty, valid;

    void noLines(uint32_t st)
    {
        c.reply.send([&](WireWriter& w) {
            w.u32(0);
            w.u32(st);
        });
    }
    uint64_t perLine() const { return static_cast<uint64_t>(info.cacheLineSize) + 3; }
    // The address and the line count, then the cache's geometry.
    bool begin()
    {
        readRecord(c.r, loc);
        lines = c.r.u32();
        if (!c.r.ok()) {
            noLines(XOBA_STATUS_IllegalArgument);
            return false;
        }
        if (c.target == nullptr) {
            noLines(XOBA_STATUS_CmdNotSupported);
            return false;
        }
        if (c.target->XOBAGetCacheInfo(loc.space, &info) != XOBA_STATUS_OK) {
            noLines(XOBA_STATUS_GeneralError);
            return false;
        }
        return true;
    }
    bool allocate()
    {
        if (!share.take(static_cast<size_t>(perLine() * lines), [this] { return c.channel->makeRoom(); })) {
            noLines(XOBA_STATUS_InsufficientResources);
            return false;
        }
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
    }
};

} // namespace

bool XOBAServer::CacheParameterCalls::cacheRead(Call& c)
{
    CacheLines cache{c};
    if (!cache.begin())
        return true;
    const uint8_t side = static_cast<uint8_t>(c.r.u32());
    if (!c.r.ok()) {
        cache.noLines(XOBA_STATUS_IllegalArgument);
        return true;
    }
    if (cache.perLine() * cache.lines > kReplyLimit - kReplyReserve) {
        cache.noLines(XOBA_STATUS_BufferSize);
        return true;
    }
    if (!cache.allocate())
        return true;
    uint32_t done = 0;
    const uint32_t st = c.target->XOBACacheRead(cache.loc, cache.lines, cache.data.data(), cache.tags.data(),
                                                cache.dirty.get(), cache.valid.get(), &done, side);
    done = std::min(done, cache.lines);
    c.reply.send(
        [&](WireWriter& w) {
            w.u32(done);
            w.block(cache.data.data(), static_cast<size_t>(cache.info.cacheLineSize) * done);
            for (uint32_t i = 0; i < done; ++i) {
                w.u8(cache.tags[i]);
                w.u8(cache.dirty[i] ? 1 : 0);
                w.u8(cache.valid[i] ? 1 : 0);
            }
            w.u32(st);
        },
        static_cast<size_t>(cache.perLine() * done));
    return true;
}

bool XOBAServer::CacheParameterCalls::cacheWrite(Call& c)
{
    CacheLines cache{c};
    if (!cache.begin())
        return true;
    WireReader& r = c.r;
    // The lines and the side-effect word must have arrived whole.
    if (cache.perLine() * cache.lines + 4 > r.left()) {
        cache.noLines(XOBA_STATUS_IllegalArgument);
        return true;
    }
    if (!cache.allocate())
        return true;
    r.block(cache.data.data(), cache.data.size());
    for (uint32_t i = 0; i < cache.lines; ++i) {
        cache.tags[i] = r.u8();
        cache.dirty[i] = r.boolean();
        cache.valid[i] = r.boolean();
    }
    const uint8_t side = static_cast<uint8_t>(r.u32());
    if (!r.ok()) {
        cache.noLines(XOBA_STATUS_IllegalArgument);
        return true;
    }
    uint32_t done = 0;
    const uint32_t st = c.target->XOBACacheWrite(cache.loc, cache.lines, cache.data.data(), cache.tags.data(),
                                                 cache.dirty.get(), cache.valid.get(), &done, side);
    c.reply.send([&](WireWriter& w) {
        w.u32(std::min(done, cache.lines));
        w.u32(st);
    });
    return true;
}

// ---- parameters ----

bool XOBAServer::CacheParameterCalls::getParameters(Call& c)
{
    c.listCall<XOBAParameterInfo_t>([&](uint32_t s, uint32_t d, uint32_t* a, XOBAParameterInfo_t* p) {
        return c.target->XOBAGetParameters(s, d, a, p);
    });
    return true;
}

bool XOBAServer::CacheParameterCalls::setParameters(Call& c)
{
    WireReader& r = c.r;
    uint32_t count = r.u32();
    if (c.version < XOBA_PROTOCOL_6_0) {
        count = capDesired<XOBAParameterValue_t>(count); // the values carry nothing
    } else if (static_cast<uint64_t>(count) * kValueWireMin > r.left()) {
        r.fail();
        return c.argsOk();
    } else if (!recordsFit<XOBAParameterValue_t>(count, kValueWireMin, r.left())) {
        // A value takes 1040 bytes here and 17 on the wire: more of them
        // than the budget holds are refused, not read.
        c.reply.send([&](WireWriter& w) {
            w.u8(1);
            w.u32(XOBA_STATUS_InsufficientResources);
        });
        return true;
    }
    std::vector<XOBAParameterValue_t> values(count);
    for (auto& v : values)
        readRecord(r, v);
    if (!c.argsOk() || !c.needTarget())
        return true;
    XOBAFactoryErrorMessage_t error{};
    const uint32_t st = c.target->XOBASetParameters(count, values.data(), &error);
    c.reply.send([&](WireWriter& w) {
        w.u8(1);
        w.u32(st);
    });
    return true;
}

bool XOBAServer::CacheParameterCalls::getParameterInfo(Call& c)
{
    const std::string name = c.r.countedText();
    if (!c.argsOk() || !c.needTarget())
        return true;
    XOBAParameterInfo_t info{};
    const uint32_t st = c.target->XOBAGetParameterInfo(name.c_str(), &info);
    c.reply.send(
        [&](WireWriter& w) {
            writeRecord(w, info);
            w.u32(st);
        },
        sizeof info);
    return true;
}

bool XOBAServer::CacheParameterCalls::getParameterValues(Call& c)
{
    WireReader& r = c.r;
    const uint32_t count = capDesired<XOBAParameterValue_t>(r.u32());
    std::vector<XOBAParameterValue_t> values(count);
    if (c.version > XOBA_PROTOCOL_7_1) {
        if (static_cast<uint64_t>(count) * 4 > r.left()) {
            r.fail();
            return c.argsOk();
        }
        for (auto& v : values) {
            v.parameterID = r.u32();
            v.dataType = static_cast<decltype(v.dataType)>(r.u32From60000(0));
        }
    }
    if (!c.argsOk() || !c.needTarget())
        return true;
    uint32_t actual = 0;
    const uint32_t st = c.target->XOBAGetParameterValues(count, &actual, values.data());
    listReply(c.reply, st, std::min(actual, count), values);
    return true;
}

// ---- disassembler ----

// Without a disassembler the calls answer status 3.
constexpr uint32_t kNoDisassembler = 3u;

bool XOBAServer::DisassemblerCalls::getType(Call& c)
{
    XOBADisassembler* d = c.server.getTargetDisassembler();
    const uint32_t v = d != nullptr ? static_cast<uint32_t>(d->GetType()) : 0;
    c.reply.send([&](WireWriter& w) { w.u32From70000(v); });
    return true;
}

bool XOBAServer::DisassemblerCalls::getModeCount(Call& c)
{
    XOBADisassembler* d = c.server.getTargetDisassembler();
    const uint32_t v = d != nullptr ? d->GetModeCount() : 0xFFFFFFFFu;
    c.reply.send([&](WireWriter& w) { w.u32(v); });
    return true;
}

bool XOBAServer::DisassemblerCalls::getCurrentMode(Call& c)
{
    XOBADisassembler* d = c.server.getTargetDisassembler();
    const uint32_t v = d != nullptr ? d->GetCurrentMode() : 0xFFFFFFFFu;
    c.reply.send([&](WireWriter& w) { w.u32(v); });
    return true;
}

bool XOBAServer::DisassemblerCalls::getModeNames(Call& c)
{
    XOBADisassembler* d = c.server.getTargetDisassembler();
    XOBAServerDisassemblerCB cb;
    if (d != nullptr)
        d->GetModeNames(&cb);
    size_t bound = 0;
    for (auto& m : cb.modes)
        bound += m.second.size() + 16;
    c.reply.send(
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

bool XOBAServer::DisassemblerCalls::sourceReferenceForAddress(Call& c)
{
    XOBAAddr_t loc{};
    readRecord(c.r, loc);
    if (!c.argsOk())
        return true;
    XOBADisassembler* d = c.server.getTargetDisassembler();
    XOBAServerDisassemblerCB cb;
    const uint32_t st =
        d != nullptr ? static_cast<uint32_t>(d->GetSourceReferenceForAddress(&cb, loc)) : kNoDisassembler;
    XOBAServerDisassemblerCB::SourceRef ref{loc, "", 0};
    if (!cb.sources.empty())
        ref = cb.sources.back();
    c.reply.send(
        [&](WireWriter& w) {
            writeRecord(w, ref.addr);
            w.countedText(ref.file);
            w.u32(ref.line);
            w.u32From70000(st);
        },
        ref.file.size());
    return true;
}

bool XOBAServer::DisassemblerCalls::addressForSourceReference(Call& c)
{
    const std::string file = c.r.countedText();
    const uint32_t line = c.r.u32();
    if (!c.argsOk())
        return true;
    XOBADisassembler* d = c.server.getTargetDisassembler();
    XOBAAddr_t loc{};
    const uint32_t st = d != nullptr ? static_cast<uint32_t>(d->GetAddressForSourceReference(file.c_str(), line, &loc))
                                     : kNoDisassembler;
    c.reply.send([&](WireWriter& w) {
        writeRecord(w, loc);
        w.u32From70000(st);
    });
    return true;
}

bool XOBAServer::DisassemblerCalls::disassembly(Call& c)
{
    XOBAAddr_t loc{};
    readRecord(c.r, loc);
    const uint32_t mode = c.r.u32();
    const uint32_t desired = std::min(c.r.u32(), kListLimit);
    if (!c.argsOk())
        return true;
    XOBADisassembler* d = c.server.getTargetDisassembler();
    XOBAServerDisassemblerCB cb;
    XOBAAddr_t next = loc;
    const uint32_t st =
        d != nullptr ? static_cast<uint32_t>(d->GetDisassembly(&cb, loc, &next, mode, desired)) : kNoDisassembler;
    const size_t n = std::min<size_t>(cb.lines.size(), desired);
    size_t bound = 0;
    for (size_t i = 0; i < n; ++i)
        bound += cb.lines[i].opcodes.size() + cb.lines[i].text.size() + 32;
    c.reply.send(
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

bool XOBAServer::DisassemblerCalls::instructionType(Call& c)
{
    XOBAAddr_t loc{};
    readRecord(c.r, loc);
    if (!c.argsOk())
        return true;
    XOBADisassembler* d = c.server.getTargetDisassembler();
    uint32_t type = 0;
    const uint32_t st = d != nullptr ? static_cast<uint32_t>(d->GetInstructionType(loc, &type)) : kNoDisassembler;
    c.reply.send([&](WireWriter& w) {
        w.u32From70000(type);
        w.u32From70000(st);
    });
    return true;
}

} // namespace mdlapi
