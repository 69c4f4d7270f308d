// Event records: decoding and encoding.
#include "tarvo/records/TarvoEventRecords.h"

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kName = N::make("name");
constexpr N kType = N::make("type");
constexpr N kSize = N::make("size");
constexpr N kDescription = N::make("description");
constexpr N kEnums = N::make("enums");
constexpr N kOptional = N::make("optional");
constexpr N kDefval = N::make("defval");
constexpr N kFields = N::make("fields");
constexpr N kEvSrcId = N::make("evSrcId");
constexpr N kFormat = N::make("format");
constexpr N kCounter = N::make("counter");
constexpr N kHasSideEffects = N::make("hasSideEffects");
constexpr N kOptions = N::make("options");
constexpr N kTime = N::make("time");
constexpr N kEsInfoId = N::make("esInfoId");
constexpr N kOverflowReload = N::make("overflowReload");
constexpr N kOverflowDisableTrace = N::make("overflowDisableTrace");
constexpr N kOverflowStopSim = N::make("overflowStopSim");
constexpr N kOverflowTrace = N::make("overflowTrace");
constexpr N kNonOverflowTrace = N::make("nonOverflowTrace");
constexpr N kSInstId = N::make("sInstId");
constexpr N kEvSrcName = N::make("evSrcName");
constexpr N kDisable = N::make("disable");
constexpr N kCounterMode = N::make("counterMode");
constexpr N kEcFunc = N::make("ecFunc");
constexpr N kEcInstId = N::make("ecInstId");
constexpr N kStartVal = N::make("startVal");
constexpr N kStop = N::make("stop");
constexpr N kSyncEc = N::make("syncEc");
constexpr N kEsId = N::make("esId");
constexpr N kEvBufId = N::make("evBufId");
constexpr N kEventStreamInfos = N::make("eventStreamInfos");
constexpr N kBufferSize = N::make("bufferSize");

void readAttributeMapValue(TarvoU64JsonReader& reader, AttributeMap& out)
{
    ObjectReader object;
    reader.openObject(object);
    out.clear();
    std::string key;
    while (reader.pos < object.objectEnd) {
        reader.readString(key, true);
        AttributeInfo info;
        ObjectReader entry;
        reader.openObject(entry);
        readAttributeInfo(entry, info);
        entry.close();
        out[key] = std::move(info);
    }
}

void memberBoolIfTrue(TarvoU64JsonWriter::ObjectWriter& o, const N& name, bool value)
{
    if (value)
        o.member(name, true);
}

} // namespace

EventFieldInfo& EventSourceInfo::addField(const std::string& fieldName, const std::string& fieldType,
                                          uint64_t sizeInBytes, const std::string& fieldDescription)
{
    fields.push_back(EventFieldInfo{fieldName, fieldType, sizeInBytes, fieldDescription, {}});
    return fields.back();
}

void readAttributeInfo(ObjectReader& object, AttributeInfo& info)
{
    bool found = false;
    tarvo_read_member(object, kType, info.type);
    tarvo_read_optional_member(object, kDescription, info.description, found, std::string());
    readOptionalEnumElements(object, kEnums, info.enums, found, {});
    tarvo_read_optional_member(object, kOptional, info.optional, found, false);
    tarvo_read_optional_member(object, kDefval, info.defval, found, TarvoValue());
}

void readOptionalAttributeMap(ObjectReader& object, const U64JsonMemberName& name, AttributeMap& out, bool& present,
                              const AttributeMap& def)
{
    if (!object.reader->seekMember(object, name)) {
        out = def;
        present = false;
        return;
    }
    tarvo_with_member_context(name, [&] { readAttributeMapValue(*object.reader, out); });
    present = true;
}

void readEventFieldInfo(ObjectReader& object, EventFieldInfo& info)
{
    bool found = false;
    tarvo_read_member(object, kName, info.name);
    tarvo_read_member(object, kType, info.type);
    tarvo_read_member(object, kSize, info.size);
    tarvo_read_optional_member(object, kDescription, info.description, found, std::string());
    readOptionalEnumElements(object, kEnums, info.enums, found, {});
}

void readEventSourceInfo(TarvoU64JsonReader& reader, EventSourceInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_member(object, kName, info.name);
    if (!reader.seekMember(object, kFields))
        throw TarvoErrorUnknownMember(kFields);
    tarvo_with_member_context(kFields, [&] {
        tarvo_read_array(reader, info.fields, [](TarvoU64JsonReader& r, EventFieldInfo& f) {
            ObjectReader element;
            r.openObject(element);
            readEventFieldInfo(element, f);
        });
    });
    tarvo_read_member(object, kEvSrcId, info.evSrcId);
    tarvo_read_optional_member(object, kDescription, info.description, found, std::string());
    tarvo_read_optional_member(object, kFormat, info.format, found, std::string());
    tarvo_read_optional_member(object, kCounter, info.counter, found, false);
    tarvo_read_optional_member(object, kHasSideEffects, info.hasSideEffects, found, false);
    readOptionalAttributeMap(object, kOptions, info.options, found, {});
}

