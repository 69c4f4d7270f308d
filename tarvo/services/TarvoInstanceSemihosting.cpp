// The semihosting service. The waits (a blocking read, a call offered to a
// client) do not spin: between looks they run the thread's queued Tarvo
// messages and sleep on a condition that input, answers, unblock, a stream
// going away and destruction signal; a short timed sleep covers answers that
// arrive through the thread's queue without a signal.
#include "tarvo/services/TarvoInstanceSemihosting.h"

#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoConnectionInterface.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/protocol/TarvoWaitScope.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kFdes = N::make("FDES");
constexpr N kNonblock = N::make("NONBLOCK");
constexpr N kRawField = N::make("RAW");
constexpr N kSizeHint = N::make("SIZEHINT");
constexpr N kDataField = N::make("DATA");
constexpr N kSizeField = N::make("SIZE");
constexpr N kOperation = N::make("OPERATION");
constexpr N kParameter = N::make("PARAMETER");
constexpr N kFDesArg = N::make("fDes");
constexpr N kDataArg = N::make("data");
constexpr N kSizeArg = N::make("size");
constexpr N kRetval = N::make("retval");
constexpr uint64_t kNone = ~uint64_t{0};
constexpr auto kPollPause = std::chrono::milliseconds(5);

const char* const kSourceNames[] = {"TARVO_SEMIHOSTING_INPUT_REQUEST", "TARVO_SEMIHOSTING_INPUT_UNBLOCKED",
                                    "TARVO_SEMIHOSTING_OUTPUT", "TARVO_SEMIHOSTING_CALL",
                                    "TARVO_SEMIHOSTING_CALL_EXTENSION"};

const char* const kInstIdArg =
    R"("instId":{"description":"Opaque number uniquely identifying the instance.","type":"NumberU64"})";

std::string info(const char* description, const std::string& args, const char* errors)
{
    return std::string(R"({"description":")") + description + R"(","args":{)" + args + R"(},"errors":[)" + errors +
        R"(],"retval":{"description":"Nothing.","type":"Null"}})";
}

} // namespace

// ---- streams

TarvoInstanceSemihosting::SemihostingEventStream::SemihostingEventStream(TarvoInstanceSemihosting* service,
                                                                         uint32_t index)
    : owner(service), sourceIndex(index)
{}

TarvoInstanceSemihosting::SemihostingEventStream::~SemihostingEventStream()
{
    if (owner && enabled)
        owner->leaveEmitter(*this, true);
}

TarvoErrorCode TarvoInstanceSemihosting::SemihostingEventStream::enable()
{
    if (enabled)
        return E_ok;
    if (sourceIndex == kCallExtension && !syncEc)
        return E_error_enabling_event_stream;
    if (!owner || !owner->joinEmitter(*this))
        return E_error_enabling_event_stream;
    enabled = true;
    return E_ok;
}

TarvoErrorCode TarvoInstanceSemihosting::SemihostingEventStream::disable()
{
    if (!enabled)
        return E_ok;
    if (owner && !owner->leaveEmitter(*this, false))
        return E_error_disabling_event_stream;
    enabled = false;
    return E_ok;
}

TarvoErrorCode TarvoInstanceSemihosting::SemihostingEventStream::setOptions(const TarvoValueMap& options, bool,
                                                                            std::string& message)
{
    for (const auto& [name, value] : options) {
        if (name != "useByteArray") {
            message = "Unknown option '" + name + "'";
            return E_unsupported_option_name;
        }
        useByteArray = value.isTrue();
    }
    return E_ok;
}

bool TarvoInstanceSemihosting::joinEmitter(SemihostingEventStream& stream)
{
    std::lock_guard<std::recursive_mutex> streams(streamMutex);
    if (stream.sourceIndex == kCallExtension) {
        std::lock_guard<std::mutex> lock(extensionMutex);
        if (state != 1)
            return false;
    }
    emitters[stream.sourceIndex].push_back(&stream);
    counts[stream.sourceIndex] = emitters[stream.sourceIndex].size();
    return true;
}

bool TarvoInstanceSemihosting::leaveEmitter(SemihostingEventStream& stream, bool always)
{
    std::lock_guard<std::recursive_mutex> streams(streamMutex);
    if (stream.sourceIndex == kCallExtension) {
        std::lock_guard<std::mutex> lock(extensionMutex);
        if (state != 1 && !always)
            return false;
        if (offered == &stream) {
            // Its client is gone: the call goes on with the next stream.
            offered = nullptr;
            if (state == 2)
                state = 4;
            extensionChanged.notify_all();
        }
    }
    auto& list = emitters[stream.sourceIndex];
    list.erase(std::remove(list.begin(), list.end(), &stream), list.end());
    counts[stream.sourceIndex] = list.size();
    if (stream.sourceIndex == kInputRequest) {
        std::lock_guard<std::mutex> lock(inputMutex);
        inputChanged.notify_all();
    }
    return true;
}

