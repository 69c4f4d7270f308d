// The receiver: listener, channel table and the thread that serves them.
#include "debug/xoba/remote/IPCReceiver.h"

#include "debug/xoba/remote/IPCLog.h"
#include "debug/xoba/remote/XOBAHeldBytes.h"
#include "foundation/env/Thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace mdlapi {

// ---- ChannelInfo ----

ChannelInfo::ChannelInfo(TCPIPConnection* connection, IPCReceiver* receiver)
    : m_connection(connection), m_receiver(receiver)
{}

ChannelInfo::~ChannelInfo()
{
    delete m_connection;
    if (m_alive)
        m_alive->fetch_sub(1, std::memory_order_relaxed);
}

void ChannelInfo::countIn(std::shared_ptr<std::atomic<size_t>> alive)
{
    m_alive = std::move(alive);
    m_alive->fetch_add(1, std::memory_order_relaxed);
}

bool ChannelInfo::send(uint32_t size, const void* data)
{
    if (isClosed() || size > XOBA_MAX_FRAME_PAYLOAD)
        return false;
    MessageBuffer frame;
    frame.init(data, static_cast<int32_t>(size), true);
    if (m_receiver == nullptr)
        return m_connection->sendMessage(frame);
    return m_receiver->send(frame, this);
}

void ChannelInfo::release()
{
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void ChannelInfo::disconnect()
{
    if (m_closed.exchange(true))
        return;
    if (ipcVerbosity() >= 2)
        ipcInfo("Disconnecting channel id = %d", static_cast<int>(getChannelId()));
    m_connection->shutdown();
    // Output that can no longer go, and the frame that will never end, give
    // their share of the bound back at once.
    m_connection->dropPending();
    m_connection->abandonFrame();
}

bool ChannelInfo::makeRoom() { return m_receiver != nullptr && !isClosed() && m_receiver->makeRoomFor(this); }

uint32_t channelIdOf(IChannel* channel)
{
    auto* info = dynamic_cast<ChannelInfo*>(channel);
    return info != nullptr ? info->getChannelId() : 0;
}

// ---- NamedSemaphore ----

NamedSemaphore::~NamedSemaphore() { close(); }

bool NamedSemaphore::create(const std::string& name, bool exclusive, uint32_t initialValue, uint32_t /*maxValue*/)
{
    close();
    m_name = name;
    m_exclusive = exclusive ? 1 : 0;
    m_initialValue = initialValue;
    const std::string path = name.empty() || name[0] == '/' ? name : "/" + name;
    const int flags = O_CREAT | (exclusive ? O_EXCL : 0);
    sem_t* sem = ::sem_open(path.c_str(), flags, 0600, initialValue);
    if (sem == SEM_FAILED) {
        if (ipcVerbosity() >= 1)
            ipcError("Failed to open semaphore: %s", name.empty() ? "NULL" : name.c_str());
        return false;
    }
    m_sem = sem;
    if (::sem_unlink(path.c_str()) != 0)
        ipcError("Failed to unlink semaphore");
    return true;
}

int NamedSemaphore::acquire(uint32_t timeoutMs, int count)
{
    if (count < 1)
        return 1;
    if (m_sem == nullptr)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (timeoutMs == 0xFFFFFFFFu) {
            if (::sem_wait(m_sem) != 0) {
                if (ipcVerbosity() >= 1)
                    ipcError("Could not acquire semaphore: %s", m_name.empty() ? "NULL" : m_name.c_str());
                return -1;
            }
            continue;
        }
        uint32_t waited = 0;
        while (::sem_trywait(m_sem) != 0) {
            if (waited >= timeoutMs)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            waited += 10;
        }
    }
    return 1;
}

bool NamedSemaphore::release(int count)
{
    if (count < 1)
        return true;
    for (int i = 0; i < count; ++i) {
        if (m_sem == nullptr || ::sem_post(m_sem) != 0) {
            if (ipcVerbosity() >= 1)
                ipcError("Could not release semaphore: %s", m_name.empty() ? "NULL" : m_name.c_str());
            return false;
        }
    }
    return true;
}

