// The trace source: fields, event classes, counters, the record buffer and the bypass sink.
#include "trace/EventSourceBase.h"

#include "trace/BypassTraceConsumer.h"
#include "trace/ComponentTrace.h"
#include "trace/TraceBypass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vq {

// Keeps a trace source's fields, event classes, counters and sink, and works out what an event has
// to do. Fields come first, classes then select them by mask, and listeners attach afterwards.
// Attaching or removing a counter runs updateState, which recomputes the active flag and, through
// updateFireNeeded, the shortcuts tested by the inline fire steps in the header. A fire takes a
// decision, counts the event, builds class records in one shared buffer, checks the event counters
// and then offers the event to the sink. The sink mode starts undecided and is settled by an
// event.
EventSourceBase::EventSourceBase(const char* name, const char* description)
    : m_name(name ? name : ""), m_description(description ? description : ""), m_active(nullptr)
{
    m_ownCounter.setEnabled(true);
}

EventSourceBase::~EventSourceBase()
{
    // The owner and the sink are told first, while name, fields and classes still exist for them
    // to look at.
    if (m_owner != nullptr)
        m_owner->removeEventSource(this);
    if (m_sink != nullptr && m_sinkConnected != 0)
        m_sink->disconnectSource(this, m_sinkBinding);
    // Entries can be null here, because a counter removed during checkCounters is blanked rather
    // than erased.
    for (EventCounter* c : m_eventCounters) {
        if (c == nullptr)
            continue;
        // The value is frozen before the link is cut, since getValue may still need this source's
        // event count.
        c->m_value = c->getValue();
        c->m_source = nullptr;
    }
    m_eventCounters.clear();
    for (EventCounter* c : m_namingCounters) {
        c->m_value = c->getValue();
        c->m_source = nullptr;
    }
    m_namingCounters.clear();
    m_classes.clear();
    m_fields.clear();
}

// ---- TraceSource

uint32_t EventSourceBase::getIndexInComponent() const
{
    // The lookup goes by name, so the result depends on the current name; without an owner it is
    // 0xFFFFFFFF.
    if (m_owner == nullptr)
        return 0xFFFFFFFFu;
    return m_owner->indexOfTraceSource(m_name.c_str());
}

const YRB::v1::EventFieldType* EventSourceBase::getField(uint32_t index) const
{
    return index < m_fields.size() ? m_fields[index].get() : nullptr;
}

const YRB::v1::EventFieldType* EventSourceBase::getFieldByName(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (const auto& f : m_fields)
        if (std::strcmp(f->getName(), name) == 0)
            return f.get();
    return nullptr;
}

YRB::v1::EventClass* EventSourceBase::createEventClass(uint32_t fieldMask)
{
    // One class exists per mask: asking again for the same mask returns the existing class and
    // uses up no further id.
    for (const auto& c : m_classes)
        if (c->getFieldMask() == fieldMask)
            return c.get();
    std::optional<uint16_t> id = VQEventClass::acquireId();
    if (!id) {
        std::fprintf(stderr,
                     "EventSourceBase::createEventClass(): no event class id is free (65536 event classes exist); "
                     "source '%s' gets no class for mask 0x%x\n",
                     m_name.c_str(), fieldMask);
        return nullptr;
    }
    m_classes.push_back(std::make_unique<VQEventClass>(this, fieldMask, *id));
    return m_classes.back().get();
}

// A null counter is refused (1): appended, the next event would increment
// through it.
YRB::v1::Error EventSourceBase::addCounter64(uint64_t* counter)
{
    if (counter == nullptr)
        return YRB::v1::E_refused;
    // Duplicates are not checked. A counter added twice goes up by two per event, and each
    // removeCounter64 call takes out one entry.
    m_counters64.push_back(counter);
    m_countersChanged = 1;
    updateState();
    return YRB::v1::E_ok;
}

