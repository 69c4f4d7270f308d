// Instance filters and the text forms of resource values.
#include "tarvo/records/TarvoInstanceFilters.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/text/JsonTextParser.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvo::r0main {

namespace {

std::string hexUpper(uint64_t v, bool negative = false)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, negative ? "-0x%llX" : "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

uint64_t nearestInteger(double x)
{
    if (std::isnan(x))
        return 0;
    const double r = std::floor(x + 0.5);
    if (r < 0 || r >= 18446744073709551616.0)
        return 0;
    return static_cast<uint64_t>(r);
}

uint64_t enumNumber(const TarvoValue& v)
{
    switch (v.type) {
    case U64JSON_BOOLEAN:
    case U64JSON_NUMBER_U64:
    case U64JSON_NUMBER_S64:
        return v.number;
    case U64JSON_NUMBER_DOUBLE: {
        double d;
        std::memcpy(&d, &v.number, sizeof d);
        return nearestInteger(d);
    }
    case U64JSON_STRING: {
        const char* s = v.data.c_str();
        char* stop = nullptr;
        errno = 0;
        const unsigned long long u = std::strtoull(s, &stop, 0);
        if (*stop && std::strchr(".eEpP", *stop)) {
            errno = 0;
            char* dstop = nullptr;
            const double d = std::strtod(s, &dstop);
            const bool range = errno == ERANGE;
            while (*dstop && std::isspace(static_cast<unsigned char>(*dstop)))
                ++dstop;
            return (*dstop == 0 && !range) ? nearestInteger(d) : 0;
        }
        const bool range = errno == ERANGE;
        const bool converted = stop != s;
        while (*stop && std::isspace(static_cast<unsigned char>(*stop)))
            ++stop;
        return (*stop == 0 && converted && !range) ? u : 0;
    }
    case U64JSON_BYTE_ARRAY:
    case U64JSON_U64_ARRAY: {
        if (v.data.empty() || v.data.size() > 8)
            return 0;
        uint64_t out = 0;
        for (size_t i = 0; i < v.data.size(); ++i)
            out |= uint64_t{static_cast<unsigned char>(v.data[i])} << (8 * i);
        return out;
    }
    default:
        return 0;
    }
}

uint64_t maskBits(uint64_t v, uint64_t bitWidth)
{
    if (bitWidth >= 64)
        return v;
    return bitWidth == 0 ? 0 : v & ((uint64_t{1} << bitWidth) - 1);
}

std::vector<uint64_t> bytesToWords(const std::string& bytes)
{
    std::vector<uint64_t> words((bytes.size() + 7) / 8, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / 8] |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (i % 8));
    return words;
}

int digitValue(char c)
{
    const int l = std::tolower(static_cast<unsigned char>(c));
    if (l >= '0' && l <= '9')
        return l - '0';
    if (l >= 'a' && l <= 'z')
        return l - 'a' + 10;
    return 99;
}

void mulAdd(std::vector<uint32_t>& limbs, uint32_t factor, uint32_t add)
{
    uint64_t carry = add;
    for (uint32_t& limb : limbs) {
        const uint64_t x = uint64_t{limb} * factor + carry;
        limb = static_cast<uint32_t>(x);
        carry = x >> 32;
    }
    if (carry)
        limbs.push_back(static_cast<uint32_t>(carry));
}

void shiftLeft(std::vector<uint32_t>& limbs, unsigned bits)
{
    for (; bits >= 16; bits -= 16)
        mulAdd(limbs, 1u << 16, 0);
    if (bits)
        mulAdd(limbs, 1u << bits, 0);
}

} // namespace

bool matchInstance(const InstanceInfo& instance, const std::string& word, bool& coreTaken)
{
    if (!word.empty()) {
        char* stop = nullptr;
        const unsigned long long id = std::strtoull(word.c_str(), &stop, 0);
        if (stop != word.c_str() && *stop == 0)
            return instance.instId == id;
    }
    if (word == "all")
        return true;
    if (word == "components")
        return tarvo_string_startsWith(instance.instName, "component.");
    if (word != "core" && word != "cores")
        return tarvo_string_globMatch(word, instance.instName);
    if (!tarvo_string_startsWith(instance.instName, "component."))
        return false;
    const auto it = instance.properties.find("executesSoftware");
    if (it == instance.properties.end() || !it->second.isTrue())
        return false;
    if (word == "cores")
        return true;
    if (coreTaken)
        return false;
    coreTaken = true;
    return true;
}

bool matchInstance(const InstanceInfo& instance, const std::string& word)
{
    bool coreTaken = false;
    return matchInstance(instance, word, coreTaken);
}

