// TarvoU64JsonReader: a checking cursor that decodes U64JSON words in place.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/core/U64JsonTypes.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tarvo::r0main {

// Does not own the words, which must outlive it. Every read checks what it
// steps over: invalid words raise TarvoErrorU64JsonEncodingError, valid data of
// another type TarvoErrorTypeMismatch (leaving pos on the value).
class PYX_EXPORT TarvoU64JsonReader {
public:
    TarvoU64JsonReader() = default;
    TarvoU64JsonReader(const uint64_t* begin, const uint64_t* endOfData) : pos(begin), end(endOfData) {}

    // An object being read. While open, the reader's end is the object's end,
    // so no member read passes it (with the outer end kept, a value whose
    // size runs past its object would be read from the words behind it);
    // destruction restores the end and moves the reader behind the
    // object (also when left by an exception).
    class PYX_EXPORT ObjectReader {
    public:
        ObjectReader() = default;
        ObjectReader(const ObjectReader&) = delete;
        ObjectReader& operator=(const ObjectReader&) = delete;
        ~ObjectReader() { close(); }
        void close()
        {
            if (reader) {
                reader->end = outerEnd;
                reader->pos = objectEnd;
                reader = nullptr;
            }
        }

        TarvoU64JsonReader* reader = nullptr;
        uint64_t memberCount = 0;
        const uint64_t* objectEnd = nullptr;
        const uint64_t* firstMember = nullptr;
        const uint64_t* outerEnd = nullptr;
        // Lookups have stepped over the members before scanEnd; nameMask has
        // one bit per name of those members (see seekMember).
        const uint64_t* scanEnd = nullptr;
        uint64_t nameMask = 0;
    };

    class PYX_EXPORT ArrayReader {
    public:
        ArrayReader() = default;
        ArrayReader(const ArrayReader&) = delete;
        ArrayReader& operator=(const ArrayReader&) = delete;
        ~ArrayReader() { close(); }
        void close()
        {
            if (reader) {
                reader->end = outerEnd;
                reader->pos = arrayEnd;
                reader = nullptr;
            }
        }

        TarvoU64JsonReader* reader = nullptr;
        uint64_t elementCount = 0;
        const uint64_t* arrayEnd = nullptr;
        const uint64_t* firstElement = nullptr;
        const uint64_t* outerEnd = nullptr;
    };

    // Spans the words of an Array, Object or Message value.
    void init(const TarvoValue& value);
    bool atEnd() const { return pos >= end; }

    // The size rule: words of the value whose first word is at first.
    static uint64_t valueSize(const uint64_t* first)
    {
        const uint64_t s = commonSize(*first);
        return s ? s : largeValueSize(*first);
    }
    static uint32_t valueType(uint64_t firstWord)
    {
        const uint8_t t = u64json::kTypeByMsb8[u64json::msb8(firstWord)];
        if (t >= u64json::kNoTypeMsb4)
            throwNoType(firstWord);
        return t;
    }
    // True when the words at p (available of them) are the "__u8a" wrapper.
    // The length word must be a ByteArray word itself: rounded up, a byte
    // count near 2^56 under another top byte (0xCA...F9) would carry into
    // 0xCB and pass for one, and the fast path would copy that many bytes.
    static bool isByteArrayWrapper(const uint64_t* p, uint64_t available)
    {
        if (available < 5 || u64json::msb8(p[0]) != 0xB0)
            return false;
        const uint64_t s = p[0] & u64json::kLow56;
        return s >= 5 && s <= available && p[1] == 1 && p[2] == u64json::kU8aName &&
            p[3] == (u64json::kU64Array | (s - 4)) && u64json::msb8(p[4]) == 0xCB &&
            ((p[4] + 7) & ~uint64_t{7}) == u64json::kByteArray + (s - 5) * 8;
    }

