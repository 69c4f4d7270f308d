// Logged forms of XOBA values, records, arrays and enumeration constants.
#include "debug/xoba/logger/XOBALoggerXmlGen.h"

#include <cstdio>

namespace XOBA2Logger {

using namespace mdlapi;

namespace {

// The digit count is a minimum width handed to printf through the star, so short values are padded
// with zeros and long ones are not cut: 0x1ff with two digits gives "0x1ff". The callers here ask
// for 2, 8 or 16 digits, and even a full 64-bit value takes 18 characters plus the terminator,
// well within the buffer.
std::string hexText(uint64_t v, int digits)
{
    char text[40];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return text;
}

// Gives bare digits without a leading "0x", since callers put that in front themselves: 255
// becomes "ff" and 0 becomes "0".
std::string hexNoPad(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// The array length is deduced from the argument, so a record's character array that is filled to
// its last byte with no terminator is read up to N and no further. A plain pointer does not bind
// to this parameter; text held by pointer goes through writeBoundedString or writeCString instead.
template <size_t N>
std::string field(const char (&text)[N])
{
    return boundedText(text, N);
}

// In this table and those after it the position of a name is the number it stands for, so entry 2
// here is the text for mode 2. Inserting or reordering entries changes the meaning of each number
// behind them; new names belong at the end.
const char* const kExecModes[] = {"XOBA_EXECMODE_Stop",          "XOBA_EXECMODE_Run",
                                  "XOBA_EXECMODE_Bpt",           "XOBA_EXECMODE_Error",
                                  "XOBA_EXECMODE_HighLevelStep", "XOBA_EXECMODE_RunUnconditionally"};
const char* const kParamTypes[] = {"XOBA_PARAM_INVALID", "XOBA_PARAM_STRING", "XOBA_PARAM_BOOL", "XOBA_PARAM_INT"};
const char* const kReturns[] = {"XOBA_STATUS_OK",
                                "XOBA_STATUS_GeneralError",
                                "XOBA_STATUS_UnknownCommand",
                                "XOBA_STATUS_IllegalArgument",
                                "XOBA_STATUS_CmdNotSupported",
                                "XOBA_STATUS_ArgNotSupported",
                                "XOBA_STATUS_InsufficientResources",
                                "XOBA_STATUS_TargetNotResponding",
                                "XOBA_STATUS_TargetBusy",
                                "XOBA_STATUS_BufferSize",
                                "XOBA_STATUS_SecurityViolation",
                                "XOBA_STATUS_PermissionDenied"};
const char* const kSeverities[] = {"XOBAFACT_SEVERITY_OK", "XOBAFACT_SEVERITY_WARNING", "XOBAFACT_SEVERITY_ERROR"};
// Covers types 0 to 5 only. The user-defined type has the value 0x8000, far outside a dense table,
// and is handled in writeBptType.
const char* const kBptTypes[] = {"XOBA_BPT_PROGRAM",   "XOBA_BPT_MEMORY",        "XOBA_BPT_REGISTER",
                                 "XOBA_BPT_INST_STEP", "XOBA_BPT_PROGRAM_RANGE", "XOBA_BPT_EXCEPTION"};
const char* const kCondOps[] = {"XOBA_BPT_COND_UNCONDITIONAL",
                                "XOBA_BPT_COND_EQUALS",
                                "XOBA_BPT_COND_NOT_EQUALS",
                                "XOBA_BPT_COND_GREATER_THAN_SIGNED",
                                "XOBA_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED",
                                "XOBA_BPT_COND_LESS_THAN_SIGNED",
                                "XOBA_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED",
                                "XOBA_BPT_COND_GREATER_THAN_UNSIGNED",
                                "XOBA_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED",
                                "XOBA_BPT_COND_LESS_THAN_UNSIGNED",
                                "XOBA_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED"};
const char* const kConfigure[] = {"XOBA_BPT_Disable", "XOBA_BPT_Enable"};
const char* const kExcActions[] = {"XOBA_EXCEPTION_Raise", "XOBA_EXCEPTION_Lower", "XOBA_EXCEPTION_Pulse"};
const char* const kRegAccess[] = {"XOBA_REG_READ_WRITE",           "XOBA_REG_READ_ONLY",
                                  "XOBA_REG_WRITE_ONLY",           "XOBA_REG_READ_WRITE_RESTRICTED",
                                  "XOBA_REG_READ_ONLY_RESTRICTED", "XOBA_REG_WRITE_ONLY_RESTRICTED"};
const char* const kRegTypes[] = {"XOBA_REGTYPE_Simple", "XOBA_REGTYPE_Compound"};
const char* const kRegDisplays[] = {
    "XOBA_REGTYPE_HEX",    "XOBA_REGTYPE_UINT",   "XOBA_REGTYPE_INT", "XOBA_REGTYPE_BOOL", "XOBA_REGTYPE_FLOAT",
    "XOBA_REGTYPE_SYMBOL", "XOBA_REGTYPE_STRING", "XOBA_REGTYPE_PC",  "XOBA_REGTYPE_BIN",  "XOBA_REGTYPE_OCT"};
const char* const kMemAccess[] = {"XOBA_MEM_ReadOnly", "XOBA_MEM_WriteOnly", "XOBA_MEM_ReadWrite"};

// Takes the length from the table's own type, so the range check in enumValue follows when a name
// is appended. It accepts real arrays only; a pointer to a table does not compile here.
template <size_t N>
constexpr uint32_t countOf(const char* const (&)[N])
{
    return static_cast<uint32_t>(N);
}

// Turns a bit mask into text, with names[b] standing for bit b. With the prefix
// "XOBA_BPT_TRIGGER_ON_" and the names READ, WRITE and MODIFY, the value 2 gives
// "XOBA_BPT_TRIGGER_ON_WRITE" and 5 gives "XOBA_BPT_TRIGGER_ON_{READ, MODIFY}". The names array
// needs at least "known" entries, and known must stay below 32 because shifting a 32-bit value by
// 32 is undefined.
std::string flagText(uint32_t v, const char* prefix, const char* const* names, unsigned known)
{
    // No bits set yields an empty text without the prefix, so the log shows an element with no
    // content.
    if (v == 0)
        return std::string();
    std::string s = prefix;
    // Subtracting one and masking clears the lowest set bit, so something is left only when two or
    // more bits were set: 5 & 4 is 4, while 4 & 3 is 0. Braces are added in the first case alone.
    const bool several = (v & (v - 1)) != 0;
    if (several)
        s += "{";
    // Remembers whether something has been listed already, so that a comma goes between entries
    // and not in front of the first. The remainder below uses it as well.
    bool any = false;
    for (unsigned b = 0; b < known; ++b) {
        if (v & (1u << b)) {
            if (any)
                s += ", ";
            s += names[b];
            any = true;
        }
    }
    // Bits without a name are gathered into one hexadecimal number, counted from the first unnamed
    // bit: with three names, bit 3 on its own is shown as 0x1.
    const uint32_t rest = v >> known;
    if (rest != 0) {
        if (any)
            s += ", ";
        s += "0x" + hexNoPad(rest);
    }
    if (several)
        s += "}";
    return s;
}

} // namespace

// Shared path of most enumeration writers. The caller's invalid text has to end in "0x", because
// only the bare digits are appended: 12 looked up among the twelve status names gives "Invalid
// return type: 0xc". The value is unsigned, so a negative number converted on the way in is large
// and lands in the second branch instead of indexing in front of the table.
void XOBALoggerXmlGenBase::enumValue(const std::string& name, uint32_t v, const char* const* names, uint32_t count,
                                     const char* invalid)
{
    if (v < count)
        value(name, xmlEscapeString(names[v]));
    else
        value(name, xmlEscapeString(invalid + hexNoPad(v)));
}

void XOBALoggerXmlGenBase::writeBool(const std::string& name, bool v) { value(name, v ? "true" : "false"); }

// Reads exactly 16 bytes, so b must not be null and must point to that many. The bytes are printed
// from index 15 down to 0, which makes the text read as one large number with byte 0 as its lowest
// part. With b[0] = 1 and the others zero the result is three groups of 00000000 followed by
// 00000001.
void XOBALoggerXmlGenBase::writeBytes16(const std::string& name, const uint8_t* b)
{
    std::string text;
    char two[4];
    for (int i = 15; i >= 0; --i) {
        std::snprintf(two, sizeof two, "%02x", b[i]);
        text += two;
        // Ends a group after the bytes 12, 8, 4 and 0. Because 0 counts as well, the text finishes
        // with a blank, which a program comparing logs has to expect.
        if (i % 4 == 0)
            text += " ";
    }
    value(name, text);
}

// The text holds only "0x" and hexadecimal digits, so it can go to value without escaping.
void XOBALoggerXmlGenBase::writeHex(const std::string& name, uint64_t v, int digits)
{
    value(name, hexText(v, digits));
}

// Keeps a null pointer apart from an empty string: the first is logged as the word NULL, the
// second as an element with no content. The text itself must be terminated, since no length is
// known here.
void XOBALoggerXmlGenBase::writeCString(const std::string& name, const char* s)
{
    if (!s)
        writeNullElement(name);
    else
        writeStringElement(name, s);
}

// For text in a caller's buffer that may lack a terminator: reading stops at the first zero byte
// or after size bytes, whichever comes first.
void XOBALoggerXmlGenBase::writeBoundedString(const std::string& name, const char* s, size_t size)
{
    if (!s)
        writeNullElement(name);
    else
        writeStringElement(name, boundedText(s, size));
}

// The number is read at the moment of the call. For a result that a call hands back through a
// pointer, this must therefore run after that call has stored it.
void XOBALoggerXmlGenBase::writeUint32Ptr(const std::string& name, const uint32_t* p)
{
    if (!p)
        writeNullElement(name);
    else
        writeIntElement(name, *p);
}

void XOBALoggerXmlGenBase::writeBoolPtr(const std::string& name, const bool* p)
{
    if (!p)
        writeNullElement(name);
    else
        writeBool(name, *p);
}

// Unlike the writers built on enumValue, an unknown number is shown in decimal and after a
// different wording: 9 gives "Unknown execution mode: 9". The table names are plain identifiers,
// so nothing here needs escaping.
void XOBALoggerXmlGenBase::writeExecModeNumber(const std::string& name, uint32_t v)
{
    if (v < countOf(kExecModes))
        value(name, kExecModes[v]);
    else
        value(name, "Unknown execution mode: " + std::to_string(v));
}

void XOBALoggerXmlGenBase::writeExecModeNumberPtr(const std::string& name, const uint32_t* p)
{
    if (!p)
        writeNullElement(name);
    else
        writeExecModeNumber(name, *p);
}

void XOBALoggerXmlGenBase::writeParamDataType(const std::string& name, uint32_t v)
{
    enumValue(name, v, kParamTypes, countOf(kParamTypes), "Invalid value data type: 0x");
}

void XOBALoggerXmlGenBase::writeReturn(const std::string& name, uint32_t v)
{
    enumValue(name, v, kReturns, countOf(kReturns), "Invalid return type: 0x");
}

// Uses the member table filled by the constructor instead of one of the tables above. The limit 14
// must stay equal to the number of names copied there, or a code would index past the filled
// entries. Code 14 is the first one reported as invalid, with "0xe" at the end.
void XOBALoggerXmlGenBase::writeFactoryErrorCode(const std::string& name, uint32_t v)
{
    if (v < 14)
        writeStringElement(name, factoryErrorNames_[v]);
    else
        writeStringElement(name, "Invalid factory error code: 0x" + hexNoPad(v));
}

void XOBALoggerXmlGenBase::writeFactorySeverity(const std::string& name, uint32_t v)
{
    enumValue(name, v, kSeverities, countOf(kSeverities), "Invalid factory severity code: 0x");
}

// The user-defined value is tested first because enumValue would report it as invalid: it lies
// beyond the six table entries. Type 5 is named from the table, and 6 gives "Invalid bpt type:
// 0x6".
void XOBALoggerXmlGenBase::writeBptType(const std::string& name, uint32_t v)
{
    if (v == 0x8000)
        value(name, "XOBA_BPT_USER_DEFINED");
    else
        enumValue(name, v, kBptTypes, countOf(kBptTypes), "Invalid bpt type: 0x");
}

void XOBALoggerXmlGenBase::writeBptConditionOperator(const std::string& name, uint32_t v)
{
    enumValue(name, v, kCondOps, countOf(kCondOps), "Invalid breakpoint condition operator: 0x");
}

void XOBALoggerXmlGenBase::writeBptConfigure(const std::string& name, uint32_t v)
{
    enumValue(name, v, kConfigure, countOf(kConfigure), "Invalid XOBABptConfigure value: 0x");
}

void XOBALoggerXmlGenBase::writeExceptionAction(const std::string& name, uint32_t v)
{
    enumValue(name, v, kExcActions, countOf(kExcActions), "Invalid exception action: 0x");
}

void XOBALoggerXmlGenBase::writeRegAccessAttribute(const std::string& name, uint32_t v)
{
    enumValue(name, v, kRegAccess, countOf(kRegAccess), "Invalid reg access attribute: 0x");
}

void XOBALoggerXmlGenBase::writeRegType(const std::string& name, uint32_t v)
{
    enumValue(name, v, kRegTypes, countOf(kRegTypes), "Invalid reg type: 0x");
}

void XOBALoggerXmlGenBase::writeRegDisplay(const std::string& name, uint32_t v)
{
    enumValue(name, v, kRegDisplays, countOf(kRegDisplays), "Invalid reg display: 0x");
}

void XOBALoggerXmlGenBase::writeMemReadWrite(const std::string& name, uint32_t v)
{
    enumValue(name, v, kMemAccess, countOf(kMemAccess), "Invalid mem read write: 0x");
}

// An unknown value is logged as a bare eight-digit number with no message, so 3 appears as
// 0x00000003. The explicit std::string gives both arms of the choice the same type.
void XOBALoggerXmlGenBase::writeEndianness(const std::string& name, uint8_t v)
{
    static const char* const names[] = {"mono", "LE", "BE"};
    value(name, v < 3 ? std::string(names[v]) : hexText(v, 8));
}

// Bit 0 is READ, bit 1 WRITE and bit 2 MODIFY. The count passed to flagText must match the array,
// as it is not derived from it.
void XOBALoggerXmlGenBase::writeBptTriggerFlags(const std::string& name, uint32_t v)
{
    static const char* const names[] = {"READ", "WRITE", "MODIFY"};
    value(name, flagText(v, "XOBA_BPT_TRIGGER_ON_", names, 3));
}

// The names follow the order of kBptTypes, so bit n of the mask stands for breakpoint type n: 0x21
// is logged as the prefix followed by {PROGRAM, EXCEPTION}.
void XOBALoggerXmlGenBase::writeTargetFeatureBptFlags(const std::string& name, uint32_t v)
{
    static const char* const names[] = {"PROGRAM", "MEMORY", "REGISTER", "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"};
    value(name, flagText(v, "XOBA_TARGET_FEATURE_BPT_", names, 6));
}

// Records.

void XOBALoggerXmlGenBase::writeParameterInfo(const std::string& name, XOBAParameterInfo_t v)
{
    // The record writers share one pattern: open the element, write the children in a fixed order,
    // close it under the same name. Opening raises the nesting depth and closing lowers it, so
    // leaving in between would keep the element open and shift the indentation of what follows.
    openElement(name, true);
    writeIntElement("id", v.id);
    writeStringElement("name", field(v.name));
    writeParamDataType("dataType", v.dataType);
    writeStringElement("description", field(v.description));
    writeIntElement("isRunTime", v.isRunTime);
    // The number passes through an unsigned 64-bit parameter. A negative limit or default is
    // therefore logged as 2^64 plus that number, so -1 reads 18446744073709551615, and a reader
    // has to convert it back.
    writeIntElement("minValue", static_cast<uint64_t>(v.minValue));
    writeIntElement("maxValue", static_cast<uint64_t>(v.maxValue));
    writeIntElement("defaultValue", static_cast<uint64_t>(v.defaultValue));
    writeStringElement("defaultString", field(v.defaultString));
    closeElement(name);
}

// Separates a record that was not supplied, logged as NULL, from one that is present but holds
// zeros or empty texts.
void XOBALoggerXmlGenBase::writeParameterInfoPtr(const std::string& name, const XOBAParameterInfo_t* p)
{
    if (!p)
        writeNullElement(name);
    else
        writeParameterInfo(name, *p);
}

// Both the number and the text are written whatever dataType says. A reader of the log picks the
// one that counts by looking at the dataType child.
void XOBALoggerXmlGenBase::writeParameterValue(const std::string& name, const XOBAParameterValue_t& v)
{
    openElement(name, true);
    writeIntElement("parameterID", v.parameterID);
    writeParamDataType("dataType", v.dataType);
    writeIntElement("intValue", static_cast<uint64_t>(v.intValue));
    writeStringElement("stringValue", field(v.stringValue));
    closeElement(name);
}

// The code and the severity are independent numbers and each has its own fallback text, so an
// unknown value in one still leaves the other readable.
void XOBALoggerXmlGenBase::writeFactoryErrorMessage(const std::string& name, const XOBAFactoryErrorMessage_t& v)
{
    openElement(name, true);
    writeFactoryErrorCode("errorCode", v.errorCode);
    writeIntElement("erroneousParameterId", v.erroneousParameterId);
    writeStringElement("message", field(v.message));
    writeFactorySeverity("severity", v.severity);
    closeElement(name);
}

void XOBALoggerXmlGenBase::writeFactoryErrorMessagePtr(const std::string& name, const XOBAFactoryErrorMessage_t* p)
{
    if (!p)
        writeNullElement(name);
    else
        writeFactoryErrorMessage(name, *p);
}

// Only the operator is translated to a name; the other members stay decimal numbers. A whole
// breakpoint request nests this element as its formalCondition child.
void XOBALoggerXmlGenBase::writeBptCondition(const std::string& name, XOBABptCondition_t v)
{
    openElement(name, true);
    writeBptConditionOperator("conditionOperator", v.conditionOperator);
    writeIntElement("comparisonValue", v.comparisonValue);
    writeIntElement("threadID", v.threadID);
    writeIntElement("ignoreCount", v.ignoreCount);
    writeIntElement("bitwidth", v.bitwidth);
    closeElement(name);
}

// The number goes through the table of known modes while the name is the text carried in the
// record, so a mode outside the table is still recognisable by its name.
void XOBALoggerXmlGenBase::writeExecMode(const std::string& name, const XOBAExecMode_t& v)
{
    openElement(name, true);
    writeExecModeNumber("number", v.number);
    writeStringElement("name", field(v.name));
    closeElement(name);
}

void XOBALoggerXmlGenBase::writeExecModePtr(const std::string& name, const XOBAExecMode_t* p)
{
    if (!p)
        writeNullElement(name);
    else
        writeExecMode(name, *p);
}

void XOBALoggerXmlGenBase::writeResetLevel(const std::string& name, const XOBAResetLevel_t& v)
{
    openElement(name, true);
    writeIntElement("number", v.number);
    writeStringElement("name", field(v.name));
    closeElement(name);
}

void XOBALoggerXmlGenBase::writePipeStage(const std::string& name, const XOBAPipeStage_t& v)
{
    openElement(name, true);
    writeIntElement("id", v.id);
    writeStringElement("name", field(v.name));
    writeIntElement("contentInfoRegisterId", v.contentInfoRegisterId);
    closeElement(name);
}

void XOBALoggerXmlGenBase::writePipeStageField(const std::string& name, XOBAPipeStageField_t v)
{
    openElement(name, true);
    writeIntElement("pipeStageId", v.pipeStageId);
    writeIntElement("registerId", v.registerId);
    closeElement(name);
}

void XOBALoggerXmlGenBase::writeRegDetails(const std::string& name, XOBARegDetails_t v)
{
    openElement(name, true);
    writeRegType("type", v.type);
    writeIntElement("count", v.count);
    closeElement(name);
}

// The symbol entries themselves are not logged, only their number. A null table adds a Symbols
// child holding NULL, whereas a present table adds nothing, so the absence of that child means the
// pointer was set.
void XOBALoggerXmlGenBase::writeRegSymbols(const std::string& name, const XOBARegSymbols_t& v)
{
    openElement(name, true);
    writeIntElement("numSymbols", v.numSymbols);
    if (!v.symbols)
        writeNullElement("Symbols");
    closeElement(name);
}

// The early return keeps the null case out of the code below, which reads through p without
// further checks. The NULL text replaces the whole record, so no children follow in that case.
void XOBALoggerXmlGenBase::writeCacheInfoPtr(const std::string& name, const XOBACacheInfo_t* p)
{
    if (!p) {
        writeNullElement(name);
        return;
    }
    openElement(name, true);
    writeIntElement("cacheLineSize", p->cacheLineSize);
    writeIntElement("cacheTagBits", p->cacheTagBits);
    writeIntElement("associativity", p->associativity);
    writeBool("writeThrough", p->writeThrough);
    closeElement(name);
}

void XOBALoggerXmlGenBase::writeTargetInfoPtr(const std::string& name, const XOBATargetInfo_t* p)
{
    if (!p) {
        writeNullElement(name);
        return;
    }
    openElement(name, true);
    writeIntElement("id", p->id);
    writeStringElement("targetName", field(p->targetName));
    writeStringElement("instanceName", field(p->instanceName));
    writeStringElement("version", field(p->version));
    writeStringElement("description", field(p->description));
    writeStringElement("componentType", field(p->componentType));
    writeIntElement("numberOfParameters", p->numberOfParameters);
    // This flag is logged as true or false, while isHardwareModel right after it is logged as a
    // number. Programs that read the log depend on the form of each child.
    writeBool("executesSoftware", p->executesSoftware);
    writeIntElement("isHardwareModel", p->isHardwareModel);
    writeStringElement("systemName", field(p->systemName));
    writeIntElement("systemID", p->systemID);
    writeStringElement("systemDescription", field(p->systemDescription));
    writeBool("canRunInBackground", p->canRunInBackground);
    closeElement(name);
}

void XOBALoggerXmlGenBase::writeTargetFeatures(const std::string& name, const XOBATargetFeatures_t* p)
{
    if (!p) {
        writeNullElement(name);
        return;
    }
    openElement(name, true);
    writeStringElement("targetName", field(p->targetName));
    writeStringElement("targetVersion", field(p->targetVersion));
    writeIntElement("nrBreakpointsAvailable", p->nrBreakpointsAvailable);
    // Availability flags of this record are reduced to 1 or 0, so any nonzero value is logged as
    // 1. The flag nExtendedTargetFeaturesRegNumValid further down uses true and false instead.
    writeIntElement("fOverlaySupportAvailable", p->fOverlaySupportAvailable ? 1 : 0);
    writeIntElement("fProfilingAvailable", p->fProfilingAvailable ? 1 : 0);
    writeIntElement("nrResetLevels", p->nrResetLevels);
    writeIntElement("nrExecModes", p->nrExecModes);
    writeIntElement("nrExceptions", p->nrExceptions);
    writeIntElement("nrMemSpaces", p->nrMemSpaces);
    writeIntElement("nrRegisterGroups", p->nrRegisterGroups);
    writeIntElement("nrPipeStages", p->nrPipeStages);
    writeIntElement("nPCRegNum", p->nPCRegNum);
    // The only mask in this record: it is spelled out as breakpoint type names, with braces when
    // more than one is supported.
    writeTargetFeatureBptFlags("handledBreakpoints", p->handledBreakpoints);
    writeIntElement("nrOfHWThreads", p->nrOfHWThreads);
    writeBool("nExtendedTargetFeaturesRegNumValid", p->nExtendedTargetFeaturesRegNumValid);
    writeIntElement("nExtendedTargetFeaturesRegNum", p->nExtendedTargetFeaturesRegNum);
    writeStringElement("canonicalRegisterDescription", field(p->canonicalRegisterDescription));
    writeStringElement("canonicalMemoryDescription", field(p->canonicalMemoryDescription));
    writeIntElement("canCompleteMultipleInstructionsPerCycle", p->canCompleteMultipleInstructionsPerCycle ? 1 : 0);
    closeElement(name);
}

void XOBALoggerXmlGenBase::writeRegValue(const std::string& name, const XOBAReg_t& v)
{
    // The element is named after the register when the name map is set and has a nonempty entry
    // for this number; otherwise the caller's name is used. The choice is kept in a local because
    // the closing tag has to repeat it.
    std::string element = name;
    if (registerNames) {
        // Looking up with find leaves the map as it is, where the index operator would add an
        // empty entry for an unknown register.
        const auto it = registerNames->find(v.regNumber);
        if (it != registerNames->end() && !it->second.empty())
            element = it->second;
    }
    openElement(element, true);
    writeIntElement("regNumber", v.regNumber);
    writeBytes16("bytes", v.bytes);
    writeIntElement("offset128", v.offset128);
    writeBool("isUndefined", v.isUndefined);
    writeRegAccessAttribute("attribute", v.attribute);
    closeElement(element);
}

void XOBALoggerXmlGenBase::writeAddr(const std::string& name, XOBAAddr_t v)
{
    // This text stays when no map is set, when the space is not in it, or when its name is empty.
    // The space number is logged next to it, so such an address can still be identified.
    std::string spaceName = "unknown memSpaceInfo";
    if (memSpaceNames) {
        const auto it = memSpaceNames->find(v.space);
        if (it != memSpaceNames->end() && !it->second.empty())
            spaceName = it->second;
    }
    openElement(name, true);
    writeIntElement("spaceId", v.space);
    // The space name is element content and not a tag, so it is escaped but otherwise keeps its
    // characters.
    writeStringElement("spaceName", spaceName);
    // Sixteen digits give addresses one width in the log: 0x100 appears as 0x0000000000000100.
    writeHex("addr", v.address, 16);
    closeElement(name);
}

// Adds the overlay number around a plain address. The memory space lookup happens in writeAddr,
// one level further in.
void XOBALoggerXmlGenBase::writeAddrComplete(const std::string& name, XOBAAddrComplete_t v)
{
    openElement(name, true);
    writeIntElement("overlay", v.overlay);
    writeAddr("location", v.location);
    closeElement(name);
}

void XOBALoggerXmlGenBase::writeBptRequest(const std::string& name, const XOBABptRequest_t* p)
{
    if (!p) {
        writeNullElement(name);
        return;
    }
    openElement(name, true);
    writeAddrComplete("address", p->address);
    writeIntElement("sizeOfAddressRange", p->sizeOfAddressRange);
    writeIntElement("enabled", p->enabled);
    writeStringElement("conditions", field(p->conditions));
    // The condition text and the formal condition are both logged whichever of them is in use;
    // this flag tells the reader which one the request selects.
    writeBool("useFormalCondition", p->useFormalCondition);
    writeBptCondition("formalCondition", p->formalCondition);
    writeBptType("type", p->type);
    writeIntElement("regNumber", p->regNumber);
    writeIntElement("temporary", p->temporary);
    writeBptTriggerFlags("triggerType", p->triggerType);
    // Any nonzero value is logged as true. The members enabled and temporary keep their raw
    // numbers, so a value other than 0 or 1 remains visible there.
    writeBool("continueExecution", p->continueExecution != 0);
    closeElement(name);
}

// The request is embedded in the description, so its address cannot be null and the NULL branch of
// writeBptRequest is not reached from here.
void XOBALoggerXmlGenBase::writeBptDescription(const std::string& name, const XOBABptDescription_t& v)
{
    openElement(name, true);
    writeIntElement("bptNumber", v.bptNumber);
    writeBptRequest("bptInfo", &v.bptInfo);
    closeElement(name);
}

void XOBALoggerXmlGenBase::writeException(const std::string& name, const XOBAException_t& v)
{
    openElement(name, true);
    writeIntElement("number", v.number);
    writeStringElement("name", field(v.name));
    writeAddr("vector", v.vector);
    closeElement(name);
}

// Takes no element name because the group's own name becomes the tag. That name is not repeated as
// a child, so the tag is the only place where it is found.
void XOBALoggerXmlGenBase::writeRegGroup(const XOBARegGroup_t& v)
{
    const std::string name = field(v.name);
    openElement(name, true);
    writeIntElement("groupID", v.groupID);
    writeStringElement("description", field(v.description));
    writeIntElement("numRegsInGroup", v.numRegsInGroup);
    closeElement(name);
}

void XOBALoggerXmlGenBase::writeRegInfo(const XOBARegInfo_t& v)
{
    // Held in a local so that the opening and the closing tag are built from the same text; the
    // name array is read only once.
    const std::string name = field(v.name);
    openElement(name, true);
    writeStringElement("description", field(v.description));
    writeIntElement("regNumber", v.regNumber);
    writeIntElement("bitsWide", v.bitsWide);
    // a signed field: -1 is logged as 2^64-1
    writeIntElement("hasSideEffects",
                    static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v.hasSideEffects))));
    writeRegDetails("details", v.details);
    writeRegDisplay("display", v.display);
    // The symbol table is looked at only when the display kind says there is one. For other
    // registers a fixed sentence takes its place, so the symbols child exists in both cases and
    // readers can rely on its position.
    if (v.display == XOBA_REGTYPE_SYMBOL)
        writeRegSymbols("symbols", v.symbols);
    else
        writeStringElement("symbols", "Register is not of type XOBA_REGTYPE_SYMBOL");
    writeStringElement("fpFormat", field(v.fpFormat));
    writeIntElement("lsbOffset", v.lsbOffset);
    writeIntElement("dwarfIndex", v.dwarfIndex);
    writeBool("isProfiled", v.isProfiled);
    writeBool("isPipeStageField", v.isPipeStageField);
    writeIntElement("threadID", v.threadID);
    writeRegAccessAttribute("attribute", v.attribute);
    writeIntElement("canonicalRegisterNumber", v.canonicalRegisterNumber);
    closeElement(name);
}