YRB::v1::Error EventSourceBase::removeCounter64(uint64_t* counter)
{
    auto it = std::find(m_counters64.begin(), m_counters64.end(), counter);
    if (it == m_counters64.end())
        return YRB::v1::E_not_found;
    m_counters64.erase(it);
    m_countersChanged = 1;
    updateState();
    return YRB::v1::E_ok;
}

// Refuses a null counter, as addCounter64 does.
YRB::v1::Error EventSourceBase::addCounter32(uint32_t* counter)
{
    if (counter == nullptr)
        return YRB::v1::E_refused;
    m_counters32.push_back(counter);
    m_countersChanged = 1;
    updateState();
    return YRB::v1::E_ok;
}

YRB::v1::Error EventSourceBase::removeCounter32(uint32_t* counter)
{
    auto it = std::find(m_counters32.begin(), m_counters32.end(), counter);
    if (it == m_counters32.end())
        return YRB::v1::E_not_found;
    m_counters32.erase(it);
    m_countersChanged = 1;
    updateState();
    return YRB::v1::E_ok;
}

// Drops callbacks, event counters and caller counters together. The attached event counters lose
// their source without getValue being stored, unlike in removeEventCounter.
void EventSourceBase::disconnectAll()
{
    for (const auto& c : m_classes)
        c->clearCallbacks();
    // The destructor of this local runs on leaving the function, so the shortcuts are recomputed
    // after the lists below have been emptied.
    struct Refresh { // the fire shortcuts must not call the pairs cleared here
        EventSourceBase& s;
        ~Refresh() { s.updateFireNeeded(); }
    } refresh{*this};
    // Counters go back to the value they held before they were attached.
    for (EventCounter* c : m_eventCounters)
        if (c != nullptr)
            c->m_source = nullptr;
    m_eventCounters.clear();
    m_clearedCounters = 0;
    m_counters64.clear();
    m_counters32.clear();
}

// Brings everything derived from the connections up to date: buffer, active flag, fire shortcuts,
// the change hook and the observer bytes.
void EventSourceBase::updateState()
{
    // The buffer has to exist before updateFireNeeded runs, which sets up the direct path only
    // when a large enough buffer is present.
    if (!m_buffer)
        ensureBuffer(getRecordSize() + 8);
    bool before = m_active.value;
    // Blanked entries do not count as listeners: with 2 entries of which 2 are cleared, 2 > 2 is
    // false and the event counters no longer keep the source active.
    bool active = !m_counters64.empty() || !m_counters32.empty() || m_eventCounters.size() > m_clearedCounters;
    for (size_t i = 0; !active && i < m_classes.size(); ++i)
        active = m_classes[i]->hasLiveCallbacks();
    m_active.set(active);
    updateFireNeeded();
    // The flags are read before the hook and reset after it, so connectionsChanged learns which
    // kind of connection changed since the last update.
    bool countersChanged = m_countersChanged != 0;
    bool callbacksChanged = m_callbacksChanged != 0;
    connectionsChanged(countersChanged, callbacksChanged);
    m_countersChanged = 0;
    m_callbacksChanged = 0;
    // Observer bytes are written only on a transition; addActivityObserver supplies the initial
    // value.
    if (active != before) {
        for (uint8_t* b : m_observers)
            *b = active ? 1 : 0;
        activeChanged(active);
    }
}

YRB::v1::Error EventSourceBase::eventClassControl(YRB::v1::EventClass*, uint64_t, uint64_t)
{
    return YRB::v1::E_refused;
}

void EventSourceBase::activeChanged(bool) {}

void EventSourceBase::connectionsChanged(bool, bool) {}

// ---- fields

uint32_t EventSourceBase::addField(VQEventFieldType* field)
{
    uint32_t index = static_cast<uint32_t>(m_fields.size());
    field->m_source = this;
    field->m_index = index;
    m_fields.emplace_back(field);
    // Keep the buffer large enough for every class, unless a record is in use.
    if (m_buffer && m_fireDepth == 0 && m_bufferSize < getRecordSize() + 8) {
        // Growing discards the old contents, which is why this is done only while no record is
        // being filled or fired.
        m_buffer.reset();
        ensureBuffer(getRecordSize() + 8);
    }
    if (m_tarvo)
        m_tarvo->fieldAdded(*this, *field);
    return index;
}

