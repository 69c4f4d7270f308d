// Debug support: the switches set before the init step, a callback object
// (and optionally a XOBA call logger) for every component at init, the start
// and end of debugging, and the operations through which debug targets reach
// the debug-target controller and the target manager.
#include "Framework/Engine/EngineDebug.h"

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

// Connects the components in the engine's map to callback objects, through a logger where one is
// wanted, and takes the connection down again. The switches come first: initDebug reads the log
// switch, and enableDebug looks at the engine's init flag. startDebug and endDebug then enclose
// the run. The callback entries and loggers that initDebug makes stay alive until
// releaseDebugObjects. Apart from this, two callback lists and a client count each have their own
// mutex, and readers get copies.
const char* const kId = "SimulationEngine";
const char* const kSource = kEngineSource;

// A macro rather than a function, so that __LINE__ is the line of the method that traces.
#define DEBUG_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

const char* word(bool b) { return b ? "true" : "false"; }

// A name that becomes part of a file name must keep the file in the working
// directory.
bool usableInFileName(const std::string& name)
{
    // The test for ".." looks at the whole name, not at path parts: "cluster.cpu0" passes, "a..b"
    // is refused, and so is an empty name.
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
        name.find('\0') == std::string::npos;
}

} // namespace

EngineDebug::EngineDebug(SimulationEngine& e)
    : engine(e), m_xobaLog(KVEnvironmentVariables::is_env_present_nothrow("VQ_ENABLE_XOBA_LOG"))
{}

EngineDebug::~EngineDebug() = default;

// Without debugOnly and without the environment variable, debugging follows the server switch:
// (false, true, false) leaves both off. With either of them, debugging comes on by itself: (false,
// true, true) before init gives debugging on, server off. Once init is done, a call leaves both
// switches false, whatever its arguments.
void EngineDebug::enableDebug(bool xobaServer, bool runSimulation, bool debugOnly)
{
    DEBUG_TRACE("enableDebug(xobaServer=%s, runSimulation=%s, debugOnly=%s)", word(xobaServer), word(runSimulation),
                word(debugOnly));
    m_runSimulation = runSimulation;
    if (!debugOnly && !KVEnvironmentVariables::is_env_present_nothrow("KV_ALLOW_DEBUG_PLUGIN")) {
        if (!xobaServer) {
            m_debugEnabled = false;
            m_xobaServer = false;
        } else {
            m_debugEnabled = m_xobaServer = !engine.m_initDone;
        }
        return;
    }
    m_debugEnabled = !engine.m_initDone;
    m_xobaServer = xobaServer && m_debugEnabled;
}

void EngineDebug::enableLogging(bool on)
{
    DEBUG_TRACE("enableLogging(%s)", word(on));
    if (on) {
        // Loggers made elsewhere read the variable too.
        KVEnvironmentVariables::set_env_nonempty("VQ_ENABLE_XOBA_LOG", "1");
        m_xobaLog = true;
    } else {
        // Off means back to what the environment says: while the variable is present, the log
        // stays on.
        m_xobaLog = KVEnvironmentVariables::is_env_present_nothrow("VQ_ENABLE_XOBA_LOG");
    }
}

// Passing false unsets nothing; a variable set by an earlier call stays as it is.
bool EngineDebug::printPortNumber(bool on)
{
    DEBUG_TRACE("printPortNumber(%s)", word(on));
    if (!on)
        return false;
    KVEnvironmentVariables::set_env_nonempty("SERVER_XOBA_PRINT_PORT", "1");
    return KVEnvironmentVariables::set_env_nonempty("TARVO_PRINT_PORT_NUMBER", "1");
}

