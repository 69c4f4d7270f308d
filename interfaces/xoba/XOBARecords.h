// The plain records and enumerations that cross the XOBA interface. Their
// layout is shared with plug-ins, the remote server's wire copy and the call
// log: field order and widths must not change. Public, and valid C++17.
//
// Every char[N] field holds a NUL within its N characters; writers copy at
// most N-1 characters and terminate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mdlapi {

// Addresses.

struct XOBAAddr_t {
    // An address means something only together with its space: the same number in two spaces names
    // two places, so a comparison or lookup needs both fields.
    uint32_t space; // memSpaceId of a XOBAMemSpaceInfo_t
    // The 8-byte alignment of this field leaves four padding bytes after space. Padding has no
    // defined content, so two equal addresses can differ under memcmp; compare field by field.
    uint64_t address;
};

// The overlay sits outside the plain address, so code that ignores overlays can pass location on
// alone. The nested record needs 8-byte alignment, which puts it at 8 and makes the size 8 + 16 =
// 24.
struct XOBAAddrComplete_t {
    uint32_t overlay; // 0 when the target has no overlays
    XOBAAddr_t location;
};

// Target description.

struct XOBATargetInfo_t {
    uint32_t id;
    // A text of 1030 characters arrives here as its first 1023 and a NUL, so two long names that
    // differ only beyond that point look equal.
    char targetName[1024];
    char instanceName[1024];
    char version[1024];
    char description[1024];
    char componentType[1024];
    uint32_t numberOfParameters;
    // One byte, followed by three of padding before the 4-byte flag below. Widening it to uint32_t
    // would move no offset and pass the asserts at the end, yet a writer built with bool would set
    // only the first of the four bytes.
    bool executesSoftware;
    uint32_t isHardwareModel; // flag
    char systemName[1024];
    uint32_t systemID;
    char systemDescription[1024];
    bool canRunInBackground;
};

// Bits of XOBATargetFeatures_t::handledBreakpoints.
enum XOBATargetFeatureBpt : uint32_t {
    // Each bit is 1 shifted left by the XOBABptType_t value of the same kind: XOBA_BPT_REGISTER is
    // 2, and 1 << 2 gives 4. The two enumerations must stay in step.
    XOBA_TARGET_FEATURE_BPT_PROGRAM = 1,
    XOBA_TARGET_FEATURE_BPT_MEMORY = 2,
    XOBA_TARGET_FEATURE_BPT_REGISTER = 4,
    XOBA_TARGET_FEATURE_BPT_INST_STEP = 8,
    XOBA_TARGET_FEATURE_BPT_PROGRAM_RANGE = 16,
    // All six bits together give 63, well inside the 16-bit field. Model-defined types start at
    // 0x8000 and have no bit here, so a type must be checked to be at most 5 before it is used as
    // a shift count.
    XOBA_TARGET_FEATURE_BPT_EXCEPTION = 32,
};

// The nr* counters give the lengths of the lists the target pages out.
struct XOBATargetFeatures_t {
    char targetName[1024];
    char targetVersion[1024];
    uint32_t nrBreakpointsAvailable;
    bool fOverlaySupportAvailable;
    // The two bools share one 4-byte slot at 2052 and 2053, and two padding bytes bring the next
    // counter to 2056.
    bool fProfilingAvailable;
    uint32_t nrResetLevels;
    uint32_t nrExecModes;
    uint32_t nrExceptions;
    uint32_t nrMemSpaces;
    uint32_t nrRegisterGroups;
    uint32_t nrPipeStages;
    // This matches XOBARegInfo_t::regNumber and is not a position in a register list. No validity
    // flag goes with it, so 0 reads as register number 0.
    uint32_t nPCRegNum; // register number of the program counter
    uint16_t handledBreakpoints; // XOBATargetFeatureBpt bits
    uint32_t nrOfHWThreads;
    // A separate flag is needed because any 32-bit value, 0 included, could be a register number;
    // no value is set aside to mean absent.
    bool nExtendedTargetFeaturesRegNumValid;
    uint32_t nExtendedTargetFeaturesRegNum; // valid when the flag before it is set
    char canonicalRegisterDescription[1024];
    char canonicalMemoryDescription[1024];
    bool canCompleteMultipleInstructionsPerCycle;
};

