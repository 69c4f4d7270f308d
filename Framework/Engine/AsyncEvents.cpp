// Queued events: waiting for one, running and rejecting it, and the event
// that carries one Tarvo message to its receiver.
#include "Framework/Engine/AsyncEvents.h"

#include "component/protocols/Runnable.h"
#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/inprocess/TarvoChannelRegistry.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/U64JsonTypes.h"
#include "tarvo/protocol/TarvoInterface.h"
#include "tarvo/protocol/TarvoRequest.h"

#include <cstring>
#include <exception>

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

// ---------------------------------------------------------------- Tarvo messages

TarvoMessageAsyncEvent::TarvoMessageAsyncEvent(tarvo::r0main::TarvoInterface* r, const uint64_t* m, size_t words)
    : receiver(r)
{
    if (auto entry = tarvo::impl::currentDeliveryEntry(); entry && entry->getInterface() == r) {
        receiverRemoved = &entry->removed;
        receiverHold = std::move(entry);
    }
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
    releaseQueuedBytes();
}

void TarvoMessageAsyncEvent::releaseQueuedBytes()
{
    if (queuedBytes)
        queuedBytes->release(queuedByteCount);
    queuedBytes.reset();
    queuedByteCount = 0;
}

// A message is not always handed to its receiver. An
// in-process channel's target (an instance's decoder) is destroyed by its
// owner once the channel is unregistered; holding the entry keeps the entry,
// not the target, so a message that waited here while the instance went would
// be handed to freed memory. Such a message is dropped: a request among them
// was answered E_not_connected when the channel went (the global instance
// fails what is in flight on a channel it removes, and notes a request in
// flight before it hands it to the queue). The entries refuse such messages
// themselves too; this check also keeps a closed TCP channel from answering
// a request a second time.
bool TarvoMessageAsyncEvent::receiverGone() const { return receiverRemoved && receiverRemoved->load(); }

void TarvoMessageAsyncEvent::noteCaller(tarvo::r0main::TarvoGlobalInstance* r, uint64_t c)
{
    registry = r;
    caller = c;
    callerWasRegistered = r && r->registrationOf(c, callerChannel);
}

bool TarvoMessageAsyncEvent::callerLeft() const
{
    return registry && registry->leftSince(caller, callerWasRegistered, callerChannel);
}

// As for a receiver that went, not every message is handed over. A
// message may wait here for a long time (the whole of
// another client's synchronous event) while its caller leaves and its
// unregistration, served meanwhile, removes what it had. Carried out then,
// a request would make state (a stream, a buffer, a breakpoint) for an id
// that nobody holds, and whoever is given that id next would receive its
// events. Nothing is carried out for a caller that left; the answer would
// reach nobody.
void TarvoMessageAsyncEvent::dropForDepartedCaller()
{
    namespace u = tarvo::r0main::u64json;
    if (u::msb8(message[0]) == u::kRequestKind)
        registry->dropRequestOfDeparted(message[1]);
}

uint32_t TarvoMessageAsyncEvent::run()
{
    if (receiver && message && !receiverGone()) {
        if (callerLeft())
            dropForDepartedCaller();
        else
            receiver->tarvoHandleMessage(message);
    }
    delete this;
    return 0;
}

namespace {

// Functions that change nothing of an instruction in progress: "get..." and
// "read..." verbs and these.
bool readsOnly(const std::string& method)
{
    static const char* const kReads[] = {"instance_ping", "instance_checkFunctionSupport",
                                         "disassembler_disassembleOpcode", "memory_translateAddress"};
    for (const char* m : kReads)
        if (method == m)
            return true;
    const size_t underscore = method.find('_');
    if (underscore == std::string::npos)
        return false;
    const std::string verb = method.substr(underscore + 1);
    return verb.rfind("get", 0) == 0 || verb.rfind("read", 0) == 0;
}

// What a wait in progress waits for: the answers a semihosting call waits for.
bool endsAWait(const std::string& method)
{
    return method == "semihosting_provideInputData" || method == "semihosting_return" ||
        method == "semihosting_notImplemented";
}

// The news of a client that left (its streams go, so a read that waits for
// its input ends) or of the shutdown. The "ec_TarvoInstance_" events only
// keep the instances' view of the registry and the time.
bool unblocksAWait(const std::string& method) { return method.rfind("ec_TarvoInstance_", 0) == 0; }

// Functions that make something that belongs to their caller.
bool makesState(const std::string& method)
{
    const size_t underscore = method.find('_');
    if (underscore == std::string::npos)
        return false;
    const std::string verb = method.substr(underscore + 1);
    return verb.rfind("create", 0) == 0 || verb.rfind("add", 0) == 0 || verb.rfind("register", 0) == 0;
}

} // namespace

EventReach TarvoMessageAsyncEvent::reach(uint64_t& caller) const
{
    namespace u = tarvo::r0main::u64json;
    caller = 0;
    const unsigned kind = message ? u::msb8(message[0]) : 0;
    if (kind == u::kResponseKind)
        return EventReach::Answers;
    if (kind != u::kRequestKind && kind != u::kNotificationKind)
        return EventReach::Changes;
    try {
        tarvo::r0main::TarvoReceivedRequest request(message);
        caller = request.callerInstId();
        const std::string& m = request.method;
        if (m == "instanceRegistry_registerInstance" || m == "instanceRegistry_unregisterInstance")
            return EventReach::Registers;
        if (endsAWait(m))
            return EventReach::EndsWait;
        if (unblocksAWait(m))
            return EventReach::Unblocks;
        if (readsOnly(m))
            return EventReach::Reads;
        return makesState(m) ? EventReach::Makes : EventReach::Changes;
    } catch (const std::exception&) {
        // Its receiver answers the malformed request where everything runs.
        return EventReach::Changes;
    }
}

// Nothing runs on the simulation thread any more (a stop was requested or
// the end step ran). Were the event only destroyed, a queued request would
// never be answered and its caller would wait for ever, and a response
// would never reach its waiter. A response still reaches
// its waiter or channel, as the default delivery would hand it over; a
// request is answered with E_operation_interrupted. For a receiver whose
// channel went, nothing: its requests were answered then (see run).
void TarvoMessageAsyncEvent::reject()
{
    namespace u = tarvo::r0main::u64json;
    if (receiver && message && !receiverGone()) {
        const unsigned kind = u::msb8(message[0]);
        if (kind != u::kResponseKind && callerLeft()) {
            dropForDepartedCaller();
        } else if (kind == u::kResponseKind) {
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

} // namespace pyx
