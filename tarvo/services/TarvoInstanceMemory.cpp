// The memory service: argument checks in a fixed order, then the space's or
// translation's delegate, then the result records.
#include "tarvo/services/TarvoInstanceMemory.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoResourceRecords.h"

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kSpaceId = N::make("spaceId");
constexpr N kOutSpaceId = N::make("outSpaceId");
constexpr N kInSpaceId = N::make("inSpaceId");
constexpr N kAddress = N::make("address");
constexpr N kByteWidth = N::make("byteWidth");
constexpr N kCount = N::make("count");
constexpr N kAttrib = N::make("attrib");
constexpr N kData = N::make("data");
constexpr N kError = N::make("error");
constexpr N kRequest = N::make("request");
constexpr N kDescription = N::make("description");

const char* const kClassName = "TarvoInstanceMemory";

const char* const kInstIdArg =
    R"("instId":{"description":"Opaque number uniquely identifying the instance.","type":"NumberU64"})";
const char* const kAccessErrors =
    R"("E_unknown_instance_id","E_unknown_memory_space_id","E_data_size_error","E_address_out_of_range",)"
    R"("E_unaligned_access","E_unsupported_attribute_name","E_unsupported_attribute_value",)"
    R"("E_unsupported_attribute_combination")";
const char* const kAccessArgs =
    R"(,"spaceId":{"description":"Memory space id.","type":"NumberU64"},"address":{"description":"Address of)"
    R"( the first element; must lie within minAddr to maxAddr inclusive and be naturally aligned to byteWidth.",)"
    R"("type":"NumberU64"},"byteWidth":{"description":"Access width in bytes; must be a power of two.","type":)"
    R"("NumberU64"},"count":{"description":"Number of elements of byteWidth bytes at ascending addresses; must)"
    R"( be greater than 0. A model may transport them as bursts or singly.","type":"NumberU64"},"attrib":)"
    R"({"description":"Transaction attributes as name/value members that override the space's defaults (attrib)"
    R"( and attribDefaults of the space); a subset may be given, empty or absent means the defaults. An unknown)"
    R"( name gives E_unsupported_attribute_name, an unsupported value E_unsupported_attribute_value, an invalid)"
    R"( combination may give E_unsupported_attribute_combination.","type":"Map[String]Value","optional":true})";

std::string info(const std::string& description, const std::string& args, const std::string& errors,
                 const std::string& retDescription, const std::string& retType)
{
    return R"({"description":")" + description + R"(","args":{)" + kInstIdArg + args + R"(},"errors":[)" + errors +
        R"(],"retval":{"description":")" + retDescription + R"(","type":")" + retType + R"("}})";
}

const std::string kGetSpacesInfo =
    info("Get every memory space of the instance with its static information. An empty list means that no memory "
         "of the instance can be read or written.",
         "", R"("E_unknown_instance_id")", "The memory spaces in id order.", "MemorySpaceInfo[]");
const std::string kReadInfo = info(
    "Read the debug view of a memory space (peek, not a bus read). data is packed into NumberU64 words with the "
    "lowest address in the lowest bits; an element wider than 8 bytes takes byteWidth/8 words. An access that fails "
    "because of a valid but unsupported width records the element's address in error.",
    kAccessArgs, kAccessErrors,
    "The data read and an (address, code) pair for each element that failed.",
    "MemoryReadResult");
const std::string kWriteInfo =
    info("Write the debug view of a memory space (poke, not a bus write). data is packed as for memory_read. An "
         "access that fails because of a valid but unsupported width records the element's address in error.",
         std::string(kAccessArgs) +
             R"(,"data":{"description":"The elements packed into words, lowest address in the lowest bits.",)"
             R"("type":"NumberU64[]"})",
         kAccessErrors,
         "An (address, code) pair for each element that failed.",
         "MemoryWriteResult");
const std::string kTranslateInfo =
    info("Translate address of space spaceId into space outSpaceId, useful when the two spaces belong to different "
         "translation regimes such as virtual and physical memory.",
         R"(,"spaceId":{"description":"Memory space of address.","type":"NumberU64"},"address":{"description":)"
         R"("Address to translate.","type":"NumberU64"},"outSpaceId":{"description":"Memory space to translate)"
         R"( into.","type":"NumberU64"})",
         R"("E_unknown_instance_id","E_unknown_memory_space_id","E_address_out_of_range","E_unsupported_translation")",
         "The output address.", "MemoryAddressTranslationResult");
const std::string kTranslationsInfo =
    info("List translations that memory_translateAddress supports. The list need not hold all of them, but every "
         "listed one works.",
         "", R"("E_unknown_instance_id")", "The translations in the order added.",
         "MemorySupportedAddressTranslationResult[]");
