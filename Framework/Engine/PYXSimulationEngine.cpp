#include "Framework/Engine/PYXSimulationEngine.h"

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

namespace vq {
AsyncEvent::~AsyncEvent() = default;
}

// ---------------------------------------------------------------- waitable events

VQAsyncEvent::VQAsyncEvent(bool w) : waitable(w) { vq::Event::init(&done, false, false); }

VQAsyncEvent::~VQAsyncEvent() { vq::Event::destroy(&done); }

uint32_t VQAsyncEvent::run()
{
    if (!waitable) {
        uint32_t result = 0;
        if (state == Queued) {
            result = execute();
            state = Done;
        }
        delete this;
        return result;
    }
    std::unique_lock<std::mutex> l(mutex);
    if (state == Abandoned) {
        l.unlock();
        delete this;
        return 0;
    }
    const uint32_t result = execute();
    state = Done;
    // Signalled under the lock: the waiter may destroy the event as soon as
    // it has seen the state.
    vq::Event::signal(&done);
    return result;
}

void VQAsyncEvent::reject()
{
    if (!waitable) {
        delete this;
        return;
    }
    std::unique_lock<std::mutex> l(mutex);
    if (state == Abandoned) {
        l.unlock();
        delete this;
        return;
    }
    state = Rejected;
    vq::Event::signal(&done);
}

uint32_t VQAsyncEvent::wait(int32_t timeoutMs) { return wait(timeoutMs, nullptr); }

uint32_t VQAsyncEvent::wait(int32_t timeoutMs, uint32_t* finalState)
{
    if (!waitable)
        return 0;
    // The event's own wait loops over wake-ups until it is signalled or the
    // deadline passed; the state decides, never the wake-up alone.
    if (timeoutMs > 0)
        vq::Event::timedWait(&done, static_cast<uint32_t>(timeoutMs));
    else if (timeoutMs == 0)
        vq::Event::wait(&done);
    std::unique_lock<std::mutex> l(mutex);
    if (state == Done || state == Rejected) {
        if (finalState)
            *finalState = state;
        l.unlock();
        delete this;
        return 0;
    }
    state = Abandoned;
    return 1;
}

uint32_t VQRunnableXOBAEvent::execute()
{
    if (runnable)
        runnable->run();
    return 0;
}

namespace pyx {

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = "PYXSimulationEngine";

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

// Deliberate: the documented form truncates 1 / secondsPerTick, so a
// nanosecond resolution (1 / 1e-9 = 999999999.9999999 in doubles) reports
// 999999999 ticks per second. Rounding to the nearest whole count gives the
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

// A queued call that runs once and deletes itself.
class FunctionEvent : public vq::AsyncEvent {
public:
    explicit FunctionEvent(std::function<void()> fn) : m_fn(std::move(fn)) {}
    uint32_t run() override
    {
        m_fn();
        delete this;
        return 0;
    }
    void reject() override { delete this; }

private:
    std::function<void()> m_fn;
};

} // namespace

// ---------------------------------------------------------------- Tarvo messages

TarvoMessageAsyncEvent::TarvoMessageAsyncEvent(tarvo::r0main::TarvoInterface* r, const uint64_t* m, size_t words)
    : receiver(r)
{
    if (auto entry = tarvo::impl::currentDeliveryEntry(); entry && entry->getInterface() == r)
        receiverHold = std::move(entry);
    if (m && words) {
        message = new uint64_t[words];
        std::memcpy(message, m, words * sizeof *message);
        queuedBytes = tarvo::r0main::currentQueuedBytes();
        queuedByteCount = words * sizeof *message;
        if (queuedBytes)
            queuedBytes->add(queuedByteCount);
    }
}

TarvoMessageAsyncEvent::~TarvoMessageAsyncEvent()
{
    delete[] message;
    if (queuedBytes)
        queuedBytes->release(queuedByteCount);
}

uint32_t TarvoMessageAsyncEvent::run()
{
    if (receiver && message)
        receiver->tarvoHandleMessage(message);
    delete this;
    return 0;
}

