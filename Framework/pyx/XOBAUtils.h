// A few high-level operations on one target's XOBA interface: set the PC,
// write memory, set a program breakpoint, read a register as text. Each
// returns a success flag; the last XOBA status stays available to getError.
#pragma once

#include "interfaces/xoba/XOBA.h"

#include <cstdint>
#include <string>

namespace pyx {

// The most records the engine and its utilities ask of a target in one query
// (memory spaces, registers, blocks): a target that announces 2^32 of them
// cannot make them allocate terabytes.
inline constexpr uint64_t kMaxTargetRecords = uint64_t{1} << 16;

class XOBAUtils {
public:
    // Memory space that asks bptSet for the target's program memory.
    static constexpr uint32_t kProgramMemory = 0xFFFFFFFFu;
    // regStringRead gives up after this many 16-byte chunks without a NUL.
    static constexpr uint32_t kMaxRegisterStringChunks = 4096;

    XOBAUtils();
    explicit XOBAUtils(mdlapi::CAInterface* if_);

    // The "mdlapi.XOBA2" interface of if_ becomes the target (none when null).
    void assign(mdlapi::CAInterface* if_);
    bool setPC(uint64_t addr_);
    bool writeMemory(uint32_t memSpace, uint64_t address, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                     const uint8_t* data);
    bool bptSet(uint64_t addr_, bool condThreadID_, uint32_t threadID_, uint32_t memSpace);
    bool regStringRead(uint32_t regno_, std::string& value);
    bool hasThreadAwareBpt();
    std::string getError();

    mdlapi::XOBA* target() const { return xoba; }
    mdlapi::XOBAReturn_t lastStatus() const { return status; }

private:
    void resetFeatures();

    mdlapi::XOBA* xoba = nullptr;
    mdlapi::XOBATargetFeatures_t targetFeatures;
    mdlapi::XOBAReturn_t status = mdlapi::XOBA_STATUS_OK;
};

} // namespace pyx