const std::string kSidebandInfo =
    info("Get sideband information for one address. The attributes may or may not matter for the result.",
         R"(,"spaceId":{"description":"Memory space id.","type":"NumberU64"},"address":{"description":"The)"
         R"( address.","type":"NumberU64"},"attrib":{"description":"Transaction attributes, as for memory_read.",)"
         R"("type":"Map[String]Value","optional":true},"request":{"description":"Names of the result members)"
         R"( wanted (any subset; the target may fill more; unknown names are ignored). Absent: all supported)"
         R"( members.","type":"String[]","optional":true})",
         R"("E_unknown_instance_id","E_unknown_memory_space_id","E_address_out_of_range","E_unaligned_access",)"
         R"("E_unsupported_attribute_name","E_unsupported_attribute_value","E_unsupported_attribute_combination")",
         "The sideband members.", "Map[String]Value");

TarvoErrorCode emptySideband(void*, const MemorySpaceInfo&, uint64_t, const TarvoValueMap&,
                             const std::vector<std::string>&, TarvoValueMap&)
{
    return E_ok;
}

uint64_t readU64(TarvoReceivedRequest& request, const N& name)
{
    uint64_t v = 0;
    tarvo::impl::readMandatoryU64Argument(request, name, v);
    return v;
}

// The first attribute, in name order, that the space refuses.
void checkAttributes(const MemorySpaceInfo& space, const TarvoValueMap& attrib, const char* nameText,
                     const char* valueText)
{
    for (const auto& [name, value] : attrib) {
        const auto it = space.attrib.find(name);
        if (it == space.attrib.end())
            services::fail(E_unsupported_attribute_name, nameText);
        if (!attributeTypeMatches(value, it->second.type))
            services::fail(E_unsupported_attribute_value, valueText);
    }
}

void putU64Member(TarvoU64JsonWriter& w, TarvoU64JsonWriter::ObjectWriter& o, const N& name,
                  const std::vector<uint64_t>& v)
{
    w.putMemberName(name);
    w.putU64Array(v.data(), v.size());
    o.countMember();
}

} // namespace

uint64_t memoryDataWords(uint64_t byteWidth, uint64_t count)
{
    if (byteWidth != 0 && count > ~uint64_t{0} / byteWidth)
        return 0;
    const uint64_t bytes = byteWidth * count;
    const uint64_t words = bytes / 8 + (bytes % 8 != 0 ? 1 : 0);
    return words ? words : 1;
}

void readMandatoryU64ArrayMember(TarvoReceivedRequest& request, const U64JsonMemberName& name,
                                 std::vector<uint64_t>& out)
{
    TarvoU64JsonReader& r = tarvo_seek_argument(request, name);
    tarvo_with_argument_rule(name, [&] { r.readU64Array(out); });
}

void readOptionalValueMapMember(TarvoReceivedRequest& request, const U64JsonMemberName& name, TarvoValueMap& out)
{
    out.clear();
    if (!tarvo_find_argument(request, name))
        return;
    tarvo_with_argument_rule(name, [&] { request.reader.readObjectIntoMap(out); });
}

bool attributeTypeMatches(const TarvoValue& value, const std::string& typeName)
{
    switch (value.type) {
    case U64JSON_BOOLEAN:
        return typeName == "Boolean";
    case U64JSON_NUMBER_U64:
        return typeName == "NumberU64";
    case U64JSON_NUMBER_S64:
        return typeName == "NumberS64";
    case U64JSON_NUMBER_DOUBLE:
        return typeName == "NumberDouble";
    case U64JSON_STRING:
        return typeName == "String";
    case U64JSON_ARRAY:
        return typeName == "Array";
    case U64JSON_OBJECT:
        return typeName == "Object";
    default:
        return false;
    }
}

TarvoInstanceMemory::TarvoInstanceMemory(TarvoInstance* inst)
{
    defaultSidebandInfoDelegate.set(this, &emptySideband);
    if (inst)
        attachTo(inst);
}

void TarvoInstanceMemory::attachTo(TarvoInstance* inst)
{
    instance = inst;
    using S = TarvoInstanceMemory;
    TarvoFunctionDecoder& d = inst->functionDecoder;
    d.registerFunction(this, "memory_getMemorySpaces", &S::impl_memory_getMemorySpaces, kGetSpacesInfo, kClassName);
    d.registerFunction(this, "memory_read", &S::impl_memory_read, kReadInfo, kClassName);
    d.registerFunction(this, "memory_write", &S::impl_memory_write, kWriteInfo, kClassName);
    d.registerFunction(this, "memory_translateAddress", &S::impl_memory_translateAddress, kTranslateInfo, kClassName);
    d.registerFunction(this, "memory_getUsefulAddressTranslations", &S::impl_memory_getUsefulAddressTranslations,
                       kTranslationsInfo, kClassName);
    d.registerFunction(this, "memory_getSidebandInfo", &S::impl_memory_getSidebandInfo, kSidebandInfo, kClassName);
}

