// The connection server's requests and the binding of channels to targets.
#include "debug/xoba/remote/XOBAConnServer.h"
#include "foundation/env/KVEnvironmentVariables.h"

#include "debug/xoba/remote/IPCLog.h"
#include "debug/xoba/remote/PortmapDb.h"
#include "debug/xoba/remote/XBIRegistry.h"
#include "debug/xoba/remote/XOBARecordCodec.h"
#include "debug/xoba/remote/XOBAWire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mdlapi {

namespace {
// getInstance creates the first object and destroyInstance deletes it; the second belongs to
// whoever passes it to setInstance.
ConnServer* g_connServer = nullptr;
XOBAConnServer* g_xobaConnServer = nullptr;

// Reads the leading digits only: "8080x" gives 8080, and text without digits gives 0.
uint32_t decimal(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }

// Names for the debug output alone. Four ids share one name, so the log does not tell these
// variants apart; null makes handleRequest print the id as invalid.
const char* requestName(uint32_t id)
{
    switch (id) {
    case 1:
    case 2:
    case 4:
    case 6:
        return "XBI_CONN_GET_TARGETS";
    case 3:
        return "XBI_CONN_HEARTBEAT";
    case 5:
        return "XBI_CONN_SHUTDOWN";
    case 9:
        return "XBI_CONN_GET_FEATURES";
    case 11:
        return "XBI_CONN_GET_FACTORIES";
    default:
        return nullptr;
    }
}
} // namespace

// ---- ConnServer ----

ConnServer* ConnServer::getInstance()
{
    if (g_connServer == nullptr)
        g_connServer = new ConnServer();
    return g_connServer;
}

// The destructor stops the receiver. A later getInstance makes a new object, which needs
// initialize and its entries again.
void ConnServer::destroyInstance()
{
    delete g_connServer;
    g_connServer = nullptr;
}

ConnServer::~ConnServer()
{
    // Stopped before the members go, because the receiver calls back into this object and its
    // table of names.
    if (m_ipcReceiver)
        m_ipcReceiver->stop();
}

// Only records the settings; the port is opened by start().
bool ConnServer::initialize(const std::string& address, uint32_t firstPort, uint32_t lastPort,
                            IConnectionCB* connectionCB)
{
    m_listenAddress = address;
    m_startPort = firstPort;
    m_endPort = lastPort;
    m_connectionCB = connectionCB;
    if (std::string log; KVEnvironmentVariables::get_env_default("XOBA_COMM_LOG", log)) {
        const uint32_t level = static_cast<uint32_t>(std::strtoul(log.c_str(), nullptr, 10));
        // Levels 0 to 3 are taken and a larger number leaves the verbosity as it was. Text without
        // digits reads as 0 and so sets level 0.
        if (level < 4)
            setIpcVerbosity(static_cast<int>(level));
    }
    if (ipcVerbosity() >= 2)
        ipcInfo("ConnServer initialized successfully");
    return true;
}

// A receiver that exists means the server runs, and a second start then changes nothing. Each
// failure after its creation resets it, so that start can be tried again.
bool ConnServer::start()
{
    if (m_ipcReceiver)
        return true;
    TCPIPConnection* conn = TCPIPConnection::createListener(m_listenAddress, m_startPort, m_endPort);
    if (conn == nullptr) {
        ipcError("conn = TCPIPConnection::createListener(m_listenAddress, m_startPort, m_endPort) failed");
        return false;
    }
    if (ipcVerbosity() >= 2)
        ipcInfo("Server listening on port = %d", static_cast<int>(conn->getPort()));
    m_ipcReceiver = std::make_unique<IPCReceiver>();
    if (!m_ipcReceiver->initialize(conn)) {
        ipcError("m_ipcReceiver->initialize(conn) failed");
        m_ipcReceiver.reset();
        return false;
    }
    // Both callbacks are set before the receiver starts, so that the first connection and its
    // first frame already find them.
    m_ipcReceiver->setReceiveMessageCB(this);
    m_ipcReceiver->setUpdateConnectionCB(this);
    if (!m_ipcReceiver->start()) {
        ipcError("m_ipcReceiver->start() failed");
        m_ipcReceiver.reset();
        return false;
    }
    if (ipcVerbosity() >= 2)
        ipcInfo("ConnServer started successfully");
    return true;
}

bool ConnServer::stop()
{
    if (!m_ipcReceiver) {
        if (ipcVerbosity() >= 2)
            ipcInfo("ConnServer wasn't running");
        return true;
    }
    if (!m_ipcReceiver->stop()) {
        ipcError("m_ipcReceiver->stop() failed");
        // The receiver is kept, so the server still counts as running and stop can be called
        // again.
        return false;
    }
    m_ipcReceiver.reset();
    if (ipcVerbosity() >= 2)
        ipcInfo("ConnServer stopped");
    return true;
}

