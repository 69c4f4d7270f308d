// Debug support: the switches set before the init step, a callback object
// (and optionally a XOBA call logger) for every component at init, the start
// and end of debugging, and the operations through which debug targets reach
// the debug-target controller and the target manager.
#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "Framework/pyx/XOBACallbackObj.h"
#include "Framework/pyx/XOBAEngineLink.h"
#include "debug/xoba/logger/XOBALogger.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "interfaces/xoba/XOBACallbackObj.h"

#include <cstring>

namespace pyx {

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = "EngineDebug";

#define DEBUG_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

const char* word(bool b) { return b ? "true" : "false"; }

// A name that becomes part of a file name must keep the file in the working
// directory.
bool usableInFileName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
        name.find('\0') == std::string::npos;
}

} // namespace

void SimulationEngine::enableDebug(bool xobaServer, bool runSimulation, bool debugOnly)
{
    DEBUG_TRACE("enableDebug(xobaServer=%s, runSimulation=%s, debugOnly=%s)", word(xobaServer), word(runSimulation),
                word(debugOnly));
    m_runSimulation = runSimulation;
    if (!debugOnly && !KVEnvironmentVariables::is_env_present_nothrow("KV_ALLOW_DEBUG_PLUGIN")) {
        if (!xobaServer) {
            m_debugEnabled = false;
            m_xobaServer = false;
        } else {
            m_debugEnabled = m_xobaServer = !m_initDone;
        }
        return;
    }
    m_debugEnabled = !m_initDone;
    m_xobaServer = xobaServer && m_debugEnabled;
}

void SimulationEngine::enableLogging(bool on)
{
    DEBUG_TRACE("enableLogging(%s)", word(on));
    if (on) {
        // Loggers made elsewhere read the variable too.
        KVEnvironmentVariables::set_env_nonempty("VQ_ENABLE_XOBA_LOG", "1");
        m_xobaLog = true;
    } else {
        m_xobaLog = KVEnvironmentVariables::is_env_present_nothrow("VQ_ENABLE_XOBA_LOG");
    }
}

bool SimulationEngine::printPortNumber(bool on)
{
    DEBUG_TRACE("printPortNumber(%s)", word(on));
    if (!on)
        return false;
    KVEnvironmentVariables::set_env_nonempty("SERVER_XOBA_PRINT_PORT", "1");
    return KVEnvironmentVariables::set_env_nonempty("TARVO_PRINT_PORT_NUMBER", "1");
}

void SimulationEngine::initDebug()
{
    DEBUG_TRACE("initDebug(): m_debugEnabled=%s", word(m_debugEnabled));
    char enable[16] = {};
    enable[mdlapi::XOBA_CB_String] = 1;
    // A copy: a target may register another while it takes its callback.
    const XOBAMap components = m_xobaMap;
    for (const auto& [name, component] : components) {
        auto* xoba = component
            ? static_cast<mdlapi::XOBA*>(component->ObtainInterface(mdlapi::XOBA::IFNAME(), 0, nullptr))
            : nullptr;
        if (!xoba) {
            engineReport(EngineReportKind::Error, PYX_ID_ADD_CALLBACK, kSource, __LINE__, "'%s'", name.c_str());
            return;
        }
        if (m_xobaLog) {
            if (!usableInFileName(name)) {
                engineReport(EngineReportKind::Warning, name.c_str(), kSource, __LINE__,
                             "no XOBA call log: the instance name '%s' cannot be part of a file name", name.c_str());
            } else {
                try {
                    m_xobaLoggers.push_back(std::make_unique<XOBA2Logger::XOBALogger>(
                        xoba, XOBA2Logger::XOBALogger::logFilePrefixFor(name), ""));
                    xoba = m_xobaLoggers.back().get();
                } catch (const std::exception& e) {
                    engineReport(EngineReportKind::Warning, name.c_str(), kSource, __LINE__, "no XOBA call log: %s",
                                 e.what());
                }
            }
        }
        std::unique_ptr<mdlapi::XOBACallbackObj> callback =
            std::make_unique<pyx::XOBACallbackObj>(getXOBAEngineLink(), xoba, name);
        mdlapi::XOBACallbackObj* added = callback.get();
        m_debugCallbacks.push_back({name, xoba, std::move(callback)});
        const mdlapi::XOBAReturn_t status = xoba->XOBAXfaceAddCallback(added, enable);
        if (status != mdlapi::XOBA_STATUS_OK && status != mdlapi::XOBA_STATUS_CmdNotSupported) {
            engineReport(EngineReportKind::Error, PYX_ID_ADD_CALLBACK, kSource, __LINE__, "'%s'", name.c_str());
            return;
        }
    }
    xobaExecPortStop();
}

