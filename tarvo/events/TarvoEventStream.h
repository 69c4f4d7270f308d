// Event streams and the emitter that begins, fills and sends one event on
// every enabled stream of a source.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/core/U64JsonTypes.h"
#include "tarvo/protocol/TarvoKeptTexts.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoInstanceBase;
class TarvoInstanceEvent;
class TarvoEventEmitter;
struct EventSourceEntry;

inline constexpr uint64_t kNoEventId = ~uint64_t{0};

// One subscription of a client to one event source. Streams are owned by the
// event service of their instance and used on the thread that runs its
// handlers (or under the service's lock).
class PYX_EXPORT EventStream {
public:
    EventStream() = default;
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    virtual ~EventStream();

    virtual TarvoErrorCode enable() = 0;
    virtual TarvoErrorCode disable() = 0;
    // The defaults answer E_not_supported_for_event_source.
    virtual TarvoErrorCode getState(TarvoValueMap& state);
    // requestId: of the flush request, 0 for a notification.
    virtual TarvoErrorCode flush(uint64_t requestId);
    // E_ok for an empty map; a stream may replace or extend message.
    virtual TarvoErrorCode setOptions(const TarvoValueMap& options, bool atCreation, std::string& message);
    virtual TarvoErrorCode action(const BreakpointAction& action);
    virtual TarvoErrorCode reserved();

    void init(TarvoInstanceBase* owningInstance, TarvoInstanceEvent* service, uint64_t sourceId,
              uint64_t callbackInstId, const std::string& callbackFunction, uint64_t streamId, bool synchronous);
    void setCounter(uint64_t start, const EventCounterMode& mode);
    // E_not_supported_for_event_source when aspect names no numeric field.
    TarvoErrorCode setTraceRanges(const std::string& newAspect, const std::vector<uint64_t>& newRanges);
    bool matchesTraceRanges(uint64_t value) const;
    bool IsProxyForOtherInstance() const { return isProxy; }

    // Starts the event in the stream's own reused words.
    void beginEvent(uint64_t time, uint64_t pc);
    // Starts the event in a writer of the caller's (not owned; must outlive sendEvent).
    void beginEventRecord(TarvoU64JsonWriter& writer, uint64_t time, uint64_t pc);
    bool hasOpenEvent() const { return fieldsObject != kNoEventId; }

    // Field writers of the open event; a field named like the aspect sets the aspect value.
    void addField(const U64JsonMemberName& name, uint64_t value);
    void addField(const U64JsonMemberName& name, const std::string& value);
    void addField(const U64JsonMemberName& name, const char* value);
    void addField(const U64JsonMemberName& name, bool value);
    void addField(const U64JsonMemberName& name, int64_t value);
    void addField(const U64JsonMemberName& name, double value);
    void addField(const U64JsonMemberName& name, const TarvoValue& value);
    void addField(const std::string& name, uint64_t value);
    void addField(const std::string& name, const std::string& value);
    void addField(const std::string& name, const TarvoValue& value);
    void setAspectValue(uint64_t value)
    {
        aspectValueKnown = true;
        aspectValue = value;
    }

    // Finishes the event; with send true and the filters passing, delivers it.
    // May raise (a failing overflowStopSim). The stream may delete itself here
    // (destroyed during its own delivery or its overflow stop): callers must
    // not touch it afterwards.
    void sendEvent(bool send);
    // sendEvent(false) for a record that its caller delivers later, outside
    // its locks: a counter overflow's stop call is not made here but left to
    // the caller, before it delivers the record. True when a stop is due.
    // The stream is not freed here (nothing in it waits).
    bool finishEventRecord();
    // The counter step on its own: whether the event is to be sent.
    bool countEvent();

    // The writer of the last finished record; null when none. Valid as long
    // as that writer lives (the stream's own words, or the caller's).
    TarvoU64JsonWriter* finishedRecord() const { return lastRecord; }

    TarvoInstanceBase* instance = nullptr;
    TarvoInstanceEvent* eventService = nullptr;
    uint64_t evSrcId = kNoEventId;
    uint64_t ecInstId = kNoEventId;
    // The caller of the eventStream_create that made it (kNoEventId when
    // made otherwise): it may destroy it, besides the callback instance.
    uint64_t creatorInstId = kNoEventId;
    std::string ecFunc;
    uint64_t esId = kNoEventId;
    bool syncEc = false;
    bool enabled = false;
    TarvoU64JsonWriter* record = nullptr;
    TarvoU64JsonWriter ownedRecord;
    uint64_t fieldsObject = kNoEventId;
    bool counter = false;
    uint64_t startVal = 0;
    uint64_t counterValue = 0;
    EventCounterMode counterMode;
    std::string aspect;
    std::vector<uint64_t> ranges;
    bool aspectValueKnown = false;
    uint64_t aspectValue = 0;
    bool isProxy = false;
    uint64_t sInstId = kNoEventId;
    uint32_t sendDepth = 0;
    bool deletePending = false;
    // Whether the last finished event passed the ranges and the counter.
    bool lastPassed = false;
    // Set when the stream is destroyed while its record is out for delivery.
    std::atomic<bool> cancelMark{false};
    // What a client's request made the stream keep (its callback function
    // and field names), in the bound of all clients' texts.
    TarvoKeptText keptTexts;
    // The same for its trace ranges (or, on a proxy stream, its target's).
    TarvoKeptText keptRanges;

private:
    bool aspectIs(const U64JsonMemberName& name) const;
    void putFieldName(const U64JsonMemberName& name);
    void putFieldName(const std::string& name);
    void countField();

