// U64JSON type codes, the fixed words of the format and pre-encoded member names.
#pragma once

#include "interfaces/Export.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tarvo::r0main {

static_assert(std::endian::native == std::endian::little, "U64JSON words hold their bytes little-endian");

// Type codes shared by U64JSON forms and TarvoValue.
enum U64JsonType : uint32_t {
    U64JSON_NULL = 0,
    U64JSON_BOOLEAN = 1,
    U64JSON_NUMBER_U64 = 2,
    U64JSON_NUMBER_S64 = 3,
    U64JSON_NUMBER_DOUBLE = 4,
    U64JSON_STRING = 5,
    U64JSON_BYTE_ARRAY = 6,
    U64JSON_U64_ARRAY = 7,
    U64JSON_ARRAY = 8,
    U64JSON_OBJECT = 9,
    U64JSON_MESSAGE = 10,
};

// "Null" .. "Message", or "(invalid type)" for any other code; static text.
PYX_EXPORT const char* u64JsonTypeName(uint32_t type);

namespace u64json {
inline constexpr uint64_t kNull = 0xCD00000000000000ull;
inline constexpr uint64_t kFalse = 0xCE00000000000000ull;
inline constexpr uint64_t kTrue = 0xCF00000000000000ull;
inline constexpr uint64_t kLongU64 = 0xC000000000000000ull;
inline constexpr uint64_t kLongS64 = 0xC100000000000000ull;
inline constexpr uint64_t kDouble = 0xCA00000000000000ull;
inline constexpr uint64_t kByteArray = 0xCB00000000000000ull;
inline constexpr uint64_t kLongString = 0xCC00000000000000ull;
inline constexpr uint64_t kShortString = 0x2000000000000000ull;
inline constexpr uint64_t kU64Array = 0x8000000000000000ull;
inline constexpr uint64_t kArray = 0xA000000000000000ull;
inline constexpr uint64_t kObject = 0xB000000000000000ull;
// First word of an object, array or message that is still being written;
// it lies in the invalid MSB8 range so unfinished values are rejected.
inline constexpr uint64_t kPlaceholder = 0xC9FFFFFFFFFFFFFFull;
// Member name "__u8a" of the byte-array wrapper, in short form.
inline constexpr uint64_t kU8aName = 0x20006138755F5F05ull;
inline constexpr uint64_t kLow56 = 0x00FFFFFFFFFFFFFFull;
inline constexpr uint64_t kLow48 = 0x0000FFFFFFFFFFFFull;
inline constexpr uint64_t kLow60 = 0x0FFFFFFFFFFFFFFFull;
// Messages: the kind in the top byte (MSB4 0xE for all), the JSON-RPC
// version ("2.0") in the next byte, the size in words in the low 48 bits.
inline constexpr unsigned kMessageMsb4 = 0xE;
inline constexpr unsigned kRequestKind = 0xE0;
inline constexpr unsigned kNotificationKind = 0xE1;
inline constexpr unsigned kResponseKind = 0xE2;
inline constexpr uint64_t kRequestTag = 0xE020000000000000ull;
inline constexpr uint64_t kNotificationTag = 0xE120000000000000ull;
inline constexpr uint64_t kResponseTag = 0xE220000000000000ull;
inline constexpr uint64_t kMaxMessageWords = kLow48;
// Longest dotted path that setValueAtPath follows (it recurses per path
// component, so a longer path from a peer could exhaust the stack).
inline constexpr unsigned kMaxPathParts = 512;

constexpr unsigned msb4(uint64_t w) { return static_cast<unsigned>(w >> 60); }
constexpr unsigned msb8(uint64_t w) { return static_cast<unsigned>(w >> 56); }

// The forms of a value, as its first word's top byte names them: the one
// decoding of the tags that the readers, the size rule and the text writers
// share.
enum class Form : uint8_t {
    inlineU64, // MSB4 0x0: the word is the number
    highU64, // MSB4 0xF: the word is the number
    inlineS64, // MSB4 0x1: bit 60 extends to the top
    shortString, // MSB4 0x2 to 0x7: length in the low byte, characters from byte 1
    u64Array, // 0x80: count in the low 56 bits, the words follow
    reservedU64Array, // 0x81 to 0x8F: sized like 0x80
    reserved9, // MSB4 0x9: byte count in the low 56 bits
    array, // 0xA0: size in words, then the element count
    reservedArray, // 0xA1 to 0xAF: sized like 0xA0
    object, // 0xB0: size in words, then the member count
    reservedObject, // 0xB1 to 0xBF: sized like 0xB0
    longU64, // 0xC0: the number in the next word
    longS64, // 0xC1: the number in the next word
    badMsb8, // 0xC2 to 0xC9: no form
    dbl, // 0xCA: the double in the next word
    byteArray, // 0xCB: byte count in the low 56 bits, the bytes follow
    longString, // 0xCC: byte count in the low 56 bits, the characters follow
    null, // 0xCD
    falseWord, // 0xCE
    trueWord, // 0xCF
    badMsb4, // MSB4 0xD: no form
    message, // MSB4 0xE: kind in the top byte, size in the low 48 bits
};

constexpr Form formOfMsb8(unsigned b)
{
    switch (b >> 4) {
    case 0x0:
        return Form::inlineU64;
    case 0xF:
        return Form::highU64;
    case 0x1:
        return Form::inlineS64;
    case 0x8:
        return b == 0x80 ? Form::u64Array : Form::reservedU64Array;
    case 0x9:
        return Form::reserved9;
    case 0xA:
        return b == 0xA0 ? Form::array : Form::reservedArray;
    case 0xB:
        return b == 0xB0 ? Form::object : Form::reservedObject;
    case 0xC:
        switch (b) {
        case 0xC0:
            return Form::longU64;
        case 0xC1:
            return Form::longS64;
        case 0xCA:
            return Form::dbl;
        case 0xCB:
            return Form::byteArray;
        case 0xCC:
            return Form::longString;
        case 0xCD:
            return Form::null;
        case 0xCE:
            return Form::falseWord;
        case 0xCF:
            return Form::trueWord;
        default:
            return Form::badMsb8;
        }
    case 0xD:
        return Form::badMsb4;
    case 0xE:
        return Form::message;
    default:
        return Form::shortString;
    }
}

constexpr std::array<Form, 256> makeFormTable()
{
    std::array<Form, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = formOfMsb8(b);
    return t;
}
inline constexpr std::array<Form, 256> kFormByMsb8 = makeFormTable();
constexpr Form formOf(uint64_t w) { return kFormByMsb8[msb8(w)]; }

// The size rule: words of the value whose first word is w, counting w; 0
// for the forms without a size (and for a container or message that claims
// size 0, which the callers refuse or show as malformed).
constexpr uint64_t formSize(Form form, uint64_t w)
{
    const uint64_t n = w & kLow56;
    switch (form) {
    case Form::inlineU64:
    case Form::highU64:
    case Form::inlineS64:
    case Form::null:
    case Form::falseWord:
    case Form::trueWord:
        return 1;
    case Form::shortString:
        return ((w & 0xFF) >> 3) + 1;
    case Form::u64Array:
    case Form::reservedU64Array:
        return n + 1;
    case Form::reserved9:
        return (n + 15) >> 3;
    case Form::array:
    case Form::reservedArray:
    case Form::object:
    case Form::reservedObject:
        return n;
    case Form::longU64:
    case Form::longS64:
    case Form::dbl:
        return 2;
    case Form::byteArray:
    case Form::longString:
        return ((n + 7) >> 3) + 1;
    case Form::message:
        return w & kLow48;
    case Form::badMsb8:
    case Form::badMsb4:
        return 0;
    }
    return 0;
}

// Every form's type code follows from its form, so one table lookup on the
// top byte decides; the two markers stand for the forms without a type.
inline constexpr uint8_t kNoTypeMsb4 = 0xFE;
inline constexpr uint8_t kNoTypeMsb8 = 0xFF;
constexpr uint8_t typeOfForm(Form form)
{
    switch (form) {
    case Form::inlineU64:
    case Form::highU64:
    case Form::longU64:
        return U64JSON_NUMBER_U64;
    case Form::inlineS64:
    case Form::longS64:
        return U64JSON_NUMBER_S64;
    case Form::shortString:
    case Form::longString:
        return U64JSON_STRING;
    case Form::u64Array:
        return U64JSON_U64_ARRAY;
    case Form::array:
        return U64JSON_ARRAY;
    case Form::object:
        return U64JSON_OBJECT;
    case Form::dbl:
        return U64JSON_NUMBER_DOUBLE;
    case Form::byteArray:
        return U64JSON_BYTE_ARRAY;
    case Form::null:
        return U64JSON_NULL;
    case Form::falseWord:
    case Form::trueWord:
        return U64JSON_BOOLEAN;
    case Form::message:
        return U64JSON_MESSAGE;
    case Form::reserved9:
    case Form::badMsb4:
        return kNoTypeMsb4;
    case Form::reservedU64Array:
    case Form::reservedArray:
    case Form::reservedObject:
    case Form::badMsb8:
        return kNoTypeMsb8;
    }
    return kNoTypeMsb8;
}
constexpr std::array<uint8_t, 256> makeTypeTable()
{
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = typeOfForm(formOfMsb8(b));
    return t;
}
inline constexpr std::array<uint8_t, 256> kTypeByMsb8 = makeTypeTable();

// The r (at most 8) bytes at p as a little-endian word, zero above them.
// Reads no byte outside [p, p + r), so a string at the end of a page is safe.
inline uint64_t loadPartialWord(const unsigned char* p, size_t r)
{
    if (r >= 4) {
        uint32_t lo;
        uint32_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + r - 4, 4);
        return lo | uint64_t{hi} << (8 * (r - 4));
    }
    if (r >= 2) {
        uint16_t lo;
        uint16_t hi;
        std::memcpy(&lo, p, 2);
        std::memcpy(&hi, p + r - 2, 2);
        return lo | uint64_t{hi} << (8 * (r - 2));
    }
    return r ? p[0] : 0;
}

