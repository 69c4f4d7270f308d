// Breakpoints of a host-written target.
#include "Framework/Runtime/HostTargetBreakpoints.h"

#include "Framework/Runtime/HostTargetCallbacks.h"
#include "Framework/Runtime/HostTargetEngine.h"
#include "Framework/Runtime/HostTargetInterfaces.h"
#include "Framework/Runtime/HostTargetModel.h"
#include "Framework/Runtime/HostTargetRunControl.h"
#include "Framework/Runtime/HostTargetSupport.h"

using namespace mdlapi;
using namespace pyx::hosttarget;

namespace pyx {

const char* HostTargetBreakpoints::instanceName() const { return model.instanceName(); }

XOBAReturn_t HostTargetBreakpoints::bptSet(XOBABptRequest_t* request, uint32_t* number)
{
    std::lock_guard<std::mutex> guard(bptLock);
    TQ_TRACE("XOBABptSet(%p, %p)", static_cast<void*>(request), static_cast<void*>(number));
    if (!request || !number)
        return XOBA_STATUS_IllegalArgument;
    *number = 0;
    if (!request->useFormalCondition || request->formalCondition.conditionOperator != XOBA_BPT_COND_UNCONDITIONAL)
        return XOBA_STATUS_ArgNotSupported;
    const uint32_t type = request->type;
    const uint32_t space = request->address.location.space;
    const uint64_t address = request->address.location.address;
    if (type == XOBA_BPT_PROGRAM || type == XOBA_BPT_MEMORY) {
        if (request->address.overlay != 0)
            return XOBA_STATUS_ArgNotSupported;
        if (!model.hasBlockAt(space, address, type == XOBA_BPT_PROGRAM))
            return XOBA_STATUS_IllegalArgument;
        if (type == XOBA_BPT_PROGRAM ? !host.control : !host.memory)
            return XOBA_STATUS_ArgNotSupported;
    } else if (type == XOBA_BPT_REGISTER) {
        if (!model.hasRegister(request->regNumber))
            return XOBA_STATUS_IllegalArgument;
        if (!host.registers)
            return XOBA_STATUS_ArgNotSupported;
    } else {
        return XOBA_STATUS_ArgNotSupported;
    }
    // A debugger cannot grow the target without bound.
    if (bpts.size() >= kMaxBreakpoints)
        return XOBA_STATUS_InsufficientResources;
    // 0 means "none" and 0xFFFFFFFF "all temporary" to XOBABptClear.
    do
        ++bptCounter;
    while (bptCounter == 0 || bptCounter == 0xFFFFFFFF || bpts.count(bptCounter));
    XOBABptDescription_t record{};
    record.bptNumber = bptCounter;
    record.bptInfo = *request;
    bpts[record.bptNumber] = record;
    bptOrder.push_back(record.bptNumber);
    if (type == XOBA_BPT_MEMORY) {
        memBpts[{space, address}].push_back(record.bptNumber);
        host.memory->set_memory_bpt(space, address);
    } else if (type == XOBA_BPT_REGISTER) {
        regBpts[request->regNumber].push_back(record.bptNumber);
        host.registers->set_register_bpt(request->regNumber);
    } else {
        progBpts[{space, address}].push_back(record.bptNumber);
        host.control->set_program_bpt(space, address);
    }
    *number = record.bptNumber;
    return XOBA_STATUS_OK;
}

void HostTargetBreakpoints::removeBreakpointLocked(uint32_t number)
{
    auto it = bpts.find(number);
    if (it == bpts.end())
        return;
    const XOBABptRequest_t& req = it->second.bptInfo;
    const Place place{req.address.location.space, req.address.location.address};
    auto drop = [number](std::vector<uint32_t>& list) { std::erase(list, number); };
    if (req.type == XOBA_BPT_MEMORY) {
        drop(memBpts[place]);
        if (host.memory)
            host.memory->clear_memory_bpt(place.first, place.second);
    } else if (req.type == XOBA_BPT_REGISTER) {
        drop(regBpts[req.regNumber]);
        if (host.registers)
            host.registers->clear_register_bpt(req.regNumber);
    } else {
        drop(progBpts[place]);
        if (host.control)
            host.control->clear_program_bpt(place.first, place.second);
    }
    std::erase(bptOrder, number);
    bpts.erase(it);
}

XOBAReturn_t HostTargetBreakpoints::bptClear(uint32_t number)
{
    std::lock_guard<std::mutex> guard(bptLock);
    TQ_TRACE("XOBABptClear(%u)", number);
    if (number == 0xFFFFFFFF) {
        std::vector<uint32_t> temporary;
        for (uint32_t n : bptOrder)
            if (bpts[n].bptInfo.temporary)
                temporary.push_back(n);
        for (uint32_t n : temporary)
            removeBreakpointLocked(n);
        return XOBA_STATUS_OK;
    }
    if (!bpts.count(number))
        return XOBA_STATUS_IllegalArgument;
    removeBreakpointLocked(number);
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetBreakpoints::bptRead(uint32_t number, XOBABptRequest_t* out)
{
    std::lock_guard<std::mutex> guard(bptLock);
    TQ_TRACE("XOBABptRead(%u, %p)", number, static_cast<void*>(out));
    auto it = bpts.find(number);
    if (it == bpts.end() || !out)
        return XOBA_STATUS_IllegalArgument;
    *out = it->second.bptInfo;
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetBreakpoints::bptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                               XOBABptDescription_t* out)
{
    std::lock_guard<std::mutex> guard(bptLock);
    TQ_TRACE("XOBABptGetList(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual), static_cast<void*>(out));
    return page(bptOrder.size(), start, desired, actual, out, [this](size_t i) { return bpts[bptOrder[i]]; });
}

XOBAReturn_t HostTargetBreakpoints::bptConfigure(uint32_t number, XOBABptConfigure_t configuration)
{
    std::lock_guard<std::mutex> guard(bptLock);
    TQ_TRACE("XOBABptConfigure(%u, %u)", number, static_cast<uint32_t>(configuration));
    auto it = bpts.find(number);
    if (it == bpts.end())
        return XOBA_STATUS_IllegalArgument;
    it->second.bptInfo.enabled = configuration;
    return XOBA_STATUS_OK;
}

bool HostTargetBreakpoints::anyEnabledBreakpoint(const std::vector<uint32_t>& list)
{
    for (uint32_t n : list)
        if (bpts[n].bptInfo.enabled)
            return true;
    return false;
}

bool HostTargetBreakpoints::processBreakpointHits(const std::vector<uint32_t>& list, bool readAccess)
{
    std::vector<uint32_t> hits;
    bool stops = false;
    {
        std::lock_guard<std::mutex> guard(bptLock);
        for (uint32_t n : list) {
            auto it = bpts.find(n);
            if (it == bpts.end())
                continue;
            XOBABptRequest_t& b = it->second.bptInfo;
            if (!b.enabled)
                continue;
            // Every access to an enabled breakpoint counts against its ignore
            // count, before its trigger type is looked at.
            if (b.formalCondition.ignoreCount) {
                --b.formalCondition.ignoreCount;
                continue;
            }
            if (b.type != XOBA_BPT_PROGRAM) {
                uint8_t want = readAccess ? uint8_t(XOBA_BPT_TRIGGER_ON_READ)
                                          : uint8_t(XOBA_BPT_TRIGGER_ON_WRITE | XOBA_BPT_TRIGGER_ON_MODIFY);
                if (!(b.triggerType & want))
                    continue;
            }
            hits.push_back(n);
            if (!b.continueExecution)
                stops = true;
        }
    }
    for (uint32_t n : hits)
        callbacks.notifyModeChange(XOBA_EXECMODE_Bpt, n);
    if (stops) {
        if (host.control)
            hostTargetEngine().controlTargetHalted(host.control, true);
        runControl.execStop();
    }
    return stops;
}

bool HostTargetBreakpoints::registerBptCheck(uint32_t reg, bool readAccess, bool hitTest)
{
    if (hitTest)
        TQ_TRACE("register_bpt_check(%u, %s)", reg, readAccess ? "read" : "write");
    else
        TQ_TRACE("has_register_bpt(%u)", reg);
    if (!model.hasRegister(reg))
        TQ_WARNING("register %u not found", reg);
    std::vector<uint32_t> list;
    {
        std::lock_guard<std::mutex> guard(bptLock);
        auto it = regBpts.find(reg);
        if (it != regBpts.end())
            list = it->second;
        if (!hitTest)
            return anyEnabledBreakpoint(list);
    }
    return processBreakpointHits(list, readAccess);
}

bool HostTargetBreakpoints::memoryBptCheck(uint32_t space, uint64_t address, bool readAccess, bool hitTest)
{
    if (hitTest)
        TQ_TRACE("memory_bpt_check(%u, %lu, %s)", space, static_cast<unsigned long>(address),
                 readAccess ? "read" : "write");
    else
        TQ_TRACE("has_memory_bpt(%u, %lu)", space, static_cast<unsigned long>(address));
    if (!model.hasSpace(space))
        TQ_WARNING("memory space %u not found", space);
    std::vector<uint32_t> list;
    {
        std::lock_guard<std::mutex> guard(bptLock);
        auto it = memBpts.find({space, address});
        if (it != memBpts.end())
            list = it->second;
        if (!hitTest)
            return anyEnabledBreakpoint(list);
    }
    return processBreakpointHits(list, readAccess);
}

bool HostTargetBreakpoints::programBptCheck(uint32_t space, uint64_t address, bool hitTest)
{
    if (hitTest)
        TQ_TRACE("program_bpt_check(%u, %lu)", space, static_cast<unsigned long>(address));
    else
        TQ_TRACE("has_program_bpt(%u, %lu)", space, static_cast<unsigned long>(address));
    if (!model.hasSpace(space))
        TQ_WARNING("program space %u not found", space);
    std::vector<uint32_t> list;
    {
        std::lock_guard<std::mutex> guard(bptLock);
        auto it = progBpts.find({space, address});
        if (it != progBpts.end())
            list = it->second;
        if (!hitTest)
            return anyEnabledBreakpoint(list);
    }
    return processBreakpointHits(list, true);
}

} // namespace pyx
