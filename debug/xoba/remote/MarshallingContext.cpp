#include "debug/xoba/remote/MarshallingContext.h"

namespace mdlapi {

namespace {

struct NamedId {
    uint32_t id;
    const char* name;
};

const NamedId kCallNames[] = {
    {0, "TVDI_XFACE_ADDREF"},
    {1, "TVDI_XFACE_RELEASE"},
    {2, "TVDI_XFACE_GETFEATURES"},
    {3, "TVDI_XFACE_GETERROR"},
    {4, "TVDI_XFACE_ADDCALLBACK"},
    {5, "TVDI_XFACE_REMOVECALLBACK"},
    {6, "TVDI_XFACE_BYPASS"},
    {7, "TVDI_BPT_GETLIST"},
    {8, "TVDI_BPT_SET"},
    {9, "TVDI_BPT_CLEAR"},
    {10, "TVDI_BPT_CONFIGURE"},
    {11, "TVDI_EXEC_GETMODES"},
    {12, "TVDI_EXEC_GETRESETLEVELS"},
    {13, "TVDI_EXEC_SETMODE"},
    {14, "TVDI_EXEC_GETMODE"},
    {15, "TVDI_EXEC_SINGLESTEP"},
    {16, "TVDI_EXEC_RESET"},
    {17, "TVDI_EXEC_CONTINUE"},
    {18, "TVDI_EXEC_STOP"},
    {19, "TVDI_EXEC_GETEXCEPTIONS"},
    {20, "TVDI_EXEC_ASSERTEXCEPTION"},
    {21, "TVDI_EXEC_GETPIPESTAGES"},
    {22, "TVDI_MEM_GETSPACES"},
    {23, "TVDI_MEM_GETBLOCKS"},
    {24, "TVDI_MEM_WRITE"},
    {25, "TVDI_MEM_READ"},
    {26, "TVDI_MEM_GETOVERLAYS"},
    {27, "TVDI_REG_GETGROUPS"},
    {28, "TVDI_REG_GETMAP"},
    {29, "TVDI_REG_GETCOMPOUND"},
    {30, "TVDI_REG_WRITE"},
    {31, "TVDI_REG_READ"},
    {32, "TVDI_PROFILE_SETUP"},
    {33, "TVDI_PROFILE_CONTROL"},
    {34, "TVDI_PROFILE_TRACECONTROL"},
    {35, "TVDI_PROFILE_GETEXECUTION"},
    {36, "TVDI_PROFILE_GETMEMORY"},
    {37, "TVDI_PROFILE_GETTRACE"},
    {98, "TVDI_CACHE_GETINFO"},
    {99, "TVDI_CACHE_READ"},
    {100, "TVDI_CACHE_WRITE"},
    {102, "TVDI_GET_PARAMETERS"},
    {103, "TVDI_SET_PARAMETERS"},
    {104, "TVDI_SEMI_HOSTING_GET_INPUT_CHANNELS"},
    {105, "TVDI_SEMI_HOSTING_SEND_INPUT"},
    {106, "TVDI_CONSOLE_GET_CHANNELS"},
    {107, "TVDI_CONSOLE_NOTIFY_INPUT"},
    {108, "TVDI_EXEC_TO"},
    {109, "TVDI_EXEC_WHILE"},
    {110, "TVDI_EXEC_GET_PIPE_STAGE_FIELDS"},
    {111, "TVDI_EXEC_SET_APPLICATION"},
    {112, "TVDI_EXEC_SET_APPLICATION_PARAMETERS"},
    {113, "TVDI_EXEC_GET_INSTRUCTION_COUNT"},
    {114, "TVDI_EXEC_GET_CYCLE_COUNT"},
    {115, "TVDI_GET_PC"},
    {116, "TVDI_GET_PC2"},
    {117, "TVDI_VIRTUAL_TO_PHYSICAL"},
    {118, "TVDI_PHYSICAL_TO_VIRTUAL"},
    {119, "TVDI_PROFILE_GET_REG_ACCESSES"},
    {120, "TVDI_PROFILE_SET_REG_ACCESSES"},
    {121, "TVDI_PROFILE_GET_MEM_ACCESSES"},
    {122, "TVDI_PROFILE_SET_MEM_ACCESSES"},
    {123, "TVDI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY"},
    {124, "TVDI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY"},
    {125, "TVDI_GET_NUMBER_OF_INSTRUCTIONS"},
    {126, "TVDI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY"},
    {127, "TVDI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY"},
    {128, "TVDI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY"},
    {129, "TVDI_GET_DISASSEMBLER"},
    {138, "XOBA_BPT_READ"},
    {139, "XOBA_EXEC_GET_LOADED_APPLICATIONS"},
    {140, "XOBA_EXEC_LOAD_APPLICATION"},
    {141, "XOBA_EXEC_UNLOAD_APPLICATION"},
    {142, "XOBA_GET_COMMITED_PCS"},
    {143, "XOBA_GET_PARAMETER_INFO"},
    {144, "XOBA_GET_PARAMETER_VALUES"},
    {145, "XOBA_GET_TARGET_INFO"},
    {146, "XOBA_XOBARegisterProfileResourceAccess"},
    {147, "XOBAUnregisterProfileResourceAccess"},
    {148, "XOBAProfileRegisterCallBack"},
    {149, "XOBAProfileUnregisterCallBack"},
    {150, "XOBAPROFILINGCBS_profileResourceAccess"},
    {151, "XOBAPROFILINGCBS_profileRegisterHazard"},
    {152, "XOBADISASM_GetType"},
    {153, "XOBADISASM_GetModeCount"},
    {154, "XOBADISASM_GetModeNames"},
    {155, "XOBADISASM_GetCurrentMode"},
    {156, "XOBADISASM_GetSourceReferenceForAddress"},
    {157, "XOBADISASM_GetAddressForSourceReference"},
    {158, "XOBADISASM_GetDisassembly"},
    {159, "XOBADISASM_GetInstructionType"},
    {160, "XBI_XFACE_CONNECT"},
    {161, "XOBA_SHUTDOWN"},
    {162, "XOBABroker_GetSimulationInfos"},
    {163, "XOBABroker_SelectSimulation"},
    {164, "XOBASimulation_GetTargetInfos"},
    {165, "XOBASimulation_Release"},
    {166, "XOBAErrorCallback_Error"},
    {167, "XOBASimulationCallback_simMessage"},
    {168, "XOBASimulationCallback_simShutdown"},
    {169, "XOBASimulationCallback_simKilled"},
    {170, "XOBASimulationFactory_GetParameterInfos"},
    {171, "XOBASimulationFactory_Instantiate"},
};

const NamedId kCallbackNames[] = {
    {0, "XOBA_CB_AppliOpen"},
    {1, "XOBA_CB_AppliInput"},
    {2, "XOBA_CB_AppliOutput"},
    {3, "XOBA_CB_AppliClose"},
    {4, "XOBA_CB_String"},
    {5, "XOBA_CB_ModeChange"},
    {6, "XOBA_CB_Reset"},
    {7, "XOBA_CB_CycleTick"},
    {8, "XOBA_CB_KillInterface"},
    {9, "XOBA_CB_Bypass"},
    {10, "XOBA_CB_LookupSymbol"},
    {11, "XOBA_CB_DisasmNotifyModeChange"},
    {12, "XOBA_CB_DisasmNotifyFileChange"},
    {13, "XOBA_CB_Refresh"},
    {14, "XOBA_CB_ProfileResourceAccess"},
    {15, "XOBA_CB_ProfileRegisterHazard"},
};

const char* lookup(const std::map<uint32_t, std::string>& table, uint32_t id)
{
    const auto it = table.find(id);
    return it == table.end() ? "Unknown Call" : it->second.c_str();
}

} // namespace

void buildCallNameMap(CallNameMap& names)
{
    for (const NamedId& n : kCallNames)
        names.calls()[n.id] = n.name;
    for (const NamedId& n : kCallbackNames)
        names.callbacks()[n.id] = n.name;
}

MarshallingContext::MarshallingContext() { buildCallNameMap(m_names); }

void MarshallingContext::setPeerVersion(uint32_t version)
{
    m_peerVersion.store(version, std::memory_order_relaxed);
    m_stringLimit.store(version >= XOBA_PROTOCOL_7_0 ? 1024 : 64, std::memory_order_relaxed);
}

const char* MarshallingContext::nameOfCall(uint32_t kind, uint32_t id) const
{
    if (kind == 0)
        return lookup(m_names.calls(), id);
    if (kind == 1 || kind == 2)
        return lookup(m_names.callbacks(), id);
    return "Unknown Call Type";
}

const char* MarshallingContext::nameOfMessage(const uint32_t* words, size_t count) const
{
    if (count >= 1 && words[0] == 3) {
        if (count < 4)
            return "Unknown Call";
        return nameOfCall(words[2], words[3]);
    }
    if (count < 2)
        return count == 1 && words[0] > 2 ? "Unknown Call Type" : "Unknown Call";
    return nameOfCall(words[0], words[1]);
}

} // namespace mdlapi
