#include "Framework/Runtime/PyxXOBATargetImpl.h"
#include "foundation/env/KVEnvironmentVariables.h"

#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/pyx/DebugTargetController.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/pyx/PYXXOBAObjectLoader.h"
#include "Framework/pyx/XOBADisassembler.h"
#include "Framework/pyx/XOBAEngineLink.h"
#include "Framework/pyx/XOBAReport.h"
#include "Framework/pyx/XOBATargetManager.h"
#include "debug/xoba/XOBAMauSize.h"
#include "foundation/params/ParamValue.h"
#include "foundation/text/StringHelpers.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#define TQ_TRACE(...) ::pyx::xobaTrace("pyx_xoba_target", "pyx_xoba_target", __LINE__, __VA_ARGS__)
#define TQ_WARNING(...) ::pyx::xobaWarning(m_info.instanceName, "pyx_xoba_target", __LINE__, __VA_ARGS__)
#define TQ_ERROR(...) ::pyx::xobaError(m_info.instanceName, "pyx_xoba_target", __LINE__, __VA_ARGS__)

using namespace mdlapi;

namespace pyx {

namespace {

constexpr const char* kExtendedFeatures = "ExtendedTargetFeatures";
constexpr const char* kPcMemspace = "PC_MEMSPACE";
constexpr const char* kHaltCore = "HALT_CORE";

template <size_t N>
void copyText(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    if (text)
        std::strncpy(field, text, N - 1);
}

std::string esc(const char* text) { return vq::escape_c_string(text ? text : ""); }

// The shared paging rule of every list call.
template <class T, class Get>
XOBAReturn_t page(size_t length, uint32_t start, uint32_t desired, uint32_t* actual, T* out, Get get)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    if (start >= length || desired == 0)
        return XOBA_STATUS_OK;
    size_t n = std::min<size_t>(desired, length - start);
    for (size_t i = 0; i < n; ++i)
        out[i] = get(start + i);
    *actual = static_cast<uint32_t>(n);
    return XOBA_STATUS_OK;
}

uint32_t regAttribute(pyx_debug_access_type access)
{
    switch (access) {
    case PYX_DEBUG_ACCESS_READ:
        return XOBA_REG_READ_ONLY;
    case PYX_DEBUG_ACCESS_WRITE:
        return XOBA_REG_WRITE_ONLY;
    default:
        return XOBA_REG_READ_WRITE;
    }
}

uint32_t blockAccess(pyx_debug_access_type access)
{
    switch (access) {
    case PYX_DEBUG_ACCESS_READ:
        return XOBA_MEM_ReadOnly;
    case PYX_DEBUG_ACCESS_WRITE:
        return XOBA_MEM_WriteOnly;
    default:
        return XOBA_MEM_ReadWrite;
    }
}

bool getBit(const uint8_t* bytes, uint32_t bit) { return (bytes[bit / 8] >> (bit % 8)) & 1; }
void setBit(uint8_t* bytes, uint32_t bit, bool on)
{
    if (on)
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (1u << (bit % 8)));
    else
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] & ~(1u << (bit % 8)));
}

class DefaultHostTargetEngine : public HostTargetEngine {
public:
    void registerControlTarget(pyx_debug_control_if* control, const std::string& instanceName) override
    {
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->getDebugTargetController().registerControlTarget(control, instanceName);
    }
    void unregisterControlTarget(pyx_debug_control_if* control) override
    {
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->getDebugTargetController().unregisterControlTarget(control);
    }
    void broadcastRun() override
    {
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->getDebugTargetController().broadcastRun();
    }
    bool broadcastStep(pyx_debug_control_if* control, uint32_t count) override
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        return e && e->getDebugTargetController().broadcastStep(control, count);
    }
    void requestStop(pyx_debug_control_if* control) override
    {
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->getDebugTargetController().requestStop(control);
    }
    void controlTargetHalted(pyx_debug_control_if* control, bool atDebugPoint) override
    {
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->getDebugTargetController().controlTargetHalted(control, atDebugPoint);
    }
    bool simulationRunning() override
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        if (!e)
            return false;
        uint64_t ticks = 0, perSecond = 0;
        bool running = false;
        e->getSimulationTime(&ticks, &perSecond, &running);
        return running;
    }
    XOBAReturn_t reset(uint32_t level) override
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        return e ? e->xobaExecPortReset(level) : XOBA_STATUS_OK;
    }
    bool mustDefer() override
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        return e && e->mustDeferToSimulationThread();
    }
    XOBAReturn_t runRunnable(vq::Runnable& runnable) override
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        if (!e) {
            runnable.run();
            return XOBA_STATUS_OK;
        }
        return e->xobaExecPortRunRunnable(runnable);
    }
    void addSimCallback(pyx_simcallback_if* cb) override
    {
        if (pyx_simcontrol_if* c = simControl())
            c->add_simcallback(cb);
    }
    void removeSimCallback(pyx_simcallback_if* cb) override
    {
        if (pyx_simcontrol_if* c = simControl())
            c->remove_simcallback(cb);
    }

private:
    static pyx_simcontrol_if* simControl()
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        return e ? e->getSimControl() : nullptr;
    }
};

// One debugger call carried to the simulation thread, with the status it
// returned there.
class Runnable : public vq::Runnable {
public:
    explicit Runnable(std::function<XOBAReturn_t()> call) : m_call(std::move(call)) {}
    XOBAReturn_t run() override
    {
        m_status = m_call();
        return m_status;
    }
    XOBAReturn_t status() const { return m_status; }

private:
    std::function<XOBAReturn_t()> m_call;
    // Not run: the engine's own status says why.
    XOBAReturn_t m_status = XOBA_STATUS_TargetBusy;
};

// Calls that need the host model's state run where the model runs, unless
// the engine lets this thread act at once.
XOBAReturn_t deferred(std::function<XOBAReturn_t()> call)
{
    HostTargetEngine& engine = hostTargetEngine();
    if (!engine.mustDefer())
        return call();
    Runnable runnable(std::move(call));
    if (XOBAReturn_t status = engine.runRunnable(runnable))
        return status;
    return runnable.status();
}

DefaultHostTargetEngine defaultEngine;
std::atomic<HostTargetEngine*> installedEngine{nullptr};

} // namespace

void setHostTargetEngine(HostTargetEngine* engine) { installedEngine = engine; }

HostTargetEngine& hostTargetEngine()
{
    HostTargetEngine* e = installedEngine.load();
    return e ? *e : defaultEngine;
}

