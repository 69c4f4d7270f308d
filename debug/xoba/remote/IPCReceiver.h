// Server end of the remote XOBA transport: the listener, the table of
// debugger channels and the "KV XOBA Server" thread that serves them.
#pragma once

#include "debug/xoba/remote/MessageBuffer.h"
#include "debug/xoba/remote/TCPIPConnection.h"

#include <atomic>
#include <cstdint>
#include <semaphore.h>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>

namespace mdlapi {

class IPCReceiver;

// One debugger connection as the call transport sees it.
class IChannel {
public:
    virtual ~IChannel() = default;
    virtual uint32_t getProtocolVersion() = 0;
    virtual void setProtocolVersion(uint32_t version) = 0;
    // The object the connection server bound the channel to; null while unbound.
    virtual void* getConnection() = 0;
    // Sends size bytes at data as one frame; false when closed or failed.
    virtual bool send(uint32_t size, const void* data) = 0;
    virtual bool sendData(uint32_t size, const void* data) = 0;
    virtual bool isConnected() = 0;
    virtual void disconnect() = 0;
    // A call that may still run once the channel has closed keeps it while
    // it runs; the last release deletes a channel of the receiver's own.
    // Channels made elsewhere are not counted.
    virtual void retain() {}
    virtual void release() {}
    // Asks for room in the bound of all debuggers (XOBAHeldBytes) for what
    // this channel's call or frame needs: the connection that holds the most
    // goes, unless it is this one; true when one went. From any thread.
    virtual bool makeRoom() { return false; }
};

class IUpdateConnectionCB {
public:
    virtual ~IUpdateConnectionCB() = default;
    // On the receiver thread, once the channel is in the table.
    virtual void connectionAdded(IChannel* channel) = 0;
    // On the receiver thread, after the channel left the table and before it is deleted.
    virtual void connectionClosed(IChannel* channel) = 0;
};

class IReceiveMessageCB {
public:
    virtual ~IReceiveMessageCB() = default;
    // On the receiver thread; frame refers to the connection's receive
    // buffer and is valid until the call returns.
    virtual void receiveMessage(IChannel* channel, MessageBuffer& frame) = 0;
    // On the receiver thread: a frame that the bound of all debuggers had no
    // room for was read and dropped; head holds its first bytes (at most
    // FrameAssembler::kRefusedHead), enough to answer it.
    virtual void receiveRefused(IChannel* /*channel*/, MessageBuffer& /*head*/) {}
    // From any thread, with no lock of the caller's: the bytes of the
    // channel's calls that wait to be run (they count towards the bound of
    // all debuggers with its output and the frame it is receiving).
    virtual size_t queuedCallBytes(IChannel* /*channel*/) { return 0; }
};

class ChannelInfo : public IChannel {
public:
    // Owns connection; receiver is not owned.
    ChannelInfo(TCPIPConnection* connection, IPCReceiver* receiver);
    ~ChannelInfo() override;
    ChannelInfo(const ChannelInfo&) = delete;
    ChannelInfo& operator=(const ChannelInfo&) = delete;

