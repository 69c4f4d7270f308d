// Memory space, table and breakpoint records: decoding and encoding.
#include "tarvo/records/TarvoMemoryTableRecords.h"

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kSpaceId = N::make("spaceId");
constexpr N kName = N::make("name");
constexpr N kDescription = N::make("description");
constexpr N kMinAddr = N::make("minAddr");
constexpr N kMaxAddr = N::make("maxAddr");
constexpr N kCanonicalMsn = N::make("canonicalMsn");
constexpr N kEndianness = N::make("endianness");
constexpr N kAttrib = N::make("attrib");
constexpr N kAttribDefaults = N::make("attribDefaults");
constexpr N kSupportedByteWidths = N::make("supportedByteWidths");
constexpr N kTableId = N::make("tableId");
constexpr N kColumns = N::make("columns");
constexpr N kMinIndex = N::make("minIndex");
constexpr N kMaxIndex = N::make("maxIndex");
constexpr N kIndexFormatHint = N::make("indexFormatHint");
constexpr N kFormatShort = N::make("formatShort");
constexpr N kFormatLong = N::make("formatLong");
constexpr N kType = N::make("type");
constexpr N kBitWidth = N::make("bitWidth");
constexpr N kRwMode = N::make("rwMode");
constexpr N kFormat = N::make("format");
constexpr N kIndex = N::make("index");
constexpr N kRow = N::make("row");
constexpr N kBptId = N::make("bptId");
constexpr N kInstId = N::make("instId");
constexpr N kAddress = N::make("address");
constexpr N kSize = N::make("size");
constexpr N kRscId = N::make("rscId");
constexpr N kDontStop = N::make("dontStop");
constexpr N kNoCallback = N::make("noCallback");
constexpr N kConditions = N::make("conditions");
constexpr N kOpcodeInfo = N::make("opcodeInfo");
constexpr N kPattern = N::make("pattern");
constexpr N kMask = N::make("mask");
constexpr N kInstructionSet = N::make("instructionSet");
constexpr N kBptTypes = N::make("bptTypes");
constexpr N kAction = N::make("action");
constexpr N kEsId = N::make("esId");
constexpr N kInterception = N::make("interception");
constexpr N kCallback = N::make("callback");
constexpr N kUserData = N::make("userData");

void optionalString(TarvoU64JsonWriter::ObjectWriter& o, const N& name, const std::string& s)
{
    if (!s.empty())
        o.member(name, s);
}

bool isAddressed(const std::string& type) { return type == "code" || type == "data"; }

} // namespace

void readMemorySpaceInfo(TarvoU64JsonReader& reader, MemorySpaceInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_member(object, kSpaceId, info.spaceId);
    tarvo_read_member(object, kName, info.name);
    tarvo_read_optional_member(object, kDescription, info.description, found, std::string());
    tarvo_read_optional_member(object, kMinAddr, info.minAddr, found, uint64_t{0});
    tarvo_read_optional_member(object, kMaxAddr, info.maxAddr, found, kTarvoUnset);
    tarvo_read_optional_member(object, kCanonicalMsn, info.canonicalMsn, found, kTarvoUnset);
    tarvo_read_optional_member(object, kEndianness, info.endianness, found, std::string());
    readOptionalAttributeMap(object, kAttrib, info.attrib, found, {});
    tarvo_read_optional_member(object, kAttribDefaults, info.attribDefaults, found, TarvoValueMap());
    tarvo_read_optional_member(object, kSupportedByteWidths, info.supportedByteWidths, found, kTarvoUnset);
}

void writeMemorySpaceInfo(TarvoU64JsonWriter& writer, const MemorySpaceInfo& info)
{
    auto o = writer.beginObject();
    o.member(kSpaceId, info.spaceId);
    o.member(kName, info.name);
    optionalString(o, kDescription, info.description);
    if (info.minAddr != 0)
        o.member(kMinAddr, info.minAddr);
    if (info.maxAddr != kTarvoUnset)
        o.member(kMaxAddr, info.maxAddr);
    if (info.canonicalMsn != kTarvoUnset)
        o.member(kCanonicalMsn, info.canonicalMsn);
    optionalString(o, kEndianness, info.endianness);
    if (!info.attrib.empty()) {
        writer.putMemberName(kAttrib);
        writeAttributeMap(writer, info.attrib);
        o.countMember();
    }
    if (!info.attribDefaults.empty()) {
        writer.putMemberName(kAttribDefaults);
        writer.putValueMap(info.attribDefaults);
        o.countMember();
    }
    if (info.supportedByteWidths != kTarvoUnset)
        o.member(kSupportedByteWidths, info.supportedByteWidths);
}

