// The remote-connection plug-in: factory, instance and host interface.
#include "debug/xoba/remote/XOBAIPCRemoteConnection.h"

#include "component/registry/ComponentRegistry.h"
#include "debug/xoba/logger/XOBALogger.h"
#include "debug/xoba/remote/IPCLog.h"
#include "debug/xoba/remote/LargeBlocks.h"
#include "debug/xoba/remote/PortmapDb.h"
#include "debug/xoba/remote/XOBAServer.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/params/ParamValue.h"
#include "trace/LoadedPlugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace XOBAIPCRemoteConnection {

using namespace mdlapi;

namespace {

// Connects a simulation's targets to the debugger server and takes that connection down again.
// Loading the code registers the static factory; its instantiate builds a Plugin from parameter
// values, and RegisterSimulation then pages through the targets, wraps each one, adds it to the
// process-wide registry and starts listening. HostInterface keeps the target records by instance
// name for later lookups. Release must come last: it undoes the work, also after a failed
// RegisterSimulation, and deletes the Plugin itself.
void copyParamString(char* field, const char* text)
{
    // Clearing 1024 bytes and copying at most 1023 leaves a terminator in place however long text
    // is; a null text gives an empty string. The field must have room for 1024 bytes.
    std::memset(field, 0, 1024);
    if (text != nullptr)
        std::strncpy(field, text, 1023);
}

XOBAParameterInfo_t makeInfo(uint32_t id, const char* name, XOBAParamDataType_t type, const char* description,
                             int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultString)
{
    XOBAParameterInfo_t p{};
    p.id = id;
    copyParamString(p.name, name);
    p.dataType = type;
    copyParamString(p.description, description);
    p.isRunTime = 0;
    p.minValue = minValue;
    p.maxValue = maxValue;
    p.defaultValue = defaultValue;
    copyParamString(p.defaultString, defaultString);
    return p;
}

// Each record's index equals its id, which the Plugin constructor relies on when it looks up a
// range by parameterID. The number of records must match getNumberOfParameters and the loop in
// getParameterInfos.
const XOBAParameterInfo_t kParameters[4] = {
    makeInfo(0, "enable_remote_xoba", XOBA_PARAM_BOOL, "Allow connections from remote hosts", 0, 1, 0, ""),
    makeInfo(1, "listen_address", XOBA_PARAM_STRING,
             "If enable_remote_xoba is set, the network address the server listens on. The default is 127.0.0.1", 0, 0,
             0, "127.0.0.1"),
    makeInfo(2, "port", XOBA_PARAM_INT,
             "If enable_remote_xoba is set, the TCP port the server listens on. The default is 31627", 1, 65535, 31627,
             ""),
    makeInfo(3, "range", XOBA_PARAM_INT,
             "If the requested port is not available, search for the next available port in the range "
             "[port:port+range]. The default is zero, which means only try the requested port.",
             0, 100, 0, ""),
};

PluginFactory g_factory;

// The main interface answers at revision 1, so a minRev of 0 or 1 gets it and 2 gets null; the
// base interface answers at revision 0 only. Both return the same pointer, and actualRev is left
// unwritten on a refusal.
CAInterface* obtain(CAInterface* self, const char* mainName, const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName == nullptr)
        return nullptr;
    if (std::strcmp(ifName, mainName) == 0 && minRev <= 1) {
        if (actualRev != nullptr)
            *actualRev = 1;
        return self;
    }
    if (std::strcmp(ifName, "mdlapi.CAInterface") == 0 && minRev == 0) {
        if (actualRev != nullptr)
            *actualRev = 0;
        return self;
    }
    return nullptr;
}

} // namespace

CAInterface* getPluginFactory() { return &g_factory; }

void registerBuiltin() { vq::registerBuiltinPlugin("XOBAIPCRemoteConnection", &getPluginFactory); }

namespace {
// The engine asks for "<<internal><XOBAIPCRemoteConnection>>" on every run
// and keeps the instance only when the XOBA server is wanted.
const bool registeredAtLoad = (registerBuiltin(), true);
} // namespace

// ---- PluginFactory ----