uint32_t EventSourceBase::addField(const char* name, const char* description, uint32_t type, uint16_t size,
                                   uint16_t maxSize)
{
    return addField(new VQEventFieldType(name, description, type, size, maxSize));
}

uint32_t EventSourceBase::addField(const std::string& name, const std::string& description, uint32_t type,
                                   uint16_t size, uint16_t maxSize)
{
    return addField(new VQEventFieldType(name, description, type, size, maxSize));
}

uint32_t EventSourceBase::addField(const char* name, const char* description, const VQEventFieldType& templ)
{
    return addField(new VQEventFieldType(name, description, templ));
}

uint32_t EventSourceBase::addField(const std::string& name, const std::string& description,
                                   const VQEventFieldType& templ)
{
    return addField(new VQEventFieldType(name, description, templ));
}

void EventSourceBase::setName(const char* name) { setName(std::string(name ? name : "")); }

void EventSourceBase::setName(const std::string& name)
{
    std::string old = m_name;
    // The mirror is called after the change and gets the old name separately, so it can find its
    // entry and read the new name from the source.
    m_name = name;
    if (m_tarvo)
        m_tarvo->renamed(*this, old);
}

void EventSourceBase::setDescription(const char* description)
{
    setDescription(std::string(description ? description : ""));
}

void EventSourceBase::setDescription(const std::string& description)
{
    // Here the mirror is called before the change: during the call the source still returns the
    // old description.
    if (m_tarvo)
        m_tarvo->describe(*this, description);
    m_description = description;
}

void EventSourceBase::setTarvoInstance(std::shared_ptr<EventSourceMirror> mirror)
{
    // The first mirror stays for good; a later one, or a null one, is ignored.
    if (m_tarvo || !mirror)
        return;
    m_tarvo = std::move(mirror);
    createTarvoEventSource();
}

void EventSourceBase::createTarvoEventSource()
{
    if (m_tarvo)
        m_tarvo->create(*this);
}

int EventSourceBase::addEnumElement(uint32_t fieldIndex, uint32_t value, const char* symbol)
{
    if (fieldIndex >= m_fields.size())
        return 0;
    VQEventFieldType* f = m_fields[fieldIndex].get();
    // The table is changed first, so a refused element never reaches the mirror.
    if (f->insertEnumElement(value, symbol) == 0)
        return 0;
    if (m_tarvo)
        m_tarvo->enumAdded(*this, *f, value, symbol);
    return 1;
}

int EventSourceBase::renameEnumElement(uint32_t fieldIndex, uint32_t value, const char* symbol)
{
    if (fieldIndex >= m_fields.size())
        return 0;
    VQEventFieldType* f = m_fields[fieldIndex].get();
    if (m_tarvo)
        m_tarvo->enumRenamed(*this, *f, value, symbol);
    return f->renameEnumElement(value, symbol);
}

int EventSourceBase::removeEnumElement(uint32_t fieldIndex, uint32_t value)
{
    if (fieldIndex >= m_fields.size())
        return 0;
    VQEventFieldType* f = m_fields[fieldIndex].get();
    if (m_tarvo)
        m_tarvo->enumRemoved(*this, *f, value);
    return f->removeEnumElement(value);
}

// ---- activity

void EventSourceBase::addActivityObserver(uint8_t* byte)
{
    if (byte == nullptr)
        return;
    // The set makes a repeated registration harmless, and one removal is then enough. The byte is
    // written at once because updateState touches it only when the state changes.
    m_observers.insert(byte);
    *byte = m_active.value ? 1 : 0;
}

void EventSourceBase::removeActivityObserver(uint8_t* byte) { m_observers.erase(byte); }

