// A XOBA target that offers nothing: every status operation answers
// XOBA_STATUS_CmdNotSupported without touching its arguments. Adapters
// derive from it and override what they serve. Public, and valid C++17.
#pragma once

#include "interfaces/xoba/XOBA.h"

// ObtainInterface and the destructor are the derived class's.
class PYX_EXPORT XOBAAllUnsupported : public mdlapi::XOBA {
public:
    using XOBAReturn_t = mdlapi::XOBAReturn_t;

    // The caller's structure keeps its earlier contents, so the status has to be checked before
    // any field is read.
    XOBAReturn_t XOBAXfaceGetFeatures(mdlapi::XOBATargetFeatures_t*) override { return notSupported(); }
    // The message buffer gets no terminating NUL either, so it must not be printed after this
    // answer.
    XOBAReturn_t XOBAXfaceGetError(uint32_t, uint32_t*, char*) override { return notSupported(); }
    // Nothing is recorded, so no callback will ever be made. An adapter that overrides this one
    // normally needs its own XOBAXfaceRemoveCallback too, since the default refuses every removal.
    XOBAReturn_t XOBAXfaceAddCallback(mdlapi::XOBACallbackObj*, char*) override { return notSupported(); }
    XOBAReturn_t XOBAXfaceRemoveCallback(mdlapi::XOBACallbackObj*) override { return notSupported(); }
    XOBAReturn_t XOBAXfaceBypass(uint32_t, const char*, uint32_t, char*) override { return notSupported(); }
    XOBAReturn_t XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t*) override { return notSupported(); }
    // Every derived class of the system overrides the four parameter operations.
    XOBAReturn_t XOBAGetParameters(uint32_t, uint32_t, uint32_t*, mdlapi::XOBAParameterInfo_t*) override
    {
        // The actual count is not set to 0. A caller that loops over the count without checking
        // the status would use whatever the variable held before.
        return notSupported();
    }
    XOBAReturn_t XOBAGetParameterInfo(const char*, mdlapi::XOBAParameterInfo_t*) override { return notSupported(); }
    XOBAReturn_t XOBAGetParameterValues(uint32_t, uint32_t*, mdlapi::XOBAParameterValue_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBASetParameters(uint32_t, mdlapi::XOBAParameterValue_t*, mdlapi::XOBAFactoryErrorMessage_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBAExecGetModes(uint32_t, uint32_t, uint32_t*, mdlapi::XOBAExecMode_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBAExecGetResetLevels(uint32_t, uint32_t, uint32_t*, mdlapi::XOBAResetLevel_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBAExecSetMode(uint32_t) override { return notSupported(); }
    // The mode variable stays as it was; it does not become mode 0.
    XOBAReturn_t XOBAExecGetMode(uint32_t*) override { return notSupported(); }
    XOBAReturn_t XOBAExecSingleStep(uint32_t, int8_t, int8_t) override { return notSupported(); }
    XOBAReturn_t XOBAExecReset(uint32_t) override { return notSupported(); }
    // Each execution operation refuses on its own, and none is built on another: overriding
    // XOBAExecContinue does not make XOBAExecStop or XOBAExecSingleStep work.
    XOBAReturn_t XOBAExecContinue() override { return notSupported(); }
    XOBAReturn_t XOBAExecStop() override { return notSupported(); }
    XOBAReturn_t XOBAExecGetExceptions(uint32_t, uint32_t, uint32_t*, mdlapi::XOBAException_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBAExecAssertException(uint32_t, mdlapi::XOBAExceptionAction_t) override { return notSupported(); }
    XOBAReturn_t XOBAExecGetPipeStages(uint32_t, uint32_t, uint32_t*, mdlapi::XOBAPipeStage_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBAExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, mdlapi::XOBAPipeStageField_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBAExecLoadApplication(const char*, bool, bool, const char*) override { return notSupported(); }
    XOBAReturn_t XOBAExecUnloadApplication(const char*) override { return notSupported(); }
    XOBAReturn_t XOBAExecGetLoadedApplications(uint32_t, uint32_t, uint32_t*, char*, uint32_t, char*, uint32_t) override
    {
        // Neither the file names nor the parameter texts are terminated, and the count is left
        // alone.
        return notSupported();
    }
    // The counter is passed by reference and not written, so a caller's uninitialized variable
    // stays uninitialized.
    XOBAReturn_t XOBAGetInstructionCount(uint64_t&) override { return notSupported(); }
    XOBAReturn_t XOBAGetCycleCount(uint64_t&, bool) override { return notSupported(); }
    XOBAReturn_t XOBARegGetGroups(uint32_t, uint32_t, uint32_t*, mdlapi::XOBARegGroup_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBARegGetMap(uint32_t, uint32_t, uint32_t, uint32_t*, mdlapi::XOBARegInfo_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBARegGetCompound(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) override
    {
        return notSupported();
    }
    // The number of registers written is not reported as 0; only the status says that nothing
    // happened.
    XOBAReturn_t XOBARegWrite(uint32_t, mdlapi::XOBAReg_t*, uint32_t*, uint8_t) override { return notSupported(); }
    XOBAReturn_t XOBARegRead(uint32_t, mdlapi::XOBAReg_t*, uint32_t*, uint8_t) override { return notSupported(); }
    // There is no status to return here, so a target without a program counter looks the same as
    // one stopped at address 0.
    uint64_t XOBAGetPC() override { return 0; }
    // Does not forward to the other overload and leaves the flag unwritten. An adapter should
    // override both: overriding one leaves the other at 0, and also hides it from calls made
    // through the derived type.
    uint64_t XOBAGetPC(bool*) override { return 0; }
    XOBAReturn_t XOBAGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override { return notSupported(); }
    XOBAReturn_t XOBAMemGetSpaces(uint32_t, uint32_t, uint32_t*, mdlapi::XOBAMemSpaceInfo_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBAMemGetBlocks(uint32_t, uint32_t, uint32_t, uint32_t*, mdlapi::XOBAMemBlockInfo_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBAMemWrite(mdlapi::XOBAAddrComplete_t, uint32_t, uint32_t, const uint8_t*, uint32_t*,
                              uint8_t) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBAMemRead(mdlapi::XOBAAddrComplete_t, uint32_t, uint32_t, uint8_t*, uint32_t*, uint8_t) override
    {
        // The data buffer keeps its old bytes, which must not be taken for memory contents.
        return notSupported();
    }
    XOBAReturn_t XOBAMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override { return notSupported(); }
    XOBAReturn_t XOBABptGetList(uint32_t, uint32_t, uint32_t*, mdlapi::XOBABptDescription_t*) override
    {
        return notSupported();
    }
    XOBAReturn_t XOBABptRead(uint32_t, mdlapi::XOBABptRequest_t*) override { return notSupported(); }
    // No breakpoint id is written, so the caller has nothing to pass to XOBABptClear or
    // XOBABptConfigure afterwards.
    XOBAReturn_t XOBABptSet(mdlapi::XOBABptRequest_t*, uint32_t*) override { return notSupported(); }
    XOBAReturn_t XOBABptClear(uint32_t) override { return notSupported(); }
    XOBAReturn_t XOBABptConfigure(uint32_t, mdlapi::XOBABptConfigure_t) override { return notSupported(); }
    XOBAReturn_t XOBAGetCacheInfo(uint32_t, mdlapi::XOBACacheInfo_t*) override { return notSupported(); }
    XOBAReturn_t XOBACacheRead(mdlapi::XOBAAddr_t, uint32_t, uint8_t*, uint8_t*, bool*, bool*, uint32_t*,
                               uint8_t) override
    {
        // None of the four output arrays nor the line count is filled in.
        return notSupported();
    }
    XOBAReturn_t XOBACacheWrite(mdlapi::XOBAAddr_t, uint32_t, const uint8_t*, const uint8_t*, const bool*, const bool*,
                                uint32_t*, uint8_t) override
    {
        return notSupported();
    }
    // Null is the interface's regular answer for a target that has no disassembler, so callers
    // must test for it.
    mdlapi::XOBADisassembler* XOBAGetDisassembler() override { return nullptr; }
    mdlapi::XOBAAddrComplete_t XOBAVirtualToPhysical(mdlapi::XOBAAddrComplete_t) override
    {
        // The input is ignored and every address maps to the same all-zero result; this is not an
        // identity mapping. With no status in the signature, the caller can't tell it from a real
        // translation to address 0.
        return mdlapi::XOBAAddrComplete_t{0, {0, 0}};
    }
    mdlapi::XOBAAddrComplete_t XOBAPhysicalToVirtual(mdlapi::XOBAAddrComplete_t) override
    {
        // Zero here as well, so translating an address there and back does not restore it.
        return mdlapi::XOBAAddrComplete_t{0, {0, 0}};
    }

private:
    // The one place that decides the refusal status, so changing it changes every status operation
    // that is not overridden. It is private: an adapter that wants to refuse in some cases has to
    // name the status itself or call the base class's version of the operation.
    static XOBAReturn_t notSupported() { return mdlapi::XOBA_STATUS_CmdNotSupported; }
};
