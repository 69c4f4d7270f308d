// TarvoU64JsonWriter: the growable word buffer into which U64JSON is encoded.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/core/U64JsonTypes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoU64JsonReader;

// Owns its words. They move when the buffer grows, so written words are
// referred to by index. Objects and arrays carry the placeholder header until
// their scope object ends or is destroyed.
class PYX_EXPORT TarvoU64JsonWriter {
public:
    // One object being written; ends (writes its header) at end() or destruction.
    class PYX_EXPORT ObjectWriter {
    public:
        ObjectWriter(TarvoU64JsonWriter* w, uint64_t index) : writer(w), headerIndex(index) {}
        ObjectWriter(ObjectWriter&& other) noexcept;
        ObjectWriter(const ObjectWriter&) = delete;
        ObjectWriter& operator=(const ObjectWriter&) = delete;
        ~ObjectWriter() { end(); }

        // Appends the name, the value (putU64, putBool or putString) and counts it.
        void member(const U64JsonMemberName& name, uint64_t value)
        {
            writer->putMemberName(name);
            writer->putU64(value);
            countMember();
        }
        void member(const U64JsonMemberName& name, bool value)
        {
            writer->putMemberName(name);
            writer->putBool(value);
            countMember();
        }
        void member(const U64JsonMemberName& name, const std::string& value)
        {
            writer->putMemberName(name);
            writer->putString(value);
            countMember();
        }
        void member(const U64JsonMemberName& name, const char* value)
        {
            writer->putMemberName(name);
            writer->putString(value, std::strlen(value));
            countMember();
        }
        // Adds 1 to the member count after a name and value were appended.
        void countMember() { ++writer->begin[headerIndex + 1]; }
        void end()
        {
            if (writer) {
                TarvoU64JsonWriter* w = writer;
                writer = nullptr;
                w->finishHeader(headerIndex, u64json::kObject);
            }
        }

        TarvoU64JsonWriter* writer;
        uint64_t headerIndex;
    };

    class PYX_EXPORT ArrayWriter {
    public:
        ArrayWriter(TarvoU64JsonWriter* w, uint64_t index) : writer(w), headerIndex(index) {}
        ArrayWriter(ArrayWriter&& other) noexcept;
        ArrayWriter(const ArrayWriter&) = delete;
        ArrayWriter& operator=(const ArrayWriter&) = delete;
        ~ArrayWriter() { end(); }

        // Adds 1 to the element count after one element was appended.
        void element() { ++writer->begin[headerIndex + 1]; }
        void end()
        {
            if (writer) {
                TarvoU64JsonWriter* w = writer;
                writer = nullptr;
                w->finishHeader(headerIndex, u64json::kArray);
            }
        }

        TarvoU64JsonWriter* writer;
        uint64_t headerIndex;
    };

    TarvoU64JsonWriter() = default;
    TarvoU64JsonWriter(TarvoU64JsonWriter&& other) noexcept;
    TarvoU64JsonWriter& operator=(TarvoU64JsonWriter&& other) noexcept;
    TarvoU64JsonWriter(const TarvoU64JsonWriter&) = delete;
    TarvoU64JsonWriter& operator=(const TarvoU64JsonWriter&) = delete;
    ~TarvoU64JsonWriter();

    uint64_t size() const { return static_cast<uint64_t>(end - begin); }

    // Room for n more words; std::bad_array_new_length beyond 2^60 words.
    void reserve(uint64_t n)
    {
        if (static_cast<uint64_t>(capacityEnd - end) < n)
            grow(n);
    }
    void clear() { end = begin; }

