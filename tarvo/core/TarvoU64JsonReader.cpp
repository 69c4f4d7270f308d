// Decoding of U64JSON words in place, every step checked against the end.
#include "tarvo/core/TarvoU64JsonReader.h"

#include "tarvo/core/TarvoErrorException.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace tarvo::r0main {

using namespace u64json;

namespace {

[[noreturn]] void throwInvalid(const char* what, uint64_t w)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "Invalid %s in uint64_t 0x%llX.", what, static_cast<unsigned long long>(w));
    throw TarvoErrorU64JsonEncodingError(buf);
}

[[noreturn]] void throwOutOfData() { throw TarvoErrorU64JsonEncodingError("Out of data."); }

[[noreturn]] void throwMismatch(const char* text) { throw TarvoErrorTypeMismatch(text, {}, E_type_mismatch); }

uint64_t left(const uint64_t* pos, const uint64_t* end) { return static_cast<uint64_t>(end - pos); }

} // namespace

void TarvoU64JsonReader::init(const TarvoValue& value)
{
    if (value.type != U64JSON_ARRAY && value.type != U64JSON_OBJECT && value.type != U64JSON_MESSAGE)
        throw TarvoInternalError(
            "TarvoU64JsonReader::init(TarvoValue&) called for type other than array, object or message.");
    uint64_t n = 0;
    pos = value.getU64JsonDataForObjectOrArray(n);
    end = pos + n;
}

uint64_t TarvoU64JsonReader::largeSizeOrZero(uint64_t w) noexcept { return formSize(formOf(w), w); }

uint64_t TarvoU64JsonReader::largeValueSize(uint64_t w)
{
    const Form form = formOf(w);
    const uint64_t size = formSize(form, w);
    if (size != 0)
        return size;
    switch (form) {
    case Form::badMsb4:
        throwInvalid("MSB4", w);
    case Form::badMsb8:
        throwInvalid("MSB8", w);
    case Form::array:
    case Form::reservedArray:
        // By the size rule an array, object or message that claims size 0
        // is stepped over by 0 words, so every skipping loop would
        // spin in place on it for ever: such a value is refused as malformed.
        throw TarvoErrorU64JsonEncodingError("Malformatted array.");
    case Form::object:
    case Form::reservedObject:
        throw TarvoErrorU64JsonEncodingError("Malformatted object.");
    default:
        throw TarvoErrorU64JsonEncodingError("Malformatted message.");
    }
}

void TarvoU64JsonReader::throwNoType(uint64_t w)
{
    throwInvalid(kTypeByMsb8[msb8(w)] == kNoTypeMsb4 ? "MSB4" : "MSB8", w);
}

void TarvoU64JsonReader::skipValueSlow()
{
    if (pos >= end)
        throwOutOfData();
    const uint64_t size = valueSize(pos);
    if (size > left(pos, end)) {
        pos = end;
        throwOutOfData();
    }
    pos += size;
}

TarvoU64JsonReader TarvoU64JsonReader::getValueExtent() const
{
    if (pos >= end)
        throwOutOfData();
    const uint64_t size = valueSize(pos);
    if (size > left(pos, end))
        throwOutOfData();
    return TarvoU64JsonReader(pos, pos + size);
}

namespace {

// Raises the error for an object (0xB) or array (0xA) header at pos that
// cannot be opened.
[[noreturn]] void rejectContainer(const uint64_t* pos, const uint64_t* end, unsigned kind, const char* expected,
                                  const char* tooLong, const char* malformed)
{
    if (pos >= end)
        throwOutOfData();
    const uint64_t w = *pos;
    if (msb4(w) != kind)
        throwMismatch(expected);
    if (left(pos, end) < 2)
        throwOutOfData();
    // Only the top four bits name the container; the length is bits 0 to 59,
    // so a reserved form (0xA1..0xAF, 0xB1..0xBF) is always too long.
    if ((w & 0x0FFFFFFFFFFFFFFFull) > left(pos, end))
        throw TarvoErrorU64JsonEncodingError(tooLong);
    throw TarvoErrorU64JsonEncodingError(malformed);
}

} // namespace

void TarvoU64JsonReader::rejectObject() const
{
    rejectContainer(pos, end, 0xB, "Expected object.", "Object length exceeds data length.", "Malformatted object.");
}

void TarvoU64JsonReader::rejectArray() const
{
    rejectContainer(pos, end, 0xA, "Expected array.", "Array length exceeds data length.", "Malformatted array.");
}