uint32_t EventSourceBase::getUsedFieldMask() const
{
    uint32_t mask = 0;
    for (const auto& c : m_classes)
        mask |= c->getFieldMask();
    return mask;
}

uint64_t EventSourceBase::getRecordSize() const
{
    // The 2 bytes hold the class id that starts each record. Fields with extents 8 and 4 give 14,
    // and updateState then asks for a buffer of 22.
    uint64_t size = 2;
    for (const auto& f : m_fields)
        size += f->recordExtent();
    return size;
}

// ---- event counters

int EventSourceBase::addEventCounter(EventCounter* counter)
{
    if (counter == nullptr)
        return 0;
    // A counter follows one source. Appended and only repointed, it would
    // stay in its old source's list too, and stay there after the counter
    // is destroyed (which leaves only its current source's list):
    // it leaves the old list first.
    if (counter->m_source != nullptr)
        counter->m_source->forgetNamingCounter(counter);
    if (counter->m_source != nullptr && counter->m_source != this)
        counter->m_source->removeEventCounter(counter);
    m_eventCounters.push_back(counter);
    counter->m_source = this;
    // Counting starts from the present event count, so events fired before the attachment do not
    // move this counter.
    counter->m_base = getEventCount();
    m_countersChanged = 1;
    // Brought up to date now, so a counter attached close to zero is not missed.
    recomputeThreshold();
    updateState();
    return 0;
}

int EventSourceBase::removeEventCounter(EventCounter* counter)
{
    // Checking the source is not enough: a counter that merely names this source passes here and
    // is turned away by the search below.
    if (counter == nullptr || counter->m_source != this)
        return 0;
    if (std::find(m_eventCounters.begin(), m_eventCounters.end(), counter) == m_eventCounters.end())
        return 0;
    counter->m_value = counter->getValue();
    counter->m_source = nullptr;
    // Every entry: a counter added twice and removed once would otherwise
    // stay listed after it is destroyed (it no longer names this source).
    if (m_counterDepth > 0) {
        // checkCounters is walking the list by index, so entries are blanked in place; the
        // outermost checkCounters call erases them later.
        for (EventCounter*& c : m_eventCounters)
            if (c == counter) {
                c = nullptr;
                ++m_clearedCounters;
            }
    } else {
        m_eventCounters.erase(std::remove(m_eventCounters.begin(), m_eventCounters.end(), counter),
                              m_eventCounters.end());
    }
    m_countersChanged = 1;
    updateState();
    return 0;
}

void EventSourceBase::forgetNamingCounter(EventCounter* counter)
{
    auto it = std::find(m_namingCounters.begin(), m_namingCounters.end(), counter);
    if (it != m_namingCounters.end())
        m_namingCounters.erase(it);
}

// Covers both ways a counter can refer to this source; the call that does not apply changes
// nothing.
void EventSourceBase::forgetCounter(EventCounter* counter)
{
    forgetNamingCounter(counter);
    removeEventCounter(counter);
}

// Finds the event count at which the next attached counter reaches zero, so that an ordinary event
// costs one comparison instead of a walk over the list.
void EventSourceBase::recomputeThreshold()
{
    uint32_t count = getEventCount();
    uint64_t best = uint64_t(1) << 32;
    for (EventCounter* c : m_eventCounters) {
        if (c == nullptr)
            continue;
        // Events left until zero, in wrapping 32-bit arithmetic. With base 10, start 0xFFFFFFFD
        // (-3) and count 10, base - start is 13 and d is 3, so the threshold becomes 13. A d of 0
        // means the counter is at zero now and is not due again until the count has wrapped.
        uint32_t d = (c->m_base - c->m_start) - count;
        if (d != 0 && d < best)
            best = d;
    }
    // With nothing due the threshold is set to count - 1, the value furthest ahead. It is reached
    // after 2^32 - 1 events, and the threshold is then worked out again.
    m_nextThreshold = best == (uint64_t(1) << 32) ? count - 1u : count + static_cast<uint32_t>(best);
}

