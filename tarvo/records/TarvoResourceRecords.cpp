// Instance and resource records: decoding and encoding.
#include "tarvo/records/TarvoResourceRecords.h"

#include <functional>
#include <unordered_map>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kInstId = N::make("instId");
constexpr N kInstName = N::make("instName");
constexpr N kConnectionInfo = N::make("connectionInfo");
constexpr N kProperties = N::make("properties");
constexpr N kRscId = N::make("rscId");
constexpr N kName = N::make("name");
constexpr N kCname = N::make("cname");
constexpr N kDescription = N::make("description");
constexpr N kFormat = N::make("format");
constexpr N kBitWidth = N::make("bitWidth");
constexpr N kType = N::make("type");
constexpr N kEnums = N::make("enums");
constexpr N kRwMode = N::make("rwMode");
constexpr N kSubRscId = N::make("subRscId");
constexpr N kTags = N::make("tags");
constexpr N kParentRscId = N::make("parentRscId");
constexpr N kParameterInfo = N::make("parameterInfo");
constexpr N kRegisterInfo = N::make("registerInfo");
constexpr N kValue = N::make("value");
constexpr N kSymbol = N::make("symbol");
constexpr N kDefaultData = N::make("defaultData");
constexpr N kDefaultString = N::make("defaultString");
constexpr N kMin = N::make("min");
constexpr N kMax = N::make("max");
constexpr N kInitOnly = N::make("initOnly");
constexpr N kTopology = N::make("topology");
constexpr N kCanonicalRn = N::make("canonicalRn");
constexpr N kLsbOffset = N::make("lsbOffset");
constexpr N kWriteMask = N::make("writeMask");
constexpr N kResetData = N::make("resetData");
constexpr N kResetString = N::make("resetString");
constexpr N kAddressOffset = N::make("addressOffset");
constexpr N kBreakpointSupport = N::make("breakpointSupport");
constexpr N kResourceList = N::make("resourceList");
constexpr N kData = N::make("data");
constexpr N kStrings = N::make("strings");
constexpr N kUndefinedBits = N::make("undefinedBits");
constexpr N kError = N::make("error");

void putU64Array(TarvoU64JsonWriter& w, const std::vector<uint64_t>& v) { w.putU64Array(v.data(), v.size()); }

void memberArray(TarvoU64JsonWriter::ObjectWriter& o, const N& name, const std::vector<uint64_t>& v)
{
    o.writer->putMemberName(name);
    putU64Array(*o.writer, v);
    o.countMember();
}

void memberValueMap(TarvoU64JsonWriter::ObjectWriter& o, const N& name, const TarvoValueMap& m)
{
    o.writer->putMemberName(name);
    o.writer->putValueMap(m);
    o.countMember();
}

} // namespace

void readEnumElementInfo(ObjectReader& object, EnumElementInfo& info)
{
    bool found = false;
    tarvo_read_member(object, kValue, info.value);
    tarvo_read_optional_member(object, kSymbol, info.symbol, found, std::string());
    tarvo_read_optional_member(object, kDescription, info.description, found, std::string());
}

static void readEnumArray(TarvoU64JsonReader& reader, std::vector<EnumElementInfo>& out)
{
    tarvo_read_array(reader, out, [](TarvoU64JsonReader& r, EnumElementInfo& e) {
        ObjectReader element;
        r.openObject(element);
        readEnumElementInfo(element, e);
    });
}

void readOptionalEnumElements(ObjectReader& object, const U64JsonMemberName& name, std::vector<EnumElementInfo>& out,
                              bool& present, const std::vector<EnumElementInfo>& def)
{
    if (!object.reader->seekMember(object, name)) {
        out = def;
        present = false;
        return;
    }
    tarvo_with_member_context(name, [&] { readEnumArray(*object.reader, out); });
    present = true;
}

