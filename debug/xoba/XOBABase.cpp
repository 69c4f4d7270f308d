// XOBABase: construction, interface lookup, error and warning texts, run
// control through the engine's ports, and the operations of its own.
#include "debug/xoba/XOBABase.h"

#include "component/Port.h"
#include "debug/xoba/SXOBA.h"
#include "debug/xoba/XOBABaseText.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <thread>

namespace vq {

using namespace mdlapi;

// ---- runnables

XOBAReturn_t XOBARegWriteRunnable::run()
{
    return result = base->XOBARegWriteImpl(regCount, reg, numRegsWritten, doSideEffects);
}
XOBAReturn_t XOBARegReadRunnable::run()
{
    return result = base->XOBARegReadImpl(regCount, reg, numRegsRead, doSideEffects);
}
XOBAReturn_t XOBAMemWriteRunnable::run()
{
    return result = base->XOBAMemWriteImpl(address, unitsToWrite, unitSizeInBytes, data, actualNumOfUnitsWritten,
                                           doSideEffects);
}
XOBAReturn_t XOBAMemReadRunnable::run()
{
    return result =
               base->XOBAMemReadImpl(address, unitsToRead, unitSizeInBytes, data, actualNumOfUnitsRead, doSideEffects);
}
XOBAReturn_t XOBAXfaceBypassRunnable::run()
{
    return result = base->XOBAXfaceBypassImpl(commandLength, command, maxResponseLength, response);
}
XOBAReturn_t XOBAExecLoadApplicationRunnable::run()
{
    return result = base->XOBAExecLoadApplicationImpl(filename, loadData, verbose, parameters);
}

// ---- construction

XOBABase::XOBABase(const std::string& name, ComponentBase* owner)
    : componentName(name), callbacks(this), interfaces(name.c_str()), simulationThread(std::this_thread::get_id())
{
    copyXobaText(features.targetName, sizeof features.targetName, "XOBA");
    copyXobaText(features.targetVersion, sizeof features.targetVersion, "1.0");
    resetLevelNames = {"Hard reset"};
    execModeNames = {"Stop", "Run", "Bpt", "Error", "HighLevelStep", "ResetDone"};
    features.nrResetLevels = static_cast<uint32_t>(resetLevelNames.size());
    features.nrExecModes = static_cast<uint32_t>(execModeNames.size());
    features.nPCRegNum = 0xFFFFFFFFu;
    features.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;

    execControl.callbackModeChangeRun.addBinding(Binding(this, &XOBABase::callbackModeChangeRun));
    execControl.callbackModeChangeStop.addBinding(Binding(this, &XOBABase::callbackModeChangeStop));
    execControl.callbackReset.addBinding(Binding(this, &XOBABase::callbackReset));
    execControl.callbackKillInterface.addBinding(Binding(this, &XOBABase::callbackKillInterface));
    execControl.callbackMessage.addBinding(Binding(this, &XOBABase::callbackMessage));
    componentProtocol.simShutdown.addBinding(Binding(this, &XOBABase::simShutdown));
    componentProtocol.xobaRefresh.addBinding(Binding(this, &XOBABase::xobaRefresh));

    if (owner) {
        Port& exec = owner->findPort("xobaExec");
        if (&exec != NullPort::instance())
            execControl.connectTo(&exec);
        Port& sim = owner->findPort("simExec");
        if (&sim != NullPort::instance())
            simControl.connectTo(&sim);
    }
    sxoba = std::make_unique<SXOBA>(this);
    trace.setParent(this);
    interfaces.RegisterInterface("mdlapi.CAInterface", 0, static_cast<XOBA*>(this));
    interfaces.RegisterInterface("mdlapi.XOBA2", 0, static_cast<XOBA*>(this));
    interfaces.RegisterInterface("ComponentTraceInterface1", 2, &trace);
    interfaces.RegisterInterface("vq.ComponentTrace", 0, &trace);
    interfaces.RegisterInterface("mdlapi.SXOBA2", 0, sxoba.get());
    linkPorts();
}

XOBABase::~XOBABase() = default;

// ---- port link

namespace {

// What a call of c runs now, as the connector's resolution decides it: its
// normal behaviours, else (when it reaches no behaviour at all) its default
// bindings. Call-id behaviours are not carried.
const std::vector<Binding>& reachOf(ConnectorBase& c)
{
    static const std::vector<Binding> none;
    const BehaviourList* list = c.getActiveBehaviourList();
    if (list && !list->empty())
        return list->normalBehaviours.empty() ? none : list->normalBehaviours;
    return c.getDefaultBindings();
}

} // namespace

void XOBABase::linkPorts()
{
    for (Port* port : std::initializer_list<Port*>{&execControl, &simControl, &componentProtocol, &userImpl})
        for (const Port::PortBehaviour& b : port->getBehaviours()) {
            // The slave behaviours are the ones this object calls.
            DirectedConnectorBase* d = b.connector ? b.connector->asDirectedConnectorBase() : nullptr;
            if (!d || d->getDirection() != DirectedConnectorBase::kSlaveBehaviour)
                continue;
            ConnectorBase* c = d;
            linkIndex.emplace(c, linkedConnectors.size());
            linkedConnectors.push_back(c);
            linkedNames.push_back(c->getHierarchicalName());
        }
    portsChanged();
}

void XOBABase::portsChanged()
{
    if (!isDirectCallThread())
        return;
    std::unique_lock<std::mutex> lock(linkMutex);
    bool same = portLink != nullptr;
    for (size_t i = 0; same && i < linkedConnectors.size(); ++i)
        same = portLink->reach[i] == reachOf(*linkedConnectors[i]);
    if (same)
        return;
    auto next = std::make_shared<PortLink>();
    next->reach.reserve(linkedConnectors.size());
    for (ConnectorBase* c : linkedConnectors)
        next->reach.push_back(reachOf(*c));
    publishPortLink(lock, std::move(next));
}

void XOBABase::notePorts(std::initializer_list<ConnectorBase*> connectors)
{
    std::unique_lock<std::mutex> lock(linkMutex);
    std::shared_ptr<PortLink> next;
    for (ConnectorBase* c : connectors) {
        auto it = linkIndex.find(c);
        if (it == linkIndex.end())
            continue;
        const std::vector<Binding>& now = reachOf(*c);
        if (next ? next->reach[it->second] == now : portLink && portLink->reach[it->second] == now)
            continue;
        if (!next) {
            next = portLink ? std::make_shared<PortLink>(*portLink) : std::make_shared<PortLink>();
            next->reach.resize(linkedConnectors.size());
        }
        next->reach[it->second] = now;
    }
    if (next)
        publishPortLink(lock, std::move(next));
}

// A debugger's call could be running bindings that the model has just cut
// and may free: the entries that changed are waited for, so
// that after portsChanged no debugger is inside what they reached before.
void XOBABase::publishPortLink(std::unique_lock<std::mutex>& lock, std::shared_ptr<PortLink> next)
{
    const std::shared_ptr<const PortLink> old = portLink;
    std::vector<size_t> changed;
    next->inside.resize(linkedConnectors.size());
    for (size_t i = 0; i < linkedConnectors.size(); ++i) {
        if (old && old->reach[i] == next->reach[i]) {
            next->inside[i] = old->inside[i];
            continue;
        }
        next->inside[i] = std::make_shared<std::atomic<uint32_t>>(0);
        if (old)
            changed.push_back(i);
    }
    portLink = std::move(next);
    lock.unlock();
    // From here on every new call takes the new link: only calls already
    // inside the old entries are left to end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPortLinkWaitMs);
    for (size_t i : changed) {
        const std::atomic<uint32_t>& inside = *old->inside[i];
        for (int spins = 0; inside.load(std::memory_order_acquire) != 0; ++spins) {
            if (std::chrono::steady_clock::now() >= end) {
                std::cerr << "*** A debugger's call is still inside " << linkedNames[i] << " after its port changed\n"
                          << std::flush;
                break;
            }
            if (spins < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}

XOBABase::LinkUse::LinkUse(const XOBABase& owner, const ConnectorBase& connector, bool counted)
{
    auto it = owner.linkIndex.find(&connector);
    std::lock_guard<std::mutex> lock(owner.linkMutex);
    link = owner.portLink;
    if (!link || it == owner.linkIndex.end())
        return;
    reachHere = &link->reach[it->second];
    if (counted) {
        // Under linkMutex: a publication either sees this mark or hands out
        // its new link to this call.
        mark = link->inside[it->second].get();
        mark->fetch_add(1, std::memory_order_relaxed);
    }
}

XOBABase::LinkUse::~LinkUse() { leave(); }

void XOBABase::LinkUse::leave()
{
    if (mark)
        mark->fetch_sub(1, std::memory_order_release);
    mark = nullptr;
}

std::shared_ptr<const XOBABase::PortLink> XOBABase::currentPortLink() const
{
    std::lock_guard<std::mutex> lock(linkMutex);
    return portLink;
}

const std::vector<Binding>* XOBABase::linkedReach(const PortLink* link, const ConnectorBase& connector) const
{
    auto it = linkIndex.find(&connector);
    if (!link || it == linkIndex.end())
        return nullptr;
    return &link->reach[it->second];
}

// The connector's own report also dumps its links, which are the simulation
// thread's to read: from another thread the report names the connector only.
void XOBABase::reportUnlinkedCall(const ConnectorBase& connector) const
{
    auto it = linkIndex.find(&connector);
    std::cerr << "*** Call to undefined behaviour:\n" << std::flush;
    std::cout << "SlaveConnector:  "
              << (it == linkIndex.end() ? std::string("(not a port of this object)") : linkedNames[it->second])
              << ", reached from another thread: 0 behaviours" << std::endl;
}

bool XOBABase::portUnbound(ConnectorBase& connector)
{
    if (isDirectCallThread()) {
        notePorts({&connector});
        return connector.isUnbound();
    }
    const std::shared_ptr<const PortLink> link = currentPortLink();
    const std::vector<Binding>* reach = linkedReach(link.get(), connector);
    return !reach || reach->empty();
}

const char* XOBABase::nameForMessages() const { return componentName.empty() ? "<Unknown>" : componentName.c_str(); }

void XOBABase::resetPCCache()
{
    pcWriteValue = 0xFFFFFFFFFFFFFFFFull;
    pcWriteCycle = 0xFFFFFFFFFFFFFFFEull;
}

void XOBABase::ReportError(const char* format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    setErrorText(std::string("Error in XOBA: ") + buf);
}

void XOBABase::setErrorText(std::string text)
{
    std::lock_guard<std::mutex> lock(errorMutex);
    errorMessage = std::move(text);
}

void XOBABase::ReportWarning(const char* format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::string text = std::string("Warning: ") + buf;
    callbacks.doString(text.c_str());
}

void XOBABase::notifyModeChange(uint32_t value) { modeChange(value, 0); }

// ---- interfaces

CAInterface* XOBABase::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || !*ifName)
        return nullptr;
    if (CAInterface* i = interfaces.ObtainInterface(ifName, minRev, actualRev))
        return i;
#define PYX_TRACE_REVISION_TEXT                                                                                        \
    "Error: Newer revision '%u' of interface '%s' requested than available (%u).\nYou need a newer release of "        \
    "the model to work with this trace plugin.\n"
    if (std::strcmp(ifName, "SystemTraceInterface1") == 0 && minRev > 0)
        fprintf(stderr, PYX_TRACE_REVISION_TEXT, minRev, ifName, 0u);
    else if (std::strcmp(ifName, "ComponentTraceInterface1") == 0 && minRev > 2)
        fprintf(stderr, PYX_TRACE_REVISION_TEXT, minRev, ifName, 2u);
#undef PYX_TRACE_REVISION_TEXT
    return nullptr;
}

XOBAReturn_t XOBABase::XOBAXfaceGetError(uint32_t maxMessageLength, uint32_t* actual, char* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    // Copying up to maxMessageLength characters without a terminator when
    // the text is cut would leave a caller's buffer with no NUL, read past
    // its end; the copy keeps the last byte for the NUL (and
    // a buffer of 0 bytes gets nothing).
    if (maxMessageLength == 0) {
        *actual = 0;
        return XOBA_STATUS_BufferSize;
    }
    // Taken and emptied in one step: two debuggers asking at once get the
    // text once, whole, and a text reported meanwhile is not lost.
    std::string text;
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        text.swap(errorMessage);
    }
    size_t n = std::min<size_t>(text.size(), maxMessageLength - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    *actual = static_cast<uint32_t>(n);
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAXfaceAddCallback(XOBACallbackObj* cb, char* enable)
{
    if (!cb || !enable)
        return XOBA_STATUS_IllegalArgument;
    return callbacks.add(cb, enable);
}

XOBAReturn_t XOBABase::XOBAXfaceRemoveCallback(XOBACallbackObj* cb)
{
    if (!cb)
        return XOBA_STATUS_ArgNotSupported;
    return callbacks.remove(cb);
}

XOBAReturn_t XOBABase::XOBAGetTargetInfo(XOBATargetInfo_t* info)
{
    if (!info)
        return XOBA_STATUS_IllegalArgument;
    return portTryCall(execControl.getTargetInfo, this, info).value_or(XOBA_STATUS_CmdNotSupported);
}

XOBAReturn_t XOBABase::XOBAExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, XOBAExecMode_t* modes)
{
    if (!actual || !modes)
        return XOBA_STATUS_IllegalArgument;
    uint32_t n = 0;
    for (uint32_t i = 0; i < desired && uint64_t(start) + i < execModeNames.size(); ++i, ++n) {
        modes[i].number = start + i;
        copyXobaText(modes[i].name, sizeof modes[i].name, execModeNames[start + i]);
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                              XOBAResetLevel_t* levels)
{
    if (!actual || !levels)
        return XOBA_STATUS_IllegalArgument;
    uint32_t n = 0;
    for (uint32_t i = 0; i < desired && uint64_t(start) + i < resetLevelNames.size(); ++i, ++n) {
        levels[i].number = start + i;
        copyXobaText(levels[i].name, sizeof levels[i].name, resetLevelNames[start + i]);
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAExecSetMode(uint32_t mode)
{
    if (mode == XOBA_EXECMODE_Run)
        return XOBAExecContinue();
    if (mode == XOBA_EXECMODE_Stop)
        return XOBAExecStop();
    return XOBA_STATUS_ArgNotSupported;
}

XOBAReturn_t XOBABase::XOBAExecGetMode(uint32_t* mode)
{
    if (!mode)
        return XOBA_STATUS_IllegalArgument;
    const auto now = portTryCall(execControl.getExecMode);
    if (!now)
        return XOBA_STATUS_CmdNotSupported;
    *mode = *now;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAExecReset(uint32_t level)
{
    if (level >= features.nrResetLevels)
        return XOBA_STATUS_ArgNotSupported;
    XOBAReturn_t r = portCall(execControl.reset, level);
    if (r != XOBA_STATUS_OK)
        return r;
    return onSimulationThread([this] {
        endPendingStep();
        refreshBreakpointValues();
        return XOBA_STATUS_OK;
    });
}

XOBAReturn_t XOBABase::XOBAExecContinue()
{
    if (portTryCall(execControl.getExecMode) == XOBA_EXECMODE_Run)
        return XOBA_STATUS_TargetBusy;
    // A step that a stop left pending would make this run a step.
    if (stopEndsStep.load(std::memory_order_acquire))
        onSimulationThread([] { return XOBA_STATUS_OK; });
    return portCall(execControl.run);
}

XOBAReturn_t XOBABase::XOBAExecStop()
{
    const XOBAReturn_t r = portCall(execControl.stop);
    if (r != XOBA_STATUS_OK || !stepMayBePending.load(std::memory_order_acquire))
        return r;
    // A step stays pending until its run ends with a stop: a step whose run
    // was asked for just before this stop either runs late (after the stop
    // was answered) or never runs, when the stop cancelled it, and would
    // then stay pending, so every later step were refused. Such a step ends
    // on the simulation thread (endStepAfterStop): here when the simulation
    // is held (the deferral runs at once then), else at the stop notice,
    // or before any later step, breakpoint change, reset or continue. A
    // running simulation is not waited for: its thread may be inside an
    // instruction that waits (for a Tarvo client's synchronous event, for
    // console input) and serves no change until it ends, while a stop must
    // be answered at once.
    stopEndsStep.store(true, std::memory_order_release);
    if (isDirectCallThread() || portTryCall(execControl.getExecMode) != XOBA_EXECMODE_Run)
        onSimulationThread([] { return XOBA_STATUS_OK; });
    return r;
}

XOBAReturn_t XOBABase::XOBAGetInstructionCount(uint64_t& count)
{
    if (auto r = portTryCall(userImpl.XOBAGetInstructionCount, count))
        return *r;
    unsigned long n = 0;
    if (auto r = portTryCall(componentProtocol.GetInstructionCount, n)) {
        count = n;
        return *r;
    }
    return XOBA_STATUS_CmdNotSupported;
}

XOBAReturn_t XOBABase::XOBAGetCycleCount(uint64_t& count, bool systemCycles)
{
    if (auto r = portTryCall(userImpl.XOBAGetCycleCount, count, systemCycles))
        return *r;
    unsigned long n = 0;
    if (auto r = portTryCall(componentProtocol.GetCycleCount, n, systemCycles)) {
        count = n;
        return *r;
    }
    return XOBA_STATUS_CmdNotSupported;
}

XOBADisassembler* XOBABase::XOBAGetDisassembler()
{
    return portTryCall(userImpl.XOBAGetDisassembler).value_or(nullptr);
}

XOBAReturn_t XOBABase::XOBAExecGetExceptions(uint32_t, uint32_t, uint32_t*, XOBAException_t*)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBAExecAssertException(uint32_t, XOBAExceptionAction_t) { return XOBA_STATUS_CmdNotSupported; }
XOBAReturn_t XOBABase::XOBAExecGetPipeStages(uint32_t, uint32_t, uint32_t*, XOBAPipeStage_t*)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBAExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, XOBAPipeStageField_t*)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBAExecUnloadApplication(const char*) { return XOBA_STATUS_CmdNotSupported; }
XOBAReturn_t XOBABase::XOBAGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBAMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBAGetCacheInfo(uint32_t, XOBACacheInfo_t*) { return XOBA_STATUS_CmdNotSupported; }
XOBAReturn_t XOBABase::XOBACacheRead(XOBAAddr_t, uint32_t, uint8_t*, uint8_t*, bool*, bool*, uint32_t*, uint8_t)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBACacheWrite(XOBAAddr_t, uint32_t, const uint8_t*, const uint8_t*, const bool*, const bool*,
                                      uint32_t*, uint8_t)
{
    return XOBA_STATUS_CmdNotSupported;
}

// ---- own operations

// The engine's notices come over the ports themselves: a moment on the
// simulation thread to bring the port link up to date.
void XOBABase::callbackModeChangeRun()
{
    portsChanged();
    modeChange(XOBA_EXECMODE_Run, 0);
}
void XOBABase::callbackModeChangeStop()
{
    portsChanged();
    modeChange(XOBA_EXECMODE_Stop, 0);
}
void XOBABase::callbackKillInterface() { callbacks.killInterface(); }
void XOBABase::callbackMessage(const std::string& text)
{
    if (callbacks.anyEnabled(XOBA_CB_String))
        callbacks.doString(text.c_str());
}
void XOBABase::callbackReset(unsigned int)
{
    portsChanged();
    modeChange(XOBA_EXECMODE_ResetDone, 0);
}

void XOBABase::modeChange(uint32_t mode, uint32_t breakpoint)
{
    // A stop, a breakpoint hit or a reset ends a step that the component has
    // not ended itself. Left pending until the component removes it, the
    // step breakpoint would stay at its address and stop a later continue
    // there (a step by count would stop a later continue after one
    // instruction), and every further step would be refused as busy.
    //
    // A stop or a hit ends only a step whose run has begun (a run notice
    // since the step was set): the notice of a run that ended just before
    // the step was set would otherwise end the new step before its run, which
    // then runs on without one.
    if (mode == XOBA_EXECMODE_Run && stepBreakpoint != 0xFFFFFFFFu)
        stepRunSeen = true;
    if (mode == XOBA_EXECMODE_ResetDone || ((mode == XOBA_EXECMODE_Stop || mode == XOBA_EXECMODE_Bpt) && stepRunSeen))
        endPendingStep();
    callbacks.modeChange(mode, breakpoint);
}

void XOBABase::simShutdown() { portCall(simControl.simShutdown); }
void XOBABase::simulationStop() { portCall(simControl.stop); }

void XOBABase::xobaRefresh(unsigned int reason)
{
    if (refreshDepth >= 1)
        return;
    ++refreshDepth;
    uint32_t mode = 0;
    if (XOBAExecGetMode(&mode) == XOBA_STATUS_OK && mode == XOBA_EXECMODE_Stop)
        callbacks.refresh(reason);
    --refreshDepth;
}

void XOBABase::breakpointHit(uint32_t id)
{
    if (id != stepBreakpoint)
        modeChange(XOBA_EXECMODE_Bpt, id);
}

XOBAReturn_t XOBABase::reservedOperation() { return XOBA_STATUS_CmdNotSupported; }

XOBAReturn_t XOBABase::RegisterRead(uint32_t, uint64_t*, bool)
{
    printf("XOBABase::RegisterRead not implemented for component '%s'\n", nameForMessages());
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::RegisterReadString(uint32_t, std::string&, bool)
{
    printf("XOBABase::RegisterReadString not implemented for component '%s'\n", nameForMessages());
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::RegisterWrite(uint32_t, uint64_t*, bool)
{
    printf("XOBABase::RegisterWrite not implemented for component '%s'\n", nameForMessages());
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::RegisterWriteString(uint32_t, std::string&, bool)
{
    printf("XOBABase::RegisterWriteString not implemented for component '%s'\n", nameForMessages());
    return XOBA_STATUS_CmdNotSupported;
}

bool XOBABase::isDirectCallThread() const { return std::this_thread::get_id() == simulationThread; }

XOBAReturn_t XOBABase::AccessFuncResultToXobaStatus(AccessFuncResult result)
{
    if (result <= 11)
        return static_cast<XOBAReturn_t>(result);
    fprintf(stderr, "XOBABase::AccessFuncResultToXobaStatus(): unknown AccessFuncResult value '%d'\n",
            static_cast<int>(result));
    return XOBA_STATUS_GeneralError;
}

void XOBABase::widenBytes(void* buf, uint32_t n)
{
    uint8_t* b = static_cast<uint8_t*>(buf);
    for (uint32_t i = n; i-- > 0;) {
        uint64_t v = b[i];
        std::memcpy(b + 8 * uint64_t(i), &v, 8);
    }
}

} // namespace vq