// Registers.

enum XOBARegType_t : uint32_t {
    XOBA_REGTYPE_Simple = 0,
    XOBA_REGTYPE_Compound = 1,
};

// The names share the XOBA_REGTYPE_ prefix with XOBARegType_t but belong to another field: 1 is a
// compound register in XOBARegDetails_t::type and an unsigned display here. Both fields are plain
// uint32_t, so the compiler does not catch a mix-up.
enum XOBARegDisplay_t : uint32_t {
    XOBA_REGTYPE_HEX = 0,
    XOBA_REGTYPE_UINT = 1,
    XOBA_REGTYPE_INT = 2,
    XOBA_REGTYPE_BOOL = 3,
    XOBA_REGTYPE_FLOAT = 4,
    XOBA_REGTYPE_SYMBOL = 5,
    XOBA_REGTYPE_STRING = 6,
    XOBA_REGTYPE_PC = 7,
    XOBA_REGTYPE_BIN = 8,
    XOBA_REGTYPE_OCT = 9,
};

// These are numbers, not bits. READ_ONLY | WRITE_ONLY gives 3, which is READ_WRITE_RESTRICTED, so
// test with ==. The restricted values repeat the first three in the same order, 3 higher.
enum XOBARegAccessAttribute_t : uint32_t {
    XOBA_REG_READ_WRITE = 0,
    XOBA_REG_READ_ONLY = 1,
    XOBA_REG_WRITE_ONLY = 2,
    XOBA_REG_READ_WRITE_RESTRICTED = 3,
    XOBA_REG_READ_ONLY_RESTRICTED = 4,
    XOBA_REG_WRITE_ONLY_RESTRICTED = 5,
};

// Here description comes before name, the reverse of XOBARegInfo_t. Both are char[1024], so a
// positional initializer that swaps them still compiles.
struct XOBARegGroup_t {
    uint32_t groupID;
    char description[1024];
    uint32_t numRegsInGroup;
    char name[1024];
    bool isPseudo; // a group of pseudo registers
};

struct XOBARegDetails_t {
    uint32_t type; // XOBARegType_t
    uint32_t count; // component registers of a compound register
};

// The one pointer into target memory: the target owns the strings, read
// only while display is XOBA_REGTYPE_SYMBOL.
struct XOBARegSymbols_t {
    uint32_t numSymbols;
    // Copying the record copies this pointer and not the strings, so the copy still depends on the
    // target's memory. Bytes sent to another process carry an address that means nothing there;
    // the strings have to travel separately.
    const char** symbols;
};

// The enumerated fields are stored as uint32_t, so a number outside the enumeration can arrive,
// and a switch over one of them needs a default case.
struct XOBARegInfo_t {
    char name[1024];
    char description[1024];
    uint32_t regNumber; // unique within a target
    // The width decides how many XOBAReg_t records a full value takes, (bitsWide + 127) / 128: 80
    // bits need one, 129 bits need two.
    uint32_t bitsWide;
    uint32_t hasSideEffects; // flag: access has side effects
    XOBARegDetails_t details;
    uint32_t display; // XOBARegDisplay_t
    XOBARegSymbols_t symbols;
    char fpFormat[1024];
    uint32_t lsbOffset;
    uint32_t dwarfIndex;
    bool isProfiled;
    bool isPipeStageField;
    uint32_t threadID;
    uint32_t attribute; // XOBARegAccessAttribute_t
    uint32_t canonicalRegisterNumber;
};

// One 128-bit slice of a register value; wider registers travel as several
// records of the same regNumber with increasing offset128.
struct XOBAReg_t {
    uint32_t regNumber;
    // The order is fixed and independent of the target's own endianness: 0x1234 is stored as
    // bytes[0] = 0x34 and bytes[1] = 0x12. Bit n of the slice is bit n % 8 of bytes[n / 8].
    uint8_t bytes[16]; // little-endian: byte 0 holds bits 0 to 7 of the slice
    uint16_t offset128;
    // Tells an undefined value from a real zero, which the bytes alone cannot show.
    bool isUndefined;
    uint32_t attribute; // XOBARegAccessAttribute_t
};

