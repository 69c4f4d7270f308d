// Readers that look one member up in an open U64JSON Object and store it,
// with the protocol's default and error rules.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/core/U64JsonTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvo::r0main {

using TarvoValueMap = std::map<std::string, TarvoValue>;
using ObjectReader = TarvoU64JsonReader::ObjectReader;
using ArrayReader = TarvoU64JsonReader::ArrayReader;

// Mandatory: TarvoErrorUnknownMember when absent; type errors get the member context.
PYX_EXPORT void tarvo_read_member(ObjectReader& object, const U64JsonMemberName& name, std::string& field);
PYX_EXPORT void tarvo_read_member(ObjectReader& object, const U64JsonMemberName& name, uint64_t& field);
PYX_EXPORT void tarvo_read_member(ObjectReader& object, const U64JsonMemberName& name, std::vector<uint64_t>& field);
PYX_EXPORT void tarvo_read_member(ObjectReader& object, const U64JsonMemberName& name, TarvoValueMap& field);
PYX_EXPORT void tarvo_read_member(ObjectReader& object, const U64JsonMemberName& name, bool& field);
PYX_EXPORT void tarvo_read_member(ObjectReader& object, const U64JsonMemberName& name, TarvoValue& field);

// Optional: absent assigns def and clears found; present sets found.
PYX_EXPORT void tarvo_read_optional_member(ObjectReader& object, const U64JsonMemberName& name, std::string& field,
                                           bool& found, const std::string& def);
PYX_EXPORT void tarvo_read_optional_member(ObjectReader& object, const U64JsonMemberName& name, uint64_t& field,
                                           bool& found, uint64_t def);
PYX_EXPORT void tarvo_read_optional_member(ObjectReader& object, const U64JsonMemberName& name, bool& field,
                                           bool& found, bool def);
PYX_EXPORT void tarvo_read_optional_member(ObjectReader& object, const U64JsonMemberName& name,
                                           std::vector<uint64_t>& field, bool& found, const std::vector<uint64_t>& def);
PYX_EXPORT void tarvo_read_optional_member(ObjectReader& object, const U64JsonMemberName& name, TarvoValueMap& field,
                                           bool& found, const TarvoValueMap& def);
PYX_EXPORT void tarvo_read_optional_member(ObjectReader& object, const U64JsonMemberName& name, TarvoValue& field,
                                           bool& found, const TarvoValue& def);

// Runs f; a type mismatch leaving it gets the member context of name.
template <class F>
void tarvo_with_member_context(const U64JsonMemberName& name, F&& f)
{
    try {
        f();
    } catch (TarvoErrorTypeMismatch& e) {
        e.setMemberContext(name);
        throw;
    }
}

// The argument rule: a missing member becomes E_missing_mandatory_argument
// "Missing mandatory argument."; a type mismatch gets the argument's context
// and E_argument_type_mismatch. Encoding errors pass unchanged.
template <class F>
void tarvo_with_argument_rule(const U64JsonMemberName& name, F&& f)
{
    try {
        f();
    } catch (TarvoErrorUnknownMember& e) {
        e.errorCode = E_missing_mandatory_argument;
        e.setMessage("Missing mandatory argument.");
        throw;
    } catch (TarvoErrorTypeMismatch& e) {
        e.setMemberContext(name);
        e.errorCode = E_argument_type_mismatch;
        throw;
    }
}

// Bytes a decoded array may take at once per byte of its encoding, beyond a
// floor for small arrays; see tarvo_read_array.
inline constexpr uint64_t kArrayGrowthPerEncodedByte = 16;
inline constexpr uint64_t kArrayGrowthFloorBytes = uint64_t{64} << 10;

// Opens the Array at the reader and decodes its elements into v with
// element(reader, v[i]), from the first, reusing the elements v holds.
// Sizing v to the element count at once, which a peer bounds only by the
// words it sends, while one element takes up to 672 bytes against
// one 8-byte word: 16 MiB of message could take a gigabyte before the first
// element was read. v is sized to the count only when the count fits in
// kArrayGrowthPerEncodedByte times the array's bytes (every array of real
// records does: the smallest encoding of each record is at least a
// sixteenth of its size); a larger count can only be a false one, and v
// then grows with the elements decoded, within room for as many as fit, so
// a failure leaves v holding those instead of defaults for the rest.
template <class T, class F>
void tarvo_read_array(TarvoU64JsonReader& reader, std::vector<T>& v, F&& element)
{
    ArrayReader array;
    reader.openArray(array);
    const uint64_t words = static_cast<uint64_t>(array.arrayEnd - array.firstElement);
    if (array.elementCount > words)
        throw TarvoErrorU64JsonEncodingError("Array length exceeds data length.");
    const uint64_t count = array.elementCount;
    const uint64_t bytes = words * 8 * kArrayGrowthPerEncodedByte;
    const uint64_t fits = (bytes > kArrayGrowthFloorBytes ? bytes : kArrayGrowthFloorBytes) / sizeof(T);
    if (count <= fits) {
        v.resize(count);
        for (T& item : v)
            element(reader, item);
        return;
    }
    if (v.size() > count)
        v.resize(count);
    // Room for as many elements as the words can hold, so that the real ones
    // never cost a reallocation on top.
    v.reserve(fits > v.size() ? fits : v.size());
    for (uint64_t i = 0; i < count; ++i) {
        if (i == v.size())
            v.emplace_back();
        element(reader, v[i]);
    }
}

} // namespace tarvo::r0main
