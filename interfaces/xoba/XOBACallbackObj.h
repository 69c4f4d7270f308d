// What a target reports back to the debugger that registered this object
// with XOBAXfaceAddCallback. Public, and valid C++17.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"

#include <cstdint>

namespace mdlapi {

// Indices of the 16 one-byte enable flags of XOBAXfaceAddCallback; a
// non-zero flag asks for that kind of callback.
enum XOBACallbackEnable_t : uint32_t {
    XOBA_CB_AppliOpen = 0,
    XOBA_CB_AppliInput = 1,
    XOBA_CB_AppliOutput = 2,
    XOBA_CB_AppliClose = 3,
    XOBA_CB_String = 4,
    XOBA_CB_ModeChange = 5,
    XOBA_CB_Reset = 6,
    XOBA_CB_CycleTick = 7,
    XOBA_CB_KillInterface = 8,
    XOBA_CB_Bypass = 9,
    XOBA_CB_LookupSymbol = 10,
    XOBA_CB_DisasmNotifyModeChange = 11, // no callback operation of its own
    XOBA_CB_DisasmNotifyFileChange = 12, // no callback operation of its own
    XOBA_CB_Refresh = 13,
    XOBA_CB_ProfileResourceAccess = 14, // no callback operation of its own
    XOBA_CB_ProfileRegisterHazard = 15, // no callback operation of its own
};

// Number of flags in an enable vector.
constexpr uint32_t XOBA_CB_EnableCount = 16;

// "mdlapi.XOBACallbackObj2", revision 0. Strings passed in belong to the
// caller and live only during the call. The declaration order is the binary
// interface.
class PYX_EXPORT XOBACallbackObj : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mdlapi.XOBACallbackObj2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    // Returns the stream id.
    virtual uint32_t appliOpen(const char* sFileName, const char* mode) = 0;
    // Fills buffer with up to count characters.
    virtual void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
    // buffer holds count characters the application produced.
    virtual void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
    virtual uint32_t appliClose(uint32_t streamID) = 0;
    virtual void doString(const char* stringArg) = 0;
    // newMode: XOBAExecModeValue_t; bptNumber is meaningful with XOBA_EXECMODE_Bpt.
    virtual void modeChange(uint32_t newMode, uint32_t bptNumber) = 0;
    virtual void reset(uint32_t resetLevel) = 0;
    virtual void cycleTick() = 0;
    virtual void killInterface() = 0;
    virtual uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                            char* response) = 0;
    virtual uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                  char* response) = 0;
    virtual void refresh(uint32_t refreshReason) = 0;
};

} // namespace mdlapi