MemorySpaceEntry& TarvoInstanceMemory::addMemorySpace(const std::string& name)
{
    MemorySpaceEntry entry;
    entry.spaceId = spaces.size();
    entry.name = name;
    entry.readDelegate = defaultReadDelegate;
    entry.writeDelegate = defaultWriteDelegate;
    entry.sidebandInfoDelegate = defaultSidebandInfoDelegate;
    spaces.push_back(std::move(entry));
    return spaces.back();
}

AddressTranslationEntry& TarvoInstanceMemory::addAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId,
                                                                    const std::string& description)
{
    AddressTranslationEntry entry;
    entry.inSpaceId = inSpaceId;
    entry.outSpaceId = outSpaceId;
    entry.description = description;
    entry.translateDelegate = defaultTranslateDelegate;
    translations.push_back(std::move(entry));
    return translations.back();
}

void TarvoInstanceMemory::impl_memory_getMemorySpaces(TarvoReceivedRequest& request)
{
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto array = w.beginArray();
        for (const MemorySpaceEntry& space : spaces) {
            writeMemorySpaceInfo(w, space);
            array.element();
        }
    }
    services::sendResult(*instance, request);
}

TarvoErrorCode appendMemoryUnitErrors(std::vector<uint64_t>& error, uint64_t answerWords, uint64_t address,
                                      uint64_t byteWidth, uint64_t done, uint64_t count, TarvoErrorCode code)
{
    if (done >= count)
        return E_ok;
    const uint64_t bound = TarvoInstanceMemory::kMaxAccessBytes / 8;
    const uint64_t failed = count - done;
    const uint64_t held = answerWords + error.size();
    if (held > bound || failed > (bound - held) / 2)
        return E_data_size_error;
    error.reserve(error.size() + 2 * failed);
    for (uint64_t i = done; i < count; ++i) {
        error.push_back(address + i * byteWidth);
        error.push_back(static_cast<uint64_t>(code));
    }
    return E_ok;
}

namespace {

// Elements of an access (at most kMaxAccessBytes) that lie wholly or partly
// past the space's last address.
uint64_t elementsPastEnd(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth, uint64_t count)
{
    const uint64_t bytes = byteWidth * count;
    const uint64_t inside = space.maxAddr - address; // bytes after the first
    if (inside >= bytes - 1)
        return 0;
    const uint64_t past = bytes - 1 - inside;
    return (past + byteWidth - 1) / byteWidth;
}

} // namespace

void TarvoInstanceMemory::access(TarvoReceivedRequest& request, bool isWrite)
{
    const uint64_t spaceId = readU64(request, kSpaceId);
    if (spaceId >= spaces.size())
        services::fail(E_unknown_memory_space_id, "Unknown memory space id.");
    const MemorySpaceEntry& space = spaces[spaceId];
    const uint64_t address = readU64(request, kAddress);
    if (address < space.minAddr || address > space.maxAddr)
        services::fail(E_address_out_of_range,
                       isWrite ? "address should be within [minAddr...maxAddr]"
                               : "address must be within [minAddr...maxAddr]");
    const uint64_t byteWidth = readU64(request, kByteWidth);
    if (byteWidth == 0 || (byteWidth & (byteWidth - 1)) != 0)
        services::fail(E_data_size_error, isWrite ? "byteWidth should be power of 2" : "byteWidth must be power of 2");
    if (address % byteWidth != 0)
        services::fail(E_unaligned_access, "address must be naturally aligned");
    const uint64_t count = readU64(request, kCount);
    if (count == 0)
        services::fail(E_data_size_error, isWrite ? "Count should be non-zero" : "Count must be non-zero");
    TarvoValueMap attrib;
    readOptionalValueMapMember(request, kAttrib, attrib);
    checkAttributes(space, attrib, "Unsupported attribute name.", "Unsupported attribute value.");
    // The protocol sets no upper limit on count and leaves the size to the
    // delegate, which would size its data by the client's numbers: the bound
    // keeps a client from making it allocate without limit. Checked after every
    // check of the protocol, so their errors show first, and answered as a
    // delegate that refuses the size answers (E_data_size_error with the
    // access's failure text), so a client sees one answer for any size refused.
    const char* const failure = isWrite ? "Failed to write memory" : "Failed to read memory";
    if (count > kMaxAccessBytes / byteWidth)
        services::fail(E_data_size_error, failure);
    const uint64_t words = memoryDataWords(byteWidth, count);
    // The whole answer counts: the data of a read and a pair for each
    // element not done. The elements past the space's end are not done, so
    // an access whose answer would pass the bound with them is refused
    // before the delegate runs (a write would be done in part, then refused).
    const uint64_t dataWords = isWrite ? 0 : words;
    const uint64_t answerBound = kMaxAccessBytes / 8;
    if (elementsPastEnd(space, address, byteWidth, count) > (answerBound - dataWords) / 2)
        services::fail(E_data_size_error, failure);
    const auto answerFits = [&](const std::vector<uint64_t>& error) {
        return error.size() <= answerBound - dataWords;
    };
    if (isWrite) {
        std::vector<uint64_t> data;
        readMandatoryU64ArrayMember(request, kData, data);
        if (data.size() < words)
            services::fail(E_data_size_error, "data holds fewer words than byteWidth and count need");
        MemoryWriteResult result;
        services::check(space.writeDelegate(space, address, byteWidth, count, attrib, data.data(), result), failure);
        // The units listed were not written, the others were: the refusal
        // says so, or the peer would take them all for untouched.
        if (!answerFits(result.error))
            services::fail(E_data_size_error, std::string(failure) + ": " + std::to_string(result.error.size() / 2) +
                                                  " of the " + std::to_string(count) +
                                                  " units were not written, more than an answer lists; the others "
                                                  "were");
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto o = w.beginObject();
            if (!result.error.empty())
                putU64Member(w, o, kError, result.error);
        }
        services::sendResult(*instance, request);
        return;
    }
    MemoryReadResult result;
    services::check(space.readDelegate(space, address, byteWidth, count, attrib, result), failure);
    // Exactly the words the access covers, whatever the delegate left.
    result.data.resize(static_cast<size_t>(words));
    if (!answerFits(result.error))
        services::fail(E_data_size_error, failure);
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto o = w.beginObject();
        putU64Member(w, o, kData, result.data);
        if (!result.error.empty())
            putU64Member(w, o, kError, result.error);
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceMemory::impl_memory_read(TarvoReceivedRequest& request) { access(request, false); }

