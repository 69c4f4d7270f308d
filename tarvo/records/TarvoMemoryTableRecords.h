// Memory space, table and breakpoint records with their readers and writers.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/records/TarvoEventRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::r0main {

struct PYX_EXPORT MemorySpaceInfo {
    uint64_t spaceId = 0;
    std::string name;
    std::string description;
    uint64_t minAddr = 0;
    uint64_t maxAddr = kTarvoUnset;
    uint64_t canonicalMsn = kTarvoUnset;
    std::string endianness;
    AttributeMap attrib;
    TarvoValueMap attribDefaults;
    uint64_t supportedByteWidths = kTarvoUnset;
};

PYX_EXPORT void readMemorySpaceInfo(TarvoU64JsonReader& reader, MemorySpaceInfo& info);
PYX_EXPORT void writeMemorySpaceInfo(TarvoU64JsonWriter& writer, const MemorySpaceInfo& info);

struct PYX_EXPORT TableColumnInfo {
    std::string name;
    std::string description;
    std::string format;
    std::string type;
    uint64_t bitWidth = 0;
    std::string formatShort;
    std::string formatLong;
    std::string rwMode;
};

struct PYX_EXPORT TableInfo {
    std::string name;
    std::string description;
    uint64_t tableId = 0;
    std::vector<TableColumnInfo> columns;
    uint64_t minIndex = 0;
    uint64_t maxIndex = 0;
    std::string indexFormatHint;
    std::string formatShort;
    std::string formatLong;
};

struct PYX_EXPORT TableRecord {
    uint64_t index = kTarvoUnset;
    TarvoValueMap row;
};

PYX_EXPORT void writeTableInfo(TarvoU64JsonWriter& writer, const TableInfo& info);
PYX_EXPORT void writeTableColumnInfo(TarvoU64JsonWriter& writer, const TableColumnInfo& info);
PYX_EXPORT void readTableInfo(TarvoU64JsonReader& reader, TableInfo& info);
PYX_EXPORT void readTableColumnInfo(TarvoU64JsonReader& reader, TableColumnInfo& info);
// A mandatory Array member of params into list; type errors name memberName.
PYX_EXPORT void readTableRecordList(ObjectReader& params, const U64JsonMemberName& memberName,
                                    std::vector<TableRecord>& list);
PYX_EXPORT void writeTableRecord(TarvoU64JsonWriter& writer, const TableRecord& record);

struct PYX_EXPORT InterceptionParams {
    bool interception = false;
    uint64_t callback = 0;
    uint64_t userData = 0;
};

struct PYX_EXPORT BreakpointInfo {
    uint64_t bptId = kTarvoUnset;
    uint64_t instId = kTarvoUnset;
    std::string type; // "code", "data", "register" or "opcode"
    uint64_t address = 0;
    uint64_t spaceId = 0;
    uint64_t size = 0;
    std::string rwMode;
    uint64_t rscId = kTarvoUnset;
    bool dontStop = false;
    bool noCallback = false;
    TarvoValueMap conditions;
    uint64_t pattern = 0;
    uint64_t mask = 0;
    std::string instructionSet;
    // Only for the component's set delegate; never on the wire.
    InterceptionParams interceptionParams;
};

struct PYX_EXPORT BreakpointConditionInfo {
    std::string name;
    std::string type;
    std::string description;
    std::vector<std::string> bptTypes;
};

struct PYX_EXPORT BreakpointAction {
    std::string action;
    uint64_t esId = 0;
};

PYX_EXPORT void writeBreakpointInfo(TarvoU64JsonWriter& writer, const BreakpointInfo& info);
PYX_EXPORT void readBreakpointInfo(TarvoU64JsonReader& reader, BreakpointInfo& info);
PYX_EXPORT void writeBreakpointConditionInfo(TarvoU64JsonWriter& writer, const BreakpointConditionInfo& info);
PYX_EXPORT void readBreakpointConditionInfo(TarvoU64JsonReader& reader, BreakpointConditionInfo& info);
PYX_EXPORT void writeBreakpointAction(TarvoU64JsonWriter& writer, const BreakpointAction& action);
// The argument rules: a non-object or wrong type is E_argument_type_mismatch;
// a missing "action" stays E_unknown_member.
PYX_EXPORT void readBreakpointAction(TarvoU64JsonReader& reader, BreakpointAction& action);
// The OpcodeInfo Object at reader.
PYX_EXPORT void readOpcodeInfo(TarvoU64JsonReader& reader, uint64_t& pattern, uint64_t& mask,
                               std::string& instructionSet);
PYX_EXPORT void readInterceptionParams(TarvoU64JsonReader& reader, InterceptionParams& params);

// Appends a checked copy of record to list (the register emitter's breakpoints).
PYX_EXPORT void addRegisterBreakpoint(std::vector<BreakpointInfo>& list, const BreakpointInfo& record);
// Erases the first record with that bptId.
PYX_EXPORT void removeRegisterBreakpoint(std::vector<BreakpointInfo>& list, uint64_t bptId);

} // namespace tarvo::r0main
