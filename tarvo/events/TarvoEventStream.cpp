// Building one event record per stream, trace ranges, counters, delivery,
// and the emitter's walk over its enabled streams.
#include "tarvo/events/TarvoEventStream.h"

#include "tarvo/events/TarvoCallWorker.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoInstanceBase.h"

#include <cstring>
#include <utility>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kSyncEc = N::make("syncEc");
constexpr N kTime = N::make("time");
constexpr N kFields = N::make("fields");
constexpr N kEsId = N::make("esId");
constexpr N kSInstId = N::make("sInstId");

bool isNumericType(uint32_t type)
{
    return type == U64JSON_NUMBER_U64 || type == U64JSON_NUMBER_S64 || type == U64JSON_BOOLEAN;
}

} // namespace

// ---- EventStream

EventStream::~EventStream() = default;

TarvoErrorCode EventStream::getState(TarvoValueMap&) { return E_not_supported_for_event_source; }

TarvoErrorCode EventStream::flush(uint64_t) { return E_not_supported_for_event_source; }

TarvoErrorCode EventStream::setOptions(const TarvoValueMap& options, bool, std::string&)
{
    return options.empty() ? E_ok : E_not_supported_for_event_source;
}

TarvoErrorCode EventStream::action(const BreakpointAction&) { return E_not_supported_for_event_source; }

TarvoErrorCode EventStream::reserved() { return E_not_supported_for_event_source; }

void EventStream::init(TarvoInstanceBase* owningInstance, TarvoInstanceEvent* service, uint64_t sourceId,
                       uint64_t callbackInstId, const std::string& callbackFunction, uint64_t streamId,
                       bool synchronous)
{
    instance = owningInstance;
    eventService = service;
    evSrcId = sourceId;
    ecInstId = callbackInstId;
    ecFunc = callbackFunction;
    esId = streamId;
    syncEc = synchronous;
    prefix.clear();
}

void EventStream::setCounter(uint64_t start, const EventCounterMode& mode)
{
    counter = true;
    startVal = start;
    counterValue = start;
    counterMode = mode;
}

TarvoErrorCode EventStream::setTraceRanges(const std::string& newAspect, const std::vector<uint64_t>& newRanges)
{
    if (newAspect != ":pc") {
        const EventSourceEntry* source = eventService ? eventService->getEventSourceEntry(evSrcId) : nullptr;
        if (!source)
            return E_not_supported_for_event_source;
        const EventSourceFieldInfo* field = nullptr;
        for (const EventSourceFieldInfo& f : source->fields)
            if (f.name == newAspect) {
                field = &f;
                break;
            }
        if (!field || (field->type != "uint" && field->type != "int" && field->type != "bool"))
            return E_not_supported_for_event_source;
    }
    aspect = newAspect;
    ranges = newRanges;
    if (ranges.empty())
        aspect.clear();
    return E_ok;
}

bool EventStream::matchesTraceRanges(uint64_t value) const
{
    if (ranges.empty())
        return true;
    for (size_t i = 0; i + 2 < ranges.size(); i += 3) {
        const uint64_t mask = ranges[i + 2];
        const uint64_t v = value & mask;
        if ((ranges[i] & mask) <= v && v <= (ranges[i + 1] & mask))
            return true;
    }
    return false;
}

void EventStream::beginEvent(uint64_t time, uint64_t pc) { beginEventRecord(ownedRecord, time, pc); }

void EventStream::beginEventRecord(TarvoU64JsonWriter& writer, uint64_t time, uint64_t pc)
{
    record = &writer;
    lastRecord = nullptr;
    fieldsObject = kNoEventId;
    if (prefix.empty()) {
        // The head is the same for every event of the stream: built once.
        TarvoU64JsonWriter head;
        head.putWord(u64json::kPlaceholder);
        head.putWord(0);
        head.putWord(ecInstId);
        head.putString(ecFunc);
        const uint64_t params = head.size();
        head.putPair(u64json::kObject | 2, 0);
        head.putWord(u64json::kInstIdName);
        head.putU64(ecInstId);
        ++head.begin[params + 1];
        if (syncEc) {
            head.putMemberName(kSyncEc);
            head.putBool(true);
            ++head.begin[params + 1];
        }
        prefix.assign(head.begin, head.end);
        prefix.push_back(params);
    }
    writer.clear();
    recordStart = 0;
    const uint64_t headWords = prefix.size() - 1;
    writer.reserve(headWords + 8);
    std::memcpy(writer.end, prefix.data(), headWords * sizeof(uint64_t));
    writer.end += headWords;
    paramsObject = prefix.back();
    writer.putMemberName(kTime);
    writer.putU64(time);
    writer.putMemberName(kFields);
    fieldsObject = writer.size();
    writer.putPair(u64json::kObject | 2, 0);
    writer.begin[paramsObject + 1] += 2;
    aspectValueKnown = false;
    if (aspect == ":pc" && pc != kNoEventId)
        setAspectValue(pc);
}

