// The framework's trace source: fields, event classes, counters, the record
// buffer every class's record is built in, the activity flag and the bypass
// sink. The typed fire operations live in EventSource.h.
#pragma once

#include "foundation/activation/ActivationFlag.h"
#include "interfaces/Export.h"
#include "interfaces/yrb/TraceSource.h"
#include "trace/EventCounter.h"
#include "trace/EventSourceMirror.h"
#include "trace/TraceRecordWriter.h"
#include "trace/VQEventClass.h"
#include "trace/VQEventFieldType.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vq {

class BypassTraceConsumer;
class ComponentTrace;

class PYX_EXPORT EventSourceBase : public YRB::v1::TraceSource {
public:
    // Sink modes.
    static constexpr uint32_t SINK_NONE = 0;
    static constexpr uint32_t SINK_DELIVER = 1;
    static constexpr uint32_t SINK_UNDECIDED = 2; // bypass switch consulted at the first event
    static constexpr uint32_t SINK_PENDING = 3; // attached, connection made at the next event

    EventSourceBase(const char* name, const char* description);
    // Leaves its component trace, tells a connected sink, detaches event
    // counters (each keeps its last value), destroys fields and classes.
    ~EventSourceBase() override;

    EventSourceBase(const EventSourceBase&) = delete;
    EventSourceBase& operator=(const EventSourceBase&) = delete;

    // ---- YRB::v1::TraceSource
    uint32_t getIndexInComponent() const override;
    const char* getName() const override { return m_name.c_str(); }
    const char* getDescription() const override { return m_description.c_str(); }
    uint32_t getNumFields() const override { return static_cast<uint32_t>(m_fields.size()); }
    const YRB::v1::EventFieldType* getField(uint32_t index) const override;
    const YRB::v1::EventFieldType* getFieldByName(const char* name) const override;
    // Null, with a message on standard error, when no class id is free.
    YRB::v1::EventClass* createEventClass(uint32_t fieldMask) override;
    YRB::v1::Error addCounter64(uint64_t* counter) override;
    YRB::v1::Error removeCounter64(uint64_t* counter) override;
    YRB::v1::Error addCounter32(uint32_t* counter) override;
    YRB::v1::Error removeCounter32(uint32_t* counter) override;
    void disconnectAll() override;
    void updateState() override;
    YRB::v1::Error eventClassControl(YRB::v1::EventClass* eventClass, uint64_t a, uint64_t b) override;
    void activeChanged(bool active) override;
    void connectionsChanged(bool countersChanged, bool callbacksChanged) override;

    // ---- fields; all are added before the first class and the first event.
    // Takes ownership; returns the field's index.
    uint32_t addField(VQEventFieldType* field);
    uint32_t addField(const char* name, const char* description, uint32_t type, uint16_t size, uint16_t maxSize);
    uint32_t addField(const std::string& name, const std::string& description, uint32_t type, uint16_t size,
                      uint16_t maxSize);
    uint32_t addField(const char* name, const char* description, const VQEventFieldType& templ);
    uint32_t addField(const std::string& name, const std::string& description, const VQEventFieldType& templ);
    const VQEventFieldType* field(uint32_t index) const { return m_fields[index].get(); }

    void setName(const char* name);
    void setName(const std::string& name);
    void setDescription(const char* description);
    void setDescription(const std::string& description);

    // 1 on success, 0 for a bad field index or a refused table change.
    int addEnumElement(uint32_t fieldIndex, uint32_t value, const char* symbol);
    int renameEnumElement(uint32_t fieldIndex, uint32_t value, const char* symbol);
    int removeEnumElement(uint32_t fieldIndex, uint32_t value);

    // ---- activity
    // The byte (caller-owned, must outlive its registration) always holds the active state.
    void addActivityObserver(uint8_t* byte);
    void removeActivityObserver(uint8_t* byte);
    ActivationFlagMonitor* getActivationFlag() { return &m_active; }
    bool isActive() const { return m_active.value; }

    // Union of the masks of all classes.
    uint32_t getUsedFieldMask() const;
    // 2 plus the record extents of all fields.
    uint64_t getRecordSize() const;
    uint32_t getNumEventClasses() const { return static_cast<uint32_t>(m_classes.size()); }
    VQEventClass* getEventClass(uint32_t i) const { return m_classes[i].get(); }

