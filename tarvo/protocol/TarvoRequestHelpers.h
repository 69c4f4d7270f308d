// The small response, argument and request operations that every handler shares.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoEventRecords.h"

#include <cstdint>
#include <string>

namespace tarvo::r0main {

// Readers of request arguments (members of the params Object).

// Positions the request's reader on a mandatory argument, or raises the
// missing-argument error naming it.
PYX_EXPORT TarvoU64JsonReader& tarvo_seek_argument(TarvoReceivedRequest& request, const U64JsonMemberName& name);
// Positions the reader on an optional argument; false when absent.
PYX_EXPORT bool tarvo_find_argument(TarvoReceivedRequest& request, const U64JsonMemberName& name);
// An optional NumberU64 argument; type errors carry E_argument_type_mismatch.
PYX_EXPORT bool tarvo_read_optional_argument(TarvoReceivedRequest& request, const U64JsonMemberName& name,
                                             uint64_t& field);
PYX_EXPORT void readEventDataArgument(TarvoReceivedRequest& request, const U64JsonMemberName& name,
                                      std::vector<EventData>& out);
PYX_EXPORT void readEventStreamInfoArray(TarvoReceivedRequest& request, const U64JsonMemberName& name,
                                         std::vector<EventStreamInfo>& out);
PYX_EXPORT bool readOptionalStringArgument(TarvoReceivedRequest& request, const U64JsonMemberName& name,
                                           std::string& out);
// The mandatory "opcodeInfo" argument.
PYX_EXPORT void readOpcodeInfo(TarvoReceivedRequest& request, uint64_t& pattern, uint64_t& mask,
                               std::string& instructionSet);

} // namespace tarvo::r0main

namespace tarvo::impl {

using tarvo::r0main::TarvoReceivedRequest;
using tarvo::r0main::TarvoU64JsonReader;
using tarvo::r0main::TarvoU64JsonWriter;
using tarvo::r0main::U64JsonMemberName;

// Opens the success response; the caller appends one value and finishes it.
PYX_EXPORT TarvoU64JsonWriter& beginResultResponse(TarvoReceivedRequest& request);
// The complete five-word success response with a Null result.
PYX_EXPORT const uint64_t* makeVoidResponse(TarvoReceivedRequest& request);

// Missing: E_missing_mandatory_argument "Missing mandatory argument.";
// wrong type: E_argument_type_mismatch with the member context.
PYX_EXPORT void readMandatoryStringArgument(TarvoReceivedRequest& request, const U64JsonMemberName& key,
                                            std::string& out);
PYX_EXPORT void readMandatoryU64Argument(TarvoReceivedRequest& request, const U64JsonMemberName& key, uint64_t& out);
// False and out unchanged when absent.
PYX_EXPORT bool readOptionalBoolArgument(TarvoReceivedRequest& request, const U64JsonMemberName& key, bool& out);
// Member readers of any object: type errors get the member context only.
PYX_EXPORT bool readOptionalBoolMember(TarvoU64JsonReader::ObjectReader& object, const U64JsonMemberName& key,
                                       bool& out);
PYX_EXPORT void readBoolMember(TarvoU64JsonReader::ObjectReader& object, const U64JsonMemberName& key, bool& out);

// Writes the open headers of a request being built; raises nothing.
PYX_EXPORT void closeRequestMessage(tarvo::r0main::TarvoRequest& request) noexcept;

// Writes into an empty writer the error response to requestId (no data member).
PYX_EXPORT void writeErrorResponse(TarvoU64JsonWriter& w, uint64_t requestId, int32_t code, const std::string& text);

// "framework" and the names below it belong to the framework: no peer registers them.
PYX_EXPORT bool isReservedInstanceName(const std::string& name);

} // namespace tarvo::impl

namespace tarvo {
// The words of an Array, Object or Message value; TarvoErrorTypeMismatch otherwise.
PYX_EXPORT const uint64_t* getU64JsonDataForObjectOrArray(const tarvo::r0main::TarvoValue& value, uint64_t& numWords);
} // namespace tarvo
