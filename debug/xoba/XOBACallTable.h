// The one table of remote XOBA calls: per wire id its name, how the server
// answers it, and where the call logger files it (method index, call name,
// filter key, switch group). The server, the call transport's names and the
// logger all read it, so a call has one number everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mdlapi {

// The wire ids (message kind 0) that have a name.
enum class XOBACall : uint32_t {
    XfaceAddRef = 0,
    XfaceRelease = 1,
    XfaceGetFeatures = 2,
    XfaceGetError = 3,
    XfaceAddCallback = 4,
    XfaceRemoveCallback = 5,
    XfaceBypass = 6,
    BptGetList = 7,
    BptSet = 8,
    BptClear = 9,
    BptConfigure = 10,
    ExecGetModes = 11,
    ExecGetResetLevels = 12,
    ExecSetMode = 13,
    ExecGetMode = 14,
    ExecSingleStep = 15,
    ExecReset = 16,
    ExecContinue = 17,
    ExecStop = 18,
    ExecGetExceptions = 19,
    ExecAssertException = 20,
    ExecGetPipeStages = 21,
    MemGetSpaces = 22,
    MemGetBlocks = 23,
    MemWrite = 24,
    MemRead = 25,
    MemGetOverlays = 26,
    RegGetGroups = 27,
    RegGetMap = 28,
    RegGetCompound = 29,
    RegWrite = 30,
    RegRead = 31,
    ProfileSetup = 32,
    ProfileControl = 33,
    ProfileTraceControl = 34,
    ProfileGetExecution = 35,
    ProfileGetMemory = 36,
    ProfileGetTrace = 37,
    CacheGetInfo = 98,
    CacheRead = 99,
    CacheWrite = 100,
    GetParameters = 102,
    SetParameters = 103,
    SemiHostingGetInputChannels = 104,
    SemiHostingSendInput = 105,
    ConsoleGetChannels = 106,
    ConsoleNotifyInput = 107,
    ExecTo = 108,
    ExecWhile = 109,
    ExecGetPipeStageFields = 110,
    ExecSetApplication = 111,
    ExecSetApplicationParameters = 112,
    ExecGetInstructionCount = 113,
    ExecGetCycleCount = 114,
    GetPC = 115,
    GetPC2 = 116,
    VirtualToPhysical = 117,
    PhysicalToVirtual = 118,
    ProfileGetRegAccesses = 119,
    ProfileSetRegAccesses = 120,
    ProfileGetMemAccesses = 121,
    ProfileSetMemAccesses = 122,
    ProfileGetAddrExecutionFrequency = 123,
    ProfileSetAddrExecutionFrequency = 124,
    GetNumberOfInstructions = 125,
    ProfileInitInstructionResultArray = 126,
    ProfileGetInstructionExecutionFrequency = 127,
    ProfileSetInstructionExecutionFrequency = 128,
    GetDisassembler = 129,
    BptRead = 138,
    ExecGetLoadedApplications = 139,
    ExecLoadApplication = 140,
    ExecUnloadApplication = 141,
    GetCommitedPCs = 142,
    GetParameterInfo = 143,
    GetParameterValues = 144,
    GetTargetInfo = 145,
    RegisterProfileResourceAccess = 146,
    UnregisterProfileResourceAccess = 147,
    ProfileRegisterCallBack = 148,
    ProfileUnregisterCallBack = 149,
    ProfileResourceAccessCallback = 150,
    ProfileRegisterHazardCallback = 151,
    DisasmGetType = 152,
    DisasmGetModeCount = 153,
    DisasmGetModeNames = 154,
    DisasmGetCurrentMode = 155,
    DisasmGetSourceReferenceForAddress = 156,
    DisasmGetAddressForSourceReference = 157,
    DisasmGetDisassembly = 158,
    DisasmGetInstructionType = 159,
    XbiConnect = 160,
    Shutdown = 161,
    BrokerGetSimulationInfos = 162,
    BrokerSelectSimulation = 163,
    SimulationGetTargetInfos = 164,
    SimulationRelease = 165,
    ErrorCallback = 166,
    SimMessageCallback = 167,
    SimShutdownCallback = 168,
    SimKilledCallback = 169,
    FactoryGetParameterInfos = 170,
    FactoryInstantiate = 171,
};

