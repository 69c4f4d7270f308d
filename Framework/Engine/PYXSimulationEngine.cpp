// The engine core: creation and destruction, the registries and interfaces it
// offers, the subsystem table, the phases, the control-port handlers and the
// messages of the simulation.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Engine/EngineReport.h"

#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngineCP.h"
#include "debug/xoba/logger/XOBALogger.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "Framework/pyx/XOBAReport.h"
#include "component/Binding.h"
#include "component/context/HostCounts.h"
#include "component/registry/Registry.h"
#include "foundation/banner/Banner.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/os/ProcessExit.h"
#include "foundation/singletons/GlobalData.h"
#include "foundation/text/BoolWord.h"
#include "Framework/Engine/EngineTarvoServices.h"
#include "debug/tarvo/XOBATarvoAdapterManager.h"
#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/inprocess/TarvoChannelRegistry.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/tcp/TarvoFramingParser.h"
#include "trace/TracePluginInstancesManager.h"
#include "trace/TracePluginManager.h"
#include "trace/VQTraceManager.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <typeinfo>

namespace pyx {

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = kEngineSource;

#define ENGINE_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

// Read by the signal thread too.
std::atomic<SimulationEngine*> s_engine{nullptr};

enum class Kind { Warning, Error, Fatal };

// Reports through the current handler; without one (a test that built the
// engine directly) the text goes to standard error.
void report(Kind kind, const char* id, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void report(Kind kind, const char* id, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (pyx_has_report_handler()) {
        pyx_report_handler_if* h = pyx_get_curr_report_handler();
        if (kind == Kind::Warning)
            h->vreport_warning(id, kSource, line, fmt, ap);
        else if (kind == Kind::Error)
            h->vreport_error(id, kSource, line, fmt, ap);
        else
            h->vreport_fatal(id, kSource, line, fmt, ap);
    } else {
        std::fprintf(stderr, "%s: %s: ", kind == Kind::Warning ? "Warning" : "Error", id);
        std::vfprintf(stderr, fmt, ap);
        std::fputc('\n', stderr);
    }
    va_end(ap);
}

// "thread::id of a non-executing thread" for the null id, as the standard
// library writes it.
std::string threadIdText(std::thread::id id)
{
    std::ostringstream s;
    s << id;
    return s.str();
}

// Truncating 1 / secondsPerTick, a nanosecond resolution (1 / 1e-9 =
// 999999999.9999999 in doubles) would report 999999999 ticks per second.
// Rounding to the nearest whole count gives the
// exact rate for every resolution a scheduler can state, and the default
// 1e-12 still reports exactly 1000000000000.
uint64_t ticksPerSecondOf(double secondsPerTick)
{
    if (!(secondsPerTick > 0))
        return 0;
    const double v = 1.0 / secondsPerTick + 0.5;
    if (!(v < 18446744073709551616.0))
        return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

// The trace and report operations of the debugger-access objects, over the
// host's report handler.
class XOBAReportAdapter : public XOBAReportHandler {
public:
    int verbosityLimit() override
    {
        return pyx_has_report_handler() ? pyx_get_curr_report_handler()->get_verbosity() : 0;
    }
    void verbose(int level, const char* componentId, const char* source, int line, const char* text) override
    {
        if (pyx_has_report_handler())
            pyx_get_curr_report_handler()->report_info_verb(level, componentId, source, line, "%s", text);
    }
    void warning(const char* messageId, const char* source, int line, const char* text) override
    {
        if (pyx_has_report_handler())
            pyx_get_curr_report_handler()->report_warning(messageId, source, line, "%s", text);
    }
    void error(const char* messageId, const char* source, int line, const char* text) override
    {
        if (pyx_has_report_handler())
            pyx_get_curr_report_handler()->report_error(messageId, source, line, "%s", text);
    }
};

XOBAReportAdapter s_xobaReportAdapter;

} // namespace

uint32_t SimulationEngine::ResetXOBAEvent::execute()
{
    engine->resetSimulation();
    return 0;
}

// ---------------------------------------------------------------- context

SimulationContext::SimulationContext() : m_interfaceRegistry("pyx::SimulationContext::m_interfaceRegistry") {}
SimulationContext::~SimulationContext() = default;
vq::ComponentWithPorts* SimulationContext::getSimulationEngine() { return engine; }
mdlapi::CAInterface* SimulationContext::getGlobalInterface() { return &m_interfaceRegistry; }

// ---------------------------------------------------------------- link for the debugger-access objects

class SimulationEngine::EngineLink : public XOBAEngineLink {
public:
    explicit EngineLink(SimulationEngine& e) : engine(e) {}
    std::string componentName() override { return engine.getName(); }
    mdlapi::XOBABroker& engineBroker() override { return engine; }
    mdlapi::XOBASimulation& engineSimulation() override { return engine; }
    mdlapi::CAInterface* obtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return engine.ObtainInterface(ifName, minRev, actualRev);
    }
    void releaseImpl() override { engine.ReleaseImpl(); }
    void addErrorCallbackObject(mdlapi::XOBAErrorCallback* cb) override { engine.AddErrorCallbackObject(cb); }
    // Through the simulation object's own operation, with its trace.
    void addSimulationCallbackObject(mdlapi::XOBASimulationCallback* cb, const char* flags) override
    {
        engine.m_xobaSimulation.AddCallbackObject(cb, flags);
    }
    void addSimulationClient() override { engine.addSimulationClient(); }
    void requestShutdown() override { engine.requestShutdown(); }
    // Every simulation parameter, as the engine's parameter service lists and sets them.
    std::vector<mdlapi::XOBAParameterInfo_t> parameterInfos() override { return engine.getParameterInfos(); }
    // A debugger's factory sets them from its own thread; setting one runs
    // model code (a subsystem's parameter, a plug-in's load) and changes the
    // engine's tables, which are the simulation thread's. It is deferred
    // there as a debugger's register access is (run at once when the
    // simulation is held); a parameter the engine cannot take now (ending,
    // stopping) is reported not set.
    bool setParameter(const std::string& name, const std::string& value) override
    {
        if (engine.isSynchronousThread())
            return engine.setParameter(name, value);
        struct SetParameter : vq::Runnable {
            SimulationEngine& engine;
            const std::string& name;
            const std::string& value;
            bool set = false;
            SetParameter(SimulationEngine& e, const std::string& n, const std::string& v) : engine(e), name(n), value(v)
            {}
            mdlapi::XOBAReturn_t run() override
            {
                set = engine.setParameter(name, value);
                return mdlapi::XOBA_STATUS_OK;
            }
        } work(engine, name, value);
        return engine.xobaExecPortRunRunnable(work) == mdlapi::XOBA_STATUS_OK && work.set;
    }
    mdlapi::CAInterfaceRegistryIF* simulationInterfaceRegistry() override
    {
        return &engine.m_xobaSimulationInterfaceRegistry;
    }
    void registerSynchronousThread(std::thread::id thread) override { engine.registerSynchronousThread(thread); }
    XOBATargetManager& targetManager() override { return engine.m_targetManager; }

private:
    SimulationEngine& engine;
};

// ---------------------------------------------------------------- scheduler callback

const char* SimulationEngine::SchedulerCallback::getName() { return engine.runControl.queueText(); }

void SimulationEngine::SchedulerCallback::schedulerCallback()
{
    ENGINE_TRACE("schedulerCallback()");
    engine.processDebug();
}

// ---------------------------------------------------------------- create, instance, destroy

void SimulationEngine::create(const std::string& name, pyx_simcontrol_if* simcontrol)
{
    ENGINE_TRACE("create('%s', %p)", name.c_str(), static_cast<void*>(simcontrol));
    if (s_engine)
        return;
    static SimulationEngine engine(name, simcontrol);
}

SimulationEngine* SimulationEngine::instance()
{
    if (!s_engine) {
        std::cerr << "Fatal: " << PYX_ID_INITIALIZE_NOT_CALLED << std::endl;
        vq::exit_process(1);
    }
    return s_engine;
}

SimulationEngine* SimulationEngine::instanceOrNull() { return s_engine; }

void SimulationEngine::destroy()
{
    SimulationEngine* e = s_engine.load();
    if (!e || !e->m_subsystems.empty())
        return;
    destroy(true);
}

void SimulationEngine::destroy(bool)
{
    SimulationEngine* e = s_engine.load();
    // Once released, the host (and its report handler) may be gone: a
    // later call returns before it traces.
    if (!e || e->m_destroyed)
        return;
    ENGINE_TRACE("destroy()");
    e->m_destroyed = true;
    e->destructSimulationEngine(false);
}

SimulationEngine::SimulationEngine(const std::string& name, pyx_simcontrol_if* simcontrol)
    : vq::ComponentWithPorts(name), componentRegistry(&simulationContext.m_interfaceRegistry),
      m_xobaSimulationInterfaceRegistry("pyx::SimulationEngine::m_xobaSimulationInterfaceRegistry"),
      m_yrbInterfaceRegistry("pyx::SimulationEngine::m_yrbInterfaceRegistry"),
      m_schedulerInterfaceRegistry("pyx::SimulationEngine::m_schedulerInterfaceRegistry"), m_simcontrol(simcontrol),
      debug(*this), m_tarvoGlobalInstance(std::make_unique<tarvo::r0main::TarvoGlobalInstance>()), tarvoServer(*this),
      runControl(*this, name), m_schedulerCallback(*this),
      m_validation(KVEnvironmentVariables::is_env_present_nothrow("ORRERY_VALIDATION")),
      m_targetManager(m_xobaMap, [this] { return getName(); }), engineLink(std::make_unique<EngineLink>(*this)),
      m_xobaSimulation(debug.m_simulationCallbacks, debug.simulationCallbacksMutex, debug.m_debugClients,
                       debug.debugClientsMutex, m_simShutdown, m_singleEVS, m_targetManager, *engineLink),
      m_xobaBroker(*engineLink), plugins(*this), systemTrace(*this), parameters(*this), limits(*this),
      statistics(*this), checkpoint(*this), listings(*this), loading(*this)
{
    s_engine = this;
    setXOBAEngineLink(engineLink.get());
    setXOBAReportHandler(&s_xobaReportAdapter);
    simulationContext.m_interfaceRegistry.RegisterInterface("vq.ComponentRegistry", 0, &componentRegistry);

    // The host-instruction counter of the statistics.
    initHostInstCount(&SimulationEngine::reportHostInstCount);
    ENGINE_TRACE("SimulationEngine('%s', %p)", name.c_str(), static_cast<void*>(simcontrol));

    // An engine without a scheduler cannot run anything.
    simulationContext.engine = this;
    mdlapi::CAInterface* sched = simcontrol ? simcontrol->scheduler_interface() : nullptr;
    if (!sched) {
        report(Kind::Error, PYX_ID_GET_SCHEDULER, __LINE__, "%s: null pointer returned", name.c_str());
        vq::exit_process(1);
    }
    m_scheduler = static_cast<vq::v1_scheduler::SchedulerInterfaceForComponents*>(
        sched->ObtainInterface(vq::v1_scheduler::SchedulerInterfaceForComponents::IFNAME(), 1, nullptr));
    if (!m_scheduler) {
        report(Kind::Error, PYX_ID_GET_SCHEDULER, __LINE__, "%s: %s:%u: interface not found", name.c_str(),
               "vq.SchedulerInterfaceForComponents", 1u);
        vq::exit_process(1);
    }

    // The named components and the interfaces they offer.
    componentRegistry.registerComponent("scheduler", &m_schedulerInterfaceRegistry);
    componentRegistry.registerComponent("xobaSimulation", &m_xobaSimulationInterfaceRegistry);
    componentRegistry.registerComponent("yrbRegistry", &m_yrbInterfaceRegistry);
    m_schedulerInterfaceRegistry.RegisterInterface("vq.SchedulerInterfaceForComponents", 1, m_scheduler);
    m_xobaSimulationInterfaceRegistry.RegisterInterface("mdlapi.XOBASimulation2", 0,
                                                        static_cast<mdlapi::XOBASimulation*>(this));
    m_xobaSimulationInterfaceRegistry.RegisterInterface("mdlapi.XOBABroker2", 0,
                                                        static_cast<mdlapi::XOBABroker*>(this));
    m_xobaSimulationInterfaceRegistry.RegisterInterface("vq.CATarvoInterface", 0,
                                                        static_cast<vq::CATarvoInterface*>(this));
    simulationContext.m_interfaceRegistry.RegisterInterface("vq.CATarvoInterface", 0,
                                                            static_cast<vq::CATarvoInterface*>(this));
    checkpoint.createEngineCheckpoint();

    // The host reports through the engine; the control ports.
    m_simcontrol->add_simcallback(this);
    m_debugTargetController.attach(m_simcontrol, [this] { return m_subsystems.size(); });
    bindMethods();
    publishPeerPort("xobaExec", &xobaExecPort);
    publishPeerPort("simExec", &simExecPort);

    std::string proxying;
    if (KVEnvironmentVariables::get_env_default("KV_PYX_DISABLE_XOBA_PROXYING", proxying, true)) {
        const bool disable = vq::parse_bool_word(proxying, nullptr);
        m_marshalling = !disable;
        if (disable)
            report(Kind::Warning, PYX_ID_DISABLE_THREAD_MARSHALLING, __LINE__, "%s",
                   "Marshalling Tarvo and XOBA function calls onto the simulation thread is globally\n"
                   "disabled because KV_PYX_DISABLE_XOBA_PROXYING is set to 1.\n"
                   "This is only safe when calling Tarvo or XOBA functions from threads which are\n"
                   "inherently synchronized with the simulation thread (e.g. while the simulation\n"
                   "thread is blocked by a surrounding tool).\n"
                   "Calling Tarvo or XOBA functions from threads without any additional\n"
                   "synchronization will lead to random crashes or other misbehavior.\n"
                   "The intended way is to not set this environment variable and instead declare\n"
                   "each thread that is inherently synchronous with the simulation thread by\n"
                   "calling pyx_register_synchronous_thread(). For these threads the marshalling is\n"
                   "then disabled.");
    }
    // The creating thread is a synchronous thread already (run control).
    // Read before the Tarvo set-up: a server started there already delivers
    // through the engine.
    m_singleThreaded = KVEnvironmentVariables::is_env_present_nothrow("HALDOR_VALIDATION_DSO_SINGLE_THREADED");
    initializeTarvo();
}

SimulationEngine::~SimulationEngine()
{
    runControl.releaseHost();
    if (!m_destroyed) {
        m_destroyed = true;
        if (s_engine)
            destructSimulationEngine(true);
    }
    // No call reaches the host here: at process exit it is gone already
    // (the end step, when it ran, took the engine's callbacks back).
    tarvoServer.endTarvo();
    processDebug(true);
    if (getXOBAEngineLink() == engineLink.get())
        setXOBAEngineLink(nullptr);
    if (getXOBAReportHandler() == &s_xobaReportAdapter)
        setXOBAReportHandler(nullptr);
    s_engine = nullptr;
    debug.releaseDebugObjects();
}

void SimulationEngine::reportHostInstCount(const std::string& text)
{
    report(Kind::Warning, "initHostInstCount", __LINE__, "%s", text.c_str());
}

void SimulationEngine::destructSimulationEngine(bool fromDestructor)
{
    if (!fromDestructor) {
        ENGINE_TRACE("destructSimulationEngine()");
        stopTimeoutThreadEnd();
        end();
    } else {
        stopTimeoutThreadEnd();
        endCpuTimeLimits(true);
    }
    deletePlugins(fromDestructor);
    m_targetManager.releaseTargets();
    checkpoint.releaseEngineCheckpoint();
}

// ---------------------------------------------------------------- interfaces

mdlapi::CAInterface* SimulationEngine::ObtainInterface(const char* name, uint32_t revision, uint32_t* actualRevision)
{
    ENGINE_TRACE("ObtainInterface()");
    if (!name || !*name)
        return nullptr;
    return m_xobaSimulationInterfaceRegistry.ObtainInterface(name, revision, actualRevision);
}

tarvo::r0main::TarvoConnectionInterface* SimulationEngine::getTarvoConnectionInterface()
{
    return m_tarvoGlobalInstance.get();
}

void SimulationEngine::deliverMessage(tarvo::r0main::TarvoInterface* receiver, uint64_t arg, const uint64_t* message)
{
    tarvo::r0main::TarvoGlobalInstance::DefaultTarvoProxyInterface direct;
    const uint64_t first = message ? message[0] : 0;
    const uint64_t words = first & ((uint64_t{1} << 48) - 1);
    // A response only wakes its waiter or goes out on its channel: nothing of
    // the simulation runs, and a simulation thread waiting for it (a call to
    // a function served on another thread) must not wait for itself. But it
    // is a message of the connection that sent it: handed over while that
    // connection's earlier messages still wait in the queue (a write sent
    // just before the answer to a synchronous event), the waiting
    // instruction would go on before them and compute with the old value,
    // and the write would then overwrite its result. Such an answer is
    // queued behind them; served in turn, it ends the wait.
    const bool response = message && (first >> 56) == tarvo::r0main::u64json::kResponseKind;
    const bool forEngine = !response && m_ended && arg == 1;
    const bool atOnce = isSynchronousThread() || !m_marshalling || m_singleThreaded;
    std::shared_ptr<tarvo::r0main::TarvoQueuedBytes> account;
    if (response && !atOnce)
        account = tarvo::r0main::currentQueuedBytes();
    const bool answerWaits = account && runControl.answerWaitsForItsConnection(account);
    if (!forEngine && !answerWaits && (response || atOnce)) {
        direct.deliverMessage(receiver, arg, message);
        if (response)
            runControl.wakeQueueWait();
        return;
    }
    // Only a framed message (0xE tag, length in the low 48 bits, within what
    // a transport carries) is copied; anything else would be an event with
    // no words, or a copy past the caller's buffer.
    constexpr uint64_t kMaxWords = tarvo::impl::kTarvoMaxMessageBytes / sizeof(uint64_t);
    if (!message || (first >> 60) != 0xE || words == 0 || words > kMaxWords) {
        report(Kind::Warning, getName().c_str(), __LINE__,
               "deliverMessage(): refused a message that is not a framed Tarvo message (error 0x%x)",
               static_cast<unsigned>(tarvo::r0main::E_data_size_error));
        return;
    }
    auto* event = new TarvoMessageAsyncEvent(receiver, message, static_cast<size_t>(words));
    event->router = m_tarvoGlobalInstance.get();
    // After the end step the engine's own delegates would reach a host that
    // may be gone: its instance refuses what comes, on every thread.
    if (forEngine) {
        event->reject();
        return;
    }
    uint64_t caller = 0;
    const EventReach reach = event->reach(caller);
    if (caller != 0)
        event->noteCaller(m_tarvoGlobalInstance.get(), caller);
    runControl.postMessage(event, reach, caller);
}

tarvo::r0main::TarvoErrorCode SimulationEngine::processAsyncMessages(bool wait) { return processPendingMessages(wait); }

void SimulationEngine::Release(bool shutdown) { m_xobaSimulation.Release(shutdown); }
void SimulationEngine::AddCallbackObject(mdlapi::XOBASimulationCallback* cb) { m_xobaSimulation.AddCallbackObject(cb); }
void SimulationEngine::RemoveCallbackObject(mdlapi::XOBASimulationCallback* cb)
{
    m_xobaSimulation.RemoveCallbackObject(cb);
}
mdlapi::XOBAReturn_t SimulationEngine::GetTargetInfos(uint32_t startIndex, uint32_t desired,
                                                      mdlapi::XOBATargetInfo_t* infos, uint32_t* actual)
{
    return m_xobaSimulation.GetTargetInfos(startIndex, desired, infos, actual);
}
mdlapi::CAInterface* SimulationEngine::GetTarget(uint32_t id) { return m_xobaSimulation.GetTarget(id); }

void SimulationEngine::Release() { m_xobaBroker.Release(); }
mdlapi::XOBAReturn_t SimulationEngine::GetSimulationFactories(uint32_t startIndex, uint32_t desired,
                                                              mdlapi::XOBASimulationFactory** factories,
                                                              uint32_t* actual)
{
    return m_xobaBroker.GetSimulationFactories(startIndex, desired, factories, actual);
}
mdlapi::XOBAReturn_t SimulationEngine::GetSimulationInfos(uint32_t startIndex, uint32_t desired,
                                                          mdlapi::XOBASimulationInfo_t* infos, uint32_t* actual)
{
    return m_xobaBroker.GetSimulationInfos(startIndex, desired, infos, actual);
}
mdlapi::XOBASimulation* SimulationEngine::SelectSimulation(uint32_t id, mdlapi::XOBAErrorCallback* errorCallbackObj,
                                                           mdlapi::XOBASimulationCallback* simulationCallbackObj,
                                                           const char* flags)
{
    return m_xobaBroker.SelectSimulation(id, errorCallbackObj, simulationCallbackObj, flags);
}

void SimulationEngine::ReleaseImpl()
{
    ENGINE_TRACE("ReleaseImpl()");
    debug.releaseClients();
}

// ---------------------------------------------------------------- small operations

int SimulationEngine::getSimulationTime(uint64_t* ticks, uint64_t* ticksPerSecond, bool* running)
{
    if (ticks)
        *ticks = m_scheduler->getCurrentSimulatedTime(static_cast<vq::v1_scheduler::Tag<unsigned long>*>(nullptr));
    if (ticksPerSecond)
        *ticksPerSecond = ticksPerSecondOf(m_scheduler->getSecondsPerTick());
    if (running)
        *running = m_simcontrol->simulation_running();
    return 0;
}

bool SimulationEngine::isSimulationRunning() { return runControl.hostSimulationRunning(); }

int SimulationEngine::runSimulation()
{
    m_simcontrol->run();
    return 0;
}

int SimulationEngine::stopSimulationRun()
{
    m_simcontrol->stop();
    return 0;
}

// A debugger's release or a Tarvo client's shutdown comes on its own thread,
// while the simulation thread runs models: the subsystems' interrupt (model
// code) and the host's end request run on the simulation thread only, so
// the stop is posted there, as the limit and signal threads post theirs (at
// once on the simulation thread itself).
bool SimulationEngine::addHostSchedulerCallback(vq::v1_scheduler::SchedulerCallback* cb)
{
    return runControl.addHostCallback(cb);
}

int SimulationEngine::requestShutdown()
{
    if (m_stopRequested)
        return 0;
    runStopOnSimulationThread([this] { requestStop(); });
    return 0;
}

bool SimulationEngine::forwardToTargetList(mdlapi::XOBATargetInfo_t* info, mdlapi::XOBA* xoba, bool callerOwned)
{
    return m_targetManager.registerTarget(info, xoba, callerOwned);
}

// ---------------------------------------------------------------- registration

void SimulationEngine::registerSubsystem(ExportedVirtualSubsystem* evs)
{
    if (!evs)
        return;
    const std::string name = evs->getName();
    ENGINE_TRACE("registerSubsystem(): evsPtr->getName()='%s'", name.c_str());
    if (m_subsystems.count(name)) {
        report(Kind::Error, PYX_ID_EVS_EXISTS, __LINE__, "'%s'", name.c_str());
        return;
    }
    if (m_singleEVS && !m_subsystems.empty()) {
        report(Kind::Error, PYX_ID_EVS_EXISTS, __LINE__,
               "pyx::pyx_set_single_evs() called but multiple EVSes are attempting to be registered.(%s)",
               name.c_str());
        return;
    }
    if (m_subsystems.empty())
        printBanner(std::cout);
    m_subsystems[name] = evs;

    const uint32_t count = evs->getTargetCount();
    for (uint32_t i = 0; i < count; ++i) {
        vq::TargetInfo* entry = evs->getTarget(i);
        if (!entry || !entry->targetInfo)
            continue;
        auto* info = new mdlapi::XOBATargetInfo_t;
        std::memset(static_cast<void*>(info), 0, sizeof *info);
        std::memcpy(static_cast<void*>(info), entry->targetInfo, sizeof *info);
        const std::string instance = entry->instancePath.empty() ? name : name + "." + entry->instancePath;
        std::memset(info->instanceName, 0, sizeof info->instanceName);
        std::strncpy(info->instanceName, instance.c_str(), sizeof info->instanceName - 1);
        const std::string system = "Quarn:" + getName();
        std::memset(info->systemName, 0, sizeof info->systemName);
        std::strncpy(info->systemName, system.c_str(), sizeof info->systemName - 1);
        m_targetManager.registerTarget(info, nullptr, false);
    }
}

void SimulationEngine::unregisterSubsystem(ExportedVirtualSubsystem* evs)
{
    if (!evs)
        return;
    const std::string name = evs->getName();
    ENGINE_TRACE("unregisterSubsystem(): evsPtr->getName()='%s'", name.c_str());
    // Only the registered wrapper runs the end step and removes the name:
    // otherwise the destruction of a wrapper that was refused as a duplicate
    // name would end the simulation and take the registered one out of the
    // table.
    auto it = m_subsystems.find(name);
    if (it == m_subsystems.end() || it->second != evs)
        return;
    end();
    m_subsystems.erase(name);
}

// ---------------------------------------------------------------- connect

// Not every wrapper handed over takes part: one
// refused at registration (a duplicate name) would count twice toward "the
// last subsystem" and run a second platform under one name. It takes no
// part in the steps.
bool SimulationEngine::isRegistered(ExportedVirtualSubsystem* evs) const
{
    auto it = m_subsystems.find(evs->getName());
    return it != m_subsystems.end() && it->second == evs;
}

void SimulationEngine::connect(ExportedVirtualSubsystem* evs)
{
    ENGINE_TRACE("connect()");
    if (!m_subsystems.empty())
        connect_impl(evs);
    else
        connect_impl();
}

void SimulationEngine::connect_begin()
{
    ENGINE_TRACE("connect_begin()");
    loadPlugins();
    if (instantiatePlugins()) {
        notifySimPhase(TARVO_SIM_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE);
        notifySimPhase(TARVO_SIM_PHASE_INSTANTIATE_ENTER);
        notifySimPhase(TARVO_SIM_PHASE_INSTANTIATE);
    } else if (!m_stopRequested) {
        stopSimulation();
    }
}

void SimulationEngine::connect_impl()
{
    ENGINE_TRACE("connect_impl()");
    runControl.connectThreadCheck(
        "connect_impl():simulation started in a thread different from where pyx_initialize() was called");
    if (m_connected)
        return;
    m_connected = true;
    connect_begin();
    for (auto& [name, evs] : m_subsystems)
        if (!m_stopRequested)
            evs->instantiate();
    notifySimPhase(TARVO_SIM_PHASE_INSTANTIATE_LEAVE);
    endInstantiation();
    for (auto& [name, evs] : m_subsystems)
        if (!m_stopRequested)
            evs->configure();
    notifySimPhase(TARVO_SIM_PHASE_INIT_ENTER);
    notifySimPhase(TARVO_SIM_PHASE_INIT);
    for (auto& [name, evs] : m_subsystems)
        if (!m_stopRequested)
            evs->init();
    notifySimPhase(TARVO_SIM_PHASE_INIT_LEAVE);
    for (auto& [name, evs] : m_subsystems)
        if (!m_stopRequested)
            evs->interconnect();
    for (auto& [name, evs] : m_subsystems)
        if (!m_stopRequested)
            evs->populateXobaMap();
    connect_end();
}

void SimulationEngine::connect_impl(ExportedVirtualSubsystem* evs)
{
    runControl.connectThreadCheck(
        "connect_impl(): simulation started in a thread different from where pyx_initialize() was called");
    if (!m_connected) {
        m_connected = true;
        connect_begin();
    }
    if (!evs || !isRegistered(evs))
        return;
    ENGINE_TRACE("connect_impl(%s)", evs->getName().c_str());
    ++m_connectCount;
    const bool last = m_connectCount == m_subsystems.size();
    if (!m_stopRequested)
        evs->instantiate();
    if (last) {
        notifySimPhase(TARVO_SIM_PHASE_INSTANTIATE_LEAVE);
        endInstantiation();
    }
    if (!m_stopRequested)
        evs->configure();
    // The init-enter and init notices follow the first subsystem's
    // configure: with several subsystems they come before instantiate-leave.
    if (m_connectCount == 1) {
        notifySimPhase(TARVO_SIM_PHASE_INIT_ENTER);
        notifySimPhase(TARVO_SIM_PHASE_INIT);
    }
    if (!m_stopRequested)
        evs->init();
    if (last)
        notifySimPhase(TARVO_SIM_PHASE_INIT_LEAVE);
    if (!m_stopRequested)
        evs->interconnect();
    if (!m_stopRequested)
        evs->populateXobaMap();
    if (last)
        connect_end();
}

// The Tarvo simulation service withdraws its instantiation functions here.
void SimulationEngine::endInstantiation()
{
    if (tarvoServices)
        tarvoServices->setSimulationInstantiated();
}

void SimulationEngine::connect_end()
{
    ENGINE_TRACE("connect_end()");
    notifySimPhase(TARVO_SIM_PHASE_BEFORE_END_OF_ELABORATION);
    // The parameter log has no open step: write() puts out what was logged
    // (to ORRERY_LOGPARAMS_FILE or standard output) when logging is on.
    ParamsLogger::instance().write();
}

void SimulationEngine::notifySimPhase(uint32_t phase)
{
    if (tarvoServices)
        tarvoServices->notifySimPhase(phase);
}

// ---------------------------------------------------------------- init

void SimulationEngine::init()
{
    ENGINE_TRACE("init()");
    if (m_initDone)
        return;
    m_initDone = true;
    std::vector<const ComponentInterfaceMap*> maps;
    for (auto& [name, evs] : m_subsystems)
        maps.push_back(&evs->getXobaMap());
    m_targetManager.init(maps);
    initTrace();
    tarvoServer.registerComponentTarvo();
    if (!registerPlugins()) {
        if (!m_stopRequested)
            stopSimulation();
        return;
    }
    initDebug();
    notifySimPhase(TARVO_SIM_PHASE_END_OF_ELABORATION);
    if (listings.runListings() && !m_stopRequested)
        stopSimulation();
}

// ---------------------------------------------------------------- reset and start

void SimulationEngine::reset(ExportedVirtualSubsystem* evs)
{
    ENGINE_TRACE("reset()");
    if (m_subsystems.empty()) {
        ENGINE_TRACE("reset_impl()");
        if (m_resetDone)
            return;
        m_resetDone = true;
        initialReset();
        runControl.start();
        return;
    }
    reset_impl(evs);
}

void SimulationEngine::reset_impl(ExportedVirtualSubsystem* evs)
{
    ENGINE_TRACE("reset_impl(%p)", static_cast<void*>(evs));
    if (!m_resetDone) {
        m_resetDone = true;
        initialReset();
    }
    if (!evs || !isRegistered(evs))
        return;
    ++m_resetCount;
    if (!m_stopRequested)
        evs->reset();
    if (m_resetCount == m_subsystems.size())
        runControl.start();
}

void SimulationEngine::initialReset()
{
    if (!m_subsystems.empty()) {
        using Ticks = vq::v1_scheduler::Tag<unsigned long>*;
        ENGINE_TRACE("reset(): getGlobalQuantum()=%lu",
                     static_cast<unsigned long>(m_scheduler->getGlobalQuantum(static_cast<Ticks>(nullptr))));
        ENGINE_TRACE("reset(): getMinSyncLatency()=%lu",
                     static_cast<unsigned long>(m_scheduler->getMinSyncLatency(static_cast<Ticks>(nullptr))));
    }
    notifySimPhase(TARVO_SIM_PHASE_INITIAL_RESET_ENTER);
    notifySimPhase(TARVO_SIM_PHASE_INITIAL_RESET);
}

// ---------------------------------------------------------------- end

void SimulationEngine::end()
{
    ENGINE_TRACE("end() (threadId=%s)", threadIdText(std::this_thread::get_id()).c_str());
    if (m_ended)
        return;
    m_ended = true;
    // From here on only this thread reaches the host, and no wake-up of
    // another thread is still inside it when end() returns.
    runControl.releaseHost();
    notifySimPhase(TARVO_SIM_PHASE_END_OF_SIMULATION);
    if (!xobaExecPort.callbackModeChangeStop.isUnbound())
        xobaExecPort.callbackModeChangeStop();
    simExecPortSimShutdown();
    if (!m_stopRequested)
        stopSimulation();
    m_simcontrol->remove_simcallback(this);
    m_scheduler->removeCallback(&m_schedulerCallback);
    // The host may be gone before the stop-timeout thread is joined.
    m_debugTargetController.attach(nullptr, {});
    collectStatistics();
    endCpuTimeLimits(false);
    endDebug();
    tarvoServer.endComponentTarvo();
    listings.dumpMemory();
    if (checkpoint.saveRequested())
        saveCheckpoints();
    for (auto& [name, evs] : m_subsystems)
        evs->disconnect();
    notifySimPhase(TARVO_SIM_PHASE_TERMINATE_ENTER);
    notifySimPhase(TARVO_SIM_PHASE_TERMINATE);
    releasePlugins();
    endTrace();
    for (auto& [name, evs] : m_subsystems)
        evs->terminate();
    notifySimPhase(TARVO_SIM_PHASE_TERMINATE_LEAVE);
    printStatistics();
    vq::Registry::releaseRegistry(&simulationContext);
    // No waiter is left waiting for events nothing will process any more.
    processDebug(true);
}

// ---------------------------------------------------------------- run control

bool SimulationEngine::stopSimulation()
{
    m_stopRequested = true;
    for (auto& [name, evs] : m_subsystems)
        evs->interrupt();
    return m_simcontrol->end_simulation();
}

void SimulationEngine::requestStop()
{
    if (m_stopRequested)
        return;
    stopSimulation();
}

mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortRun()
{
    ENGINE_TRACE("xobaExecPortRun()");
    m_debugTargetController.broadcastRun();
    return mdlapi::XOBA_STATUS_OK;
}

void SimulationEngine::message(const std::string& text, int severity)
{
    ENGINE_TRACE("message('%s')", getName().c_str());
    pyx_report_handler_if* h = m_simcontrol->get_report_handler();
    const bool muted = m_singleEVS && m_componentMessage;
    const std::string name = getName();
    const char* word = nullptr;
    if (h) {
        switch (severity) {
        case 2:
            h->report_info_verb(muted ? 0 : 500, name.c_str(), "(unknown)", 0, "%s", text.c_str());
            break;
        case 0:
            h->report_warning(name.c_str(), "(unknown)", 0, "%s", text.c_str());
            break;
        case -1:
            h->report_error(name.c_str(), "(unknown)", 0, "%s", text.c_str());
            break;
        case -2:
            h->report_fatal(name.c_str(), "(unknown)", 0, "%s", text.c_str());
            break;
        default:
            if (muted)
                h->report_info_verb(0, name.c_str(), "(unknown)", 0, "%s", text.c_str());
            else
                h->report_info(name.c_str(), "(unknown)", 0, "%s", text.c_str());
            break;
        }
    }
    switch (severity) {
    case 2:
        word = "DEBUG";
        break;
    case 1:
        word = "INFO";
        break;
    case 0:
        word = "WARNING";
        break;
    case -1:
        word = "ERROR";
        break;
    case -2:
        word = "FATAL ERROR";
        break;
    default:
        break;
    }
    if (severity == -1 || severity == -2) {
        ++m_errorCount;
        const std::string full = std::string(word) + ": " + text;
        const std::vector<mdlapi::XOBAErrorCallback*> copy = debug.errorCallbacks();
        for (mdlapi::XOBAErrorCallback* cb : copy)
            if (cb)
                cb->Error(2, 12, 0, full.c_str());
    }
    // Tarvo's log source names the fatal level FATAL_ERROR.
    if (m_tarvoGlobalInstance)
        m_tarvoGlobalInstance->logMessage(text, severity == -2 ? "FATAL_ERROR" : word ? word : "INFO");
    if (severity == -2 && !m_stopRequested)
        stopSimulation();
}

tarvo::r0main::TarvoErrorCode SimulationEngine::messageFromTarvo(const std::string& text, const std::string& word)
{
    static const std::pair<const char*, int> kWords[] = {
        {"DEBUG", 2}, {"INFO", 1}, {"WARNING", 0}, {"ERROR", -1}, {"FATAL_ERROR", -2}};
    for (const auto& [w, severity] : kWords) {
        if (word == w) {
            message(text, severity);
            return tarvo::r0main::E_ok;
        }
    }
    return tarvo::r0main::E_unsupported_argument_value;
}

tarvo::r0main::TarvoErrorCode SimulationEngine::resetFromTarvo(uint64_t firstArgument)
{
    if (!(firstArgument & 1) && !m_singleEVS)
        return tarvo::r0main::E_full_reset_not_supported;
    if (m_simcontrol->simulation_running())
        return tarvo::r0main::E_simulation_running;
    resetSimulation();
    return tarvo::r0main::E_ok;
}

void SimulationEngine::resetSimulation()
{
    const bool wasStarted = runControl.exchangeSimulationStarted(false);
    notifySimPhase(TARVO_SIM_PHASE_RESET_ENTER);
    notifySimPhase(TARVO_SIM_PHASE_RESET);
    for (auto& [name, evs] : m_subsystems)
        if (!m_stopRequested)
            evs->reset();
    notifySimPhase(TARVO_SIM_PHASE_RESET_LEAVE);
    // The simulation is not marked started here in every case: a reset
    // before the start step (a Tarvo client may ask for one during
    // elaboration) would let debugger runnables run at once before
    // the platform has started. A reset leaves the started state as it was.
    runControl.setSimulationStarted(wasStarted);
    if (!xobaExecPort.callbackReset.isUnbound())
        xobaExecPort.callbackReset(0);
}

void SimulationEngine::bindMethods()
{
    ENGINE_TRACE("bindMethods()");
    using E = SimulationEngine;
    xobaExecPort.run.addBinding(vq::Binding(this, &E::xobaExecPortRun));
    xobaExecPort.stepCycle.addBinding(vq::Binding(this, &E::xobaExecPortStepCycle));
    xobaExecPort.stop.addBinding(vq::Binding(this, &E::xobaExecPortStop));
    xobaExecPort.reset.addBinding(vq::Binding(this, &E::xobaExecPortReset));
    xobaExecPort.getSystemProperty.addBinding(vq::Binding(this, &E::xobaExecPortGetSystemProperty));
    xobaExecPort.getTargetInfo.addBinding(vq::Binding(this, &E::xobaExecPortGetTargetInfo));
    xobaExecPort.getExecMode.addBinding(vq::Binding(this, &E::xobaExecPortGetExecMode));
    xobaExecPort.lockSimState.addBinding(vq::Binding(this, &E::xobaExecPortLockSimState));
    xobaExecPort.releaseSimState.addBinding(vq::Binding(this, &E::xobaExecPortReleaseSimState));
    xobaExecPort.runRunnable.addBinding(vq::Binding(this, &E::xobaExecPortRunRunnable));
    xobaExecPort.getProxyingOK.addBinding(vq::Binding(this, &E::xobaExecPortGetProxyingOK));
    simExecPort.stop.addBinding(vq::Binding(this, &E::simExecPortStop));
    simExecPort.stopAndFatalError.addBinding(vq::Binding(this, &E::simExecPortStopAndFatalError));
    simExecPort.simShutdown.addBinding(vq::Binding(this, &E::simExecPortSimShutdown));
    simExecPort.simMessage.addBinding(vq::Binding(this, &E::simExecPortSimMessage));
    simExecPort.simKilled.addBinding(vq::Binding(this, &E::simExecPortSimKilled));
    simExecPort.getGlobalInterface.addBinding(vq::Binding(this, &E::simExecPortGetGlobalInterface));
}

// Without a debugger the stop that follows ends the simulation
// (notify_stopped); with one it only suspends it.
void SimulationEngine::simExecPortStop()
{
    ENGINE_TRACE("simExecPortStop()");
    m_debugTargetController.requestStop(nullptr);
}

void SimulationEngine::simExecPortStopAndFatalError(const std::string& text)
{
    ENGINE_TRACE("simExecPortStop()");
    m_debugTargetController.requestStop(nullptr);
    report(Kind::Fatal, getName().c_str(), __LINE__, "%s", text.c_str());
}

void SimulationEngine::simExecPortSimShutdown()
{
    ENGINE_TRACE("simExecPortSimShutdown()");
    const XOBASimulationCallbackList copy = debug.simulationCallbacks();
    m_simShutdown = true;
    for (const XOBASimulationCallbackEntry& e : copy)
        if (e.simShutdown)
            e.callbackObj->simShutdown();
    if (!copy.empty())
        return;
    if (!m_stopRequested)
        stopSimulation();
}

void SimulationEngine::simExecPortSimMessage(const char* text)
{
    ENGINE_TRACE("simExecPortSimMessage()");
    const XOBASimulationCallbackList copy = debug.simulationCallbacks();
    for (const XOBASimulationCallbackEntry& e : copy)
        if (e.simMessage)
            e.callbackObj->simMessage(text);
    if (!copy.empty())
        return;
    const std::string t = text ? text : "";
    if (!xobaExecPort.callbackMessage.isUnbound())
        xobaExecPort.callbackMessage(t);
    else
        std::cout << "\n" << t << std::endl;
}

void SimulationEngine::simExecPortSimKilled()
{
    ENGINE_TRACE("simExecPortSimKilled()");
    const XOBASimulationCallbackList copy = debug.simulationCallbacks();
    for (const XOBASimulationCallbackEntry& e : copy)
        if (e.simKilled)
            e.callbackObj->simKilled();
    if (!m_stopRequested)
        stopSimulation();
}

mdlapi::CAInterface* SimulationEngine::simExecPortGetGlobalInterface()
{
    return &simulationContext.m_interfaceRegistry;
}

mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortStepCycle(unsigned long)
{
    ENGINE_TRACE("xobaExecPortStepCycle()");
    return mdlapi::XOBA_STATUS_CmdNotSupported;
}

// While the host is paused the targets execute nothing, so waiting for them
// to reach a debug point would go wrong: a run asked for just before (a
// step's) would begin after the stop was answered, the targets halt at their
// first boundary and it end again, so a debugger that saw the stop answered
// and the mode Stop would find the target running (its next step refused
// busy). Paused, the stop is complete at once and withdraws that run.
mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortStop()
{
    ENGINE_TRACE("xobaExecPortStop()");
    if (!m_debugTargetController.requestStop(nullptr) && !m_ended.load() && !runControl.hostSimulationRunning())
        m_debugTargetController.completeStopWhilePaused();
    return mdlapi::XOBA_STATUS_OK;
}

std::string SimulationEngine::xobaExecPortGetSystemProperty(const std::string&) { return std::string(); }

mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortGetTargetInfo(mdlapi::XOBA* xoba, mdlapi::XOBATargetInfo_t* info)
{
    return m_targetManager.xobaExecPortGetTargetInfo(xoba, info);
}

unsigned int SimulationEngine::xobaExecPortGetExecMode() { return runControl.hostSimulationRunning() ? 1 : 0; }

void* SimulationEngine::xobaExecPortLockSimState() { return nullptr; }

void SimulationEngine::xobaExecPortReleaseSimState(void*) {}

} // namespace pyx