CAInterface* PluginFactory::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return obtain(this, "PluginFactory0", ifName, minRev, actualRev);
}

XOBAReturn_t PluginFactory::getParameterInfos(XOBAParameterInfo_t* infos)
{
    if (infos == nullptr)
        return XOBA_STATUS_IllegalArgument;
    for (int i = 0; i < 4; ++i)
        infos[i] = kParameters[i];
    return XOBA_STATUS_OK;
}

CAInterface* PluginFactory::instantiate(const char* instanceName, uint32_t numberOfValues,
                                        const XOBAParameterValue_t* values)
{
    // The instance frees itself in Release, so whoever receives it must not delete it.
    return new Plugin(instanceName, numberOfValues, values);
}

// ---- XOBACallback ----

CAInterface* XOBACallback::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName == nullptr || minRev > 0 || std::strcmp(ifName, XOBACallbackObj::IFNAME()) != 0)
        return nullptr;
    if (actualRev != nullptr)
        *actualRev = 0;
    return this;
}

// ---- XOBAWrapperHostInterface ----

void XOBAWrapperHostInterface::consoleInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer)
{
    if (actualCount != nullptr)
        *actualCount = 0;
    // Only stream 0 is served, from stdin. Other requests return with a count of zero and the
    // buffer untouched.
    if (streamId != 0 || count == 0 || buffer == nullptr)
        return;
    // One byte stays reserved for the terminator: with count 4 and the input "abcd", the loop
    // stores "abc", reports 3 and leaves "d" for the next call. A count of 1 reads nothing and
    // yields an empty string.
    buffer[0] = '\0';
    uint32_t n = 0;
    // Keep every character; a newline only when one was read.
    while (n + 1 < count) {
        const int c = std::fgetc(stdin);
        if (c == EOF)
            break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    if (actualCount != nullptr)
        *actualCount = n;
}

// ---- HostInterface ----

void HostInterface::getTargetInfo(const PortmapInstance& instance, XOBATargetInfo_t* info)
{
    if (info == nullptr)
        return;
    auto it = m_targets.find(instance.getId());
    if (it != m_targets.end()) {
        *info = it->second;
        return;
    }
    // For an unknown id only the two names are filled in; the other fields keep what the caller
    // had in them.
    copyParamString(info->targetName, instance.getType().c_str());
    copyParamString(info->instanceName, instance.getId().c_str());
}

// ---- Plugin ----

Plugin::Plugin(const char* instanceName, uint32_t numberOfValues, const XOBAParameterValue_t* values)
    : m_instanceName(instanceName != nullptr ? instanceName : "")
{
    // Values may come in any order and unknown ids are skipped; a null array leaves the defaults
    // in place whatever the count says.
    for (uint32_t i = 0; values != nullptr && i < numberOfValues; ++i) {
        const XOBAParameterValue_t& v = values[i];
        switch (v.parameterID) {
        case 0:
            m_remote = v.intValue != 0;
            break;
        case 1:
            // strnlen keeps the read inside the array when the text fills it with no terminator.
            m_listenAddress.assign(v.stringValue, strnlen(v.stringValue, sizeof v.stringValue));
            break;
        case 2:
        case 3: {
            // Held to the ranges the parameter records give: a range past
            // 100 would search ports no one asked for, a negative one none,
            // and a port outside 1-65535 another port than the one named.
            const XOBAParameterInfo_t& info = kParameters[v.parameterID];
            // A constructor cannot return a status, so the message is kept for RegisterSimulation.
            // With the check on, a lone port value of 70000 gives "'port': value is out of range:
            // 70000" and leaves m_port at 31627.
            if (!vq::ParamValue::skipRangeCheck && !vq::ParamValue::inRange(info.minValue, info.maxValue, v.intValue))
                m_refusal = "'" + std::string(info.name) + "': value is out of range: " + std::to_string(v.intValue);
            else
                (v.parameterID == 2 ? m_port : m_range) = static_cast<uint32_t>(v.intValue);
            break;
        }
        default:
            break;
        }
    }
}

Plugin::~Plugin() = default;

CAInterface* Plugin::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return obtain(this, "PluginInstance0", ifName, minRev, actualRev);
}

