// The target state behind pyx_xoba_target and the XOBA object that
// debuggers hold: calls that need the host model's state are moved to the
// simulation thread, then served by the target's parts.
#include "Framework/Runtime/PyxXOBATargetImpl.h"

#include "Framework/Runtime/HostTargetSupport.h"
#include "Framework/pyx/XOBAEngineLink.h"
#include "Framework/pyx/XOBATargetManager.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"

#include <cstring>
#include <functional>

using namespace mdlapi;
using namespace pyx::hosttarget;

namespace pyx {

namespace {

// One debugger call carried to the simulation thread, with the status it
// returned there.
class Runnable : public vq::Runnable {
public:
    // Takes the call over by move. The lambdas passed in capture the debugger's arguments by
    // reference, so they are valid only while that debugger call is still waiting.
    explicit Runnable(std::function<XOBAReturn_t()> call) : call(std::move(call)) {}
    // The status is kept as well as returned, so that deferred() can fetch the call's own answer
    // after the engine has given its own.
    XOBAReturn_t run() override
    {
        returned = call();
        return returned;
    }
    XOBAReturn_t status() const { return returned; }

private:
    std::function<XOBAReturn_t()> call;
    // Not run: the engine's own status says why.
    XOBAReturn_t returned = XOBA_STATUS_TargetBusy;
};

// Calls that need the host model's state run where the model runs, unless
// the engine lets this thread act at once.
XOBAReturn_t deferred(std::function<XOBAReturn_t()> call)
{
    HostTargetEngine& engine = hostTargetEngine();
    // With nothing to defer, the call runs right here and its status goes back directly.
    if (!engine.mustDefer())
        return call();
    // Lives on this thread's stack, so the engine must be finished with it by the time runRunnable
    // returns.
    Runnable runnable(std::move(call));
    // A nonzero engine status takes precedence over the call's own, which is asked for only when
    // the engine reports success.
    if (XOBAReturn_t status = engine.runRunnable(runnable))
        return status;
    return runnable.status();
}

} // namespace

// The object debuggers hold: forwards to the target state.
class PyxXOBAImpl : public XOBAAllUnsupported {
public:
    // Runs while the target is still being built, so it may store the pointer but must not use
    // what it points to.
    explicit PyxXOBAImpl(PyxXOBATargetImpl* target) : target(target) {}

    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return target->obtainInterface(ifName, minRev, actualRev);
    }
    XOBAReturn_t XOBAXfaceGetFeatures(XOBATargetFeatures_t* features) override
    {
        return target->model.getFeatures(features);
    }
    XOBAReturn_t XOBAXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) override
    {
        // Returns what the parts recorded with setError, which is where the detail behind a plain
        // XOBA_STATUS_GeneralError from a register or parameter call is found.
        return target->errors.getError(maxLength, actualLength, text);
    }
    XOBAReturn_t XOBAXfaceAddCallback(XOBACallbackObj* callback, char* enable) override
    {
        return target->callbacks.addCallback(callback, enable);
    }
    XOBAReturn_t XOBAXfaceRemoveCallback(XOBACallbackObj* callback) override
    {
        return target->callbacks.removeCallback(callback);
    }
    // Calls that only describe the target are answered from the model on the debugger's own
    // thread, without deferred(); this holds for the lists of modes, groups, spaces and blocks
    // further down as well.
    XOBAReturn_t XOBAGetTargetInfo(XOBATargetInfo_t* info) override { return target->model.getTargetInfo(info); }
    XOBAReturn_t XOBAGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   XOBAParameterInfo_t* out) override
    {
        return target->model.getParameters(start, desired, actual, out);
    }
    XOBAReturn_t XOBAGetParameterInfo(const char* name, XOBAParameterInfo_t* out) override
    {
        return target->model.getParameterInfo(name, out);
    }
    XOBAReturn_t XOBAGetParameterValues(uint32_t count, uint32_t* actual, XOBAParameterValue_t* values) override
    {
        // The values live in the host, so its code has to be called where the simulation runs.
        // Capturing by reference works because deferred() returns only after the call has run or
        // been refused.
        return deferred([&] { return target->paramAccess.getParameterValues(count, actual, values); });
    }
    XOBAReturn_t XOBASetParameters(uint32_t count, XOBAParameterValue_t* values,
                                   XOBAFactoryErrorMessage_t* error) override
    {
        return deferred([&] { return target->paramAccess.setParameters(count, values, error); });
    }
    // The run-control calls go in directly, because runControl passes them to the engine itself,
    // and execReset brings its own runnable for the part that touches the model. The two counters
    // below ask the host and are therefore deferred.
    XOBAReturn_t XOBAExecSetMode(uint32_t mode) override { return target->runControl.setMode(mode); }
    XOBAReturn_t XOBAExecGetMode(uint32_t* mode) override { return target->runControl.getMode(mode); }
    XOBAReturn_t XOBAExecSingleStep(uint32_t count, int8_t stepCycle, int8_t stepOver) override
    {
        return target->runControl.singleStep(count, stepCycle, stepOver);
    }
    XOBAReturn_t XOBAExecReset(uint32_t level) override { return target->runControl.execReset(level); }
    XOBAReturn_t XOBAExecContinue() override { return target->runControl.execContinue(); }
    XOBAReturn_t XOBAExecStop() override { return target->runControl.execStop(); }
    XOBAReturn_t XOBAGetInstructionCount(uint64_t& count) override
    {
        return deferred([&] { return target->runControl.instructionCount(count); });
    }
    XOBAReturn_t XOBAGetCycleCount(uint64_t& count, bool systemCycles) override
    {
        return deferred([&] { return target->runControl.cycleCount(count, systemCycles); });
    }
    XOBAReturn_t XOBAExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, XOBAExecMode_t* out) override
    {
        return target->model.getModes(start, desired, actual, out);
    }
    XOBAReturn_t XOBAExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                        XOBAResetLevel_t* out) override
    {
        return target->model.getResetLevels(start, desired, actual, out);
    }
    XOBAReturn_t XOBARegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, XOBARegGroup_t* out) override
    {
        return target->model.getGroups(start, desired, actual, out);
    }
    XOBAReturn_t XOBARegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                               XOBARegInfo_t* out) override
    {
        return target->model.getMap(group, start, desired, actual, out);
    }
    XOBAReturn_t XOBARegGetCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                    uint32_t* out) override
    {
        return target->model.getCompound(reg, start, desired, actual, out);
    }
    // The unnamed last argument is ignored, here and in the register read and both memory calls.
    XOBAReturn_t XOBARegWrite(uint32_t count, XOBAReg_t* reg, uint32_t* written, uint8_t) override
    {
        return deferred([&] { return target->registerAccess.regWrite(count, reg, written); });
    }
    XOBAReturn_t XOBARegRead(uint32_t count, XOBAReg_t* reg, uint32_t* read, uint8_t) override
    {
        return deferred([&] { return target->registerAccess.regRead(count, reg, read); });
    }
    // Both forms share one helper. The flag tells a null argument apart from the form that has no
    // argument, which matters for the trace.
    uint64_t XOBAGetPC() override { return getPC(nullptr, false); }
    uint64_t XOBAGetPC(bool* isVirtual) override { return getPC(isVirtual, true); }
    uint64_t getPC(bool* isVirtual, bool withFlag)
    {
        // Stays 0 if the engine refuses the call, the same answer as a failed register read. The
        // status is dropped since the interface has no way to return it, and isVirtual is not
        // written in that case.
        uint64_t pc = 0;
        deferred([&] {
            pc = target->registerAccess.getPC(isVirtual, withFlag);
            return XOBA_STATUS_OK;
        });
        return pc;
    }
    XOBAReturn_t XOBAMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual, XOBAMemSpaceInfo_t* out) override
    {
        return target->model.getSpaces(start, desired, actual, out);
    }
    XOBAReturn_t XOBAMemGetBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                  XOBAMemBlockInfo_t* out) override
    {
        return target->model.getBlocks(space, start, desired, actual, out);
    }
    XOBAReturn_t XOBAMemWrite(XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize, const uint8_t* data,
                              uint32_t* actual, uint8_t) override
    {
        return deferred([&] {
            // One function serves both directions, and true selects the write. Its data pointer is
            // not const because reads fill it, so the cast is needed here, and the write direction
            // must not store through it.
            return target->memoryAccess.memAccess(true, start, units, unitSize, const_cast<uint8_t*>(data), actual);
        });
    }
    XOBAReturn_t XOBAMemRead(XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize, uint8_t* data,
                             uint32_t* actual, uint8_t) override
    {
        return deferred([&] { return target->memoryAccess.memAccess(false, start, units, unitSize, data, actual); });
    }
    XOBAReturn_t XOBABptGetList(uint32_t start, uint32_t desired, uint32_t* actual, XOBABptDescription_t* out) override
    {
        return target->breakpoints.bptGetList(start, desired, actual, out);
    }
    XOBAReturn_t XOBABptRead(uint32_t number, XOBABptRequest_t* out) override
    {
        return target->breakpoints.bptRead(number, out);
    }
    XOBAReturn_t XOBABptSet(XOBABptRequest_t* request, uint32_t* number) override
    {
        // Setting and clearing are moved to the simulation thread, while listing, reading and
        // configuring breakpoints are answered at once on the caller's thread.
        return deferred([&] { return target->breakpoints.bptSet(request, number); });
    }
    XOBAReturn_t XOBABptClear(uint32_t number) override
    {
        return deferred([&] { return target->breakpoints.bptClear(number); });
    }
    XOBAReturn_t XOBABptConfigure(uint32_t number, XOBABptConfigure_t configuration) override
    {
        return target->breakpoints.bptConfigure(number, configuration);
    }
    XOBAReturn_t XOBAExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                         const char* parameters) override
    {
        // Deferred because loading works on the host model's state; the strings are captured as
        // pointers and must stay valid until the call returns.
        return deferred([&] { return target->loading.loadApplication(filename, loadData, verbose, parameters); });
    }
    XOBAReturn_t XOBAExecUnloadApplication(const char* filename) override
    {
        return target->loading.unloadApplication(filename);
    }
    XOBAReturn_t XOBAExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual, char* filenames,
                                               uint32_t filenameLength, char* parameters,
                                               uint32_t parametersLength) override
    {
        TQ_TRACE("XOBAExecGetLoadedApplications(%u, %u, %p, %p, %u, %p, %u)", start, desired,
                 static_cast<void*>(actual), static_cast<void*>(filenames), filenameLength,
                 static_cast<void*>(parameters), parametersLength);
        // No list is ever filled in: complete arguments get XOBA_STATUS_ArgNotSupported, while a
        // null pointer or a zero filenameLength gets XOBA_STATUS_IllegalArgument. parametersLength
        // is traced but not tested.
        if (actual && filenames && parameters && filenameLength != 0)
            return XOBA_STATUS_ArgNotSupported;
        return XOBA_STATUS_IllegalArgument;
    }
    mdlapi::XOBADisassembler* XOBAGetDisassembler() override { return target->disassembly.getDisassembler(); }
    // Neither direction translates: the argument is ignored and an empty address record comes
    // back, so the result must not be taken for an identity mapping.
    XOBAAddrComplete_t XOBAVirtualToPhysical(XOBAAddrComplete_t) override { return XOBAAddrComplete_t{}; }
    XOBAAddrComplete_t XOBAPhysicalToVirtual(XOBAAddrComplete_t) override { return XOBAAddrComplete_t{}; }