    void putNull() { putWord(u64json::kNull); }
    void putBool(bool b) { putWord(b ? u64json::kTrue : u64json::kFalse); }
    void putU64(uint64_t v)
    {
        // Inline unless MSB4 is 0x1 to 0xE.
        if (v + 0xF000000000000000ull < 0xE000000000000000ull)
            putPair(u64json::kLongU64, v);
        else
            putWord(v);
    }
    void putS64(int64_t v)
    {
        const uint64_t u = static_cast<uint64_t>(v);
        if (u < (uint64_t{1} << 60))
            putWord(u);
        else if (u >= 0xF000000000000000ull)
            putWord(u & 0x1FFFFFFFFFFFFFFFull);
        else
            putPair(u64json::kLongS64, u);
    }
    void putDouble(double d) { putPair(u64json::kDouble, std::bit_cast<uint64_t>(d)); }
    void putString(const std::string& s) { putString(s.data(), s.size()); }
    void putString(const char* chars, size_t n)
    {
        const auto* c = reinterpret_cast<const unsigned char*>(chars);
        if (n < 7) {
            reserve(1);
            *end++ = u64json::kShortString | n | u64json::loadPartialWord(c, n) << 8;
            return;
        }
        if (n < 256 && static_cast<signed char>(chars[6]) >= 32) {
            // Byte 7 of the first word is character 6, which makes MSB4 its high nibble.
            const size_t words = (n >> 3) + 1;
            reserve(words);
            uint64_t* e = end;
            e[0] = n | u64json::loadPartialWord(c, 7) << 8;
            u64json::copyBytesToWords(e + 1, c + 7, n - 7);
            end = e + words;
            return;
        }
        const size_t words = ((n + 7) >> 3) + 1;
        reserve(words);
        uint64_t* e = end;
        e[0] = u64json::kLongString | n;
        u64json::copyBytesToWords(e + 1, c, n);
        end = e + words;
    }
    void putMemberName(const U64JsonMemberName& name)
    {
        const uint64_t n = name.numWords <= 3 ? name.numWords : 3;
        reserve(n);
        for (uint64_t i = 0; i < n; ++i)
            end[i] = name.words[i];
        end += n;
    }
    // The "__u8a" wrapper form.
    void putByteArray(const uint8_t* data, size_t n)
    {
        const uint64_t k = (n + 7) >> 3;
        reserve(k + 5);
        uint64_t* e = end;
        e[0] = u64json::kObject + k + 5;
        e[1] = 1;
        e[2] = u64json::kU8aName;
        e[3] = u64json::kU64Array + k + 1;
        e[4] = u64json::kByteArray + n;
        u64json::copyBytesToWords(e + 5, data, n);
        end = e + k + 5;
    }
    void putU64Array(const uint64_t* words, size_t n)
    {
        reserve(n + 1);
        uint64_t* e = end;
        e[0] = u64json::kU64Array | n;
        if (n)
            std::memcpy(e + 1, words, n * 8);
        end = e + n + 1;
    }
    // Copies the value at first; the caller guarantees it is complete.
    void putEncodedValue(const uint64_t* first);
    // The same, with "Out of data." when the value passes last.
    void putEncodedValue(const uint64_t* first, const uint64_t* last);
    ObjectWriter beginObject() { return ObjectWriter(this, putPlaceholder()); }
    ArrayWriter beginArray() { return ArrayWriter(this, putPlaceholder()); }

    void putValue(const TarvoValue& value);
    void putValueMap(const std::map<std::string, TarvoValue>& map);

    // Copies the value under reader, with the member at the dotted path set
    // to the first value of [valueBegin, valueEnd) (created when absent); the
    // reader ends behind the old value.
    void setValueAtPath(const std::string& path, TarvoU64JsonReader& reader, const uint64_t* valueBegin,
                        const uint64_t* valueEnd);

    void putWord(uint64_t w)
    {
        reserve(1);
        *end++ = w;
    }
    void putPair(uint64_t first, uint64_t second)
    {
        reserve(2);
        end[0] = first;
        end[1] = second;
        end += 2;
    }

    uint64_t* begin = nullptr;
    uint64_t* end = nullptr;
    uint64_t* capacityEnd = nullptr;

private:
    void grow(uint64_t n);
    // The placeholder header and a zero count; the header's index.
    uint64_t putPlaceholder()
    {
        reserve(2);
        const uint64_t index = size();
        end[0] = u64json::kPlaceholder;
        end[1] = 0;
        end += 2;
        return index;
    }
    void finishHeader(uint64_t headerIndex, uint64_t kind) { begin[headerIndex] = kind | (size() - headerIndex); }
    void setValueStep(const std::vector<std::string>& parts, size_t d, TarvoU64JsonReader& reader, bool absent,
                      const uint64_t* valueBegin, const uint64_t* valueEnd);
};

} // namespace tarvo::r0main