bool EventStream::aspectIs(const U64JsonMemberName& name) const
{
    if (aspect.empty())
        return false;
    const uint64_t n = name.words[0] & 0xFF;
    if (n != aspect.size() || n > 23)
        return false;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t byte = i + 1;
        if (static_cast<char>((name.words[byte / 8] >> (8 * (byte % 8))) & 0xFF) != aspect[i])
            return false;
    }
    return true;
}

void EventStream::putFieldName(const U64JsonMemberName& name) { record->putMemberName(name); }

void EventStream::putFieldName(const std::string& name) { record->putString(name); }

void EventStream::countField() { ++record->begin[fieldsObject + 1]; }

void EventStream::addField(const U64JsonMemberName& name, uint64_t value)
{
    if (!hasOpenEvent())
        return;
    if (aspectIs(name))
        setAspectValue(value);
    putFieldName(name);
    record->putU64(value);
    countField();
}

void EventStream::addField(const U64JsonMemberName& name, const std::string& value)
{
    if (!hasOpenEvent())
        return;
    putFieldName(name);
    record->putString(value);
    countField();
}

void EventStream::addField(const U64JsonMemberName& name, const char* value)
{
    if (!hasOpenEvent())
        return;
    putFieldName(name);
    record->putString(value, std::strlen(value));
    countField();
}

void EventStream::addField(const U64JsonMemberName& name, bool value)
{
    if (!hasOpenEvent())
        return;
    if (aspectIs(name))
        setAspectValue(value ? 1 : 0);
    putFieldName(name);
    record->putBool(value);
    countField();
}

void EventStream::addField(const U64JsonMemberName& name, int64_t value)
{
    if (!hasOpenEvent())
        return;
    if (aspectIs(name))
        setAspectValue(static_cast<uint64_t>(value));
    putFieldName(name);
    record->putS64(value);
    countField();
}

void EventStream::addField(const U64JsonMemberName& name, double value)
{
    if (!hasOpenEvent())
        return;
    putFieldName(name);
    record->putDouble(value);
    countField();
}

void EventStream::addField(const U64JsonMemberName& name, const TarvoValue& value)
{
    if (!hasOpenEvent())
        return;
    if (isNumericType(value.type) && aspectIs(name))
        setAspectValue(value.number);
    putFieldName(name);
    record->putValue(value);
    countField();
}

void EventStream::addField(const std::string& name, uint64_t value)
{
    if (!hasOpenEvent())
        return;
    if (!aspect.empty() && aspect == name)
        setAspectValue(value);
    putFieldName(name);
    record->putU64(value);
    countField();
}

void EventStream::addField(const std::string& name, const std::string& value)
{
    if (!hasOpenEvent())
        return;
    putFieldName(name);
    record->putString(value);
    countField();
}

void EventStream::addField(const std::string& name, const TarvoValue& value)
{
    if (!hasOpenEvent())
        return;
    if (isNumericType(value.type) && !aspect.empty() && aspect == name)
        setAspectValue(value.number);
    putFieldName(name);
    record->putValue(value);
    countField();
}

bool EventStream::countEvent()
{
    if (!counter)
        return true;
    ++counterValue;
    if (counterValue != 0)
        return counterMode.nonOverflowTrace;
    if (counterMode.overflowDisableTrace)
        disable();
    if (counterMode.overflowReload)
        counterValue = startVal;
    if (counterMode.overflowStopSim && instance) {
        if (deferStop)
            stopDue = true;
        else
            stopForCounterOverflow(*instance);
    }
    return counterMode.overflowTrace;
}

bool EventStream::finishEventRecord()
{
    stopDue = false;
    deferStop = true;
    sendEvent(false);
    deferStop = false;
    return std::exchange(stopDue, false);
}

void stopForCounterOverflow(TarvoInstanceBase& owner)
{
    TarvoCallRequest stop;
    stop.beginRequest("simulationTime_stop", 1);
    owner.callContext.callFunction(stop, true);
}

