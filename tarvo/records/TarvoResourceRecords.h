// Instance and resource records with their U64JSON readers and writers.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvo::r0main {

inline constexpr uint64_t kTarvoUnset = ~uint64_t{0};

struct PYX_EXPORT InstanceInfo {
    uint64_t instId = 0;
    std::string instName;
    std::string connectionInfo;
    TarvoValueMap properties;
};

struct PYX_EXPORT EnumElementInfo {
    TarvoValue value;
    std::string symbol;
    std::string description;
};

struct PYX_EXPORT ParameterInfo {
    std::vector<uint64_t> defaultData;
    std::string defaultString;
    std::vector<uint64_t> min;
    std::vector<uint64_t> max;
    bool initOnly = false;
    bool topology = false;
};

struct PYX_EXPORT RegisterInfo {
    uint64_t canonicalRn = 0;
    bool hasCanonicalRn = false;
    uint64_t lsbOffset = kTarvoUnset;
    std::vector<uint64_t> writeMask;
    std::vector<uint64_t> resetData;
    std::string resetString;
    uint64_t addressOffset = 0;
    bool hasAddressOffset = false;
    std::string breakpointSupport = "?";
};

struct PYX_EXPORT ResourceInfo {
    uint64_t rscId = kTarvoUnset;
    std::string name;
    std::string cname;
    std::string description;
    std::string format;
    uint64_t bitWidth = 0;
    std::string type;
    std::vector<EnumElementInfo> enums;
    std::string rwMode;
    uint64_t subRscId = kTarvoUnset;
    TarvoValueMap tags;
    uint64_t parentRscId = kTarvoUnset;
    bool isParameter = false;
    bool isHidden = false; // never on the wire
    ParameterInfo parameterInfo;
    bool isRegister = false;
    RegisterInfo registerInfo;
    // Client-side names, never on the wire.
    std::string hierarchicalName;
    std::string hierarchicalCname;
    std::string groupName;
};

struct PYX_EXPORT ResourceGroupInfo {
    std::string name;
    std::string cname;
    std::string description;
    std::vector<uint64_t> rscIds; // "resourceList"
};

struct PYX_EXPORT ResourceReadResult {
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    std::vector<uint64_t> undefinedBits;
    std::vector<uint64_t> error; // pairs rscId, code
};

struct PYX_EXPORT ResourceWriteResult {
    std::vector<uint64_t> error; // pairs rscId, code
};

// What a write delegate gets; never on the wire. Both pointers point into the
// request being handled and are valid only during the delegate call.
struct PYX_EXPORT ResourceWriteValue {
    const uint64_t* data = nullptr; // (bitWidth + 63) / 64 words; null for "string" and "noValue"
    const std::string* str = nullptr; // only for a "string" resource
};

// Decoders: the reader is at the Object and is left after it, also on error.
PYX_EXPORT void tarvo_decode_instance_info(TarvoU64JsonReader& reader, InstanceInfo& info);
PYX_EXPORT void tarvo_decode_resource_info(TarvoU64JsonReader& reader, ResourceInfo& info);
PYX_EXPORT void tarvo_decode_parameter_info(TarvoU64JsonReader& reader, ParameterInfo& info);
PYX_EXPORT void tarvo_decode_register_info(TarvoU64JsonReader& reader, RegisterInfo& info);
PYX_EXPORT void readEnumElementInfo(ObjectReader& object, EnumElementInfo& info);
PYX_EXPORT void readOptionalEnumElements(ObjectReader& object, const U64JsonMemberName& name,
                                         std::vector<EnumElementInfo>& out, bool& present,
                                         const std::vector<EnumElementInfo>& def);
PYX_EXPORT void readResourceGroupInfo(TarvoU64JsonReader& reader, ResourceGroupInfo& info);
PYX_EXPORT void readResourceReadResult(TarvoU64JsonReader& reader, ResourceReadResult& result);
PYX_EXPORT void readResourceWriteResult(TarvoU64JsonReader& reader, ResourceWriteResult& result);
// An Array of Strings into out, resized to the element count.
PYX_EXPORT void readStringArray(TarvoU64JsonReader& reader, std::vector<std::string>& out);

// Writers append one Object, leaving out the members that hold their defaults.
PYX_EXPORT void writeResourceInfo(TarvoU64JsonWriter& writer, const ResourceInfo& info);
PYX_EXPORT void writeParameterInfo(TarvoU64JsonWriter& writer, const ParameterInfo& info);
PYX_EXPORT void writeRegisterInfo(TarvoU64JsonWriter& writer, const RegisterInfo& info);
PYX_EXPORT void writeEnumElementInfo(TarvoU64JsonWriter& writer, const EnumElementInfo& info);
PYX_EXPORT void writeEnumElements(TarvoU64JsonWriter& writer, const std::vector<EnumElementInfo>& enums);
PYX_EXPORT void writeResourceGroupInfo(TarvoU64JsonWriter& writer, const ResourceGroupInfo& info);
PYX_EXPORT void writeResourceReadResult(TarvoU64JsonWriter& writer, const ResourceReadResult& result);
PYX_EXPORT void writeResourceWriteResult(TarvoU64JsonWriter& writer, const ResourceWriteResult& result);
PYX_EXPORT void writeStringArray(TarvoU64JsonWriter& writer, const std::vector<std::string>& strings);

// Client side: the hierarchical names over a list, following parentRscId;
// cycles of parents end after one pass each.
PYX_EXPORT void calcHierarchicalNames(std::vector<ResourceInfo>& list);
PYX_EXPORT void useHierarchicalNames(std::vector<ResourceInfo>& list);
// groupName, ".", then hierarchicalName, or name when that is empty.
PYX_EXPORT std::string resourceGroupQualifiedName(const ResourceInfo& resource);

} // namespace tarvo::r0main

namespace tarvo::impl {
// One InstanceInfo Object; "properties" only when there are any.
PYX_EXPORT void writeInstanceInfo(tarvo::r0main::TarvoU64JsonWriter& writer, const tarvo::r0main::InstanceInfo& info);
} // namespace tarvo::impl