// The object debuggers hold: forwards to the target state.
class PyxXOBAImpl : public XOBAAllUnsupported {
public:
    explicit PyxXOBAImpl(PyxXOBATargetImpl* target) : m_target(target) {}

    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return m_target->obtainInterface(ifName, minRev, actualRev);
    }
    XOBAReturn_t XOBAXfaceGetFeatures(XOBATargetFeatures_t* features) override
    {
        return m_target->getFeatures(features);
    }
    XOBAReturn_t XOBAXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) override
    {
        return m_target->getError(maxLength, actualLength, text);
    }
    XOBAReturn_t XOBAXfaceAddCallback(XOBACallbackObj* callback, char* enable) override
    {
        return m_target->addCallback(callback, enable);
    }
    XOBAReturn_t XOBAXfaceRemoveCallback(XOBACallbackObj* callback) override
    {
        return m_target->removeCallback(callback);
    }
    XOBAReturn_t XOBAGetTargetInfo(XOBATargetInfo_t* info) override { return m_target->getTargetInfo(info); }
    XOBAReturn_t XOBAGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   XOBAParameterInfo_t* out) override
    {
        return m_target->getParameters(start, desired, actual, out);
    }
    XOBAReturn_t XOBAGetParameterInfo(const char* name, XOBAParameterInfo_t* out) override
    {
        return m_target->getParameterInfo(name, out);
    }
    XOBAReturn_t XOBAGetParameterValues(uint32_t count, uint32_t* actual, XOBAParameterValue_t* values) override
    {
        return deferred([&] { return m_target->getParameterValues(count, actual, values); });
    }
    XOBAReturn_t XOBASetParameters(uint32_t count, XOBAParameterValue_t* values,
                                   XOBAFactoryErrorMessage_t* error) override
    {
        return deferred([&] { return m_target->setParameters(count, values, error); });
    }
    XOBAReturn_t XOBAExecSetMode(uint32_t mode) override { return m_target->setMode(mode); }
    XOBAReturn_t XOBAExecGetMode(uint32_t* mode) override { return m_target->getMode(mode); }
    XOBAReturn_t XOBAExecSingleStep(uint32_t count, int8_t stepCycle, int8_t stepOver) override
    {
        return m_target->singleStep(count, stepCycle, stepOver);
    }
    XOBAReturn_t XOBAExecReset(uint32_t level) override { return m_target->execReset(level); }
    XOBAReturn_t XOBAExecContinue() override { return m_target->execContinue(); }
    XOBAReturn_t XOBAExecStop() override { return m_target->execStop(); }
    XOBAReturn_t XOBAGetInstructionCount(uint64_t& count) override
    {
        return deferred([&] { return m_target->instructionCount(count); });
    }
    XOBAReturn_t XOBAGetCycleCount(uint64_t& count, bool systemCycles) override
    {
        return deferred([&] { return m_target->cycleCount(count, systemCycles); });
    }
    XOBAReturn_t XOBAExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, XOBAExecMode_t* out) override
    {
        return m_target->getModes(start, desired, actual, out);
    }
    XOBAReturn_t XOBAExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                        XOBAResetLevel_t* out) override
    {
        return m_target->getResetLevels(start, desired, actual, out);
    }
    XOBAReturn_t XOBARegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, XOBARegGroup_t* out) override
    {
        return m_target->getGroups(start, desired, actual, out);
    }
    XOBAReturn_t XOBARegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                               XOBARegInfo_t* out) override
    {
        return m_target->getMap(group, start, desired, actual, out);
    }
    XOBAReturn_t XOBARegGetCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                    uint32_t* out) override
    {
        return m_target->getCompound(reg, start, desired, actual, out);
    }
    XOBAReturn_t XOBARegWrite(uint32_t count, XOBAReg_t* reg, uint32_t* written, uint8_t) override
    {
        return deferred([&] { return m_target->regWrite(count, reg, written); });
    }
    XOBAReturn_t XOBARegRead(uint32_t count, XOBAReg_t* reg, uint32_t* read, uint8_t) override
    {
        return deferred([&] { return m_target->regRead(count, reg, read); });
    }
    uint64_t XOBAGetPC() override { return getPC(nullptr, false); }
    uint64_t XOBAGetPC(bool* isVirtual) override { return getPC(isVirtual, true); }
    uint64_t getPC(bool* isVirtual, bool withFlag)
    {
        uint64_t pc = 0;
        deferred([&] {
            pc = m_target->getPC(isVirtual, withFlag);
            return XOBA_STATUS_OK;
        });
        return pc;
    }
    XOBAReturn_t XOBAMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual, XOBAMemSpaceInfo_t* out) override
    {
        return m_target->getSpaces(start, desired, actual, out);
    }
    XOBAReturn_t XOBAMemGetBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                  XOBAMemBlockInfo_t* out) override
    {
        return m_target->getBlocks(space, start, desired, actual, out);
    }
    XOBAReturn_t XOBAMemWrite(XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize, const uint8_t* data,
                              uint32_t* actual, uint8_t) override
    {
        return deferred(
            [&] { return m_target->memAccess(true, start, units, unitSize, const_cast<uint8_t*>(data), actual); });
    }
    XOBAReturn_t XOBAMemRead(XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize, uint8_t* data,
                             uint32_t* actual, uint8_t) override
    {
        return deferred([&] { return m_target->memAccess(false, start, units, unitSize, data, actual); });
    }
    XOBAReturn_t XOBABptGetList(uint32_t start, uint32_t desired, uint32_t* actual, XOBABptDescription_t* out) override
    {
        return m_target->bptGetList(start, desired, actual, out);
    }
    XOBAReturn_t XOBABptRead(uint32_t number, XOBABptRequest_t* out) override { return m_target->bptRead(number, out); }
    XOBAReturn_t XOBABptSet(XOBABptRequest_t* request, uint32_t* number) override
    {
        return deferred([&] { return m_target->bptSet(request, number); });
    }
    XOBAReturn_t XOBABptClear(uint32_t number) override
    {
        return deferred([&] { return m_target->bptClear(number); });
    }
    XOBAReturn_t XOBABptConfigure(uint32_t number, XOBABptConfigure_t configuration) override
    {
        return m_target->bptConfigure(number, configuration);
    }
    XOBAReturn_t XOBAExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                         const char* parameters) override
    {
        return deferred([&] { return m_target->loadApplication(filename, loadData, verbose, parameters); });
    }
    XOBAReturn_t XOBAExecUnloadApplication(const char* filename) override
    {
        return m_target->unloadApplication(filename);
    }
    XOBAReturn_t XOBAExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual, char* filenames,
                                               uint32_t filenameLength, char* parameters,
                                               uint32_t parametersLength) override
    {
        TQ_TRACE("XOBAExecGetLoadedApplications(%u, %u, %p, %p, %u, %p, %u)", start, desired,
                 static_cast<void*>(actual), static_cast<void*>(filenames), filenameLength,
                 static_cast<void*>(parameters), parametersLength);
        if (actual && filenames && parameters && filenameLength != 0)
            return XOBA_STATUS_ArgNotSupported;
        return XOBA_STATUS_IllegalArgument;
    }
    mdlapi::XOBADisassembler* XOBAGetDisassembler() override { return m_target->getDisassembler(); }
    XOBAAddrComplete_t XOBAVirtualToPhysical(XOBAAddrComplete_t) override { return XOBAAddrComplete_t{}; }
    XOBAAddrComplete_t XOBAPhysicalToVirtual(XOBAAddrComplete_t) override { return XOBAAddrComplete_t{}; }

private:
    PyxXOBATargetImpl* m_target;
};

PyxXOBATargetImpl::PyxXOBATargetImpl(const char* targetName, const char* instanceName, const char* componentType,
                                     const char* version)
    : m_xoba(std::make_unique<PyxXOBAImpl>(this))
{
    std::string registryName = std::string(instanceName ? instanceName : "") + "::m_ifs_registry";
    m_registry = std::make_unique<CAInterfaceRegistry>(registryName.c_str(), true);

    m_resetLevels = {"Hard"};
    XOBAExecMode_t run{};
    run.number = XOBA_EXECMODE_Run;
    copyText(run.name, "Run");
    XOBAExecMode_t stop{};
    stop.number = XOBA_EXECMODE_Stop;
    copyText(stop.name, "Stop");
    m_execModes = {run, stop};

    copyText(m_info.targetName, targetName);
    copyText(m_info.instanceName, instanceName);
    copyText(m_info.componentType, componentType);
    copyText(m_info.version, version);
    copyText(m_features.targetName, targetName);
    copyText(m_features.targetVersion, version);
    m_features.nrResetLevels = 1;
    m_features.nPCRegNum = kNone;

    // The pseudo-register group and its first register exist before a
    // debugger can see the target.
    {
        std::lock_guard<std::recursive_mutex> guard(m_modelLock);
        m_pseudoGroup = addGroupLocked("Pseudo registers", "Group of registers not for display", true);
        m_currGroup = nullptr;
        m_extFeaturesReg = addPseudoRegisterLocked(kExtendedFeatures, "Extended target features register", 0,
                                                   XOBA_REGTYPE_STRING, XOBA_REG_READ_ONLY);
    }
    m_features.nExtendedTargetFeaturesRegNumValid = true;
    m_features.nExtendedTargetFeaturesRegNum = m_extFeaturesReg;
    m_asyncRunControl = !KVEnvironmentVariables::is_env_present_nothrow("TQ_PYX_ASYNC_DEBUG_DISABLED");

    m_registry->RegisterInterface("mdlapi.CAInterface", 0, m_xoba.get());
    m_registry->RegisterInterface("mdlapi.XOBA2", 0, m_xoba.get());

    if (XOBAEngineLink* engine = getXOBAEngineLink())
        engine->targetManager().registerTarget(&m_info, m_xoba.get(), true);
    // Run and stop notices of the host become mode changes for debuggers.
    hostTargetEngine().addSimCallback(this);
}

PyxXOBATargetImpl::~PyxXOBATargetImpl()
{
    hostTargetEngine().removeSimCallback(this);
    // Debuggers that asked to hear of it drop the target before it goes.
    std::vector<XOBACallbackObj*> kill;
    {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        for (const Callback& cb : m_callbacks)
            if (cb.enable[XOBA_CB_KillInterface])
                kill.push_back(cb.object);
        m_callbacks.clear();
    }
    for (XOBACallbackObj* cb : kill)
        cb->killInterface();
    if (m_controlIf)
        hostTargetEngine().unregisterControlTarget(m_controlIf);
    if (XOBAEngineLink* engine = getXOBAEngineLink())
        engine->targetManager().unregisterTarget(m_info.instanceName);
    m_disassembler.reset();
}

void PyxXOBATargetImpl::notify_running() { notifyModeChange(XOBA_EXECMODE_Run, 0); }
void PyxXOBATargetImpl::notify_stopped() { notifyModeChange(XOBA_EXECMODE_Stop, 0); }

mdlapi::XOBA* PyxXOBATargetImpl::xoba() { return m_xoba.get(); }

void PyxXOBATargetImpl::registerInterface(const char* name, uint32_t revision, CAInterface* interface)
{
    TQ_TRACE("register_interface(%s, %u, %p)", esc(name).c_str(), revision, static_cast<void*>(interface));
    if (!name || !*name || !interface)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    uint32_t existing = 0;
    // A newer entry stays.
    if (m_registry->ObtainInterface(name, 0, &existing) && existing > revision)
        return;
    m_registry->RegisterInterface(name, revision, interface);
}

void PyxXOBATargetImpl::setRegistersIf(pyx_debug_registers_if* registers) { m_registersIf = registers; }
void PyxXOBATargetImpl::setMemoryIf(pyx_debug_memory_if* memory) { m_memoryIf = memory; }
void PyxXOBATargetImpl::setParamsIf(pyx_debug_params_if* params) { m_paramsIf = params; }
void PyxXOBATargetImpl::setDisassIf(pyx_debug_disass_if* disass) { m_disassIf = disass; }

void PyxXOBATargetImpl::setControlIf(pyx_debug_control_if* control)
{
    m_controlIf = control;
    if (control)
        hostTargetEngine().registerControlTarget(control, m_info.instanceName);
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    if (m_asyncRunControl && m_haltCoreReg == kNone) {
        m_haltCoreReg = addPseudoRegisterLocked(kHaltCore, "HALT_CORE register for asynchronous run control", 32,
                                                XOBA_REGTYPE_HEX, XOBA_REG_READ_WRITE);
        addFeatureLocked(m_haltCoreReg, kHaltCore);
    }
}

