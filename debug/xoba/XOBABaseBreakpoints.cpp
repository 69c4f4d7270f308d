// Breakpoint lists, their checks, and the one-instruction step.
#include "debug/xoba/XOBABase.h"

#include <cstring>
#include <functional>
#include <utility>

namespace vq {

using namespace mdlapi;

namespace {

const char* bptTypeName(uint32_t t)
{
    static const char* names[] = {"PROGRAM", "MEMORY", "REGISTER", "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"};
    return t < 6 ? names[t] : "?";
}

size_t listOf(uint32_t type)
{
    if (type == XOBA_BPT_REGISTER)
        return 1;
    if (type == XOBA_BPT_MEMORY)
        return 2;
    return 0;
}

// Breakpoint or step bookkeeping deferred to where the component's hit
// detection reads the lists.
class BookkeepingRunnable : public Runnable {
public:
    explicit BookkeepingRunnable(const std::function<XOBAReturn_t()>& w) : work(w) {}
    XOBAReturn_t run() override { return result = work(); }
    const std::function<XOBAReturn_t()>& work;
    XOBAReturn_t result = XOBA_STATUS_GeneralError;
};

} // namespace

// The lists, the step state and the id counter are the simulation thread's
// (the component walks them there while the model runs), but a debugger
// calls from its own thread. Changing them on the caller's thread would race
// with the component's walk and with a second debugger (two steps could
// both pass the pending test); so the change runs through the
// engine's deferral, as register and memory access do: on the simulation
// thread, or at once while the simulation cannot run.
XOBAReturn_t XOBABase::onSimulationThread(const std::function<XOBAReturn_t()>& work)
{
    // A step that a stop on a debugger's thread left pending ends first.
    const std::function<XOBAReturn_t()> settled = [&] {
        endStepAfterStop();
        return work();
    };
    BookkeepingRunnable r(settled);
    XOBAReturn_t s = XOBA_STATUS_OK;
    if (!deferred(r, s))
        return settled();
    return s ? s : r.result;
}

void XOBABase::endStepAfterStop()
{
    if (!stopEndsStep.exchange(false, std::memory_order_acq_rel) || stepBreakpoint == 0xFFFFFFFFu)
        return;
    // The step's run was asked for before the stop: it is stopped again,
    // which cancels it if it has not started, and the step ends here.
    portCall(execControl.stop);
    endPendingStep();
}

size_t XOBABase::breakpointCount() const
{
    return breakpointLists[0].size() + breakpointLists[1].size() + breakpointLists[2].size();
}

Breakpoint* XOBABase::findBreakpoint(uint32_t id)
{
    for (auto& list : breakpointLists)
        for (Breakpoint& b : list)
            if (b.id == id)
                return &b;
    return nullptr;
}

void XOBABase::updateTriggerMasks()
{
    activeMask = 0;
    modifyMask = 0;
    for (uint32_t i = 0; i < 3; ++i)
        for (const Breakpoint& b : breakpointLists[i])
            if (b.request.enabled) {
                if (b.request.triggerType & XOBA_BPT_TRIGGER_ON_MODIFY)
                    modifyMask |= 1u << i;
                else
                    activeMask |= 1u << i;
                break;
            }
}

void XOBABase::removeStepBreakpoint()
{
    stepMayBePending.store(false, std::memory_order_release);
    auto& list = breakpointLists[0];
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->id == stepBreakpoint) {
            list.erase(it);
            break;
        }
    stepBreakpoint = 0xFFFFFFFFu;
    updateTriggerMasks();
}

// A step that the component has not ended by itself ends with the stop (see
// modeChange); called where the step state lives (the simulation thread).
void XOBABase::endPendingStep()
{
    // A stop that came for this step has nothing left to end.
    stopEndsStep.store(false, std::memory_order_release);
    if (stepBreakpoint == 0xFFFFFFFFu)
        return;
    if (stepBreakpoint == 0) {
        stepBreakpoint = 0xFFFFFFFFu;
        stepMayBePending.store(false, std::memory_order_release);
    } else {
        removeStepBreakpoint();
    }
}