// Nothing runs on the simulation thread any more (a stop was requested or
// the end step ran): a response still reaches its waiter or channel, as the
// default delivery would hand it over; a request is answered with an error
// so that its caller does not wait for an answer that never comes.
void TarvoMessageAsyncEvent::reject()
{
    namespace u = tarvo::r0main::u64json;
    if (receiver && message) {
        const unsigned kind = u::msb8(message[0]);
        if (kind == u::kResponseKind) {
            receiver->tarvoHandleMessage(message);
        } else if (kind == u::kRequestKind && router) {
            try {
                tarvo::r0main::TarvoReceivedRequest request(message);
                router->tarvoHandleMessage(
                    request.errorResponse(tarvo::r0main::E_operation_interrupted,
                                          "The simulation is ending: the request was not processed.", ""));
            } catch (const std::exception&) {
                // A malformed request has no caller to answer.
            }
        }
    }
    delete this;
}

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
    explicit EngineLink(SimulationEngine& e) : m_e(e) {}
    std::string componentName() override { return m_e.getName(); }
    mdlapi::XOBABroker& engineBroker() override { return m_e; }
    mdlapi::XOBASimulation& engineSimulation() override { return m_e; }
    mdlapi::CAInterface* obtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return m_e.ObtainInterface(ifName, minRev, actualRev);
    }
    void releaseImpl() override { m_e.ReleaseImpl(); }
    void addErrorCallbackObject(mdlapi::XOBAErrorCallback* cb) override { m_e.AddErrorCallbackObject(cb); }
    void addSimulationCallbackObject(mdlapi::XOBASimulationCallback* cb, const char* flags) override
    {
        if (!cb)
            return;
        std::lock_guard<std::mutex> l(m_e.m_simulationCallbacksMutex);
        m_e.m_simulationCallbacks.push_back(makeSimulationCallbackEntry(cb, flags));
    }
    void addSimulationClient() override { m_e.addSimulationClient(); }
    void requestShutdown() override { m_e.requestShutdown(); }
    // Every simulation parameter, as the engine's parameter service lists and sets them.
    std::vector<mdlapi::XOBAParameterInfo_t> parameterInfos() override { return m_e.getParameterInfos(); }
    bool setParameter(const std::string& name, const std::string& value) override
    {
        return m_e.setParameter(name, value);
    }
    mdlapi::CAInterfaceRegistryIF* simulationInterfaceRegistry() override
    {
        return &m_e.m_xobaSimulationInterfaceRegistry;
    }
    void registerSynchronousThread(std::thread::id thread) override { m_e.registerSynchronousThread(thread); }
    XOBATargetManager& targetManager() override { return m_e.m_targetManager; }

private:
    SimulationEngine& m_e;
};

// ---------------------------------------------------------------- scheduler callback

const char* SimulationEngine::SchedulerCallback::getName() { return m_engine.m_queueText.c_str(); }