void PyxXOBATargetImpl::addMode(uint32_t mode, const char* name)
{
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    m_disassModes.emplace_back(mode, name ? name : "");
}

// Registers.

uint32_t PyxXOBATargetImpl::addGroupLocked(const char* name, const char* description, bool pseudo)
{
    Group group{};
    group.record.groupID = static_cast<uint32_t>(m_groups.size());
    copyText(group.record.name, name);
    copyText(group.record.description, description);
    group.record.isPseudo = pseudo;
    m_groups.push_back(std::move(group));
    m_currGroup = nullptr; // the vector may have moved; re-pointed below
    return m_groups.back().record.groupID;
}

uint32_t PyxXOBATargetImpl::addGroup(const char* name, const char* description)
{
    TQ_TRACE("add_group(%s)", esc(name).c_str());
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    uint32_t id = addGroupLocked(name, description, false);
    m_currGroup = &m_groups[id];
    return id;
}

uint32_t PyxXOBATargetImpl::currGroupId()
{
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    return m_currGroup ? m_currGroup->record.groupID : 0;
}

uint32_t PyxXOBATargetImpl::newRegisterLocked(const char* name, const char* description, uint32_t bitsWide,
                                              uint32_t attribute, uint32_t display)
{
    XOBARegInfo_t reg{};
    copyText(reg.name, name);
    copyText(reg.description, description);
    reg.regNumber = static_cast<uint32_t>(m_registers.size());
    reg.bitsWide = bitsWide;
    reg.details.type = XOBA_REGTYPE_Simple;
    reg.display = display;
    reg.dwarfIndex = kNone;
    reg.attribute = attribute;
    m_registers.push_back(reg);
    return reg.regNumber;
}

void PyxXOBATargetImpl::joinGroupLocked(uint32_t group, uint32_t reg)
{
    Group& g = m_groups[group];
    g.members.push_back(reg);
    g.record.numRegsInGroup = static_cast<uint32_t>(g.members.size());
}

uint32_t PyxXOBATargetImpl::addPseudoRegisterLocked(const char* name, const char* description, uint32_t bitsWide,
                                                    uint32_t display, uint32_t attribute)
{
    uint32_t group = m_currGroup ? m_currGroup->record.groupID : kNone;
    uint32_t reg = newRegisterLocked(name, description, bitsWide, attribute, display);
    joinGroupLocked(m_pseudoGroup, reg);
    m_currGroup = group == kNone ? nullptr : &m_groups[group];
    return reg;
}

uint32_t PyxXOBATargetImpl::addRegister(const char* name, const char* description, uint32_t bitsWide,
                                        pyx_debug_access_type access)
{
    TQ_TRACE("add_register(%s)", esc(name).c_str());
    if (name &&
        (!std::strcmp(name, kExtendedFeatures) || !std::strcmp(name, kPcMemspace) || !std::strcmp(name, kHaltCore)))
        TQ_WARNING("register name %s reserved", esc(name).c_str());
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    uint32_t reg = newRegisterLocked(name, description, bitsWide, regAttribute(access), XOBA_REGTYPE_HEX);
    m_haveCurrRegister = true;
    m_currRegister = reg;
    if (!m_currGroup) {
        // Made as add_group makes it, with its trace.
        TQ_TRACE("add_group(%s)", esc(m_features.targetName).c_str());
        uint32_t id = addGroupLocked(m_features.targetName, "", false);
        m_currGroup = &m_groups[id];
    }
    joinGroupLocked(m_currGroup->record.groupID, reg);
    return reg;
}

uint32_t PyxXOBATargetImpl::currRegisterNumber()
{
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    return m_haveCurrRegister ? m_currRegister : 0;
}

void PyxXOBATargetImpl::registerIsCompound(uint32_t reg)
{
    TQ_TRACE("register_is_compound(%u)", reg);
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    if (reg >= m_registers.size()) {
        TQ_ERROR("register %u not found", reg);
        return;
    }
    m_registers[reg].details.type = XOBA_REGTYPE_Compound;
}

uint32_t PyxXOBATargetImpl::addBitfield(uint32_t parent, const char* name, const char* description, uint32_t lsbOffset,
                                        uint32_t bitsWide)
{
    TQ_TRACE("add_bitfield(%u, %s)", parent, esc(name).c_str());
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    if (parent >= m_registers.size()) {
        TQ_ERROR("parent register %u not found", parent);
        return 0;
    }
    if (m_registers[parent].details.type != XOBA_REGTYPE_Compound)
        TQ_ERROR("register %u not compound", parent);
    if (!m_currGroup) {
        TQ_ERROR("no current group");
    } else {
        const auto& members = m_currGroup->members;
        if (std::find(members.begin(), members.end(), parent) == members.end())
            TQ_ERROR("parent register %u not in current group", parent);
    }
    m_registers[parent].details.count++;
    uint32_t reg = newRegisterLocked(name, description, bitsWide, m_registers[parent].attribute, XOBA_REGTYPE_HEX);
    m_registers[reg].lsbOffset = lsbOffset;
    m_haveCurrRegister = true;
    m_currRegister = reg;
    // Without a current group the component is only in the list of all registers.
    if (m_currGroup)
        joinGroupLocked(m_currGroup->record.groupID, reg);
    m_components[parent].push_back(reg);
    m_parents[reg] = parent;
    return reg;
}

void PyxXOBATargetImpl::registerHasSymbols(uint32_t reg, uint32_t count, const char** symbols)
{
    TQ_TRACE("register_has_symbols(%u, %u, %p)", reg, count, static_cast<const void*>(symbols));
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    if (reg >= m_registers.size()) {
        TQ_ERROR("register %u not found", reg);
        return;
    }
    m_registers[reg].display = XOBA_REGTYPE_SYMBOL;
    m_registers[reg].symbols.numSymbols = count;
    m_registers[reg].symbols.symbols = symbols;
}

void PyxXOBATargetImpl::registerIsPc(uint32_t reg)
{
    TQ_TRACE("register_is_pc(%u)", reg);
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    if (reg >= m_registers.size()) {
        TQ_ERROR("register %u not found", reg);
        return;
    }
    if (m_features.nPCRegNum != kNone)
        TQ_ERROR("PC register exists");
    m_registers[reg].display = XOBA_REGTYPE_PC;
    m_info.executesSoftware = true;
    m_features.nPCRegNum = reg;
    if (m_pcMemspaceReg == kNone)
        m_pcMemspaceReg = addPseudoRegisterLocked(kPcMemspace, "XOBA memory space id of current PC and current SP", 32,
                                                  XOBA_REGTYPE_HEX, XOBA_REG_READ_ONLY);
    for (const char* name :
         {"PC_MEMSPACE_REGNUM", "STACK_MEMSPACE_REGNUM", "LOCALVAR_MEMSPACE_REGNUM", "GLOBAL_MEMSPACE_REGNUM"})
        addFeatureLocked(m_pcMemspaceReg, name);
}

void PyxXOBATargetImpl::addToExtendedTargetFeatures(uint32_t reg, const char* name)
{
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    addFeatureLocked(reg, name);
}

void PyxXOBATargetImpl::addFeatureLocked(uint32_t reg, const char* name)
{
    TQ_TRACE("add_to_extended_target_features(%u, %s)", reg, name);
    if (reg >= m_registers.size()) {
        TQ_ERROR("register %u not found", reg);
        return;
    }
    if (!m_extFeatures.empty())
        m_extFeatures += ':';
    m_extFeatures += name;
    m_extFeatures += '=';
    m_extFeatures += std::to_string(reg);
}

std::string PyxXOBATargetImpl::extendedTargetFeatures()
{
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    return m_extFeatures;
}

void PyxXOBATargetImpl::registerIsInGroup(uint32_t reg, uint32_t group)
{
    TQ_TRACE("register_is_in_group(%u, %u)", reg, group);
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    bool bad = false;
    if (reg >= m_registers.size()) {
        TQ_ERROR("register %u not found", reg);
        bad = true;
    }
    if (group >= m_groups.size()) {
        TQ_ERROR("register group %u not found", group);
        bad = true;
    }
    if (bad)
        return;
    auto& members = m_groups[group].members;
    if (std::find(members.begin(), members.end(), reg) != members.end()) {
        TQ_WARNING("register %u already in group %u", reg, group);
        return;
    }
    joinGroupLocked(group, reg);
}

// Memory, parameters.

uint32_t PyxXOBATargetImpl::addSpaceLocked(const char* name, const char* description, uint32_t bitsPerMau,
                                           uint64_t maxAddress, uint64_t minAddress, bool isProgram, bool isVirtual,
                                           uint8_t endianness)
{
    Space space{};
    copyText(space.record.name, name);
    copyText(space.record.description, description);
    space.record.memSpaceId = static_cast<uint32_t>(m_spaces.size());
    space.record.bitsPerMau = bitsPerMau;
    space.record.maxAddress = maxAddress;
    space.record.minAddress = minAddress;
    space.record.isProgramMemory = isProgram;
    space.record.isVirtualMemory = isVirtual;
    space.record.endianness = endianness;
    space.record.dwarfMemSpaceId = kNone;
    space.record.canonicalMemoryNumber = kNone;
    m_spaces.push_back(std::move(space));
    m_haveCurrSpace = true;
    m_currSpace = m_spaces.back().record.memSpaceId;
    if (isProgram && isVirtual)
        m_programSpaceVirtual = true;
    return m_currSpace;
}