namespace {

// Lowers the depth on every way out, also when a counter callback throws; otherwise removals would
// go on blanking entries instead of erasing them.
struct CounterDepthGuard {
    uint32_t& depth;
    ~CounterDepthGuard() { --depth; }
};

} // namespace

void EventSourceBase::checkCounters()
{
    ++m_counterDepth;
    {
        CounterDepthGuard guard{m_counterDepth};
        // The test is for equality, so it relies on being made after each single step of the
        // count; a skipped check could miss the threshold.
        if (getEventCount() == m_nextThreshold) {
            // Counters attached by a callback lie beyond n and are left for a later round. The
            // second bound guards against a callback that shortens the list, as disconnectAll
            // does.
            size_t n = m_eventCounters.size();
            for (size_t i = 0; i < n && i < m_eventCounters.size(); ++i) {
                EventCounter* c = m_eventCounters[i];
                if (c != nullptr && c->isEnabled() && c->getValue() == 0)
                    c->counterReachedZero();
            }
            recomputeThreshold();
        }
        // Only the outermost call compacts, because an outer loop still relies on its positions.
        if (m_counterDepth == 1 && m_clearedCounters != 0) {
            m_eventCounters.erase(std::remove(m_eventCounters.begin(), m_eventCounters.end(), nullptr),
                                  m_eventCounters.end());
            m_clearedCounters = 0;
        }
    }
}

// ---- sink

void EventSourceBase::setSink(BypassTraceConsumer* sink, uint64_t binding, bool deliver)
{
    if (m_sink != nullptr && m_sinkConnected != 0) {
        // The old sink's details are copied and the members cleared before the call, so during
        // disconnectSource this source already shows no sink.
        BypassTraceConsumer* old = m_sink;
        uint64_t oldBinding = m_sinkBinding;
        m_sink = nullptr;
        m_sinkConnected = 0;
        old->disconnectSource(this, oldBinding);
    }
    m_sink = sink;
    m_sinkBinding = binding;
    if (sink == nullptr) {
        m_sinkMode = SINK_NONE;
        m_sinkConnected = 0;
    } else {
        m_sinkConnected = 1;
        // A non-zero binding without deliver gives SINK_NONE yet stays connected, so the sink is
        // still told when it is replaced or the source is destroyed.
        m_sinkMode = binding != 0 ? (deliver ? SINK_DELIVER : SINK_NONE) : SINK_PENDING;
    }
    updateFireNeeded();
}

void EventSourceBase::initTraceBypass()
{
    // The switch is consulted once: the mode becomes SINK_NONE or, with a printer available,
    // SINK_PENDING through binding 0.
    if (m_sinkMode == SINK_UNDECIDED) {
        BypassTraceConsumer* printer = nullptr;
        if (decideTraceBypass() == TraceBypassState::On)
            printer = traceBypassPrinter();
        if (printer == nullptr) {
            m_sinkMode = SINK_NONE;
            updateFireNeeded();
            return;
        }
        setSink(printer, 0, false);
    }
    // A source with neither name nor fields stays pending, and the connection is tried again at a
    // later event.
    if (m_sinkMode == SINK_PENDING && m_sink != nullptr && (!m_name.empty() || !m_fields.empty()))
        m_sink->connectSource(this);
}