template <class Fill>
void TarvoInstanceSemihosting::emit(uint32_t index, Fill&& fill, SemihostingEventStream* only)
{
    if (counts[index].load() == 0)
        return;
    std::vector<SemihostingEventStream*> snapshot;
    {
        std::lock_guard<std::recursive_mutex> streams(streamMutex);
        snapshot = emitters[index];
    }
    for (SemihostingEventStream* s : snapshot) {
        if (only && s != only)
            continue;
        // The record is made under the lock, from a stream still in the
        // emitter, and delivered after it: a synchronous callback may wait
        // for messages whose handlers create or delete streams (under the
        // engine's lock, then this one). The stream is not touched again, so
        // one deleted during its own delivery is simply gone. A counter
        // overflow's stop call waits too: it is made after the lock, before
        // the delivery.
        TarvoU64JsonWriter words;
        TarvoInstanceBase* owner = nullptr;
        bool synchronous = false;
        bool stopDue = false;
        bool passed = false;
        {
            std::lock_guard<std::recursive_mutex> streams(streamMutex);
            const auto& live = emitters[index];
            if (std::find(live.begin(), live.end(), s) == live.end())
                continue;
            s->beginEventRecord(words, 0, kNone);
            fill(*s);
            stopDue = s->finishEventRecord();
            passed = s->lastPassed;
            owner = s->instance;
            synchronous = s->syncEc;
        }
        if (!owner)
            continue;
        if (stopDue) {
            try {
                stopForCounterOverflow(*owner);
            } catch (const TarvoErrorException& e) {
                owner->callContext.lastErrorText = e.toString();
                continue;
            }
        }
        if (passed)
            deliverEventRecord(*owner, words, synchronous);
    }
}

// The waits do not end only with their answer. Once the
// thread's queue says the run is ending (a stop, the end step), nothing
// queued is served any more, so the answer can never come: one Ctrl+C would
// leave the process waiting for a client that may never speak. The wait
// ends then, as it does when its client leaves. True when it ended so.
template <class Lock, class Done>
bool TarvoInstanceSemihosting::waitFor(Lock& lock, std::condition_variable& changed, Done&& done)
{
    ++activeWaits;
    bool interrupted = false;
    while (!done() && !closing) {
        TarvoConnectionInterface* connection = instance ? instance->connectionInterface : nullptr;
        lock.unlock();
        const TarvoErrorCode rc =
            connection ? connection->processAsyncMessages(false) : E_current_thread_does_not_have_a_message_queue;
        lock.lock();
        if (done() || closing)
            break;
        if (rc == E_operation_interrupted) {
            interrupted = true;
            break;
        }
        pauseBetweenPolls(lock, changed, rc);
    }
    --activeWaits;
    return interrupted;
}

// The blocking read's wait, in the protocol's order: queued bytes end it
// before a poll; after a poll, input that ended and then an unblock request
// end it, each flag cleared as it ends the wait (bytes and the end of input
// taken in one poll: the flag is cleared too). It also ends when nobody is
// left to answer the request, the service closes, or the run is ending (see
// waitFor): the read then takes what is queued, nothing or what that poll
// brought.
void TarvoInstanceSemihosting::waitForInput(std::unique_lock<std::mutex>& lock, InputQueue& q)
{
    ++activeWaits;
    unblockRequest = false;
    while (q.bytes.empty() && !closing && counts[kInputRequest].load() > 0) {
        TarvoConnectionInterface* connection = instance ? instance->connectionInterface : nullptr;
        lock.unlock();
        const TarvoErrorCode rc =
            connection ? connection->processAsyncMessages(false) : E_current_thread_does_not_have_a_message_queue;
        lock.lock();
        // the pause belongs to the poll: what it brings is looked at as the poll's
        if (q.bytes.empty() && !q.ended && !unblockRequest && !closing && rc != E_operation_interrupted)
            pauseBetweenPolls(lock, inputChanged, rc);
        if (q.ended) {
            q.ended = false;
            break;
        }
        if (unblockRequest) {
            unblockRequest = false;
            break;
        }
        if (rc == E_operation_interrupted)
            break;
    }
    --activeWaits;
}