uint32_t XOBABase::allocateBreakpointId()
{
    do {
        ++nextBreakpointId;
        if (nextBreakpointId == 0xFFFFFFFFu)
            nextBreakpointId = 1;
        if (nextBreakpointId == 0)
            nextBreakpointId = 1;
    } while (findBreakpoint(nextBreakpointId) != nullptr);
    return nextBreakpointId;
}

void XOBABase::refreshBreakpointValues()
{
    resetPCCache();
    for (auto& list : breakpointLists)
        for (Breakpoint& b : list) {
            if (b.request.type == XOBA_BPT_MEMORY || b.request.type == XOBA_BPT_REGISTER)
                b.lastValue = GetCurrentValue(b);
            b.hit = 0;
        }
}

uint64_t XOBABase::GetCurrentValue(const Breakpoint& b)
{
    if (b.request.type == XOBA_BPT_MEMORY) {
        uint8_t buf[8] = {};
        uint32_t got = 0;
        uint32_t size = b.accessSize ? b.accessSize : 1;
        if (size > sizeof buf || XOBAMemRead(b.request.address, 1, size, buf, &got, 0) != XOBA_STATUS_OK || got != 1) {
            ReportError("Breakpoint::GetCurrentValue: Could not read memory value");
            return 0;
        }
        uint64_t v = 0;
        std::memcpy(&v, buf, 8);
        return v;
    }
    if (b.request.type == XOBA_BPT_REGISTER) {
        XOBAReg_t r{};
        r.regNumber = b.request.regNumber;
        uint32_t got = 0;
        if (XOBARegRead(1, &r, &got, 0) != XOBA_STATUS_OK || got != 1) {
            ReportError("Breakpoint::GetCurrentValue: Could not read register value");
            return 0;
        }
        uint64_t v = 0;
        std::memcpy(&v, r.bytes, 8);
        return v;
    }
    return 0;
}

XOBAReturn_t XOBABase::XOBABptGetList(uint32_t start, uint32_t desired, uint32_t* actual, XOBABptDescription_t* out)
{
    // A bound list behaviour never sees a null pointer, and its count starts at 0.
    if (!actual) {
        ReportError("XOBABptGetList(): pointer 'actualNumOfBpts' must not be zero.");
        return XOBA_STATUS_IllegalArgument;
    }
    if (!out) {
        ReportError("XOBABptGetList(): pointer 'breakpoints' must not be zero.");
        return XOBA_STATUS_IllegalArgument;
    }
    *actual = 0;
    if (auto bound = portTryCall(userImpl.XOBABptGetList, start, desired, actual, out))
        return *bound;
    return onSimulationThread([&] {
        uint64_t index = 0;
        for (auto& list : breakpointLists)
            for (const Breakpoint& b : list) {
                if (*actual >= desired)
                    return XOBA_STATUS_OK;
                if (index++ < start)
                    continue;
                out[*actual].bptNumber = b.id;
                out[*actual].bptInfo = b.request;
                ++*actual;
            }
        return XOBA_STATUS_OK;
    });
}

XOBAReturn_t XOBABase::XOBABptRead(uint32_t id, XOBABptRequest_t* out)
{
    if (auto bound = portTryCall(userImpl.XOBABptRead, id, out))
        return *bound;
    if (!out)
        return XOBA_STATUS_IllegalArgument;
    return onSimulationThread([&] {
        Breakpoint* b = findBreakpoint(id);
        if (!b)
            return XOBA_STATUS_ArgNotSupported;
        *out = b->request;
        return XOBA_STATUS_OK;
    });
}

