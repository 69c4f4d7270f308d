// High-level operations on one target's XOBA interface.
#include "Framework/pyx/XOBAUtils.h"

#include "Framework/pyx/XOBAReport.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pyx {

using namespace mdlapi;

namespace {
constexpr const char* kComponent = "XOBAUtils";
constexpr const char* kSource = "PYXXOBAUtils";
constexpr uint32_t kNoRegister = 0xFFFFFFFFu;
// Condition operator of a breakpoint that only hits in one thread.
constexpr uint32_t kThreadIdCondition = 0x80000000u;
constexpr const char* kThreadAwareFeature = "threadID=CONTEXTIDR";

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }
} // namespace

#define TRACE(...) xobaTrace(kComponent, kSource, __LINE__, __VA_ARGS__)

XOBAUtils::XOBAUtils()
{
    TRACE("XOBAUtils()");
    resetFeatures();
}

XOBAUtils::XOBAUtils(CAInterface* if_)
{
    TRACE("XOBAUtils(if_=%p)", static_cast<void*>(if_));
    resetFeatures();
    assign(if_);
}

void XOBAUtils::resetFeatures()
{
    std::memset(&targetFeatures, 0, sizeof targetFeatures);
    targetFeatures.nPCRegNum = kNoRegister;
    targetFeatures.nExtendedTargetFeaturesRegNum = kNoRegister;
}

void XOBAUtils::assign(CAInterface* if_)
{
    TRACE("assign(if_=%p)", static_cast<void*>(if_));
    resetFeatures();
    xoba = if_ ? static_cast<XOBA*>(if_->ObtainInterface(XOBA::IFNAME(), 0, nullptr)) : nullptr;
    if (!xoba)
        return;
    status = xoba->XOBAXfaceGetFeatures(&targetFeatures);
    // What a failed features query left in the record is not kept: later
    // calls would use it (a PC register
    // number or breakpoint support the target never gave). A target that
    // could not describe itself offers nothing: the record stays as before
    // the assignment (no PC register, no breakpoints, no spaces).
    if (status != XOBA_STATUS_OK)
        resetFeatures();
}

bool XOBAUtils::setPC(uint64_t addr_)
{
    TRACE("setPC(addr_=%#lx)", ul(addr_));
    if (!xoba) {
        TRACE("setPC(): target has no XOBA");
        return false;
    }
    if (targetFeatures.nPCRegNum == kNoRegister) {
        TRACE("setPC(): %p: target has no PC register", static_cast<void*>(xoba));
        return false;
    }
    XOBAReg_t reg;
    std::memset(&reg, 0, sizeof reg);
    reg.regNumber = targetFeatures.nPCRegNum;
    for (int i = 0; i < 8; ++i)
        reg.bytes[i] = static_cast<uint8_t>(addr_ >> (8 * i));
    reg.offset128 = 0;
    reg.isUndefined = false;
    reg.attribute = XOBA_REG_READ_WRITE;
    uint32_t written = 0;
    status = xoba->XOBARegWrite(1, &reg, &written, 1);
    if (status != XOBA_STATUS_OK || written != 1) {
        TRACE("setPC(): %p: error writing PC register", static_cast<void*>(xoba));
        return false;
    }
    return true;
}

bool XOBAUtils::writeMemory(uint32_t memSpace, uint64_t address, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                            const uint8_t* data)
{
    TRACE("writeMemory(%u, %#lx, %u, %u, %p)", memSpace, ul(address), unitsToWrite, unitSizeInBytes,
          static_cast<const void*>(data));
    if (!xoba) {
        TRACE("writeMemory(): target has no XOBA");
        return false;
    }
    XOBAAddrComplete_t start{0, {memSpace, address}};
    uint32_t written = 0;
    status = xoba->XOBAMemWrite(start, unitsToWrite, unitSizeInBytes, data, &written, 0);
    if (status != XOBA_STATUS_OK) {
        TRACE("writeMemory(): %p: error writing to address=%#lx", static_cast<void*>(xoba), ul(address));
        return false;
    }
    return true;
}