// Memory.

enum XOBAMemReadWrite_t : uint32_t {
    // Zero means read-only here but read-write in XOBARegAccessAttribute_t, so a zeroed memory
    // block and a zeroed register record claim different access.
    XOBA_MEM_ReadOnly = 0,
    XOBA_MEM_WriteOnly = 1,
    XOBA_MEM_ReadWrite = 2,
};

struct XOBAMemSpaceInfo_t {
    char name[1024];
    char description[1024];
    uint32_t memSpaceId;
    // Scales unit counts to bits: with 16 bits per unit, an access of 4 units moves 64 bits. Code
    // that assumes one byte per address is right only when this is 8.
    uint32_t bitsPerMau; // bits per minimum addressable unit
    // The upper bound is declared well before minAddress, so fill the pair by name; a positional
    // initializer can easily swap them.
    uint64_t maxAddress;
    uint32_t nrMemBlocks;
    uint32_t isProgramMemory; // flag
    uint64_t minAddress;
    uint32_t isVirtualMemory; // flag
    uint32_t isCache; // flag
    uint8_t endianness; // 0 none, 1 little-endian, 2 big-endian
    uint8_t invariance;
    uint32_t dwarfMemSpaceId;
    uint32_t canonicalMemoryNumber;
};

// Block ids are 16 bits wide while space ids are 32. An id of 65536 assigned here would wrap to 0
// and could collide with another block.
struct XOBAMemBlockInfo_t {
    char name[1024];
    char description[1024];
    uint16_t id;
    uint16_t parentID;
    uint64_t startAddr;
    uint64_t endAddr;
    uint32_t cyclesToAccess;
    uint32_t readWrite; // XOBAMemReadWrite_t
    // For example 1, 2, 4, 0 with 8-bit units allows accesses of 8, 16 and 32 bits. A scan for the
    // 0 must also stop after 32 elements, since a full list leaves no room for it.
    uint32_t supportedMultiplesOfMAU[32]; // access sizes in units, 0 after the last
    uint8_t endianness; // as in XOBAMemSpaceInfo_t
    uint8_t invariance;
};

struct XOBACacheInfo_t {
    uint16_t cacheLineSize;
    uint16_t cacheTagBits;
    uint16_t associativity;
    bool writeThrough;
};

// Execution.

// The exec-mode numbers that every target of the system uses.
enum XOBAExecModeValue_t : uint32_t {
    // A zeroed mode field reads as stopped, not as unknown.
    XOBA_EXECMODE_Stop = 0,
    XOBA_EXECMODE_Run = 1,
    XOBA_EXECMODE_Bpt = 2,
    XOBA_EXECMODE_Error = 3,
    XOBA_EXECMODE_HighLevelStep = 4,
    XOBA_EXECMODE_ResetDone = 5,
};

enum XOBAExceptionAction_t : uint32_t {
    XOBA_EXCEPTION_Raise = 0,
    XOBA_EXCEPTION_Lower = 1,
    XOBA_EXCEPTION_Pulse = 2,
};

// It has the same layout as XOBAResetLevel_t, a number at 0 and a name at 4, but is a type of its
// own, so the compiler rejects passing a list of one for the other.
struct XOBAExecMode_t {
    uint32_t number; // an exec-mode number
    char name[1024];
};

struct XOBAResetLevel_t {
    uint32_t number;
    char name[1024];
};

// The name ends at 1028, and the 8-byte alignment of vector moves it to 1032, leaving four padding
// bytes between them.
struct XOBAException_t {
    uint32_t number;
    char name[1024];
    XOBAAddr_t vector;
};

struct XOBAPipeStage_t {
    uint32_t id;
    char name[1024];
    uint32_t reserved; // carried unchanged, never interpreted
    uint32_t contentInfoRegisterId;
};