XOBAReturn_t XOBABase::XOBABptClear(uint32_t id)
{
    if (auto bound = portTryCall(userImpl.XOBABptClear, id))
        return *bound;
    return onSimulationThread([&] {
        size_t removed = 0;
        for (auto& list : breakpointLists) {
            size_t before = list.size();
            std::erase_if(list, [id](const Breakpoint& b) {
                return id == 0xFFFFFFFFu ? (b.request.temporary != 0 || b.id == id) : b.id == id;
            });
            removed += before - list.size();
        }
        // A pending step stays pending when its breakpoint is cleared: the
        // component ends it (or the stop that ends the run does).
        updateTriggerMasks();
        if (removed == 0)
            return XOBA_STATUS_GeneralError;
        callbacks.refresh(4);
        return XOBA_STATUS_OK;
    });
}

XOBAReturn_t XOBABase::XOBABptConfigure(uint32_t id, XOBABptConfigure_t configuration)
{
    if (auto bound = portTryCall(userImpl.XOBABptConfigure, id, configuration))
        return *bound;
    return onSimulationThread([&] {
        Breakpoint* b = findBreakpoint(id);
        if (!b) {
            ReportError("XOBABptConfigure(): No breakpoint with id=%u found.", id);
            return XOBA_STATUS_GeneralError;
        }
        b->request.enabled = configuration == XOBA_BPT_Enable;
        if (b->request.enabled)
            b->lastValue = GetCurrentValue(*b);
        updateTriggerMasks();
        callbacks.refresh(4);
        return XOBA_STATUS_OK;
    });
}

