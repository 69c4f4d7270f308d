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
// Longest dotted path that setValueAtPath follows (it recurses per part).
inline constexpr unsigned kMaxPathParts = 512;

constexpr unsigned msb4(uint64_t w) { return static_cast<unsigned>(w >> 60); }
constexpr unsigned msb8(uint64_t w) { return static_cast<unsigned>(w >> 56); }

// Every form's type code follows from its top byte, so one table lookup
// decides; the two markers stand for the forms without a type.
inline constexpr uint8_t kNoTypeMsb4 = 0xFE;
inline constexpr uint8_t kNoTypeMsb8 = 0xFF;
constexpr std::array<uint8_t, 256> makeTypeTable()
{
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned m4 = b >> 4;
        uint8_t type = kNoTypeMsb8;
        if (m4 == 0x0 || m4 == 0xF)
            type = U64JSON_NUMBER_U64;
        else if (m4 == 0x1)
            type = U64JSON_NUMBER_S64;
        else if (m4 >= 0x2 && m4 <= 0x7)
            type = U64JSON_STRING;
        else if (m4 == 0xE)
            type = U64JSON_MESSAGE;
        else if (m4 == 0x9 || m4 == 0xD)
            type = kNoTypeMsb4;
        else if (b == 0x80)
            type = U64JSON_U64_ARRAY;
        else if (b == 0xA0)
            type = U64JSON_ARRAY;
        else if (b == 0xB0)
            type = U64JSON_OBJECT;
        else if (b == 0xC0)
            type = U64JSON_NUMBER_U64;
        else if (b == 0xC1)
            type = U64JSON_NUMBER_S64;
        else if (b == 0xCA)
            type = U64JSON_NUMBER_DOUBLE;
        else if (b == 0xCB)
            type = U64JSON_BYTE_ARRAY;
        else if (b == 0xCC)
            type = U64JSON_STRING;
        else if (b == 0xCD)
            type = U64JSON_NULL;
        else if (b == 0xCE || b == 0xCF)
            type = U64JSON_BOOLEAN;
        t[b] = type;
    }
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
