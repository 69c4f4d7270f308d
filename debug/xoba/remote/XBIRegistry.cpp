// The target registry, its host interfaces and the server's settings.
#include "debug/xoba/remote/XBIRegistry.h"
#include "foundation/env/KVEnvironmentVariables.h"

#include "debug/xoba/remote/PortmapDb.h"
#include "debug/xoba/remote/XOBAConnServer.h"
#include "debug/xoba/remote/XOBAServer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace mdlapi {

namespace {
DefaultXBIRegistry* g_registry = nullptr;
int32_t g_serverPort = 0;
uint32_t g_debugLevel = 0;
// Made by startServer and deleted by shutdown, after the receiver stopped.
XOBAConnServer* g_xobaConn = nullptr;
PortmapDb* g_portmap = nullptr;
} // namespace

// ---- environment ----

bool getEnvString(const std::string& prefix, const std::string& name, std::string& value)
{
    const std::string var = prefix + "_" + name;
    std::string text;
    if (!KVEnvironmentVariables::get_env_default(var.c_str(), text))
        return false;
    value = text;
    return true;
}

bool getEnvInt(const std::string& prefix, const std::string& name, uint32_t& value, uint32_t def)
{
    value = def;
    std::string text;
    if (!getEnvString(prefix, name, text))
        return false;
    value = static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

// ---- Semaphore ----

Semaphore::Semaphore() : m_sem(std::make_unique<sem_t>()) { sem_init(m_sem.get(), 0, 0); }
Semaphore::~Semaphore() { sem_destroy(m_sem.get()); }
void Semaphore::post() { sem_post(m_sem.get()); }
void Semaphore::wait()
{
    while (sem_wait(m_sem.get()) != 0) {
    }
}
int Semaphore::waitResult() { return sem_wait(m_sem.get()); }

// ---- XOBAFrontEndCallReceiver ----

bool XOBAFrontEndCallReceiver::handleRequest(const IPCRequest& request)
{
    XOBAHostInterface* host = DefaultXBIRegistry::getInstance()->getHostInterface();
    if (host == nullptr)
        return m_inner != nullptr && m_inner->handleRequest(request);
    return host->executeRequest(request, m_inner);
}

void XOBAFrontEndCallReceiver::connectionClosed(IChannel* channel)
{
    // The channel's callback objects go at once: a call of the debugger that
    // still runs may wait for the model, and the model for this debugger's
    // console input, which only their going ends. The host does not wait for
    // that call; what the calls of the channel register once it has gone
    // goes when the last of them has run.
    if (m_inner != nullptr)
        m_inner->connectionClosed(channel);
    if (XOBAHostInterface* host = DefaultXBIRegistry::getInstance()->getHostInterface())
        host->channelClosed(channel);
}

// ---- DefaultXBIRegistry ----

DefaultXBIRegistry* DefaultXBIRegistry::getInstance()
{
    if (g_registry == nullptr) {
        g_registry = new DefaultXBIRegistry();
        // Through the serialised access, as every read of this server's switches is,
        // not a plain getenv: another thread may set the environment meanwhile.
        if (std::string level; KVEnvironmentVariables::get_env_default("XBISERVER_DEBUG", level))
            g_debugLevel = static_cast<uint32_t>(std::strtoul(level.c_str(), nullptr, 0));
        if (g_debugLevel != 0) {
            std::printf("XOBAServer: TCP-only-version p0\n");
            std::fflush(stdout);
        }
    }
    return g_registry;
}

void DefaultXBIRegistry::destroyInstance()
{
    delete g_registry;
    g_registry = nullptr;
}

int32_t DefaultXBIRegistry::serverPort() { return g_serverPort; }
uint32_t DefaultXBIRegistry::debugLevel() { return g_debugLevel; }

DefaultXBIRegistry::DefaultXBIRegistry() = default;
DefaultXBIRegistry::~DefaultXBIRegistry() = default;

void DefaultXBIRegistry::addTarget(const std::string& instanceName, XOBAWrapperHostInterface* wrapper,
                                   const std::string& targetName)
{
    m_wrapperMap[instanceName] = wrapper;
    m_targetNames[instanceName] = targetName;
}

void DefaultXBIRegistry::removeTarget(const std::string& instanceName)
{
    m_wrapperMap.erase(instanceName);
    m_targetNames.erase(instanceName);
}

XOBA* DefaultXBIRegistry::getTarget(const std::string& instanceName)
{
    auto it = m_wrapperMap.find(instanceName);
    return it != m_wrapperMap.end() && it->second != nullptr ? it->second->getTarget() : nullptr;
}

const std::string& DefaultXBIRegistry::getTargetName(const std::string& instanceName)
{
    return m_targetNames[instanceName];
}

void DefaultXBIRegistry::createServers()
{
    for (auto& [name, wrapper] : m_wrapperMap) {
        const std::string targetName = getTargetName(name);
        auto* server = new XOBAServer(m_callReceiver.get(), m_callSender.get());
        m_servers.push_back(server);
        if (wrapper != nullptr) {
            wrapper->setServer(server);
            server->setTarget(wrapper->getTarget(), wrapper);
        }
        m_wrappers.push_back(wrapper);
        if (m_connServer != nullptr)
            m_connServer->setEntry(name, server);
        if (g_portmap != nullptr)
            g_portmap->add(new PortmapInstance(targetName, name, "6666"));
    }
}

int32_t DefaultXBIRegistry::startServer(const std::string& address, uint32_t firstPort, uint32_t lastPort)
{
    if (g_portmap == nullptr)
        g_portmap = new PortmapDb(m_portmapFile);
    if (g_xobaConn == nullptr) {
        g_xobaConn = new XOBAConnServer(g_portmap);
        XOBAConnServer::setInstance(g_xobaConn);
    }
    m_context = std::make_unique<MarshallingContext>();
    // A text without digits gives 0, which ends every waiting callback at once.
    uint32_t timeout = XOBA_DEFAULT_CALL_TIMEOUT_MS;
    getEnvInt("SERVER", "XOBA_TIMEOUT", timeout, XOBA_DEFAULT_CALL_TIMEOUT_MS);
    m_callSender = std::make_unique<XOBACallSender>(timeout, m_context.get());
    m_callReceiver = std::make_unique<XOBACallReceiver>();
    m_frontEnd = std::make_unique<XOBAFrontEndCallReceiver>(m_callReceiver.get());
    m_connectionCB = std::make_unique<XOBAConnectionCB>(m_context.get(), m_callSender.get(), m_frontEnd.get(), true);
    m_connServer = ConnServer::getInstance();
    m_connServer->initialize(address, firstPort, lastPort, m_connectionCB.get());
    if (m_broker != nullptr) {
        m_brokerServer = new XOBAServer(m_callReceiver.get(), m_callSender.get());
        m_connServer->setEntry(XOBA_BROKER_CHANNEL, m_brokerServer);
        m_brokerServer->setBroker(m_broker);
    }
    createServers();
    if (!m_connServer->start())
        return -1;
    g_serverPort = static_cast<int32_t>(m_connServer->getPort());
    // The instances carry the port the server listens on, not the fixed
    // "6666" they were added with: a debugger that takes the port of the
    // short or long target list, or of the port-map file, then reaches this
    // server instead of a port where nobody answers.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const PortmapInstance* inst : g_portmap->instances())
        entries.emplace_back(inst->getType(), inst->getId());
    for (auto& [type, id] : entries)
        g_portmap->add(new PortmapInstance(type, id, std::to_string(g_serverPort)));
    // The file tells debuggers where this process serves; shutdown removes
    // it again. One that is there already is another's and stays untouched.
    // Without it a debugger that looks for the server's file would find
    // none, or one that another process left.
    g_portmap->writeFile();
    uint32_t print = 0;
    if (getEnvInt("SERVER", "XOBA_PRINT_PORT", print, 0) || g_debugLevel != 0) {
        std::fflush(stdout);
        std::printf("XOBA server started listening to port %d\n", static_cast<int>(g_serverPort));
        std::fflush(stdout);
    }
    return g_serverPort;
}

void DefaultXBIRegistry::shutdown()
{
    // The receiver's stop deletes the channels without reporting them
    // closed: the callback objects on them go first, so that a callback the
    // targets still make meanwhile (from a thread of their own) reaches none.
    if (m_brokerServer != nullptr)
        m_brokerServer->forgetClients();
    for (XOBAServer* server : m_servers)
        server->forgetClients();
    if (m_connServer != nullptr)
        m_connServer->stop();
    delete m_brokerServer;
    m_brokerServer = nullptr;
    for (XOBAServer* server : m_servers) {
        server->releaseCallbacks();
        delete server;
    }
    m_servers.clear();
    m_wrappers.clear();
    ConnServer::destroyInstance();
    m_connServer = nullptr;
    XOBAConnServer::setInstance(nullptr);
    delete g_xobaConn;
    g_xobaConn = nullptr;
    if (g_portmap != nullptr)
        g_portmap->removeFile();
    delete g_portmap;
    g_portmap = nullptr;
    m_connectionCB.reset();
    m_frontEnd.reset();
    m_callReceiver.reset();
    m_callSender.reset();
    if (m_context)
        m_context->names().clear();
    m_context.reset();
}

void DefaultXBIRegistry::enableConnections()
{
    if (m_connServer != nullptr)
        m_connServer->setPending();
}

void DefaultXBIRegistry::waitForStop() { m_stopSemaphore.wait(); }

void DefaultXBIRegistry::stop()
{
    stopServers(nullptr);
    if (m_connServer != nullptr)
        m_connServer->clearPending();
    m_stopSemaphore.post();
}

void DefaultXBIRegistry::stopServers(XOBAServer* except)
{
    for (XOBAServer* server : m_servers)
        if (server != except)
            server->disconnectClients();
}

void DefaultXBIRegistry::releaseBrokerServer()
{
    if (m_brokerServer != nullptr)
        m_brokerServer->notifyRelease();
}

void DefaultXBIRegistry::releaseCallbacks()
{
    for (XOBAServer* server : m_servers)
        server->releaseCallbacks();
}

void DefaultXBIRegistry::consoleOutput(const char* text, XOBAServer* server)
{
    if (server == nullptr) {
        const std::string t = text != nullptr ? text : "";
        for (XOBAServer* s : m_servers) {
            if (s == nullptr)
                continue;
            uint32_t actual = 0;
            std::string copy = t;
            s->appliOutput(1, static_cast<uint32_t>(copy.size()), &actual, copy.data());
        }
        return;
    }
    for (size_t i = 0; i < m_servers.size(); ++i) {
        if (m_servers[i] == server) {
            if (i < m_wrappers.size() && m_wrappers[i] != nullptr)
                m_wrappers[i]->consoleOutput(text);
            return;
        }
    }
    std::printf("XOBAServer: wrapper not found\n");
    std::fflush(stdout);
}

} // namespace mdlapi