void tarvo_decode_instance_info(TarvoU64JsonReader& reader, InstanceInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_member(object, kInstId, info.instId);
    tarvo_read_member(object, kInstName, info.instName);
    tarvo_read_optional_member(object, kConnectionInfo, info.connectionInfo, found, std::string());
    tarvo_read_optional_member(object, kProperties, info.properties, found, TarvoValueMap());
}

void tarvo_decode_parameter_info(TarvoU64JsonReader& reader, ParameterInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_optional_member(object, kDefaultData, info.defaultData, found, {});
    tarvo_read_optional_member(object, kDefaultString, info.defaultString, found, std::string());
    tarvo_read_optional_member(object, kMin, info.min, found, {});
    tarvo_read_optional_member(object, kMax, info.max, found, {});
    tarvo_read_optional_member(object, kInitOnly, info.initOnly, found, false);
    tarvo_read_optional_member(object, kTopology, info.topology, found, false);
}

void tarvo_decode_register_info(TarvoU64JsonReader& reader, RegisterInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_optional_member(object, kCanonicalRn, info.canonicalRn, info.hasCanonicalRn, uint64_t{0});
    tarvo_read_optional_member(object, kLsbOffset, info.lsbOffset, found, kTarvoUnset);
    tarvo_read_optional_member(object, kWriteMask, info.writeMask, found, {});
    tarvo_read_optional_member(object, kResetData, info.resetData, found, {});
    tarvo_read_optional_member(object, kResetString, info.resetString, found, std::string());
    tarvo_read_optional_member(object, kAddressOffset, info.addressOffset, info.hasAddressOffset, uint64_t{0});
    tarvo_read_optional_member(object, kBreakpointSupport, info.breakpointSupport, found, std::string("?"));
}

void tarvo_decode_resource_info(TarvoU64JsonReader& reader, ResourceInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_optional_member(object, kRscId, info.rscId, found, kTarvoUnset);
    tarvo_read_member(object, kName, info.name);
    tarvo_read_member(object, kCname, info.cname);
    tarvo_read_optional_member(object, kDescription, info.description, found, std::string());
    tarvo_read_optional_member(object, kFormat, info.format, found, std::string());
    tarvo_read_member(object, kBitWidth, info.bitWidth);
    tarvo_read_optional_member(object, kType, info.type, found, std::string());
    readOptionalEnumElements(object, kEnums, info.enums, found, {});
    tarvo_read_optional_member(object, kRwMode, info.rwMode, found, std::string());
    tarvo_read_optional_member(object, kSubRscId, info.subRscId, found, kTarvoUnset);
    tarvo_read_optional_member(object, kTags, info.tags, found, TarvoValueMap());
    tarvo_read_optional_member(object, kParentRscId, info.parentRscId, found, kTarvoUnset);
    if (reader.seekMember(object, kParameterInfo)) {
        tarvo_with_member_context(kParameterInfo, [&] { tarvo_decode_parameter_info(reader, info.parameterInfo); });
        info.isParameter = true;
    } else {
        info.parameterInfo = ParameterInfo();
        info.isParameter = false;
    }
    if (reader.seekMember(object, kRegisterInfo)) {
        tarvo_with_member_context(kRegisterInfo, [&] { tarvo_decode_register_info(reader, info.registerInfo); });
        info.isRegister = true;
    } else {
        info.registerInfo = RegisterInfo();
        info.isRegister = false;
    }
}

void readStringArray(TarvoU64JsonReader& reader, std::vector<std::string>& out)
{
    tarvo_read_array(reader, out, [](TarvoU64JsonReader& r, std::string& s) { r.readString(s); });
}

void readResourceGroupInfo(TarvoU64JsonReader& reader, ResourceGroupInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_member(object, kName, info.name);
    tarvo_read_member(object, kCname, info.cname);
    tarvo_read_optional_member(object, kDescription, info.description, found, std::string());
    tarvo_read_member(object, kResourceList, info.rscIds);
}