void readEventData(TarvoU64JsonReader& reader, EventData& data)
{
    ObjectReader object;
    reader.openObject(object);
    // The event buffer writes "fields" only for an event that had fields:
    // read as optional, every event a buffer delivers decodes (hasFields
    // tells the two apart).
    tarvo_read_optional_member(object, kFields, data.fields, data.hasFields, TarvoValueMap());
    tarvo_read_member(object, kTime, data.time);
    tarvo_read_member(object, kEsInfoId, data.esInfoId);
}

void readEventCounterMode(TarvoU64JsonReader& reader, EventCounterMode& mode)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_optional_member(object, kOverflowReload, mode.overflowReload, found, false);
    tarvo_read_optional_member(object, kOverflowDisableTrace, mode.overflowDisableTrace, found, false);
    tarvo_read_optional_member(object, kOverflowStopSim, mode.overflowStopSim, found, false);
    tarvo_read_optional_member(object, kOverflowTrace, mode.overflowTrace, found, false);
    tarvo_read_optional_member(object, kNonOverflowTrace, mode.nonOverflowTrace, found, false);
}

void readEventStreamInfo(TarvoU64JsonReader& reader, EventStreamInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_member(object, kSInstId, info.sInstId);
    tarvo_read_optional_member(object, kEvSrcId, info.evSrcId, found, kTarvoUnset);
    tarvo_read_optional_member(object, kEvSrcName, info.evSrcName, found, std::string());
    if (reader.seekMember(object, kFields)) {
        tarvo_with_member_context(kFields, [&] { readStringArray(reader, info.fields); });
        info.hasFields = true;
    } else {
        info.fields.clear();
        info.hasFields = false;
    }
    tarvo_read_optional_member(object, kOptions, info.options, found, TarvoValueMap());
    tarvo_read_optional_member(object, kDisable, info.disable, found, false);
    tarvo_read_optional_member(object, kCounter, info.counter, found, false);
    if (reader.seekMember(object, kCounterMode)) {
        tarvo_with_member_context(kCounterMode, [&] { readEventCounterMode(reader, info.counterMode); });
        info.hasCounterMode = true;
    } else {
        info.counterMode = EventCounterMode();
        info.hasCounterMode = false;
    }
    tarvo_read_optional_member(object, kEcFunc, info.ecFunc, found, std::string());
    tarvo_read_optional_member(object, kEcInstId, info.ecInstId, found, uint64_t{0});
    tarvo_read_optional_member(object, kStartVal, info.startVal, found, uint64_t{0});
    tarvo_read_optional_member(object, kStop, info.stop, found, false);
    tarvo_read_optional_member(object, kSyncEc, info.syncEc, found, false);
    tarvo_read_optional_member(object, kEsId, info.esId, found, uint64_t{0});
}

void readEventBufferInfo(TarvoU64JsonReader& reader, EventBufferInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    tarvo_read_member(object, kEvBufId, info.evBufId);
    if (!reader.seekMember(object, kEventStreamInfos))
        throw TarvoErrorUnknownMember(kEventStreamInfos);
    tarvo_with_member_context(kEventStreamInfos,
                              [&] { tarvo_read_array(reader, info.eventStreamInfos, readEventStreamInfo); });
    bool found = false;
    tarvo_read_optional_member(object, kBufferSize, info.bufferSize, found, kTarvoUnset);
}

void writeAttributeInfo(TarvoU64JsonWriter& writer, const AttributeInfo& info)
{
    auto o = writer.beginObject();
    o.member(kType, info.type);
    if (!info.description.empty())
        o.member(kDescription, info.description);
    if (!info.enums.empty()) {
        writer.putMemberName(kEnums);
        writeEnumElements(writer, info.enums);
        o.countMember();
    }
    memberBoolIfTrue(o, kOptional, info.optional);
    if (info.defval.type != U64JSON_NULL) {
        writer.putMemberName(kDefval);
        writer.putValue(info.defval);
        o.countMember();
    }
}

void writeAttributeMap(TarvoU64JsonWriter& writer, const AttributeMap& map)
{
    auto o = writer.beginObject();
    for (const auto& [key, info] : map) {
        writer.putString(key);
        writeAttributeInfo(writer, info);
        o.countMember();
    }
}

