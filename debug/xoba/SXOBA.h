// The reduced view of a component's debug interface: register, memory,
// breakpoint, parameter and description access and the stop request; no
// callbacks, no other run control, no application loading.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"

namespace vq {

class XOBABase;

class PYX_EXPORT SXOBA : public XOBAAllUnsupported {
public:
    // XOBABase passes its own this while its constructor is still running, so the pointer may only
    // be stored here: a virtual call through it would not yet reach the overrides of a class
    // derived from XOBABase.
    explicit SXOBA(XOBABase* inner) : inner(inner) {}
    ~SXOBA() override = default;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    XOBAReturn_t XOBAXfaceGetFeatures(mdlapi::XOBATargetFeatures_t* features) override;
    // XOBABase's version hands an error text out once and clears it, keeping the last byte for the
    // NUL: with maxMessageLength 8, a text of 20 characters yields 7, *actual becomes 7 and the
    // other 13 are gone.
    XOBAReturn_t XOBAXfaceGetError(uint32_t maxMessageLength, uint32_t* actual, char* message) override;
    XOBAReturn_t XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* targetInfo) override;
    XOBAReturn_t XOBAGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   mdlapi::XOBAParameterInfo_t* params) override;
    XOBAReturn_t XOBAGetParameterInfo(const char* name, mdlapi::XOBAParameterInfo_t* param) override;
    XOBAReturn_t XOBAGetParameterValues(uint32_t count, uint32_t* actual,
                                        mdlapi::XOBAParameterValue_t* values) override;
    XOBAReturn_t XOBASetParameters(uint32_t count, mdlapi::XOBAParameterValue_t* values,
                                   mdlapi::XOBAFactoryErrorMessage_t* error) override;
    XOBAReturn_t XOBAExecStop() override;
    XOBAReturn_t XOBAGetInstructionCount(uint64_t& count) override;
    XOBAReturn_t XOBARegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual,
                                  mdlapi::XOBARegGroup_t* groups) override;
    XOBAReturn_t XOBARegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                               mdlapi::XOBARegInfo_t* regs) override;
    XOBAReturn_t XOBARegGetCompound(uint32_t reg, uint32_t index, uint32_t desired, uint32_t* actual,
                                    uint32_t* components) override;
    XOBAReturn_t XOBARegWrite(uint32_t count, mdlapi::XOBAReg_t* regs, uint32_t* done, uint8_t doSideEffects) override;
    XOBAReturn_t XOBARegRead(uint32_t count, mdlapi::XOBAReg_t* regs, uint32_t* done, uint8_t doSideEffects) override;
    uint64_t XOBAGetPC() override;
    // Both overloads are overridden because declaring just one would hide the other from calls
    // made through an SXOBA.
    uint64_t XOBAGetPC(bool* is_virtual) override;
    XOBAReturn_t XOBAMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                  mdlapi::XOBAMemSpaceInfo_t* spaces) override;
    XOBAReturn_t XOBAMemGetBlocks(uint32_t space, uint32_t index, uint32_t desired, uint32_t* actual,
                                  mdlapi::XOBAMemBlockInfo_t* blocks) override;
    XOBAReturn_t XOBAMemWrite(mdlapi::XOBAAddrComplete_t address, uint32_t units, uint32_t unitSize,
                              const uint8_t* data, uint32_t* actual, uint8_t doSideEffects) override;
    XOBAReturn_t XOBAMemRead(mdlapi::XOBAAddrComplete_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                             uint32_t* actual, uint8_t doSideEffects) override;
    XOBAReturn_t XOBABptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                mdlapi::XOBABptDescription_t* list) override;
    XOBAReturn_t XOBABptRead(uint32_t id, mdlapi::XOBABptRequest_t* request) override;
    XOBAReturn_t XOBABptSet(mdlapi::XOBABptRequest_t* request, uint32_t* id) override;
    XOBAReturn_t XOBABptClear(uint32_t id) override;
    XOBAReturn_t XOBABptConfigure(uint32_t id, mdlapi::XOBABptConfigure_t configuration) override;
    mdlapi::XOBADisassembler* XOBAGetDisassembler() override;

private:
    // Not owned: the base holds this object in a unique_ptr, so the destructor must leave the
    // pointer alone, as deleting it would destroy the owner a second time.
    XOBABase* inner;
};

} // namespace vq
