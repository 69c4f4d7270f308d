// Filter-file lines: comments, the call window and method identifiers.
#include "debug/xoba/logger/XOBALoggerFilter.h"

#include <cstring>

namespace XOBA2Logger {

namespace {

// Turns the text lines of a filter into a call-number window and lists of table indices, one list
// each for methods, disassembler calls and callbacks. readFilterLines tests each line in a fixed
// order, parsing window values with numberAfter and looking identifiers up with indexIn. An index
// is simply a position in one of the three tables, so their order carries meaning.
constexpr std::array<const char*, kMethodCount> methodKeys()
{
    std::array<const char*, kMethodCount> keys{};
    for (int i = 0; i < kMethodCount; ++i)
        keys[static_cast<size_t>(i)] = mdlapi::xobaLoggedMethod(i)->filterKey;
    return keys;
}

} // namespace

// constinit makes the compiler build the table, so it is ready before any dynamic initializer
// runs.
constinit const std::array<const char*, kMethodCount> kMethodIdentifiers = methodKeys();

const char* const kCallbackIdentifiers[kCallbackCount] = {
    "AppliOpen",
    "AppliInput",
    "AppliOutput",
    "AppliClose",
    "ModeChange",
    "Reset",
    "CycleTick",
    "KillInterface",
    "Bypass",
    "LookupSymbol",
    "DoString",
    "Refresh",
    "XOBACALLBACK_ObtainInterface",
};

// Lines must match these spellings exactly. A missing entry would still compile but leave a null
// pointer, which indexIn cannot compare.
const char* const kDisassemblerIdentifiers[kDisassemblerCount] = {
    "GetType",
    "GetModeCount",
    "GetModeNames",
    "GetCurrentMode",
    "GetDisassembly",
    "GetSourceReferenceForAddress",
    "GetAddressForSourceReference",
    "RecuieveModeName",
    "RecieveSourceReference",
    "RecieveDisassembly",
    "XOBADISASSEMBLER_ObtainInterface",
    "GetInstructionType",
};

namespace {

// strtol in base 10 after the key, clamped to what a call number can hold.
uint32_t numberAfter(const std::string& line, size_t at)
{
    size_t i = at;
    while (
        i < line.size() &&
        (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    uint64_t v = 0;
    bool overflow = false;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        // Tested before multiplying, so v * 10 + 9 cannot wrap; once set, overflow stays set.
        if (v > (UINT64_MAX - 9) / 10)
            overflow = true;
        else
            v = v * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    if (overflow)
        v = negative ? (uint64_t(1) << 63) : (uint64_t(1) << 63) - 1;
    else if (v > (uint64_t(1) << 63) - 1)
        v = negative ? (uint64_t(1) << 63) : (uint64_t(1) << 63) - 1;
    const uint64_t bits = negative ? (~v + 1) : v;
    // Keeps the low 32 bits: "-1" gives 4294967295, "4294967296" gives 0, and no digits give 0.
    return static_cast<uint32_t>(bits);
}

int indexIn(const char* const* table, int count, const std::string& id)
{
    for (int i = 0; i < count; ++i)
        if (id == table[i])
            return i;
    return -1;
}

} // namespace

void readFilterLines(std::istream& in, XOBALoggerFilter& filter, std::ostream& out)
{
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#')
            continue;
        // The key is found anywhere in the line, so an indented one still counts; a later line
        // overwrites an earlier value.
        size_t at = line.find("fromCallNo=");
        if (at != std::string::npos) {
            filter.fromCallNo = numberAfter(line, at + std::strlen("fromCallNo="));
            continue;
        }
        at = line.find("toCallNo=");
        if (at != std::string::npos) {
            filter.toCallNo = numberAfter(line, at + std::strlen("toCallNo="));
            continue;
        }
        if (line.empty() || line[0] == ' ')
            continue;
        // The whole line must match, so a trailing space or carriage return makes it unknown. The
        // first table holding the name wins, and a repeated line adds its index again.
        int i = indexIn(kMethodIdentifiers.data(), kMethodCount, line);
        if (i >= 0) {
            filter.methodsOff.push_back(i);
            continue;
        }
        i = indexIn(kDisassemblerIdentifiers, kDisassemblerCount, line);
        if (i >= 0) {
            filter.disassemblerOff.push_back(i);
            continue;
        }
        i = indexIn(kCallbackIdentifiers, kCallbackCount, line);
        if (i >= 0) {
            filter.callbacksOff.push_back(i);
            continue;
        }
        out << line << " does not represent a valid method identifier, unable to process the line." << std::endl;
    }
}

} // namespace XOBA2Logger