    void skipValue()
    {
        if (pos < end) {
            const uint64_t size = valueSize(pos);
            if (size <= static_cast<uint64_t>(end - pos)) {
                pos += size;
                return;
            }
        }
        skipValueSlow();
    }
    TarvoU64JsonReader getValueExtent() const;
    // A filled object or array reader is closed first, which moves its reader.
    void openObject(ObjectReader& object)
    {
        object.close();
        const uint64_t* const p = pos;
        if (end - p >= 2) {
            const uint64_t s = *p & u64json::kLow56;
            if (u64json::msb8(*p) == 0xB0 && s >= 2 && s <= static_cast<uint64_t>(end - p)) [[likely]] {
                object.reader = this;
                object.memberCount = p[1];
                object.objectEnd = p + s;
                object.firstMember = p + 2;
                object.outerEnd = end;
                object.scanEnd = p + 2;
                object.nameMask = 0;
                pos = p + 2;
                end = p + s;
                return;
            }
        }
        rejectObject();
    }
    void openArray(ArrayReader& array)
    {
        array.close();
        const uint64_t* const p = pos;
        if (end - p >= 2) {
            const uint64_t s = *p & u64json::kLow56;
            if (u64json::msb8(*p) == 0xA0 && s >= 2 && s <= static_cast<uint64_t>(end - p)) [[likely]] {
                array.reader = this;
                array.elementCount = p[1];
                array.arrayEnd = p + s;
                array.firstElement = p + 2;
                array.outerEnd = end;
                pos = p + 2;
                end = p + s;
                return;
            }
        }
        rejectArray();
    }
    // Positions pos on the value of the first member with that name.
    bool seekMember(ObjectReader& object, const U64JsonMemberName& name)
    {
        // Members are mostly read in the order they were written, so first
        // try the member at scanEnd: every member before it was stepped over
        // and none has a name with this name's bit, so a match there is the
        // first one.
        const uint64_t* const p = object.scanEnd;
        const uint64_t* const stop = object.objectEnd < end ? object.objectEnd : end;
        const uint64_t nw = name.numWords;
        if (p < stop && p[0] == name.words[0] && (object.nameMask & nameBit(name.words[0])) == 0 && nw - 1 < 3 &&
            nw <= static_cast<uint64_t>(stop - p) && (nw < 2 || p[1] == name.words[1]) &&
            (nw < 3 || p[2] == name.words[2])) [[likely]] {
            pos = p + nw;
            ScanState state{p, object.nameMask};
            stepOverFound(state, p, stop, nameBit(name.words[0]));
            object.scanEnd = state.scanEnd;
            object.nameMask = state.nameMask;
            return true;
        }
        ScanState state{object.scanEnd, object.nameMask};
        const bool found = seekMemberSlow(object.firstMember, stop, state, name);
        object.scanEnd = state.scanEnd;
        object.nameMask = state.nameMask;
        return found;
    }

    void readString(std::string& out, bool memberName = false)
    {
        if (pos < end) {
            const uint64_t w = *pos;
            // Short form (MSB4 0x2 to 0x7) that lies within the data.
            if (w - u64json::kShortString < 0x6000000000000000ull &&
                ((w & 0xFF) >> 3) < static_cast<uint64_t>(end - pos)) [[likely]] {
                assignChars(out, reinterpret_cast<const char*>(pos) + 1, w & 0xFF);
                pos += ((w & 0xFF) >> 3) + 1;
                return;
            }
        }
        readStringSlow(out, memberName);
    }
    void readU64(uint64_t& out)
    {
        // Inline forms: MSB4 0x0 or 0xF.
        if (pos < end && *pos + 0x1000000000000000ull < 0x2000000000000000ull) [[likely]] {
            out = *pos++;
            return;
        }
        readU64Slow(out);
    }
    void readS64(int64_t& out)
    {
        // Inline forms: MSB4 0x0, or 0x1 whose bit 60 extends to the top.
        if (pos < end && (*pos >> 61) == 0) [[likely]] {
            out = static_cast<int64_t>(*pos++ << 3) >> 3;
            return;
        }
        readS64Slow(out);
    }
    void readDouble(double& out);
    void readBool(bool& out)
    {
        if (pos < end) {
            const uint64_t w = *pos;
            if (w == u64json::kFalse || w == 0 || w == u64json::kTrue || w == 1) [[likely]] {
                out = w == u64json::kTrue || w == 1;
                ++pos;
                return;
            }
        }
        readBoolSlow(out);
    }
    void readU64Array(std::vector<uint64_t>& out);
    void readByteArray(std::vector<uint8_t>& out)
    {
        // The wrapper form that writers produce, lying within the data.
        const uint64_t* const p = pos;
        if (end - p >= 5) {
            const uint64_t s = p[0] & u64json::kLow56;
            if (isByteArrayWrapper(p, static_cast<uint64_t>(end - p))) [[likely]] {
                const auto* bytes = reinterpret_cast<const uint8_t*>(p + 5);
                out.clear();
                out.assign(bytes, bytes + (p[4] & u64json::kLow56));
                pos = p + s;
                return;
            }
        }
        readByteArraySlow(out);
    }
    void readValueInto(TarvoValue& out);
    void readObjectIntoMap(std::map<std::string, TarvoValue>& out);