XOBAReturn_t Plugin::reportError(const std::string& message)
{
    std::fprintf(stderr, "Error: %s: %s\n", m_instanceName.c_str(), message.c_str());
    std::fflush(stderr);
    return XOBA_STATUS_GeneralError;
}

XOBAReturn_t Plugin::RegisterSimulation(CAInterface* simulation)
{
    // Checked before anything is built: m_host stays null and m_serverPort -1, so Release then
    // skips stopping the dispatch and the servers.
    if (!m_refusal.empty())
        return reportError(m_refusal);
    auto* registry = simulation != nullptr
        ? static_cast<vq::ComponentRegistry*>(simulation->ObtainInterface("vq.ComponentRegistry", 0, nullptr))
        : nullptr;
    if (registry == nullptr)
        return reportError("cannot get ComponentRegistry interface");
    CAInterface* component = registry->lookupComponent("xobaSimulation");
    if (component == nullptr)
        return reportError("cannot get xobaSimulation component");
    auto* sim = static_cast<XOBASimulation*>(component->ObtainInterface(XOBASimulation::IFNAME(), 0, nullptr));
    if (sim == nullptr)
        return reportError("cannot get XOBASimulation interface");

    // From here on a failed return leaves objects behind; the members let Release find them, and a
    // non-null m_host makes it shut the registry down.
    m_host = new HostInterface();
    DefaultXBIRegistry* xbi = DefaultXBIRegistry::getInstance();
    xbi->setHostInterface(m_host);

    // Targets are fetched in pages of 100. With 250 of them the calls start at 0, 100 and 200, and
    // the third page, holding 50, ends the loop as a short one.
    std::vector<XOBATargetInfo_t> infos(100);
    uint32_t start = 0;
    uint32_t count = 0;
    XOBAReturn_t st = sim->GetTargetInfos(start, 100, infos.data(), &count);
    while (st == XOBA_STATUS_OK) {
        if (count == 0)
            break;
        // Keeps the loop below within infos even if a larger count is reported.
        count = std::min<uint32_t>(count, 100);
        for (uint32_t i = 0; i < count; ++i) {
            XOBATargetInfo_t& info = infos[i];
            info.instanceName[sizeof info.instanceName - 1] = '\0';
            info.targetName[sizeof info.targetName - 1] = '\0';
            m_host->targets()[info.instanceName] = info;
            CAInterface* targetIf = sim->GetTarget(info.id);
            auto* target = targetIf != nullptr
                ? static_cast<XOBA*>(targetIf->ObtainInterface(XOBA::IFNAME(), 0, nullptr))
                : nullptr;
            if (target == nullptr)
                return reportError("error: failed to get XOBA interface for target " + std::to_string(info.id));
            if (KVEnvironmentVariables::is_env_present("VQ_ENABLE_XOBA_LOG")) {
                // From here target is the logger, so the callback, the wrapper and the later
                // removal all go through it.
                target = new XOBA2Logger::XOBALogger(target,
                                                     XOBA2Logger::XOBALogger::logFilePrefixFor(info.instanceName), "");
                m_loggers.push_back(target);
            }
            auto* cb = new XOBACallback();
            m_callbacks.push_back(cb);
            char enables[16] = {};
            const XOBAReturn_t added = target->XOBAXfaceAddCallback(cb, enables);
            // A target that does not support callbacks is still exported; it gets no entry in
            // m_registered, so Release has nothing to remove from it.
            if (added != XOBA_STATUS_OK && added != XOBA_STATUS_CmdNotSupported)
                return reportError("error: failed to set XOBA callback for target " + std::to_string(info.id));
            if (added == XOBA_STATUS_OK)
                m_registered.emplace_back(target, cb);
            auto* wrapper = new XOBAWrapperHostInterface(target);
            m_wrappers.push_back(wrapper);
            xbi->addTarget(info.instanceName, wrapper, info.targetName);
        }
        if (count < 100)
            break;
        start += count;
        st = sim->GetTargetInfos(start, 100, infos.data(), &count);
        // A full page does not show whether more follows. With exactly 100 targets the second call
        // starts at 100, and IllegalArgument there is taken as the end of the list. The same
        // status from the first call is still reported as a failure.
        if (st == XOBA_STATUS_IllegalArgument)
            st = XOBA_STATUS_OK, count = 0;
    }
    if (st != XOBA_STATUS_OK)
        return reportError("error: cannot GetTargetInfos");

    component = registry->lookupComponent("xobaSimulation");
    if (component == nullptr)
        return reportError("cannot get xobaBroker component");
    auto* broker = static_cast<XOBABroker*>(component->ObtainInterface(XOBABroker::IFNAME(), 0, nullptr));
    if (broker == nullptr)
        return reportError("cannot get XOBABroker interface");
    xbi->setBroker(broker);

    if (m_remote) {
        // The one line beyond the reports of failures: a server that others
        // can reach is said so, since it lets any host on the network drive
        // the targets. On a loopback address nobody else can, and the line
        // says that instead.
        // The search ends at the last port, whatever the range asks past it.
        const int64_t last = std::min<int64_t>(int64_t{m_port} + m_range, 0xFFFF);
        // Port 65530 with range 10 prints "ports 65530-65535", and range 0 prints the single port.
        const std::string ports = last <= m_port
            ? "port " + std::to_string(m_port)
            : "ports " + std::to_string(m_port) + "-" + std::to_string(last);
        // Decides only the wording of the message; the server is started with the address as given
        // either way.
        const bool loopback =
            m_listenAddress.rfind("127.", 0) == 0 || m_listenAddress == "localhost" || m_listenAddress == "::1";
        if (loopback)
            std::fprintf(stderr,
                         "%s: enable_remote_xoba is set, but listen_address %s is a loopback address: only debuggers "
                         "on this host can connect (%s)\n",
                         m_instanceName.c_str(), m_listenAddress.c_str(), ports.c_str());
        else
            std::fprintf(stderr,
                         "Warning: %s: enable_remote_xoba is set: debuggers on other hosts can connect to %s %s\n",
                         m_instanceName.c_str(), m_listenAddress.c_str(), ports.c_str());
        m_serverPort = xbi->startServer(m_listenAddress, m_port, m_port + m_range);
    } else {
        m_serverPort = xbi->startServer("localhost", 7000, 7063);
    }
    // -1 is also the member's initial value, so Release treats a failed start like one never tried
    // and skips stopping the servers.
    if (m_serverPort == -1) {
        if (m_remote)
            return reportError("failed to bind to specified port (" + std::to_string(m_port) + ")");
        return reportError("failed to bind to any port in range");
    }
    // Comes last, once the targets, the broker and the server port are all in place.
    xbi->enableConnections();
    return XOBA_STATUS_OK;
}

