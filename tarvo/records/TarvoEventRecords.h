// Event records: sources, fields, attributes, streams, buffers and buffered events.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvo::r0main {

// One option, argument or return value description.
struct PYX_EXPORT AttributeInfo {
    std::string type;
    std::string description;
    std::vector<EnumElementInfo> enums;
    bool optional = false;
    TarvoValue defval; // Null: not written
};
using ArgumentInfo = AttributeInfo;
using AttributeMap = std::map<std::string, AttributeInfo>;

struct PYX_EXPORT EventFieldInfo {
    std::string name;
    std::string type;
    uint64_t size = 0;
    std::string description;
    std::vector<EnumElementInfo> enums;
};
using EventSourceFieldInfo = EventFieldInfo;

struct PYX_EXPORT EventSourceInfo {
    std::string name;
    std::string description;
    std::string format;
    std::vector<EventFieldInfo> fields;
    bool counter = false;
    bool hasSideEffects = false;
    uint64_t evSrcId = kTarvoUnset;
    bool isHidden = false; // never on the wire
    AttributeMap options;
    InstanceInfo sourceInstanceInfo; // never on the wire

    // Appends a field without enumeration elements and returns it.
    EventFieldInfo& addField(const std::string& fieldName, const std::string& fieldType, uint64_t sizeInBytes,
                             const std::string& fieldDescription);
};

struct PYX_EXPORT EventData {
    TarvoValueMap fields;
    bool hasFields = true; // an event without fields is written without the member
    uint64_t time = 0;
    uint64_t esInfoId = kTarvoUnset;
};

struct PYX_EXPORT EventCounterMode {
    bool overflowReload = false;
    bool overflowDisableTrace = false;
    bool overflowStopSim = false;
    bool overflowTrace = false;
    bool nonOverflowTrace = false;
};

struct PYX_EXPORT EventStreamInfo {
    uint64_t sInstId = kTarvoUnset;
    uint64_t evSrcId = kTarvoUnset;
    std::string evSrcName;
    std::vector<std::string> fields;
    bool hasFields = false;
    TarvoValueMap options;
    bool disable = false;
    bool counter = false;
    EventCounterMode counterMode;
    bool hasCounterMode = false;
    std::string ecFunc;
    uint64_t ecInstId = kTarvoUnset;
    uint64_t startVal = 0;
    bool stop = false;
    bool syncEc = false;
    uint64_t esId = kTarvoUnset;
    EventSourceInfo sourceInfo; // never on the wire
};

struct PYX_EXPORT EventBufferInfo {
    uint64_t evBufId = kTarvoUnset;
    std::vector<EventStreamInfo> eventStreamInfos;
    // The size taken, when the bufferSize asked for was above the most a
    // buffer holds; written only then (all-ones otherwise).
    uint64_t bufferSize = kTarvoUnset;
};

PYX_EXPORT void readEventSourceInfo(TarvoU64JsonReader& reader, EventSourceInfo& info);
PYX_EXPORT void readEventFieldInfo(ObjectReader& object, EventFieldInfo& info);
PYX_EXPORT void readAttributeInfo(ObjectReader& object, AttributeInfo& info);
PYX_EXPORT void readOptionalAttributeMap(ObjectReader& object, const U64JsonMemberName& name, AttributeMap& out,
                                         bool& present, const AttributeMap& def);
PYX_EXPORT void readEventData(TarvoU64JsonReader& reader, EventData& data);
PYX_EXPORT void readEventCounterMode(TarvoU64JsonReader& reader, EventCounterMode& mode);
PYX_EXPORT void readEventStreamInfo(TarvoU64JsonReader& reader, EventStreamInfo& info);
PYX_EXPORT void readEventBufferInfo(TarvoU64JsonReader& reader, EventBufferInfo& info);

PYX_EXPORT void writeEventSourceInfo(TarvoU64JsonWriter& writer, const EventSourceInfo& info);
PYX_EXPORT void writeEventFieldInfo(TarvoU64JsonWriter& writer, const EventFieldInfo& info);
PYX_EXPORT void writeAttributeInfo(TarvoU64JsonWriter& writer, const AttributeInfo& info);
PYX_EXPORT void writeAttributeMap(TarvoU64JsonWriter& writer, const AttributeMap& map);
PYX_EXPORT void writeEventData(TarvoU64JsonWriter& writer, const EventData& data);
PYX_EXPORT void writeEventCounterMode(TarvoU64JsonWriter& writer, const EventCounterMode& mode);
PYX_EXPORT void writeEventStreamInfo(TarvoU64JsonWriter& writer, const EventStreamInfo& info);
PYX_EXPORT void writeEventBufferInfo(TarvoU64JsonWriter& writer, const EventBufferInfo& info);
inline void writeEventSourceFieldInfo(TarvoU64JsonWriter& writer, const EventFieldInfo& info)
{
    writeEventFieldInfo(writer, info);
}
inline void writeArgumentInfo(TarvoU64JsonWriter& writer, const AttributeInfo& info)
{
    writeAttributeInfo(writer, info);
}
// Appends the name and the value as NumberU64 and counts the member.
PYX_EXPORT void writeU64Member(TarvoU64JsonWriter::ObjectWriter& object, const U64JsonMemberName& name, uint64_t value);

} // namespace tarvo::r0main