bool XOBAUtils::bptSet(uint64_t addr_, bool condThreadID_, uint32_t threadID_, uint32_t memSpace)
{
    TRACE("bptSet(addr_=%#lx, condThreadID_=%s, threadID_=%u)", ul(addr_), condThreadID_ ? "true" : "false", threadID_);
    if (!xoba) {
        TRACE("bptSet(): target has no XOBA");
        return false;
    }
    if (!(targetFeatures.handledBreakpoints & XOBA_TARGET_FEATURE_BPT_PROGRAM)) {
        TRACE("bptSet(): %p: target cannot handle breakpoints", static_cast<void*>(xoba));
        return false;
    }
    if (memSpace == kProgramMemory) {
        // All of them in one query; a count past kMaxTargetRecords is the
        // target's word only up to that bound.
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(targetFeatures.nrMemSpaces, kMaxTargetRecords));
        std::vector<XOBAMemSpaceInfo_t> spaces(want);
        uint32_t got = 0;
        // A target without spaces is not asked: a query for none would pass
        // no record array, which a target may refuse as an illegal argument,
        // and the caller would read a target error where there is simply no
        // program memory.
        status = want == 0 ? XOBA_STATUS_OK : xoba->XOBAMemGetSpaces(0, want, &got, spaces.data());
        if (status != XOBA_STATUS_OK) {
            TRACE("bptSet(): %p: error retrieving memory spaces", static_cast<void*>(xoba));
            return false;
        }
        bool found = false;
        for (uint32_t i = 0; i < std::min(got, want) && !found; ++i) {
            if (spaces[i].isProgramMemory) {
                memSpace = spaces[i].memSpaceId;
                found = true;
            }
        }
        if (!found) {
            TRACE("bptSet(): %p: program memory not found", static_cast<void*>(xoba));
            return false;
        }
    }
    XOBABptRequest_t request;
    std::memset(&request, 0, sizeof request);
    request.address = XOBAAddrComplete_t{0, {memSpace, addr_}};
    request.enabled = 1;
    request.useFormalCondition = true;
    if (condThreadID_) {
        request.formalCondition.conditionOperator = kThreadIdCondition;
        request.formalCondition.threadID = threadID_;
    }
    uint32_t number = 0;
    status = xoba->XOBABptSet(&request, &number);
    if (status != XOBA_STATUS_OK) {
        TRACE("bptSet(): %p: error setting breakpoint", static_cast<void*>(xoba));
        return false;
    }
    return true;
}

bool XOBAUtils::regStringRead(uint32_t regno_, std::string& value)
{
    TRACE("regStringRead(regno_=%u)", regno_);
    value.clear();
    if (!xoba)
        return false;
    for (uint32_t chunk = 0; chunk < kMaxRegisterStringChunks; ++chunk) {
        XOBAReg_t reg;
        std::memset(&reg, 0, sizeof reg);
        reg.regNumber = regno_;
        reg.offset128 = static_cast<uint16_t>(chunk);
        reg.attribute = XOBA_REG_READ_ONLY;
        uint32_t read = 0;
        status = xoba->XOBARegRead(1, &reg, &read, 0);
        if (status != XOBA_STATUS_OK || read != 1)
            break;
        const void* nul = std::memchr(reg.bytes, 0, sizeof reg.bytes);
        const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - reg.bytes) : sizeof reg.bytes;
        value.append(reinterpret_cast<const char*>(reg.bytes), n);
        if (nul)
            return true;
    }
    TRACE("regStringRead(): %p: error reading register %u", static_cast<void*>(xoba), regno_);
    return false;
}

bool XOBAUtils::hasThreadAwareBpt()
{
    TRACE("hasThreadAwareBpt()");
    if (!targetFeatures.nExtendedTargetFeaturesRegNumValid) {
        TRACE("hasThreadAwareBpt(): %p: target has no extended features", static_cast<void*>(xoba));
        return false;
    }
    std::string features;
    if (!regStringRead(targetFeatures.nExtendedTargetFeaturesRegNum, features)) {
        TRACE("hasThreadAwareBpt(): %p: error retrieving extended features", static_cast<void*>(xoba));
        return false;
    }
    const size_t pos = features.find(kThreadAwareFeature);
    if (pos == std::string::npos)
        return false;
    const size_t end = pos + std::strlen(kThreadAwareFeature);
    return (pos == 0 || features[pos - 1] == ':') && (end == features.size() || features[end] == ':');
}

std::string XOBAUtils::getError()
{
    TRACE("getError()");
    if (!xoba)
        return "target has no XOBA";
    if (status == XOBA_STATUS_OK)
        return "unknown error";
    char message[1024] = {};
    uint32_t length = 0;
    // Host-written targets count the terminator in the length, components do
    // not: keeping "the length less one" cut a component's last character
    // and lost a one-character text. The text ends at its terminator, within
    // the returned length and the buffer.
    if (xoba->XOBAXfaceGetError(sizeof message, &length, message) == XOBA_STATUS_OK && length > 0) {
        const size_t n = strnlen(message, std::min<size_t>(length, sizeof message));
        if (n > 0)
            return std::string(message, n);
    }
    return "target returned error " + std::to_string(static_cast<uint32_t>(status));
}

} // namespace pyx