void writeEventFieldInfo(TarvoU64JsonWriter& writer, const EventFieldInfo& info)
{
    auto o = writer.beginObject();
    o.member(kName, info.name);
    o.member(kType, info.type);
    o.member(kSize, info.size);
    if (!info.description.empty())
        o.member(kDescription, info.description);
    if (!info.enums.empty()) {
        writer.putMemberName(kEnums);
        writeEnumElements(writer, info.enums);
        o.countMember();
    }
}

void writeEventSourceInfo(TarvoU64JsonWriter& writer, const EventSourceInfo& info)
{
    auto o = writer.beginObject();
    o.member(kName, info.name);
    writer.putMemberName(kFields);
    {
        auto a = writer.beginArray();
        for (const EventFieldInfo& f : info.fields) {
            writeEventFieldInfo(writer, f);
            a.element();
        }
    }
    o.countMember();
    o.member(kEvSrcId, info.evSrcId);
    if (!info.description.empty())
        o.member(kDescription, info.description);
    if (!info.format.empty())
        o.member(kFormat, info.format);
    memberBoolIfTrue(o, kCounter, info.counter);
    memberBoolIfTrue(o, kHasSideEffects, info.hasSideEffects);
    if (!info.options.empty()) {
        writer.putMemberName(kOptions);
        writeAttributeMap(writer, info.options);
        o.countMember();
    }
}

void writeEventData(TarvoU64JsonWriter& writer, const EventData& data)
{
    auto o = writer.beginObject();
    if (data.hasFields) {
        writer.putMemberName(kFields);
        writer.putValueMap(data.fields);
        o.countMember();
    }
    o.member(kTime, data.time);
    o.member(kEsInfoId, data.esInfoId);
}

void writeEventCounterMode(TarvoU64JsonWriter& writer, const EventCounterMode& mode)
{
    auto o = writer.beginObject();
    memberBoolIfTrue(o, kOverflowReload, mode.overflowReload);
    memberBoolIfTrue(o, kOverflowDisableTrace, mode.overflowDisableTrace);
    memberBoolIfTrue(o, kOverflowStopSim, mode.overflowStopSim);
    memberBoolIfTrue(o, kOverflowTrace, mode.overflowTrace);
    memberBoolIfTrue(o, kNonOverflowTrace, mode.nonOverflowTrace);
}

void writeEventStreamInfo(TarvoU64JsonWriter& writer, const EventStreamInfo& info)
{
    auto o = writer.beginObject();
    o.member(kSInstId, info.sInstId);
    if (info.evSrcId != kTarvoUnset)
        o.member(kEvSrcId, info.evSrcId);
    if (!info.evSrcName.empty())
        o.member(kEvSrcName, info.evSrcName);
    if (info.hasFields) {
        writer.putMemberName(kFields);
        writeStringArray(writer, info.fields);
        o.countMember();
    }
    if (!info.options.empty()) {
        writer.putMemberName(kOptions);
        writer.putValueMap(info.options);
        o.countMember();
    }
    memberBoolIfTrue(o, kDisable, info.disable);
    memberBoolIfTrue(o, kCounter, info.counter);
    if (info.hasCounterMode) {
        writer.putMemberName(kCounterMode);
        writeEventCounterMode(writer, info.counterMode);
        o.countMember();
    }
    if (!info.ecFunc.empty())
        o.member(kEcFunc, info.ecFunc);
    if (info.ecInstId != kTarvoUnset)
        o.member(kEcInstId, info.ecInstId);
    if (info.startVal != kTarvoUnset)
        o.member(kStartVal, info.startVal);
    memberBoolIfTrue(o, kStop, info.stop);
    memberBoolIfTrue(o, kSyncEc, info.syncEc);
    if (info.esId != kTarvoUnset)
        o.member(kEsId, info.esId);
}

void writeEventBufferInfo(TarvoU64JsonWriter& writer, const EventBufferInfo& info)
{
    auto o = writer.beginObject();
    o.member(kEvBufId, info.evBufId);
    writer.putMemberName(kEventStreamInfos);
    {
        auto a = writer.beginArray();
        for (const EventStreamInfo& s : info.eventStreamInfos) {
            writeEventStreamInfo(writer, s);
            a.element();
        }
    }
    o.countMember();
    if (info.bufferSize != kTarvoUnset)
        o.member(kBufferSize, info.bufferSize);
}

void writeU64Member(TarvoU64JsonWriter::ObjectWriter& object, const U64JsonMemberName& name, uint64_t value)
{
    object.member(name, value);
}

} // namespace tarvo::r0main
