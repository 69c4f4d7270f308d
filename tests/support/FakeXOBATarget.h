// A XOBA target for the debugger-access tests: configurable features,
// registers served from a map, memory writes and breakpoints recorded.
#pragma once

#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "interfaces/xoba/XOBACallbackObj.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pyxtest {

// Answers register, memory, breakpoint and callback calls from public members that a test fills in
// beforehand, and appends what was asked to other public members for the test to check. The status
// members featuresStatus, regWriteStatus and bptStatus change the answer without suppressing the
// record, so a refused call is still visible. Of the methods overridden here, ObtainInterface and
// XOBAXfaceGetError leave calls alone and the others count in it. Nothing is locked, so calls and
// checks need one thread or ordering from outside.
class FakeXOBATarget : public XOBAAllUnsupported {
public:
    struct MemWrite {
        uint32_t space;
        uint64_t address;
        uint32_t units;
        uint32_t unitSize;
        std::vector<uint8_t> bytes;
    };

    FakeXOBATarget()
    {
        std::memset(&features, 0, sizeof features);
        // The memset leaves 0, which would name register 0, so these two fields are raised to all
        // ones.
        features.nPCRegNum = 0xFFFFFFFFu;
        features.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
    }

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        // A null name, another name or a minRev above 0 gives null and leaves actualRev unwritten.
        if (!ifName || std::strcmp(ifName, IFNAME()) != 0 || minRev > 0)
            return nullptr;
        if (actualRev)
            *actualRev = 0;
        return this;
    }

    XOBAReturn_t XOBAXfaceGetFeatures(mdlapi::XOBATargetFeatures_t* f) override
    {
        ++calls;
        if (!f)
            return mdlapi::XOBA_STATUS_IllegalArgument;
        *f = features;
        // The record has been copied out even when this status is an error.
        return featuresStatus;
    }
    XOBAReturn_t XOBAXfaceGetError(uint32_t max, uint32_t* actual, char* message) override
    {
        // With no errorText the call counts as unsupported, and neither message nor actual is
        // written.
        if (errorText.empty())
            return mdlapi::XOBA_STATUS_CmdNotSupported;
        // Leaves room for the terminator: a text of 11 characters with max 8 gives n = 7, a zero
        // at index 7, and an actual of 8 or 7 depending on errorLengthCountsTerminator.
        const size_t n = std::min<size_t>(errorText.size(), max - 1);
        std::memcpy(message, errorText.data(), n);
        message[n] = 0;
        *actual = static_cast<uint32_t>(errorLengthCountsTerminator ? n + 1 : n);
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAXfaceAddCallback(mdlapi::XOBACallbackObj* cb, char*) override
    {
        ++calls;
        callbacksAdded.push_back(cb);
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAXfaceRemoveCallback(mdlapi::XOBACallbackObj* cb) override
    {
        ++calls;
        callbacksRemoved.push_back(cb);
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegWrite(uint32_t count, mdlapi::XOBAReg_t* reg, uint32_t* written, uint8_t) override
    {
        ++calls;
        // All count registers are recorded, whatever number regWriteAnswer then reports as
        // written.
        regWrites.insert(regWrites.end(), reg, reg + count);
        *written = regWriteAnswer;
        return regWriteStatus;
    }
    // Serves registers[regNumber] in 16-byte chunks by offset128, NUL-padded.
    XOBAReturn_t XOBARegRead(uint32_t, mdlapi::XOBAReg_t* reg, uint32_t* read, uint8_t) override
    {
        ++calls;
        ++regReads;
        auto it = registers.find(reg->regNumber);
        if (it == registers.end())
            return mdlapi::XOBA_STATUS_IllegalArgument;
        std::memset(reg->bytes, 0, sizeof reg->bytes);
        // offset128 counts 16-byte blocks: a value of 20 characters gives 16 bytes at offset 0,
        // the last 4 and zeros at offset 1, and just zeros from offset 2 on, still with OK.
        const size_t from = size_t(reg->offset128) * 16;
        if (from < it->second.size())
            std::memcpy(reg->bytes, it->second.data() + from, std::min<size_t>(16, it->second.size() - from));
        *read = 1;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                  mdlapi::XOBAMemSpaceInfo_t* out) override
    {
        ++calls;
        spaceRequests.push_back({start, desired});
        uint32_t n = 0;
        // With 5 spaces, start 3 and desired 4 give two records; a start past the end gives none,
        // with OK.
        for (uint32_t i = start; i < spaces.size() && n < desired; ++i)
            out[n++] = spaces[i];
        *actual = n;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemWrite(mdlapi::XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize, const uint8_t* data,
                              uint32_t* written, uint8_t) override
    {
        ++calls;
        // The bytes are copied, as data need only last for the call.
        MemWrite w{start.location.space, start.location.address, units, unitSize,
                   std::vector<uint8_t>(data, data + size_t(units) * unitSize)};
        // Recorded before the rejection check, so a refused write is listed too. The check
        // compares the start address alone, not the space or the range.
        memWrites.push_back(w);
        if (rejectedWrites.count(start.location.address))
            return mdlapi::XOBA_STATUS_IllegalArgument;
        *written = units;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBABptSet(mdlapi::XOBABptRequest_t* request, uint32_t* number) override
    {
        ++calls;
        breakpoints.push_back(*request);
        *number = static_cast<uint32_t>(breakpoints.size());
        return bptStatus;
    }

    // A space record for spaces.
    static mdlapi::XOBAMemSpaceInfo_t space(uint32_t id, bool program)
    {
        mdlapi::XOBAMemSpaceInfo_t s;
        std::memset(&s, 0, sizeof s);
        s.memSpaceId = id;
        s.isProgramMemory = program ? 1 : 0;
        return s;
    }

    mdlapi::XOBATargetFeatures_t features;
    XOBAReturn_t featuresStatus = mdlapi::XOBA_STATUS_OK;
    XOBAReturn_t regWriteStatus = mdlapi::XOBA_STATUS_OK;
    uint32_t regWriteAnswer = 1;
    XOBAReturn_t bptStatus = mdlapi::XOBA_STATUS_OK;
    std::string errorText;
    // Host-written targets count the terminator in the error length, a
    // component's does not.
    bool errorLengthCountsTerminator = true;
    std::map<uint32_t, std::string> registers;
    std::vector<mdlapi::XOBAMemSpaceInfo_t> spaces;
    std::set<uint64_t> rejectedWrites;

    int calls = 0;
    int regReads = 0;
    std::vector<mdlapi::XOBAReg_t> regWrites;
    std::vector<MemWrite> memWrites;
    std::vector<mdlapi::XOBABptRequest_t> breakpoints;
    std::vector<std::pair<uint32_t, uint32_t>> spaceRequests;
    std::vector<mdlapi::XOBACallbackObj*> callbacksAdded;
    std::vector<mdlapi::XOBACallbackObj*> callbacksRemoved;
};

} // namespace pyxtest
