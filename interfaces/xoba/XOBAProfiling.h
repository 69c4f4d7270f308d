// Profiling of a XOBA target: the records a debugger and a model exchange,
// the target's profiling interface and the debugger's profiling callbacks.
// Public, and valid C++17.
//
// What the words of the records and the modes mean is the model's business;
// the remote server only carries them. Every array belongs to the caller and
// is used only during the call. Operations report through XOBAReturn_t.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <cstdint>

namespace mdlapi {

// One item of XOBAProfileSetup.
struct XOBAProfileSetup_t {
    uint32_t what;
    uint32_t unit;
    uint32_t flags;
    uint64_t start;
    uint64_t end;
};

// One trace entry: kind 0 carries word and value, kind 1 the word alone,
// other kinds nothing more.
struct XOBAProfileTraceEntry_t {
    uint32_t kind;
    uint32_t word;
    uint64_t value;
};

struct XOBAProfileRegAccess_t {
    uint32_t regNumber;
    uint64_t reads;
    uint64_t writes;
};

struct XOBAProfileMemAccess_t {
    uint8_t location[8]; // carried as it is
    uint64_t reads;
    uint64_t writes;
};

struct XOBAProfileInstructionResult_t {
    uint32_t number;
    char name[1024];
    char text[1024];
    uint64_t frequency;
};

// What profileRegisterHazard reports; it travels as its 2064 bytes.
struct XOBAProfileRegisterHazard_t {
    uint32_t producerRegister;
    uint32_t consumerRegister;
    uint64_t cycle;
    char producer[1024];
    char consumer[1024];
};

static_assert(sizeof(XOBAProfileRegisterHazard_t) == 2064);

// Implemented by a debugger (and by the remote server for its debuggers):
// what a profiling target reports while it runs.
// "mdlapi.XOBAProfilingCallbacks2", revision 0. The declaration order is the
// binary interface.
class PYX_EXPORT XOBAProfilingCallbacks : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mdlapi.XOBAProfilingCallbacks2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    // resource: a name registered with XOBARegisterProfileResourceAccess.
    virtual void profileResourceAccess(const char* resource, uint32_t access) = 0;
    virtual void profileRegisterHazard(const XOBAProfileRegisterHazard_t* hazard) = 0;
};

// A target's profiling: "mdlapi.XOBAProfiling2", revision 0, obtained from
// the target's XOBA interface. The declaration order is the binary interface.
// List operations write at most the count asked for; in-out arrays carry the
// caller's keys in and the results out.
class PYX_EXPORT XOBAProfiling : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mdlapi.XOBAProfiling2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    virtual XOBAReturn_t XOBAProfileSetup(uint32_t mode, uint32_t count, const XOBAProfileSetup_t* setup) = 0;
    virtual XOBAReturn_t XOBAProfileControl(uint32_t control) = 0;
    virtual XOBAReturn_t XOBAProfileTraceControl(uint32_t first, uint32_t second, uint32_t third) = 0;
    virtual XOBAReturn_t XOBAProfileGetExecution(uint32_t* info, uint32_t startIndex, uint32_t desired,
                                                 uint32_t* actual, uint64_t* values) = 0;
    virtual XOBAReturn_t XOBAProfileGetMemory(uint32_t* info, uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                              uint64_t* values) = 0;
    virtual XOBAReturn_t XOBAProfileGetTrace(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                             XOBAProfileTraceEntry_t* entries) = 0;
    virtual XOBAReturn_t XOBAProfileGetRegAccesses(uint32_t word, uint32_t count, XOBAProfileRegAccess_t* records,
                                                   uint32_t* actual) = 0;
    virtual XOBAReturn_t XOBAProfileSetRegAccesses(uint32_t word, uint32_t count, const XOBAProfileRegAccess_t* records,
                                                   uint32_t* result) = 0;
    virtual XOBAReturn_t XOBAProfileGetMemAccesses(XOBAAddrComplete_t address, uint32_t count,
                                                   XOBAProfileMemAccess_t* records, uint32_t* actual) = 0;
    virtual XOBAReturn_t XOBAProfileSetMemAccesses(XOBAAddrComplete_t address, uint32_t count,
                                                   const XOBAProfileMemAccess_t* records, uint32_t* result) = 0;
    virtual XOBAReturn_t XOBAProfileGetAddrExecutionFrequency(uint64_t address, uint32_t count, uint64_t* values,
                                                              uint32_t* actual) = 0;
    virtual XOBAReturn_t XOBAProfileSetAddrExecutionFrequency(uint64_t address, uint32_t count, const uint64_t* values,
                                                              uint32_t* result) = 0;
    virtual XOBAReturn_t XOBAGetNumberOfInstructions(uint32_t* count) = 0;
    virtual XOBAReturn_t XOBAProfileInitInstructionResultArray(uint32_t count, XOBAProfileInstructionResult_t* records,
                                                               uint32_t* actual) = 0;
    // records: the instruction numbers in, the frequencies out.
    virtual XOBAReturn_t XOBAProfileGetInstructionExecutionFrequency(uint32_t count,
                                                                     XOBAProfileInstructionResult_t* records,
                                                                     uint32_t* actual) = 0;
    virtual XOBAReturn_t XOBAProfileSetInstructionExecutionFrequency(uint32_t count,
                                                                     const XOBAProfileInstructionResult_t* records,
                                                                     uint32_t* result) = 0;
    virtual XOBAReturn_t XOBARegisterProfileResourceAccess(const char* resource, uint32_t access) = 0;
    virtual XOBAReturn_t XOBAUnregisterProfileResourceAccess(const char* resource) = 0;
    // The callbacks stay registered until unregistered or until the target ends.
    virtual XOBAReturn_t XOBAProfileRegisterCallBack(XOBAProfilingCallbacks* callbacks) = 0;
    virtual XOBAReturn_t XOBAProfileUnregisterCallBack(XOBAProfilingCallbacks* callbacks) = 0;
};

} // namespace mdlapi
