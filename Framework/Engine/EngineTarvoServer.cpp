// Tarvo server control and the engine's Tarvo instance: the engine as the
// global instance's proxy and log handler, the server's start and stop
// through the global instance's functions, its port and log level, the two
// read-only resources, and the components' Tarvo instances.
#include "Framework/Engine/EngineTarvoServer.h"

#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/EngineTarvoServices.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Engine/PYXSimulationEngineCP.h"
#include "Framework/Runtime/PyxTrace.h"
#include "debug/tarvo/XOBATarvoAdapterManager.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/os/ProcessExit.h"
#include "foundation/text/BoolWord.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace pyx {

namespace t = tarvo::r0main;

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = kEngineSource;
#define TARVO_SERVER_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

using N = t::U64JsonMemberName;
constexpr N kMinPort = N::make("minPort");
constexpr N kMaxPort = N::make("maxPort");
constexpr N kConnectionSpec = N::make("connectionSpec");
constexpr N kPort = N::make("port");

// The server functions answer at once on the calling thread; the limit only
// keeps a caller from waiting without end.
constexpr double kCallTimeoutSeconds = 30;
// eventStream_destroyAll of the end step does not wait longer than this.
constexpr double kDestroyAllTimeoutSeconds = 5;

bool knownSeverityWord(const std::string& word)
{
    for (const char* w : {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL_ERROR"})
        if (word == w)
            return true;
    return false;
}

std::string threadIdText(std::thread::id id)
{
    if (id == std::thread::id())
        return "thread::id of a non-executing thread";
    std::ostringstream text;
    text << id;
    return text.str();
}

uint64_t resultU64(const t::TarvoCallRequest& r)
{
    t::TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
    uint64_t value = 0;
    reader.readU64(value);
    return value;
}

} // namespace

EngineTarvoServer::EngineTarvoServer(SimulationEngine& e) : engine(e) {}

EngineTarvoServer::~EngineTarvoServer() = default;

void EngineTarvoServer::initializeTarvo()
{
    // Messages for instances are delivered on the simulation thread.
    engine.m_tarvoGlobalInstance->setTarvoProxyInterface(&engine);
    // A log request may come on any thread; the engine's message (with
    // its report handler and a fatal stop) runs on the simulation thread.
    engine.m_tarvoGlobalInstance->setLogHandler([this](const std::string& text, const std::string& word) {
        if (!knownSeverityWord(word))
            return t::E_unsupported_argument_value;
        if (engine.isSynchronousThread())
            return engine.messageFromTarvo(text, word);
        // Answered before the message is handled, not after it: waiting here
        // for the simulation thread would block the Tarvo
        // caller while the simulation runs, and a stopped simulation never drains.
        engine.runOnSimulationThread([this, text, word] { engine.messageFromTarvo(text, word); });
        return t::E_ok;
    });
    // The instance with its services, delegates and resources.
    engine.tarvoServices = std::make_unique<EngineTarvoServices>(engine, *engine.m_tarvoGlobalInstance);
    // The second variable counts only when the first is absent.
    std::string value;
    bool found = KVEnvironmentVariables::get_env_default("TARVO_START_SERVER", value, true);
    if (!found)
        found = KVEnvironmentVariables::get_env_default("TARVO_ALLOW_REMOTE_CONNECTION", value, true);
    if (found && vq::parse_bool_word(value, nullptr))
        startTarvoServer("");
    // The checkpoint delegates need the engine's checkpoint object.
    if (engine.checkpoint.hasEngineCheckpoint())
        engine.tarvoServices->installCheckpointDelegates();
}

bool EngineTarvoServer::callGlobalInstance(t::TarvoCallRequest& request)
{
    if (!engine.tarvoServices) {
        request.errorCode = t::E_not_connected;
        request.errorMessage = "The engine has no Tarvo instance.";
        return false;
    }
    try {
        return engine.tarvoServices->instance.callContext.callFunction(request, false, kCallTimeoutSeconds);
    } catch (const std::exception& e) {
        request.errorCode = t::E_internal_error;
        request.errorMessage = e.what();
        return false;
    }
}

void EngineTarvoServer::startTarvoServer(const std::string& spec)
{
    TARVO_SERVER_TRACE("startTarvoServer(%s)", spec.c_str());
    std::string printText;
    const bool printPort = KVEnvironmentVariables::get_env_default("TARVO_PRINT_PORT_NUMBER", printText, true) &&
        std::strtoull(printText.c_str(), nullptr, 0) != 0;

    t::TarvoCallRequest start;
    start.beginRequest("tcpServer_start", 0);
    {
        auto params = start.params();
        if (spec.empty()) {
            params.member(kMinPort, uint64_t{m_tarvoPortMin});
            params.member(kMaxPort, uint64_t{m_tarvoPortMax});
        } else {
            params.member(kConnectionSpec, spec);
        }
    }
    if (callGlobalInstance(start)) {
        if (spec.empty()) {
            const uint64_t port = resultU64(start);
            m_tarvoPort = port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
        } else {
            t::TarvoU64JsonReader reader(start.resultBegin, start.resultEnd);
            t::ObjectReader object;
            reader.openObject(object);
            uint64_t port = 0;
            bool has = false;
            t::tarvo_read_optional_member(object, kPort, port, has, 0);
            m_tarvoPort = has && port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
        }
    } else if (start.errorCode == t::E_server_already_running) {
        if (printPort) {
            t::TarvoCallRequest getPort;
            getPort.beginRequest("tcpServer_getPort", 0);
            if (!callGlobalInstance(getPort)) {
                engineReport(EngineReportKind::Error, "Tarvo tcpServer_getPort() failed", kSource, __LINE__, "%s",
                             t::errorCodeName(getPort.errorCode));
                engine.debug.setDebugEnabled(!engine.m_initDone);
                return;
            }
            const uint64_t port = resultU64(getPort);
            m_tarvoPort = port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
        }
    } else if (start.errorCode == t::E_help_message) {
        engineReport(EngineReportKind::Error, "TCP server not started because \"help\" was specified", kSource,
                     __LINE__, "\n\n%s", start.errorMessage.c_str());
        vq::exit_process(1);
        return;
    } else {
        engineReport(EngineReportKind::Error, "Starting Tarvo TCP server failed", kSource, __LINE__, "%s",
                     start.errorMessage.c_str());
        return;
    }
    if (printPort) {
        std::cout.flush();
        std::printf("Tarvo server started listening to port %d\n", static_cast<int>(m_tarvoPort));
        std::fflush(stdout);
    }
    // A running server switches debug support on, unless the init step ran.
    engine.debug.setDebugEnabled(!engine.m_initDone);
}

bool EngineTarvoServer::isTarvoServerRunning() const
{
    return engine.m_tarvoGlobalInstance && tarvo::impl::getTcpServer(*engine.m_tarvoGlobalInstance) != nullptr;
}

void EngineTarvoServer::stopTarvoServer()
{
    TARVO_SERVER_TRACE("stopTarvoServer()");
    t::TarvoCallRequest stop;
    stop.beginRequest("tcpServer_stop", 0);
    if (!callGlobalInstance(stop) && stop.errorCode != t::E_ok && stop.errorCode != t::E_server_not_running)
        engineReport(EngineReportKind::Error, "stop Tarvo TCP server failed", kSource, __LINE__, "%s",
                     t::errorCodeName(stop.errorCode));
}

void EngineTarvoServer::setTarvoServerPortRange(uint16_t minPort, uint16_t maxPort)
{
    m_tarvoPortMin = minPort;
    m_tarvoPortMax = maxPort;
}

void EngineTarvoServer::enableTarvoLog(uint32_t level)
{
    TARVO_SERVER_TRACE("enableTarvoLog(%u)", level);
    engine.m_tarvoGlobalInstance->setLogLevel(level);
    if (engine.tarvoServices)
        engine.tarvoServices->simulation.setLogLevel(level);
    // Servers and clients made later read these.
    const std::string verbose = std::to_string(level == 0 ? 0u : level - 1);
    KVEnvironmentVariables::set_env_nonempty("TARVO_TCP_SERVER_VERBOSE", verbose.c_str());
    KVEnvironmentVariables::set_env_nonempty("TARVO_TCP_CLIENT_VERBOSE", verbose.c_str());
}

t::TarvoErrorCode EngineTarvoServer::readResource(const t::ResourceInfo& resource, t::ResourceReadResult& result)
{
    if (resource.name == "ThreadIdSimulation")
        result.strings.push_back(threadIdText(engine.runControl.simulationThread()));
    else if (resource.name == "ThreadIdResourceRd")
        result.strings.push_back(threadIdText(std::this_thread::get_id()));
    else
        return t::E_unknown_resource_id;
    return t::E_ok;
}

t::TarvoErrorCode EngineTarvoServer::writeResource(const t::ResourceInfo& resource, const t::ResourceWriteValue&)
{
    if (resource.name == "ThreadIdSimulation" || resource.name == "ThreadIdResourceRd")
        return t::E_error_writing_read_only_resource;
    return t::E_unknown_resource_id;
}

// The init step: every component gets a Tarvo instance.
void EngineTarvoServer::registerComponentTarvo()
{
    if (componentTarvo)
        return;
    componentTarvo = std::make_unique<vq::XOBATarvoAdapterManager>(&engine.simulationContext.m_interfaceRegistry);
}

void EngineTarvoServer::endComponentTarvo() { componentTarvo.reset(); }

void EngineTarvoServer::endTarvo()
{
    componentTarvo.reset();
    if (!engine.m_tarvoGlobalInstance)
        return;
    // No events thread delivers through the engine once it is gone.
    tarvo::impl::deleteTcpServer(*engine.m_tarvoGlobalInstance);
    engine.m_tarvoGlobalInstance->setTarvoProxyInterface(nullptr);
    engine.m_tarvoGlobalInstance->setLogHandler(nullptr);
}

// The end step's part of the trace: every in-process instance but the
// global one and the engine's ends the event streams it serves.
void EngineTarvoServer::destroyInProcessEventStreams()
{
    if (!engine.tarvoServices)
        return;
    t::TarvoCallHandle handle{&engine.tarvoServices->instance.callContext, false};
    std::vector<t::InstanceInfo> list;
    t::TarvoCallRequest listRequest;
    listRequest.beginRequest("instanceRegistry_getList", 0);
    if (!engine.tarvoServices->instance.callContext.callFunction(listRequest, false, kDestroyAllTimeoutSeconds))
        return;
    try {
        handle.instanceRegistry_getList(listRequest, list, "", false);
    } catch (const std::exception&) {
        return;
    }
    for (const t::InstanceInfo& info : list) {
        if (info.instId <= 1 || info.connectionInfo.rfind("socket:", 0) == 0)
            continue;
        t::TarvoCallRequest destroy;
        destroy.beginRequest("eventStream_destroyAll", info.instId);
        try {
            engine.tarvoServices->instance.callContext.callFunction(destroy, false, kDestroyAllTimeoutSeconds);
        } catch (const std::exception&) {
            // An instance gone meanwhile has nothing left to end.
        }
    }
}

} // namespace pyx
