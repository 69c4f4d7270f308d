// Per-connection state of the remote XOBA encoding: the peer's protocol
// version, the string bound that follows from it and the names of the calls.
#pragma once

#include "debug/xoba/remote/XOBAProtocolVersion.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace mdlapi {

// Names of the call ids (message kind 0) and callback ids (kinds 1 and 2).
class CallNameMap {
public:
    void clear()
    {
        m_calls.clear();
        m_callbacks.clear();
    }
    std::map<uint32_t, std::string>& calls() { return m_calls; }
    std::map<uint32_t, std::string>& callbacks() { return m_callbacks; }
    const std::map<uint32_t, std::string>& calls() const { return m_calls; }
    const std::map<uint32_t, std::string>& callbacks() const { return m_callbacks; }

private:
    std::map<uint32_t, std::string> m_calls;
    std::map<uint32_t, std::string> m_callbacks;
};

// Fills both tables with the wire names of the calls.
void buildCallNameMap(CallNameMap& names);

class MarshallingContext {
public:
    // Peer version XOBA_PROTOCOL_2_0, limit 64, name tables filled.
    MarshallingContext();

    // Stores the version and its limit: 1024 from XOBA_PROTOCOL_7_0 on, else 64.
    void setPeerVersion(uint32_t version);
    uint32_t peerVersion() const { return m_peerVersion.load(std::memory_order_relaxed); }
    uint32_t stringLimit() const { return m_stringLimit.load(std::memory_order_relaxed); }

    // From the first words of a message (count of them in words): the
    // sequence wrapper (word 0 is 3) is looked through.
    const char* nameOfMessage(const uint32_t* words, size_t count) const;
    const char* nameOfCall(uint32_t kind, uint32_t id) const;

    CallNameMap& names() { return m_names; }

private:
    std::atomic<uint32_t> m_peerVersion{XOBA_PROTOCOL_2_0};
    std::atomic<uint32_t> m_stringLimit{64};
    CallNameMap m_names;
};

} // namespace mdlapi