void readResourceReadResult(TarvoU64JsonReader& reader, ResourceReadResult& result)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_member(object, kData, result.data);
    if (reader.seekMember(object, kStrings))
        tarvo_with_member_context(kStrings, [&] { readStringArray(reader, result.strings); });
    else
        result.strings.clear();
    tarvo_read_optional_member(object, kUndefinedBits, result.undefinedBits, found, {});
    tarvo_read_optional_member(object, kError, result.error, found, {});
}

void readResourceWriteResult(TarvoU64JsonReader& reader, ResourceWriteResult& result)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_optional_member(object, kError, result.error, found, {});
}

void writeEnumElementInfo(TarvoU64JsonWriter& writer, const EnumElementInfo& info)
{
    auto o = writer.beginObject();
    writer.putMemberName(kValue);
    writer.putValue(info.value);
    o.countMember();
    if (!info.symbol.empty())
        o.member(kSymbol, info.symbol);
    if (!info.description.empty())
        o.member(kDescription, info.description);
}

void writeEnumElements(TarvoU64JsonWriter& writer, const std::vector<EnumElementInfo>& enums)
{
    auto a = writer.beginArray();
    for (const EnumElementInfo& e : enums) {
        writeEnumElementInfo(writer, e);
        a.element();
    }
}

void writeStringArray(TarvoU64JsonWriter& writer, const std::vector<std::string>& strings)
{
    auto a = writer.beginArray();
    for (const std::string& s : strings) {
        writer.putString(s);
        a.element();
    }
}

void writeParameterInfo(TarvoU64JsonWriter& writer, const ParameterInfo& info)
{
    auto o = writer.beginObject();
    if (!info.defaultData.empty())
        memberArray(o, kDefaultData, info.defaultData);
    if (!info.defaultString.empty())
        o.member(kDefaultString, info.defaultString);
    if (!info.min.empty())
        memberArray(o, kMin, info.min);
    if (!info.max.empty())
        memberArray(o, kMax, info.max);
    if (info.initOnly)
        o.member(kInitOnly, true);
    if (info.topology)
        o.member(kTopology, true);
}

void writeRegisterInfo(TarvoU64JsonWriter& writer, const RegisterInfo& info)
{
    auto o = writer.beginObject();
    if (info.hasCanonicalRn)
        o.member(kCanonicalRn, info.canonicalRn);
    if (info.lsbOffset != kTarvoUnset)
        o.member(kLsbOffset, info.lsbOffset);
    if (!info.writeMask.empty())
        memberArray(o, kWriteMask, info.writeMask);
    if (!info.resetData.empty())
        memberArray(o, kResetData, info.resetData);
    if (!info.resetString.empty())
        o.member(kResetString, info.resetString);
    if (info.hasAddressOffset)
        o.member(kAddressOffset, info.addressOffset);
    o.member(kBreakpointSupport, info.breakpointSupport);
}

void writeResourceInfo(TarvoU64JsonWriter& writer, const ResourceInfo& info)
{
    auto o = writer.beginObject();
    if (!(info.isParameter && info.rscId == kTarvoUnset))
        o.member(kRscId, info.rscId);
    o.member(kName, info.name);
    o.member(kCname, info.cname);
    if (!info.description.empty())
        o.member(kDescription, info.description);
    if (!info.format.empty())
        o.member(kFormat, info.format);
    o.member(kBitWidth, info.bitWidth);
    if (!info.type.empty())
        o.member(kType, info.type);
    if (!info.enums.empty()) {
        writer.putMemberName(kEnums);
        writeEnumElements(writer, info.enums);
        o.countMember();
    }
    if (!info.rwMode.empty())
        o.member(kRwMode, info.rwMode);
    if (info.subRscId != kTarvoUnset)
        o.member(kSubRscId, info.subRscId);
    if (!info.tags.empty())
        memberValueMap(o, kTags, info.tags);
    if (info.parentRscId != kTarvoUnset)
        o.member(kParentRscId, info.parentRscId);
    if (info.isParameter) {
        writer.putMemberName(kParameterInfo);
        writeParameterInfo(writer, info.parameterInfo);
        o.countMember();
    }
    if (info.isRegister) {
        writer.putMemberName(kRegisterInfo);
        writeRegisterInfo(writer, info.registerInfo);
        o.countMember();
    }
}

