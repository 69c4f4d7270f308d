// The event class: field selection, packed record layout and a callback list safe to change while firing.
#include "trace/VQEventClass.h"

#include "trace/EventSourceBase.h"
#include "trace/VQEventFieldType.h"

#include <bitset>
#include <cstring>
#include <mutex>

namespace vq {

namespace {

// Ids in use, shared by every source of the process.
struct IdTable {
    std::mutex mutex;
    std::bitset<65536> used;
    size_t alive = 0;
    uint16_t next = 1;
};

IdTable& idTable()
{
    static IdTable* table = new IdTable; // outlives classes destroyed at exit
    return *table;
}

} // namespace

std::optional<uint16_t> VQEventClass::acquireId()
{
    IdTable& t = idTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.alive == t.used.size())
        return std::nullopt;
    while (t.used.test(t.next))
        ++t.next;
    uint16_t id = t.next++;
    t.used.set(id);
    ++t.alive;
    return id;
}

void VQEventClass::releaseId(uint16_t id)
{
    IdTable& t = idTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.used.test(id)) {
        t.used.reset(id);
        --t.alive;
    }
}

VQEventClass::VQEventClass(EventSourceBase* source, uint32_t mask, uint16_t id)
    : m_source(source), m_mask(mask), m_id(id)
{
    uint64_t offset = 2;
    uint32_t k = 0;
    uint32_t numFields = source->getNumFields();
    for (uint32_t i = 0; i < 32; ++i) {
        if ((mask & (1u << i)) == 0)
            continue;
        if (i < numFields) {
            const VQEventFieldType* f = source->field(i);
            m_fields[k] = f;
            m_layoutMask |= 1u << i;
            if (f->isVariable()) {
                m_offsets[k] = offset + 2;
                offset += 2u + f->getMaxSize();
                m_plain = false;
            } else {
                m_offsets[k] = offset;
                const uint16_t size = f->getSize();
                if ((size == 1 || size == 2 || size == 4 || size == 8) && offset <= UINT32_MAX) {
                    m_plainWidth[i] = static_cast<uint8_t>(size);
                    m_plainOffset[i] = static_cast<uint32_t>(offset);
                } else {
                    m_plain = false;
                }
                offset += size;
            }
        }
        ++k;
    }
    while (m_packed64 < 32 && m_plainWidth[m_packed64] == 8 && m_plainOffset[m_packed64] == 2 + 8 * m_packed64)
        ++m_packed64;
    m_numFields = static_cast<uint8_t>(k);
    m_recordSize = offset;
}

VQEventClass::~VQEventClass() { releaseId(m_id); }

YRB::v1::TraceSource* VQEventClass::getTraceSource() const { return m_source; }

const YRB::v1::EventFieldType* VQEventClass::getField(uint32_t k) const
{
    return k < m_numFields ? m_fields[k] : nullptr;
}

int32_t VQEventClass::getFieldPosition(const char* name) const
{
    if (name == nullptr)
        return -1;
    const YRB::v1::EventFieldType* f = m_source->getFieldByName(name);
    if (f == nullptr)
        return -1;
    uint32_t index = f->getIndex();
    if (index >= 32 || (m_mask & (1u << index)) == 0)
        return -1;
    uint32_t below = index == 0 ? 0 : (m_mask & ((1u << index) - 1u));
    return __builtin_popcount(below);
}

uint64_t VQEventClass::getFieldOffset(int32_t k) const
{
    if (k < 0 || k >= m_numFields)
        return 0;
    return m_offsets[k];
}

YRB::v1::Error VQEventClass::registerCallback(YRB::v1::EventCallback callback, void* userData)
{
    // A null function is refused (1): appended, the next event would call
    // through null. Null also stays the mark of a cleared pair.
    if (m_source->callbacksLocked() || callback == nullptr)
        return YRB::v1::E_refused;
    m_callbacks.emplace_back(callback, userData);
    m_source->markCallbacksChanged();
    m_source->updateState();
    return YRB::v1::E_ok;
}

YRB::v1::Error VQEventClass::unregisterCallback(YRB::v1::EventCallback callback, void* userData)
{
    if (m_source->callbacksLocked())
        return YRB::v1::E_refused;
    if (callback == nullptr)
        return YRB::v1::E_not_found;
    size_t i = 0;
    while (i < m_callbacks.size() && !(m_callbacks[i].first == callback && m_callbacks[i].second == userData))
        ++i;
    if (i == m_callbacks.size())
        return YRB::v1::E_not_found;
    if (m_depth > 0) {
        m_callbacks[i] = Pair(nullptr, nullptr);
        ++m_cleared;
    } else {
        m_callbacks.erase(m_callbacks.begin() + static_cast<std::ptrdiff_t>(i));
    }
    m_source->markCallbacksChanged();
    m_source->updateState();
    return YRB::v1::E_ok;
}

YRB::v1::Error VQEventClass::classControl(uint64_t a, uint64_t b) { return m_source->eventClassControl(this, a, b); }

void VQEventClass::compact()
{
    size_t out = 0;
    for (size_t i = 0; i < m_callbacks.size(); ++i)
        if (m_callbacks[i].first != nullptr)
            m_callbacks[out++] = m_callbacks[i];
    m_callbacks.resize(out);
    m_cleared = 0;
}

namespace {

struct DepthGuard {
    uint32_t& depth;
    ~DepthGuard() { --depth; }
};

} // namespace

void VQEventClass::fireAll(const YRB::v1::EventRecord* record)
{
    {
        ++m_depth;
        DepthGuard guard{m_depth};
        size_t n = m_callbacks.size();
        for (size_t i = 0; i < n && i < m_callbacks.size(); ++i) {
            Pair p = m_callbacks[i];
            if (p.first != nullptr)
                p.first(p.second, this, record);
        }
    }
    if (m_depth == 0 && m_cleared != 0)
        compact();
}

bool VQEventClass::singleLivePair(YRB::v1::EventCallback& fn, void*& user) const
{
    if (m_callbacks.size() - m_cleared != 1)
        return false;
    for (const Pair& p : m_callbacks) {
        if (p.first != nullptr) {
            fn = p.first;
            user = p.second;
            return true;
        }
    }
    return false;
}

void VQEventClass::clearCallbacks()
{
    if (m_depth > 0) {
        for (Pair& p : m_callbacks) {
            if (p.first != nullptr) {
                p = Pair(nullptr, nullptr);
                ++m_cleared;
            }
        }
    } else {
        m_callbacks.clear();
        m_cleared = 0;
    }
}

} // namespace vq