void writeTableColumnInfo(TarvoU64JsonWriter& writer, const TableColumnInfo& info)
{
    auto o = writer.beginObject();
    o.member(kName, info.name);
    o.member(kDescription, info.description);
    o.member(kType, info.type);
    o.member(kBitWidth, info.bitWidth);
    optionalString(o, kRwMode, info.rwMode);
    optionalString(o, kFormat, info.format);
    optionalString(o, kFormatShort, info.formatShort);
    optionalString(o, kFormatLong, info.formatLong);
}

void writeTableInfo(TarvoU64JsonWriter& writer, const TableInfo& info)
{
    auto o = writer.beginObject();
    o.member(kName, info.name);
    o.member(kDescription, info.description);
    o.member(kTableId, info.tableId);
    writer.putMemberName(kColumns);
    {
        auto a = writer.beginArray();
        for (const TableColumnInfo& c : info.columns) {
            writeTableColumnInfo(writer, c);
            a.element();
        }
    }
    o.countMember();
    o.member(kMinIndex, info.minIndex);
    o.member(kMaxIndex, info.maxIndex);
    optionalString(o, kIndexFormatHint, info.indexFormatHint);
    optionalString(o, kFormatShort, info.formatShort);
    optionalString(o, kFormatLong, info.formatLong);
}

void readTableColumnInfo(TarvoU64JsonReader& reader, TableColumnInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_member(object, kName, info.name);
    tarvo_read_member(object, kDescription, info.description);
    tarvo_read_member(object, kType, info.type);
    tarvo_read_member(object, kBitWidth, info.bitWidth);
    tarvo_read_optional_member(object, kRwMode, info.rwMode, found, std::string());
    tarvo_read_optional_member(object, kFormat, info.format, found, std::string());
    tarvo_read_optional_member(object, kFormatShort, info.formatShort, found, std::string());
    tarvo_read_optional_member(object, kFormatLong, info.formatLong, found, std::string());
}

void readTableInfo(TarvoU64JsonReader& reader, TableInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_member(object, kName, info.name);
    tarvo_read_member(object, kDescription, info.description);
    tarvo_read_member(object, kTableId, info.tableId);
    if (!reader.seekMember(object, kColumns))
        throw TarvoErrorUnknownMember(kColumns);
    tarvo_with_member_context(kColumns, [&] { tarvo_read_array(reader, info.columns, readTableColumnInfo); });
    tarvo_read_member(object, kMinIndex, info.minIndex);
    tarvo_read_member(object, kMaxIndex, info.maxIndex);
    tarvo_read_optional_member(object, kIndexFormatHint, info.indexFormatHint, found, std::string());
    tarvo_read_optional_member(object, kFormatShort, info.formatShort, found, std::string());
    tarvo_read_optional_member(object, kFormatLong, info.formatLong, found, std::string());
}

void readTableRecordList(ObjectReader& params, const U64JsonMemberName& memberName, std::vector<TableRecord>& list)
{
    TarvoU64JsonReader& reader = *params.reader;
    if (!reader.seekMember(params, memberName))
        throw TarvoErrorUnknownMember(memberName);
    tarvo_with_member_context(memberName, [&] {
        tarvo_read_array(reader, list, [](TarvoU64JsonReader& r, TableRecord& record) {
            ObjectReader element;
            r.openObject(element);
            tarvo_read_member(element, kIndex, record.index);
            tarvo_read_member(element, kRow, record.row);
        });
    });
}

void writeTableRecord(TarvoU64JsonWriter& writer, const TableRecord& record)
{
    auto o = writer.beginObject();
    o.member(kIndex, record.index);
    writer.putMemberName(kRow);
    writer.putValueMap(record.row);
    o.countMember();
}

void writeBreakpointInfo(TarvoU64JsonWriter& writer, const BreakpointInfo& info)
{
    auto o = writer.beginObject();
    o.member(kBptId, info.bptId);
    o.member(kInstId, info.instId);
    o.member(kType, info.type);
    if (isAddressed(info.type)) {
        o.member(kAddress, info.address);
        o.member(kSpaceId, info.spaceId);
        if (info.size != 0)
            o.member(kSize, info.size);
    }
    if ((info.type == "data" || info.type == "register") && !info.rwMode.empty())
        o.member(kRwMode, info.rwMode);
    if (info.type == "register")
        o.member(kRscId, info.rscId);
    if (info.dontStop)
        o.member(kDontStop, true);
    if (info.noCallback)
        o.member(kNoCallback, true);
    if (!info.conditions.empty()) {
        writer.putMemberName(kConditions);
        writer.putValueMap(info.conditions);
        o.countMember();
    }
    if (info.type == "opcode") {
        writer.putMemberName(kOpcodeInfo);
        {
            auto op = writer.beginObject();
            op.member(kPattern, info.pattern);
            op.member(kMask, info.mask);
            op.member(kInstructionSet, info.instructionSet);
        }
        o.countMember();
    }
}