void ConnServer::setPending()
{
    if (m_ipcReceiver)
        m_ipcReceiver->setPending();
}

void ConnServer::clearPending()
{
    if (m_ipcReceiver)
        m_ipcReceiver->clearPending();
}

uint32_t ConnServer::getPort() const { return m_ipcReceiver ? m_ipcReceiver->getPort() : 0; }

// The server is not owned and must outlive its use by bound channels. A name set again replaces
// the earlier entry for later binds only; channels already bound keep the server they got.
void ConnServer::setEntry(const std::string& name, IRequestServer* server) { m_table[name] = server; }

void ConnServer::connectionAdded(IChannel*) {}

void ConnServer::connectionClosed(IChannel* channel)
{
    // A channel that was never bound has no request server to tell, so its end is not passed on.
    if (channel != nullptr && channel->getConnection() != nullptr && m_connectionCB != nullptr)
        m_connectionCB->connectionClosed(channel);
}

// The channel's connection pointer decides what a frame means. While it is null, kind 0 is a
// request to the connection server and XBI_CONN_BIND attaches a target; once it is set, the whole
// frame goes to m_connectionCB, where kind 0 is a call.
void ConnServer::receiveMessage(IChannel* channel, MessageBuffer& frame)
{
    const uint8_t* data = frame.data();
    const size_t size = frame.size() > 0 ? static_cast<size_t>(frame.size()) : 0;
    if (channel->getConnection() != nullptr) {
        if (m_connectionCB != nullptr)
            m_connectionCB->handleMessage(static_cast<uint32_t>(size), data, channel);
        return;
    }
    if (size < 4)
        return;
    uint32_t kind = 0;
    std::memcpy(&kind, data, 4);
    if (kind == 0) {
        XOBAConnServer* conn = XOBAConnServer::instance();
        if (conn == nullptr || m_ipcReceiver == nullptr)
            return;
        std::vector<uint8_t> reply = conn->handleRequest(data, size);
        MessageBuffer out;
        out.init(reply.data(), static_cast<int32_t>(reply.size()), true);
        m_ipcReceiver->send(out, channel);
        return;
    }
    if (kind == XBI_CONN_BIND) {
        const char* name = reinterpret_cast<const char*>(data + 4);
        // The search stops at the frame's end. Four name bytes "gpu" and NUL give n = 3 and are
        // accepted; "gpu0" gives n = 4, the whole rest, and is refused. A frame of the kind word
        // alone gives 0 = 0 and is refused too.
        const size_t n = strnlen(name, size - 4);
        if (n == size - 4)
            return; // no terminating NUL: not a name
        auto it = m_table.find(std::string(name, n));
        // An unknown name gets no reply and the channel stays unbound, so the peer may send
        // another bind on it.
        if (it == m_table.end() || it->second == nullptr)
            return;
        auto* info = dynamic_cast<ChannelInfo*>(channel);
        if (info == nullptr)
            return;
        // Stored as an IRequestServer*, the type XOBACallReceiver casts the void* back to. It is
        // set before the reply goes out, so a call the peer sends on receiving that reply finds
        // the channel bound.
        info->setConnection(static_cast<IRequestServer*>(it->second));
        const uint32_t words[2] = {XBI_CONN_BIND, 0};
        MessageBuffer out;
        out.init(words, sizeof words, true);
        m_ipcReceiver->send(out, channel);
    }
}

// Without a host interface no calls are queued, hence 0.
size_t ConnServer::queuedCallBytes(IChannel* channel)
{
    XOBAHostInterface* host = DefaultXBIRegistry::getInstance()->getHostInterface();
    return host != nullptr ? host->queuedBytes(channel) : 0;
}

// A channel not bound yet sends only small requests to the connection
// server: a refused one gets no answer.
void ConnServer::receiveRefused(IChannel* channel, MessageBuffer& head)
{
    if (channel->getConnection() != nullptr && m_connectionCB != nullptr && head.size() > 0)
        m_connectionCB->handleRefused(static_cast<uint32_t>(head.size()), head.data(), channel);
}

// ---- XOBAConnServer ----

XOBAConnServer* XOBAConnServer::instance() { return g_xobaConnServer; }
// Takes no ownership. With null set, receiveMessage leaves connection requests unanswered.
void XOBAConnServer::setInstance(XOBAConnServer* server) { g_xobaConnServer = server; }

