// The record readers of the remote XOBA payload: a peer version, then a
// script of record kinds read from the rest until the reader fails.
#include "debug/xoba/remote/XOBARecordCodec.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Runs the record decoders against arbitrary bytes. The entry point sets the peer version in the
// marshalling context, then lets a selector byte choose which member of this struct the next bytes
// are decoded into. The members are reused for the whole input, so a record kind that appears
// twice is read over its earlier contents. Reader, records and symbol list are local to one call,
// so nothing here carries over to the next input.
struct Records {
    mdlapi::XOBATargetFeatures_t features;
    mdlapi::XOBATargetInfo_t info;
    mdlapi::XOBABptDescription_t bpt;
    mdlapi::XOBARegInfo_t reg;
    mdlapi::XOBARegGroup_t group;
    mdlapi::XOBAMemSpaceInfo_t space;
    mdlapi::XOBAMemBlockInfo_t block;
    mdlapi::XOBAParameterInfo_t param;
    mdlapi::XOBAFactoryErrorMessage_t error;
    mdlapi::XOBAException_t exception;
    mdlapi::XOBAPipeStage_t stage;
    mdlapi::XOBAReg_t value;
    mdlapi::XOBACacheInfo_t cache;
    mdlapi::XOBAAddr_t addr;
    mdlapi::XOBARegDetails_t details;
    mdlapi::XOBAExecMode_t mode;
    mdlapi::XOBAResetLevel_t reset;
    mdlapi::XOBAPipeStageField_t field;
    mdlapi::XOBAParameterValue_t parameter;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One byte goes to the version, and at least one must remain as a selector.
    if (size < 2)
        return 0;
    static const uint32_t kVersions[] = {0x20000, 0x30000, 0x40000, 0x60000, 0x6ffff, 0x70000, 0x70001};
    mdlapi::MarshallingContext ctx;
    // The remainder keeps the index within the seven entries: a first byte of 9 picks entry 2,
    // 0x40000.
    ctx.setPeerVersion(kVersions[data[0] % 7]);
    mdlapi::WireReader r(ctx, data + 1, data + size);
    // make_unique value-initializes the struct, so the records start zeroed.
    auto rec = std::make_unique<Records>();
    // Declared outside the loop, so all register records of one input share this list.
    mdlapi::WireTextList symbols;
    // A reader that fails midway is noticed only here, before the next selector is read.
    while (r.ok() && r.left() > 0) {
        // Case numbers and modulus belong together: a new record kind needs both a new case and a
        // larger modulus, or it is never reached.
        switch (r.u8() % 19) {
        case 0:
            // The overload follows from the type of the member, and the unqualified name is found
            // through the mdlapi namespace of the reader.
            readRecord(r, rec->features);
            break;
        case 1:
            readRecord(r, rec->info);
            break;
        case 2:
            readRecord(r, rec->bpt);
            break;
        case 3:
            // The one record kind whose reader also takes the text list.
            readRecord(r, rec->reg, symbols);
            break;
        case 4:
            readRecord(r, rec->group);
            break;
        case 5:
            readRecord(r, rec->space);
            break;
        case 6:
            readRecord(r, rec->block);
            break;
        case 7:
            readRecord(r, rec->param);
            break;
        case 8:
            readRecord(r, rec->error);
            break;
        case 9:
            readRecord(r, rec->exception);
            break;
        case 10:
            readRecord(r, rec->stage);
            break;
        case 11:
            readRecord(r, rec->value);
            break;
        case 12:
            readRecord(r, rec->addr);
            break;
        case 13:
            readRecord(r, rec->details);
            break;
        case 14:
            readRecord(r, rec->mode);
            break;
        case 15:
            readRecord(r, rec->reset);
            break;
        case 16:
            readRecord(r, rec->field);
            break;
        case 17:
            readRecord(r, rec->parameter);
            break;
        // Takes the remaining value, 18: a selector byte of 37 lands here.
        default:
            readRecord(r, rec->cache);
            break;
        }
    }
    return 0;
}