struct XOBAPipeStageField_t {
    uint32_t pipeStageId;
    uint32_t registerId;
};

// Breakpoints.

enum XOBABptType_t : uint32_t {
    XOBA_BPT_PROGRAM = 0,
    XOBA_BPT_MEMORY = 1,
    XOBA_BPT_REGISTER = 2,
    XOBA_BPT_INST_STEP = 3,
    XOBA_BPT_PROGRAM_RANGE = 4,
    XOBA_BPT_EXCEPTION = 5,
    // The field that holds a type is a uint32_t, so a model can number its own kinds 0x8000,
    // 0x8001 and so on without clashing with the standard values 0 to 5.
    XOBA_BPT_USER_DEFINED = 0x8000, // first of the model-defined types
};

// Bits of the 8-bit XOBABptRequest_t::triggerType.
enum XOBABptTriggerType_t : uint32_t {
    // These values combine with |: write and modify together are 2 | 4 = 6. Test them with &,
    // unlike the numbered enumerations around them.
    XOBA_BPT_TRIGGER_ON_READ = 1,
    XOBA_BPT_TRIGGER_ON_WRITE = 2,
    XOBA_BPT_TRIGGER_ON_MODIFY = 4,
};

// Signed and unsigned orderings are separate because comparisonValue is a bare uint64_t. With all
// 64 bits set, 1 is greater than it as signed, where it means -1, but not as unsigned.
enum XOBABptCondOperator_t : uint32_t {
    XOBA_BPT_COND_UNCONDITIONAL = 0,
    XOBA_BPT_COND_EQUALS = 1,
    XOBA_BPT_COND_NOT_EQUALS = 2,
    XOBA_BPT_COND_GREATER_THAN_SIGNED = 3,
    XOBA_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED = 4,
    XOBA_BPT_COND_LESS_THAN_SIGNED = 5,
    XOBA_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED = 6,
    XOBA_BPT_COND_GREATER_THAN_UNSIGNED = 7,
    XOBA_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED = 8,
    XOBA_BPT_COND_LESS_THAN_UNSIGNED = 9,
    XOBA_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED = 10,
};

enum XOBABptConfigure_t : uint32_t {
    XOBA_BPT_Disable = 0,
    XOBA_BPT_Enable = 1,
};

struct XOBABptCondition_t {
    uint32_t conditionOperator; // XOBABptCondOperator_t
    // A negative operand is stored as its two's complement bits; the operator, not this type, says
    // whether to read it as signed.
    uint64_t comparisonValue;
    uint32_t threadID;
    uint32_t ignoreCount;
    uint32_t bitwidth;
};

struct XOBABptRequest_t {
    XOBAAddrComplete_t address;
    uint64_t sizeOfAddressRange;
    uint32_t enabled; // flag
    char conditions[1024]; // free-form condition text
    // The text and the formal condition both take their space whatever this flag holds, so the
    // record has one fixed size and a copy needs no case for it.
    bool useFormalCondition;
    XOBABptCondition_t formalCondition;
    uint32_t type; // XOBABptType_t
    uint32_t regNumber; // for register breakpoints
    uint32_t temporary; // flag
    // Only 8 bits wide, with three padding bytes after it; a new trigger bit above 128 would be
    // lost on assignment.
    uint8_t triggerType; // XOBABptTriggerType_t bits
    uint32_t continueExecution; // flag
};

// The request is embedded, not pointed to, so a copied description stands on its own. It starts at
// 8 because it holds 8-byte fields, giving 8 + 1120 = 1128.
struct XOBABptDescription_t {
    uint32_t bptNumber; // the id XOBABptSet returned
    XOBABptRequest_t bptInfo;
};

// Parameters.

enum XOBAParamDataType_t : uint32_t {
    // Zero is kept for an invalid type, so a zeroed parameter record does not pass for a string,
    // boolean or integer.
    XOBA_PARAM_INVALID = 0,
    XOBA_PARAM_STRING = 1,
    XOBA_PARAM_BOOL = 2,
    XOBA_PARAM_INT = 3,
};