// Stops at the first component that has no XOBA interface or refuses the callback. Those before it
// keep their callbacks, those after it get none, and the closing xobaExecPortStop is not reached.
void EngineDebug::initDebug()
{
    DEBUG_TRACE("initDebug(): m_debugEnabled=%s", word(m_debugEnabled));
    char enable[16] = {};
    // Indexed by callback kind: only string callbacks are asked for, the other entries stay 0.
    enable[mdlapi::XOBA_CB_String] = 1;
    // A copy: a target may register another while it takes its callback.
    const XOBAMap components = engine.m_xobaMap;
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
                    xobaLoggers.push_back(std::make_unique<XOBA2Logger::XOBALogger>(
                        xoba, XOBA2Logger::XOBALogger::logFilePrefixFor(name), ""));
                    // From here on the logger stands in for the component, so adding and later
                    // removing the callback go through it. If making the logger throws, this line
                    // is skipped and the component is used directly: a missing log does not stop
                    // debugging.
                    xoba = xobaLoggers.back().get();
                } catch (const std::exception& e) {
                    engineReport(EngineReportKind::Warning, name.c_str(), kSource, __LINE__, "no XOBA call log: %s",
                                 e.what());
                }
            }
        }
        std::unique_ptr<mdlapi::XOBACallbackObj> callback =
            std::make_unique<pyx::XOBACallbackObj>(getXOBAEngineLink(), xoba, name);
        // Taken before the move below, which leaves the unique_ptr empty.
        mdlapi::XOBACallbackObj* added = callback.get();
        // Stored before it is registered, so that the object already has its lasting owner when
        // the target first learns of it, and still has one if the registration fails.
        debugCallbacks.push_back({name, xoba, std::move(callback)});
        const mdlapi::XOBAReturn_t status = xoba->XOBAXfaceAddCallback(added, enable);
        // A target that does not support the command counts as success; the loop goes on to the
        // next component.
        if (status != mdlapi::XOBA_STATUS_OK && status != mdlapi::XOBA_STATUS_CmdNotSupported) {
            engineReport(EngineReportKind::Error, PYX_ID_ADD_CALLBACK, kSource, __LINE__, "'%s'", name.c_str());
            return;
        }
    }
    engine.xobaExecPortStop();
}

void EngineDebug::startDebug()
{
    DEBUG_TRACE("startDebug(): m_debugEnabled=%s", word(m_debugEnabled));
    engine.runControl.setSimulationStarted(true);
    if (!engine.m_marshalling)
        engine.processDebug(false);
    if (m_xobaServer && pyx_has_report_handler()) {
        pyx_report_handler_if* h = pyx_get_curr_report_handler();
        if (h->get_verbosity() >= 200)
            h->report_info(engine.getName().c_str(), kSource, __LINE__, "%s",
                           "XOBA Debug Server started for Haldor Models...");
    }
}

// The order matters: the scheduler's callback is removed first, then the last processDebug runs
// while the callback objects still exist, and only then are they taken back and destroyed.
void EngineDebug::endDebug()
{
    DEBUG_TRACE("endDebug(): m_debugEnabled=%s", word(m_debugEnabled));
    engine.m_scheduler->removeCallback(&engine.m_schedulerCallback);
    engine.processDebug(true);
    // A component that is not a listed target keeps its callback unless it
    // is taken back here: it lives on until the subsystems terminate.
    for (DebugCallback& d : debugCallbacks)
        if (d.target && !engine.m_targetManager.isRegistered(d.instanceName) && engine.m_xobaMap.count(d.instanceName))
            d.target->XOBAXfaceRemoveCallback(d.callback.get());
    releaseDebugObjects();
}

void EngineDebug::releaseDebugObjects()
{
    // Callbacks go before loggers: an entry's target may be a logger, and must not outlive it.
    debugCallbacks.clear();
    xobaLoggers.clear();
}

// Null is ignored. The list holds plain pointers and does not look for duplicates, so an object
// added twice is listed twice.
void EngineDebug::AddErrorCallbackObject(mdlapi::XOBAErrorCallback* errorCallbackObj)
{
    DEBUG_TRACE("AddErrorCallbackObject(errorCallbackObj=%p)", static_cast<void*>(errorCallbackObj));
    if (!errorCallbackObj)
        return;
    std::lock_guard<std::mutex> l(errorCallbacksMutex);
    m_errorCallbacks.push_back(errorCallbackObj);
}

void EngineDebug::addSimulationClient()
{
    std::lock_guard<std::mutex> l(debugClientsMutex);
    ++m_debugClients;
}

XOBASimulationCallbackList EngineDebug::simulationCallbacks()
{
    std::lock_guard<std::mutex> l(simulationCallbacksMutex);
    return m_simulationCallbacks;
}

// The caller can walk the copy without the lock, so a callback may itself add another. A copy
// taken before releaseClients still holds the old pointers.
std::vector<mdlapi::XOBAErrorCallback*> EngineDebug::errorCallbacks()
{
    std::lock_guard<std::mutex> l(errorCallbacksMutex);
    return m_errorCallbacks;
}

bool EngineDebug::hasDebugClients()
{
    std::lock_guard<std::mutex> l(debugClientsMutex);
    return m_debugClients != 0;
}

// Each lock is released before the next is taken, so no lock order arises. Another thread may
// meanwhile see the lists empty and the count not yet 0.
void EngineDebug::releaseClients()
{
    {
        std::lock_guard<std::mutex> l(simulationCallbacksMutex);
        m_simulationCallbacks.clear();
    }
    {
        std::lock_guard<std::mutex> l(errorCallbacksMutex);
        m_errorCallbacks.clear();
    }
    std::lock_guard<std::mutex> l(debugClientsMutex);
    m_debugClients = 0;
}

} // namespace pyx
