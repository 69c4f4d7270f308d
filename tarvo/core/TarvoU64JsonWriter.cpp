// Encoding into the growable U64JSON word buffer.
#include "tarvo/core/TarvoU64JsonWriter.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/TarvoU64JsonReader.h"

#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace tarvo::r0main {

using namespace u64json;

// Appends encoded U64JSON words to one owned array and copies encoded values with the member at a
// dotted path replaced. Values go in at end after room is reserved. An object is opened with a
// placeholder header, counts its members as they are appended, and gets its real header once its
// length is known. The path edit recurses over a TarvoU64JsonReader and writes the changed copy
// here, so the source words stay as they are.
TarvoU64JsonWriter::ObjectWriter::ObjectWriter(ObjectWriter&& other) noexcept
    : writer(std::exchange(other.writer, nullptr)), headerIndex(other.headerIndex)
{}

// The source's writer becomes null, so its destructor ends nothing and the header is written only
// through the new scope object.
TarvoU64JsonWriter::ArrayWriter::ArrayWriter(ArrayWriter&& other) noexcept
    : writer(std::exchange(other.writer, nullptr)), headerIndex(other.headerIndex)
{}

// The source is left empty and can grow again. Open ObjectWriter and ArrayWriter scopes keep the
// old writer's address, so none may be open across a move.
TarvoU64JsonWriter::TarvoU64JsonWriter(TarvoU64JsonWriter&& other) noexcept
    : begin(std::exchange(other.begin, nullptr)), end(std::exchange(other.end, nullptr)),
      capacityEnd(std::exchange(other.capacityEnd, nullptr))
{}

TarvoU64JsonWriter& TarvoU64JsonWriter::operator=(TarvoU64JsonWriter&& other) noexcept
{
    // Without this test a self-move would free the words and then keep the pointer to them.
    if (this != &other) {
        delete[] begin;
        begin = std::exchange(other.begin, nullptr);
        end = std::exchange(other.end, nullptr);
        capacityEnd = std::exchange(other.capacityEnd, nullptr);
    }
    return *this;
}

TarvoU64JsonWriter::~TarvoU64JsonWriter() { delete[] begin; }

void TarvoU64JsonWriter::grow(uint64_t n)
{
    const uint64_t used = size();
    // Testing n and used on their own first keeps the sum from wrapping around.
    if (n > kLow60 || used > kLow60 || n + 20 + 2 * used > kLow60)
        throw std::bad_array_new_length();
    // With 10 words used and 3 wanted this gives 43, so repeated small appends rarely reallocate.
    const uint64_t capacity = n + 20 + 2 * used;
    // Allocating before the old array is freed leaves the buffer intact when new throws.
    auto* words = new uint64_t[capacity];
    if (used)
        std::memcpy(words, begin, used * 8);
    delete[] begin;
    begin = words;
    end = words + used;
    capacityEnd = words + capacity;
}

// The length comes from the value's own first word. The source must lie outside this buffer, since
// reserve may free the old array before the copy.
void TarvoU64JsonWriter::putEncodedValue(const uint64_t* first)
{
    const uint64_t n = TarvoU64JsonReader::valueSize(first);
    reserve(n);
    std::memcpy(end, first, n * 8);
    end += n;
}

void TarvoU64JsonWriter::putEncodedValue(const uint64_t* first, const uint64_t* last)
{
    // The empty range is tested first because valueSize reads *first. Words after the first value
    // are ignored.
    if (first >= last || TarvoU64JsonReader::valueSize(first) > static_cast<uint64_t>(last - first))
        throw TarvoErrorU64JsonEncodingError("Out of data.");
    putEncodedValue(first);
}

void TarvoU64JsonWriter::putValue(const TarvoValue& value)
{
    switch (value.type) {
    case U64JSON_NULL:
        putNull();
        break;
    case U64JSON_BOOLEAN:
        putBool(value.toBool());
        break;
    case U64JSON_NUMBER_U64:
        putU64(value.toU64());
        break;
    case U64JSON_NUMBER_S64:
        putS64(value.toS64());
        break;
    case U64JSON_NUMBER_DOUBLE:
        reserve(2);
        end[0] = kDouble;
        // The number field already holds the double's bits, so they are stored without conversion.
        end[1] = value.number;
        end += 2;
        break;
    case U64JSON_STRING:
        putString(value.data);
        break;
    case U64JSON_BYTE_ARRAY: {
        const std::vector<uint8_t> bytes = value.toByteArray();
        putByteArray(bytes.data(), bytes.size());
        break;
    }
    case U64JSON_U64_ARRAY: {
        const std::vector<uint64_t> words = value.toU64Array();
        putU64Array(words.data(), words.size());
        break;
    }
    case U64JSON_ARRAY:
    case U64JSON_OBJECT:
    case U64JSON_MESSAGE: {
        // data holds the complete encoded words, header included, so they are copied unchanged.
        const uint64_t n = value.data.size() / 8;
        reserve(n);
        if (n)
            std::memcpy(end, value.data.data(), n * 8);
        end += n;
        break;
    }
    default:
        break;
    }
}

