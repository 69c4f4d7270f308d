// Response, argument and request helpers of the function handlers.
#include "tarvo/protocol/TarvoRequestHelpers.h"

#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"

namespace tarvo::r0main {

namespace {
constexpr U64JsonMemberName kOpcodeInfo = U64JsonMemberName::make("opcodeInfo");
} // namespace

TarvoU64JsonReader& tarvo_seek_argument(TarvoReceivedRequest& request, const U64JsonMemberName& name)
{
    if (!request.reader.seekMember(request.header.params, name)) {
        TarvoErrorUnknownMember e(name);
        e.errorCode = E_missing_mandatory_argument;
        e.setMessage("Missing mandatory argument.");
        throw e;
    }
    return request.reader;
}

bool tarvo_find_argument(TarvoReceivedRequest& request, const U64JsonMemberName& name)
{
    return request.reader.seekMember(request.header.params, name);
}

bool tarvo_read_optional_argument(TarvoReceivedRequest& request, const U64JsonMemberName& name, uint64_t& field)
{
    try {
        if (!request.reader.seekMember(request.header.params, name))
            return false;
        tarvo_with_member_context(name, [&] { request.reader.readU64(field); });
        return true;
    } catch (TarvoErrorTypeMismatch& e) {
        e.errorCode = E_argument_type_mismatch;
        throw;
    }
}

void readEventDataArgument(TarvoReceivedRequest& request, const U64JsonMemberName& name, std::vector<EventData>& out)
{
    TarvoU64JsonReader& reader = tarvo_seek_argument(request, name);
    tarvo_with_argument_rule(name, [&] { tarvo_read_array(reader, out, readEventData); });
}

void readEventStreamInfoArray(TarvoReceivedRequest& request, const U64JsonMemberName& name,
                              std::vector<EventStreamInfo>& out)
{
    TarvoU64JsonReader& reader = tarvo_seek_argument(request, name);
    tarvo_with_argument_rule(name, [&] { tarvo_read_array(reader, out, readEventStreamInfo); });
}

bool readOptionalStringArgument(TarvoReceivedRequest& request, const U64JsonMemberName& name, std::string& out)
{
    if (!tarvo_find_argument(request, name))
        return false;
    tarvo_with_argument_rule(name, [&] { request.reader.readString(out); });
    return true;
}

void readOpcodeInfo(TarvoReceivedRequest& request, uint64_t& pattern, uint64_t& mask, std::string& instructionSet)
{
    TarvoU64JsonReader& reader = tarvo_seek_argument(request, kOpcodeInfo);
    tarvo_with_argument_rule(kOpcodeInfo, [&] { readOpcodeInfo(reader, pattern, mask, instructionSet); });
}

} // namespace tarvo::r0main

namespace tarvo::impl {

using namespace tarvo::r0main;

TarvoU64JsonWriter& beginResultResponse(TarvoReceivedRequest& request) { return request.beginResponse(); }

const uint64_t* makeVoidResponse(TarvoReceivedRequest& request) { return request.nullResponse(); }

void readMandatoryStringArgument(TarvoReceivedRequest& request, const U64JsonMemberName& key, std::string& out)
{
    TarvoU64JsonReader& r = tarvo_seek_argument(request, key);
    tarvo_with_argument_rule(key, [&] { r.readString(out); });
}

void readMandatoryU64Argument(TarvoReceivedRequest& request, const U64JsonMemberName& key, uint64_t& out)
{
    TarvoU64JsonReader& r = tarvo_seek_argument(request, key);
    tarvo_with_argument_rule(key, [&] { r.readU64(out); });
}

bool readOptionalBoolArgument(TarvoReceivedRequest& request, const U64JsonMemberName& key, bool& out)
{
    if (!tarvo_find_argument(request, key))
        return false;
    tarvo_with_argument_rule(key, [&] { request.reader.readBool(out); });
    return true;
}

bool readOptionalBoolMember(TarvoU64JsonReader::ObjectReader& object, const U64JsonMemberName& key, bool& out)
{
    if (!object.reader->seekMember(object, key))
        return false;
    tarvo_with_member_context(key, [&] { object.reader->readBool(out); });
    return true;
}

void readBoolMember(TarvoU64JsonReader::ObjectReader& object, const U64JsonMemberName& key, bool& out)
{
    tarvo_read_member(object, key, out);
}

void closeRequestMessage(TarvoRequest& request) noexcept
{
    OpenRequest& open = request.open;
    if (open.paramsWriter)
        open.paramsWriter->begin[open.paramsStart] = u64json::kObject | (open.paramsWriter->size() - open.paramsStart);
    if (open.messageWriter) {
        const uint64_t s = open.messageWriter->size() - open.messageStart;
        if (s <= u64json::kMaxMessageWords)
            open.messageWriter->begin[open.messageStart] =
                (open.isNotification ? u64json::kNotificationTag : u64json::kRequestTag) | s;
    }
}

void writeErrorResponse(TarvoU64JsonWriter& w, uint64_t requestId, int32_t code, const std::string& text)
{
    w.putWord(u64json::kResponseTag);
    w.putWord(requestId);
    w.putWord(requestId >> 32);
    w.putWord(static_cast<uint64_t>(static_cast<int64_t>(code)));
    w.putString(text);
    w.begin[0] = u64json::kResponseTag | w.size();
}

bool isReservedInstanceName(const std::string& name)
{
    return name == "framework" || name.compare(0, 10, "framework.") == 0;
}

} // namespace tarvo::impl

namespace tarvo {
const uint64_t* getU64JsonDataForObjectOrArray(const tarvo::r0main::TarvoValue& value, uint64_t& numWords)
{
    return value.getU64JsonDataForObjectOrArray(numWords);
}
} // namespace tarvo