bool NamedSemaphore::close()
{
    if (m_sem != nullptr) {
        if (::sem_close(m_sem) != 0)
            ipcError("Failed to close semaphore");
        m_sem = nullptr;
    }
    return true;
}

// ---- IPCReceiver ----

namespace {

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t timeSetting(const char* name, uint32_t fallback)
{
    std::string text;
    if (!getEnvString("XOBA_COMM", name, text, ""))
        return fallback;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) {
        ipcWarn("XOBA_COMM_%s: not a number of milliseconds: '%s'; using %u", name, text.c_str(), fallback);
        return fallback;
    }
    return static_cast<uint32_t>(v);
}

} // namespace

// Without these times, connections that never send (or stop in the middle
// of a frame) keep their places in the table for ever, and once it is full
// every new debugger is refused.
IPCReceiver::IPCReceiver(size_t channelLimit)
    : m_channelLimit(channelLimit), m_handshakeTimeoutMs(timeSetting("HANDSHAKE_TIMEOUT", kDefaultHandshakeTimeoutMs)),
      m_frameTimeoutMs(timeSetting("FRAME_TIMEOUT", kDefaultFrameTimeoutMs))
{}

void IPCReceiver::setTimeouts(uint32_t handshakeMs, uint32_t frameMs)
{
    m_handshakeTimeoutMs.store(handshakeMs);
    m_frameTimeoutMs.store(frameMs);
    wake("Update", 7);
}