bool TarvoU64JsonReader::seekMemberSlow(const uint64_t* first, const uint64_t* stop, ScanState& state,
                                        const U64JsonMemberName& name)
{
    // The object bounds the search, so it never walks into the data after it.
    // A local cursor keeps the loop in registers; pos is stored on every exit.
    const uint64_t nw = name.numWords;
    const bool usable = nw >= 1 && nw <= 3;
    const uint64_t w0 = name.words[0];
    const uint64_t* p = first;
    uint64_t seen = 0;
    // When no member before scanEnd can have this name, the first match lies
    // at or after it. Those members were stepped over without error with an
    // end no nearer than stop, so result, pos and errors are those of a walk
    // from the first member.
    if (state.scanEnd > p && state.scanEnd <= stop && (state.nameMask & nameBit(w0)) == 0) {
        p = state.scanEnd;
        seen = state.nameMask;
    }
    if (p >= stop) {
        pos = p;
        return false;
    }
    for (;;) {
        // Word compares; a name cut off by the end does not match.
        if (usable && p[0] == w0 && left(p, stop) >= nw && (nw < 2 || p[1] == name.words[1]) &&
            (nw < 3 || p[2] == name.words[2])) {
            state.nameMask = seen;
            pos = p + nw;
            stepOverFound(state, p, stop, nameBit(w0));
            return true;
        }
        seen |= nameBit(p[0]);
        // Step over the name, which must leave room for a value, then the value.
        const uint64_t nameSize = valueSize(p);
        if (nameSize >= left(p, stop)) {
            pos = nameSize > left(p, stop) ? stop : p + nameSize;
            throwOutOfData();
        }
        p += nameSize;
        const uint64_t size = valueSize(p);
        if (size > left(p, stop)) {
            pos = stop;
            throwOutOfData();
        }
        p += size;
        if (p >= stop) {
            pos = p;
            return false;
        }
    }
}

void TarvoU64JsonReader::assignLong(std::string& out, const char* src, size_t n) { out.assign(src, n); }

void TarvoU64JsonReader::readStringSlow(std::string& out, bool memberName)
{
    if (pos >= end)
        throwOutOfData();
    const uint64_t w = *pos;
    const unsigned m4 = msb4(w);
    if (m4 >= 0x2 && m4 <= 0x7) {
        const uint64_t n = w & 0xFF;
        const uint64_t words = (n >> 3) + 1;
        if (words > left(pos, end))
            throwOutOfData();
        out.assign(reinterpret_cast<const char*>(pos) + 1, n);
        pos += words;
        return;
    }
    if (msb8(w) == 0xCC) {
        const uint64_t n = w & kLow56;
        const uint64_t words = (n + 7) >> 3;
        if (words >= left(pos, end))
            throwOutOfData();
        out.assign(reinterpret_cast<const char*>(pos + 1), n);
        pos += words + 1;
        return;
    }
    if (memberName)
        throw TarvoErrorU64JsonEncodingError("Member name is not a string.");
    throwMismatch("Value is not a string.");
}

namespace {

// The second word of a two-word number; "Out of data." leaves pos after the first.
uint64_t secondWord(const uint64_t*& pos, const uint64_t* end)
{
    if (left(pos, end) < 2) {
        ++pos;
        throwOutOfData();
    }
    return pos[1];
}

constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kTwo63 = 9223372036854775808.0;

} // namespace

void TarvoU64JsonReader::readU64Slow(uint64_t& out)
{
    if (pos >= end)
        throwOutOfData();
    const uint64_t w = *pos;
    const unsigned m4 = msb4(w);
    if (m4 == 0x0 || m4 == 0xF) {
        out = w;
        ++pos;
        return;
    }
    if (m4 == 0x1)
        throwMismatch("Cannot convert negative number to NumberU64.");
    switch (msb8(w)) {
    case 0xC0:
        out = secondWord(pos, end);
        pos += 2;
        return;
    case 0xC1: {
        const uint64_t v = secondWord(pos, end);
        if (static_cast<int64_t>(v) < 0)
            throwMismatch("Cannot convert negative number to NumberU64.");
        out = v;
        pos += 2;
        return;
    }
    case 0xCA: {
        const double d = std::bit_cast<double>(secondWord(pos, end));
        if (d < 0 || d > kTwo64)
            throwMismatch("Double out of range when converting to NumberU64.");
        out = d == kTwo64 ? ~uint64_t{0} : d >= 0 ? static_cast<uint64_t>(d) : 0;
        pos += 2;
        return;
    }
    case 0xCE:
        out = 0;
        ++pos;
        return;
    case 0xCF:
        out = 1;
        ++pos;
        return;
    default:
        throwMismatch("Cannot convert non-numeric type to Number.");
    }
}

