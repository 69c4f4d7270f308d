// The marshalling context: the peer version, its string limit and the call
// and callback names (those of the calls from the call table).
#include "debug/xoba/remote/MarshallingContext.h"

#include "debug/xoba/XOBACallTable.h"
#include "interfaces/xoba/XOBACallbackObj.h"

namespace mdlapi {

namespace {

// Resolves the leading words of a message to a printable name and keeps the peer version with the
// string limit derived from it. The constructor fills two id-to-name maps, one from the call table
// and one from the callback list here. nameOfMessage finds which words hold the kind and id, and
// nameOfCall picks the map by kind.
struct NamedId {
    uint32_t id;
    const char* name;
};

const NamedId kCallbackNames[] = {
    {XOBA_CB_AppliOpen, "XOBA_CB_AppliOpen"},
    {XOBA_CB_AppliInput, "XOBA_CB_AppliInput"},
    {XOBA_CB_AppliOutput, "XOBA_CB_AppliOutput"},
    {XOBA_CB_AppliClose, "XOBA_CB_AppliClose"},
    {XOBA_CB_String, "XOBA_CB_String"},
    {XOBA_CB_ModeChange, "XOBA_CB_ModeChange"},
    {XOBA_CB_Reset, "XOBA_CB_Reset"},
    {XOBA_CB_CycleTick, "XOBA_CB_CycleTick"},
    {XOBA_CB_KillInterface, "XOBA_CB_KillInterface"},
    {XOBA_CB_Bypass, "XOBA_CB_Bypass"},
    {XOBA_CB_LookupSymbol, "XOBA_CB_LookupSymbol"},
    {XOBA_CB_DisasmNotifyModeChange, "XOBA_CB_DisasmNotifyModeChange"},
    {XOBA_CB_DisasmNotifyFileChange, "XOBA_CB_DisasmNotifyFileChange"},
    {XOBA_CB_Refresh, "XOBA_CB_Refresh"},
    {XOBA_CB_ProfileResourceAccess, "XOBA_CB_ProfileResourceAccess"},
    {XOBA_CB_ProfileRegisterHazard, "XOBA_CB_ProfileRegisterHazard"},
};

// A hit returns the map's own characters, so the pointer lasts only until that entry is changed or
// the map is cleared.
const char* lookup(const std::map<uint32_t, std::string>& table, uint32_t id)
{
    const auto it = table.find(id);
    return it == table.end() ? "Unknown Call" : it->second.c_str();
}

} // namespace

void buildCallNameMap(CallNameMap& names)
{
    // Calls without a wire name get no entry, so looking them up gives "Unknown Call".
    for (const XOBACallInfo& c : kXOBACalls)
        if (c.wireName != nullptr)
            names.calls()[xobaCallId(c.id)] = c.wireName;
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
    // Kind 3 wraps another message whose kind and id are words 2 and 3: {3, 9, 0, 5} is named as
    // call 5.
    if (count >= 1 && words[0] == 3) {
        if (count < 4)
            return "Unknown Call";
        return nameOfCall(words[2], words[3]);
    }
    // A lone word is judged by its kind: 7 gives "Unknown Call Type", 1 gives "Unknown Call".
    if (count < 2)
        return count == 1 && words[0] > 2 ? "Unknown Call Type" : "Unknown Call";
    return nameOfCall(words[0], words[1]);
}

} // namespace mdlapi