private:
    // Not owned. The target owns this object through xobaObject, so the pointer is good for as
    // long as the object itself exists.
    PyxXOBATargetImpl* target;
};

// The debugger object comes first because the model and the loading part are given its pointer.
// The register, parameter and run-control parts keep a reference to the one host record, so an
// interface set later through the setters below reaches them without being passed on again.
PyxXOBATargetImpl::PyxXOBATargetImpl(const char* targetName, const char* instanceName, const char* componentType,
                                     const char* version)
    : xobaObject(std::make_unique<PyxXOBAImpl>(this)),
      model(targetName, instanceName, componentType, version, xobaObject.get()),
      registerAccess(model, host, errors, callbacks), memoryAccess(model, host, errors, callbacks),
      paramAccess(model, host, errors, callbacks), loading(model, host, errors, xobaObject.get()),
      runControl(model, host, loading, callbacks), breakpoints(model, host, callbacks, runControl),
      disassembly(model, host)
{
    // Without an engine link the target works but is not listed. This waits until the model
    // exists, since the record being registered comes from it.
    if (XOBAEngineLink* engine = getXOBAEngineLink())
        engine->targetManager().registerTarget(model.targetInfoRecord(), xobaObject.get(), true);
    // Run and stop notices of the host become mode changes for debuggers.
    hostTargetEngine().addSimCallback(this);
}