std::vector<InstanceInfo> filterInstances(const std::vector<InstanceInfo>& instances, const std::string& filter)
{
    std::vector<std::string> words;
    tarvo_string_split(words, filter, ',', 0, true, false);
    std::vector<InstanceInfo> remaining = instances;
    std::vector<InstanceInfo> result;
    bool coreTaken = false;
    for (const std::string& word : words) {
        std::vector<InstanceInfo> rest;
        for (InstanceInfo& instance : remaining) {
            if (matchInstance(instance, word, coreTaken))
                result.push_back(std::move(instance));
            else
                rest.push_back(std::move(instance));
        }
        remaining = std::move(rest);
    }
    return result;
}

std::string resourceValueToString(const ResourceInfo& resource, const std::vector<uint64_t>& words)
{
    if (words.empty())
        return "(no data)";
    if (words.size() > 1) {
        std::string out = "[";
        for (size_t i = 0; i < words.size(); ++i)
            out += (i ? ", " : "") + hexUpper(words[i]);
        return out + "]";
    }
    const uint64_t w = words[0];
    const uint64_t bits = resource.bitWidth;
    if (resource.type == "numericFp" && (bits == 64 || bits == 32)) {
        double d;
        if (bits == 64) {
            std::memcpy(&d, &w, sizeof d);
        } else {
            const uint32_t low = static_cast<uint32_t>(w);
            float f;
            std::memcpy(&f, &low, sizeof f);
            d = f;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", d);
        return buf;
    }
    if (resource.type == "numericSigned") {
        if (bits == 0)
            return hexUpper(0);
        if (bits < 64) {
            const uint64_t v = maskBits(w, bits);
            if (v >> (bits - 1))
                return hexUpper((uint64_t{1} << bits) - v, true);
            return hexUpper(v);
        }
        // Negating in unsigned arithmetic handles the most negative value.
        if (static_cast<int64_t>(w) < 0)
            return hexUpper(uint64_t{0} - w, true);
        return hexUpper(w);
    }
    std::string text = hexUpper(maskBits(w, bits));
    for (const EnumElementInfo& e : resource.enums) {
        if (enumNumber(e.value) == w) {
            text += " (" + e.symbol + ")";
            break;
        }
    }
    return text;
}

void strToNumeric(const ResourceInfo& resource, const std::string& text, std::vector<uint64_t>& words)
{
    TarvoU64JsonWriter parsed;
    tarvo_json_parse(text, parsed);
    const TarvoValue value(parsed.begin, parsed.end);
    const uint64_t bits = resource.bitWidth;
    if (resource.type == "numericFp") {
        if (bits == 64) {
            const double d = value.toDouble();
            uint64_t w;
            std::memcpy(&w, &d, sizeof w);
            words.push_back(w);
        } else if (bits == 32) {
            const float f = static_cast<float>(value.toDouble());
            uint32_t w;
            std::memcpy(&w, &f, sizeof w);
            words.push_back(w);
        } else {
            throw TarvoErrorExceptionString(E_data_size_error,
                                            "floating point value with non 32/64-bit bitWidth not supported", {});
        }
        return;
    }
    if (resource.type == "string")
        throw TarvoInternalError("strToNumeric must not be called for string resources");
    if (resource.type == "numericSigned") {
        uint64_t x = static_cast<uint64_t>(value.toS64());
        if (bits < 64) {
            x = maskBits(x, bits);
            if (bits >= 1 && (x >> (bits - 1)) & 1)
                x |= ~uint64_t{0} << bits;
        }
        words.push_back(x);
        return;
    }
    if (bits <= 64) {
        words.push_back(maskBits(value.toU64(), bits));
        return;
    }
    // The width comes from the resource's description, which a peer gives:
    // sized by it alone, a width near 2^64 would ask for
    // more memory than there is (or, rounded up, wrap to a few words).
    if (bits > kMaxResourceValueBits)
        throw TarvoErrorExceptionString(E_data_size_error,
                                        "bitWidth " + std::to_string(bits) + " of resource '" + resource.name +
                                            "' exceeds " + std::to_string(kMaxResourceValueBits) + " bits",
                                        {});
    TarvoU64JsonWriter encoded;
    encoded.putValue(value);
    TarvoU64JsonReader reader(encoded.begin, encoded.end);
    std::vector<uint64_t> v;
    reader.readU64Array(v);
    v.resize((bits + 63) / 64, 0);
    if (bits % 64)
        v.back() = maskBits(v.back(), bits % 64);
    words.insert(words.end(), v.begin(), v.end());
}

TarvoErrorCode strToInstantiationParameterValue(InstantiationParameterValue& out, const std::string& text,
                                                const ResourceInfo& parameter)
{
    out.name = parameter.name;
    for (const EnumElementInfo& e : parameter.enums) {
        if (e.symbol != text)
            continue;
        const TarvoValue& v = e.value;
        switch (v.type) {
        case U64JSON_STRING:
            out.value = TarvoValue::makeString(v.data);
            break;
        case U64JSON_BYTE_ARRAY:
        case U64JSON_U64_ARRAY:
            out.value = TarvoValue::makeU64Array(bytesToWords(v.data));
            break;
        case U64JSON_NUMBER_U64:
        case U64JSON_NUMBER_S64:
        case U64JSON_NUMBER_DOUBLE:
            out.value = TarvoValue::makeU64Array({v.number});
            break;
        case U64JSON_BOOLEAN:
            out.value = TarvoValue::makeU64Array({v.number ? 1u : 0u});
            break;
        default:
            out.value = TarvoValue::makeU64Array({});
            break;
        }
        return E_ok;
    }
    if (parameter.type == "string") {
        out.value = TarvoValue::makeString(text);
        return E_ok;
    }
    const char* s = text.c_str();
    if (parameter.type == "numericFp") {
        char* stop = nullptr;
        const double d = std::strtod(s, &stop);
        if (*stop)
            return E_invalid_numeric_value;
        uint64_t w;
        std::memcpy(&w, &d, sizeof w);
        out.value = TarvoValue::makeU64Array({w});
        return E_ok;
    }
    while (*s && std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    if (*s == '+')
        ++s;
    bool negative = false;
    if (*s == '-') {
        if (parameter.type != "numericSigned")
            return E_invalid_numeric_value;
        negative = true;
        ++s;
    }
    unsigned base = 10;
    if (s[0] == '0' && std::tolower(static_cast<unsigned char>(s[1])) == 'x') {
        base = 16;
        s += 2;
    } else if (s[0] == '0' && std::tolower(static_cast<unsigned char>(s[1])) == 'b') {
        base = 2;
        s += 2;
    } else if (s[0] == '0') {
        base = 8;
    }
    std::vector<uint32_t> limbs{0};
    bool anyDigit = false;
    for (; *s; ++s) {
        const int d = digitValue(*s);
        if (d >= static_cast<int>(base))
            break;
        mulAdd(limbs, base, static_cast<uint32_t>(d));
        anyDigit = true;
    }
    if (base == 10 && anyDigit && *s) {
        static const char kSuffixes[] = "kmgtp";
        const char* hit = std::strchr(kSuffixes, std::tolower(static_cast<unsigned char>(*s)));
        if (hit && *hit) {
            shiftLeft(limbs, 10 * static_cast<unsigned>(hit - kSuffixes + 1));
            ++s;
        }
    }
    while (*s && std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    if (*s)
        return E_invalid_numeric_value;
    if (negative) {
        if (limbs.back() & 0x80000000u)
            limbs.push_back(0);
        uint64_t carry = 1;
        for (uint32_t& limb : limbs) {
            const uint64_t x = uint64_t{static_cast<uint32_t>(~limb)} + carry;
            limb = static_cast<uint32_t>(x);
            carry = x >> 32;
        }
    }
    std::vector<uint64_t> words;
    for (size_t i = 0; i < limbs.size(); i += 2) {
        uint64_t w = limbs[i];
        if (i + 1 < limbs.size())
            w |= uint64_t{limbs[i + 1]} << 32;
        else if (negative && (limbs[i] & 0x80000000u))
            w |= 0xFFFFFFFF00000000ull;
        words.push_back(w);
    }
    out.value = TarvoValue::makeU64Array(words);
    return E_ok;
}

std::string resourceWriteErrorText(const std::vector<uint64_t>& errors, uint64_t rscId)
{
    for (size_t i = 0; i + 1 < errors.size(); i += 2) {
        if (errors[i] != rscId)
            continue;
        const uint32_t code = static_cast<uint32_t>(errors[i + 1]);
        if (code == 0)
            return {};
        return errorCodeToString(static_cast<TarvoErrorCode>(static_cast<int32_t>(code)));
    }
    return {};
}

std::vector<uint64_t> stringToLengthPrefixedWords(const std::string& s)
{
    std::vector<uint64_t> words(1 + (s.size() + 7) / 8, 0);
    words[0] = s.size();
    for (size_t i = 0; i < s.size(); ++i)
        words[1 + i / 8] |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * (i % 8));
    return words;
}

} // namespace tarvo::r0main