void Plugin::Release()
{
    DefaultXBIRegistry* xbi = DefaultXBIRegistry::getInstance();
    // No call may run while the servers go away.
    if (m_host != nullptr)
        m_host->stopDispatch();
    if (m_serverPort != -1) {
        xbi->releaseBrokerServer();
        xbi->stopServers(nullptr);
        xbi->stop();
    }
    // Also after a failed start, which would leave the registry's objects
    // (connection server, transport, servers registered with the targets as
    // their callback objects) behind: what startServer made is torn down here.
    if (m_host != nullptr)
        xbi->shutdown();
    // The registry goes before the wrappers and the host it was given pointers to.
    DefaultXBIRegistry::destroyInstance();
    // Each callback is taken off its target before it is deleted, so that no target is left with a
    // pointer to a freed object. A target here may be a logger, which is why the loggers are
    // deleted only further down.
    for (auto& [target, cb] : m_registered)
        target->XOBAXfaceRemoveCallback(cb);
    for (XOBACallback* cb : m_callbacks)
        delete cb;
    for (XOBAWrapperHostInterface* w : m_wrappers)
        delete w;
    for (XOBA* logger : m_loggers)
        delete logger;
    delete m_host;
    // The blocks kept for the debuggers' large buffers go with the server.
    mdlapi::largeblocks::releaseKept();
    // Nothing may use the instance after this, nor after release(), which forwards here.
    delete this;
}

} // namespace XOBAIPCRemoteConnection