// The steps run in the body, while the members are still alive, because several of them use the
// model, the callbacks and the host record.
PyxXOBATargetImpl::~PyxXOBATargetImpl()
{
    // First of all, so that no run or stop notice is sent to the callbacks while they are being
    // taken down.
    hostTargetEngine().removeSimCallback(this);
    // Debuggers are told: one that keeps the target's interface would
    // otherwise call it after it is gone. The callback
    // objects that enabled the kill notice get killInterface first, and the
    // list is emptied, before the target leaves the target manager.
    callbacks.killAll();
    // Pairs with the registration in setControlIf, which takes a replaced interface out itself, so
    // just the current one is left to remove.
    if (host.control)
        hostTargetEngine().unregisterControlTarget(host.control);
    // The link is asked for again, not remembered, so a target can also be destroyed when there is
    // none. Removal goes by instance name.
    if (XOBAEngineLink* engine = getXOBAEngineLink())
        engine->targetManager().unregisterTarget(model.instanceName());
    // Done by hand here so that the disassembly part lets go before the destruction of the members
    // begins.
    disassembly.reset();
}

// The engine can call this and notify_stopped from the end of the constructor until
// removeSimCallback.
void PyxXOBATargetImpl::notify_running() { callbacks.notifyModeChange(XOBA_EXECMODE_Run, 0); }
void PyxXOBATargetImpl::notify_stopped() { callbacks.notifyModeChange(XOBA_EXECMODE_Stop, 0); }