XOBAReturn_t XOBABase::XOBABptSet(XOBABptRequest_t* r, uint32_t* idOut)
{
    if (auto bound = portTryCall(userImpl.XOBABptSet, r, idOut))
        return *bound;
    if (!r || !idOut) {
        ReportError("XOBABptSet(): Both pointer arguments 'request' and 'breakpoint_id' must not be 0.\n");
        return XOBA_STATUS_IllegalArgument;
    }
    *idOut = 0;
    const uint32_t type = r->type;
    if (type == XOBA_BPT_MEMORY || type == XOBA_BPT_REGISTER) {
        if (r->triggerType == 0) {
            ReportError("XOBABptSet(): No trigger type bit set in 'triggerType' for breakpoint of type 'XOBA_BPT_%s'.",
                        bptTypeName(type));
            return XOBA_STATUS_IllegalArgument;
        }
        if (r->triggerType & 0xF8) {
            ReportError(
                "XOBABptSet(): Unsupported trigger type bit set in 'triggerType' for breakpoint of type 'XOBA_BPT_%s'.",
                bptTypeName(type));
            return XOBA_STATUS_IllegalArgument;
        }
    }
    if (type >= 6 && type < 32768) {
        ReportError("XOBABptSet(): Unknown and unsupported breakpoint type '%u'.", type);
        return XOBA_STATUS_IllegalArgument;
    }
    if (type == XOBA_BPT_EXCEPTION) {
        ReportError("XOBABptSet(): Breakpoint type 'mdlapi::XOBA_BPT_EXCEPTION' is not supported.");
        return XOBA_STATUS_ArgNotSupported;
    }
    if (type >= 32768) {
        ReportError("XOBABptSet(): There was an attempt to use an unknown user defined breakpoint type in this model.");
        return XOBA_STATUS_ArgNotSupported;
    }
    if (!(features.handledBreakpoints & (1u << type))) {
        ReportError("XOBABptSet(): Breakpoints of type 'XOBA_BPT_%s' are not supported in this model.",
                    bptTypeName(type));
        return XOBA_STATUS_ArgNotSupported;
    }
    const uint32_t op = r->formalCondition.conditionOperator;
    if (op >= 7 && op <= 10) {
        ReportError("XOBABptSet(): Unsupported condition operator set in 'formalCondition.conditionOperator'.");
        return XOBA_STATUS_ArgNotSupported;
    }
    if (type != XOBA_BPT_REGISTER) {
        uint32_t space = r->address.location.space;
        if (space >= memorySpaces.size()) {
            ReportError("XOBABptSet(): Cannot find memory space requested by breakpoint.");
            return XOBA_STATUS_GeneralError;
        }
        const uint64_t a = r->address.location.address;
        bool found = false;
        for (const MemoryBlock& b : memorySpaces[space].blocks) {
            if (a < b.startAddr || a - b.startAddr >= b.size)
                continue;
            if (type == XOBA_BPT_PROGRAM_RANGE) {
                // The range must end inside the block, without wrapping.
                uint64_t room = b.size - (a - b.startAddr);
                if (r->sizeOfAddressRange > room)
                    continue;
            }
            found = true;
            break;
        }
        if (!found) {
            ReportError("XOBABptSet(): Breakpoint for invalid address requested.");
            return XOBA_STATUS_GeneralError;
        }
    }
    if (r->conditions[0] != '\0' && !r->useFormalCondition) {
        ReportError("XOBABptSet(): Free form breakpoint conditions are not supported.");
        return XOBA_STATUS_ArgNotSupported;
    }
    if (!r->useFormalCondition) {
        r->useFormalCondition = true;
        r->formalCondition.conditionOperator = XOBA_BPT_COND_UNCONDITIONAL;
    }
    return onSimulationThread([&] {
        if (breakpointCount() >= kMaxBreakpoints)
            return XOBA_STATUS_InsufficientResources;
        Breakpoint b;
        b.request = *r;
        // Taken before the register and memory checks: a breakpoint refused
        // by them has used its id.
        b.id = allocateBreakpointId();
        if (type == XOBA_BPT_REGISTER) {
            bool found = false;
            for (uint32_t i = 0;; ++i) {
                XOBARegInfo_t info{};
                uint32_t got = 0;
                if (XOBARegGetMap(0xFFFFFFFFu, i, 1, &got, &info) != XOBA_STATUS_OK || got != 1)
                    break;
                if (info.regNumber == r->regNumber) {
                    found = true;
                    b.valueBits = info.bitsWide;
                    break;
                }
            }
            if (!found) {
                ReportError(
                    "XOBABptSet(): No register with index %u found when querying registers for register breakpoint.",
                    r->regNumber);
                return XOBA_STATUS_GeneralError;
            }
            const RegisterDescription& d = registerDescriptions[r->regNumber];
            if (((r->triggerType & XOBA_BPT_TRIGGER_ON_READ) && !d.readBreakpoints) ||
                ((r->triggerType & XOBA_BPT_TRIGGER_ON_WRITE) && !d.writeBreakpoints))
                return XOBA_STATUS_ArgNotSupported;
            b.lastValue = GetCurrentValue(b);
            breakpointLists[1].push_back(b);
        } else if (type == XOBA_BPT_MEMORY) {
            bool matched = false;
            for (uint32_t i = 0; i < features.nrMemSpaces; ++i) {
                XOBAMemSpaceInfo_t info{};
                uint32_t got = 0;
                if (XOBAMemGetSpaces(i, 1, &got, &info) != XOBA_STATUS_OK || got != 1) {
                    ReportError(
                        "XOBABptSet(): No memory space with index %u found when querying for memory breakpoint.", i);
                    return XOBA_STATUS_GeneralError;
                }
                if (info.memSpaceId != r->address.location.space)
                    continue;
                // The space's flags by its XOBA number (its position). Looked
                // up among the component's own space ids, that number would
                // name another space or none (a component
                // whose only space has id 7 could never watch memory).
                if (info.memSpaceId >= memorySpaces.size())
                    return XOBA_STATUS_GeneralError;
                const MemorySpace& s = memorySpaces[info.memSpaceId];
                if (((r->triggerType & XOBA_BPT_TRIGGER_ON_READ) && !s.readBreakpoints) ||
                    ((r->triggerType & XOBA_BPT_TRIGGER_ON_WRITE) && !s.writeBreakpoints))
                    return XOBA_STATUS_ArgNotSupported;
                b.valueBits = s.bitsPerMau;
                b.accessSize = s.bitsPerMau + 7 < 72 ? (s.bitsPerMau + 7) / 8 : 8;
                matched = true;
                break;
            }
            if (matched)
                b.lastValue = GetCurrentValue(b);
            breakpointLists[2].push_back(b);
        } else {
            breakpointLists[listOf(type)].push_back(b);
        }
        updateTriggerMasks();
        *idOut = b.id;
        callbacks.refresh(4);
        return XOBA_STATUS_OK;
    });
}