// As with registers, the record's name becomes the tag, and a reader that needs a stable key
// should use the memSpaceId child.
void XOBALoggerXmlGenBase::writeMemSpaceInfo(const XOBAMemSpaceInfo_t& v)
{
    const std::string name = field(v.name);
    openElement(name, true);
    writeStringElement("description", field(v.description));
    writeIntElement("memSpaceId", v.memSpaceId);
    writeIntElement("bitsPerMau", v.bitsPerMau);
    writeHex("maxAddress", v.maxAddress, 16);
    writeIntElement("nrMemBlocks", v.nrMemBlocks);
    writeIntElement("isProgramMemory", v.isProgramMemory);
    // Logged in decimal, although maxAddress above is sixteen-digit hexadecimal: an address of 256
    // reads 256 here and 0x0000000000000100 there.
    writeIntElement("minAddress", v.minAddress);
    // Any nonzero value counts as true for this flag and the next, while isProgramMemory is logged
    // as the number it holds.
    writeBool("isVirtualMemory", v.isVirtualMemory != 0);
    writeBool("isCache", v.isCache != 0);
    writeEndianness("endianness", v.endianness);
    writeIntElement("invariance", v.invariance);
    writeIntElement("dwarfMemSpaceId", v.dwarfMemSpaceId);
    writeIntElement("canonicalMemoryNumber", v.canonicalMemoryNumber);
    closeElement(name);
}

