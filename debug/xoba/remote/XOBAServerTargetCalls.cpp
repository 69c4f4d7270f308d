// The remote server's handlers of the target's calls: breakpoints, execution,
// loading, registers, memory and address translation.
#include "debug/xoba/remote/XOBAServerCalls.h"

namespace mdlapi {

using namespace xobaserve;

namespace {

// A call of one u32 argument that answers the target's status.
template <typename F>
bool statusOf(XOBAServer::Call& c, F&& call)
{
    const uint32_t a = c.r.u32();
    if (!c.argsOk() || !c.needTarget())
        return true;
    c.reply.status(call(a));
    return true;
}

// A call of no argument that answers a u32 and the status.
void wordReply(XOBAServer::Reply& reply, uint32_t word, uint32_t st)
{
    reply.send([&](WireWriter& w) {
        w.u32(word);
        w.u32(st);
    });
}

} // namespace

// ---- breakpoints ----

bool XOBAServer::TargetCalls::bptGetList(Call& c)
{
    c.listCall<XOBABptDescription_t>([&](uint32_t s, uint32_t d, uint32_t* a, XOBABptDescription_t* p) {
        return c.target->XOBABptGetList(s, d, a, p);
    });
    return true;
}

bool XOBAServer::TargetCalls::bptSet(Call& c)
{
    XOBABptRequest_t req{};
    readRecord(c.r, req);
    if (!c.argsOk() || !c.needTarget())
        return true;
    uint32_t bpt = 0;
    const uint32_t st = c.target->XOBABptSet(&req, &bpt);
    wordReply(c.reply, bpt, st);
    return true;
}

bool XOBAServer::TargetCalls::bptClear(Call& c)
{
    return statusOf(c, [&](uint32_t a) { return c.target->XOBABptClear(a); });
}

bool XOBAServer::TargetCalls::bptConfigure(Call& c)
{
    const uint32_t bpt = c.r.u32();
    const uint32_t cfg = c.r.u32();
    if (!c.argsOk() || !c.needTarget())
        return true;
    c.reply.status(c.target->XOBABptConfigure(bpt, static_cast<XOBABptConfigure_t>(cfg)));
    return true;
}

bool XOBAServer::TargetCalls::bptRead(Call& c)
{
    const uint32_t bpt = c.r.u32();
    if (!c.argsOk() || !c.needTarget())
        return true;
    XOBABptRequest_t req{};
    const uint32_t st = c.target->XOBABptRead(bpt, &req);
    c.reply.send(
        [&](WireWriter& w) {
            writeRecord(w, req);
            w.u32(st);
        },
        sizeof req);
    return true;
}

// ---- execution ----

bool XOBAServer::TargetCalls::execGetModes(Call& c)
{
    c.listCall<XOBAExecMode_t>(
        [&](uint32_t s, uint32_t d, uint32_t* a, XOBAExecMode_t* p) { return c.target->XOBAExecGetModes(s, d, a, p); });
    return true;
}

bool XOBAServer::TargetCalls::execGetResetLevels(Call& c)
{
    c.listCall<XOBAResetLevel_t>([&](uint32_t s, uint32_t d, uint32_t* a, XOBAResetLevel_t* p) {
        return c.target->XOBAExecGetResetLevels(s, d, a, p);
    });
    return true;
}

bool XOBAServer::TargetCalls::execSetMode(Call& c)
{
    return statusOf(c, [&](uint32_t a) { return c.target->XOBAExecSetMode(a); });
}

bool XOBAServer::TargetCalls::execGetMode(Call& c)
{
    if (!c.needTarget())
        return true;
    uint32_t mode = 0;
    const uint32_t st = c.target->XOBAExecGetMode(&mode);
    wordReply(c.reply, mode, st);
    return true;
}

bool XOBAServer::TargetCalls::execSingleStep(Call& c)
{
    const uint32_t count = c.r.u32();
    const uint8_t cycle = c.r.u8();
    const uint8_t over = c.r.u8();
    if (!c.argsOk() || !c.needTarget())
        return true;
    c.reply.status(c.target->XOBAExecSingleStep(count, static_cast<int8_t>(cycle), static_cast<int8_t>(over)));
    return true;
}

bool XOBAServer::TargetCalls::execReset(Call& c)
{
    return statusOf(c, [&](uint32_t a) { return c.target->XOBAExecReset(a); });
}

bool XOBAServer::TargetCalls::execContinue(Call& c)
{
    if (!c.needTarget())
        return true;
    c.reply.status(c.target->XOBAExecContinue());
    return true;
}

bool XOBAServer::TargetCalls::execStop(Call& c)
{
    if (!c.needTarget())
        return true;
    c.reply.status(c.target->XOBAExecStop());
    return true;
}

bool XOBAServer::TargetCalls::execGetExceptions(Call& c)
{
    c.listCall<XOBAException_t>([&](uint32_t s, uint32_t d, uint32_t* a, XOBAException_t* p) {
        return c.target->XOBAExecGetExceptions(s, d, a, p);
    });
    return true;
}

bool XOBAServer::TargetCalls::execAssertException(Call& c)
{
    const uint32_t ex = c.r.u32();
    const uint32_t action = c.r.u32();
    if (!c.argsOk() || !c.needTarget())
        return true;
    c.reply.status(c.target->XOBAExecAssertException(ex, static_cast<XOBAExceptionAction_t>(action)));
    return true;
}

bool XOBAServer::TargetCalls::execGetPipeStages(Call& c)
{
    c.listCall<XOBAPipeStage_t>([&](uint32_t s, uint32_t d, uint32_t* a, XOBAPipeStage_t* p) {
        return c.target->XOBAExecGetPipeStages(s, d, a, p);
    });
    return true;
}

bool XOBAServer::TargetCalls::execGetPipeStageFields(Call& c)
{
    c.listCall<XOBAPipeStageField_t>([&](uint32_t s, uint32_t d, uint32_t* a, XOBAPipeStageField_t* p) {
        return c.target->XOBAExecGetPipeStageFields(s, d, a, p);
    });
    return true;
}

// A count as a long item and the status.
static void countReply(XOBAServer::Reply& reply, uint64_t count, uint32_t st)
{
    reply.send([&](WireWriter& w) {
        w.longItem(count);
        w.u32(st);
    });
}

bool XOBAServer::TargetCalls::instructionCount(Call& c)
{
    if (!c.argsOk() || !c.needTarget())
        return true;
    uint64_t count = 0;
    const uint32_t st = c.target->XOBAGetInstructionCount(count);
    countReply(c.reply, count, st);
    return true;
}

bool XOBAServer::TargetCalls::cycleCount(Call& c)
{
    const bool system = c.r.boolean();
    if (!c.argsOk() || !c.needTarget())
        return true;
    uint64_t count = 0;
    const uint32_t st = c.target->XOBAGetCycleCount(count, system);
    countReply(c.reply, count, st);
    return true;
}

bool XOBAServer::TargetCalls::getPC(Call& c)
{
    if (!c.needTarget())
        return true;
    const uint64_t pc = c.target->XOBAGetPC();
    c.reply.send([&](WireWriter& w) { w.longItem(pc); });
    return true;
}

bool XOBAServer::TargetCalls::getPC2(Call& c)
{
    if (!c.needTarget())
        return true;
    bool isVirtual = false;
    const uint64_t pc = c.target->XOBAGetPC(&isVirtual);
    c.reply.send([&](WireWriter& w) {
        w.u8(isVirtual ? 1 : 0);
        w.longItem(pc);
    });
    return true;
}

template <typename F>
static bool translate(XOBAServer::Call& c, F&& call)
{
    XOBAAddrComplete_t addr{};
    readRecord(c.r, addr);
    if (!c.argsOk() || !c.needTarget())
        return true;
    const XOBAAddrComplete_t out = call(addr);
    c.reply.send([&](WireWriter& w) { writeRecord(w, out); });
    return true;
}

bool XOBAServer::TargetCalls::virtualToPhysical(Call& c)
{
    return translate(c, [&](const XOBAAddrComplete_t& a) { return c.target->XOBAVirtualToPhysical(a); });
}

bool XOBAServer::TargetCalls::physicalToVirtual(Call& c)
{
    return translate(c, [&](const XOBAAddrComplete_t& a) { return c.target->XOBAPhysicalToVirtual(a); });
}

// ---- loading ----

bool XOBAServer::TargetCalls::loadedApplications(Call& c)
{
    const uint32_t start = c.r.u32();
    uint32_t desired = c.r.u32();
    const uint32_t fileSize = c.r.u32();
    const uint32_t paramSize = c.r.u32();
    if (!c.argsOk() || !c.needTarget())
        return true;
    const uint64_t per = static_cast<uint64_t>(fileSize) + paramSize;
    // The two areas are sized by the debugger's sizes: they stay within the
    // array budget, whatever desired count and sizes the debugger gives.
    if (per > 0)
        desired = static_cast<uint32_t>(std::min<uint64_t>(desired, kArrayBudget / per));
    desired = std::min(desired, kListLimit);
    std::vector<char> files(static_cast<size_t>(desired) * fileSize);
    std::vector<char> params(static_cast<size_t>(desired) * paramSize);
    uint32_t actual = 0;
    const uint32_t st = c.target->XOBAExecGetLoadedApplications(start, desired, &actual, files.data(), fileSize,
                                                                params.data(), paramSize);
    actual = std::min(actual, desired);
    c.reply.send(
        [&](WireWriter& w) {
            w.u32(actual);
            w.block(files.data(), static_cast<size_t>(actual) * fileSize);
            w.block(params.data(), static_cast<size_t>(actual) * paramSize);
            w.u32(st);
        },
        static_cast<size_t>(actual * per));
    return true;
}

bool XOBAServer::TargetCalls::loadApplication(Call& c)
{
    const std::string file = c.r.countedText();
    const bool loadData = c.r.boolean();
    const bool verbose = c.r.boolean();
    const std::string params = c.r.countedText();
    if (!c.argsOk() || !c.needTarget())
        return true;
    c.reply.status(c.target->XOBAExecLoadApplication(file.c_str(), loadData, verbose, params.c_str()));
    return true;
}

bool XOBAServer::TargetCalls::unloadApplication(Call& c)
{
    const std::string file = c.r.countedText();
    if (!c.argsOk() || !c.needTarget())
        return true;
    c.reply.status(c.target->XOBAExecUnloadApplication(file.c_str()));
    return true;
}

bool XOBAServer::TargetCalls::committedPCs(Call& c)
{
    const uint32_t start = c.r.u32();
    const uint32_t desired = capDesired<uint64_t>(c.r.u32());
    if (!c.argsOk() || !c.needTarget())
        return true;
    std::vector<uint64_t> pcs(desired);
    uint32_t actual = 0;
    const uint32_t st = c.target->XOBAGetCommitedPCs(start, desired, &actual, pcs.data());
    actual = std::min(actual, desired);
    c.reply.send(
        [&](WireWriter& w) {
            w.u32(actual);
            for (uint32_t i = 0; i < actual; ++i)
                w.longItem(pcs[i]);
            w.u32(st);
        },
        static_cast<size_t>(actual) * 8);
    return true;
}

// ---- memory ----

bool XOBAServer::TargetCalls::memGetSpaces(Call& c)
{
    c.listCall<XOBAMemSpaceInfo_t>([&](uint32_t s, uint32_t d, uint32_t* a, XOBAMemSpaceInfo_t* p) {
        return c.target->XOBAMemGetSpaces(s, d, a, p);
    });
    return true;
}

bool XOBAServer::TargetCalls::memGetBlocks(Call& c)
{
    const uint32_t space = c.r.u32();
    c.listCall<XOBAMemBlockInfo_t>([&](uint32_t s, uint32_t d, uint32_t* a, XOBAMemBlockInfo_t* p) {
        return c.target->XOBAMemGetBlocks(space, s, d, a, p);
    });
    return true;
}

bool XOBAServer::TargetCalls::memWrite(Call& c)
{
    WireReader& r = c.r;
    XOBAAddrComplete_t addr{};
    readRecord(r, addr);
    const uint32_t units = r.u32();
    const uint32_t unitSize = r.u32();
    const uint64_t bytes = static_cast<uint64_t>(units) * unitSize;
    if (bytes > r.left()) {
        r.fail();
        return c.argsOk();
    }
    LargeBytes data(static_cast<size_t>(bytes));
    r.block(data.data(), data.size());
    const uint8_t side = c.version < XOBA_PROTOCOL_6_0 ? static_cast<uint8_t>(r.u32()) : r.u8();
    if (!c.argsOk() || !c.needTarget())
        return true;
    uint32_t actual = 0;
    const uint32_t st = c.target->XOBAMemWrite(addr, units, unitSize, data.data(), &actual, side);
    wordReply(c.reply, std::min(actual, units), st);
    return true;
}

bool XOBAServer::TargetCalls::memRead(Call& c)
{
    WireReader& r = c.r;
    XOBAAddrComplete_t addr{};
    readRecord(r, addr);
    const uint32_t units = r.u32();
    const uint32_t unitSize = r.u32();
    const uint64_t bytes = static_cast<uint64_t>(units) * unitSize;
    const uint8_t side = c.version < XOBA_PROTOCOL_6_0 ? static_cast<uint8_t>(r.u32()) : r.u8();
    if (!c.argsOk() || !c.needTarget())
        return true;
    if (bytes > kReplyLimit - kReplyReserve) {
        wordReply(c.reply, 0, XOBA_STATUS_BufferSize);
        return true;
    }
    XOBAHeldBytes::Share share;
    if (!c.hold(share, static_cast<size_t>(bytes)))
        return true;
    LargeBytes data(static_cast<size_t>(bytes), 0);
    uint32_t actual = 0;
    const uint32_t st = c.target->XOBAMemRead(addr, units, unitSize, data.data(), &actual, side);
    actual = std::min(actual, units);
    const size_t n = static_cast<size_t>(actual) * unitSize;
    c.reply.send(
        [&](WireWriter& w) {
            w.u32(actual);
            w.block(data.data(), n);
            w.u32(st);
        },
        n);
    return true;
}

bool XOBAServer::TargetCalls::memGetOverlays(Call& c)
{
    c.listCall<uint32_t>(
        [&](uint32_t s, uint32_t d, uint32_t* a, uint32_t* p) { return c.target->XOBAMemGetOverlays(s, d, a, p); });
    return true;
}

// ---- registers ----

bool XOBAServer::TargetCalls::regGetGroups(Call& c)
{
    c.listCall<XOBARegGroup_t>(
        [&](uint32_t s, uint32_t d, uint32_t* a, XOBARegGroup_t* p) { return c.target->XOBARegGetGroups(s, d, a, p); },
        true);
    return true;
}

bool XOBAServer::TargetCalls::regGetMap(Call& c)
{
    const uint32_t group = c.r.u32();
    c.listCall<XOBARegInfo_t>([&](uint32_t s, uint32_t d, uint32_t* a,
                                  XOBARegInfo_t* p) { return c.target->XOBARegGetMap(group, s, d, a, p); },
                              true);
    return true;
}

bool XOBAServer::TargetCalls::regGetCompound(Call& c)
{
    const uint32_t reg = c.r.u32();
    c.listCall<uint32_t>([&](uint32_t s, uint32_t d, uint32_t* a, uint32_t* p) {
        return c.target->XOBARegGetCompound(reg, s, d, a, p);
    });
    return true;
}

// The count, the register records and the side-effect item (a u32 for the
// write, a u8 for the read); false when the records cannot all be there.
static bool readRegisters(XOBAServer::Call& c, bool write, std::vector<XOBAReg_t>& regs, uint8_t& side)
{
    WireReader& r = c.r;
    const uint32_t count = r.u32();
    if (static_cast<uint64_t>(count) * kRegWireMin > r.left()) {
        r.fail();
        return false;
    }
    regs.resize(count);
    for (auto& reg : regs)
        readRecord(r, reg);
    side = write ? static_cast<uint8_t>(r.u32()) : r.u8();
    return true;
}

bool XOBAServer::TargetCalls::regWrite(Call& c)
{
    std::vector<XOBAReg_t> regs;
    uint8_t side = 0;
    if (!readRegisters(c, true, regs, side))
        return c.argsOk();
    if (!c.argsOk() || !c.needTarget())
        return true;
    const uint32_t count = static_cast<uint32_t>(regs.size());
    uint32_t done = 0;
    const uint32_t st = c.target->XOBARegWrite(count, regs.data(), &done, side);
    wordReply(c.reply, std::min(done, count), st);
    return true;
}

bool XOBAServer::TargetCalls::regRead(Call& c)
{
    std::vector<XOBAReg_t> regs;
    uint8_t side = 0;
    if (!readRegisters(c, false, regs, side))
        return c.argsOk();
    if (!c.argsOk() || !c.needTarget())
        return true;
    const uint32_t count = static_cast<uint32_t>(regs.size());
    uint32_t done = 0;
    const uint32_t st = c.target->XOBARegRead(count, regs.data(), &done, side);
    listReply(c.reply, st, std::min(done, count), regs);
    return true;
}

} // namespace mdlapi