void EventStream::sendEvent(bool send)
{
    if (!record || paramsObject == kNoEventId)
        return;
    TarvoU64JsonWriter& words = *record;
    if (fieldsObject != kNoEventId) {
        words.begin[fieldsObject] = u64json::kObject | (words.size() - fieldsObject);
        fieldsObject = kNoEventId;
    }
    bool passes = true;
    if (aspectValueKnown && !ranges.empty() && !matchesTraceRanges(aspectValue))
        passes = false;
    // The counter's stop call waits for its answer, and a handler run meanwhile
    // may destroy this stream: held like a delivery, so it is freed only here.
    ++sendDepth;
    try {
        if (passes && !countEvent())
            passes = false;
    } catch (...) {
        record = nullptr;
        paramsObject = kNoEventId;
        if (--sendDepth == 0 && deletePending)
            delete this;
        throw;
    }
    if (deletePending) {
        // Destroyed during the stop call: its event goes nowhere.
        record = nullptr;
        paramsObject = kNoEventId;
        lastPassed = false;
        if (--sendDepth == 0)
            delete this;
        return;
    }
    lastPassed = passes;
    send = send && passes;
    words.putMemberName(kEsId);
    words.putU64(esId);
    words.putMemberName(kSInstId);
    words.putU64(sInstId != kNoEventId ? sInstId : (instance ? instance->getInstId() : 0));
    words.begin[paramsObject + 1] += 2;
    words.begin[paramsObject] = u64json::kObject | (words.size() - paramsObject);
    const uint64_t size = words.size() - recordStart;
    words.begin[recordStart] = (syncEc ? u64json::kRequestTag : u64json::kNotificationTag) | size;
    paramsObject = kNoEventId;
    if (send && instance)
        deliverEventRecord(*instance, words, syncEc);
    if (--sendDepth == 0 && deletePending) {
        delete this;
        return;
    }
    lastRecord = record;
    record = nullptr;
}

void deliverEventRecord(TarvoInstanceBase& owner, TarvoU64JsonWriter& words, bool synchronous)
{
    if (!synchronous) {
        try {
            owner.sendMessage(words.begin);
        } catch (const TarvoErrorException& e) {
            owner.callContext.lastErrorText = e.toString();
        }
        return;
    }
    if (onDeliveringThread()) {
        // Waiting here would stop every connection of the transport, the
        // callback's among them: the event goes out without waiting.
        const uint64_t tag = words.begin[0];
        words.begin[0] = u64json::kNotificationTag | (tag & u64json::kLow48);
        try {
            owner.sendMessage(words.begin);
        } catch (const TarvoErrorException& e) {
            owner.callContext.lastErrorText = e.toString();
        }
        words.begin[0] = tag;
        return;
    }
    // The words travel in the request and come back for the next event.
    TarvoCallRequest request;
    std::swap(request.message, words);
    reopenRequest(request.message, request.open);
    try {
        owner.callContext.callFunction(request, false, owner.callContext.synchronousCallbackTimeout());
    } catch (const TarvoErrorException& e) {
        owner.callContext.lastErrorText = e.toString();
    }
    request.open = OpenRequest{};
    std::swap(request.message, words);
}

// ---- TarvoEventStream

TarvoEventStream::TarvoEventStream(TarvoEventEmitter* sourceEmitter) : emitter(sourceEmitter)
{
    if (emitter)
        emitter->streams.insert(this);
}

TarvoEventStream::~TarvoEventStream()
{
    if (emitter) {
        emitter->streams.erase(this);
        // The owner set is not left to every stream being disabled first:
        // one destroyed enabled would stay in the set,
        // and the next emission would send through a freed stream.
        emitter->enabledStreams.erase(this);
    }
}

TarvoErrorCode TarvoEventStream::enable()
{
    if (enabled)
        return E_ok;
    if (!emitter || !emitter->enabledStreams.insert(this).second)
        return E_error_enabling_event_stream;
    enabled = true;
    return E_ok;
}

TarvoErrorCode TarvoEventStream::disable()
{
    if (!enabled)
        return E_ok;
    if (!emitter) {
        enabled = false;
        return E_ok;
    }
    if (emitter->enabledStreams.erase(this) == 0)
        return E_error_disabling_event_stream;
    enabled = false;
    return E_ok;
}

// ---- EventEmitterEventStream

EventEmitterEventStream::EventEmitterEventStream(TarvoEventEmitter* sourceEmitter, std::vector<std::string> fields)
    : TarvoEventStream(sourceEmitter), requestedFields(std::move(fields)),
      fieldTable(sourceEmitter ? &sourceEmitter->fieldTable : nullptr)
{}

// A stream destroyed enabled is uncounted: its fields would otherwise stay
// counted for ever, as the set entry would (see ~TarvoEventStream).
EventEmitterEventStream::~EventEmitterEventStream()
{
    if (enabled && fieldTable)
        uncount(requestedFields.size());
}