void writeResourceGroupInfo(TarvoU64JsonWriter& writer, const ResourceGroupInfo& info)
{
    auto o = writer.beginObject();
    o.member(kName, info.name);
    o.member(kCname, info.cname);
    if (!info.description.empty())
        o.member(kDescription, info.description);
    memberArray(o, kResourceList, info.rscIds);
}

void writeResourceReadResult(TarvoU64JsonWriter& writer, const ResourceReadResult& result)
{
    auto o = writer.beginObject();
    memberArray(o, kData, result.data);
    if (!result.strings.empty()) {
        writer.putMemberName(kStrings);
        writeStringArray(writer, result.strings);
        o.countMember();
    }
    if (!result.undefinedBits.empty())
        memberArray(o, kUndefinedBits, result.undefinedBits);
    if (!result.error.empty())
        memberArray(o, kError, result.error);
}

void writeResourceWriteResult(TarvoU64JsonWriter& writer, const ResourceWriteResult& result)
{
    auto o = writer.beginObject();
    if (!result.error.empty())
        memberArray(o, kError, result.error);
}

void calcHierarchicalNames(std::vector<ResourceInfo>& list)
{
    std::unordered_map<uint64_t, size_t> byId;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].rscId == kTarvoUnset)
            continue;
        byId[list[i].rscId] = i;
        list[i].hierarchicalName = list[i].name;
        list[i].hierarchicalCname = list[i].cname;
    }
    std::vector<bool> visited(list.size(), false);
    // An explicit stack: a long chain of parents must not exhaust the call stack.
    for (size_t start = 0; start < list.size(); ++start) {
        std::vector<size_t> chain;
        size_t i = start;
        while (!visited[i]) {
            visited[i] = true;
            chain.push_back(i);
            const auto it = byId.find(list[i].parentRscId);
            if (it == byId.end())
                break;
            i = it->second;
        }
        // Innermost first, as a recursion over the parents would finish them.
        for (size_t k = chain.size(); k-- > 0;) {
            ResourceInfo& r = list[chain[k]];
            const auto it = byId.find(r.parentRscId);
            if (it == byId.end())
                continue;
            const ResourceInfo& parent = list[it->second];
            r.hierarchicalName = parent.hierarchicalName + "." + r.hierarchicalName;
            r.hierarchicalCname = parent.hierarchicalCname + "_" + r.hierarchicalCname;
        }
    }
}

std::string resourceGroupQualifiedName(const ResourceInfo& resource)
{
    return resource.groupName + "." + (resource.hierarchicalName.empty() ? resource.name : resource.hierarchicalName);
}

void useHierarchicalNames(std::vector<ResourceInfo>& list)
{
    calcHierarchicalNames(list);
    for (ResourceInfo& r : list) {
        r.name = r.hierarchicalName;
        r.cname = r.hierarchicalCname;
    }
}

} // namespace tarvo::r0main

namespace tarvo::impl {

void writeInstanceInfo(tarvo::r0main::TarvoU64JsonWriter& writer, const tarvo::r0main::InstanceInfo& info)
{
    using namespace tarvo::r0main;
    auto o = writer.beginObject();
    o.member(kInstId, info.instId);
    o.member(kInstName, info.instName);
    o.member(kConnectionInfo, info.connectionInfo);
    if (!info.properties.empty())
        memberValueMap(o, kProperties, info.properties);
}

} // namespace tarvo::impl