// Above this many bytes a copy goes through memcpy; below it whole-word
// stores are cheaper than the call.
inline constexpr size_t kInlineCopyBytes = 64;

// Copies n bytes into (n + 7) / 8 words at dst, zero-filling the last one.
// The small case uses word stores only, so a writer's end pointer held in a
// register is not clobbered by a byte copy that might alias it.
inline void copyBytesToWords(uint64_t* dst, const void* src, size_t n)
{
    const auto* s = static_cast<const unsigned char*>(src);
    if (n > kInlineCopyBytes) {
        dst[(n - 1) / 8] = 0;
        std::memcpy(dst, s, n);
        return;
    }
    const size_t full = n / 8;
    for (size_t i = 0; i < full; ++i) {
        uint64_t w;
        std::memcpy(&w, s + 8 * i, 8);
        dst[i] = w;
    }
    if (n % 8)
        dst[full] = loadPartialWord(s + 8 * full, n % 8);
}
} // namespace u64json

// A member name of at most 23 characters held as its canonical short-string
// words, so writing it is one to three stores and finding it word compares.
struct U64JsonMemberName {
    uint64_t numWords; // 1 to 3
    uint64_t words[3]; // words beyond numWords are 0

    // Encodes a literal at compile time; names whose canonical form would be
    // the long form (character 6 outside 0x20..0x7F) are refused.
    template <unsigned N>
    static constexpr U64JsonMemberName make(const char (&name)[N])
    {
        static_assert(N >= 1 && N - 1 <= 23, "member names have at most 23 characters");
        constexpr unsigned n = N - 1;
        if (n >= 7 && static_cast<signed char>(name[6]) < 32)
            throw std::invalid_argument("member name has no short form");
        U64JsonMemberName m{(n >> 3) + 1, {0, 0, 0}};
        auto put = [&m](unsigned byte, uint64_t v) { m.words[byte / 8] |= v << (8 * (byte % 8)); };
        put(0, n);
        if (n < 7)
            put(7, 0x20);
        for (unsigned i = 0; i < n; ++i)
            put(i + 1, static_cast<unsigned char>(name[i]));
        return m;
    }
};

} // namespace tarvo::r0main