void SimulationEngine::startDebug()
{
    DEBUG_TRACE("startDebug(): m_debugEnabled=%s", word(m_debugEnabled));
    runControl.setSimulationStarted(true);
    if (!m_marshalling)
        processDebug(false);
    if (m_xobaServer && pyx_has_report_handler()) {
        pyx_report_handler_if* h = pyx_get_curr_report_handler();
        if (h->get_verbosity() >= 200)
            h->report_info(getName().c_str(), kSource, __LINE__, "%s",
                           "XOBA Debug Server started for Haldor Models...");
    }
}

void SimulationEngine::endDebug()
{
    DEBUG_TRACE("endDebug(): m_debugEnabled=%s", word(m_debugEnabled));
    m_scheduler->removeCallback(&m_schedulerCallback);
    processDebug(true);
    // A component that is not a listed target keeps its callback unless it
    // is taken back here: it lives on until the subsystems terminate.
    for (DebugCallback& d : m_debugCallbacks)
        if (d.target && !m_targetManager.isRegistered(d.instanceName) && m_xobaMap.count(d.instanceName))
            d.target->XOBAXfaceRemoveCallback(d.callback.get());
    releaseDebugObjects();
}

void SimulationEngine::releaseDebugObjects()
{
    m_debugCallbacks.clear();
    m_xobaLoggers.clear();
}

void SimulationEngine::AddErrorCallbackObject(mdlapi::XOBAErrorCallback* errorCallbackObj)
{
    DEBUG_TRACE("AddErrorCallbackObject(errorCallbackObj=%p)", static_cast<void*>(errorCallbackObj));
    if (!errorCallbackObj)
        return;
    std::lock_guard<std::mutex> l(m_errorCallbacksMutex);
    m_errorCallbacks.push_back(errorCallbackObj);
}

void SimulationEngine::addSimulationClient()
{
    std::lock_guard<std::mutex> l(m_debugClientsMutex);
    ++m_debugClients;
}

// ---------------------------------------------------------------- forwarding

void SimulationEngine::registerControlTarget(pyx_debug_control_if* target, const std::string& instanceName)
{
    m_debugTargetController.registerControlTarget(target, instanceName);
}

void SimulationEngine::unregisterControlTarget(pyx_debug_control_if* target)
{
    m_debugTargetController.unregisterControlTarget(target);
}

bool SimulationEngine::broadcastRun() { return m_debugTargetController.broadcastRunOrStep(nullptr, 0); }

bool SimulationEngine::broadcastStep(pyx_debug_control_if* target, uint32_t count)
{
    return m_debugTargetController.broadcastRunOrStep(target, count);
}

bool SimulationEngine::requestTargetStop(pyx_debug_control_if* target)
{
    return m_debugTargetController.requestStop(target);
}

void SimulationEngine::controlTargetHalted(pyx_debug_control_if* target, bool atDebug)
{
    m_debugTargetController.controlTargetHalted(target, atDebug);
}

bool SimulationEngine::isStoppedAtDebug(pyx_debug_control_if* target)
{
    return m_debugTargetController.isStoppedAtDebug(target);
}

void SimulationEngine::endStopTimeoutThread() { m_debugTargetController.endStopTimeoutThread(); }
void SimulationEngine::startStopTimer() { m_debugTargetController.startStopTimer(); }
void SimulationEngine::resetStopTimer() { m_debugTargetController.resetStopTimer(); }

bool SimulationEngine::registerXOBATarget(mdlapi::XOBATargetInfo_t* info, mdlapi::XOBA* xoba, bool callerOwned)
{
    return m_targetManager.registerTarget(info, xoba, callerOwned);
}

void SimulationEngine::unregisterXOBATarget(const std::string& instanceName)
{
    m_targetManager.unregisterTarget(instanceName);
}

mdlapi::XOBAReturn_t SimulationEngine::getTargetInfos(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                                      mdlapi::XOBATargetInfo_t* infos)
{
    return m_targetManager.GetTargetInfos(startIndex, desired, infos, actual, m_singleEVS);
}

void SimulationEngine::addSimulationCallback(mdlapi::XOBASimulationCallback* callback, const char* enable)
{
    m_xobaSimulation.AddCallbackObject(callback, enable);
}

void SimulationEngine::publishSubsystemTargets()
{
    for (ExportedVirtualSubsystem* evs : sortedSubsystems()) {
        if (m_stopRequested)
            return;
        evs->publishXOBATargets();
    }
}

} // namespace pyx