// Ids 0 to XOBA_CALL_COUNT - 1 are looked up in the table; any id above is unknown.
constexpr uint32_t XOBA_CALL_COUNT = 172;

enum class XOBACallKind : uint8_t {
    Unserved, // answered UnknownCommand: no server takes it
    Served, // the server answers it, itself or through the target
    Profiling, // passed to the target's profiling interface
    Callback, // an id the server sends in kind-1 messages; as a call it is unknown
};

// The logger's switches that set a group of methods at once.
enum class XOBALogGroup : uint8_t {
    None,
    Parameter,
    Interface,
    Breakpoint,
    Execution,
    Register,
    Memory,
    Cache,
    AddressTranslation,
    Disassembler,
    ObtainInterface,
};

struct XOBACallInfo {
    XOBACall id{};
    const char* wireName = nullptr; // null: the id has no name
    XOBACallKind kind = XOBACallKind::Unserved;
    int8_t logIndex = -1; // the logger's method index, -1 when the logger has none
    const char* logName = nullptr; // the call element's name in the log
    const char* filterKey = nullptr; // the method's identifier in a filter file
    XOBALogGroup logGroup = XOBALogGroup::None;
};

// The logger's methods: one per index.
constexpr int XOBA_LOG_METHOD_COUNT = 52;