    uint32_t getProtocolVersion() override { return m_version.load(std::memory_order_acquire); }
    void setProtocolVersion(uint32_t version) override { m_version.store(version, std::memory_order_release); }
    void* getConnection() override { return m_bound.load(std::memory_order_acquire); }
    void setConnection(void* bound) { m_bound.store(bound, std::memory_order_release); }
    bool send(uint32_t size, const void* data) override;
    bool sendData(uint32_t size, const void* data) override { return send(size, data); }
    // False once closed: a call of a debugger that left registers nothing
    // for it.
    bool isConnected() override { return !isClosed(); }
    // Marks the channel closed and shuts its socket down; the descriptor is
    // closed once the channel has left the receiver's table (retire), so
    // that no thread polls a descriptor number that was already given away
    // again.
    void disconnect() override;
    // Receiver thread, once the channel has left the table: nothing polls
    // it, and every send on it fails on its closed flag. Its descriptor and
    // buffers go now, not with the last call of its debugger that still
    // runs, which may wait long: debuggers that leave one after another
    // while their calls wait would otherwise keep a descriptor each, and
    // the receive buffer of each (up to a whole frame, for one that left in
    // the middle of one), past every bound.
    void retire() { m_connection->retire(); }
    // Counted among the receiver's channels for as long as the channel
    // lives, in its table or held by a call of its debugger that left.
    void countIn(std::shared_ptr<std::atomic<size_t>> alive);
    // The receiver holds one reference while the channel is in its table,
    // and lets it go once connectionClosed has returned; a call that still
    // runs on the channel holds another, so that the receiver never waits
    // for it. The last release deletes the channel.
    void retain() override { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release() override;
    bool makeRoom() override;

    bool isClosed() const { return m_closed.load(std::memory_order_acquire); }
    TCPIPConnection* tcp() { return m_connection; }
    uint32_t getChannelId() const { return m_connection->getChannelId(); }

    // Receiver thread only: when the channel came (steady milliseconds),
    // when its last bytes came, and whether a whole frame came yet.
    int64_t addedMs = 0;
    int64_t progressMs = 0;
    bool gotFrame = false;
    // The last frame was refused (past the bound of all debuggers).
    bool refusing = false;

private:
    std::atomic<void*> m_bound{nullptr};
    TCPIPConnection* m_connection;
    std::atomic<uint32_t> m_version{0};
    IPCReceiver* m_receiver;
    std::atomic<bool> m_closed{false};
    std::atomic<uint32_t> m_refs{1};
    std::shared_ptr<std::atomic<size_t>> m_alive;
};

// POSIX named semaphore; the name is unlinked right after the open, so it
// never outlives the call. Created with mode 0600.
class NamedSemaphore {
public:
    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    bool create(const std::string& name, bool exclusive, uint32_t initialValue, uint32_t maxValue);
    // 1 when count tokens were taken, -1 on failure or time-out (0xFFFFFFFF: none).
    int acquire(uint32_t timeoutMs, int count);
    bool release(int count);
    bool close();
    bool isOpen() const { return m_sem != nullptr; }

private:
    std::string m_name;
    uint32_t m_exclusive = 0;
    uint32_t m_initialValue = 0;
    sem_t* m_sem = nullptr;
};

// Reader/writer lock over the channel table. Nobody takes it recursively.
class RWLock {
public:
    void lock(bool exclusive)
    {
        if (exclusive)
            m_mutex.lock();
        else
            m_mutex.lock_shared();
    }
    void unlock(bool exclusive)
    {
        if (exclusive)
            m_mutex.unlock();
        else
            m_mutex.unlock_shared();
    }

    // For std::shared_lock and std::unique_lock.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    void lock_shared() { m_mutex.lock_shared(); }
    void unlock_shared() { m_mutex.unlock_shared(); }

private:
    std::shared_mutex m_mutex;
};

class IPCReceiver {
public:
    static constexpr size_t kDefaultChannelLimit = 1023;

    // Defaults of the two times a channel gets to send (milliseconds).
    static constexpr uint32_t kDefaultHandshakeTimeoutMs = 30000;
    static constexpr uint32_t kDefaultFrameTimeoutMs = 30000;
    // Output kept for one channel whose debugger does not read: the largest
    // frame and 1 MiB more. One more byte closes the channel.
    static constexpr size_t kDefaultOutputLimit = XOBA_MAX_FRAME_PAYLOAD + 4 + (1u << 20);
    // A channel's receive buffer is freed after a frame larger than this.
    static constexpr size_t kReceiveBufferKeep = 1u << 20;
    // The line for refusals at the channel limit comes at most this often: a
    // debugger that frees a place and takes it again, to be refused again,
    // would otherwise write one for each refusal.
    static constexpr int64_t kRefusalLineMs = 10000;

    // channelLimit: channels served at once, counting those of debuggers
    // that left while a call of theirs still runs; one more is refused.
    // Reads XOBA_COMM_HANDSHAKE_TIMEOUT and XOBA_COMM_FRAME_TIMEOUT.
    explicit IPCReceiver(size_t channelLimit = kDefaultChannelLimit);
    // Requires that the thread was never started or that stop() joined it.
    virtual ~IPCReceiver();
    IPCReceiver(const IPCReceiver&) = delete;
    IPCReceiver& operator=(const IPCReceiver&) = delete;

    // Takes the listener over (owned from here on).
    bool initialize(TCPIPConnection* listener);
    // Serves one channel made elsewhere (a ChannelInfo), without a listener.
    bool initialize(IChannel* channel);
    bool init();