void EventSourceBase::updateFireNeeded()
{
    // Undecided and pending modes also count as needed; otherwise an inactive source would return
    // early and never reach initTraceBypass.
    m_fireNeeded = (m_active.value || m_sinkMode != SINK_NONE) ? 1 : 0;
    m_plainListeners = m_active.value && m_sinkMode == SINK_NONE && m_counters64.empty() && m_counters32.empty() &&
            m_eventCounters.empty()
        ? 1
        : 0;
    // fireDirect compares this number before and after its callback to notice that connections may
    // have changed during the call.
    ++m_stateGeneration;
    // Cleared first, so that each early return below leaves packed at 0 and the direct path off.
    m_direct = Direct{};
    if (m_plainListeners == 0)
        return;
    Direct d;
    bool found = false;
    for (uint32_t i = 0; i < m_classes.size(); ++i) {
        VQEventClass* c = m_classes[i].get();
        if (!c->hasLiveCallbacks())
            continue;
        if (found || !c->singleLivePair(d.fn, d.user))
            return; // more than one listener
        found = true;
        d.eventClass = c;
        d.index = i;
        d.id = c->getId();
        d.packed = c->packedLeading64();
    }
    // The direct path writes the buffer without going through startRecord, so the size has to be
    // established here.
    if (found && d.packed != 0 && m_buffer && m_bufferSize >= d.eventClass->getRecordSize())
        m_direct = d;
}

// ---- firing

int EventSourceBase::fireDecisionInactive()
{
    if (m_sinkMode >= SINK_UNDECIDED)
        initTraceBypass();
    if (m_sinkMode != SINK_DELIVER)
        return 0;
    // The flag is read again because settling the sink runs code outside this class.
    return m_active.value ? 1 : 2;
}

void EventSourceBase::countCallerCounters()
{
    for (uint64_t* p : m_counters64)
        ++*p;
    for (uint32_t* p : m_counters32)
        ++*p;
}

bool EventSourceBase::sinkAfterClassesSlow()
{
    // An active source skips fireDecisionInactive, so its undecided or pending sink is settled
    // here, after the classes have been served.
    if (m_sinkMode >= SINK_UNDECIDED)
        initTraceBypass();
    return m_sinkMode == SINK_DELIVER && m_sink != nullptr;
}

void EventSourceBase::ensureBuffer(uint64_t size)
{
    if (m_buffer && m_bufferSize >= size)
        return;
    // Old contents are not copied and pointers into the old buffer become invalid. The new bytes
    // start at zero.
    m_buffer.reset(new uint8_t[size]());
    m_bufferSize = size;
}

// Writes the class id and sets the cursor and layout mask for the field writers. beginRecord comes
// here only when the buffer is too small for the class.
void EventSourceBase::startRecord(VQEventClass* eventClass)
{
    m_curField = 0;
    m_pendingLength = 0;
    m_pendingSet = 0;
    uint64_t size = eventClass->getRecordSize();
    // A depth of 1 is the current fire itself. At 2 or more an outer fire may still be using the
    // buffer, so it must stay where it is.
    if (!m_buffer || (m_bufferSize < size + 8 && m_fireDepth <= 1))
        ensureBuffer(std::max(getRecordSize(), size) + 8);
    if (m_bufferSize < size) {
        // Only when fields were added while a record was in use: this class is skipped.
        m_cursor = nullptr;
        // A zero mask selects no field, so nothing is written through the null cursor.
        m_curMask = 0;
        return;
    }
    uint16_t id = eventClass->getId();
    std::memcpy(m_buffer.get(), &id, 2);
    m_cursor = m_buffer.get() + 2;
    m_curMask = eventClass->layoutMask();
}

void EventSourceBase::fireEventCallbacks(VQEventClass* eventClass)
{
    // The same size test as in startRecord: a class skipped there must not call its listeners with
    // a record left over from another class.
    if (!m_buffer || m_bufferSize < eventClass->getRecordSize())
        return;
    eventClass->fire(reinterpret_cast<const YRB::v1::EventRecord*>(m_buffer.get()));
}

bool EventSourceBase::nextSinkField(uint32_t& index)
{
    // The position advances even past the end. With 3 fields the calls yield 0, 1 and 2, and the
    // fourth returns false with index 3.
    index = m_curField++;
    return index < m_fields.size();
}

void EventSourceBase::endSinkDelivery()
{
    // Checked again because the sink may have been replaced by null since delivery began.
    if (m_sink != nullptr)
        m_sink->endEvent(m_sinkBinding);
}

} // namespace vq