// The block's parent is given by number only. Blocks are not nested in the log; a reader rebuilds
// the tree from id and parentID.
void XOBALoggerXmlGenBase::writeMemBlockInfo(const XOBAMemBlockInfo_t& v)
{
    const std::string name = field(v.name);
    openElement(name, true);
    writeStringElement("description", field(v.description));
    writeIntElement("id", v.id);
    writeIntElement("parentID", v.parentID);
    writeHex("startAddr", v.startAddr, 16);
    writeHex("endAddr", v.endAddr, 16);
    writeIntElement("cyclesToAccess", v.cyclesToAccess);
    writeMemReadWrite("readWrite", v.readWrite);
    // A compound child inside the record, with its own closing tag before the next member. The
    // loop visits the whole member, entries that are zero included, since no count of used entries
    // is consulted.
    openElement("supportedMultiplesOfMAU", true);
    for (uint32_t m : v.supportedMultiplesOfMAU)
        writeIntElement("value", m);
    closeElement("supportedMultiplesOfMAU");
    writeEndianness("endianness", v.endianness);
    writeIntElement("invariance", v.invariance);
    closeElement(name);
}

// Arrays: a compound element; a null array holds one NULL child.

namespace {

// Common body of the array writers; the callback writes one child per entry. The pointer is tested
// before the count, so a null array with count 0 still gets its NULL child, while a present array
// with count 0 becomes an element without children. The caller vouches that the array holds count
// entries. A null nullName means the NULL child takes the array's own name.
template <class T, class F>
void arrayOf(XOBALoggerXmlGenBase& g, const std::string& name, const T* a, uint64_t count, const char* nullName, F each)
{
    g.openElement(name, true);
    if (!a)
        g.writeNullElement(nullName ? std::string(nullName) : name);
    else
        for (uint64_t i = 0; i < count; ++i)
            each(a[i]);
    g.closeElement(name);
}

} // namespace