void TarvoU64JsonWriter::putValueMap(const std::map<std::string, TarvoValue>& map)
{
    ObjectWriter object = beginObject();
    for (const auto& [key, value] : map) {
        putString(key);
        putValue(value);
        object.countMember();
    }
    object.end();
}

void TarvoU64JsonWriter::setValueAtPath(const std::string& path, TarvoU64JsonReader& reader, const uint64_t* valueBegin,
                                        const uint64_t* valueEnd)
{
    std::vector<std::string> parts;
    tarvo_string_split(parts, path, '.', 0, false, false);
    // Following a path of any length, one recursion level per component,
    // a path from a peer could exhaust the stack. Paths of more than
    // kMaxPathParts parts are refused instead.
    if (parts.size() > kMaxPathParts)
        throw TarvoErrorU64JsonEncodingError("Path has too many parts.");
    setValueStep(parts, 0, reader, false, valueBegin, valueEnd);
}

// Handles parts[d] and recurses for the rest. With absent set there is no old value at this level,
// and reader is neither read nor moved.
void TarvoU64JsonWriter::setValueStep(const std::vector<std::string>& parts, size_t d, TarvoU64JsonReader& reader,
                                      bool absent, const uint64_t* valueBegin, const uint64_t* valueEnd)
{
    if (d == parts.size()) {
        // The old value is stepped over so that the caller's reader continues with the next
        // member.
        if (!absent && !reader.atEnd())
            reader.skipValue();
        putEncodedValue(valueBegin, valueEnd);
        return;
    }
    // Builds one nested object per remaining part: for "a.b" with nothing there,
    // {"a":{"b":value}}.
    auto freshMember = [&] {
        ObjectWriter object = beginObject();
        putString(parts[d]);
        object.countMember();
        setValueStep(parts, d + 1, reader, true, valueBegin, valueEnd);
        object.end();
    };
    if (absent || reader.atEnd()) {
        freshMember();
        return;
    }
    const uint64_t* start = reader.pos;
    const uint64_t w = *start;
    const uint32_t type = TarvoU64JsonReader::valueType(w);
    const uint64_t available = static_cast<uint64_t>(reader.end - start);
    // A byte array is encoded as an object but counts as a plain value here, so it is replaced as
    // a whole, as a number would be.
    if (type != U64JSON_OBJECT || TarvoU64JsonReader::isByteArrayWrapper(start, available)) {
        reader.skipValue();
        freshMember();
        return;
    }
    if (available < 2)
        throw TarvoErrorU64JsonEncodingError("Out of data.");
    const uint64_t s = w & kLow56;
    if (s > available)
        throw TarvoErrorU64JsonEncodingError("Object length exceeds data length.");
    // A length below 2 would put the end of members before its start.
    if (s < 2)
        throw TarvoErrorU64JsonEncodingError("Malformatted object.");
    TarvoU64JsonReader members(start + 2, start + s);
    ObjectWriter object = beginObject();
    bool matched = false;
    std::string name;
    // The walk is bounded by the object's length, not its stored count; the new count is built up
    // as members are copied.
    while (!members.atEnd()) {
        members.readString(name, true);
        putString(name);
        object.countMember();
        if (name == parts[d]) {
            matched = true;
            // There is no break, so when a name occurs twice both members are set.
            setValueStep(parts, d + 1, members, false, valueBegin, valueEnd);
        } else {
            if (members.atEnd())
                throw TarvoErrorU64JsonEncodingError("Out of data.");
            putEncodedValue(members.pos, members.end);
            members.skipValue();
        }
    }
    if (!matched) {
        putString(parts[d]);
        object.countMember();
        setValueStep(parts, d + 1, reader, true, valueBegin, valueEnd);
    }
    object.end();
    // The members were read through a separate cursor, so reader still has to be moved behind the
    // object.
    reader.pos = start + s;
}

} // namespace tarvo::r0main
