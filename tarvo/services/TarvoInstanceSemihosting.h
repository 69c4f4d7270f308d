// TarvoInstanceSemihosting: the target program's console and semihosting
// calls, connected to Tarvo clients. The model reads, writes and calls; the
// service tells clients through five event sources, takes their input with
// semihosting_provideInputData and lets a client take calls over.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/services/TarvoServiceFrame.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoInstance;
class TarvoInstanceEvent;
struct EventSourceEntry;

class PYX_EXPORT TarvoInstanceSemihosting {
public:
    enum SourceIndex : uint32_t {
        kInputRequest = 0,
        kInputUnblocked = 1,
        kOutput = 2,
        kCall = 3,
        kCallExtension = 4,
        kSourceCount = 5
    };
    // readData flags.
    static constexpr uint32_t kRaw = 1;
    static constexpr uint32_t kNonBlocking = 2;
    static constexpr uint32_t kQueuedOnly = 4;
    // Bounds of the client's input. The protocol sets none; without them a
    // client could make the instance hold any amount of queued input.
    static constexpr uint64_t kMaxQueuedBytes = uint64_t{1} << 20;
    static constexpr size_t kMaxDescriptors = 16;

    class PYX_EXPORT SemihostingEventStream : public EventStream {
    public:
        SemihostingEventStream(TarvoInstanceSemihosting* service, uint32_t index);
        // Leaves its emitter whatever the state; an offered stream counts as not implementing the call.
        ~SemihostingEventStream() override;
        TarvoErrorCode enable() override;
        TarvoErrorCode disable() override;
        TarvoErrorCode setOptions(const TarvoValueMap& options, bool atCreation, std::string& message) override;

        TarvoInstanceSemihosting* owner; // null once the service is gone
        uint32_t sourceIndex;
        bool useByteArray = true;
    };

    struct CallResult {
        bool handled = false;
        uint64_t value = 0;
    };

    TarvoInstanceSemihosting(TarvoInstance* instance, TarvoInstanceEvent* eventService);
    TarvoInstanceSemihosting(const TarvoInstanceSemihosting&) = delete;
    TarvoInstanceSemihosting& operator=(const TarvoInstanceSemihosting&) = delete;
    // Releases every wait first, then detaches the streams (the event service owns them).
    ~TarvoInstanceSemihosting();

    void attachTo(TarvoInstance* instance);
    void setEventHandler(TarvoInstanceEvent* eventService);
    void enableExtensions();

    std::vector<uint8_t> readData(uint64_t fd, uint64_t size, uint32_t flags);
    bool writeData(uint64_t fd, const uint8_t* data, uint64_t size);
    CallResult semihostingCall(uint64_t operation, uint64_t parameter);
    void unblock();

    static TarvoErrorCode createEventStream(void* context, std::unique_ptr<EventStream>& out,
                                            const EventSourceEntry& source, const std::vector<std::string>& fields);

    void impl_semihosting_provideInputData(TarvoReceivedRequest& request);
    void impl_semihosting_return(TarvoReceivedRequest& request);
    void impl_semihosting_notImplemented(TarvoReceivedRequest& request);

    size_t streamCount(uint32_t index) const { return counts[index].load(); }
    uint32_t extensionState()
    {
        std::lock_guard<std::mutex> lock(extensionMutex);
        return state;
    }

    TarvoInstance* instance = nullptr;
    TarvoInstanceEvent* eventService = nullptr;

private:
    struct InputQueue {
        std::deque<uint8_t> bytes;
        bool ended = false;
    };

    void addSource(uint32_t index);
    bool joinEmitter(SemihostingEventStream& stream);
    bool leaveEmitter(SemihostingEventStream& stream, bool always);
    // Sends one event on every stream of the emitter (or on only, when given)
    // still in it; the stream lock is not held while an event is delivered.
    template <class Fill>
    void emit(uint32_t index, Fill&& fill, SemihostingEventStream* only = nullptr);
    // Waits (lock held on entry and exit) until done() holds: runs the thread's
    // queued Tarvo messages where it has a queue, else sleeps on the condition.
    // True when it ended because the queue said the run is ending.
    template <class Lock, class Done>
    bool waitFor(Lock& lock, std::condition_variable& changed, Done&& done);
    void waitForInput(std::unique_lock<std::mutex>& lock, InputQueue& queue);
    static void pauseBetweenPolls(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                                  TarvoErrorCode polled);

    std::map<uint64_t, uint32_t> sourceMap;
    // Lock order: streamMutex (outermost), then inputMutex or extensionMutex.
    // inputMutex and extensionMutex are leaves; where both are needed they
    // are taken together by one std::scoped_lock. No event is delivered
    // under any of them.
    // The emitters: the enabled streams of each source, in order.
    std::recursive_mutex streamMutex;
    std::vector<SemihostingEventStream*> emitters[kSourceCount];
    std::atomic<size_t> counts[kSourceCount]{};

    std::mutex inputMutex;
    std::condition_variable inputChanged;
    std::map<uint64_t, InputQueue> inputQueues;
    bool unblockRequest = false;

    std::mutex extensionMutex;
    std::condition_variable extensionChanged;
    uint64_t returnValue = 0;
    uint32_t state = 0;
    SemihostingEventStream* offered = nullptr;
    uint64_t offeredClient = ~uint64_t{0};

    bool closing = false; // under both locks
    std::atomic<int> activeWaits{0};
};

} // namespace tarvo::r0main