void XOBALoggerXmlGenBase::writeBoolArray(const std::string& name, const bool* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "bool_array", [&](bool b) { writeBool("bool_array", b); });
}

// Each character gets an element of its own, named like the array. All count characters are
// written, without stopping at a zero byte, which shows up as \x00.
void XOBALoggerXmlGenBase::writeCharArray(const std::string& name, const char* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "string", [&](char c) { writeCharElement(name, c); });
}

// With hex set, 10 is logged as 0x0a, otherwise as 10. A null array holds a NULL child that
// repeats the array's name, while real entries are called value.
void XOBALoggerXmlGenBase::writeUint8Array(const std::string& name, const uint8_t* a, uint64_t count, bool hex)
{
    arrayOf(*this, name, a, count, nullptr, [&](uint8_t v) {
        if (hex)
            writeHex("value", v, 2);
        else
            writeIntElement("value", v);
    });
}

void XOBALoggerXmlGenBase::writeUint32Array(const std::string& name, const uint32_t* a, uint32_t count, bool hex)
{
    arrayOf(*this, name, a, count, nullptr, [&](uint32_t v) {
        if (hex)
            writeHex("value", v, 8);
        else
            writeIntElement("value", v);
    });
}

// Entries and the NULL child are both called int here, unlike the 8-bit and 32-bit forms, which
// use value for entries. Hexadecimal entries have sixteen digits.
void XOBALoggerXmlGenBase::writeUint64Array(const std::string& name, const uint64_t* a, uint32_t count, bool hex)
{
    arrayOf(*this, name, a, count, "int", [&](uint64_t v) {
        if (hex)
            writeHex("int", v, 16);
        else
            writeIntElement("int", v);
    });
}