IPCReceiver::~IPCReceiver()
{
    for (int& fd : m_updatePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    m_semConnect.close();
}

bool IPCReceiver::initialize(TCPIPConnection* listener)
{
    m_listener = listener;
    if (!init()) {
        ipcError("init() failed");
        return false;
    }
    return true;
}

bool IPCReceiver::initialize(IChannel* channel)
{
    auto* info = dynamic_cast<ChannelInfo*>(channel);
    if (info == nullptr)
        return false;
    // Made elsewhere, it has been greeted and is not timed out before its first frame.
    info->gotFrame = true;
    info->tcp()->setHeldBound(true);
    info->tcp()->setRoomMaker([info] { return info->makeRoom(); });
    m_channels.emplace(info, info);
    if (!init()) {
        ipcError("init() failed");
        return false;
    }
    return true;
}

bool IPCReceiver::init()
{
    if (!m_semConnect.create(makeUniqueName("ZR_SemaphoreConnect"), true, 0, 1)) {
        ipcError("m_semConnect.create(makeUniqueName(\"ZR_SemaphoreConnect\").c_str(), true, 0, 1) failed");
        return false;
    }
    // Both ends without blocking: a sender that wakes the thread never waits
    // for it (a full pipe already holds a wake-up), and the thread drains it.
    if (::pipe2(m_updatePipe, O_CLOEXEC | O_NONBLOCK) == -1) {
        ipcError("pipe(m_updatePipe) != -1 failed");
        return false;
    }
    if (!m_semConnect.release(1)) {
        ipcError("m_semConnect.release() failed");
        return false;
    }
    m_initialized = true;
    return true;
}

bool IPCReceiver::start()
{
    m_thread = std::thread([this] {
        pthread_t self = pthread_self();
        vq::setThreadName(&self, "KV XOBA Server");
        try {
            run();
        } catch (...) {
            std::puts("tcp crash");
        }
    });
    return true;
}

size_t IPCReceiver::channelCount()
{
    std::shared_lock<RWLock> guard(m_rwlockChannels);
    return m_channels.size();
}

void IPCReceiver::wake(const char* word, size_t length)
{
    if (m_updatePipe[1] < 0)
        return;
    ssize_t n;
    do
        n = ::write(m_updatePipe[1], word, length);
    while (n < 0 && errno == EINTR);
}

void IPCReceiver::setPending()
{
    m_pending.store(true);
    wake("Update", 7);
}

void IPCReceiver::clearPending()
{
    m_pending.store(false);
    wake("Update", 7);
}

void IPCReceiver::run()
{
    m_threadId.store(std::this_thread::get_id());
    while (!m_shutdown.load())
        pass();
}

void IPCReceiver::acceptOne()
{
    if (ipcVerbosity() >= 2)
        ipcInfo("Received signal on listener socket");
    TCPIPConnection* conn = m_listener->accept();
    if (conn == nullptr)
        return;
    auto* channel = new ChannelInfo(conn, this);
    MessageBuffer frame(8);
    // A debugger that left keeps its place while a call of its still runs
    // or waits (for the simulation thread, which a Tarvo client may hold):
    // one that connects, sends such a call and leaves, again and again,
    // would otherwise make the server keep a thread and a channel for each,
    // without bound.
    const size_t alive = std::max(m_channels.size(), m_alive->load(std::memory_order_relaxed));
    if (alive >= m_channelLimit) {
        if (ipcVerbosity() >= 2)
            ipcInfo("Refusing new client connection attempt due to connection limit, Channel ID = %d",
                    static_cast<int>(conn->getChannelId()));
        // One line for a run of refusals, whatever the verbosity: a server
        // with few debuggers connected that refuses more would otherwise
        // leave its user guessing why.
        if (!m_refusingConnections) {
            m_refusalLineMs = steadyMs();
            ipcWarn("refusing new connections: %zu debuggers connected and %zu that left while a call of theirs "
                    "still runs or waits take all %zu places",
                    m_channels.size(), alive - m_channels.size(), m_channelLimit);
        }
        m_refusingConnections = true;
        frame.putU32(XOBA_REFUSAL_WORD);
        frame.putU32(conn->getChannelId());
        conn->sendQueued(frame, 0);
        delete channel;
        return;
    }
    frame.putU32(XOBA_GREETING_WORD);
    frame.putU32(conn->getChannelId());
    // A fresh socket takes 8 bytes at once; one that does not is given up.
    if (conn->sendQueued(frame, 0) != TCPIPConnection::SendResult::Sent) {
        delete channel;
        return;
    }
    // A run of refusals ends with an accepted connection, once the last
    // line is old enough.
    if (m_refusingConnections && steadyMs() - m_refusalLineMs >= kRefusalLineMs)
        m_refusingConnections = false;
    channel->addedMs = channel->progressMs = steadyMs();
    channel->countIn(m_alive);
    conn->setHeldBound(true);
    conn->setRoomMaker([channel] { return channel->makeRoom(); });
    m_rwlockChannels.lock(true);
    m_channels.emplace(channel, channel);
    m_rwlockChannels.unlock(true);
    if (ipcVerbosity() >= 2)
        ipcInfo("New client connected, Channel ID = %d", static_cast<int>(conn->getChannelId()));
    if (m_updateCB != nullptr)
        m_updateCB->connectionAdded(channel);
}

void IPCReceiver::removeChannels(const std::set<ChannelInfo*>& gone)
{
    if (gone.empty())
        return;
    // Shut down first: a sender blocked on one of these sockets fails at
    // once and releases its shared lock, which the exclusive lock waits for.
    for (ChannelInfo* ch : gone)
        ch->disconnect();
    m_rwlockChannels.lock(true);
    for (ChannelInfo* ch : gone)
        m_channels.erase(ch);
    m_rwlockChannels.unlock(true);
    // A call of the channel that still runs keeps it until the call ends:
    // this thread goes on at once (its closed flag makes every send on it
    // fail, so what the call answers goes to nobody).
    for (ChannelInfo* ch : gone) {
        if (m_updateCB != nullptr)
            m_updateCB->connectionClosed(ch);
        ch->retire();
        ch->release();
    }
    // What is still held with nobody connected is calls of debuggers that
    // left, which are still to run: once they have run
    // this says 0, and anything else is held for nobody.
    if (m_channels.empty() && ipcVerbosity() >= 1)
        ipcInfo("no debugger connected; the server holds %zu bytes for its debuggers",
                XOBAHeldBytes::instance().held());
}

void IPCReceiver::pass()
{
    // Only this thread changes the table, so it reads it without the lock.
    if (m_listener == nullptr && m_channels.empty()) {
        if (ipcVerbosity() >= 2)
            ipcInfo("Before semaphore acquire, waiting for connection");
        m_semConnect.acquire(0xFFFFFFFFu, 1);
        if (ipcVerbosity() >= 2)
            ipcInfo("Acquired semaphore, new connection added");
        return;
    }
    std::vector<pollfd> fds;
    std::vector<ChannelInfo*> polled;
    fds.reserve(m_channels.size() + 2);
    fds.push_back({m_updatePipe[0], POLLIN, 0});
    const bool listening = m_listener != nullptr && m_pending.load();
    if (listening)
        fds.push_back({m_listener->descriptor(), POLLIN, 0});
    const size_t first = fds.size();
    std::set<ChannelInfo*> gone;
    const int64_t now = steadyMs();
    const uint32_t handshakeMs = m_handshakeTimeoutMs.load();
    const uint32_t frameMs = m_frameTimeoutMs.load();
    int timeout = -1;
    for (const auto& [key, ch] : m_channels) {
        if (ch->isClosed()) {
            gone.insert(ch);
            continue;
        }
        // A debugger between frames may idle as long as it likes; one that
        // reads slowly is not timed here at all.
        int64_t deadline = -1;
        const char* why = "";
        uint32_t limit = 0;
        if (!ch->gotFrame && handshakeMs != 0) {
            deadline = ch->addedMs + handshakeMs;
            why = "no complete frame within the handshake time";
            limit = handshakeMs;
        }
        if (ch->tcp()->midFrame() && frameMs != 0 && (deadline < 0 || ch->progressMs + frameMs < deadline)) {
            deadline = ch->progressMs + frameMs;
            why = "a frame made no progress within the frame time";
            limit = frameMs;
        }
        if (deadline >= 0 && deadline <= now) {
            ipcWarn("closing channel id = %d: %s (%u ms)", static_cast<int>(ch->getChannelId()), why, limit);
            gone.insert(ch);
            continue;
        }
        if (deadline >= 0 && (timeout < 0 || deadline - now < timeout))
            timeout = static_cast<int>(deadline - now);
        const short events = POLLIN | POLLPRI | (ch->tcp()->hasPending() ? POLLOUT : 0);
        fds.push_back({ch->tcp()->descriptor(), events, 0});
        polled.push_back(ch);
    }
    if (!gone.empty()) {
        // Closed elsewhere since the last pass: they leave before anything else.
        removeChannels(gone);
        return;
    }
    if (ipcVerbosity() >= 2)
        ipcInfo("Before select on all sockets");
    int ready;
    do
        ready = ::poll(fds.data(), fds.size(), timeout);
    while (ready < 0 && errno == EINTR && !m_shutdown.load());
    if (m_shutdown.load()) {
        if (ipcVerbosity() >= 2)
            ipcInfo("After select, shutdown detected exiting loop");
        return;
    }
    if (ready < 0) {
        if (ipcVerbosity() >= 2)
            ipcInfo("select failed!");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    if (ipcVerbosity() >= 2)
        ipcInfo("After select, received signal on socket(s)");
    if (fds[0].revents != 0) {
        char bytes[101];
        ssize_t n;
        // Every wake-up that came; the shutdown flag says whether to end.
        for (;;) {
            do
                n = ::read(m_updatePipe[0], bytes, 100);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                break;
            bytes[n] = '\0';
            if (ipcVerbosity() >= 2)
                ipcInfo("Received event on update pipe: %s", bytes);
        }
        if (m_shutdown.load())
            return;
    }
    // The flag may have been cleared while poll() waited.
    if (listening && m_pending.load() && fds[1].revents != 0)
        acceptOne();
    MessageBuffer frame;
    for (size_t i = 0; i < polled.size(); ++i) {
        ChannelInfo* ch = polled[i];
        const short ev = fds[first + i].revents;
        if (ev == 0)
            continue;
        if (ch->isClosed()) {
            gone.insert(ch);
            continue;
        }
        if ((ev & POLLPRI) != 0 && ipcVerbosity() >= 1)
            ipcError("Exception Received on socket, channel id: %d", static_cast<int>(ch->getChannelId()));
        if ((ev & POLLOUT) != 0 && ch->tcp()->flushPending() == TCPIPConnection::FlushResult::Failed) {
            if (ipcVerbosity() >= 2)
                ipcInfo("Client Disconnected, channel id = %d", static_cast<int>(ch->getChannelId()));
            gone.insert(ch);
            continue;
        }
        if ((ev & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
            continue;
        ch->progressMs = steadyMs();
        switch (ch->tcp()->receiveAvailable(frame)) {
        case TCPIPConnection::ReadResult::NeedMore:
            break;
        case TCPIPConnection::ReadResult::Frame:
            ch->gotFrame = true;
            ch->refusing = false;
            if (ipcVerbosity() >= 2)
                ipcInfo("Received data on Channel ID = %d", static_cast<int>(ch->getChannelId()));
            if (m_receiveCB != nullptr)
                m_receiveCB->receiveMessage(ch, frame);
            frame.release();
            ch->tcp()->trimReceiveBuffer(kReceiveBufferKeep);
            break;
        case TCPIPConnection::ReadResult::Refused:
            ch->gotFrame = true;
            // One line for a run of refusals: a debugger that queues many
            // calls would otherwise write one for each.
            if (!ch->refusing)
                ipcWarn("refusing frames on channel id = %d from one of %u bytes on: the server holds more than %zu "
                        "bytes for all its debuggers",
                        static_cast<int>(ch->getChannelId()), ch->tcp()->announcedSize(),
                        XOBAHeldBytes::instance().limit());
            ch->refusing = true;
            if (m_receiveCB != nullptr)
                m_receiveCB->receiveRefused(ch, frame);
            frame.release();
            ch->tcp()->trimReceiveBuffer(kReceiveBufferKeep);
            break;
        case TCPIPConnection::ReadResult::BadLength:
            ipcWarn("invalid frame length %d, closing channel id = %d", ch->tcp()->badLength(),
                    static_cast<int>(ch->getChannelId()));
            gone.insert(ch);
            break;
        case TCPIPConnection::ReadResult::Closed:
            if (ipcVerbosity() >= 2)
                ipcInfo("Client Disconnected, channel id = %d", static_cast<int>(ch->getChannelId()));
            gone.insert(ch);
            break;
        }
    }
    removeChannels(gone);
}

bool IPCReceiver::stop()
{
    m_shutdown.store(true);
    m_semConnect.release(1);
    if (m_updatePipe[1] >= 0) {
        ssize_t n;
        do
            n = ::write(m_updatePipe[1], "Shutdown", 8);
        while (n < 0 && errno == EINTR);
        // A full pipe holds wake-ups already: the thread wakes and sees the flag.
        if (n != 8 && !(n < 0 && errno == EAGAIN))
            return false;
    }
    if (m_thread.joinable())
        m_thread.join();
    delete m_listener;
    m_listener = nullptr;
    m_rwlockChannels.lock(true);
    std::map<IChannel*, ChannelInfo*> all;
    all.swap(m_channels);
    m_rwlockChannels.unlock(true);
    for (const auto& [key, ch] : all) {
        ch->disconnect();
        ch->retire();
        ch->release();
    }
    for (int& fd : m_updatePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    return true;
}

bool IPCReceiver::send(MessageBuffer& frame, IChannel* channel)
{
    std::shared_lock<RWLock> guard(m_rwlockChannels);
    if (ipcVerbosity() >= 2) {
        const auto it = m_channels.find(channel);
        ipcInfo("Sending data size %d on channel %d", static_cast<int>(frame.size()),
                it != m_channels.end() ? static_cast<int>(it->second->getChannelId()) : 0);
    }
    if (channel != nullptr) {
        // Only channels of this table: a channel that has left it may be gone.
        const auto it = m_channels.find(channel);
        if (it == m_channels.end() || it->second->isClosed())
            return false;
        return sendOn(it->second, frame);
    }
    for (const auto& [key, ch] : m_channels) {
        if (!ch->isClosed() && ch->getConnection() != nullptr)
            sendOn(ch, frame);
    }
    return true;
}

// Under the shared lock.
bool IPCReceiver::sendOn(ChannelInfo* ch, MessageBuffer& frame)
{
    const size_t limit = m_outputLimit.load();
    bool overTotal = false;
    switch (ch->tcp()->sendQueued(frame, limit, &overTotal)) {
    case TCPIPConnection::SendResult::Sent:
        return true;
    case TCPIPConnection::SendResult::Queued:
        // The queue was empty under the send lock: the thread may have
        // built its poll set without POLLOUT for this socket, so it is woken
        // to poll it from its next pass on.
        wake("Update", 7);
        return !overTotal || closeLargestHolder(ch);
    case TCPIPConnection::SendResult::Appended:
        // Whoever made the queue non-empty woke the thread after it did.
        return !overTotal || closeLargestHolder(ch);
    case TCPIPConnection::SendResult::Overflow:
        ipcWarn("closing channel id = %d: its debugger does not read; more than %zu bytes of output would wait",
                static_cast<int>(ch->getChannelId()), limit);
        ch->disconnect();
        wake("Update", 7);
        return false;
    case TCPIPConnection::SendResult::Failed:
        break;
    }
    return false;
}

// What a connection holds of the bound of all debuggers.
struct IPCReceiver::Holding {
    ChannelInfo* ch = nullptr;
    size_t output = 0;
    size_t frame = 0;
    size_t calls = 0;
    size_t total() const { return output + frame + calls; }
};

// The open connection that holds the most (counting its waiting calls or
// not), and what the closed ones still hold of output and frames, which is
// on its way back. The receiver thread, or any thread under the shared lock.
IPCReceiver::Holding IPCReceiver::largestHolder(bool withCalls, size_t* leaving)
{
    Holding largest;
    for (const auto& [key, ch] : m_channels) {
        Holding h{ch, ch->tcp()->pendingBytes(), ch->tcp()->receivingBytes(),
                  withCalls && m_receiveCB != nullptr ? m_receiveCB->queuedCallBytes(ch) : 0};
        if (ch->isClosed()) {
            if (leaving != nullptr)
                *leaving += h.output + h.frame;
            continue;
        }
        if (h.total() > largest.total())
            largest = h;
    }
    return largest;
}

void IPCReceiver::closeHolder(const Holding& h)
{
    ipcWarn("closing channel id = %d: the server holds more than %zu bytes for all its debuggers, the most of them "
            "for this one (%zu of output its debugger does not read, %zu of a frame it sends, %zu of its calls that "
            "wait)",
            static_cast<int>(h.ch->getChannelId()), XOBAHeldBytes::instance().limit(), h.output, h.frame, h.calls);
    h.ch->disconnect();
    wake("Update", 7);
}

// Under the shared lock. Past the bound of all debuggers together the
// connection that holds the most goes, whatever it holds: output its
// debugger leaves unread, the frame it is sending, its calls that wait. A
// debugger that reads is not closed for another that does not, nor for one
// that trickles a long frame in. The total is looked at again first: another
// sender may have closed a connection meanwhile, and what the connections
// closed already still hold is on its way back. A connection that holds
// nothing is never closed, the sender included.
bool IPCReceiver::closeLargestHolder(ChannelInfo* sender)
{
    size_t leaving = 0;
    const Holding largest = largestHolder(true, &leaving);
    const XOBAHeldBytes& bound = XOBAHeldBytes::instance();
    const size_t held = bound.held();
    if (held <= bound.limit() || held - std::min(held, leaving) <= bound.limit() || largest.ch == nullptr)
        return true;
    closeHolder(largest);
    return largest.ch != sender;
}

// For a frame of the channel that finds no room in the bound, or the buffer
// of a large answer one of its calls makes: room is made as output past the
// bound makes it, by closing the connection that holds the most, so that
// connections that send most of a long frame and then trickle its rest in
// cannot keep a debugger's calls out for as long as they trickle. Only what
// goes back at once counts (output and the frame being received; the calls
// of a debugger that left still run), and the frame or call is refused
// instead when its own connection holds the most.
bool IPCReceiver::makeRoomFor(ChannelInfo* channel)
{
    std::shared_lock<RWLock> guard(m_rwlockChannels);
    const Holding largest = largestHolder(false, nullptr);
    if (largest.ch == nullptr || largest.ch == channel || largest.total() == 0)
        return false;
    closeHolder(largest);
    return true;
}

bool IPCReceiver::closeChannel(IChannel* channel)
{
    std::shared_lock<RWLock> guard(m_rwlockChannels);
    const auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return false;
    it->second->disconnect();
    wake("Update", 7);
    return true;
}

} // namespace mdlapi
