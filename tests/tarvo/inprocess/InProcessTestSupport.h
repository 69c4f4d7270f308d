// Helpers shared by the in-process tests: building calls and reading results.
#pragma once

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <cstdint>
#include <string>

namespace tarvotest {

using namespace tarvo::r0main;
using N = U64JsonMemberName;

inline uint64_t resultU64(const TarvoCallRequest& r)
{
    TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
    uint64_t v = 0;
    reader.readU64(v);
    return v;
}

// A member of an Object result; found false when absent.
inline uint64_t resultMember(const TarvoCallRequest& r, const N& name, bool& found)
{
    TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
    ObjectReader object;
    reader.openObject(object);
    uint64_t v = 0;
    tarvo_read_optional_member(object, name, v, found, 0);
    return v;
}

inline std::string resultString(const TarvoCallRequest& r, const N& name)
{
    TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
    ObjectReader object;
    reader.openObject(object);
    std::string s;
    tarvo_read_member(object, name, s);
    return s;
}

// A finished response message with a NumberU64 result.
inline std::vector<uint64_t> u64Response(uint64_t requestId, uint64_t value)
{
    return {0xE220000000000000ull | 5, requestId, requestId >> 32, 0, value & 0x0FFFFFFFFFFFFFFFull};
}

} // namespace tarvotest