// Each child is named after its parameter, so entries are told apart by tag. The name "param"
// appears only when the array is null.
void XOBALoggerXmlGenBase::writeParameterInfoArray(const std::string& name, const XOBAParameterInfo_t* a,
                                                   uint32_t count)
{
    arrayOf(*this, name, a, count, "param",
            [&](const XOBAParameterInfo_t& v) { writeParameterInfo(field(v.name), v); });
}

void XOBALoggerXmlGenBase::writeParameterValueArray(const std::string& name, const XOBAParameterValue_t* a,
                                                    uint32_t count)
{
    arrayOf(*this, name, a, count, "parameterValue",
            [&](const XOBAParameterValue_t& v) { writeParameterValue("parameterValue", v); });
}

void XOBALoggerXmlGenBase::writeExecModeArray(const std::string& name, const XOBAExecMode_t* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "parameterValue", [&](const XOBAExecMode_t& v) { writeExecMode("execMode", v); });
}

void XOBALoggerXmlGenBase::writeResetLevelArray(const std::string& name, const XOBAResetLevel_t* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "parameterValue",
            [&](const XOBAResetLevel_t& v) { writeResetLevel("resetLevel", v); });
}

// Entries are tagged in the singular, pipeStage; the plural is used only for the NULL child of a
// null array.
void XOBALoggerXmlGenBase::writePipeStageArray(const std::string& name, const XOBAPipeStage_t* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "pipeStages", [&](const XOBAPipeStage_t& v) { writePipeStage("pipeStage", v); });
}