void SimulationEngine::SchedulerCallback::schedulerCallback()
{
    ENGINE_TRACE("schedulerCallback()");
    m_engine.processDebug();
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
    : vq::ComponentWithPorts(name), m_componentRegistry(&m_context.m_interfaceRegistry),
      m_xobaSimulationInterfaceRegistry("pyx::SimulationEngine::m_xobaSimulationInterfaceRegistry"),
      m_yrbInterfaceRegistry("pyx::SimulationEngine::m_yrbInterfaceRegistry"),
      m_schedulerInterfaceRegistry("pyx::SimulationEngine::m_schedulerInterfaceRegistry"), m_simcontrol(simcontrol),
      m_tarvoGlobalInstance(std::make_unique<tarvo::r0main::TarvoGlobalInstance>()),
      m_simulationThread(std::this_thread::get_id()), m_queueText(name), m_schedulerCallback(*this),
      m_xobaLog(KVEnvironmentVariables::is_env_present_nothrow("VQ_ENABLE_XOBA_LOG")),
      m_validation(KVEnvironmentVariables::is_env_present_nothrow("ORRERY_VALIDATION")),
      m_targetManager(m_xobaMap, [this] { return getName(); }), m_link(std::make_unique<EngineLink>(*this)),
      m_xobaSimulation(m_simulationCallbacks, m_simulationCallbacksMutex, m_debugClients, m_debugClientsMutex,
                       m_simShutdown, m_singleEVS, m_targetManager, *m_link),
      m_xobaBroker(*m_link)
{
    s_engine = this;
    setXOBAEngineLink(m_link.get());
    setXOBAReportHandler(&s_xobaReportAdapter);
    m_context.m_interfaceRegistry.RegisterInterface("vq.ComponentRegistry", 0, &m_componentRegistry);
    m_synchronousThreads.push_back(m_simulationThread);

    // 2
    initHostInstCount(
        [](const std::string& text) { report(Kind::Error, "initHostInstCount", __LINE__, "%s", text.c_str()); });
    ENGINE_TRACE("SimulationEngine('%s', %p)", name.c_str(), static_cast<void*>(simcontrol));

    // 4, 5: an engine without a scheduler cannot run anything.
    m_context.engine = this;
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

    // 6
    m_componentRegistry.registerComponent("scheduler", &m_schedulerInterfaceRegistry);
    m_componentRegistry.registerComponent("xobaSimulation", &m_xobaSimulationInterfaceRegistry);
    m_componentRegistry.registerComponent("yrbRegistry", &m_yrbInterfaceRegistry);
    m_schedulerInterfaceRegistry.RegisterInterface("vq.SchedulerInterfaceForComponents", 1, m_scheduler);
    m_xobaSimulationInterfaceRegistry.RegisterInterface("mdlapi.XOBASimulation2", 0,
                                                        static_cast<mdlapi::XOBASimulation*>(this));
    m_xobaSimulationInterfaceRegistry.RegisterInterface("mdlapi.XOBABroker2", 0,
                                                        static_cast<mdlapi::XOBABroker*>(this));
    m_xobaSimulationInterfaceRegistry.RegisterInterface("vq.CATarvoInterface", 0,
                                                        static_cast<vq::CATarvoInterface*>(this));
    m_context.m_interfaceRegistry.RegisterInterface("vq.CATarvoInterface", 0, static_cast<vq::CATarvoInterface*>(this));
    // 7
    createEngineCheckpoint();

    // 8, 9
    m_simcontrol->add_simcallback(this);
    m_debugTargetController.attach(m_simcontrol, [this] { return m_subsystems.size(); });
    bindMethods();
    publishPeerPort("xobaExec", &m_xobaExecPort);
    publishPeerPort("simExec", &m_simExecPort);

    // 10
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
    // 11: the creating thread is in the list already (see above).
    // 13 (before 12: a server started there already delivers through the engine)
    m_singleThreaded = KVEnvironmentVariables::is_env_present_nothrow("HALDOR_VALIDATION_DSO_SINGLE_THREADED");
    // 12
    initializeTarvo();
}

SimulationEngine::~SimulationEngine()
{
    releaseHost();
    if (!m_destroyed) {
        m_destroyed = true;
        if (s_engine)
            destructSimulationEngine(true);
    }
    // No call reaches the host here: at process exit it is gone already
    // (the end step, when it ran, took the engine's callbacks back).
    endTarvo();
    processDebug(true);
    if (getXOBAEngineLink() == m_link.get())
        setXOBAEngineLink(nullptr);
    if (getXOBAReportHandler() == &s_xobaReportAdapter)
        setXOBAReportHandler(nullptr);
    s_engine = nullptr;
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
    if (m_checkpoint) {
        // Nobody may reach it through the registry once it is gone (the
        // Tarvo instance's delegates then find none).
        m_xobaSimulationInterfaceRegistry.UnregisterInterface(cp::CheckpointInterface::IFNAME());
        m_checkpoint.reset();
    }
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
    // a function served on another thread) must not wait for itself.
    const bool response = message && (first >> 56) == tarvo::r0main::u64json::kResponseKind;
    const bool forEngine = !response && m_ended && arg == 1;
    if (!forEngine && (response || isSynchronousThread() || !m_marshalling || m_singleThreaded)) {
        direct.deliverMessage(receiver, arg, message);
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
    if (forEngine)
        event->reject();
    else
        postEvent(event);
}

tarvo::r0main::TarvoErrorCode SimulationEngine::processAsyncMessages(bool wait) { return processPendingMessages(wait); }

tarvo::r0main::TarvoErrorCode SimulationEngine::processPendingMessages(bool wait)
{
    if (!isSynchronousThread())
        return tarvo::r0main::E_current_thread_does_not_have_a_message_queue;
    // Without marshalling, messages are delivered where they arrive and never
    // reach the queue: the letter's wait for a queued event would never end
    // (a hang). What there is is processed, and the answer says that this
    // thread has no queue to wait on.
    if (wait && (!m_marshalling || m_singleThreaded)) {
        processDebug();
        return tarvo::r0main::E_current_thread_does_not_have_a_message_queue;
    }
    if (wait) {
        // The letter waits until an event is queued; a response comes without
        // the queue (responses are handed over at once), so a caller waiting
        // for one would wait forever. Bounded: the caller looks again, and
        // keeps its own time-out.
        std::unique_lock<std::mutex> l(m_queueMutex);
        m_queueCondition.wait_for(l, std::chrono::milliseconds(10), [this] { return !m_queue.empty(); });
    }
    processDebug();
    return tarvo::r0main::E_ok;
}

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
    {
        std::lock_guard<std::mutex> l(m_simulationCallbacksMutex);
        m_simulationCallbacks.clear();
    }
    {
        std::lock_guard<std::mutex> l(m_errorCallbacksMutex);
        m_errorCallbacks.clear();
    }
    std::lock_guard<std::mutex> l(m_debugClientsMutex);
    m_debugClients = 0;
}

// ---------------------------------------------------------------- small operations

bool SimulationEngine::isSynchronousThread()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> l(m_syncThreadsMutex);
    return std::find(m_synchronousThreads.begin(), m_synchronousThreads.end(), self) != m_synchronousThreads.end();
}