    bool deferStop = false;
    bool stopDue = false;
    uint64_t paramsObject = kNoEventId;
    uint64_t recordStart = 0;
    std::vector<uint64_t> prefix; // message head up to the open fields object
    TarvoU64JsonWriter* lastRecord = nullptr;
};

// Hands a finished event record to the owner's channel: a notification at
// once, a synchronous record as a request whose answer is waited for. Errors
// are kept as the owner's last error text, not raised.
PYX_EXPORT void deliverEventRecord(TarvoInstanceBase& owner, TarvoU64JsonWriter& words, bool synchronous);

// The stop a counter overflow asks for: simulationTime_stop to instance 1
// through owner's request path, waited for. Raises the error answer.
PYX_EXPORT void stopForCounterOverflow(TarvoInstanceBase& owner);

// A stream of a source whose events are produced through a TarvoEventEmitter:
// enabled means being in the emitter's set.
class PYX_EXPORT TarvoEventStream : public EventStream {
public:
    explicit TarvoEventStream(TarvoEventEmitter* sourceEmitter);
    ~TarvoEventStream() override;
    TarvoErrorCode enable() override;
    TarvoErrorCode disable() override;

    // Not owned; null for a proxy stream and once the emitter is gone.
    TarvoEventEmitter* emitter;
};

// How many enabled streams asked for one field of the emitter's source.
struct PYX_EXPORT FieldUse {
    std::string fieldName;
    uint32_t enableCount = 0;
};

// The streams an emitter creates: they count the fields they asked for.
class PYX_EXPORT EventEmitterEventStream : public TarvoEventStream {
public:
    EventEmitterEventStream(TarvoEventEmitter* sourceEmitter, std::vector<std::string> fields);
    ~EventEmitterEventStream() override;
    // E_unknown_event_field (counts unchanged) for a field the source lacks.
    TarvoErrorCode enable() override;
    TarvoErrorCode disable() override;

    std::vector<std::string> requestedFields; // empty: all fields
    std::vector<FieldUse>* fieldTable;

private:
    void uncount(size_t upTo);
};

// The ordered set of the enabled streams of one source, owned by the service
// that emits the source. Emitting with no enabled stream costs one test.
// The emitter holds no lock: emission and stream changes run on one thread or
// under the owning instance's lock.
class PYX_EXPORT TarvoEventEmitter {
public:
    TarvoEventEmitter() = default;
    TarvoEventEmitter(const TarvoEventEmitter&) = delete;
    TarvoEventEmitter& operator=(const TarvoEventEmitter&) = delete;
    // Streams that outlive the emitter are left disabled and detached.
    ~TarvoEventEmitter();

    // The stream creator of an emitter source: context is the emitter.
    static TarvoErrorCode streamCreator(void* context, std::unique_ptr<EventStream>& out,
                                        const EventSourceEntry& source, const std::vector<std::string>& fields);
    // Makes entry's streams come from this emitter.
    void attachTo(EventSourceEntry& entry, TarvoInstanceEvent* service);

    // A new disabled EventEmitterEventStream; the field table is built from
    // the first source seen.
    TarvoErrorCode createEventStream(std::unique_ptr<EventStream>& out,
                                     const std::vector<EventSourceFieldInfo>& sourceFields,
                                     const std::vector<std::string>& fields);
    TarvoErrorCode createEventStream(std::unique_ptr<EventStream>& out, const EventSourceInfo& source,
                                     const std::vector<std::string>& fields)
    {
        return createEventStream(out, source.fields, fields);
    }

    bool empty() const { return enabledStreams.empty(); }
    // The enable count of a field; 0 when the source has no such field.
    uint32_t fieldEnableCount(const std::string& name) const;

    // pc: all ones when the event has no program counter.
    void beginEvent(uint64_t time, uint64_t pc)
    {
        if (enabledStreams.empty())
            return;
        beginEventSlow(time, pc);
    }
    template <class Name, class Value>
    void addField(const Name& name, const Value& value)
    {
        if (enabledStreams.empty())
            return;
        for (TarvoEventStream* stream : enabledStreams)
            stream->addField(name, value);
    }
    void addField(const U64JsonMemberName& name, const char* value)
    {
        if (enabledStreams.empty())
            return;
        for (TarvoEventStream* stream : enabledStreams)
            stream->addField(name, value);
    }
    void emitEvent()
    {
        if (enabledStreams.empty())
            return;
        emitEventSlow();
    }

    void* owner = nullptr;
    std::set<TarvoEventStream*> enabledStreams;
    std::vector<FieldUse> fieldTable;
    TarvoInstanceEvent* eventService = nullptr;
    // Every live stream made for this emitter, so that it can detach them.
    std::set<TarvoEventStream*> streams;

private:
    void beginEventSlow(uint64_t time, uint64_t pc);
    void emitEventSlow();

    std::vector<TarvoEventStream*> snapshot;
    unsigned emitDepth = 0;
};

} // namespace tarvo::r0main