// The target keeps ownership, so the pointer ends with the target and must not be deleted by
// whoever receives it.
mdlapi::XOBA* PyxXOBATargetImpl::xoba() { return xobaObject.get(); }

void PyxXOBATargetImpl::registerInterface(const char* name, uint32_t revision, CAInterface* interface)
{
    model.registerInterface(name, revision, interface);
}

// Just replaces the pointer in the shared host record. Null turns the feature off: with no
// registers interface, regRead and regWrite answer XOBA_STATUS_CmdNotSupported.
void PyxXOBATargetImpl::setRegistersIf(pyx_debug_registers_if* registers) { host.registers = registers; }
void PyxXOBATargetImpl::setMemoryIf(pyx_debug_memory_if* memory) { host.memory = memory; }
// Null makes both parameter calls answer XOBA_STATUS_CmdNotSupported once their pointer arguments
// have passed.
void PyxXOBATargetImpl::setParamsIf(pyx_debug_params_if* params) { host.params = params; }
void PyxXOBATargetImpl::setDisassIf(pyx_debug_disass_if* disass) { host.disass = disass; }

void PyxXOBATargetImpl::setControlIf(pyx_debug_control_if* control)
{
    // Were the new interface only registered, a replaced one (or one
    // cleared with null) would stay with the controller, which would go on
    // calling it after the host had deleted it; the destructor unregisters
    // only the current one. The previous interface leaves the controller
    // first.
    if (host.control && host.control != control)
        hostTargetEngine().unregisterControlTarget(host.control);
    // Set before the registration below, so anything that reaches runControl from the controller
    // already finds the new interface.
    host.control = control;
    if (control)
        hostTargetEngine().registerControlTarget(control, model.instanceName());
    // Also done when control is null, which is one reason why regWrite has to test host.control
    // before it acts on HALT_CORE.
    model.addHaltCore();
}

// These modes belong to the disassembly part and are separate from the execution modes that
// XOBAExecGetModes lists from the model.
void PyxXOBATargetImpl::addMode(uint32_t mode, const char* name) { disassembly.addMode(mode, name); }

// This and the other calls that build up the model, down to addParam, go straight to it on the
// calling thread; none of them passes through deferred().
uint32_t PyxXOBATargetImpl::addGroup(const char* name, const char* description)
{
    return model.addGroup(name, description);
}

uint32_t PyxXOBATargetImpl::currGroupId() { return model.currGroupId(); }

uint32_t PyxXOBATargetImpl::addRegister(const char* name, const char* description, uint32_t bitsWide,
                                        pyx_debug_access_type access)
{
    return model.addRegister(name, description, bitsWide, access);
}

uint32_t PyxXOBATargetImpl::currRegisterNumber() { return model.currRegisterNumber(); }

