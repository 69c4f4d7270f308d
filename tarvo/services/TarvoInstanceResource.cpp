// The resource service: resource and group bookkeeping and the resource_*
// handlers, which route values to and from the resources' delegates.
#include "tarvo/services/TarvoInstanceResource.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemberReaders.h"

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kRscId = N::make("rscId");
constexpr N kGroup = N::make("group");
constexpr N kName = N::make("name");
constexpr N kRscIds = N::make("rscIds");
constexpr N kData = N::make("data");
constexpr N kStrings = N::make("strings");

const char* const kClassName = "TarvoInstanceResource";

const char* const kGetListInfo =
    R"({"description":"Get the static aspects of all resources of an instance, of the resources of one resource)"
    R"( group, or of one resource. Hidden resources are not listed.","args":{"instId":{"description":"Opaque)"
    R"( number uniquely identifying the instance.","type":"NumberU64"},"group":{"description":"If present, only)"
    R"( the resources of this resource group are returned.","optional":true,"type":"String"},"rscId":)"
    R"({"description":"If present, only the resource with this id is returned.","optional":true,"type":)"
    R"("NumberU64"}},"errors":["E_unknown_instance_id","E_unknown_resource_id","E_unknown_resource_group"],)"
    R"("retval":{"description":"Static information of the selected resources.","type":"ResourceInfo[]"}})";

const char* const kGetGroupsInfo =
    R"({"description":"Get the name, the description and the resource ids of every resource group of an)"
    R"( instance.","args":{"instId":{"description":"Opaque number uniquely identifying the instance.","type":)"
    R"("NumberU64"}},"errors":["E_unknown_instance_id"],"retval":{"description":"One entry per resource group)"
    R"( in creation order.","type":"ResourceGroupInfo[]"}})";

const char* const kGetResourceInfoInfo =
    R"({"description":"Get the static information of one resource by its name within a resource group.",)"
    R"("args":{"instId":{"description":"Opaque number uniquely identifying the instance.","type":"NumberU64"},)"
    R"("name":{"description":"Name of the resource.","type":"String"},"group":{"description":"Name of the)"
    R"( resource group that holds the resource.","type":"String"}},"errors":["E_unknown_resource_group",)"
    R"("E_unknown_resource_name"],"retval":{"description":"Static information of the resource.","type":)"
    R"("ResourceInfo"}})";

const char* const kReadInfo =
    R"({"description":"Peek the values of a list of resources. Ids may repeat; an empty list is valid. Numeric)"
    R"( values occupy (bitWidth + 63) / 64 words each in data, strings one entry each in strings. Failed reads)"
    R"( are reported per resource in error.","args":{"instId":{"description":"Opaque number uniquely)"
    R"( identifying the instance.","type":"NumberU64"},"rscIds":{"description":"Ids of the resources to read,)"
    R"( in the order of the values returned.","type":"NumberU64[]"}},"errors":["E_unknown_instance_id",)"
    R"("E_unknown_resource_id"],"retval":{"description":"The values read.","type":"ResourceReadResult"}})";

const char* const kWriteInfo =
    R"({"description":"Poke values into a list of resources. Numeric values take (bitWidth + 63) / 64 words)"
    R"( each from data, string resources one entry each from strings; noValue resources take nothing. Failed)"
    R"( writes are reported per resource in error.","args":{"instId":{"description":"Opaque number uniquely)"
    R"( identifying the instance.","type":"NumberU64"},"rscIds":{"description":"Ids of the resources to)"
    R"( write.","type":"NumberU64[]"},"data":{"description":"The words of the numeric values, in the order of)"
    R"( rscIds.","type":"NumberU64[]"},"strings":{"description":"The values of the string resources, in the)"
    R"( order of rscIds.","optional":true,"type":"String[]"}},"errors":["E_unknown_instance_id",)"
    R"("E_unknown_resource_id","E_data_size_error"],"retval":{"description":"Errors of single resources, if)"
    R"( any.","type":"ResourceWriteResult"}})";

[[noreturn]] void fail(TarvoErrorCode code, const char* message) { throw TarvoErrorExceptionString(code, message, {}); }

void readMandatoryU64Array(TarvoReceivedRequest& request, const N& name, std::vector<uint64_t>& out)
{
    TarvoU64JsonReader& r = tarvo_seek_argument(request, name);
    tarvo_with_argument_rule(name, [&] { r.readU64Array(out); });
}

// Any decoding error of the strings argument is a type mismatch naming it.
void readOptionalStrings(TarvoReceivedRequest& request, std::vector<std::string>& out)
{
    if (!tarvo_find_argument(request, kStrings))
        return;
    try {
        readStringArray(request.reader, out);
    } catch (TarvoErrorExceptionString& e) {
        e.errorCode = E_argument_type_mismatch;
        e.setMemberContext(kStrings);
        throw;
    }
}

} // namespace

