// Conversions of TarvoValue and its reading entry points.
#include "tarvo/core/TarvoValue.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"

#include <bit>
#include <cstring>

namespace tarvo::r0main {

namespace {

[[noreturn]] void refuse(const std::string& text) { throw TarvoErrorTypeMismatch(text, {}, E_type_mismatch); }

[[noreturn]] void refuseType(uint32_t type, const char* ending)
{
    refuse(std::string("Not implicitly converting ") + u64JsonTypeName(type) + ending);
}

} // namespace

TarvoValue::TarvoValue(TarvoU64JsonReader& reader) { reader.readValueInto(*this); }

TarvoValue::TarvoValue(const uint64_t* start, const uint64_t* end)
{
    TarvoU64JsonReader reader(start, end);
    reader.readValueInto(*this);
}

TarvoValue TarvoValue::makeBool(bool b)
{
    TarvoValue v;
    v.type = U64JSON_BOOLEAN;
    v.number = b ? 1 : 0;
    return v;
}

TarvoValue TarvoValue::makeU64(uint64_t n)
{
    TarvoValue v;
    v.type = U64JSON_NUMBER_U64;
    v.number = n;
    return v;
}

TarvoValue TarvoValue::makeS64(int64_t n)
{
    TarvoValue v;
    v.type = U64JSON_NUMBER_S64;
    v.number = static_cast<uint64_t>(n);
    return v;
}

TarvoValue TarvoValue::makeDouble(double d)
{
    TarvoValue v;
    v.type = U64JSON_NUMBER_DOUBLE;
    v.number = std::bit_cast<uint64_t>(d);
    return v;
}

TarvoValue TarvoValue::makeString(const std::string& s)
{
    TarvoValue v;
    v.type = U64JSON_STRING;
    v.data = s;
    return v;
}

TarvoValue TarvoValue::makeByteArray(const std::vector<uint8_t>& bytes)
{
    TarvoValue v;
    v.type = U64JSON_BYTE_ARRAY;
    v.data.assign(bytes.begin(), bytes.end());
    return v;
}

TarvoValue TarvoValue::makeU64Array(const std::vector<uint64_t>& words)
{
    TarvoValue v;
    v.type = U64JSON_U64_ARRAY;
    v.data.assign(reinterpret_cast<const char*>(words.data()), words.size() * 8);
    return v;
}

bool TarvoValue::toBool() const
{
    switch (type) {
    case U64JSON_BOOLEAN:
        return number != 0;
    case U64JSON_NUMBER_U64:
    case U64JSON_NUMBER_S64:
        if (number > 1)
            refuse("Not implicitly converting non-0/1 integer to bool.");
        return number == 1;
    default:
        refuseType(type, " to bool.");
    }
}

uint64_t TarvoValue::toU64() const
{
    switch (type) {
    case U64JSON_BOOLEAN:
    case U64JSON_NUMBER_U64:
        return number;
    case U64JSON_NUMBER_S64:
        if (static_cast<int64_t>(number) < 0)
            refuse("Not implicitly converting negative integer to NumberU64.");
        return number;
    default:
        refuseType(type, " to NumberU64.");
    }
}

int64_t TarvoValue::toS64() const
{
    switch (type) {
    case U64JSON_BOOLEAN:
    case U64JSON_NUMBER_S64:
        return static_cast<int64_t>(number);
    case U64JSON_NUMBER_U64:
        if (number >> 63)
            refuse("Not implicitly converting high positive integer to NumberS64.");
        return static_cast<int64_t>(number);
    default:
        refuseType(type, " to NumberS64.");
    }
}

double TarvoValue::toDouble() const
{
    switch (type) {
    case U64JSON_BOOLEAN:
    case U64JSON_NUMBER_S64:
        return static_cast<double>(static_cast<int64_t>(number));
    case U64JSON_NUMBER_U64:
        return static_cast<double>(number);
    case U64JSON_NUMBER_DOUBLE:
        return std::bit_cast<double>(number);
    default:
        refuseType(type, " to NumberDouble.");
    }
}

std::string TarvoValue::toString() const
{
    if (type != U64JSON_STRING)
        refuseType(type, " to String.");
    return data;
}

std::vector<uint8_t> TarvoValue::toByteArray(size_t limit) const
{
    if (type != U64JSON_BYTE_ARRAY && type != U64JSON_U64_ARRAY)
        refuseType(type, " to ByteArray.");
    const size_t n = data.size() < limit ? data.size() : limit;
    return std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

namespace {

std::vector<uint64_t> bytesToWords(const std::string& bytes)
{
    std::vector<uint64_t> words((bytes.size() + 7) / 8, 0);
    if (!bytes.empty())
        std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

} // namespace

std::vector<uint64_t> TarvoValue::toU64Array() const
{
    if (type == U64JSON_BYTE_ARRAY && data.size() % 8 != 0)
        refuseType(type, " which is not a multiple of 8 to U64Array.");
    if (type != U64JSON_BYTE_ARRAY && type != U64JSON_U64_ARRAY)
        refuseType(type, " to U64Array.");
    return bytesToWords(data);
}

bool TarvoValue::isTrue() const
{
    switch (type) {
    case U64JSON_NULL:
        return false;
    case U64JSON_BOOLEAN:
    case U64JSON_NUMBER_U64:
    case U64JSON_NUMBER_S64:
        return number != 0;
    case U64JSON_NUMBER_DOUBLE:
        return (number << 1) != 0; // only +0.0 and -0.0 are false
    case U64JSON_STRING: {
        bool error = false;
        const bool b = tarvo_string_toBool(data, error);
        return b && !error;
    }
    case U64JSON_BYTE_ARRAY:
    case U64JSON_U64_ARRAY:
        return !data.empty();
    case U64JSON_ARRAY:
    case U64JSON_OBJECT:
    case U64JSON_MESSAGE: {
        if (data.size() < 8)
            return false;
        uint64_t w;
        std::memcpy(&w, data.data(), 8);
        const unsigned m4 = u64json::msb4(w);
        const unsigned m8 = u64json::msb8(w);
        if (m4 == 0xB || m4 == 0xA)
            return (w & u64json::kLow60) != 2;
        if (m4 == 0x8)
            return (w & u64json::kLow60) != 0;
        if (m8 == u64json::kRequestKind || m8 == u64json::kNotificationKind)
            return (w & u64json::kLow48) != 3;
        if (m8 == u64json::kResponseKind)
            return (w & u64json::kLow48) != 4;
        return true;
    }
    default:
        return true;
    }
}

std::vector<uint64_t> TarvoValue::toRawWords() const
{
    switch (type) {
    case U64JSON_STRING:
    case U64JSON_BYTE_ARRAY:
    case U64JSON_U64_ARRAY:
        return bytesToWords(data);
    case U64JSON_NUMBER_U64:
    case U64JSON_NUMBER_S64:
    case U64JSON_NUMBER_DOUBLE:
        return {number};
    case U64JSON_BOOLEAN:
        return {number != 0 ? uint64_t{1} : uint64_t{0}};
    default:
        return {};
    }
}

const uint64_t* TarvoValue::getU64JsonDataForObjectOrArray(uint64_t& numWords) const
{
    if (type != U64JSON_ARRAY && type != U64JSON_OBJECT && type != U64JSON_MESSAGE)
        refuse("getU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    numWords = data.size() / 8;
    // std::string storage of two words or more is heap memory, aligned for words.
    return reinterpret_cast<const uint64_t*>(data.data());
}

void TarvoValue::setU64JsonDataForObjectOrArray(const uint64_t* words, uint64_t numWords)
{
    uint32_t t;
    const uint64_t w = numWords ? words[0] : 0;
    if (numWords && u64json::msb8(w) == 0xB0)
        t = U64JSON_OBJECT;
    else if (numWords && u64json::msb8(w) == 0xA0)
        t = U64JSON_ARRAY;
    else if (numWords && u64json::msb4(w) == u64json::kMessageMsb4)
        t = U64JSON_MESSAGE;
    else
        refuse("setU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    data.assign(reinterpret_cast<const char*>(words), numWords * 8);
    type = t;
}

} // namespace tarvo::r0main
