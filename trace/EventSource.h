// Typed trace sources: EventSource<Args...>::fire takes one argument per
// field, in field order. While nothing listens and the bypass is off, fire
// costs one byte test.
#pragma once

#include "trace/BypassTraceConsumer.h"
#include "trace/EventSourceBase.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

namespace vq {

// A byte-array fire argument: the bytes are copied into the record, cut to
// the field's reserved size.
struct TraceBytes {
    const uint8_t* data;
    uint32_t length;
};

template <typename... Args>
class EventSource : public EventSourceBase {
    template <typename T>
    static constexpr bool supported()
    {
        return std::is_integral<T>::value || std::is_enum<T>::value || std::is_same<T, const char*>::value ||
            std::is_same<T, TraceBytes>::value;
    }
    static_assert((supported<Args>() && ...), "EventSource arguments: integers, enums, bool, const char*, TraceBytes");

public:
    EventSource(const char* name, const char* description) : EventSourceBase(name, description) {}

    void fire(Args... args)
    {
        if (__builtin_expect(!fireNeeded(), 1))
            return;
        // A lone listener with its record of packed 8-byte fields is served
        // here: one record write and one call, without a call in between.
        if constexpr (kIntegersOnly) {
            if (__builtin_expect(directPacked() >= sizeof...(Args), 1)) { // implies listeners only
                countOwnEvent();
                const uint64_t bits[] = {integerBits(args)...};
                std::optional<uint32_t> next;
                {
                    FiringScope scope(*this);
                    next = fireDirect(bits);
                }
                if (__builtin_expect(next.has_value(), 0))
                    afterConnectionsChanged(*next, args...);
                return;
            }
        }
        fireGeneral(args...);
    }

private:
    // The rest of an event whose lone listener changed the connections.
    __attribute__((noinline)) void afterConnectionsChanged(uint32_t next, Args... args)
    {
        fireClasses(next, args...);
        finishPlainEvent(args...);
    }

    // Steps 4 to 6 after the classes of an event that had listeners only.
    void finishPlainEvent(Args... args)
    {
        if (plainListenersOnly())
            return;
        checkCountersIfAny();
        if (!sinkAfterClasses())
            return;
        deliverToSink(args...);
    }

    __attribute__((noinline)) void fireGeneral(Args... args)
    {
        // Listeners only (no counter, event counter or sink): steps 2, 4 and 5
        // reduce to the own count, unless a callback connects something.
        if (plainListenersOnly()) {
            countOwnEvent();
            fireClasses(0, args...);
            finishPlainEvent(args...);
            return;
        }
        int decision = fireDecision();
        if (decision == 0)
            return;
        if (decision == 1) {
            countEvent();
            fireClasses(0, args...);
            checkCountersIfAny();
            if (!sinkAfterClasses())
                return;
        }
        deliverToSink(args...);
    }

    // Step 3 from class index from on: one record per class that has a live
    // listener, then its listeners.
    void fireClasses(uint32_t from, Args... args)
    {
        {
            FiringScope scope(*this);
            // By index: a callback may create classes.
            for (uint32_t i = from; i < getNumEventClasses(); ++i) {
                VQEventClass* c = getEventClass(i);
                if (!c->hasLiveCallbacks())
                    continue; // nobody would see the record
                if constexpr (kIntegersOnly) {
                    if (uint8_t* rec = beginPlainRecord(c)) {
                        const uint64_t bits[] = {integerBits(args)...};
                        if (c->packedLeading64() >= sizeof...(Args)) {
                            std::memcpy(rec + 2, bits, sizeof bits);
                        } else {
                            for (uint32_t f = 0; f < sizeof...(Args) && f < 32; ++f)
                                RecordWriter::storePlain(rec + c->plainOffset(f), bits[f], c->plainWidth(f));
                        }
                        c->fire(record());
                        continue;
                    }
                }
                [[maybe_unused]] RecordWriter w = beginRecord(c);
                (writeArgument(w, args), ...);
                if (w.writes())
                    c->fire(record());
            }
        }
    }

    void deliverToSink(Args... args)
    {
        beginSinkDelivery();
        (sinkArgument(args), ...);
        endSinkDelivery();
    }

    static constexpr bool kIntegersOnly = sizeof...(Args) > 0 &&
        (... && !(std::is_same<Args, const char*>::value || std::is_same<Args, TraceBytes>::value));

    template <typename T>
    using IntegerOf =
        typename std::conditional<std::is_enum<T>::value, std::underlying_type<T>, std::common_type<T>>::type::type;

    // Widened as its own signedness, so a narrower field gets the low bytes.
    template <typename T>
    static uint64_t integerBits(T v)
    {
        using U = IntegerOf<T>;
        return std::is_signed<U>::value ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<U>(v)))
                                        : static_cast<uint64_t>(static_cast<U>(v));
    }

    static void writeArgument(RecordWriter& w, const char* text) { w.writeText(text); }
    static void writeArgument(RecordWriter& w, TraceBytes bytes) { w.writeBytes(bytes.data, bytes.length); }
    template <typename T>
    static void writeArgument(RecordWriter& w, T v)
    {
        w.writeInteger(integerBits(v), sizeof(IntegerOf<T>));
    }

    template <typename T>
    void sinkArgument(T v)
    {
        uint32_t index = 0;
        if (!nextSinkField(index))
            return;
        BypassTraceConsumer* s = getSink();
        uint64_t b = getSinkBinding();
        if constexpr (std::is_same<T, const char*>::value)
            s->writeString(b, index, v);
        else if constexpr (std::is_same<T, TraceBytes>::value)
            s->writeBytes(b, index, v.data, v.length);
        else if constexpr (std::is_enum<T>::value)
            s->writeUInt64(b, index, static_cast<uint64_t>(v));
        else if constexpr (std::is_same<T, bool>::value)
            s->writeBool(b, index, v);
        else if constexpr (std::is_same<T, char>::value)
            s->writeChar(b, index, v);
        else if constexpr (std::is_same<T, signed char>::value)
            s->writeSignedChar(b, index, v);
        else if constexpr (std::is_same<T, unsigned char>::value)
            s->writeUnsignedChar(b, index, v);
        else if constexpr (std::is_same<T, short>::value)
            s->writeShort(b, index, v);
        else if constexpr (std::is_same<T, unsigned short>::value)
            s->writeUnsignedShort(b, index, v);
        else if constexpr (std::is_same<T, int>::value)
            s->writeInt(b, index, v);
        else if constexpr (std::is_same<T, unsigned int>::value)
            s->writeUnsignedInt(b, index, v);
        else if constexpr (std::is_same<T, long>::value)
            s->writeLong(b, index, v);
        else if constexpr (std::is_same<T, unsigned long>::value)
            s->writeUnsignedLong(b, index, v);
        else if constexpr (std::is_same<T, long long>::value)
            s->writeLongLong(b, index, v);
        else if constexpr (std::is_same<T, unsigned long long>::value)
            s->writeUnsignedLongLong(b, index, v);
        else
            s->writeUInt64(b, index, static_cast<uint64_t>(v));
    }
};

} // namespace vq
