// Wire forms of the XOBA records, field by field in the order and with the
// version gates of the remote protocol. Each record has a writer and a
// reader of the same layout; readers check every item against the bytes
// left (see WireReader) and terminate every text field they fill.
#pragma once

#include "debug/xoba/remote/XOBAWire.h"
#include "interfaces/xoba/XOBARecords.h"

#include <string>
#include <vector>

namespace mdlapi {

// Owns the texts that a register record's symbol list points to; keep it
// alive as long as the record is used.
class WireTextList {
public:
    void assign(std::vector<std::string> texts);
    const char** data() { return m_pointers.empty() ? nullptr : m_pointers.data(); }
    uint32_t size() const { return static_cast<uint32_t>(m_texts.size()); }

private:
    std::vector<std::string> m_texts;
    std::vector<const char*> m_pointers;
};

void writeRecord(WireWriter& w, const XOBAAddr_t& v);
void readRecord(WireReader& r, XOBAAddr_t& v);
void writeRecord(WireWriter& w, const XOBAAddrComplete_t& v);
void readRecord(WireReader& r, XOBAAddrComplete_t& v);
void writeRecord(WireWriter& w, const XOBAReg_t& v);
void readRecord(WireReader& r, XOBAReg_t& v);
void writeRecord(WireWriter& w, const XOBARegDetails_t& v);
void readRecord(WireReader& r, XOBARegDetails_t& v);
// Nothing for peers up to XOBA_PROTOCOL_2_0.
void writeRecord(WireWriter& w, const XOBACacheInfo_t& v);
void readRecord(WireReader& r, XOBACacheInfo_t& v);

void writeRecord(WireWriter& w, const XOBATargetFeatures_t& v);
void readRecord(WireReader& r, XOBATargetFeatures_t& v);
void writeRecord(WireWriter& w, const XOBATargetInfo_t& v);
void readRecord(WireReader& r, XOBATargetInfo_t& v);

void writeRecord(WireWriter& w, const XOBABptRequest_t& v);
void readRecord(WireReader& r, XOBABptRequest_t& v);
void writeRecord(WireWriter& w, const XOBABptDescription_t& v);
void readRecord(WireReader& r, XOBABptDescription_t& v);

void writeRecord(WireWriter& w, const XOBAExecMode_t& v);
void readRecord(WireReader& r, XOBAExecMode_t& v);
void writeRecord(WireWriter& w, const XOBAResetLevel_t& v);
void readRecord(WireReader& r, XOBAResetLevel_t& v);
void writeRecord(WireWriter& w, const XOBAException_t& v);
void readRecord(WireReader& r, XOBAException_t& v);
void writeRecord(WireWriter& w, const XOBAPipeStage_t& v);
void readRecord(WireReader& r, XOBAPipeStage_t& v);
// Nothing for peers below XOBA_PROTOCOL_6_0.
void writeRecord(WireWriter& w, const XOBAPipeStageField_t& v);
void readRecord(WireReader& r, XOBAPipeStageField_t& v);

void writeRecord(WireWriter& w, const XOBARegGroup_t& v);
void readRecord(WireReader& r, XOBARegGroup_t& v);
void writeRecord(WireWriter& w, const XOBARegInfo_t& v);
// The symbol list (display 5) is stored in symbols, to which v points.
void readRecord(WireReader& r, XOBARegInfo_t& v, WireTextList& symbols);
void writeRecord(WireWriter& w, const XOBAMemSpaceInfo_t& v);
void readRecord(WireReader& r, XOBAMemSpaceInfo_t& v);
void writeRecord(WireWriter& w, const XOBAMemBlockInfo_t& v);
void readRecord(WireReader& r, XOBAMemBlockInfo_t& v);

// Nothing for peers below XOBA_PROTOCOL_6_0.
void writeRecord(WireWriter& w, const XOBAParameterInfo_t& v);
void readRecord(WireReader& r, XOBAParameterInfo_t& v);
void writeRecord(WireWriter& w, const XOBAParameterValue_t& v);
void readRecord(WireReader& r, XOBAParameterValue_t& v);
void writeRecord(WireWriter& w, const XOBAFactoryErrorMessage_t& v);
void readRecord(WireReader& r, XOBAFactoryErrorMessage_t& v);

} // namespace mdlapi