uint32_t PyxXOBATargetImpl::addSpace(const char* name, const char* description, uint32_t bitsPerMau,
                                     uint64_t maxAddress, uint64_t minAddress, bool isProgram, bool isVirtual,
                                     uint8_t endianness)
{
    TQ_TRACE("add_space(%s)", esc(name).c_str());
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    return addSpaceLocked(name, description, bitsPerMau, maxAddress, minAddress, isProgram, isVirtual, endianness);
}

uint32_t PyxXOBATargetImpl::addBlock(const char* name, const char* description, uint64_t start, uint64_t end,
                                     pyx_debug_access_type access)
{
    TQ_TRACE("add_block(%s)", esc(name).c_str());
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    if (!m_haveCurrSpace)
        addSpaceLocked(m_features.targetName, "", 8, ~uint64_t(0), 0, false, false, 0);
    Space& space = m_spaces[m_currSpace];
    std::string n = esc(name);
    auto ul = [](uint64_t v) { return static_cast<unsigned long>(v); };
    if (start > end)
        TQ_ERROR("block %s start address 0x%lx greater than end address 0x%lx", n.c_str(), ul(start), ul(end));
    if (start < space.record.minAddress || end > space.record.maxAddress)
        TQ_ERROR("block %s [0x%lx - 0x%lx] falls outside of space %s [0x%lx - 0x%lx]", n.c_str(), ul(start), ul(end),
                 esc(space.record.name).c_str(), ul(space.record.minAddress), ul(space.record.maxAddress));
    auto it = space.blocksByEnd.lower_bound(start);
    if (it != space.blocksByEnd.end() && m_blocks[it->second].startAddr <= start) {
        const XOBAMemBlockInfo_t& other = m_blocks[it->second];
        TQ_ERROR("block %s start address 0x%lx overlaps with block %s [0x%lx - 0x%lx]", n.c_str(), ul(start),
                 esc(other.name).c_str(), ul(other.startAddr), ul(other.endAddr));
    }
    it = space.blocksByEnd.lower_bound(end);
    if (it != space.blocksByEnd.end() && m_blocks[it->second].startAddr <= end) {
        const XOBAMemBlockInfo_t& other = m_blocks[it->second];
        TQ_ERROR("block %s end address 0x%lx overlaps with block %s [0x%lx - 0x%lx]", n.c_str(), ul(end),
                 esc(other.name).c_str(), ul(other.startAddr), ul(other.endAddr));
    }
    XOBAMemBlockInfo_t block{};
    copyText(block.name, name);
    copyText(block.description, description);
    block.id = static_cast<uint16_t>(m_blocks.size());
    block.parentID = 0xFFFF;
    block.startAddr = start;
    block.endAddr = end;
    block.readWrite = blockAccess(access);
    block.supportedMultiplesOfMAU[0] = 1;
    block.supportedMultiplesOfMAU[1] = 2;
    block.supportedMultiplesOfMAU[2] = 4;
    block.supportedMultiplesOfMAU[3] = 8;
    uint32_t index = static_cast<uint32_t>(m_blocks.size());
    m_blocks.push_back(block);
    space.blocksByEnd.emplace(end, index);
    space.record.nrMemBlocks++;
    return block.id;
}

uint32_t PyxXOBATargetImpl::addParam(const char* name, const char* description, pyx_debug_param_value_type type,
                                     bool isRunTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                     const char* defaultText)
{
    TQ_TRACE("add_param(%s, %s, %ld, %ld, %ld, %s)", esc(name).c_str(), isRunTime ? "run-time" : "init-time",
             static_cast<long>(minValue), static_cast<long>(maxValue), static_cast<long>(defaultValue),
             esc(defaultText).c_str());
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    XOBAParameterInfo_t param{};
    param.id = static_cast<uint32_t>(m_params.size());
    copyText(param.name, name);
    copyText(param.description, description);
    param.dataType = (type >= PYX_DEBUG_PARAM_STRING && type <= PYX_DEBUG_PARAM_INT) ? uint32_t(type) : 0u;
    param.isRunTime = isRunTime;
    param.minValue = minValue;
    param.maxValue = maxValue;
    param.defaultValue = defaultValue;
    copyText(param.defaultString, defaultText);
    m_params.push_back(param);
    m_paramByName[param.name] = param.id;
    return param.id;
}

// Descriptive XOBA calls.

CAInterface* PyxXOBATargetImpl::obtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev)
{
    if (name && !std::strcmp(name, "mdlapi.XOBADisassembler2"))
        getDisassembler();
    CAInterface* found = nullptr;
    if (name && *name) {
        std::lock_guard<std::recursive_mutex> guard(m_modelLock);
        found = m_registry->ObtainInterface(name, minRev, actualRev);
    }
    if (found)
        return found;
    if (name && !std::strcmp(name, "mdlapi.XOBA2") && minRev > 0)
        TQ_WARNING("ObtainInterface(): newer revision %u of interface %s requested than available (%u), you need a "
                   "newer release of this model to work with this Haldor Models release",
                   minRev, esc(name).c_str(), 0u);
    return nullptr;
}

XOBAReturn_t PyxXOBATargetImpl::getFeatures(XOBATargetFeatures_t* features)
{
    TQ_TRACE("XOBAXfaceGetFeatures(%p)", static_cast<void*>(features));
    if (!features)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    *features = m_features;
    features->nrRegisterGroups = static_cast<uint32_t>(m_groups.size());
    uint16_t bpts = 0;
    if (!m_groups.empty())
        bpts |= XOBA_TARGET_FEATURE_BPT_REGISTER;
    if (m_info.executesSoftware)
        bpts |= XOBA_TARGET_FEATURE_BPT_PROGRAM;
    if (!m_spaces.empty())
        bpts |= XOBA_TARGET_FEATURE_BPT_MEMORY;
    features->handledBreakpoints = bpts;
    features->nrBreakpointsAvailable = 128;
    if (bpts && std::none_of(m_execModes.begin(), m_execModes.end(), [](const XOBAExecMode_t& m) {
            return m.number == XOBA_EXECMODE_Bpt;
        })) {
        XOBAExecMode_t bpt{};
        bpt.number = XOBA_EXECMODE_Bpt;
        copyText(bpt.name, "Bpt");
        m_execModes.push_back(bpt);
    }
    features->nrMemSpaces = static_cast<uint32_t>(m_spaces.size());
    features->nrExecModes = static_cast<uint32_t>(m_execModes.size());
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::getError(uint32_t maxLength, uint32_t* actualLength, char* text)
{
    if (!actualLength || !text)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::mutex> guard(m_errorLock);
    // No room even for the terminator: keep the text for a larger buffer.
    if (maxLength == 0)
        return XOBA_STATUS_BufferSize;
    size_t n = std::min<size_t>(m_lastError.size(), maxLength - 1);
    std::memcpy(text, m_lastError.data(), n);
    text[n] = '\0';
    text[maxLength - 1] = '\0';
    *actualLength = static_cast<uint32_t>(n + 1);
    m_lastError.clear();
    return XOBA_STATUS_OK;
}

void PyxXOBATargetImpl::setError(const char* method, const char* format, ...)
{
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    TQ_TRACE("%s(): %s", method, buffer);
    std::lock_guard<std::mutex> guard(m_errorLock);
    m_lastError = buffer;
}

XOBAReturn_t PyxXOBATargetImpl::addCallback(XOBACallbackObj* callback, const char* enable)
{
    TQ_TRACE("XOBAXfaceAddCallback(%p)", static_cast<void*>(callback));
    if (!callback)
        return XOBA_STATUS_IllegalArgument;
    Callback cb{callback, {}};
    if (enable)
        std::memcpy(cb.enable.data(), enable, cb.enable.size());
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_callbacks.push_back(cb);
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::removeCallback(XOBACallbackObj* callback)
{
    TQ_TRACE("XOBAXfaceRemoveCallback(%p)", static_cast<void*>(callback));
    if (!callback)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::mutex> guard(m_callbackLock);
    std::erase_if(m_callbacks, [callback](const Callback& cb) { return cb.object == callback; });
    return XOBA_STATUS_OK;
}

void PyxXOBATargetImpl::notifyRefresh(uint32_t reason)
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    for (const Callback& cb : m_callbacks)
        if (cb.enable[XOBA_CB_Refresh])
            cb.object->refresh(reason);
}

void PyxXOBATargetImpl::notifyModeChange(uint32_t mode, uint32_t bpt)
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    for (const Callback& cb : m_callbacks)
        if (cb.enable[XOBA_CB_ModeChange])
            cb.object->modeChange(mode, bpt);
}