    const uint64_t* pos = nullptr;
    const uint64_t* end = nullptr;

private:
    // The size rule for the common forms; 0 for the others.
    static uint64_t commonSize(uint64_t w)
    {
        const unsigned m4 = u64json::msb4(w);
        if (m4 < 0x2 || m4 == 0xF)
            return 1;
        if (m4 < 0x8)
            return ((w & 0xFF) >> 3) + 1;
        if (m4 == 0xA || m4 == 0xB)
            return w & u64json::kLow56;
        if (m4 == 0xC) {
            const unsigned m8 = u64json::msb8(w);
            if (m8 >= 0xCD || m8 == 0xC0 || m8 == 0xC1 || m8 == 0xCA)
                return m8 >= 0xCD ? 1 : 2;
            if (m8 == 0xCB || m8 == 0xCC)
                return (((w & u64json::kLow56) + 7) >> 3) + 1;
        }
        return 0;
    }
    // The size rule, with 0 where valueSize raises an error.
    static uint64_t sizeOrZero(const uint64_t* first)
    {
        const uint64_t s = commonSize(*first);
        return s ? s : largeSizeOrZero(*first);
    }
    static uint64_t largeSizeOrZero(uint64_t firstWord) noexcept;
    // One of 64 bits for the first word of a member name.
    static uint64_t nameBit(uint64_t w0) { return uint64_t{1} << ((w0 * 0x9E3779B97F4A7C15ull) >> 58); }
    // After a lookup found the member at p, whose name has that bit: when a
    // walk could step over it without error, the next lookup starts behind it.
    struct ScanState {
        const uint64_t* scanEnd;
        uint64_t nameMask;
    };
    static void stepOverFound(ScanState& state, const uint64_t* p, const uint64_t* stop, uint64_t bit)
    {
        const uint64_t nameSize = sizeOrZero(p);
        if (nameSize == 0 || nameSize >= static_cast<uint64_t>(stop - p)) [[unlikely]] {
            state.scanEnd = p;
            return;
        }
        const uint64_t size = sizeOrZero(p + nameSize);
        if (size == 0 || size > static_cast<uint64_t>(stop - p - nameSize)) [[unlikely]] {
            state.scanEnd = p;
            return;
        }
        state.scanEnd = p + nameSize + size;
        state.nameMask |= bit;
    }
    // The slow paths take no ObjectReader, so a caller's one can live in registers.
    bool seekMemberSlow(const uint64_t* first, const uint64_t* stop, ScanState& state, const U64JsonMemberName& name);
    // out = the n characters at src. Short texts are copied in a few word
    // moves that stay within [src, src + n) and out's n characters.
    static void assignLong(std::string& out, const char* src, size_t n);
    static void assignChars(std::string& out, const char* src, size_t n)
    {
        if (n > 16) {
            assignLong(out, src, n);
            return;
        }
        out.resize(n);
        char* d = out.data();
        if (n >= 8) {
            uint64_t a;
            uint64_t b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + n - 8, 8);
            std::memcpy(d, &a, 8);
            std::memcpy(d + n - 8, &b, 8);
        } else if (n >= 4) {
            uint32_t a;
            uint32_t b;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, src + n - 4, 4);
            std::memcpy(d, &a, 4);
            std::memcpy(d + n - 4, &b, 4);
        } else if (n >= 2) {
            uint16_t a;
            uint16_t b;
            std::memcpy(&a, src, 2);
            std::memcpy(&b, src + n - 2, 2);
            std::memcpy(d, &a, 2);
            std::memcpy(d + n - 2, &b, 2);
        } else if (n == 1) {
            d[0] = src[0];
        }
    }
    // The full checks and error reports behind the inline fast paths.
    void skipValueSlow();
    [[noreturn]] void rejectObject() const;
    [[noreturn]] void rejectArray() const;
    void readStringSlow(std::string& out, bool memberName);
    void readU64Slow(uint64_t& out);
    void readS64Slow(int64_t& out);
    void readBoolSlow(bool& out);
    void readByteArraySlow(std::vector<uint8_t>& out);
    // The size rule for the forms other than one-word numbers and short strings.
    static uint64_t largeValueSize(uint64_t firstWord);
    // Raises the MSB4 or MSB8 error of a first word that has no type.
    [[noreturn]] static void throwNoType(uint64_t firstWord);
};

// Fills value from the next value of reader; the caller's reader does not move.
PYX_EXPORT void u64JsonToValue(TarvoU64JsonReader reader, TarvoValue& value);

} // namespace tarvo::r0main