TarvoErrorCode defaultResourceReadFunction(void*, const ResourceInfo&, ResourceReadResult&)
{
    return E_not_implemented;
}

TarvoErrorCode defaultResourceWriteFunction(void*, const ResourceInfo&, const ResourceWriteValue&)
{
    return E_not_implemented;
}

TarvoInstanceResource::TarvoInstanceResource(TarvoInstance* inst) : log("unattached TarvoInstanceResource")
{
    if (inst)
        attachTo(inst);
}

void TarvoInstanceResource::attachTo(TarvoInstance* inst)
{
    instance = inst;
    log.name = inst->getInstName();
    TarvoFunctionDecoder& d = inst->functionDecoder;
    d.registerFunction(this, "resource_getList", &TarvoInstanceResource::impl_resource_getList, kGetListInfo,
                       kClassName);
    d.registerFunction(this, "resource_getListOfResourceGroups",
                       &TarvoInstanceResource::impl_resource_getListOfResourceGroups, kGetGroupsInfo, kClassName);
    d.registerFunction(this, "resource_getResourceInfo", &TarvoInstanceResource::impl_resource_getResourceInfo,
                       kGetResourceInfoInfo, kClassName);
    d.registerFunction(this, "resource_read", &TarvoInstanceResource::impl_resource_read, kReadInfo, kClassName);
    d.registerFunction(this, "resource_write", &TarvoInstanceResource::impl_resource_write, kWriteInfo, kClassName);
}

void TarvoInstanceResource::beginResourceGroup(const std::string& name, const std::string& description,
                                               uint64_t startSubRscId, const std::string& cname)
{
    const auto it = groupByName.find(name);
    if (it != groupByName.end()) {
        currentGroup = it->second;
    } else {
        ResourceGroupInfo group;
        group.name = name;
        group.description = description;
        group.cname = cname.empty() ? tarvo_string_toIdentifier(name) : cname;
        groups.push_back(std::move(group));
        currentGroup = groups.size() - 1;
        groupByName[name] = currentGroup;
    }
    nextSubRscId = startSubRscId;
}

ResourceEntry& TarvoInstanceResource::addResource(const std::string& type, const std::string& name,
                                                  const std::string& description)
{
    if (currentGroup == kNoGroup)
        throw TarvoInternalError("Please call TarvoInstanceResource::beginResourceGroup() before calling "
                                 "addResource(). All resources must be in (at least one) resource group.");
    ResourceEntry entry;
    entry.rscId = resources.size();
    entry.name = name;
    entry.cname = tarvo_string_toIdentifier(name);
    entry.description = description;
    entry.type = type;
    entry.subRscId = nextSubRscId;
    // Reserve first so that a failed growth leaves both lists as they were.
    groups[currentGroup].rscIds.reserve(groups[currentGroup].rscIds.size() + 1);
    resources.push_back(std::move(entry));
    groups[currentGroup].rscIds.push_back(resources.back().rscId);
    if (nextSubRscId != kTarvoUnset)
        ++nextSubRscId;
    return resources.back();
}

void TarvoInstanceResource::setTag(uint64_t rscId, const std::string& tagName)
{
    ResourceEntry* entry = getResource(rscId);
    if (entry)
        entry->tags[tagName] = TarvoValue::makeBool(true);
}

ResourceEntry* TarvoInstanceResource::getResource(uint64_t rscId)
{
    return rscId < resources.size() ? &resources[rscId] : nullptr;
}

void TarvoInstanceResource::sendResult(TarvoReceivedRequest& request)
{
    request.finishResponse();
    instance->functionDecoder.sendResponse(request, request.response.begin);
}

void TarvoInstanceResource::impl_resource_getList(TarvoReceivedRequest& request)
{
    uint64_t rscId = kTarvoUnset;
    std::string group;
    const bool hasRscId = tarvo_read_optional_argument(request, kRscId, rscId);
    const bool hasGroup = readOptionalStringArgument(request, kGroup, group);
    if (hasRscId && rscId >= resources.size())
        fail(E_unknown_resource_id, "Unknown resource id.");
    size_t groupIndex = kNoGroup;
    if (hasGroup) {
        const auto it = groupByName.find(group);
        if (it == groupByName.end())
            fail(E_unknown_resource_group, "Unknown resource group.");
        groupIndex = it->second;
    }
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto array = w.beginArray();
        const auto put = [&](uint64_t id) {
            if (resources[id].isHidden)
                return;
            writeResourceInfo(w, resources[id]);
            array.element();
        };
        if (hasGroup) {
            for (uint64_t id : groups[groupIndex].rscIds)
                if (!hasRscId || id == rscId)
                    put(id);
        } else if (hasRscId) {
            put(rscId);
        } else {
            for (uint64_t id = 0; id < resources.size(); ++id)
                put(id);
        }
    }
    sendResult(request);
}