    // ---- event counters
    // Attaches (not checked for duplicates), recomputes the threshold; 0. A
    // counter that follows another source leaves that source first.
    int addEventCounter(EventCounter* counter);
    // 0; nothing happens when the counter is not attached here (also when it
    // was only made naming this source). Every entry of the counter goes.
    int removeEventCounter(EventCounter* counter);
    void checkCounters();
    // This source's own event count.
    uint32_t getEventCount() const
    {
        return m_ownCounter.m_source == nullptr ? m_ownCounter.m_value : m_ownCounter.getValue();
    }
    EventCounter& ownCounter() { return m_ownCounter; }
    uint32_t nextCounterThreshold() const { return m_nextThreshold; }

    // ---- bypass sink
    // Null sink: mode 0. Otherwise mode is deliver (0 or 1) for a non-zero
    // binding, SINK_PENDING for binding 0. A connected old sink is told first.
    void setSink(BypassTraceConsumer* sink, uint64_t binding, bool deliver);
    void initTraceBypass();
    uint32_t getSinkMode() const { return m_sinkMode; }
    BypassTraceConsumer* getSink() const { return m_sink; }
    uint64_t getSinkBinding() const { return m_sinkBinding; }

    // ---- the two steps of firing one class
    void startRecord(VQEventClass* eventClass);
    void fireEventCallbacks(VQEventClass* eventClass);

    // ---- component trace
    ComponentTrace* getOwner() const { return m_owner; }
    void setOwner(ComponentTrace* owner) { m_owner = owner; }
    bool isHidden() const { return m_hidden != 0; }

    // Mirrors this source into a Tarvo instance's event service; only the
    // first call takes effect. The mirror is shared: it outlives whichever of
    // source and instance goes first.
    void setTarvoInstance(std::shared_ptr<EventSourceMirror> mirror);
    // Rebuilds the mirror's description of this source (nothing without one).
    void createTarvoEventSource();
    EventSourceMirror* getTarvoInstance() const { return m_tarvo.get(); }
    void setHidden(bool hidden) { m_hidden = hidden ? 1 : 0; }

    bool callbacksLocked() const { return m_callbacksLocked != 0; }
    void setCallbacksLocked(bool locked) { m_callbacksLocked = locked ? 1 : 0; }
    void markCallbacksChanged() { m_callbacksChanged = 1; }

protected:
    // One test on the hot path: false while nothing is listening and the
    // bypass is decided off.
    bool fireNeeded() const { return m_fireNeeded != 0; }
    // Step 1 of a fire when the source is not active: 0 ends the call, 1
    // fills and fires the classes, 2 delivers to the sink only.
    int fireDecision() { return m_active.value ? 1 : fireDecisionInactive(); }
    // Step 2: the counters.
    void countEvent()
    {
        if (!m_counters64.empty() || !m_counters32.empty())
            countCallerCounters();
        if (m_ownCounter.m_enabled != 0)
            ++m_ownCounter.m_value;
    }
    void countOwnEvent()
    {
        if (m_ownCounter.m_enabled != 0)
            ++m_ownCounter.m_value;
    }
    // Active, and nothing but class listeners connected.
    bool plainListenersOnly() const { return m_plainListeners != 0; }
    // With listeners only: when they are one pair on one class whose record
    // holds 8-byte fields packed from index 0, the number of such fields
    // (else 0). Such an event is one record write and one call.
    uint32_t directPacked() const { return m_direct.packed; }
    // Fills the record of the direct class from bits and calls its pair.
    // Returns the index of the next class to fill when a callback changed the
    // connections meanwhile (the remaining classes are then filled as usual),
    // or none.
    template <size_t N>
    std::optional<uint32_t> fireDirect(const uint64_t (&bits)[N])
    {
        const Direct d = m_direct;
        uint8_t* rec = m_buffer.get();
        std::memcpy(rec, &d.id, 2);
        std::memcpy(rec + 2, bits, sizeof bits);
        const uint32_t generation = m_stateGeneration;
        d.eventClass->fireSingle(d.fn, d.user, record());
        if (generation == m_stateGeneration)
            return std::nullopt;
        return d.index + 1;
    }
    // Step 4: with no event counter attached there is nobody to tell.
    void checkCountersIfAny()
    {
        if (!m_eventCounters.empty())
            checkCounters();
    }
    // Step 5 after the counters: true when the sink gets the event.
    bool sinkAfterClasses() { return m_sinkMode == SINK_NONE ? false : sinkAfterClassesSlow(); }