namespace xobacalls {

// The ids that have a name; every other id below XOBA_CALL_COUNT is unserved.
inline constexpr XOBACallInfo kNamed[] = {
    {XOBACall::XfaceAddRef, "TVDI_XFACE_ADDREF", XOBACallKind::Served},
    {XOBACall::XfaceRelease, "TVDI_XFACE_RELEASE", XOBACallKind::Served},
    {XOBACall::XfaceGetFeatures, "TVDI_XFACE_GETFEATURES", XOBACallKind::Served, 2, "XOBAXfaceGetFeatures",
     "XOBAXfaceGetFeature", XOBALogGroup::Interface},
    {XOBACall::XfaceGetError, "TVDI_XFACE_GETERROR", XOBACallKind::Served, 3, "XOBAXfaceGetError", "XOBAXfaceGetError",
     XOBALogGroup::Interface},
    {XOBACall::XfaceAddCallback, "TVDI_XFACE_ADDCALLBACK", XOBACallKind::Served, 4, "XOBAXfaceAddCallback",
     "XOBAXfaceAddCallback", XOBALogGroup::Interface},
    {XOBACall::XfaceRemoveCallback, "TVDI_XFACE_REMOVECALLBACK", XOBACallKind::Served, 5, "XOBAXfaceRemoveCallback",
     "XOBAXfaceRemoveCallback", XOBALogGroup::Interface},
    {XOBACall::XfaceBypass, "TVDI_XFACE_BYPASS", XOBACallKind::Served, 6, "XOBAXfaceBypass", "XOBAXfaceBypass",
     XOBALogGroup::Interface},
    {XOBACall::BptGetList, "TVDI_BPT_GETLIST", XOBACallKind::Served, 7, "XOBABptGetList", "XOBABptGetList",
     XOBALogGroup::Breakpoint},
    {XOBACall::BptSet, "TVDI_BPT_SET", XOBACallKind::Served, 8, "XOBABptSet", "XOBABptSet", XOBALogGroup::Breakpoint},
    {XOBACall::BptClear, "TVDI_BPT_CLEAR", XOBACallKind::Served, 9, "XOBABptClear", "XOBABptClear",
     XOBALogGroup::Breakpoint},
    {XOBACall::BptConfigure, "TVDI_BPT_CONFIGURE", XOBACallKind::Served, 10, "XOBABptConfigure", "XOBABptConfigure",
     XOBALogGroup::Breakpoint},
    {XOBACall::ExecGetModes, "TVDI_EXEC_GETMODES", XOBACallKind::Served, 11, "XOBAExecGetModes", "XOBAExecGetModes",
     XOBALogGroup::Execution},
    {XOBACall::ExecGetResetLevels, "TVDI_EXEC_GETRESETLEVELS", XOBACallKind::Served, 12, "XOBAExecGetResetLevels",
     "XOBAExecGetResetLevels", XOBALogGroup::Execution},
    {XOBACall::ExecSetMode, "TVDI_EXEC_SETMODE", XOBACallKind::Served, 13, "XOBAExecSetMode", "XOBAExecSetMode",
     XOBALogGroup::Execution},
    {XOBACall::ExecGetMode, "TVDI_EXEC_GETMODE", XOBACallKind::Served, 14, "XOBAExecGetMode", "XOBAExecGetMode",
     XOBALogGroup::Execution},
    {XOBACall::ExecSingleStep, "TVDI_EXEC_SINGLESTEP", XOBACallKind::Served, 15, "XOBAExecSingleStep",
     "XOBAExecSingleStep", XOBALogGroup::Execution},
    {XOBACall::ExecReset, "TVDI_EXEC_RESET", XOBACallKind::Served, 16, "XOBAExecReset", "XOBAExecReset",
     XOBALogGroup::Execution},
    {XOBACall::ExecContinue, "TVDI_EXEC_CONTINUE", XOBACallKind::Served, 17, "XOBAExecContinue", "XOBAExecContinue",
     XOBALogGroup::Execution},
    {XOBACall::ExecStop, "TVDI_EXEC_STOP", XOBACallKind::Served, 18, "XOBAExecStop", "XOBAExecStop",
     XOBALogGroup::Execution},
    {XOBACall::ExecGetExceptions, "TVDI_EXEC_GETEXCEPTIONS", XOBACallKind::Served, 19, "XOBAExecGetExceptions",
     "XOBAExecGetExeptions", XOBALogGroup::Execution},
    {XOBACall::ExecAssertException, "TVDI_EXEC_ASSERTEXCEPTION", XOBACallKind::Served, 20, "XOBAExecAssertException",
     "XOBAExecAssertException", XOBALogGroup::Execution},
    {XOBACall::ExecGetPipeStages, "TVDI_EXEC_GETPIPESTAGES", XOBACallKind::Served, 21, "XOBAExecGetPipeStages",
     "XOBAExecGetPipeStages", XOBALogGroup::Execution},
    {XOBACall::MemGetSpaces, "TVDI_MEM_GETSPACES", XOBACallKind::Served, 32, "XOBAMemGetSpaces", "XOBAMemGetSpaces",
     XOBALogGroup::Memory},
    {XOBACall::MemGetBlocks, "TVDI_MEM_GETBLOCKS", XOBACallKind::Served, 33, "XOBAMemGetBlocks", "XOBAMemGetBlocks",
     XOBALogGroup::Memory},
    {XOBACall::MemWrite, "TVDI_MEM_WRITE", XOBACallKind::Served, 34, "XOBAMemWrite", "XOBAMemWrite",
     XOBALogGroup::Memory},
    {XOBACall::MemRead, "TVDI_MEM_READ", XOBACallKind::Served, 35, "XOBAMemRead", "XOBAMemRead", XOBALogGroup::Memory},
    {XOBACall::MemGetOverlays, "TVDI_MEM_GETOVERLAYS", XOBACallKind::Served, 36, "XOBAGetOverlays",
     "XOBAMemGetOverlays", XOBALogGroup::Memory},
    {XOBACall::RegGetGroups, "TVDI_REG_GETGROUPS", XOBACallKind::Served, 25, "XOBARegGetGroups", "XOBARegGetGroups",
     XOBALogGroup::Register},
    {XOBACall::RegGetMap, "TVDI_REG_GETMAP", XOBACallKind::Served, 26, "XOBARegGetMap", "XOBARegGetMap",
     XOBALogGroup::Register},
    {XOBACall::RegGetCompound, "TVDI_REG_GETCOMPOUND", XOBACallKind::Served, 27, "XOBARegGetCompound",
     "XOBARegGetCompound", XOBALogGroup::Register},
    {XOBACall::RegWrite, "TVDI_REG_WRITE", XOBACallKind::Served, 28, "XOBARegWrite", "XOBARegWrite",
     XOBALogGroup::Register},
    {XOBACall::RegRead, "TVDI_REG_READ", XOBACallKind::Served, 29, "XOBARegRead", "XOBARegRead",
     XOBALogGroup::Register},
    {XOBACall::ProfileSetup, "TVDI_PROFILE_SETUP", XOBACallKind::Profiling},
    {XOBACall::ProfileControl, "TVDI_PROFILE_CONTROL", XOBACallKind::Profiling},
    {XOBACall::ProfileTraceControl, "TVDI_PROFILE_TRACECONTROL", XOBACallKind::Profiling},
    {XOBACall::ProfileGetExecution, "TVDI_PROFILE_GETEXECUTION", XOBACallKind::Profiling},
    {XOBACall::ProfileGetMemory, "TVDI_PROFILE_GETMEMORY", XOBACallKind::Profiling},
    {XOBACall::ProfileGetTrace, "TVDI_PROFILE_GETTRACE", XOBACallKind::Profiling},
    {XOBACall::CacheGetInfo, "TVDI_CACHE_GETINFO", XOBACallKind::Served, 37, "XOBAGetCacheInfo", "XOBAGetCacheInfo",
     XOBALogGroup::Cache},
    {XOBACall::CacheRead, "TVDI_CACHE_READ", XOBACallKind::Served, 38, "XOBACacheRead", "XOBACacheRead",
     XOBALogGroup::Cache},
    {XOBACall::CacheWrite, "TVDI_CACHE_WRITE", XOBACallKind::Served, 39, "XOBACacheWrite", "XOBACacheWrite",
     XOBALogGroup::Cache},
    {XOBACall::GetParameters, "TVDI_GET_PARAMETERS", XOBACallKind::Served, 0, "XOBAGetParameters", "XOBAGetParameters",
     XOBALogGroup::Parameter},
    {XOBACall::SetParameters, "TVDI_SET_PARAMETERS", XOBACallKind::Served, 1, "XOBASetParameters", "XOBASetParameters",
     XOBALogGroup::Parameter},
    {XOBACall::SemiHostingGetInputChannels, "TVDI_SEMI_HOSTING_GET_INPUT_CHANNELS", XOBACallKind::Served},
    {XOBACall::SemiHostingSendInput, "TVDI_SEMI_HOSTING_SEND_INPUT", XOBACallKind::Served},
    {XOBACall::ConsoleGetChannels, "TVDI_CONSOLE_GET_CHANNELS", XOBACallKind::Served},
    {XOBACall::ConsoleNotifyInput, "TVDI_CONSOLE_NOTIFY_INPUT", XOBACallKind::Served},
    {XOBACall::ExecTo, "TVDI_EXEC_TO", XOBACallKind::Served},
    {XOBACall::ExecWhile, "TVDI_EXEC_WHILE", XOBACallKind::Served},
    {XOBACall::ExecGetPipeStageFields, "TVDI_EXEC_GET_PIPE_STAGE_FIELDS", XOBACallKind::Served, 22,
     "XOBAExecGetPipeStageFields", "XOBAExecGetPipeStageFields", XOBALogGroup::Execution},
    {XOBACall::ExecSetApplication, "TVDI_EXEC_SET_APPLICATION", XOBACallKind::Served},
    {XOBACall::ExecSetApplicationParameters, "TVDI_EXEC_SET_APPLICATION_PARAMETERS", XOBACallKind::Served},
    {XOBACall::ExecGetInstructionCount, "TVDI_EXEC_GET_INSTRUCTION_COUNT", XOBACallKind::Served, 23,
     "XOBAGetInstructionCount", "XOBAGetInstructionCount", XOBALogGroup::Execution},
    {XOBACall::ExecGetCycleCount, "TVDI_EXEC_GET_CYCLE_COUNT", XOBACallKind::Served, 24, "XOBAGetCycleCount",
     "XOBAGetCycleCount", XOBALogGroup::Execution},
    {XOBACall::GetPC, "TVDI_GET_PC", XOBACallKind::Served, 30, "XOBAGetPC", "XOBAGetPC", XOBALogGroup::Register},
    {XOBACall::GetPC2, "TVDI_GET_PC2", XOBACallKind::Served, 31, "XOBAGetPC", "XOBAGetPC_bool", XOBALogGroup::Register},
    {XOBACall::VirtualToPhysical, "TVDI_VIRTUAL_TO_PHYSICAL", XOBACallKind::Served, 40, "XOBA.VirtualToPhysical",
     "XOBAVirtualToPhysical", XOBALogGroup::AddressTranslation},
    {XOBACall::PhysicalToVirtual, "TVDI_PHYSICAL_TO_VIRTUAL", XOBACallKind::Served, 41, "XOBA.PhysicalToVirtual",
     "XOBAPhysicalToVirtual", XOBALogGroup::AddressTranslation},
    {XOBACall::ProfileGetRegAccesses, "TVDI_PROFILE_GET_REG_ACCESSES", XOBACallKind::Profiling},
    {XOBACall::ProfileSetRegAccesses, "TVDI_PROFILE_SET_REG_ACCESSES", XOBACallKind::Profiling},
    {XOBACall::ProfileGetMemAccesses, "TVDI_PROFILE_GET_MEM_ACCESSES", XOBACallKind::Profiling},
    {XOBACall::ProfileSetMemAccesses, "TVDI_PROFILE_SET_MEM_ACCESSES", XOBACallKind::Profiling},
    {XOBACall::ProfileGetAddrExecutionFrequency, "TVDI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY", XOBACallKind::Profiling},
    {XOBACall::ProfileSetAddrExecutionFrequency, "TVDI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY", XOBACallKind::Profiling},
    {XOBACall::GetNumberOfInstructions, "TVDI_GET_NUMBER_OF_INSTRUCTIONS", XOBACallKind::Profiling},
    {XOBACall::ProfileInitInstructionResultArray, "TVDI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY",
     XOBACallKind::Profiling},
    {XOBACall::ProfileGetInstructionExecutionFrequency, "TVDI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY",
     XOBACallKind::Profiling},
    {XOBACall::ProfileSetInstructionExecutionFrequency, "TVDI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY",
     XOBACallKind::Profiling},
    {XOBACall::GetDisassembler, "TVDI_GET_DISASSEMBLER", XOBACallKind::Served, 42, "XOBAGetDisassembler",
     "XOBAGetDisassembler", XOBALogGroup::Disassembler},
    {XOBACall::BptRead, "XOBA_BPT_READ", XOBACallKind::Served, 48, "XOBABptRead", "XOBABptRead",
     XOBALogGroup::Breakpoint},
    {XOBACall::ExecGetLoadedApplications, "XOBA_EXEC_GET_LOADED_APPLICATIONS", XOBACallKind::Served, 44,
     "XOBAExecGetLoadedApplications", "XOBAExecGetLoadedApplication", XOBALogGroup::Execution},
    {XOBACall::ExecLoadApplication, "XOBA_EXEC_LOAD_APPLICATION", XOBACallKind::Served, 49, "XOBAExecLoadApplication",
     "XOBAExecLoadApplication", XOBALogGroup::Execution},
    {XOBACall::ExecUnloadApplication, "XOBA_EXEC_UNLOAD_APPLICATION", XOBACallKind::Served, 50,
     "XOBAExecUnloadApplication", "XOBAExecUnloadApplication", XOBALogGroup::Execution},
    {XOBACall::GetCommitedPCs, "XOBA_GET_COMMITED_PCS", XOBACallKind::Served, 51, "XOBACommitedPCs",
     "XOBAGetCommitedPCs", XOBALogGroup::Register},
    {XOBACall::GetParameterInfo, "XOBA_GET_PARAMETER_INFO", XOBACallKind::Served, 45, "XOBAGetParameterInfo",
     "XOBAGetParameterInfo", XOBALogGroup::Parameter},
    {XOBACall::GetParameterValues, "XOBA_GET_PARAMETER_VALUES", XOBACallKind::Served, 46, "XOBAGetParameterValues",
     "XOBAGetParameterValues", XOBALogGroup::Parameter},
    {XOBACall::GetTargetInfo, "XOBA_GET_TARGET_INFO", XOBACallKind::Served, 47, "XOBAGetTargetInfo",
     "XOBA_GetTargetInfo", XOBALogGroup::Interface},
    {XOBACall::RegisterProfileResourceAccess, "XOBA_XOBARegisterProfileResourceAccess", XOBACallKind::Profiling},
    {XOBACall::UnregisterProfileResourceAccess, "XOBAUnregisterProfileResourceAccess", XOBACallKind::Profiling},
    {XOBACall::ProfileRegisterCallBack, "XOBAProfileRegisterCallBack", XOBACallKind::Profiling},
    {XOBACall::ProfileUnregisterCallBack, "XOBAProfileUnregisterCallBack", XOBACallKind::Profiling},
    {XOBACall::ProfileResourceAccessCallback, "XOBAPROFILINGCBS_profileResourceAccess", XOBACallKind::Callback},
    {XOBACall::ProfileRegisterHazardCallback, "XOBAPROFILINGCBS_profileRegisterHazard", XOBACallKind::Callback},
    {XOBACall::DisasmGetType, "XOBADISASM_GetType", XOBACallKind::Served},
    {XOBACall::DisasmGetModeCount, "XOBADISASM_GetModeCount", XOBACallKind::Served},
    {XOBACall::DisasmGetModeNames, "XOBADISASM_GetModeNames", XOBACallKind::Served},
    {XOBACall::DisasmGetCurrentMode, "XOBADISASM_GetCurrentMode", XOBACallKind::Served},
    {XOBACall::DisasmGetSourceReferenceForAddress, "XOBADISASM_GetSourceReferenceForAddress", XOBACallKind::Served},
    {XOBACall::DisasmGetAddressForSourceReference, "XOBADISASM_GetAddressForSourceReference", XOBACallKind::Served},
    {XOBACall::DisasmGetDisassembly, "XOBADISASM_GetDisassembly", XOBACallKind::Served},
    {XOBACall::DisasmGetInstructionType, "XOBADISASM_GetInstructionType", XOBACallKind::Served},
    {XOBACall::XbiConnect, "XBI_XFACE_CONNECT", XOBACallKind::Unserved},
    {XOBACall::Shutdown, "XOBA_SHUTDOWN", XOBACallKind::Served},
    {XOBACall::BrokerGetSimulationInfos, "XOBABroker_GetSimulationInfos", XOBACallKind::Unserved},
    {XOBACall::BrokerSelectSimulation, "XOBABroker_SelectSimulation", XOBACallKind::Served},
    {XOBACall::SimulationGetTargetInfos, "XOBASimulation_GetTargetInfos", XOBACallKind::Served},
    {XOBACall::SimulationRelease, "XOBASimulation_Release", XOBACallKind::Served},
    {XOBACall::ErrorCallback, "XOBAErrorCallback_Error", XOBACallKind::Callback},
    {XOBACall::SimMessageCallback, "XOBASimulationCallback_simMessage", XOBACallKind::Callback},
    {XOBACall::SimShutdownCallback, "XOBASimulationCallback_simShutdown", XOBACallKind::Callback},
    {XOBACall::SimKilledCallback, "XOBASimulationCallback_simKilled", XOBACallKind::Callback},
    {XOBACall::FactoryGetParameterInfos, "XOBASimulationFactory_GetParameterInfos", XOBACallKind::Served},
    {XOBACall::FactoryInstantiate, "XOBASimulationFactory_Instantiate", XOBACallKind::Served},
};

constexpr std::array<XOBACallInfo, XOBA_CALL_COUNT> byId()
{
    std::array<XOBACallInfo, XOBA_CALL_COUNT> table{};
    for (uint32_t i = 0; i < XOBA_CALL_COUNT; ++i)
        table[i].id = static_cast<XOBACall>(i);
    for (const XOBACallInfo& c : kNamed)
        table[static_cast<uint32_t>(c.id)] = c;
    return table;
}

} // namespace xobacalls