void readBreakpointInfo(TarvoU64JsonReader& reader, BreakpointInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    bool found = false;
    tarvo_read_member(object, kBptId, info.bptId);
    tarvo_read_member(object, kInstId, info.instId);
    tarvo_read_member(object, kType, info.type);
    tarvo_read_optional_member(object, kAddress, info.address, found, uint64_t{0});
    tarvo_read_optional_member(object, kSpaceId, info.spaceId, found, uint64_t{0});
    tarvo_read_optional_member(object, kSize, info.size, found, uint64_t{0});
    tarvo_read_optional_member(object, kRwMode, info.rwMode, found, std::string());
    tarvo_read_optional_member(object, kRscId, info.rscId, found, kTarvoUnset);
    tarvo_read_optional_member(object, kDontStop, info.dontStop, found, false);
    tarvo_read_optional_member(object, kNoCallback, info.noCallback, found, false);
    tarvo_read_optional_member(object, kConditions, info.conditions, found, TarvoValueMap());
    if (reader.seekMember(object, kOpcodeInfo)) {
        tarvo_with_member_context(kOpcodeInfo, [&] {
            ObjectReader op;
            reader.openObject(op);
            tarvo_read_member(op, kPattern, info.pattern);
            tarvo_read_member(op, kMask, info.mask);
            tarvo_read_member(op, kInstructionSet, info.instructionSet);
        });
    } else {
        info.pattern = 0;
        info.mask = 0;
        info.instructionSet.clear();
    }
}

void writeBreakpointConditionInfo(TarvoU64JsonWriter& writer, const BreakpointConditionInfo& info)
{
    auto o = writer.beginObject();
    o.member(kName, info.name);
    o.member(kType, info.type);
    o.member(kDescription, info.description);
    if (!info.bptTypes.empty()) {
        writer.putMemberName(kBptTypes);
        writeStringArray(writer, info.bptTypes);
        o.countMember();
    }
}

void readBreakpointConditionInfo(TarvoU64JsonReader& reader, BreakpointConditionInfo& info)
{
    ObjectReader object;
    reader.openObject(object);
    tarvo_read_member(object, kName, info.name);
    tarvo_read_member(object, kType, info.type);
    tarvo_read_member(object, kDescription, info.description);
    if (reader.seekMember(object, kBptTypes))
        tarvo_with_member_context(kBptTypes, [&] { readStringArray(reader, info.bptTypes); });
    else
        info.bptTypes.clear();
}

void writeBreakpointAction(TarvoU64JsonWriter& writer, const BreakpointAction& action)
{
    auto o = writer.beginObject();
    o.member(kAction, action.action);
    if (action.esId != kTarvoUnset)
        o.member(kEsId, action.esId);
}

void readBreakpointAction(TarvoU64JsonReader& reader, BreakpointAction& action)
{
    try {
        ObjectReader object;
        reader.openObject(object);
        bool found = false;
        tarvo_read_member(object, kAction, action.action);
        tarvo_read_optional_member(object, kEsId, action.esId, found, uint64_t{0});
    } catch (TarvoErrorTypeMismatch& e) {
        e.errorCode = E_argument_type_mismatch;
        throw;
    }
}

void readOpcodeInfo(TarvoU64JsonReader& reader, uint64_t& pattern, uint64_t& mask, std::string& instructionSet)
{
    ObjectReader object;
    reader.openObject(object);
    tarvo_read_member(object, kPattern, pattern);
    tarvo_read_member(object, kMask, mask);
    tarvo_read_member(object, kInstructionSet, instructionSet);
}

void readInterceptionParams(TarvoU64JsonReader& reader, InterceptionParams& params)
{
    try {
        ObjectReader object;
        reader.openObject(object);
        tarvo_read_member(object, kInterception, params.interception);
        tarvo_read_member(object, kCallback, params.callback);
        tarvo_read_member(object, kUserData, params.userData);
    } catch (TarvoErrorTypeMismatch& e) {
        e.errorCode = E_argument_type_mismatch;
        throw;
    }
}

void addRegisterBreakpoint(std::vector<BreakpointInfo>& list, const BreakpointInfo& record)
{
    if (record.rscId == kTarvoUnset)
        throw TarvoInternalError("Tried to set a register breakpoint with an invalid rscId");
    if (record.rwMode != "rw" && record.rwMode != "r" && record.rwMode != "w")
        throw TarvoInternalError("Invalid read/write mode for a register breakpoint");
    list.push_back(record);
}

void removeRegisterBreakpoint(std::vector<BreakpointInfo>& list, uint64_t bptId)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->bptId == bptId) {
            list.erase(it);
            return;
        }
    }
}

} // namespace tarvo::r0main