    // Keeps the record buffer in place while classes are filled and fired.
    class FiringScope {
    public:
        explicit FiringScope(EventSourceBase& s) : m_s(s) { ++m_s.m_fireDepth; }
        ~FiringScope() { --m_s.m_fireDepth; }
        FiringScope(const FiringScope&) = delete;
        FiringScope& operator=(const FiringScope&) = delete;

    private:
        EventSourceBase& m_s;
    };

    // Where the record of one class is being written.
    using RecordWriter = TraceRecordWriter;

    const YRB::v1::EventRecord* record() const { return reinterpret_cast<const YRB::v1::EventRecord*>(m_buffer.get()); }

    // startRecord, without a call while the buffer is large enough.
    RecordWriter beginRecord(VQEventClass* eventClass)
    {
        uint64_t size = eventClass->getRecordSize();
        if (m_bufferSize < size) {
            startRecord(eventClass);
            return RecordWriter(m_cursor, m_curMask, m_fields.data());
        }
        uint16_t id = eventClass->getId();
        std::memcpy(m_buffer.get(), &id, 2);
        return RecordWriter(m_buffer.get() + 2, eventClass->layoutMask(), m_fields.data());
    }

    // The record buffer with the class id written, for a class whose fields
    // are all plain integers; null when the class needs the field writers.
    uint8_t* beginPlainRecord(const VQEventClass* eventClass)
    {
        if (!eventClass->isPlain() || m_bufferSize < eventClass->getRecordSize())
            return nullptr;
        uint16_t id = eventClass->getId();
        std::memcpy(m_buffer.get(), &id, 2);
        return m_buffer.get();
    }
    void beginSinkDelivery() { m_curField = 0; }
    // The index for the next sink write, or none when the source has no field for it.
    bool nextSinkField(uint32_t& index);
    void endSinkDelivery();

private:
    friend class EventCounter;
    // Takes counter out of the attached list (as removeEventCounter does) or
    // out of the counters that only name this source.
    void forgetCounter(EventCounter* counter);
    void forgetNamingCounter(EventCounter* counter);
    void updateFireNeeded();
    void countCallerCounters();
    int fireDecisionInactive();
    bool sinkAfterClassesSlow();
    void ensureBuffer(uint64_t size);
    void recomputeThreshold();

    BypassTraceConsumer* m_sink = nullptr;
    uint64_t m_sinkBinding = 0;
    uint32_t m_sinkMode = SINK_UNDECIDED;
    uint8_t m_sinkConnected = 0;
    uint32_t m_counterDepth = 0;
    size_t m_clearedCounters = 0;
    std::string m_name;
    std::string m_description;
    std::vector<std::unique_ptr<VQEventFieldType>> m_fields;
    std::vector<std::unique_ptr<VQEventClass>> m_classes;
    std::vector<uint64_t*> m_counters64;
    std::vector<uint32_t*> m_counters32;
    uint8_t m_callbacksLocked = 0;
    uint8_t m_countersChanged = 0;
    uint8_t m_callbacksChanged = 0;
    // writer state of startRecord; the fire operations keep theirs in a RecordWriter
    uint8_t* m_cursor = nullptr;
    uint32_t m_curMask = 0;
    uint32_t m_curField = 0;
    int32_t m_pendingLength = 0;
    uint8_t m_pendingSet = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint64_t m_bufferSize = 0;
    uint32_t m_fireDepth = 0;
    ActivationFlagMonitor m_active;
    uint8_t m_fireNeeded = 1;
    uint8_t m_plainListeners = 0;
    struct Direct {
        YRB::v1::EventCallback fn = nullptr;
        void* user = nullptr;
        VQEventClass* eventClass = nullptr;
        uint32_t packed = 0;
        uint32_t index = 0;
        uint16_t id = 0;
    } m_direct;
    uint32_t m_stateGeneration = 0; // grows whenever the connections may have changed
    std::set<uint8_t*> m_observers;
    std::vector<EventCounter*> m_eventCounters;
    // Counters made naming this source and not attached: detached (keeping
    // their last value) when the source goes.
    std::vector<EventCounter*> m_namingCounters;
    EventCounter m_ownCounter;
    uint32_t m_nextThreshold = 0;
    ComponentTrace* m_owner = nullptr;
    uint8_t m_hidden = 0;
    std::shared_ptr<EventSourceMirror> m_tarvo;
};

} // namespace vq