XOBAReturn_t XOBABase::XOBAExecSingleStep(uint32_t count, int8_t stepCycle, int8_t stepOver)
{
    if (auto bound = portTryCall(userImpl.XOBAExecSingleStep, count, stepCycle, stepOver))
        return *bound;
    if (stepOver)
        return XOBA_STATUS_ArgNotSupported;
    if (portTryCall(execControl.getExecMode) == XOBA_EXECMODE_Run)
        return XOBA_STATUS_TargetBusy;
    if (stepCycle)
        return portCall(execControl.stepCycle, count);
    if (count > 1)
        return XOBA_STATUS_ArgNotSupported;
    // The pending test, the setting of the step and the asking for its run
    // are one deferred change: of two debuggers stepping at once one gets
    // the step and the other XOBA_STATUS_TargetBusy, and a stop (see
    // XOBAExecStop) comes either before all of it or after the run was asked
    // for, never in between.
    return onSimulationThread([&] {
        if (stepBreakpoint != 0xFFFFFFFFu)
            return XOBA_STATUS_TargetBusy;
        unsigned long n = 0;
        if (auto counted = portTryCall(componentProtocol.GetInstructionCount, n)) {
            if (*counted != XOBA_STATUS_OK)
                return *counted;
            stepStartCount = n;
            // Set before the run, not after it returns:
            // the simulation may reach the end of the step first, and a
            // component that tests for a pending step would then miss it.
            stepBreakpoint = 0;
        } else {
            if (breakpointCount() >= kMaxBreakpoints)
                return XOBA_STATUS_InsufficientResources;
            Breakpoint b;
            b.request.type = XOBA_BPT_INST_STEP;
            b.request.temporary = 1;
            b.request.continueExecution = 0;
            b.request.enabled = 1;
            b.request.useFormalCondition = true;
            b.request.formalCondition.conditionOperator = XOBA_BPT_COND_UNCONDITIONAL;
            b.request.address.location.address = XOBAGetPC();
            // The register is read by its XOBA number. Looked up among the
            // component's own register ids (adding an empty entry when it is
            // absent), that number would name another register or none.
            if (pcMemSpaceRegister != kNoRegister && pcMemSpaceRegister < registerDescriptions.size()) {
                XOBAReg_t reg{};
                reg.regNumber = pcMemSpaceRegister;
                uint32_t got = 0;
                if (XOBARegRead(1, &reg, &got, 0) == XOBA_STATUS_OK && got == 1) {
                    uint32_t space;
                    std::memcpy(&space, reg.bytes, 4);
                    b.request.address.location.space = space;
                }
            }
            b.id = allocateBreakpointId();
            breakpointLists[0].push_back(b);
            stepBreakpoint = b.id;
            updateTriggerMasks();
        }
        const uint32_t mine = stepBreakpoint;
        stepRunSeen = false;
        stepMayBePending.store(true, std::memory_order_release);
        const XOBAReturn_t r = portCall(execControl.run);
        if (r != XOBA_STATUS_OK) {
            // Only this call's step: its run may have reported a stop already.
            if (stepBreakpoint == mine)
                endPendingStep();
            return r;
        }
        // A simulation that runs already sends no run notice for this run.
        if (stepBreakpoint == mine && portTryCall(execControl.getExecMode) == XOBA_EXECMODE_Run)
            stepRunSeen = true;
        return r;
    });
}

} // namespace vq