void XOBALoggerXmlGenBase::writePipeStageFieldArray(const std::string& name, const XOBAPipeStageField_t* a,
                                                    uint32_t count)
{
    arrayOf(*this, name, a, count, "pipeStageFields",
            [&](const XOBAPipeStageField_t& v) { writePipeStageField("pipeStageField", v); });
}

// The entry name given here serves only the NULL child, because writeRegGroup takes each tag from
// the record. The register, memory space and memory block arrays work the same way.
void XOBALoggerXmlGenBase::writeRegGroupArray(const std::string& name, const XOBARegGroup_t* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "regGroup", [&](const XOBARegGroup_t& v) { writeRegGroup(v); });
}

void XOBALoggerXmlGenBase::writeRegInfoArray(const std::string& name, const XOBARegInfo_t* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "regInfo", [&](const XOBARegInfo_t& v) { writeRegInfo(v); });
}

void XOBALoggerXmlGenBase::writeOverlayIdArray(const std::string& name, const uint32_t* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "overlayId", [&](uint32_t v) { writeIntElement("overlayId", v); });
}

// The name passed for an entry is a fallback: writeRegValue replaces it with the register's own
// name when the map knows one, so children of one array can carry different tags.
void XOBALoggerXmlGenBase::writeRegValueArray(const std::string& name, const XOBAReg_t* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "reg", [&](const XOBAReg_t& v) { writeRegValue("reg", v); });
}

void XOBALoggerXmlGenBase::writeMemSpaceInfoArray(const std::string& name, const XOBAMemSpaceInfo_t* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "memSpaceInfo", [&](const XOBAMemSpaceInfo_t& v) { writeMemSpaceInfo(v); });
}

void XOBALoggerXmlGenBase::writeMemBlockInfoArray(const std::string& name, const XOBAMemBlockInfo_t* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "memBlockInfo", [&](const XOBAMemBlockInfo_t& v) { writeMemBlockInfo(v); });
}

// The NULL child and the real entries share one tag, so a reader tells them apart by content: a
// real entry holds bptNumber and bptInfo.
void XOBALoggerXmlGenBase::writeBptDescriptionArray(const std::string& name, const XOBABptDescription_t* a,
                                                    uint32_t count)
{
    arrayOf(*this, name, a, count, "breakpoints",
            [&](const XOBABptDescription_t& v) { writeBptDescription("breakpoints", v); });
}

void XOBALoggerXmlGenBase::writeExceptionArray(const std::string& name, const XOBAException_t* a, uint32_t count)
{
    arrayOf(*this, name, a, count, "breakpoints", [&](const XOBAException_t& v) { writeException("exception", v); });
}

} // namespace XOBA2Logger
