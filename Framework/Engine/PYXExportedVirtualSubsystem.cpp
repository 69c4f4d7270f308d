// The wrapper around one exported virtual subsystem: registration with the
// engine, the platform's instantiation and every phase forwarded to its
// "$control" port.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/EngineReport.h"

#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "component/Binding.h"
#include "interfaces/xoba/XOBA.h"

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <vector>

namespace vq {
DependentParameterGenerator::~DependentParameterGenerator() = default;
ComponentFactory::~ComponentFactory() = default;
void ComponentFactory::reserved() {}
} // namespace vq

namespace pyx {

namespace {

const char* const kId = "ExportedVirtualSubsystem";
const char* const kSource = kSubsystemSource;

#define EVS_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

// Returns to its caller on the standard error path, and a report handler may return too, so
// callers carry on with their own null checks or request a stop. The text goes through "%s" so
// that a percent sign in a name is not read as a format.
void fatal(const char* id, int line, const std::string& text)
{
    if (pyx_has_report_handler())
        pyx_get_curr_report_handler()->report_fatal(id, kSource, line, "%s", text.c_str());
    else
        std::cerr << "Fatal: " << id << ": " << text << std::endl;
}

// The C library's thread-library version, e.g. "NPTL 2.36".
std::string threadLibraryVersion()
{
    // With a null buffer confstr() only returns the size needed, terminating zero included: "NPTL
    // 2.36" gives 10. Zero means there is no value, and the result is then an empty string.
    const size_t n = confstr(_CS_GNU_LIBPTHREAD_VERSION, nullptr, 0);
    if (n == 0)
        return std::string();
    std::vector<char> buf(n);
    confstr(_CS_GNU_LIBPTHREAD_VERSION, buf.data(), buf.size());
    return std::string(buf.data());
}

} // namespace

// instance() ends the process when no engine exists, so m_engine is never null here. A null
// factory is reported and construction goes on.
ExportedVirtualSubsystem::ExportedVirtualSubsystem(const std::string& name, vq::ComponentFactory* factory)
    : vq::ComponentWithPorts(name), m_engine(SimulationEngine::instance()), m_factory(factory)
{
    EVS_TRACE("ExportedVirtualSubsystem(name='%s')", name.c_str());
    if (!factory)
        fatal(PYX_ID_INVALID_FACTORY, __LINE__, name);
    m_controlPort.quit.addBinding(vq::Binding(this, &ExportedVirtualSubsystem::controlPortQuit));
    m_controlPort.message.addBinding(vq::Binding(this, &ExportedVirtualSubsystem::controlPortMessage));
    m_controlPort.idle.addBinding(
        vq::Binding(static_cast<pyx_simcallback_if*>(m_engine), &pyx_simcallback_if::processDebug));
    publishPeerPort("$control", &m_controlPort);
    buildParameterTables();
    // Registration calls back into getTargetCount() and getTarget(), so it comes after the members
    // they read are set.
    m_engine->registerSubsystem(this);
}

ExportedVirtualSubsystem::~ExportedVirtualSubsystem()
{
    EVS_TRACE("~ExportedVirtualSubsystem('%s')", getName().c_str());
    // For the registered wrapper this runs the engine's end step, which calls disconnect() and
    // terminate() on it. The platform must therefore still exist, and the block below only acts
    // when that step did not terminate it.
    m_engine->unregisterSubsystem(this);
    if (m_resetDone && !m_terminated) {
        disconnect();
        terminate();
    }
    delete m_component;
    m_component = nullptr;
    if (m_factory)
        m_factory->release();
    // Does nothing while other subsystems are still registered; the last one to go takes the
    // engine's end with it.
    SimulationEngine::destroy();
}

// A null factory counts as zero targets, which turns the loops over the targets into no-ops.
uint32_t ExportedVirtualSubsystem::getTargetCount() { return m_factory ? m_factory->getTargetInfoCount() : 0; }

vq::TargetInfo* ExportedVirtualSubsystem::getTarget(uint32_t index)
{
    return m_factory ? m_factory->getTargetInfo(index) : nullptr;
}

void ExportedVirtualSubsystem::publishXOBATargets()
{
    if (m_targetsPublished)
        return;
    // Set before the loop, so the targets are judged once, with the parameter values of the first
    // call.
    m_targetsPublished = true;
    const uint32_t n = getTargetCount();
    for (uint32_t i = 0; i < n; ++i) {
        vq::TargetInfo* t = getTarget(i);
        if (!t || !t->generator || !t->targetInfo || !t->targetInfo->executesSoftware)
            continue;
        // The generator decides from the parameters whether this target exists. Subsystem "top"
        // with path "cpu0" is entered as "top.cpu0".
        if (t->generator->targetPresent(t, m_params))
            m_engine->getTargetManager().setTargetInfo(getName() + "." + t->instancePath, t->targetInfo);
    }
}

void ExportedVirtualSubsystem::instantiate()
{
    EVS_TRACE("instantiate('%s')", getName().c_str());
    // Without its platform the simulation has nothing to run. Only reporting
    // it would leave the run waiting for a quit that never comes (a hang):
    // the engine is also asked to stop.
    if (!processParameters() || !m_factory) {
        // The stop request also makes the engine skip the remaining connect phases, which would
        // otherwise run without a platform.
        m_engine->requestStop();
        return;
    }
    m_component = m_factory->instantiate(getName(), &m_engine->getSimulationContext(), m_params);
    if (!m_component) {
        fatal(PYX_ID_INSTANTIATE_FAILED, __LINE__, getName());
        m_engine->requestStop();
        return;
    }
    m_controlPort.connectTo(&m_component->findPort("$control"));
    if (!m_controlPort.getProperty.isUnbound() && m_controlPort.getProperty("is_single_stepped") == "1")
        return;
    // "NPTL 2.36" matches on its first four characters. An empty version does not match and is
    // reported as well.
    if (threadLibraryVersion().compare(0, 4, "NPTL") != 0)
        fatal(PYX_ID_INCOMPATIBLE_PTHREADS, __LINE__, "");
}

void ExportedVirtualSubsystem::configure()
{
    EVS_TRACE("configure('%s')", getName().c_str());
    if (!m_controlPort.configure.isUnbound())
        m_controlPort.configure(m_params);
}

void ExportedVirtualSubsystem::init()
{
    EVS_TRACE("init('%s')", getName().c_str());
    if (!m_controlPort.init.isUnbound())
        m_controlPort.init();
}

void ExportedVirtualSubsystem::interconnect()
{
    EVS_TRACE("interconnect('%s')", getName().c_str());
    if (!m_controlPort.interconnect.isUnbound())
        m_controlPort.interconnect();
}

// SimulationEngine::init() hands the address of this map to the target manager, so the map has to
// be filled in the connect step before it.
void ExportedVirtualSubsystem::populateXobaMap()
{
    EVS_TRACE("populateXobaMap('%s')", getName().c_str());
    if (!m_controlPort.populateXOBAMap.isUnbound())
        m_controlPort.populateXOBAMap(m_xobaMap, std::string());
    for (auto& [key, iface] : m_xobaMap)
        EVS_TRACE("populateXobaMap('%s'): '%s'=%p", getName().c_str(), key.c_str(), static_cast<void*>(iface));
}

void ExportedVirtualSubsystem::reset()
{
    EVS_TRACE("reset('%s')", getName().c_str());
    if (!m_controlPort.reset.isUnbound())
        m_controlPort.reset(0);
    // Set only once the platform's reset has returned, and never cleared by later resets. The
    // destructor reads it to decide whether there is a platform to end.
    m_resetDone = true;
}

// Runs from the engine's stop, which a failed instantiate() also requests, so the port may not be
// connected yet.
void ExportedVirtualSubsystem::interrupt()
{
    EVS_TRACE("interrupt('%s')", getName().c_str());
    if (!m_controlPort.interrupt.isUnbound())
        m_controlPort.interrupt();
}

// The engine's end step disconnects every subsystem before it terminates the first, with the
// plug-ins released in between.
void ExportedVirtualSubsystem::disconnect()
{
    EVS_TRACE("disconnect('%s')", getName().c_str());
    if (!m_controlPort.disconnect.isUnbound())
        m_controlPort.disconnect();
}

void ExportedVirtualSubsystem::terminate()
{
    EVS_TRACE("terminate('%s')", getName().c_str());
    // Set even if the platform binds no terminate, so the destructor does not end it a second
    // time.
    m_terminated = true;
    if (!m_controlPort.terminate.isUnbound())
        m_controlPort.terminate();
}

void ExportedVirtualSubsystem::controlPortCall()
{
    if (!m_controlPort.idle.isUnbound())
        m_controlPort.idle();
}

void ExportedVirtualSubsystem::controlPortQuit()
{
    EVS_TRACE("controlPortQuit('%s')", getName().c_str());
    m_engine->requestStop();
}

void ExportedVirtualSubsystem::controlPortMessage(const std::string& text, int severity)
{
    EVS_TRACE("controlPortMessage('%s')", getName().c_str());
    std::string copy = text;
    // The zero replaces a trailing newline; c_str() then ends the text there, and the reporter
    // adds its own line end.
    if (!copy.empty() && copy.back() == '\n')
        copy.back() = '\0';
    // With a single subsystem the engine's message() reads this flag and changes the verbosity of
    // info and debug texts. It must be cleared on both paths below.
    m_engine->m_componentMessage = true;
    try {
        m_engine->message(copy.c_str(), severity);
    } catch (...) {
        // A report handler may throw; the text then goes to standard output instead. Severity -2
        // picks index 0, "FATAL ERROR: ", and 2 picks index 4, "DEBUG: "; a value outside that
        // range gets no prefix.
        static const char* const prefixes[] = {"FATAL ERROR: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: "};
        const char* prefix = severity >= -2 && severity <= 2 ? prefixes[severity + 2] : "";
        std::cout << prefix << copy.c_str() << std::endl;
        // message() requests the stop for a fatal text as its last step, which an exception skips,
        // so it is requested here.
        if (severity == -2)
            m_engine->requestStop();
    }
    m_engine->m_componentMessage = false;
}

} // namespace pyx