void SimulationEngine::registerSynchronousThread(std::thread::id threadId)
{
    std::lock_guard<std::mutex> l(m_syncThreadsMutex);
    m_synchronousThreads.push_back(threadId);
}

bool SimulationEngine::mustDeferToSimulationThread()
{
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        // After the end step the host may be gone: not idle, and not asked.
        const bool idle = !m_ended && !m_stopRequested && m_resetDone && !hostSimulationRunning();
        if (idle)
            return false;
    }
    return !isSynchronousThread();
}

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

int SimulationEngine::requestShutdown()
{
    requestStop();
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
    // A wrapper refused as a duplicate name is not the registered one: it
    // neither ends the simulation nor removes the other.
    auto it = m_subsystems.find(name);
    if (it == m_subsystems.end() || it->second != evs)
        return;
    end();
    m_subsystems.erase(name);
}

// ---------------------------------------------------------------- connect

// A wrapper refused at registration (a duplicate name) takes no part in the
// steps: it would count twice and run a second platform under one name.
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

// The thread that starts the elaboration becomes the simulation thread. The
// letter only moves the simulation thread; it is also registered as
// synchronous, or its own calls would be marshalled onto itself and wait
// for themselves.
void SimulationEngine::connectThreadCheck(const char* text)
{
    const std::thread::id self = std::this_thread::get_id();
    if (self == m_simulationThread)
        return;
    ENGINE_TRACE("%s", text);
    m_simulationThread = self;
    if (!isSynchronousThread())
        registerSynchronousThread(self);
}