enum XOBAFactoryErrorSeverity_t : uint32_t {
    XOBAFACT_SEVERITY_OK = 0,
    XOBAFACT_SEVERITY_WARNING = 1,
    XOBAFACT_SEVERITY_ERROR = 2,
};

struct XOBAParameterInfo_t {
    uint32_t id;
    char name[1024];
    uint32_t dataType; // XOBAParamDataType_t
    char description[1024];
    uint32_t isRunTime; // flag
    // The bounds and the default are signed, unlike the unsigned addresses and counters elsewhere,
    // so negative parameter values are representable.
    int64_t minValue;
    int64_t maxValue;
    int64_t defaultValue;
    char defaultString[1024];
};

struct XOBAParameterValue_t {
    uint32_t parameterID;
    // Both value fields are always present; read this type first to know which one counts.
    uint32_t dataType; // XOBAParamDataType_t
    int64_t intValue; // integer and boolean parameters
    char stringValue[1024];
};

struct XOBAFactoryErrorMessage_t {
    uint32_t errorCode; // 0 success, 1 to 13 factory errors
    uint32_t erroneousParameterId;
    // Sixteen times the size of the other text fields, so up to 16383 characters fit. A local
    // variable of this record takes about 16 KB of stack.
    char message[16384];
    // A zeroed record reads as success with severity OK, so a failure must set both errorCode and
    // this field.
    uint32_t severity; // XOBAFactoryErrorSeverity_t
};

// The layout above, pinned (LP64).
static_assert(sizeof(XOBAAddr_t) == 16);
// The offset checks catch what a size check misses: swapping two fields of equal width keeps
// sizeof but moves both offsets. They do not see a change of type at equal width, such as uint32_t
// to int32_t.
static_assert(offsetof(XOBAAddr_t, space) == 0);
static_assert(offsetof(XOBAAddr_t, address) == 8);

static_assert(sizeof(XOBAAddrComplete_t) == 24);
static_assert(offsetof(XOBAAddrComplete_t, overlay) == 0);
static_assert(offsetof(XOBAAddrComplete_t, location) == 8);

static_assert(sizeof(XOBATargetInfo_t) == 7192);
static_assert(offsetof(XOBATargetInfo_t, id) == 0);
static_assert(offsetof(XOBATargetInfo_t, targetName) == 4);
static_assert(offsetof(XOBATargetInfo_t, instanceName) == 1028);
static_assert(offsetof(XOBATargetInfo_t, version) == 2052);
static_assert(offsetof(XOBATargetInfo_t, description) == 3076);
static_assert(offsetof(XOBATargetInfo_t, componentType) == 4100);
static_assert(offsetof(XOBATargetInfo_t, numberOfParameters) == 5124);
static_assert(offsetof(XOBATargetInfo_t, executesSoftware) == 5128);
static_assert(offsetof(XOBATargetInfo_t, isHardwareModel) == 5132);
static_assert(offsetof(XOBATargetInfo_t, systemName) == 5136);
static_assert(offsetof(XOBATargetInfo_t, systemID) == 6160);
static_assert(offsetof(XOBATargetInfo_t, systemDescription) == 6164);
static_assert(offsetof(XOBATargetInfo_t, canRunInBackground) == 7188);

