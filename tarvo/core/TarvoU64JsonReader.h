// TarvoU64JsonReader: a checking cursor that decodes U64JSON words in place.
#pragma once

#include "foundation/Export.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/core/U64JsonTypes.h"

#include <cstdint>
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
    // so no member read passes it; destruction restores the end and moves the
    // reader behind the object (also when left by an exception).
    class PYX_EXPORT ObjectReader {
    public:
        ObjectReader() = default;
        ObjectReader(const ObjectReader&) = delete;
        ObjectReader& operator=(const ObjectReader&) = delete;
        ~ObjectReader() { close(); }
        void close();

        TarvoU64JsonReader* reader = nullptr;
        uint64_t memberCount = 0;
        const uint64_t* objectEnd = nullptr;
        const uint64_t* firstMember = nullptr;
        const uint64_t* outerEnd = nullptr;
    };

    class PYX_EXPORT ArrayReader {
    public:
        ArrayReader() = default;
        ArrayReader(const ArrayReader&) = delete;
        ArrayReader& operator=(const ArrayReader&) = delete;
        ~ArrayReader() { close(); }
        void close();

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
        const uint64_t w = *first;
        const unsigned m4 = u64json::msb4(w);
        if (m4 < 0x2 || m4 == 0xF)
            return 1;
        if (m4 < 0x8)
            return ((w & 0xFF) >> 3) + 1;
        if (m4 == 0xA || m4 == 0xB) {
            if ((w & u64json::kLow56) != 0)
                return w & u64json::kLow56;
        } else if (m4 == 0xC) {
            const unsigned m8 = u64json::msb8(w);
            if (m8 >= 0xCD || m8 == 0xC0 || m8 == 0xC1 || m8 == 0xCA)
                return m8 >= 0xCD ? 1 : 2;
            if (m8 == 0xCB || m8 == 0xCC)
                return (((w & u64json::kLow56) + 7) >> 3) + 1;
        }
        return largeValueSize(w);
    }
    static uint32_t valueType(uint64_t firstWord)
    {
        const uint8_t t = u64json::kTypeByMsb8[u64json::msb8(firstWord)];
        if (t >= u64json::kNoTypeMsb4)
            throwNoType(firstWord);
        return t;
    }
    // True when the words at p (available of them) are the "__u8a" wrapper.
    static bool isByteArrayWrapper(const uint64_t* p, uint64_t available);

    void skipValue();
    TarvoU64JsonReader getValueExtent() const;
    void openObject(ObjectReader& object);
    void openArray(ArrayReader& array);
    // Positions pos on the value of the first member with that name.
    bool seekMember(ObjectReader& object, const U64JsonMemberName& name);

    void readString(std::string& out, bool memberName = false);
    void readU64(uint64_t& out);
    void readS64(int64_t& out);
    void readDouble(double& out);
    void readBool(bool& out);
    void readU64Array(std::vector<uint64_t>& out);
    void readByteArray(std::vector<uint8_t>& out);
    void readValueInto(TarvoValue& out);
    void readObjectIntoMap(std::map<std::string, TarvoValue>& out);

    const uint64_t* pos = nullptr;
    const uint64_t* end = nullptr;

private:
    // The size rule for the forms other than one-word numbers and short strings.
    static uint64_t largeValueSize(uint64_t firstWord);
    // Raises the MSB4 or MSB8 error of a first word that has no type.
    [[noreturn]] static void throwNoType(uint64_t firstWord);

};

// Fills value from the next value of reader; the caller's reader does not move.
PYX_EXPORT void u64JsonToValue(TarvoU64JsonReader reader, TarvoValue& value);

} // namespace tarvo::r0main