void TarvoU64JsonReader::readS64Slow(int64_t& out)
{
    if (pos >= end)
        throwOutOfData();
    const uint64_t w = *pos;
    const unsigned m4 = msb4(w);
    if (m4 == 0x0) {
        out = static_cast<int64_t>(w);
        ++pos;
        return;
    }
    if (m4 == 0x1) {
        out = static_cast<int64_t>(w | 0xF000000000000000ull);
        ++pos;
        return;
    }
    if (m4 != 0xF) {
        switch (msb8(w)) {
        case 0xC0: {
            const uint64_t v = secondWord(pos, end);
            if (v >> 63)
                throwMismatch("Cannot convert high positive number to NumberS64.");
            out = static_cast<int64_t>(v);
            pos += 2;
            return;
        }
        case 0xC1:
            out = static_cast<int64_t>(secondWord(pos, end));
            pos += 2;
            return;
        case 0xCA: {
            const double d = std::bit_cast<double>(secondWord(pos, end));
            if (d < -kTwo63 || d >= kTwo63)
                throwMismatch("Double out of range when converting to NumberS64.");
            out = d == d ? static_cast<int64_t>(d) : 0;
            pos += 2;
            return;
        }
        case 0xCE:
            out = 0;
            ++pos;
            return;
        case 0xCF:
            out = 1;
            ++pos;
            return;
        default:
            break;
        }
    }
    throwMismatch("Cannot convert non-numeric type or high positive number to NumberS64.");
}

void TarvoU64JsonReader::readDouble(double& out)
{
    if (pos >= end)
        throwOutOfData();
    const uint64_t w = *pos;
    const unsigned m4 = msb4(w);
    if (m4 == 0x0 || m4 == 0xF) {
        out = static_cast<double>(w);
        ++pos;
        return;
    }
    if (m4 == 0x1) {
        out = static_cast<double>(static_cast<int64_t>(w | 0xF000000000000000ull));
        ++pos;
        return;
    }
    switch (msb8(w)) {
    case 0xC0:
        out = static_cast<double>(secondWord(pos, end));
        pos += 2;
        return;
    case 0xC1:
        out = static_cast<double>(static_cast<int64_t>(secondWord(pos, end)));
        pos += 2;
        return;
    case 0xCA:
        out = std::bit_cast<double>(secondWord(pos, end));
        pos += 2;
        return;
    case 0xCE:
        out = 0.0;
        ++pos;
        return;
    case 0xCF:
        out = 1.0;
        ++pos;
        return;
    default:
        throwMismatch("Cannot convert non-numeric type to double.");
    }
}

void TarvoU64JsonReader::readBoolSlow(bool& out)
{
    if (pos >= end)
        throwOutOfData();
    const uint64_t w = *pos;
    if (w == kFalse || w == 0)
        out = false;
    else if (w == kTrue || w == 1)
        out = true;
    else
        throwMismatch("Cannot convert value to bool.");
    ++pos;
}

void TarvoU64JsonReader::readU64Array(std::vector<uint64_t>& out)
{
    out.clear();
    if (pos >= end)
        throwOutOfData();
    const uint64_t* const start = pos;
    const uint64_t w = *pos;
    const uint64_t n = w & kLow56;
    const unsigned m8 = msb8(w);
    if (m8 == 0x80) {
        if (n >= left(pos, end))
            throwOutOfData();
        out.assign(pos + 1, pos + 1 + n);
        pos += n + 1;
        return;
    }
    if (m8 == 0xA0) {
        if (n > left(pos, end))
            throwOutOfData();
        if (n < 2)
            throw TarvoErrorU64JsonEncodingError("Malformatted array.");
        const uint64_t count = pos[1];
        // Each element takes at least one word: the count cannot ask for more.
        out.reserve(std::min<uint64_t>(count, n - 2));
        TarvoU64JsonReader elements(pos + 2, pos + n);
        try {
            for (uint64_t i = 0; i < count; ++i) {
                uint64_t v = 0;
                elements.readU64(v);
                out.push_back(v);
            }
        } catch (const TarvoErrorTypeMismatch&) {
            pos = start;
            out.clear();
            throw;
        }
        pos += n;
        return;
    }
    const bool wrapper = m8 == 0xB0 && isByteArrayWrapper(pos, left(pos, end));
    if (m8 == 0xCB || wrapper) {
        const uint64_t bytes = wrapper ? pos[4] & kLow56 : n;
        const uint64_t* data = pos + (wrapper ? 5 : 1);
        if (bytes % 8) {
            pos = data;
            throwMismatch("Expecting array of uint64_t and got ByteArray with unaligned size.");
        }
        const uint64_t words = bytes / 8;
        if (words > left(data, end))
            throwOutOfData();
        out.assign(data, data + words);
        pos = wrapper ? pos + (w & kLow56) : data + words;
        return;
    }
    throwMismatch(
        (std::string("Expected an array of uint64_t but got ") + u64JsonTypeName(valueType(w)) + ".").c_str());
}