    void setReceiveMessageCB(IReceiveMessageCB* callback) { m_receiveCB = callback; }
    void setUpdateConnectionCB(IUpdateConnectionCB* callback) { m_updateCB = callback; }

    bool start();
    void run();
    // Ends the thread, closes the listener, deletes every channel; once.
    bool stop();

    // Connections are accepted only while the pending flag is set.
    void setPending();
    void clearPending();

    // With a channel: one frame on it. Without: on every bound channel; true.
    // Never waits for a debugger: what its socket does not take at once is
    // kept for the receiver thread to write, up to the output limit; a
    // channel that would pass it is closed (with a line naming it) and the
    // send answers false. Output kept for all channels counts towards the
    // bound of XOBAHeldBytes with the waiting calls and the frames being
    // received: past it the channel that holds the most of all three is
    // closed (false when that is this one).
    bool send(MessageBuffer& frame, IChannel* channel);
    void setOutputLimit(size_t bytes) { m_outputLimit.store(bytes); }
    // Closes a channel from any thread; it leaves the table on the receiver
    // thread's next pass (connectionClosed, then deleted). False when unknown.
    bool closeChannel(IChannel* channel);
    // IChannel::makeRoom of a channel of this receiver; from any thread.
    bool makeRoomFor(ChannelInfo* channel);

    uint32_t getPort() const { return m_listener != nullptr ? m_listener->getPort() : 0; }
    bool isReceiverThread() const { return m_threadId.load() == std::this_thread::get_id(); }
    // Channels in the table (for tests and logs).
    size_t channelCount();

    // A channel that has sent no whole frame within handshakeMs of its
    // accept, or that stands in the middle of a frame with no byte for
    // frameMs, is closed (0: never). Idle between frames is not timed.
    void setTimeouts(uint32_t handshakeMs, uint32_t frameMs);

private:
    void wake(const char* word, size_t length);
    bool sendOn(ChannelInfo* ch, MessageBuffer& frame);
    struct Holding;
    Holding largestHolder(bool withCalls, size_t* leaving);
    void closeHolder(const Holding& h);
    bool closeLargestHolder(ChannelInfo* sender);
    void acceptOne();
    void removeChannels(const std::set<ChannelInfo*>& gone);
    void pass();

    // Keyed by the interface pointer so that callers' pointers are looked up
    // without a cast; ordered by address.
    // Only the receiver thread changes the table (it accepts, and removes the
    // channels that closed), and stop() once it has joined that thread; every
    // other thread only reads it, under the shared lock. A channel closed from
    // another thread leaves the table on the receiver's next pass instead of
    // staying in it until stop(), so that a server that runs for long does not
    // keep every dead channel; and a std::shared_mutex guards it in place of a
    // named five-token semaphore: the same shared and exclusive rule, without a
    // system-wide name and without the limit of five readers.
    std::map<IChannel*, ChannelInfo*> m_channels;
    IReceiveMessageCB* m_receiveCB = nullptr;
    IUpdateConnectionCB* m_updateCB = nullptr;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    TCPIPConnection* m_listener = nullptr;
    RWLock m_rwlockChannels;
    NamedSemaphore m_semConnect;
    std::atomic<bool> m_shutdown{false};
    int m_updatePipe[2] = {-1, -1};
    std::atomic<bool> m_pending{false};
    size_t m_channelLimit;
    // The channels it accepted that still live: those of its table, and
    // those that left it while a call of their debugger still runs or
    // waits. Shared with them, which may outlive the receiver.
    std::shared_ptr<std::atomic<size_t>> m_alive = std::make_shared<std::atomic<size_t>>(0);
    // The last connection was refused for the limit, and when the line for
    // refusals was last written (receiver thread only).
    bool m_refusingConnections = false;
    int64_t m_refusalLineMs = 0;
    bool m_initialized = false;
    std::atomic<uint32_t> m_handshakeTimeoutMs;
    std::atomic<uint32_t> m_frameTimeoutMs;
    std::atomic<size_t> m_outputLimit{kDefaultOutputLimit};
};

// The channel id a log line names (0 for channels that are no ChannelInfo).
uint32_t channelIdOf(IChannel* channel);

} // namespace mdlapi
