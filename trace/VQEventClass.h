// The framework's event class: a field selection of one source, the packed
// layout of its records and its callback list, safe against callbacks that
// register or unregister while the class fires.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/yrb/EventClass.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vq {

class EventSourceBase;
class VQEventFieldType;

class PYX_EXPORT VQEventClass final : public YRB::v1::EventClass {
public:
    // Made by EventSourceBase::createEventClass; the id comes from acquireId().
    VQEventClass(EventSourceBase* source, uint32_t mask, uint16_t id);
    // Gives the id back for reuse.
    ~VQEventClass() override;

    VQEventClass(const VQEventClass&) = delete;
    VQEventClass& operator=(const VQEventClass&) = delete;

    uint16_t getId() const override { return m_id; }
    YRB::v1::TraceSource* getTraceSource() const override;
    uint32_t getFieldMask() const override { return m_mask; }
    uint64_t getRecordSize() const override { return m_recordSize; }
    uint8_t getNumFields() const override { return m_numFields; }
    const YRB::v1::EventFieldType* getField(uint32_t k) const override;
    int32_t getFieldPosition(const char* name) const override;
    uint64_t getFieldOffset(int32_t k) const override;
    YRB::v1::Error registerCallback(YRB::v1::EventCallback callback, void* userData) override;
    YRB::v1::Error unregisterCallback(YRB::v1::EventCallback callback, void* userData) override;
    YRB::v1::Error classControl(uint64_t a, uint64_t b) override;

    // Calls the pairs present when the firing began, skipping cleared ones.
    void fire(const YRB::v1::EventRecord* record)
    {
        // One live pair and no firing in progress: nothing can change under the call.
        if (m_callbacks.size() == 1 && m_depth == 0 && m_callbacks[0].first != nullptr) {
            Pair p = m_callbacks[0];
            ++m_depth;
            struct Guard {
                VQEventClass& c;
                ~Guard()
                {
                    if (--c.m_depth == 0 && c.m_cleared != 0)
                        c.compact();
                }
            } guard{*this};
            p.first(p.second, this, record);
            return;
        }
        fireAll(record);
    }
    // The one live pair, when the class has exactly one.
    bool singleLivePair(YRB::v1::EventCallback& fn, void*& user) const;
    // Calls a pair the caller knows to be this class's one live pair. The
    // pair is held in locals and the pair list is not walked, so the callback
    // may change the list at once: no firing depth is needed here.
    void fireSingle(YRB::v1::EventCallback fn, void* user, const YRB::v1::EventRecord* record)
    {
        fn(user, this, record);
    }
    // The mask bits of fields the source had when the class was made: the
    // fields its record holds.
    uint32_t layoutMask() const { return m_layoutMask; }
    // Every field of the record is a fixed-size integer of 1, 2, 4 or 8 bytes,
    // so a fire of integer arguments can store each one at a known offset.
    bool isPlain() const { return m_plain; }
    // For field index i (below 32): the width of its slot in the record (0
    // when the class does not hold the field) and the slot's offset.
    uint8_t plainWidth(uint32_t i) const { return m_plainWidth[i]; }
    uint32_t plainOffset(uint32_t i) const { return m_plainOffset[i]; }
    // How many fields from index 0 on are 8 bytes each, packed right after the id.
    uint32_t packedLeading64() const { return m_packed64; }
    // Registered pairs that are not cleared.
    bool hasLiveCallbacks() const { return m_callbacks.size() > m_cleared; }
    // Empties the list (also while firing: the pairs are cleared then).
    void clearCallbacks();

    // The next free process-wide id (counting up from 1, wrapping at 16 bits,
    // skipping ids in use); none when 65536 classes exist. A plain counter
    // would hand out an id again after it wraps, and records carry only the
    // id: two live classes could then not be told apart. So ids in use are
    // skipped and, with all taken, createEventClass answers null.
    static std::optional<uint16_t> acquireId();
    static void releaseId(uint16_t id);

private:
    using Pair = std::pair<YRB::v1::EventCallback, void*>;
    void compact();
    void fireAll(const YRB::v1::EventRecord* record);

    EventSourceBase* m_source;
    uint32_t m_mask;
    uint16_t m_id;
    uint32_t m_layoutMask = 0;
    uint8_t m_numFields = 0;
    uint64_t m_recordSize = 2;
    const VQEventFieldType* m_fields[32] = {};
    uint64_t m_offsets[32] = {};
    bool m_plain = true;
    uint32_t m_packed64 = 0;
    uint8_t m_plainWidth[32] = {};
    uint32_t m_plainOffset[32] = {};
    std::vector<Pair> m_callbacks;
    uint32_t m_depth = 0;
    size_t m_cleared = 0;
};

} // namespace vq