void TarvoU64JsonReader::readByteArraySlow(std::vector<uint8_t>& out)
{
    out.clear();
    if (pos >= end)
        throwOutOfData();
    const uint64_t w = *pos;
    const uint64_t n = w & kLow56;
    const unsigned m8 = msb8(w);
    if (m8 == 0x80) {
        if (n >= left(pos, end))
            throwOutOfData();
        const auto* bytes = reinterpret_cast<const uint8_t*>(pos + 1);
        out.assign(bytes, bytes + n * 8);
        pos += n + 1;
        return;
    }
    if (m8 == 0xA0) {
        std::vector<uint64_t> words;
        readU64Array(words);
        const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
        out.assign(bytes, bytes + words.size() * 8);
        return;
    }
    const bool wrapper = m8 == 0xB0 && isByteArrayWrapper(pos, left(pos, end));
    if (m8 == 0xCB || wrapper) {
        const uint64_t count = wrapper ? pos[4] & kLow56 : n;
        const uint64_t* data = pos + (wrapper ? 5 : 1);
        const uint64_t words = (count + 7) >> 3;
        if (words > left(data, end)) {
            pos = data - 1;
            throwOutOfData();
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        out.assign(bytes, bytes + count);
        pos = wrapper ? pos + (w & kLow56) : data + words;
        return;
    }
    throwMismatch((std::string("Expected ByteArray but got ") + u64JsonTypeName(valueType(w)) + ".").c_str());
}

void TarvoU64JsonReader::readValueInto(TarvoValue& out)
{
    if (pos >= end)
        throwOutOfData();
    const uint64_t w = *pos;
    if (msb8(w) == 0xB0 && isByteArrayWrapper(pos, left(pos, end))) {
        std::vector<uint8_t> bytes;
        readByteArray(bytes);
        out.type = U64JSON_BYTE_ARRAY;
        out.data.assign(bytes.begin(), bytes.end());
        return;
    }
    switch (valueType(w)) {
    case U64JSON_BYTE_ARRAY: {
        std::vector<uint8_t> bytes;
        readByteArray(bytes);
        out.type = U64JSON_BYTE_ARRAY;
        out.data.assign(bytes.begin(), bytes.end());
        return;
    }
    case U64JSON_NULL:
        if (w != kNull)
            throwMismatch("Got non-Null value when expecting Null.");
        ++pos;
        out.type = U64JSON_NULL;
        out.number = 0;
        out.data.clear();
        return;
    case U64JSON_BOOLEAN: {
        bool b = false;
        readBool(b);
        out.type = U64JSON_BOOLEAN;
        out.number = b ? 1 : 0;
        return;
    }
    case U64JSON_NUMBER_U64: {
        uint64_t v = 0;
        readU64(v);
        out.type = U64JSON_NUMBER_U64;
        out.number = v;
        return;
    }
    case U64JSON_NUMBER_S64: {
        int64_t v = 0;
        readS64(v);
        out.type = U64JSON_NUMBER_S64;
        out.number = static_cast<uint64_t>(v);
        return;
    }
    case U64JSON_NUMBER_DOUBLE: {
        double d = 0;
        readDouble(d);
        out.type = U64JSON_NUMBER_DOUBLE;
        out.number = std::bit_cast<uint64_t>(d);
        return;
    }
    case U64JSON_STRING: {
        std::string s;
        readString(s, false);
        out.type = U64JSON_STRING;
        out.data = std::move(s);
        return;
    }
    case U64JSON_U64_ARRAY: {
        std::vector<uint64_t> words;
        readU64Array(words);
        out.type = U64JSON_U64_ARRAY;
        out.data.assign(reinterpret_cast<const char*>(words.data()), words.size() * 8);
        return;
    }
    default: {
        const uint64_t* start = pos;
        skipValue();
        out.setU64JsonDataForObjectOrArray(start, static_cast<uint64_t>(pos - start));
        return;
    }
    }
}

void TarvoU64JsonReader::readObjectIntoMap(std::map<std::string, TarvoValue>& out)
{
    ObjectReader object;
    openObject(object);
    out.clear();
    std::string name;
    while (pos < object.objectEnd) {
        readString(name, true);
        TarvoValue value;
        try {
            readValueInto(value);
        } catch (TarvoErrorTypeMismatch& e) {
            e.setMemberContext(name);
            throw;
        }
        out[name] = std::move(value);
    }
}

void u64JsonToValue(TarvoU64JsonReader reader, TarvoValue& value) { reader.readValueInto(value); }

const char* u64JsonTypeName(uint32_t type)
{
    static const char* const kNames[] = {"Null",      "Boolean",  "NumberU64", "NumberS64", "NumberDouble", "String",
                                         "ByteArray", "U64Array", "Array",     "Object",    "Message"};
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "(invalid type)";
}

} // namespace tarvo::r0main
