// Work queued for the simulation thread: the base of queued events, the
// events a caller may wait for, and the event that carries one Tarvo message.
#pragma once

#include "interfaces/Export.h"
#include "foundation/env/Event.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vq {
class Runnable;
}

namespace tarvo::r0main {
class TarvoGlobalInstance;
class TarvoInterface;
class TarvoQueuedBytes;
} // namespace tarvo::r0main

namespace vq {

// Work queued for the simulation thread. run or reject is called once; the
// event then belongs to whoever called it.
class PYX_EXPORT AsyncEvent {
public:
    virtual ~AsyncEvent();
    virtual uint32_t run() = 0;
    virtual void reject() = 0;
    // The same two under the names the Tarvo glue gives them: carry out, then
    // dispose of the event; dispose of it without carrying it out.
    uint32_t process() { return run(); }
    void discard() { reject(); }
};

} // namespace vq

// An event a caller may wait for. Waitable events belong to the waiter,
// which destroys them once they are done or rejected; one the waiter gave up
// (abandoned) is destroyed by whichever of run or reject meets it. Events
// that are not waitable destroy themselves in run or reject.
class PYX_EXPORT VQAsyncEvent : public vq::AsyncEvent {
public:
    enum : uint32_t { Queued = 0, Done = 1, Rejected = 2, Abandoned = 3 };

    explicit VQAsyncEvent(bool waitable);
    ~VQAsyncEvent() override;
    uint32_t run() override;
    void reject() override;
    // Milliseconds: > 0 at most that long, 0 without limit, < 0 not at all.
    // 0: the event finished (done or rejected) and is destroyed; 1: the
    // caller gave up and the processing side destroys it.
    virtual uint32_t wait(int32_t timeoutMs);
    // As wait; finalState receives Done or Rejected when the result is 0.
    uint32_t wait(int32_t timeoutMs, uint32_t* finalState);
    // The work; 0 is success.
    virtual uint32_t execute() = 0;

    bool waitable;
    uint32_t state = Queued;
    std::mutex mutex;
    vq::Event done;
};

// A debugger's runnable, run on the simulation thread while its caller waits.
class PYX_EXPORT VQRunnableXOBAEvent : public VQAsyncEvent {
public:
    explicit VQRunnableXOBAEvent(vq::Runnable* r) : VQAsyncEvent(true), runnable(r) {}
    uint32_t execute() override;

    vq::Runnable* runnable;
};

namespace pyx {

// The class of a queued event, by what it does to a wait in progress (the
// simulation thread waiting in the middle of an instruction or of another
// event). EngineRunControl.cpp's kDuringWait says, per class and kind of
// wait, whether it runs during the wait or waits for the instruction's end.
enum class EventReach : uint8_t {
    // Changes state (the default).
    Changes,
    // Only reads.
    Reads,
    // A stop of the run, or the news of a client that left: ends a wait
    // that can no longer end otherwise.
    Unblocks,
    // What a wait waits for (semihosting_return, semihosting_notImplemented,
    // semihosting_provideInputData): its connection takes part in the wait.
    EndsWait,
    // A registration or an unregistration of an instance.
    Registers,
    // Makes state for its caller (a stream, a buffer, a proxy, a breakpoint).
    Makes,
    // An answer to a request of this process, queued behind the earlier
    // messages of the connection that sent it.
    Answers,
};

// A Tarvo message for a receiver, delivered on the simulation thread.
class PYX_EXPORT TarvoMessageAsyncEvent : public vq::AsyncEvent {
public:
    // Copies words words of message.
    TarvoMessageAsyncEvent(tarvo::r0main::TarvoInterface* receiver, const uint64_t* message, size_t words);
    ~TarvoMessageAsyncEvent() override;
    TarvoMessageAsyncEvent(const TarvoMessageAsyncEvent&) = delete;
    TarvoMessageAsyncEvent& operator=(const TarvoMessageAsyncEvent&) = delete;
    uint32_t run() override;
    void reject() override;
    // By the function a request or notification names; caller receives its
    // calling instance (0 when the message cannot be read).
    EventReach reach(uint64_t& caller) const;
    // The message will not be carried out: its receiver's channel or its
    // caller went since it was queued.
    bool departed() const { return receiverGone() || callerLeft(); }
    // The message's bytes no longer count towards its channel's bound: once
    // it runs, its channel is read on (the handler may wait for that
    // channel's answer).
    void releaseQueuedBytes();

    tarvo::r0main::TarvoInterface* receiver;
    uint64_t* message = nullptr;
    // The same two under the names the Tarvo glue gives them.
    tarvo::r0main::TarvoInterface*& target = receiver;
    uint64_t*& messageCopy = message;
    // Where a refused request's error answer goes (the global instance);
    // without one a refused message is dropped.
    tarvo::r0main::TarvoInterface* router = nullptr;
    // The registry the caller was found in when the message was queued
    // (noteCaller); null: the caller is not looked at.
    tarvo::r0main::TarvoGlobalInstance* registry = nullptr;
    // Notes the caller's registration now: a message whose caller has left
    // by the time it runs is not carried out.
    void noteCaller(tarvo::r0main::TarvoGlobalInstance* registry, uint64_t caller);
    // The channel entry the caller was registered over when the message was
    // queued; null when not noted or gone.
    std::shared_ptr<void> callerChannelEntry() const { return callerChannel.lock(); }

    // The delivering channel's account (tarvo/events/TarvoQueuedBytes.h): its
    // transport stops reading while too many of its bytes wait here.
    std::shared_ptr<tarvo::r0main::TarvoQueuedBytes> queuedBytes;
    uint64_t queuedByteCount = 0;
    // Keeps the receiver's channel entry alive while the message waits: a
    // channel closed meanwhile refuses it instead of being used after free.
    std::shared_ptr<void> receiverHold;
    // The held entry's flag, set once it is out of the registry; null
    // without an entry.
    const std::atomic<bool>* receiverRemoved = nullptr;

private:
    // The receiver's channel was removed: its target may be gone.
    bool receiverGone() const;
    // The caller was registered when the message was queued and is not now.
    bool callerLeft() const;
    void dropForDepartedCaller();

    uint64_t caller = 0;
    // The caller's registration when the message was queued: whether it was
    // registered, and the channel entry it was registered over.
    bool callerWasRegistered = false;
    std::weak_ptr<void> callerChannel;
};

// The queue's owner: an event dropped unprocessed is rejected, which
// disposes of it as its kind does (a waitable one goes back to its waiter).
struct RejectEvent {
    void operator()(vq::AsyncEvent* event) const
    {
        if (event)
            event->reject();
    }
};

} // namespace pyx