static_assert(sizeof(XOBATargetFeatures_t) == 4152);
static_assert(offsetof(XOBATargetFeatures_t, targetName) == 0);
static_assert(offsetof(XOBATargetFeatures_t, targetVersion) == 1024);
static_assert(offsetof(XOBATargetFeatures_t, nrBreakpointsAvailable) == 2048);
static_assert(offsetof(XOBATargetFeatures_t, fOverlaySupportAvailable) == 2052);
static_assert(offsetof(XOBATargetFeatures_t, fProfilingAvailable) == 2053);
static_assert(offsetof(XOBATargetFeatures_t, nrResetLevels) == 2056);
static_assert(offsetof(XOBATargetFeatures_t, nrExecModes) == 2060);
static_assert(offsetof(XOBATargetFeatures_t, nrExceptions) == 2064);
static_assert(offsetof(XOBATargetFeatures_t, nrMemSpaces) == 2068);
static_assert(offsetof(XOBATargetFeatures_t, nrRegisterGroups) == 2072);
static_assert(offsetof(XOBATargetFeatures_t, nrPipeStages) == 2076);
static_assert(offsetof(XOBATargetFeatures_t, nPCRegNum) == 2080);
static_assert(offsetof(XOBATargetFeatures_t, handledBreakpoints) == 2084);
static_assert(offsetof(XOBATargetFeatures_t, nrOfHWThreads) == 2088);
static_assert(offsetof(XOBATargetFeatures_t, nExtendedTargetFeaturesRegNumValid) == 2092);
static_assert(offsetof(XOBATargetFeatures_t, nExtendedTargetFeaturesRegNum) == 2096);
static_assert(offsetof(XOBATargetFeatures_t, canonicalRegisterDescription) == 2100);
static_assert(offsetof(XOBATargetFeatures_t, canonicalMemoryDescription) == 3124);
static_assert(offsetof(XOBATargetFeatures_t, canCompleteMultipleInstructionsPerCycle) == 4148);

static_assert(sizeof(XOBARegGroup_t) == 2060);
static_assert(offsetof(XOBARegGroup_t, groupID) == 0);
static_assert(offsetof(XOBARegGroup_t, description) == 4);
static_assert(offsetof(XOBARegGroup_t, numRegsInGroup) == 1028);
static_assert(offsetof(XOBARegGroup_t, name) == 1032);
static_assert(offsetof(XOBARegGroup_t, isPseudo) == 2056);

static_assert(sizeof(XOBARegDetails_t) == 8);
static_assert(offsetof(XOBARegDetails_t, type) == 0);
static_assert(offsetof(XOBARegDetails_t, count) == 4);

// The size relies on 8-byte pointers: 4 bytes of count, 4 of padding, 8 of pointer. With 4-byte
// pointers it would be 8, and the build stops here.
static_assert(sizeof(XOBARegSymbols_t) == 16);
static_assert(offsetof(XOBARegSymbols_t, numSymbols) == 0);
static_assert(offsetof(XOBARegSymbols_t, symbols) == 8);

static_assert(sizeof(XOBARegInfo_t) == 3136);
static_assert(offsetof(XOBARegInfo_t, name) == 0);
static_assert(offsetof(XOBARegInfo_t, description) == 1024);
static_assert(offsetof(XOBARegInfo_t, regNumber) == 2048);
static_assert(offsetof(XOBARegInfo_t, bitsWide) == 2052);
static_assert(offsetof(XOBARegInfo_t, hasSideEffects) == 2056);
static_assert(offsetof(XOBARegInfo_t, details) == 2060);
static_assert(offsetof(XOBARegInfo_t, display) == 2068);
static_assert(offsetof(XOBARegInfo_t, symbols) == 2072);
static_assert(offsetof(XOBARegInfo_t, fpFormat) == 2088);
static_assert(offsetof(XOBARegInfo_t, lsbOffset) == 3112);
static_assert(offsetof(XOBARegInfo_t, dwarfIndex) == 3116);
static_assert(offsetof(XOBARegInfo_t, isProfiled) == 3120);
static_assert(offsetof(XOBARegInfo_t, isPipeStageField) == 3121);
static_assert(offsetof(XOBARegInfo_t, threadID) == 3124);
static_assert(offsetof(XOBARegInfo_t, attribute) == 3128);
static_assert(offsetof(XOBARegInfo_t, canonicalRegisterNumber) == 3132);

static_assert(sizeof(XOBAReg_t) == 28);
static_assert(offsetof(XOBAReg_t, regNumber) == 0);
static_assert(offsetof(XOBAReg_t, bytes) == 4);
static_assert(offsetof(XOBAReg_t, offset128) == 20);
static_assert(offsetof(XOBAReg_t, isUndefined) == 22);
static_assert(offsetof(XOBAReg_t, attribute) == 24);