// The protocol polls without a pause; a poll that found nothing waits here
// for at most a few milliseconds, and is woken at once by input, answers,
// unblock and destruction. Without the pause a program that waits for its
// user's input keeps a processor busy for as long as it waits.
void TarvoInstanceSemihosting::pauseBetweenPolls(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                                                 TarvoErrorCode polled)
{
    // answers may come through the thread's queue, which signals nothing
    changed.wait_for(lock, polled == E_ok ? kPollPause : kPollPause * 20);
}

// ---- set-up

TarvoInstanceSemihosting::TarvoInstanceSemihosting(TarvoInstance* inst, TarvoInstanceEvent* events)
{
    if (!inst)
        return;
    attachTo(inst);
    if (events)
        setEventHandler(events);
}

TarvoInstanceSemihosting::~TarvoInstanceSemihosting()
{
    {
        std::scoped_lock lock(inputMutex, extensionMutex);
        closing = true;
    }
    inputChanged.notify_all();
    extensionChanged.notify_all();
    while (activeWaits.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::recursive_mutex> streams(streamMutex);
    for (auto& list : emitters) {
        for (SemihostingEventStream* s : list) {
            s->owner = nullptr;
            s->enabled = false;
        }
        list.clear();
    }
}

void TarvoInstanceSemihosting::attachTo(TarvoInstance* inst)
{
    instance = inst;
    inst->functionDecoder.registerFunction(
        this, "semihosting_provideInputData", &TarvoInstanceSemihosting::impl_semihosting_provideInputData,
        info("Provides input for the target program's file descriptor; empty data ends a waiting read.",
             std::string(R"("data":{"description":"The input bytes; should not be empty.","type":"ByteArray"},)"
                         R"("fDes":{"description":"Input file descriptor, usually 0.","type":"NumberU64"},)") +
                 kInstIdArg,
             R"("E_unknown_instance_id","E_unknown_file_descriptor","E_data_size_error")"),
        "TarvoInstanceSemihosting");
}

void TarvoInstanceSemihosting::addSource(uint32_t index)
{
    EventSourceEntry& e = eventService->addEventSource(kSourceNames[index]);
    switch (index) {
    case kInputRequest:
        e.addField("FDES", "uint", 8, "Input file descriptor, usually 0, for semihosting_provideInputData.");
        e.addField("NONBLOCK", "bool", 1, "The read does not wait; when absent the model waits for data.");
        e.addField("RAW", "bool", 1, "Pass input on as it is typed; when absent, when the line ends.");
        e.addField("SIZEHINT", "uint", 8, "Number of bytes the model consumes at once.");
        break;
    case kInputUnblocked:
        e.addField("FDES", "uint", 8, "Input file descriptor.");
        break;
    case kOutput:
        e.addField("DATA", "uint", 0, "The bytes written.");
        e.addField("SIZE", "uint", 8, "Number of bytes in DATA.");
        e.addField("FDES", "uint", 8, "Output file descriptor, usually 1 or 2.");
        e.options["useByteArray"] =
            AttributeInfo{"bool",
                          "DATA as ByteArray (true) or as 64-bit words with SIZE bytes (false).",
                          {},
                          false,
                          TarvoValue::makeBool(true)};
        break;
    default:
        e.addField("OPERATION", "uint", 8, "The semihosting operation number register.");
        e.addField("PARAMETER", "uint", 8, "The semihosting parameter register.");
        break;
    }
    e.hasSideEffects = index == kInputRequest || index == kInputUnblocked || index == kCallExtension;
    e.creatorContext = this;
    e.creator = &TarvoInstanceSemihosting::createEventStream;
    sourceMap[e.evSrcId] = index;
}

void TarvoInstanceSemihosting::setEventHandler(TarvoInstanceEvent* events)
{
    eventService = events;
    for (uint32_t i = kInputRequest; i <= kCall; ++i)
        addSource(i);
}

void TarvoInstanceSemihosting::enableExtensions()
{
    {
        std::lock_guard<std::mutex> lock(extensionMutex);
        if (state != 0)
            return;
        state = 1;
    }
    addSource(kCallExtension);
    const char* const typeName = "TarvoInstanceSemihosting";
    const std::string instId = kInstIdArg;
    instance->functionDecoder.registerFunction(
        this, "semihosting_return", &TarvoInstanceSemihosting::impl_semihosting_return,
        info("Returns from the offered semihosting call; only within the callback of its "
             "TARVO_SEMIHOSTING_CALL_EXTENSION event.",
             R"("instId":{"description":"The instId of the current ec_ callback.","type":"NumberU64"},)"
             R"("retval":{"description":"Return value of the call.","type":"NumberU64"})",
             R"("E_unknown_instance_id","E_invalid_context")"),
        typeName);
    instance->functionDecoder.registerFunction(
        this, "semihosting_notImplemented", &TarvoInstanceSemihosting::impl_semihosting_notImplemented,
        info("Says that this client does not implement the offered call; another client or the built-in "
             "implementation handles it.",
             R"("instId":{"description":"The instId of the current ec_ callback.","type":"NumberU64"})",
             R"("E_unknown_instance_id","E_invalid_context")"),
        typeName);
}

TarvoErrorCode TarvoInstanceSemihosting::createEventStream(void* context, std::unique_ptr<EventStream>& out,
                                                           const EventSourceEntry& source,
                                                           const std::vector<std::string>&)
{
    auto* self = static_cast<TarvoInstanceSemihosting*>(context);
    const auto it = self->sourceMap.find(source.evSrcId);
    if (it == self->sourceMap.end())
        return E_unknown_event_source;
    out = std::make_unique<SemihostingEventStream>(self, it->second);
    return E_ok;
}

// ---- the model side

std::vector<uint8_t> TarvoInstanceSemihosting::readData(uint64_t fd, uint64_t size, uint32_t flags)
{
    std::unique_lock<std::mutex> lock(inputMutex);
    InputQueue* q = &inputQueues[fd];
    bool requested = false;
    if (q->bytes.empty() && !(flags & kQueuedOnly) && counts[kInputRequest].load() > 0) {
        lock.unlock();
        emit(kInputRequest, [&](SemihostingEventStream& s) {
            s.addField(kFdes, fd);
            if (flags & kNonBlocking)
                s.addField(kNonblock, true);
            if (flags & kRaw)
                s.addField(kRawField, true);
            s.addField(kSizeHint, size);
        });
        // The clients asked for the input may change what the program reads
        // while it waits (the queue this thread serves runs their requests).
        std::vector<uint64_t> asked;
        {
            std::lock_guard<std::recursive_mutex> streams(streamMutex);
            for (const SemihostingEventStream* s : emitters[kInputRequest])
                asked.push_back(s->ecInstId);
        }
        TarvoWaitScope askedClients(asked, TarvoWaitKind::semihostingRead);
        lock.lock();
        q = &inputQueues[fd];
        requested = true;
        if (!(flags & kNonBlocking))
            waitForInput(lock, *q);
    }
    std::vector<uint8_t> out;
    while (!q->bytes.empty()) {
        const uint8_t b = q->bytes.front();
        q->bytes.pop_front();
        out.push_back(b);
        if (b == '\n' && !(flags & kRaw))
            break;
        if (size != 0 && out.size() >= size)
            break;
    }
    lock.unlock();
    if (requested)
        emit(kInputUnblocked, [&](SemihostingEventStream& s) { s.addField(kFdes, fd); });
    return out;
}

bool TarvoInstanceSemihosting::writeData(uint64_t fd, const uint8_t* data, uint64_t size)
{
    if (counts[kOutput].load() == 0)
        return false;
    if (size == 0)
        return true;
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint64_t> words((size + 7) / 8, 0);
    for (uint64_t i = 0; i < size; ++i)
        words[i / 8] |= uint64_t{bytes[i]} << (8 * (i % 8));
    const TarvoValue asBytes = TarvoValue::makeByteArray(bytes);
    const TarvoValue asWords = TarvoValue::makeU64Array(words);
    emit(kOutput, [&](SemihostingEventStream& s) {
        s.addField(kDataField, s.useByteArray ? asBytes : asWords);
        s.addField(kSizeField, size);
        s.addField(kFdes, fd);
    });
    return true;
}

TarvoInstanceSemihosting::CallResult TarvoInstanceSemihosting::semihostingCall(uint64_t operation, uint64_t parameter)
{
    const auto callEvent = [&](SemihostingEventStream& s) {
        s.addField(kOperation, operation);
        s.addField(kParameter, parameter);
    };
    std::unique_lock<std::mutex> lock(extensionMutex);
    if (state == 0) {
        lock.unlock();
        emit(kCall, callEvent);
        return {};
    }
    if (state != 1)
        throw TarvoInternalError("Cannot perform a semihosting call while another semihosting call is in progress.");
    returnValue = 0;
    // Were the state left at 1 while the call event is delivered, a call
    // made from the call event's callback would start over the one in
    // progress. Held at 2 from here on, such a call is refused as one
    // during an offered call is.
    state = 2;
    lock.unlock();
    emit(kCall, callEvent);
    std::vector<SemihostingEventStream*> snapshot;
    {
        std::lock_guard<std::recursive_mutex> streams(streamMutex);
        snapshot = emitters[kCallExtension];
    }
    lock.lock();
    for (SemihostingEventStream* s : snapshot) {
        if (closing)
            break;
        {
            lock.unlock();
            bool live = false;
            {
                std::lock_guard<std::recursive_mutex> streams(streamMutex);
                const auto& list = emitters[kCallExtension];
                live = std::find(list.begin(), list.end(), s) != list.end();
                if (live) {
                    std::lock_guard<std::mutex> inner(extensionMutex);
                    state = 2;
                    offered = s;
                    offeredClient = s->ecInstId;
                }
            }
            lock.lock();
            if (!live)
                continue;
        }
        // Its client fills in what the call asks for (memory_write) before it
        // returns: the queue this thread serves runs its requests meanwhile.
        TarvoWaitScope offeredTo(offeredClient, TarvoWaitKind::callExtension);
        lock.unlock();
        emit(kCallExtension, callEvent, s);
        lock.lock();
        const bool interrupted = waitFor(lock, extensionChanged, [&] { return state != 2; });
        offered = nullptr;
        offeredClient = kNone;
        // The run is ending: the call is not taken over, as when no client
        // implements it, and no later stream is offered it.
        if (interrupted)
            break;
        if (state == 3) {
            state = 1;
            return {true, returnValue};
        }
        if (state != 4 && !closing)
            throw TarvoInternalError("Unexpected semihosting state transition.");
    }
    state = 1;
    return {};
}

void TarvoInstanceSemihosting::unblock()
{
    std::lock_guard<std::mutex> lock(inputMutex);
    unblockRequest = true;
    inputChanged.notify_all();
}

// ---- Tarvo functions

void TarvoInstanceSemihosting::impl_semihosting_provideInputData(TarvoReceivedRequest& request)
{
    uint64_t fd = 0;
    std::vector<uint8_t> data;
    uint64_t size = kNone;
    tarvo::impl::readMandatoryU64Argument(request, kFDesArg, fd);
    tarvo_with_argument_rule(kDataArg, [&] { tarvo_seek_argument(request, kDataArg).readByteArray(data); });
    if (tarvo_read_optional_argument(request, kSizeArg, size) && size < data.size())
        data.resize(static_cast<size_t>(size));
    {
        std::lock_guard<std::mutex> lock(inputMutex);
        auto it = inputQueues.find(fd);
        if (it == inputQueues.end()) {
            if (inputQueues.size() >= kMaxDescriptors)
                services::fail(E_unknown_file_descriptor, "Too many input file descriptors");
            it = inputQueues.emplace(fd, InputQueue{}).first;
        }
        InputQueue& q = it->second;
        if (data.empty()) {
            q.ended = true;
        } else {
            if (q.bytes.size() + data.size() > kMaxQueuedBytes)
                services::fail(E_data_size_error, "Too much input queued for the file descriptor");
            q.bytes.insert(q.bytes.end(), data.begin(), data.end());
        }
        inputChanged.notify_all();
    }
    services::sendNull(*instance, request);
}

// Only the client that the call was offered to answers it: the protocol
// takes the answer of any caller, so that another client (or one whose
// stream was not offered) could end the call with its value.
void TarvoInstanceSemihosting::impl_semihosting_return(TarvoReceivedRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(extensionMutex);
        if (state != 2 || request.callerInstId() != offeredClient)
            services::fail(E_invalid_context, "Unprompted semihosting_return() call.");
        // The state is set before retval is read: a bad retval answers the
        // caller with the argument's error and ends the call as returned
        // with value 0.
        state = 3;
        returnValue = 0;
        extensionChanged.notify_all();
        uint64_t value = 0;
        tarvo::impl::readMandatoryU64Argument(request, kRetval, value);
        returnValue = value;
    }
    services::sendNull(*instance, request);
}

// As semihosting_return: only the client of the offered stream.
void TarvoInstanceSemihosting::impl_semihosting_notImplemented(TarvoReceivedRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(extensionMutex);
        if (state != 2 || request.callerInstId() != offeredClient)
            services::fail(E_invalid_context, "Unprompted semihosting_notImplemented() call.");
        state = 4;
        extensionChanged.notify_all();
    }
    services::sendNull(*instance, request);
}

} // namespace tarvo::r0main