void TarvoInstanceMemory::impl_memory_write(TarvoReceivedRequest& request) { access(request, true); }

void TarvoInstanceMemory::impl_memory_translateAddress(TarvoReceivedRequest& request)
{
    const uint64_t spaceId = readU64(request, kSpaceId);
    const uint64_t outSpaceId = readU64(request, kOutSpaceId);
    if (spaceId >= spaces.size() || outSpaceId >= spaces.size())
        services::fail(E_unknown_memory_space_id, "Unknown memory space id.");
    const uint64_t address = readU64(request, kAddress);
    const MemorySpaceEntry& space = spaces[spaceId];
    if (address < space.minAddr || address > space.maxAddr)
        services::fail(E_address_out_of_range, "address should be within [minAddr...maxAddr]");
    const AddressTranslationEntry* entry = nullptr;
    for (const AddressTranslationEntry& t : translations) {
        if (t.inSpaceId == spaceId && t.outSpaceId == outSpaceId) {
            entry = &t;
            break;
        }
    }
    if (!entry)
        services::fail(E_unsupported_translation, "Unsupported translation.");
    MemoryAddressTranslationResult result;
    services::check(entry->translateDelegate(spaceId, address, outSpaceId, result), "Failed to translate address");
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto o = w.beginObject();
        putU64Member(w, o, kAddress, result.address);
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceMemory::impl_memory_getUsefulAddressTranslations(TarvoReceivedRequest& request)
{
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto array = w.beginArray();
        for (const AddressTranslationEntry& t : translations) {
            auto o = w.beginObject();
            o.member(kInSpaceId, t.inSpaceId);
            o.member(kOutSpaceId, t.outSpaceId);
            o.member(kDescription, t.description);
            o.end();
            array.element();
        }
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceMemory::impl_memory_getSidebandInfo(TarvoReceivedRequest& request)
{
    const uint64_t spaceId = readU64(request, kSpaceId);
    const uint64_t address = readU64(request, kAddress);
    TarvoValueMap attrib;
    readOptionalValueMapMember(request, kAttrib, attrib);
    std::vector<std::string> wanted;
    if (tarvo_find_argument(request, kRequest))
        tarvo_with_argument_rule(kRequest, [&] { readStringArray(request.reader, wanted); });
    if (spaceId >= spaces.size())
        services::fail(E_unknown_memory_space_id, "Unknown memory space id.");
    const MemorySpaceEntry& space = spaces[spaceId];
    if (address < space.minAddr || address > space.maxAddr)
        services::fail(E_address_out_of_range, "The address is out of range");
    checkAttributes(space, attrib, "Invalid attribute.", "Invalid attribute.");
    TarvoValueMap result;
    services::check(space.sidebandInfoDelegate(space, address, attrib, wanted, result), "Failed to get sideband info.");
    request.beginResponse().putValueMap(result);
    services::sendResult(*instance, request);
}

} // namespace tarvo::r0main