void PyxXOBATargetImpl::registerIsCompound(uint32_t reg) { model.registerIsCompound(reg); }

uint32_t PyxXOBATargetImpl::addBitfield(uint32_t parent, const char* name, const char* description, uint32_t lsbOffset,
                                        uint32_t bitsWide)
{
    return model.addBitfield(parent, name, description, lsbOffset, bitsWide);
}

void PyxXOBATargetImpl::registerHasSymbols(uint32_t reg, uint32_t count, const char** symbols)
{
    model.registerHasSymbols(reg, count, symbols);
}

void PyxXOBATargetImpl::registerIsPc(uint32_t reg) { model.registerIsPc(reg); }

void PyxXOBATargetImpl::addToExtendedTargetFeatures(uint32_t reg, const char* name)
{
    model.addToExtendedTargetFeatures(reg, name);
}

void PyxXOBATargetImpl::registerIsInGroup(uint32_t reg, uint32_t group) { model.registerIsInGroup(reg, group); }

// Gives the whole text as a copy; a debugger gets the same text in pieces of 16 bytes through
// regRead.
std::string PyxXOBATargetImpl::extendedTargetFeatures() { return model.extendedTargetFeatures(); }

uint32_t PyxXOBATargetImpl::addSpace(const char* name, const char* description, uint32_t bitsPerMau,
                                     uint64_t maxAddress, uint64_t minAddress, bool isProgram, bool isVirtual,
                                     uint8_t endianness)
{
    return model.addSpace(name, description, bitsPerMau, maxAddress, minAddress, isProgram, isVirtual, endianness);
}

uint32_t PyxXOBATargetImpl::addBlock(const char* name, const char* description, uint64_t start, uint64_t end,
                                     pyx_debug_access_type access)
{
    return model.addBlock(name, description, start, end, access);
}

uint32_t PyxXOBATargetImpl::addParam(const char* name, const char* description, pyx_debug_param_value_type type,
                                     bool isRunTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                     const char* defaultText)
{
    return model.addParam(name, description, type, isRunTime, minValue, maxValue, defaultValue, defaultText);
}

// The three breakpoint checks are not reached through the debugger object and do no deferral: they
// run on the thread that calls them.
bool PyxXOBATargetImpl::registerBptCheck(uint32_t reg, bool readAccess, bool hitTest)
{
    return breakpoints.registerBptCheck(reg, readAccess, hitTest);
}

bool PyxXOBATargetImpl::memoryBptCheck(uint32_t space, uint64_t address, bool readAccess, bool hitTest)
{
    return breakpoints.memoryBptCheck(space, address, readAccess, hitTest);
}

bool PyxXOBATargetImpl::programBptCheck(uint32_t space, uint64_t address, bool hitTest)
{
    return breakpoints.programBptCheck(space, address, hitTest);
}

// Needs no deferral either; runControl tells the engine about the halt and then requests the stop.
void PyxXOBATargetImpl::acknowledge(bool atDebugPoint, int line) { runControl.acknowledge(atDebugPoint, line); }

void PyxXOBATargetImpl::resetDone() { loading.resetDone(); }

std::vector<std::string> PyxXOBATargetImpl::loadedApplications() { return loading.loadedApplications(); }

CAInterface* PyxXOBATargetImpl::obtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev)
{
    // Called for its effect, as the result is dropped. It has to come before the lookup, so that
    // what it sets up can be found there.
    if (name && !std::strcmp(name, "mdlapi.XOBADisassembler2"))
        disassembly.getDisassembler();
    CAInterface* found = nullptr;
    // A null or empty name is never looked up and ends in a null result.
    if (name && *name)
        found = model.lookupInterface(name, minRev, actualRev);
    if (found)
        return found;
    // Reached only after the lookup has failed. Asking for mdlapi.XOBA2 at revision 1 gets the
    // warning with 0 as the available revision; asking at revision 0, or for another name, returns
    // null silently.
    if (name && !std::strcmp(name, "mdlapi.XOBA2") && minRev > 0)
        TQ_WARNING("ObtainInterface(): newer revision %u of interface %s requested than available (%u), you need a "
                   "newer release of this model to work with this Haldor Models release",
                   minRev, esc(name).c_str(), 0u);
    return nullptr;
}

} // namespace pyx