void SimulationEngine::connect_impl()
{
    ENGINE_TRACE("connect_impl()");
    connectThreadCheck(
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
    connectThreadCheck(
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
    // 4 and 5 after the first subsystem's configure: with several
    // subsystems they come before 3.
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
    if (m_tarvoServices)
        m_tarvoServices->setSimulationInstantiated();
}

void SimulationEngine::connect_end()
{
    ENGINE_TRACE("connect_end()");
    notifySimPhase(TARVO_SIM_PHASE_BEFORE_END_OF_ELABORATION);
    ParamsLogger::instance().write();
}

void SimulationEngine::notifySimPhase(uint32_t phase)
{
    if (m_tarvoServices)
        m_tarvoServices->notifySimPhase(phase);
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
    registerComponentTarvo();
    if (!registerPlugins()) {
        if (!m_stopRequested)
            stopSimulation();
        return;
    }
    initDebug();
    notifySimPhase(TARVO_SIM_PHASE_END_OF_ELABORATION);
    if (runListings() && !m_stopRequested)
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
        start();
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
        start();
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

void SimulationEngine::start()
{
    notifySimPhase(TARVO_SIM_PHASE_INITIAL_RESET_LEAVE);
    notifySimPhase(TARVO_SIM_PHASE_START_OF_SIMULATION);
    for (auto& [name, evs] : m_subsystems)
        if (!m_stopRequested)
            evs->loadPendingApplicationsAndData();
    if (!m_restoreDirectory.empty())
        restoreCheckpoints();
    applyBreakpoints();
    applyStartPCs();
    startDebug();
    // Runnables may run at once whenever the started simulation is stopped.
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        m_simulationStarted = true;
    }
    initCpuTimeLimits();
    initStatistics();
    if (m_debugEnabled && !m_runSimulation)
        return;
    if (m_cycleLimit != 0)
        startCycleLimitedRun();
    else
        xobaExecPortRun();
    if (!m_quiet && m_validation) {
        std::cout << "Simulation is started\n" << std::flush;
    }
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
    releaseHost();
    notifySimPhase(TARVO_SIM_PHASE_END_OF_SIMULATION);
    if (!m_xobaExecPort.callbackModeChangeStop.isUnbound())
        m_xobaExecPort.callbackModeChangeStop();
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
    endComponentTarvo();
    writeMemoryDumps();
    if (!m_saveDirectory.empty())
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
    vq::Registry::releaseRegistry(&m_context);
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

void SimulationEngine::notify_running()
{
    ENGINE_TRACE("notify_running()");
    // Waits for a runnable that runs at once on a debugger's thread.
    std::lock_guard<std::recursive_mutex> state(m_simStateMutex);
    if (!m_xobaExecPort.callbackModeChangeRun.isUnbound())
        m_xobaExecPort.callbackModeChangeRun();
    if (m_tarvoServices)
        m_tarvoServices->simulationTimeChanged();
}

void SimulationEngine::notify_stopped()
{
    ENGINE_TRACE("notify_stopped()");
    std::lock_guard<std::recursive_mutex> state(m_simStateMutex);
    if (!m_xobaExecPort.callbackModeChangeStop.isUnbound())
        m_xobaExecPort.callbackModeChangeStop();
    if (m_tarvoServices)
        m_tarvoServices->simulationTimeChanged();
    if (m_debugEnabled)
        return;
    {
        std::lock_guard<std::mutex> l(m_debugClientsMutex);
        if (m_debugClients != 0)
            return;
    }
    if (m_cycleLimit != 0) {
        pyx_report_handler_if* h = m_simcontrol->get_report_handler();
        if (h && h->get_verbosity() > 199)
            h->report_info("Simulation is stopping. Reason", kSource, __LINE__, "%s", "Cycle limit has been exceeded.");
    }
    if (!m_stopRequested)
        stopSimulation();
}

void SimulationEngine::notify_idle()
{
    std::lock_guard<std::recursive_mutex> state(m_simStateMutex);
    for (auto& [name, evs] : m_subsystems) {
        if (m_stopRequested)
            break;
        evs->controlPortCall();
    }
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
        std::vector<mdlapi::XOBAErrorCallback*> copy;
        {
            std::lock_guard<std::mutex> l(m_errorCallbacksMutex);
            copy = m_errorCallbacks;
        }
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
    bool wasStarted;
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        wasStarted = m_simulationStarted;
        m_simulationStarted = false;
    }
    notifySimPhase(TARVO_SIM_PHASE_RESET_ENTER);
    notifySimPhase(TARVO_SIM_PHASE_RESET);
    for (auto& [name, evs] : m_subsystems)
        if (!m_stopRequested)
            evs->reset();
    notifySimPhase(TARVO_SIM_PHASE_RESET_LEAVE);
    // The letter marks the simulation started here in every case; a reset
    // before the start step (a Tarvo client may ask for one during
    // elaboration) would then let debugger runnables run at once before
    // the platform has started. A reset leaves the started state as it was.
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        m_simulationStarted = wasStarted;
    }
    if (!m_xobaExecPort.callbackReset.isUnbound())
        m_xobaExecPort.callbackReset(0);
}

void SimulationEngine::bindMethods()
{
    ENGINE_TRACE("bindMethods()");
    using E = SimulationEngine;
    m_xobaExecPort.run.addBinding(vq::Binding(this, &E::xobaExecPortRun));
    m_xobaExecPort.stepCycle.addBinding(vq::Binding(this, &E::xobaExecPortStepCycle));
    m_xobaExecPort.stop.addBinding(vq::Binding(this, &E::xobaExecPortStop));
    m_xobaExecPort.reset.addBinding(vq::Binding(this, &E::xobaExecPortReset));
    m_xobaExecPort.getSystemProperty.addBinding(vq::Binding(this, &E::xobaExecPortGetSystemProperty));
    m_xobaExecPort.getTargetInfo.addBinding(vq::Binding(this, &E::xobaExecPortGetTargetInfo));
    m_xobaExecPort.getExecMode.addBinding(vq::Binding(this, &E::xobaExecPortGetExecMode));
    m_xobaExecPort.lockSimState.addBinding(vq::Binding(this, &E::xobaExecPortLockSimState));
    m_xobaExecPort.releaseSimState.addBinding(vq::Binding(this, &E::xobaExecPortReleaseSimState));
    m_xobaExecPort.runRunnable.addBinding(vq::Binding(this, &E::xobaExecPortRunRunnable));
    m_xobaExecPort.getProxyingOK.addBinding(vq::Binding(this, &E::xobaExecPortGetProxyingOK));
    m_simExecPort.stop.addBinding(vq::Binding(this, &E::simExecPortStop));
    m_simExecPort.stopAndFatalError.addBinding(vq::Binding(this, &E::simExecPortStopAndFatalError));
    m_simExecPort.simShutdown.addBinding(vq::Binding(this, &E::simExecPortSimShutdown));
    m_simExecPort.simMessage.addBinding(vq::Binding(this, &E::simExecPortSimMessage));
    m_simExecPort.simKilled.addBinding(vq::Binding(this, &E::simExecPortSimKilled));
    m_simExecPort.getGlobalInterface.addBinding(vq::Binding(this, &E::simExecPortGetGlobalInterface));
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
    XOBASimulationCallbackList copy;
    {
        std::lock_guard<std::mutex> l(m_simulationCallbacksMutex);
        copy = m_simulationCallbacks;
    }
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
    XOBASimulationCallbackList copy;
    {
        std::lock_guard<std::mutex> l(m_simulationCallbacksMutex);
        copy = m_simulationCallbacks;
    }
    for (const XOBASimulationCallbackEntry& e : copy)
        if (e.simMessage)
            e.callbackObj->simMessage(text);
    if (!copy.empty())
        return;
    const std::string t = text ? text : "";
    if (!m_xobaExecPort.callbackMessage.isUnbound())
        m_xobaExecPort.callbackMessage(t);
    else
        std::cout << "\n" << t << std::endl;
}

void SimulationEngine::simExecPortSimKilled()
{
    ENGINE_TRACE("simExecPortSimKilled()");
    XOBASimulationCallbackList copy;
    {
        std::lock_guard<std::mutex> l(m_simulationCallbacksMutex);
        copy = m_simulationCallbacks;
    }
    for (const XOBASimulationCallbackEntry& e : copy)
        if (e.simKilled)
            e.callbackObj->simKilled();
    if (!m_stopRequested)
        stopSimulation();
}

mdlapi::CAInterface* SimulationEngine::simExecPortGetGlobalInterface() { return &m_context.m_interfaceRegistry; }

mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortStepCycle(unsigned long)
{
    ENGINE_TRACE("xobaExecPortStepCycle()");
    return mdlapi::XOBA_STATUS_CmdNotSupported;
}

mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortStop()
{
    ENGINE_TRACE("xobaExecPortStop()");
    m_debugTargetController.requestStop(nullptr);
    return mdlapi::XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortReset(unsigned int level)
{
    ENGINE_TRACE("xobaExecPortReset(level=%u)", level);
    if (level != 0)
        return mdlapi::XOBA_STATUS_IllegalArgument;
    if (m_ended || m_stopRequested || hostSimulationRunning())
        return mdlapi::XOBA_STATUS_TargetBusy;
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        if (!m_marshalling && m_simulationStarted)
            return mdlapi::XOBA_STATUS_TargetBusy;
        m_queue.push_back(new ResetXOBAEvent(this));
    }
    if (m_singleThreaded) {
        processDebug();
    } else {
        m_queueCondition.notify_all();
        wakeForEvent();
    }
    return mdlapi::XOBA_STATUS_OK;
}

std::string SimulationEngine::xobaExecPortGetSystemProperty(const std::string&) { return std::string(); }

mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortGetTargetInfo(mdlapi::XOBA* xoba, mdlapi::XOBATargetInfo_t* info)
{
    return m_targetManager.xobaExecPortGetTargetInfo(xoba, info);
}

unsigned int SimulationEngine::xobaExecPortGetExecMode() { return hostSimulationRunning() ? 1 : 0; }

void* SimulationEngine::xobaExecPortLockSimState() { return nullptr; }

void SimulationEngine::xobaExecPortReleaseSimState(void*) {}

mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortRunRunnable(vq::Runnable& runnable)
{
    if (!m_marshalling) {
        if (tracing()) {
            const char* type = typeid(runnable).name();
            ENGINE_TRACE("xobaExecPortRunRunnable(%s)", type + (*type == '*'));
        }
        if (hostSimulationRunning())
            return mdlapi::XOBA_STATUS_TargetBusy;
    }
    if (m_ended || m_stopRequested)
        return mdlapi::XOBA_STATUS_TargetBusy;
    // The simulation thread itself (or one synchronised with it) runs the
    // runnable at once: queued, it would wait for itself.
    if (m_marshalling && isSynchronousThread()) {
        std::lock_guard<std::recursive_mutex> state(m_simStateMutex);
        runnable.run();
        return mdlapi::XOBA_STATUS_OK;
    }
    auto* event = new VQRunnableXOBAEvent(&runnable);
    {
        // Taken before the queue lock: while it is held the host cannot
        // resume the simulation (notify_running waits for it), so the
        // decision below stays valid while the runnable runs unlocked.
        std::unique_lock<std::recursive_mutex> state(m_simStateMutex);
        std::unique_lock<std::mutex> l(m_queueMutex);
        if (m_marshalling && m_simulationStarted && !hostSimulationRunning()) {
            l.unlock();
            delete event;
            runnable.run();
            return mdlapi::XOBA_STATUS_OK;
        }
        if (!m_marshalling && (m_simulationStarted || m_ended || m_stopRequested)) {
            delete event;
            return mdlapi::XOBA_STATUS_TargetBusy;
        }
        // The end step or a stop request may have come meanwhile: processing
        // would reject the event; say so at once.
        if (m_ended || m_stopRequested) {
            delete event;
            return mdlapi::XOBA_STATUS_TargetBusy;
        }
        m_queue.push_back(event);
    }
    m_queueCondition.notify_all();
    wakeForEvent();
    uint32_t finalState = VQAsyncEvent::Queued;
    // A rejected runnable did not run: the letter answers OK for it, which a
    // debugger reads as done; TargetBusy says that it did not run.
    if (event->wait(0, &finalState) != 0 || finalState != VQAsyncEvent::Done)
        return mdlapi::XOBA_STATUS_TargetBusy;
    return mdlapi::XOBA_STATUS_OK;
}

bool SimulationEngine::xobaExecPortGetProxyingOK()
{
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        if (!m_marshalling && m_simulationStarted && !m_ended && !m_stopRequested)
            return false;
    }
    return !isSynchronousThread();
}