// Indexed by the wire id.
inline constexpr std::array<XOBACallInfo, XOBA_CALL_COUNT> kXOBACalls = xobacalls::byId();

// The one logged method that no wire call carries: the target's ObtainInterface.
inline constexpr XOBACallInfo kXOBAObtainInterfaceLog{XOBACall{XOBA_CALL_COUNT},
                                                      nullptr,
                                                      XOBACallKind::Unserved,
                                                      43,
                                                      "XOBA.CAInterface.ObtainInterface",
                                                      "XOBA_ObtainInterface",
                                                      XOBALogGroup::ObtainInterface};

constexpr const XOBACallInfo& xobaCallInfo(XOBACall id) { return kXOBACalls[static_cast<uint32_t>(id)]; }
constexpr uint32_t xobaCallId(XOBACall id) { return static_cast<uint32_t>(id); }

// The row whose logger index is index; null when none has it.
constexpr const XOBACallInfo* xobaLoggedMethod(int index)
{
    if (index == kXOBAObtainInterfaceLog.logIndex)
        return &kXOBAObtainInterfaceLog;
    for (const XOBACallInfo& c : kXOBACalls)
        if (c.logIndex == index)
            return &c;
    return nullptr;
}

namespace xobacalls {

constexpr bool idsAscend()
{
    for (std::size_t i = 1; i < std::size(kNamed); ++i)
        if (static_cast<uint32_t>(kNamed[i - 1].id) >= static_cast<uint32_t>(kNamed[i].id))
            return false;
    return static_cast<uint32_t>(kNamed[std::size(kNamed) - 1].id) < XOBA_CALL_COUNT;
}

// Every logger index 0 .. XOBA_LOG_METHOD_COUNT - 1 belongs to exactly one row.
constexpr bool logIndicesComplete()
{
    for (int i = 0; i < XOBA_LOG_METHOD_COUNT; ++i) {
        int rows = kXOBAObtainInterfaceLog.logIndex == i ? 1 : 0;
        for (const XOBACallInfo& c : kXOBACalls)
            if (c.logIndex == i)
                ++rows;
        if (rows != 1)
            return false;
    }
    for (const XOBACallInfo& c : kXOBACalls)
        if (c.logIndex >= XOBA_LOG_METHOD_COUNT || (c.logIndex >= 0 && (!c.logName || !c.filterKey)))
            return false;
    return true;
}

static_assert(idsAscend(), "each named id once, in ascending order");
static_assert(logIndicesComplete(), "each logger method index on one row");

} // namespace xobacalls

} // namespace mdlapi