XOBAReturn_t PyxXOBATargetImpl::getTargetInfo(XOBATargetInfo_t* info)
{
    TQ_TRACE("XOBAGetTargetInfo(%p)", static_cast<void*>(info));
    if (!info)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    *info = m_info;
    info->numberOfParameters = static_cast<uint32_t>(m_params.size());
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::getParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                              XOBAParameterInfo_t* out)
{
    TQ_TRACE("XOBAGetParameters(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual), static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    return page(m_params.size(), start, desired, actual, out, [this](size_t i) { return m_params[i]; });
}

XOBAReturn_t PyxXOBATargetImpl::getParameterInfo(const char* name, XOBAParameterInfo_t* out)
{
    TQ_TRACE("XOBAGetParameterInfo(%s, %p)", esc(name).c_str(), static_cast<void*>(out));
    if (!name || !out)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    auto it = m_paramByName.find(name);
    if (it == m_paramByName.end())
        return XOBA_STATUS_IllegalArgument;
    *out = m_params[it->second];
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::getParameterValues(uint32_t count, uint32_t* actual, XOBAParameterValue_t* values)
{
    TQ_TRACE("XOBAGetParameterValues(%u, %p, %p)", count, static_cast<void*>(actual), static_cast<void*>(values));
    if (!actual || !values)
        return XOBA_STATUS_IllegalArgument;
    if (!m_paramsIf)
        return XOBA_STATUS_CmdNotSupported;
    uint32_t i = 0;
    XOBAReturn_t status = XOBA_STATUS_OK;
    for (; i < count; ++i) {
        XOBAParameterInfo_t param{};
        {
            std::lock_guard<std::recursive_mutex> guard(m_modelLock);
            if (values[i].parameterID >= m_params.size()) {
                status = XOBA_STATUS_IllegalArgument;
                break;
            }
            param = m_params[values[i].parameterID];
        }
        std::string text;
        bool ok;
        {
            std::lock_guard<std::mutex> guard(m_paramLock);
            ok = m_paramsIf->get_parameter(param.name, text);
        }
        if (!ok) {
            setError("XOBAGetParameterValues", "error while getting parameter %s", esc(param.name).c_str());
            status = XOBA_STATUS_GeneralError;
            break;
        }
        values[i].dataType = param.dataType;
        if (vq::ParamValue::parseFromString(&values[i], text) != XOBA_STATUS_OK) {
            setError("XOBAGetParameterValues", "parameter %s: invalid value %s", esc(param.name).c_str(),
                     esc(text.c_str()).c_str());
            status = XOBA_STATUS_GeneralError;
            break;
        }
    }
    *actual = i;
    return status;
}

namespace {
void fillError(XOBAFactoryErrorMessage_t* error, uint32_t code, uint32_t id, const std::string& message)
{
    error->errorCode = code;
    error->erroneousParameterId = id;
    std::memset(error->message, 0, sizeof error->message);
    std::memcpy(error->message, message.data(), std::min(message.size(), sizeof error->message - 1));
    error->severity = XOBAFACT_SEVERITY_WARNING;
}
} // namespace

XOBAReturn_t PyxXOBATargetImpl::setParameters(uint32_t count, XOBAParameterValue_t* values,
                                              XOBAFactoryErrorMessage_t* error)
{
    TQ_TRACE("XOBASetParameters(%u, %p, %p)", count, static_cast<void*>(values), static_cast<void*>(error));
    if (!error)
        return XOBA_STATUS_IllegalArgument;
    if (count == 0)
        return XOBA_STATUS_OK;
    if (!values) {
        fillError(error, 11, kNone, "argument 'parameters' must not be NULL");
        return XOBA_STATUS_IllegalArgument;
    }
    if (!m_paramsIf) {
        fillError(error, 11, kNone, "internal error");
        return XOBA_STATUS_CmdNotSupported;
    }
    uint32_t set = 0;
    XOBAReturn_t status = XOBA_STATUS_OK;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = values[i].parameterID;
        XOBAParameterInfo_t param{};
        bool known;
        {
            std::lock_guard<std::recursive_mutex> guard(m_modelLock);
            known = id < m_params.size();
            if (known)
                param = m_params[id];
        }
        if (!known) {
            fillError(error, 10, id,
                      "invalid parameter ID " + std::to_string(id) +
                          " (note that the parameter IDs reported by XOBAFactory::GetParameters() "
                          "can not be used for XOBA::XOBASetParameters(), instead the ones reported by "
                          "XOBA::XOBAGetparameters() of the same XOBA interface must be used)\n");
            status = XOBA_STATUS_IllegalArgument;
            break;
        }
        std::string text;
        if (!vq::ParamValue::checkValue(&param, &values[i], error) ||
            vq::ParamValue::toString(&values[i], text) != XOBA_STATUS_OK) {
            fillError(error, 9, id, "invalid parameter value");
            status = XOBA_STATUS_IllegalArgument;
            break;
        }
        bool ok;
        {
            std::lock_guard<std::mutex> guard(m_paramLock);
            ok = m_paramsIf->set_parameter(param.name, text);
        }
        if (!ok) {
            fillError(error, 11, id, "error while setting parameter");
            status = XOBA_STATUS_IllegalArgument;
            break;
        }
        ++set;
    }
    if (set)
        notifyRefresh(8);
    return status;
}

XOBAReturn_t PyxXOBATargetImpl::setMode(uint32_t mode)
{
    if (mode == XOBA_EXECMODE_Stop) {
        TQ_TRACE("XOBAExecSetMode(XOBA_EXECMODE_Stop)");
        return execStop();
    }
    if (mode == XOBA_EXECMODE_Run) {
        TQ_TRACE("XOBAExecSetMode(XOBA_EXECMODE_Run)");
        return execContinue();
    }
    TQ_TRACE("XOBAExecSetMode(%u)", mode);
    return XOBA_STATUS_ArgNotSupported;
}

XOBAReturn_t PyxXOBATargetImpl::getMode(uint32_t* mode)
{
    if (!mode)
        return XOBA_STATUS_IllegalArgument;
    bool running = hostTargetEngine().simulationRunning();
    if (running)
        TQ_TRACE("XOBAExecGetMode(XOBA_EXECMODE_Run)");
    else
        TQ_TRACE("XOBAExecGetMode(XOBA_EXECMODE_Stop)");
    *mode = running ? XOBA_EXECMODE_Run : XOBA_EXECMODE_Stop;
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::singleStep(uint32_t count, int8_t stepCycle, int8_t stepOver)
{
    TQ_TRACE("XOBAExecSingleStep(%u)", count);
    if (stepCycle || stepOver)
        return XOBA_STATUS_ArgNotSupported;
    if (!m_controlIf)
        return XOBA_STATUS_CmdNotSupported;
    if (hostTargetEngine().simulationRunning())
        return XOBA_STATUS_TargetBusy;
    return hostTargetEngine().broadcastStep(m_controlIf, count) ? XOBA_STATUS_OK : XOBA_STATUS_TargetBusy;
}

XOBAReturn_t PyxXOBATargetImpl::execReset(uint32_t level)
{
    TQ_TRACE("XOBAExecReset(%u)", level);
    {
        std::lock_guard<std::recursive_mutex> guard(m_modelLock);
        if (level >= m_resetLevels.size())
            return XOBA_STATUS_IllegalArgument;
    }
    if (hostTargetEngine().simulationRunning())
        return XOBA_STATUS_TargetBusy;
    {
        std::lock_guard<std::mutex> guard(m_loadLock);
        m_pendingLoads.clear();
        m_pendingLoad = false;
    }
    if (m_controlIf)
        m_controlIf->reset(level);
    XOBAReturn_t status = hostTargetEngine().reset(level);
    std::lock_guard<std::mutex> guard(m_callbackLock);
    for (const Callback& cb : m_callbacks)
        if (cb.enable[XOBA_CB_Reset])
            cb.object->reset(level);
    return status;
}

XOBAReturn_t PyxXOBATargetImpl::execContinue()
{
    TQ_TRACE("XOBAExecContinue()");
    hostTargetEngine().broadcastRun();
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::execStop()
{
    TQ_TRACE("XOBAExecStop()");
    hostTargetEngine().requestStop(m_controlIf);
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::instructionCount(uint64_t& count)
{
    if (!m_controlIf || !m_controlIf->get_instruction_count(count))
        return XOBA_STATUS_CmdNotSupported;
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::cycleCount(uint64_t& count, bool systemCycles)
{
    if (!m_controlIf || !m_controlIf->get_cycle_count(count, systemCycles))
        return XOBA_STATUS_CmdNotSupported;
    return XOBA_STATUS_OK;
}

void PyxXOBATargetImpl::acknowledge(bool atDebugPoint, int line)
{
    if (!atDebugPoint)
        ::pyx::xobaWarning(m_info.instanceName, "pyx_xoba_target", line, "not at a debug-able point");
    hostTargetEngine().controlTargetHalted(m_controlIf, atDebugPoint);
    execStop();
}

XOBAReturn_t PyxXOBATargetImpl::getModes(uint32_t start, uint32_t desired, uint32_t* actual, XOBAExecMode_t* out)
{
    TQ_TRACE("XOBAExecGetModes(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual), static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    return page(m_execModes.size(), start, desired, actual, out, [this](size_t i) { return m_execModes[i]; });
}

XOBAReturn_t PyxXOBATargetImpl::getResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                               XOBAResetLevel_t* out)
{
    TQ_TRACE("XOBAExecGetResetLevels(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual),
             static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    return page(m_resetLevels.size(), start, desired, actual, out, [this](size_t i) {
        XOBAResetLevel_t level{};
        level.number = static_cast<uint32_t>(i);
        copyText(level.name, m_resetLevels[i].c_str());
        return level;
    });
}

XOBAReturn_t PyxXOBATargetImpl::getGroups(uint32_t start, uint32_t desired, uint32_t* actual, XOBARegGroup_t* out)
{
    TQ_TRACE("XOBARegGetGroups(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual), static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    return page(m_groups.size(), start, desired, actual, out, [this](size_t i) { return m_groups[i].record; });
}

XOBAReturn_t PyxXOBATargetImpl::getMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                                       XOBARegInfo_t* out)
{
    TQ_TRACE("XOBARegGetMap(%u, %u, %u, %p, %p)", group, start, desired, static_cast<void*>(actual),
             static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    if (start >= m_registers.size())
        return XOBA_STATUS_OK;
    if (group == kNone)
        return page(m_registers.size(), start, desired, actual, out, [this](size_t i) { return m_registers[i]; });
    if (group >= m_groups.size())
        return XOBA_STATUS_OK;
    const auto& members = m_groups[group].members;
    return page(members.size(), start, desired, actual, out,
                [this, &members](size_t i) { return m_registers[members[i]]; });
}

XOBAReturn_t PyxXOBATargetImpl::getCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                            uint32_t* out)
{
    TQ_TRACE("XOBARegGetCompound(%u, %u, %u, %p, %p)", reg, start, desired, static_cast<void*>(actual),
             static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    auto it = m_components.find(reg);
    static const std::vector<uint32_t> none;
    const auto& list = it == m_components.end() ? none : it->second;
    return page(list.size(), start, desired, actual, out, [&list](size_t i) { return list[i]; });
}

XOBAReturn_t PyxXOBATargetImpl::getSpaces(uint32_t start, uint32_t desired, uint32_t* actual, XOBAMemSpaceInfo_t* out)
{
    TQ_TRACE("XOBAMemGetSpaces(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual), static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    return page(m_spaces.size(), start, desired, actual, out, [this](size_t i) { return m_spaces[i].record; });
}

XOBAReturn_t PyxXOBATargetImpl::getBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                          XOBAMemBlockInfo_t* out)
{
    TQ_TRACE("XOBAMemGetBlocks(%u, %u, %u, %p, %p)", space, start, desired, static_cast<void*>(actual),
             static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    if (space >= m_spaces.size())
        return XOBA_STATUS_IllegalArgument;
    std::vector<uint32_t> order;
    for (const auto& [end, id] : m_spaces[space].blocksByEnd)
        order.push_back(id);
    return page(order.size(), start, desired, actual, out, [this, &order](size_t i) { return m_blocks[order[i]]; });
}

mdlapi::XOBADisassembler* PyxXOBATargetImpl::getDisassembler()
{
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    if (m_disassembler)
        return m_disassembler.get();
    if (!m_disassIf)
        return nullptr;
    // The forwarder answers "(target running)" and mode 0 while the model runs,
    // instead of calling the host's model from the debugger's thread.
    m_disassembler = std::make_unique<pyx::XOBADisassembler>(m_disassModes, m_disassIf,
                                                             [] { return hostTargetEngine().simulationRunning(); });
    m_registry->RegisterInterface("mdlapi.XOBADisassembler2", 0, m_disassembler.get());
    return m_disassembler.get();
}

// Register access.

PyxXOBATargetImpl::RegPath PyxXOBATargetImpl::regPath(uint32_t reg)
{
    std::lock_guard<std::recursive_mutex> guard(m_modelLock);
    RegPath path;
    if (reg >= m_registers.size())
        return path;
    path.found = true;
    path.attribute = m_registers[reg].attribute;
    path.width = m_registers[reg].bitsWide;
    uint32_t current = reg;
    // Parents are always created before their components, so the chain ends.
    for (auto it = m_parents.find(current); it != m_parents.end(); it = m_parents.find(current)) {
        path.offset += m_registers[current].lsbOffset;
        current = it->second;
        path.component = true;
    }
    path.top = current;
    path.topAttribute = m_registers[current].attribute;
    return path;
}

bool PyxXOBATargetImpl::hostRead(uint32_t reg, uint8_t value[16])
{
    std::lock_guard<std::mutex> guard(m_registerLock);
    return m_registersIf->read_register(reg, value);
}

bool PyxXOBATargetImpl::hostWrite(uint32_t reg, const uint8_t value[16])
{
    std::lock_guard<std::mutex> guard(m_registerLock);
    return m_registersIf->write_register(reg, value);
}

XOBAReturn_t PyxXOBATargetImpl::regRead(uint32_t count, XOBAReg_t* regs, uint32_t* numRead)
{
    TQ_TRACE("XOBARegRead(%u, %p, %p)", count, static_cast<void*>(regs), static_cast<void*>(numRead));
    if (!regs || !numRead)
        return XOBA_STATUS_IllegalArgument;
    if (!m_registersIf)
        return XOBA_STATUS_CmdNotSupported;
    for (uint32_t i = 0; i < count; ++i) {
        XOBAReg_t& r = regs[i];
        RegPath path = regPath(r.regNumber);
        auto fail = [&](XOBAReturn_t status) {
            r.isUndefined = true;
            *numRead = i;
            return status;
        };
        if (!path.found)
            return fail(XOBA_STATUS_IllegalArgument);
        if (path.attribute == XOBA_REG_WRITE_ONLY) {
            std::memset(r.bytes, 0, sizeof r.bytes);
            continue;
        }
        if (r.regNumber == m_haltCoreReg) {
            uint32_t v = m_haltCore;
            for (int b = 0; b < 4; ++b)
                r.bytes[b] = static_cast<uint8_t>(v >> (8 * b));
            continue;
        }
        if (r.regNumber == m_extFeaturesReg) {
            std::string text = extendedTargetFeatures();
            size_t k = 16u * r.offset128;
            std::memset(r.bytes, 0, sizeof r.bytes);
            if (text.size() >= k) {
                TQ_TRACE("XOBARegRead(): ExtendedTargetFeatures=\"%.*s\"", 16, text.c_str() + k);
                std::memcpy(r.bytes, text.data() + k, std::min<size_t>(16, text.size() - k));
            }
            continue;
        }
        if (r.offset128 != 0) {
            setError("XOBARegRead", "register %u: string type not supported", r.regNumber);
            return fail(XOBA_STATUS_ArgNotSupported);
        }
        if (r.regNumber == m_pcMemspaceReg) {
            if (!m_controlIf) {
                setError("XOBARegRead", "register %u: internal error", r.regNumber);
                return fail(XOBA_STATUS_GeneralError);
            }
            uint32_t v = m_controlIf->get_pc_memspace();
            TQ_TRACE("XOBARegRead(): PC_MEMSPACE=%u", v);
            for (int b = 0; b < 4; ++b)
                r.bytes[b] = static_cast<uint8_t>(v >> (8 * b));
            continue;
        }
        uint8_t top[16] = {};
        if (!hostRead(path.top, path.component ? top : r.bytes)) {
            setError("XOBARegRead", "register %u: read error", r.regNumber);
            return fail(XOBA_STATUS_GeneralError);
        }
        if (path.component) {
            std::memset(r.bytes, 0, sizeof r.bytes);
            uint32_t w = std::min<uint32_t>(path.width, 128);
            for (uint32_t bit = 0; bit < w && path.offset + bit < 128; ++bit)
                setBit(r.bytes, bit, getBit(top, path.offset + bit));
        }
    }
    *numRead = count;
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::regWrite(uint32_t count, XOBAReg_t* regs, uint32_t* numWritten)
{
    TQ_TRACE("XOBARegWrite(%u, %p, %p)", count, static_cast<void*>(regs), static_cast<void*>(numWritten));
    if (!regs || !numWritten)
        return XOBA_STATUS_IllegalArgument;
    if (!m_registersIf)
        return XOBA_STATUS_CmdNotSupported;
    if (count == 0) {
        *numWritten = 0;
        return XOBA_STATUS_OK;
    }
    uint32_t written = 0;
    XOBAReturn_t status = XOBA_STATUS_OK;
    for (uint32_t i = 0; i < count && status == XOBA_STATUS_OK; ++i) {
        XOBAReg_t& r = regs[i];
        RegPath path = regPath(r.regNumber);
        if (!path.found) {
            r.isUndefined = true;
            status = XOBA_STATUS_IllegalArgument;
            break;
        }
        if (r.regNumber == m_haltCoreReg) {
            m_haltCore = uint32_t(r.bytes[0]) | uint32_t(r.bytes[1]) << 8 | uint32_t(r.bytes[2]) << 16 |
                uint32_t(r.bytes[3]) << 24;
            if (!m_controlIf) {
                r.isUndefined = true;
                setError("XOBARegWrite", "register %u: internal error", r.regNumber);
                status = XOBA_STATUS_GeneralError;
                break;
            }
            TQ_TRACE("XOBARegWrite(HALT_CORE): pyx_debug_control_if::set_execution_state(%d)", m_haltCore != 0);
            m_controlIf->set_execution_state(m_haltCore != 0);
            ++written;
            continue;
        }
        if (m_controlIf && !m_controlIf->is_debuggable()) {
            r.isUndefined = true;
            setError("XOBARegWrite", "target %s not at debug point", m_info.instanceName);
            status = XOBA_STATUS_GeneralError;
            break;
        }
        if (r.offset128 != 0) {
            r.isUndefined = true;
            setError("XOBARegWrite", "register %u: string type not supported", r.regNumber);
            status = XOBA_STATUS_ArgNotSupported;
            break;
        }
        if (path.attribute == XOBA_REG_READ_ONLY) {
            ++written;
            continue;
        }
        bool ok;
        if (!path.component) {
            ok = hostWrite(path.top, r.bytes);
        } else {
            // Read-modify-write of the top register under one hold of the lock.
            std::lock_guard<std::mutex> guard(m_registerLock);
            uint8_t buffer[16] = {};
            ok = path.attribute == XOBA_REG_WRITE_ONLY || m_registersIf->read_register(path.top, buffer);
            if (ok) {
                for (uint32_t bit = 0; bit < path.width && path.offset + bit < 128; ++bit)
                    setBit(buffer, path.offset + bit, bit < 128 && getBit(r.bytes, bit));
                ok = m_registersIf->write_register(path.top, buffer);
            }
        }
        if (!ok) {
            r.isUndefined = true;
            setError("XOBARegWrite", "register %u: write error", r.regNumber);
            status = XOBA_STATUS_GeneralError;
            break;
        }
        ++written;
    }
    *numWritten = written;
    if (written)
        notifyRefresh(2);
    return status;
}

uint64_t PyxXOBATargetImpl::getPC(bool* isVirtual, bool withFlag)
{
    // The form with the flag traces its argument, a null one too.
    if (withFlag)
        TQ_TRACE("XOBAGetPC(%p)", static_cast<void*>(isVirtual));
    if (isVirtual) {
        std::lock_guard<std::recursive_mutex> guard(m_modelLock);
        *isVirtual = m_programSpaceVirtual;
    }
    TQ_TRACE("XOBAGetPC()");
    XOBAReg_t reg{};
    {
        std::lock_guard<std::recursive_mutex> guard(m_modelLock);
        reg.regNumber = m_features.nPCRegNum;
    }
    uint32_t n = 0;
    if (regRead(1, &reg, &n) != XOBA_STATUS_OK)
        return 0;
    uint64_t pc = 0;
    for (int b = 7; b >= 0; --b)
        pc = pc << 8 | reg.bytes[b];
    return pc;
}

// Memory access.

XOBAReturn_t PyxXOBATargetImpl::memAccess(bool write, XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize,
                                          uint8_t* data, uint32_t* actual)
{
    const char* method = write ? "XOBAMemWrite" : "XOBAMemRead";
    const uint32_t spaceId = start.location.space;
    const uint64_t address = start.location.address;
    TQ_TRACE("%s({%u, 0x%lx}, %u, %u, %p, %p)", method, spaceId, static_cast<unsigned long>(address), units, unitSize,
             static_cast<void*>(data), static_cast<void*>(actual));
    if (!data || !actual)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    if (start.overlay != 0)
        return XOBA_STATUS_ArgNotSupported;

    // Only the block that holds the start address is checked: a transfer may
    // run past its end, and the host decides about every unit.
    uint32_t readWrite = 0;
    bool multipleOk = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_modelLock);
        if (spaceId >= m_spaces.size() || unitSize == 0)
            return XOBA_STATUS_IllegalArgument;
        if (!m_memoryIf)
            return XOBA_STATUS_CmdNotSupported;
        uint32_t mauBytes = vq::xobaMauBytes(m_spaces[spaceId].record.bitsPerMau);
        if (mauBytes == 0)
            mauBytes = 1;
        if (unitSize < mauBytes || unitSize % mauBytes != 0)
            return XOBA_STATUS_ArgNotSupported;
        const auto& index = m_spaces[spaceId].blocksByEnd;
        auto it = index.lower_bound(address);
        if (it == index.end() || m_blocks[it->second].startAddr > address)
            return XOBA_STATUS_IllegalArgument;
        const XOBAMemBlockInfo_t& b = m_blocks[it->second];
        const uint32_t m = unitSize / mauBytes;
        multipleOk = m == 1 ||
            std::find(std::begin(b.supportedMultiplesOfMAU), std::end(b.supportedMultiplesOfMAU), m) !=
                std::end(b.supportedMultiplesOfMAU);
        readWrite = b.readWrite;
    }
    if (write && m_controlIf && !m_controlIf->is_debuggable()) {
        setError("XOBAMemWrite", "target '%s' not at debug point", m_info.instanceName);
        return XOBA_STATUS_GeneralError;
    }
    if (!multipleOk)
        return XOBA_STATUS_ArgNotSupported;
    const bool allowed = write ? (readWrite == XOBA_MEM_WriteOnly || readWrite == XOBA_MEM_ReadWrite)
                               : (readWrite == XOBA_MEM_ReadOnly || readWrite == XOBA_MEM_ReadWrite);
    if (!allowed)
        return XOBA_STATUS_PermissionDenied;

    // One host call per unit: a host whose memory has side effects sees each
    // unit exactly once, and a failed unit ends the transfer.
    std::lock_guard<std::mutex> guard(m_memoryLock);
    XOBAReturn_t status = XOBA_STATUS_OK;
    // The letter lets the address wrap past the top of the address space to
    // 0, which would hand the host the data of the end for the start: the
    // units that do not lie below 2^64 are not sent, the first of them fails
    // like a refused one.
    const uint64_t rest = ~uint64_t(0) - address; // bytes after the first one
    uint32_t sendable = 0;
    if (rest >= unitSize - 1) {
        const uint64_t more = (rest - (unitSize - 1)) / unitSize; // whole units after the first
        sendable = more >= units ? units : static_cast<uint32_t>(more + 1);
    }
    pyx_debug_memory_if* host = m_memoryIf;
    uint32_t done = 0;
    uint64_t addr = address;
    uint8_t* buffer = data;
    if (write) {
        for (; done < sendable && host->write_memory(spaceId, addr, unitSize, buffer); ++done)
            addr += unitSize, buffer += unitSize;
    } else {
        for (; done < sendable && host->read_memory(spaceId, addr, unitSize, buffer); ++done)
            addr += unitSize, buffer += unitSize;
    }
    if (done < units) {
        if (write)
            setError(method, "memory {%u, 0x%lx}: write error", spaceId, static_cast<unsigned long>(addr));
        else
            setError(method, "memory {%u, 0x%lx}: read error", spaceId, static_cast<unsigned long>(addr));
        status = XOBA_STATUS_GeneralError;
    }
    *actual = done;
    if (!write && m_controlIf && !m_controlIf->is_debuggable())
        status = XOBA_STATUS_GeneralError;
    if (write && done)
        notifyRefresh(1);
    return status;
}

// Breakpoints.

XOBAReturn_t PyxXOBATargetImpl::bptSet(XOBABptRequest_t* request, uint32_t* number)
{
    std::lock_guard<std::mutex> guard(m_bptLock);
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
        std::lock_guard<std::recursive_mutex> model(m_modelLock);
        if (space >= m_spaces.size())
            return XOBA_STATUS_IllegalArgument;
        if (type == XOBA_BPT_PROGRAM && !m_spaces[space].record.isProgramMemory)
            return XOBA_STATUS_IllegalArgument;
        const auto& index = m_spaces[space].blocksByEnd;
        auto it = index.lower_bound(address);
        if (it == index.end() || m_blocks[it->second].startAddr > address)
            return XOBA_STATUS_IllegalArgument;
        if (type == XOBA_BPT_PROGRAM ? !m_controlIf : !m_memoryIf)
            return XOBA_STATUS_ArgNotSupported;
    } else if (type == XOBA_BPT_REGISTER) {
        std::lock_guard<std::recursive_mutex> model(m_modelLock);
        if (request->regNumber >= m_registers.size())
            return XOBA_STATUS_IllegalArgument;
        if (!m_registersIf)
            return XOBA_STATUS_ArgNotSupported;
    } else {
        return XOBA_STATUS_ArgNotSupported;
    }
    // A debugger cannot grow the target without bound.
    if (m_bpts.size() >= kMaxBreakpoints)
        return XOBA_STATUS_InsufficientResources;
    // 0 means "none" and 0xFFFFFFFF "all temporary" to XOBABptClear.
    do
        ++m_bptCounter;
    while (m_bptCounter == 0 || m_bptCounter == 0xFFFFFFFF || m_bpts.count(m_bptCounter));
    XOBABptDescription_t record{};
    record.bptNumber = m_bptCounter;
    record.bptInfo = *request;
    m_bpts[record.bptNumber] = record;
    m_bptOrder.push_back(record.bptNumber);
    if (type == XOBA_BPT_MEMORY) {
        m_memBpts[{space, address}].push_back(record.bptNumber);
        m_memoryIf->set_memory_bpt(space, address);
    } else if (type == XOBA_BPT_REGISTER) {
        m_regBpts[request->regNumber].push_back(record.bptNumber);
        m_registersIf->set_register_bpt(request->regNumber);
    } else {
        m_progBpts[{space, address}].push_back(record.bptNumber);
        m_controlIf->set_program_bpt(space, address);
    }
    *number = record.bptNumber;
    return XOBA_STATUS_OK;
}

void PyxXOBATargetImpl::removeBreakpointLocked(uint32_t number)
{
    auto it = m_bpts.find(number);
    if (it == m_bpts.end())
        return;
    const XOBABptRequest_t& req = it->second.bptInfo;
    const Place place{req.address.location.space, req.address.location.address};
    auto drop = [number](std::vector<uint32_t>& list) { std::erase(list, number); };
    if (req.type == XOBA_BPT_MEMORY) {
        drop(m_memBpts[place]);
        if (m_memoryIf)
            m_memoryIf->clear_memory_bpt(place.first, place.second);
    } else if (req.type == XOBA_BPT_REGISTER) {
        drop(m_regBpts[req.regNumber]);
        if (m_registersIf)
            m_registersIf->clear_register_bpt(req.regNumber);
    } else {
        drop(m_progBpts[place]);
        if (m_controlIf)
            m_controlIf->clear_program_bpt(place.first, place.second);
    }
    std::erase(m_bptOrder, number);
    m_bpts.erase(it);
}

XOBAReturn_t PyxXOBATargetImpl::bptClear(uint32_t number)
{
    std::lock_guard<std::mutex> guard(m_bptLock);
    TQ_TRACE("XOBABptClear(%u)", number);
    if (number == 0xFFFFFFFF) {
        std::vector<uint32_t> temporary;
        for (uint32_t n : m_bptOrder)
            if (m_bpts[n].bptInfo.temporary)
                temporary.push_back(n);
        for (uint32_t n : temporary)
            removeBreakpointLocked(n);
        return XOBA_STATUS_OK;
    }
    if (!m_bpts.count(number))
        return XOBA_STATUS_IllegalArgument;
    removeBreakpointLocked(number);
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::bptRead(uint32_t number, XOBABptRequest_t* out)
{
    std::lock_guard<std::mutex> guard(m_bptLock);
    TQ_TRACE("XOBABptRead(%u, %p)", number, static_cast<void*>(out));
    auto it = m_bpts.find(number);
    if (it == m_bpts.end() || !out)
        return XOBA_STATUS_IllegalArgument;
    *out = it->second.bptInfo;
    return XOBA_STATUS_OK;
}

XOBAReturn_t PyxXOBATargetImpl::bptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                           XOBABptDescription_t* out)
{
    std::lock_guard<std::mutex> guard(m_bptLock);
    TQ_TRACE("XOBABptGetList(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual), static_cast<void*>(out));
    return page(m_bptOrder.size(), start, desired, actual, out, [this](size_t i) { return m_bpts[m_bptOrder[i]]; });
}

XOBAReturn_t PyxXOBATargetImpl::bptConfigure(uint32_t number, XOBABptConfigure_t configuration)
{
    std::lock_guard<std::mutex> guard(m_bptLock);
    TQ_TRACE("XOBABptConfigure(%u, %u)", number, static_cast<uint32_t>(configuration));
    auto it = m_bpts.find(number);
    if (it == m_bpts.end())
        return XOBA_STATUS_IllegalArgument;
    it->second.bptInfo.enabled = configuration;
    return XOBA_STATUS_OK;
}

bool PyxXOBATargetImpl::anyEnabledBreakpoint(const std::vector<uint32_t>& list)
{
    for (uint32_t n : list)
        if (m_bpts[n].bptInfo.enabled)
            return true;
    return false;
}

bool PyxXOBATargetImpl::processBreakpointHits(const std::vector<uint32_t>& list, bool readAccess)
{
    std::vector<uint32_t> hits;
    bool stops = false;
    {
        std::lock_guard<std::mutex> guard(m_bptLock);
        for (uint32_t n : list) {
            auto it = m_bpts.find(n);
            if (it == m_bpts.end())
                continue;
            XOBABptRequest_t& b = it->second.bptInfo;
            if (!b.enabled)
                continue;
            // Only accesses that match the trigger count against the ignore count.
            if (b.type != XOBA_BPT_PROGRAM) {
                uint8_t want = readAccess ? uint8_t(XOBA_BPT_TRIGGER_ON_READ)
                                          : uint8_t(XOBA_BPT_TRIGGER_ON_WRITE | XOBA_BPT_TRIGGER_ON_MODIFY);
                if (!(b.triggerType & want))
                    continue;
            }
            if (b.formalCondition.ignoreCount) {
                --b.formalCondition.ignoreCount;
                continue;
            }
            hits.push_back(n);
            if (!b.continueExecution)
                stops = true;
        }
    }
    for (uint32_t n : hits)
        notifyModeChange(XOBA_EXECMODE_Bpt, n);
    if (stops) {
        if (m_controlIf)
            hostTargetEngine().controlTargetHalted(m_controlIf, true);
        execStop();
    }
    return stops;
}

bool PyxXOBATargetImpl::registerBptCheck(uint32_t reg, bool readAccess, bool hitTest)
{
    if (hitTest)
        TQ_TRACE("register_bpt_check(%u, %s)", reg, readAccess ? "read" : "write");
    else
        TQ_TRACE("has_register_bpt(%u)", reg);
    {
        std::lock_guard<std::recursive_mutex> model(m_modelLock);
        if (reg >= m_registers.size())
            TQ_WARNING("register %u not found", reg);
    }
    std::vector<uint32_t> list;
    {
        std::lock_guard<std::mutex> guard(m_bptLock);
        auto it = m_regBpts.find(reg);
        if (it != m_regBpts.end())
            list = it->second;
        if (!hitTest)
            return anyEnabledBreakpoint(list);
    }
    return processBreakpointHits(list, readAccess);
}

bool PyxXOBATargetImpl::memoryBptCheck(uint32_t space, uint64_t address, bool readAccess, bool hitTest)
{
    if (hitTest)
        TQ_TRACE("memory_bpt_check(%u, %lu, %s)", space, static_cast<unsigned long>(address),
                 readAccess ? "read" : "write");
    else
        TQ_TRACE("has_memory_bpt(%u, %lu)", space, static_cast<unsigned long>(address));
    {
        std::lock_guard<std::recursive_mutex> model(m_modelLock);
        if (space >= m_spaces.size())
            TQ_WARNING("memory space %u not found", space);
    }
    std::vector<uint32_t> list;
    {
        std::lock_guard<std::mutex> guard(m_bptLock);
        auto it = m_memBpts.find({space, address});
        if (it != m_memBpts.end())
            list = it->second;
        if (!hitTest)
            return anyEnabledBreakpoint(list);
    }
    return processBreakpointHits(list, readAccess);
}

bool PyxXOBATargetImpl::programBptCheck(uint32_t space, uint64_t address, bool hitTest)
{
    if (hitTest)
        TQ_TRACE("program_bpt_check(%u, %lu)", space, static_cast<unsigned long>(address));
    else
        TQ_TRACE("has_program_bpt(%u, %lu)", space, static_cast<unsigned long>(address));
    {
        std::lock_guard<std::recursive_mutex> model(m_modelLock);
        if (space >= m_spaces.size())
            TQ_WARNING("program space %u not found", space);
    }
    std::vector<uint32_t> list;
    {
        std::lock_guard<std::mutex> guard(m_bptLock);
        auto it = m_progBpts.find({space, address});
        if (it != m_progBpts.end())
            list = it->second;
        if (!hitTest)
            return anyEnabledBreakpoint(list);
    }
    return processBreakpointHits(list, true);
}

// Application loading.

XOBAReturn_t PyxXOBATargetImpl::loadApplication(const char* filename, bool loadData, bool verbose,
                                                const char* parameters)
{
    TQ_TRACE("XOBAExecLoadApplication(%s, %s, %s, %s)", esc(filename).c_str(), loadData ? "true" : "false",
             verbose ? "true" : "false", esc(parameters).c_str());
    if (!filename)
        return XOBA_STATUS_IllegalArgument;
    if (parameters)
        return XOBA_STATUS_ArgNotSupported;
    bool executesSoftware;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelLock);
        executesSoftware = m_info.executesSoftware;
    }
    if (!executesSoftware || !m_controlIf)
        return XOBA_STATUS_CmdNotSupported;
    if (hostTargetEngine().simulationRunning())
        return XOBA_STATUS_TargetBusy;
    {
        std::lock_guard<std::mutex> guard(m_loadLock);
        m_pendingLoads.emplace_back(filename);
        m_pendingLoad = true;
    }
    return loadPendingApplications() ? XOBA_STATUS_OK : XOBA_STATUS_GeneralError;
}

bool PyxXOBATargetImpl::loadPendingApplications()
{
    std::vector<std::string> pending;
    {
        std::lock_guard<std::mutex> guard(m_loadLock);
        if (!m_pendingLoad)
            return true;
        if (!m_resetDone) {
            ::pyx::xobaTrace(PYX_ID_LOAD_APPLICATION, "pyx_xoba_target", __LINE__,
                             "%s: app loading will start after reset_done notification", m_info.instanceName);
            return true;
        }
        // Taken before loading: a failed image leaves nothing pending.
        pending.swap(m_pendingLoads);
        m_pendingLoad = false;
    }
    CAInterface* self = m_xoba->ObtainInterface("mdlapi.XOBA2", 0, nullptr);
    PYXXOBAObjectLoader loader(m_info.instanceName, self);
    uint32_t space = m_controlIf->get_pc_memspace();
    bool ok = true;
    bool writeFailed = false;
    std::string loaderErrors;
    for (const std::string& name : pending) {
        if (loader.loadFile(name, space)) {
            std::lock_guard<std::mutex> guard(m_loadLock);
            m_loaded.push_back(name);
            continue;
        }
        ok = false;
        if (loader.loaderError().empty()) {
            writeFailed = true;
            continue;
        }
        if (!loaderErrors.empty())
            loaderErrors += "; ";
        loaderErrors += esc(name.c_str()) + ": " + loader.loaderError();
    }
    // A failed data or PC write left its own text (the memory or register
    // call's); only a file the loader could not read, which no write
    // explains, gets a text here.
    if (!loaderErrors.empty() && !writeFailed)
        setError("XOBAExecLoadApplication", "%s", loaderErrors.c_str());
    return ok;
}

void PyxXOBATargetImpl::resetDone()
{
    {
        std::lock_guard<std::mutex> guard(m_loadLock);
        m_resetDone = true;
    }
    // The result is not reported: what failed left its text for XOBAXfaceGetError.
    if (m_controlIf)
        loadPendingApplications();
}

XOBAReturn_t PyxXOBATargetImpl::unloadApplication(const char* filename)
{
    TQ_TRACE("XOBAExecUnloadApplication(%s)", esc(filename).c_str());
    if (!filename)
        return XOBA_STATUS_IllegalArgument;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelLock);
        if (!m_info.executesSoftware)
            return XOBA_STATUS_CmdNotSupported;
    }
    std::lock_guard<std::mutex> guard(m_loadLock);
    auto it = std::find(m_loaded.begin(), m_loaded.end(), filename);
    if (it != m_loaded.end())
        m_loaded.erase(it);
    return XOBA_STATUS_OK;
}

std::vector<std::string> PyxXOBATargetImpl::loadedApplications()
{
    std::lock_guard<std::mutex> guard(m_loadLock);
    return m_loaded;
}

} // namespace pyx
