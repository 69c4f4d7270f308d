// Wire forms of the profiling records and of the debugger-side items of the
// remote XOBA protocol: the server passes the profiling records through, and
// a debugger written on this layer reads and writes the others.
#pragma once

#include "debug/xoba/remote/XOBAWire.h"
#include "interfaces/xoba/XOBAProfiling.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mdlapi {

// The profiling records are those of the profiling interface.

// Debugger-side items.
struct XOBANamedWord_t {
    uint32_t id;
    char name[1024];
    uint32_t value;
};
struct XOBANamedFlags_t {
    uint32_t id;
    char name[1024];
    bool first;
    bool second;
};
struct XOBACounters_t {
    uint32_t id;
    uint64_t count;
    uint32_t first;
    uint32_t second;
    uint32_t third; // from XOBA_PROTOCOL_7_0
};
struct XOBABoundedName_t {
    char text[1024];
};
struct XOBADescribedName_t {
    uint32_t id;
    char name[1024];
    char description[1024];
};
struct XOBAWireTextList_t {
    std::vector<std::string> texts;
};
// At most 999 characters travel.
struct XOBAHeapText_t {
    std::string text;
};

void writeRecord(WireWriter& w, const XOBAProfileSetup_t& v);
void readRecord(WireReader& r, XOBAProfileSetup_t& v);
void writeRecord(WireWriter& w, const XOBAProfileTraceEntry_t& v);
void readRecord(WireReader& r, XOBAProfileTraceEntry_t& v);
// The following records carry nothing for peers below XOBA_PROTOCOL_6_0.
void writeRecord(WireWriter& w, const XOBAProfileRegAccess_t& v);
void readRecord(WireReader& r, XOBAProfileRegAccess_t& v);
void writeRecord(WireWriter& w, const XOBAProfileMemAccess_t& v);
void readRecord(WireReader& r, XOBAProfileMemAccess_t& v);
void writeRecord(WireWriter& w, const XOBAProfileInstructionResult_t& v);
void readRecord(WireReader& r, XOBAProfileInstructionResult_t& v);
void writeRecord(WireWriter& w, const XOBANamedWord_t& v);
void readRecord(WireReader& r, XOBANamedWord_t& v);
void writeRecord(WireWriter& w, const XOBANamedFlags_t& v);
void readRecord(WireReader& r, XOBANamedFlags_t& v);
void writeRecord(WireWriter& w, const XOBACounters_t& v);
void readRecord(WireReader& r, XOBACounters_t& v);
void writeRecord(WireWriter& w, const XOBABoundedName_t& v);
void readRecord(WireReader& r, XOBABoundedName_t& v);
// Nothing below XOBA_PROTOCOL_7_0.
void writeRecord(WireWriter& w, const XOBADescribedName_t& v);
void readRecord(WireReader& r, XOBADescribedName_t& v);
// Nothing for peers up to XOBA_PROTOCOL_2_0.
void writeRecord(WireWriter& w, const XOBAWireTextList_t& v);
void readRecord(WireReader& r, XOBAWireTextList_t& v);
void writeRecord(WireWriter& w, const XOBAHeapText_t& v);
void readRecord(WireReader& r, XOBAHeapText_t& v);

} // namespace mdlapi