static_assert(sizeof(XOBAMemSpaceInfo_t) == 2104);
static_assert(offsetof(XOBAMemSpaceInfo_t, name) == 0);
static_assert(offsetof(XOBAMemSpaceInfo_t, description) == 1024);
static_assert(offsetof(XOBAMemSpaceInfo_t, memSpaceId) == 2048);
static_assert(offsetof(XOBAMemSpaceInfo_t, bitsPerMau) == 2052);
static_assert(offsetof(XOBAMemSpaceInfo_t, maxAddress) == 2056);
static_assert(offsetof(XOBAMemSpaceInfo_t, nrMemBlocks) == 2064);
static_assert(offsetof(XOBAMemSpaceInfo_t, isProgramMemory) == 2068);
static_assert(offsetof(XOBAMemSpaceInfo_t, minAddress) == 2072);
static_assert(offsetof(XOBAMemSpaceInfo_t, isVirtualMemory) == 2080);
static_assert(offsetof(XOBAMemSpaceInfo_t, isCache) == 2084);
static_assert(offsetof(XOBAMemSpaceInfo_t, endianness) == 2088);
static_assert(offsetof(XOBAMemSpaceInfo_t, invariance) == 2089);
static_assert(offsetof(XOBAMemSpaceInfo_t, dwarfMemSpaceId) == 2092);
static_assert(offsetof(XOBAMemSpaceInfo_t, canonicalMemoryNumber) == 2096);

// The last field ends at 2210, and 8-byte alignment rounds the size up to 2216. A new byte field
// at the end would fit in that gap and leave sizeof unchanged, so it needs an offset check of its
// own.
static_assert(sizeof(XOBAMemBlockInfo_t) == 2216);
static_assert(offsetof(XOBAMemBlockInfo_t, name) == 0);
static_assert(offsetof(XOBAMemBlockInfo_t, description) == 1024);
static_assert(offsetof(XOBAMemBlockInfo_t, id) == 2048);
static_assert(offsetof(XOBAMemBlockInfo_t, parentID) == 2050);
static_assert(offsetof(XOBAMemBlockInfo_t, startAddr) == 2056);
static_assert(offsetof(XOBAMemBlockInfo_t, endAddr) == 2064);
static_assert(offsetof(XOBAMemBlockInfo_t, cyclesToAccess) == 2072);
static_assert(offsetof(XOBAMemBlockInfo_t, readWrite) == 2076);
static_assert(offsetof(XOBAMemBlockInfo_t, supportedMultiplesOfMAU) == 2080);
static_assert(offsetof(XOBAMemBlockInfo_t, endianness) == 2208);
static_assert(offsetof(XOBAMemBlockInfo_t, invariance) == 2209);

static_assert(sizeof(XOBACacheInfo_t) == 8);
static_assert(offsetof(XOBACacheInfo_t, cacheLineSize) == 0);
static_assert(offsetof(XOBACacheInfo_t, cacheTagBits) == 2);
static_assert(offsetof(XOBACacheInfo_t, associativity) == 4);
static_assert(offsetof(XOBACacheInfo_t, writeThrough) == 6);

static_assert(sizeof(XOBAExecMode_t) == 1028);
static_assert(offsetof(XOBAExecMode_t, number) == 0);
static_assert(offsetof(XOBAExecMode_t, name) == 4);

static_assert(sizeof(XOBAResetLevel_t) == 1028);
static_assert(offsetof(XOBAResetLevel_t, number) == 0);
static_assert(offsetof(XOBAResetLevel_t, name) == 4);

static_assert(sizeof(XOBAException_t) == 1048);
static_assert(offsetof(XOBAException_t, number) == 0);
static_assert(offsetof(XOBAException_t, name) == 4);
static_assert(offsetof(XOBAException_t, vector) == 1032);

static_assert(sizeof(XOBAPipeStage_t) == 1036);
static_assert(offsetof(XOBAPipeStage_t, id) == 0);
static_assert(offsetof(XOBAPipeStage_t, name) == 4);
static_assert(offsetof(XOBAPipeStage_t, reserved) == 1028);
static_assert(offsetof(XOBAPipeStage_t, contentInfoRegisterId) == 1032);