// ---------------------------------------------------------------- marshalling

void SimulationEngine::wakeForEvent()
{
    // After the end step the host may be gone.
    std::lock_guard<std::mutex> l(m_hostMutex);
    if (m_hostReleased || m_ended)
        return;
    m_scheduler->addCallback(&m_schedulerCallback);
    m_simcontrol->wake_simulation();
}

void SimulationEngine::releaseHost()
{
    std::lock_guard<std::mutex> l(m_hostMutex);
    m_hostReleased = true;
}

// For callers on any thread: a released host is not running.
bool SimulationEngine::hostSimulationRunning()
{
    std::lock_guard<std::mutex> l(m_hostMutex);
    return !m_hostReleased && m_simcontrol->simulation_running();
}

void SimulationEngine::postEvent(vq::AsyncEvent* event)
{
    if (!event)
        return;
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        // Nothing runs any more: reject at once rather than leave it queued.
        if (!m_ended && !m_stopRequested) {
            m_queue.push_back(event);
            event = nullptr;
        }
    }
    if (event) {
        event->reject();
        return;
    }
    m_queueCondition.notify_all();
    wakeForEvent();
}

void SimulationEngine::runOnSimulationThread(std::function<void()> fn)
{
    if (isSynchronousThread()) {
        fn();
        return;
    }
    postEvent(new FunctionEvent(std::move(fn)));
}

void SimulationEngine::processDebug()
{
    std::lock_guard<std::recursive_mutex> state(m_simStateMutex);
    processDebug(false);
}

void SimulationEngine::processDebug(bool reject)
{
    if (!m_marshalling)
        ENGINE_TRACE("processDebug(reject=%s)", reject ? "true" : "false");
    std::unique_lock<std::mutex> l(m_queueMutex);
    while (!m_queue.empty()) {
        vq::AsyncEvent* e = m_queue.front();
        m_queue.pop_front();
        l.unlock();
        if (reject || m_ended || m_stopRequested)
            e->reject();
        else
            e->run();
        l.lock();
    }
}

} // namespace pyx