void TarvoInstanceResource::impl_resource_getListOfResourceGroups(TarvoReceivedRequest& request)
{
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto array = w.beginArray();
        for (const ResourceGroupInfo& group : groups) {
            ResourceGroupInfo shown = group;
            shown.rscIds.clear();
            for (uint64_t id : group.rscIds)
                if (id < resources.size() && !resources[id].isHidden)
                    shown.rscIds.push_back(id);
            writeResourceGroupInfo(w, shown);
            array.element();
        }
    }
    sendResult(request);
}

void TarvoInstanceResource::impl_resource_getResourceInfo(TarvoReceivedRequest& request)
{
    std::string name;
    std::string group;
    tarvo::impl::readMandatoryStringArgument(request, kName, name);
    tarvo::impl::readMandatoryStringArgument(request, kGroup, group);
    const auto it = groupByName.find(group);
    if (it == groupByName.end())
        fail(E_unknown_resource_group, "Unknown resource group.");
    const ResourceEntry* match = nullptr;
    for (uint64_t id : groups[it->second].rscIds)
        if (id < resources.size() && resources[id].name == name)
            match = &resources[id];
    if (!match)
        fail(E_unknown_resource_name, "Unknown resource name.");
    TarvoU64JsonWriter& w = request.beginResponse();
    writeResourceInfo(w, *match);
    sendResult(request);
}

void TarvoInstanceResource::impl_resource_read(TarvoReceivedRequest& request)
{
    std::vector<uint64_t> rscIds;
    readMandatoryU64Array(request, kRscIds, rscIds);
    ResourceReadResult result;
    for (uint64_t id : rscIds) {
        if (id >= resources.size())
            fail(E_unknown_resource_id, "Unknown resource id.");
        const ResourceEntry& entry = resources[id];
        const size_t d = result.data.size();
        const size_t s = result.strings.size();
        const size_t u = result.undefinedBits.size();
        const bool isString = entry.type == "string";
        const TarvoErrorCode code = entry.readDelegate(entry, result);
        if (code != E_ok) {
            result.error.push_back(id);
            result.error.push_back(static_cast<uint64_t>(static_cast<int64_t>(code)));
            result.data.resize(d);
            result.strings.resize(s);
            result.undefinedBits.resize(u);
        }
        // Each resource keeps exactly its own slots, so the positions of the
        // resources after it never shift, whatever the delegate appended:
        // fixing only the resource's own list (strings for a string resource,
        // data for the others) would keep words a string delegate appended,
        // or a string a numeric one did, and move every later value.
        if (isString) {
            result.strings.resize(s + 1);
            result.data.resize(d);
            result.undefinedBits.resize(u);
            continue;
        }
        result.strings.resize(s);
        const size_t words = d + static_cast<size_t>(resourceWordCount(entry.bitWidth));
        result.data.resize(words);
        if (!result.undefinedBits.empty() && result.undefinedBits.size() != words) {
            if (u == 0)
                result.undefinedBits.insert(result.undefinedBits.begin(), d, 0);
            result.undefinedBits.resize(words);
        }
    }
    TarvoU64JsonWriter& w = request.beginResponse();
    writeResourceReadResult(w, result);
    sendResult(request);
}

void TarvoInstanceResource::impl_resource_write(TarvoReceivedRequest& request)
{
    std::vector<uint64_t> rscIds;
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    readMandatoryU64Array(request, kRscIds, rscIds);
    readMandatoryU64Array(request, kData, data);
    readOptionalStrings(request, strings);
    // Each value is written as it is reached: a request that stops at a bad
    // id or a short list keeps the writes before it.
    ResourceWriteResult result;
    size_t wordCursor = 0;
    size_t stringCursor = 0;
    for (uint64_t id : rscIds) {
        if (id >= resources.size())
            fail(E_unknown_resource_id, "Unknown resource id.");
        const ResourceEntry& entry = resources[id];
        ResourceWriteValue value;
        if (entry.type == "string") {
            if (stringCursor >= strings.size())
                fail(E_data_size_error, "Not enough strings for specified resources.");
            value.str = &strings[stringCursor];
        } else if (entry.type != "noValue") {
            if (resourceWordCount(entry.bitWidth) > data.size() - wordCursor)
                fail(E_data_size_error, "Not enough data for specified resources.");
            value.data = data.data() + wordCursor;
        }
        const TarvoErrorCode code = entry.writeDelegate(entry, value);
        if (code != E_ok) {
            result.error.push_back(entry.rscId);
            result.error.push_back(static_cast<uint64_t>(static_cast<int64_t>(code)));
        }
        if (entry.type == "string") {
            ++stringCursor;
        } else {
            // A noValue resource still steps over its words, as a numeric one would.
            const uint64_t words = resourceWordCount(entry.bitWidth);
            wordCursor = words > data.size() - wordCursor ? data.size() : wordCursor + static_cast<size_t>(words);
        }
    }
    TarvoU64JsonWriter& w = request.beginResponse();
    writeResourceWriteResult(w, result);
    sendResult(request);
}

} // namespace tarvo::r0main