static_assert(sizeof(XOBAPipeStageField_t) == 8);
static_assert(offsetof(XOBAPipeStageField_t, pipeStageId) == 0);
static_assert(offsetof(XOBAPipeStageField_t, registerId) == 4);

static_assert(sizeof(XOBABptCondition_t) == 32);
static_assert(offsetof(XOBABptCondition_t, conditionOperator) == 0);
static_assert(offsetof(XOBABptCondition_t, comparisonValue) == 8);
static_assert(offsetof(XOBABptCondition_t, threadID) == 16);
static_assert(offsetof(XOBABptCondition_t, ignoreCount) == 20);
static_assert(offsetof(XOBABptCondition_t, bitwidth) == 24);

// The last field ends at 1116 and is padded to 1120, a multiple of 8, so that 64-bit fields stay
// aligned in an array of requests.
static_assert(sizeof(XOBABptRequest_t) == 1120);
static_assert(offsetof(XOBABptRequest_t, address) == 0);
static_assert(offsetof(XOBABptRequest_t, sizeOfAddressRange) == 24);
static_assert(offsetof(XOBABptRequest_t, enabled) == 32);
static_assert(offsetof(XOBABptRequest_t, conditions) == 36);
static_assert(offsetof(XOBABptRequest_t, useFormalCondition) == 1060);
static_assert(offsetof(XOBABptRequest_t, formalCondition) == 1064);
static_assert(offsetof(XOBABptRequest_t, type) == 1096);
static_assert(offsetof(XOBABptRequest_t, regNumber) == 1100);
static_assert(offsetof(XOBABptRequest_t, temporary) == 1104);
static_assert(offsetof(XOBABptRequest_t, triggerType) == 1108);
static_assert(offsetof(XOBABptRequest_t, continueExecution) == 1112);

// This size includes XOBABptRequest_t, so a change to that record breaks both groups of checks.
// XOBAAddr_t likewise reaches this far through XOBAAddrComplete_t.
static_assert(sizeof(XOBABptDescription_t) == 1128);
static_assert(offsetof(XOBABptDescription_t, bptNumber) == 0);
static_assert(offsetof(XOBABptDescription_t, bptInfo) == 8);

static_assert(sizeof(XOBAParameterInfo_t) == 3112);
static_assert(offsetof(XOBAParameterInfo_t, id) == 0);
static_assert(offsetof(XOBAParameterInfo_t, name) == 4);
static_assert(offsetof(XOBAParameterInfo_t, dataType) == 1028);
static_assert(offsetof(XOBAParameterInfo_t, description) == 1032);
static_assert(offsetof(XOBAParameterInfo_t, isRunTime) == 2056);
static_assert(offsetof(XOBAParameterInfo_t, minValue) == 2064);
static_assert(offsetof(XOBAParameterInfo_t, maxValue) == 2072);
static_assert(offsetof(XOBAParameterInfo_t, defaultValue) == 2080);
static_assert(offsetof(XOBAParameterInfo_t, defaultString) == 2088);

static_assert(sizeof(XOBAParameterValue_t) == 1040);
static_assert(offsetof(XOBAParameterValue_t, parameterID) == 0);
static_assert(offsetof(XOBAParameterValue_t, dataType) == 4);
static_assert(offsetof(XOBAParameterValue_t, intValue) == 8);
static_assert(offsetof(XOBAParameterValue_t, stringValue) == 16);

// Only 4-byte and character fields occur here, so there is no padding: 8 + 16384 + 4 = 16396.
static_assert(sizeof(XOBAFactoryErrorMessage_t) == 16396);
static_assert(offsetof(XOBAFactoryErrorMessage_t, errorCode) == 0);
static_assert(offsetof(XOBAFactoryErrorMessage_t, erroneousParameterId) == 4);
static_assert(offsetof(XOBAFactoryErrorMessage_t, message) == 8);
static_assert(offsetof(XOBAFactoryErrorMessage_t, severity) == 16392);

} // namespace mdlapi