// db may be null: handleRequest then answers with zeros and empty texts and lists no instances.
XOBAConnServer::XOBAConnServer(PortmapDb* db) : m_db(db)
{
    if (std::string level; KVEnvironmentVariables::get_env_default("XBICONNSERVER_DEBUG", level)) {
        m_debug = static_cast<uint32_t>(std::strtoul(level.c_str(), nullptr, 10));
        std::printf("XOBAConnServer: enable debug messages (vlevel=%d).\n", static_cast<int>(m_debug));
        std::fflush(stdout);
    }
}

// Decodes one request and returns the complete reply, which the caller sends. The reply is written
// by build(), repeated with a larger buffer until it fits; if it does not fit even in
// XOBA_MAX_FRAME_PAYLOAD bytes, the result is empty.
std::vector<uint8_t> XOBAConnServer::handleRequest(const uint8_t* data, size_t size)
{
    WireReader r(m_context, data, data + size);
    // Skips the kind word, which receiveMessage has already found to be 0.
    r.u32();
    const uint32_t id = r.u32();
    // Only this request carries a further word; the others count as 1 and so never select the long
    // form.
    const uint32_t listFlag = id == XBI_CONN_GET_TARGETS_OWN_PORT ? r.u32() : 1;
    if (m_debug != 0) {
        if (const char* name = requestName(id))
            std::printf("XBIConnServer::handleRequest: %s\n", name);
        else
            std::printf("XOBAConnServer::handleRequest: invalid request id '%d'\n", static_cast<int>(id));
        std::fflush(stdout);
    }
    DefaultXBIRegistry* registry = DefaultXBIRegistry::getInstance();
    const bool longForm = id == XBI_CONN_GET_TARGETS_OWN_PORT && listFlag == 0;
    // Set before stringLimit() is asked and before anything is written, since the reader, the
    // limit and the writer all work from this one context.
    m_context.setPeerVersion(longForm ? XOBA_PROTOCOL_7_0 : XOBA_PROTOCOL_2_0);
    const uint32_t limit = m_context.stringLimit();
    const size_t instances = m_db != nullptr ? m_db->instances().size() : 0;
    // Room for the words and for each instance's descriptor at the longest;
    // the factory list, whose texts the broker gives, gets more room when it
    // needs it, not one buffer sized for the whole reply up front.
    std::vector<uint8_t> out(4096 + instances * 9 * 1024);
    // Writes the reply into out; false when it did not fit.
    auto build = [&]() {
        // Each try starts a new writer at the front of out and writes everything again, so nothing
        // in build() may have an effect that must happen only once.
        WireWriter w(m_context, out.data(), out.data() + out.size());
        w.u32(0);
        w.u32(longForm ? 8 : id);

        // The fields common to the target lists. Without a database each is still written, as 0 or
        // an empty text, so the positions of what follows do not shift.
        auto header = [&]() {
            w.u32(m_db != nullptr ? decimal(m_db->getPid()) : 0);
            w.cText(m_db != nullptr ? m_db->getHostname().c_str() : "");
            w.cText(m_db != nullptr ? m_db->getWorkingdirectory().c_str() : "");
            w.cText(m_db != nullptr ? m_db->getUser().c_str() : "");
            w.cText(m_db != nullptr ? m_db->getStarttime().c_str() : "");
            w.cText(m_db != nullptr ? m_db->getSimulatortype().c_str() : "");
            w.u32(static_cast<uint32_t>(instances));
        };
        // Writes one instance. Without a host interface only the two names are known, from the
        // database; info starts zeroed, so the remaining fields go out as zeros and empty texts.
        auto descriptor = [&](const PortmapInstance& inst, uint32_t port) {
            XOBATargetInfo_t info{};
            if (XOBAHostInterface* host = registry->getHostInterface()) {
                host->getTargetInfo(inst, &info);
            } else {
                std::snprintf(info.targetName, sizeof info.targetName, "%s", inst.getType().c_str());
                std::snprintf(info.instanceName, sizeof info.instanceName, "%s", inst.getId().c_str());
            }
            w.u32(port);
            w.boundedText(info.targetName, limit);
            std::string name(info.instanceName, strnlen(info.instanceName, sizeof info.instanceName));
            // Shortens a long name in the middle, keeping both ends, to exactly limit - 1
            // characters: with a limit of 64 that is 10 + 3 + 50 = 63.
            if (name.size() > limit - 1)
                name = name.substr(0, 10) + "..." + name.substr(name.size() - (limit - 14));
            w.boundedText(name.c_str(), limit);
            w.boundedText(info.version, 1024);
            w.boundedText(info.description, 1024);
            w.boundedText(info.componentType, limit);
            w.u32(info.numberOfParameters);
            w.u8(info.executesSoftware ? 1 : 0);
            w.u32(info.isHardwareModel);
            w.boundedText(info.systemName, limit);
            w.countedText(
                std::string(info.systemDescription, strnlen(info.systemDescription, sizeof info.systemDescription)));
        };

        switch (id) {
        case XBI_CONN_HEARTBEAT:
        case XBI_CONN_SHUTDOWN:
            w.u32(0);
            break;
        case XBI_CONN_GET_FEATURES:
            w.countedText(registry->getBroker() != nullptr ? "SUPPORTS_XOBA20_FACTORY" : "");
            break;
        case XBI_CONN_GET_FACTORIES: {
            // Handles are positions in the broker's list (from 1), never the
            // factory objects' addresses: a process address would tell a peer
            // where the library lies in memory, and a handle it sends back is
            // then looked up instead of trusted as a pointer.
            if (XOBABroker* broker = registry->getBroker()) {
                uint32_t start = 0;
                // Fetches the factories in batches of 100. For 250 of them start is 0, 100 and
                // 200, and the last batch, with 50, ends the loop; its first handle is 200 + 0 + 1
                // = 201. Exactly 200 take a third query, which finds none.
                for (;;) {
                    XOBASimulationFactory* batch[100] = {};
                    uint32_t actual = 0;
                    if (broker->GetSimulationFactories(start, 100, batch, &actual) != XOBA_STATUS_OK || actual == 0)
                        break;
                    // The batch array has 100 entries, so a larger count from the broker must not
                    // steer the loop past its end.
                    actual = std::min<uint32_t>(actual, 100);
                    for (uint32_t i = 0; i < actual; ++i) {
                        w.u64(static_cast<uint64_t>(start) + i + 1);
                        w.countedText(batch[i] != nullptr && batch[i]->GetName() ? batch[i]->GetName() : "");
                        w.countedText(batch[i] != nullptr && batch[i]->GetDescription() ? batch[i]->GetDescription()
                                                                                        : "");
                    }
                    start += actual;
                    // Once the buffer is full the rest of the list is pointless to fetch, since
                    // build() will run again with more room.
                    if (actual < 100 || !w.ok())
                        break;
                }
            }
            // Ends the list. Handles start at 1, so 0 cannot be mistaken for one.
            w.u64(0);
            break;
        }
        case XBI_CONN_GET_TARGETS_SHORT:
            header();
            if (m_db != nullptr)
                for (const PortmapInstance* inst : m_db->instances()) {
                    w.cText(inst->getId().c_str());
                    w.cText(inst->getType().c_str());
                    w.u32(decimal(inst->getPort()));
                }
            w.u32(0);
            break;
        case XBI_CONN_GET_TARGETS_LONG:
        case XBI_CONN_GET_TARGETS_OWN_PORT:
            header();
            // The two requests differ in the port they give: the long list names each instance's
            // own port from the database, the other names this process's server port for all of
            // them.
            if (m_db != nullptr)
                for (const PortmapInstance* inst : m_db->instances())
                    descriptor(*inst,
                               id == XBI_CONN_GET_TARGETS_LONG
                                   ? decimal(inst->getPort())
                                   : static_cast<uint32_t>(DefaultXBIRegistry::serverPort()));
            w.u32(0);
            break;
        case XBI_CONN_GET_TARGETS_PROCESS:
            header();
            // One port for the whole process after the header; the instances are counted there but
            // not listed.
            w.u32(static_cast<uint32_t>(DefaultXBIRegistry::serverPort()));
            w.u32(0);
            break;
        default:
            w.u32(2);
            break;
        }
        // Cut to the bytes written only on success; after a failure the full size is kept, as the
        // loop below doubles it.
        if (w.ok())
            out.resize(w.size());
        return w.ok();
    };
    // Doubles the buffer up to the largest frame payload, for instance 4096, 8192, 16384. A
    // failure at that size gives up and returns nothing rather than a truncated reply.
    while (!build()) {
        if (out.size() >= XOBA_MAX_FRAME_PAYLOAD) {
            out.clear();
            break;
        }
        out.assign(std::min<size_t>(out.size() * 2, XOBA_MAX_FRAME_PAYLOAD), 0);
    }
    // The context is a member and outlives this request, so the version a long-form request raised
    // is put back.
    m_context.setPeerVersion(XOBA_PROTOCOL_2_0);
    // Kept out of build(), which may run several times: the host is told once, after the reply is
    // complete.
    if (id == XBI_CONN_SHUTDOWN)
        if (XOBAHostInterface* host = registry->getHostInterface())
            host->shutdown(0);
    return out;
}

} // namespace mdlapi