namespace {
FieldUse* findField(std::vector<FieldUse>& table, const std::string& name)
{
    for (FieldUse& use : table)
        if (use.fieldName == name)
            return &use;
    return nullptr;
}
} // namespace

void EventEmitterEventStream::uncount(size_t upTo)
{
    if (!fieldTable)
        return;
    if (requestedFields.empty()) {
        for (FieldUse& use : *fieldTable)
            if (use.enableCount)
                --use.enableCount;
        return;
    }
    for (size_t i = 0; i < upTo && i < requestedFields.size(); ++i) {
        FieldUse* use = findField(*fieldTable, requestedFields[i]);
        if (!use)
            return;
        if (use->enableCount)
            --use->enableCount;
    }
}

TarvoErrorCode EventEmitterEventStream::enable()
{
    if (enabled)
        return TarvoEventStream::enable();
    if (!fieldTable)
        return E_error_enabling_event_stream;
    if (requestedFields.empty()) {
        for (FieldUse& use : *fieldTable)
            ++use.enableCount;
    } else {
        for (size_t i = 0; i < requestedFields.size(); ++i) {
            FieldUse* use = findField(*fieldTable, requestedFields[i]);
            if (!use) {
                uncount(i);
                return E_unknown_event_field;
            }
            ++use->enableCount;
        }
    }
    const TarvoErrorCode code = TarvoEventStream::enable();
    // Were the counts kept when the stream cannot join the set, or uncounted
    // by disable before it tries to leave it, either way the
    // counts would no longer be those of the enabled streams, which is all
    // the emitting code reads them for. They change only with the set.
    if (code != E_ok)
        uncount(requestedFields.size());
    return code;
}

TarvoErrorCode EventEmitterEventStream::disable()
{
    if (!enabled)
        return TarvoEventStream::disable();
    const TarvoErrorCode code = TarvoEventStream::disable();
    if (code == E_ok)
        uncount(requestedFields.size());
    return code;
}

// ---- TarvoEventEmitter

TarvoEventEmitter::~TarvoEventEmitter()
{
    for (TarvoEventStream* stream : streams) {
        stream->emitter = nullptr;
        stream->enabled = false;
        if (auto* counted = dynamic_cast<EventEmitterEventStream*>(stream))
            counted->fieldTable = nullptr;
    }
    streams.clear();
    enabledStreams.clear();
}

TarvoErrorCode TarvoEventEmitter::streamCreator(void* context, std::unique_ptr<EventStream>& out,
                                                const EventSourceEntry& source, const std::vector<std::string>& fields)
{
    if (!context)
        return E_not_implemented;
    return static_cast<TarvoEventEmitter*>(context)->createEventStream(out, source.fields, fields);
}

void TarvoEventEmitter::attachTo(EventSourceEntry& entry, TarvoInstanceEvent* service)
{
    entry.creatorContext = this;
    entry.creator = &TarvoEventEmitter::streamCreator;
    eventService = service;
}

TarvoErrorCode TarvoEventEmitter::createEventStream(std::unique_ptr<EventStream>& out,
                                                    const std::vector<EventSourceFieldInfo>& sourceFields,
                                                    const std::vector<std::string>& fields)
{
    if (fieldTable.empty() && !sourceFields.empty()) {
        fieldTable.reserve(sourceFields.size());
        for (const EventSourceFieldInfo& field : sourceFields)
            fieldTable.push_back(FieldUse{field.name, 0});
    }
    out = std::make_unique<EventEmitterEventStream>(this, fields);
    return E_ok;
}

uint32_t TarvoEventEmitter::fieldEnableCount(const std::string& name) const
{
    for (const FieldUse& use : fieldTable)
        if (use.fieldName == name)
            return use.enableCount;
    return 0;
}

void TarvoEventEmitter::beginEventSlow(uint64_t time, uint64_t pc)
{
    for (TarvoEventStream* stream : enabledStreams)
        stream->beginEvent(time, pc);
}

void TarvoEventEmitter::emitEventSlow()
{
    // A nested emission (from a synchronous callback) takes its own snapshot.
    std::vector<TarvoEventStream*> nested;
    std::vector<TarvoEventStream*>& copy = emitDepth == 0 ? snapshot : nested;
    copy.assign(enabledStreams.begin(), enabledStreams.end());
    ++emitDepth;
    try {
        for (TarvoEventStream* stream : copy)
            if (enabledStreams.count(stream))
                stream->sendEvent(true);
    } catch (...) {
        --emitDepth;
        throw;
    }
    --emitDepth;
}

} // namespace tarvo::r0main
