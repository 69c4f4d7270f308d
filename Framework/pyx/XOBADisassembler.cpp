// The disassembler forwarder of a host-written debug target.
#include "Framework/pyx/XOBADisassembler.h"

#include "Framework/pyx/XOBAReport.h"

#include <algorithm>
#include <cstring>

namespace pyx {

using namespace mdlapi;

namespace {
constexpr const char* kComponent = "XOBADisassembler";
constexpr const char* kSource = "PYXXOBADisassembler";
} // namespace

#define TRACE(...) xobaTrace(kComponent, kSource, __LINE__, __VA_ARGS__)

XOBADisassembler::XOBADisassembler(std::vector<Mode> modes, pyx_debug_disass_if* host,
                                   std::function<bool()> simulationRunning)
    : modeList(std::move(modes)), host(host), simulationRunning(std::move(simulationRunning))
{
    TRACE("XOBADisassembler(%p)", static_cast<void*>(host));
    std::stable_sort(modeList.begin(), modeList.end(), [](const Mode& a, const Mode& b) { return a.first < b.first; });
}

bool XOBADisassembler::running() const { return simulationRunning && simulationRunning(); }

CAInterface* XOBADisassembler::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || minRev != 0)
        return nullptr;
    if (std::strcmp(ifName, mdlapi::XOBADisassembler::IFNAME()) != 0 && std::strcmp(ifName, "mdlapi.CAInterface") != 0)
        return nullptr;
    if (actualRev)
        *actualRev = 0;
    return this;
}

XOBADisassemblerType_t XOBADisassembler::GetType() { return static_cast<XOBADisassemblerType_t>(0); }

uint32_t XOBADisassembler::GetModeCount()
{
    TRACE("GetModeCount()");
    return static_cast<uint32_t>(modeList.size());
}

void XOBADisassembler::GetModeNames(XOBADisassemblerCB* callback)
{
    TRACE("GetModeNames(%p)", static_cast<void*>(callback));
    if (!callback)
        return;
    for (size_t i = 0; i < modeList.size(); ++i)
        callback->ReceiveModeName(static_cast<uint32_t>(i), modeList[i].second.c_str());
}

uint32_t XOBADisassembler::GetCurrentMode()
{
    TRACE("GetCurrentMode()");
    if (running() || !host)
        return 0;
    const uint32_t number = host->get_current_mode();
    for (size_t i = 0; i < modeList.size(); ++i) {
        if (modeList[i].first == number)
            return static_cast<uint32_t>(i);
    }
    return 0;
}

XOBADisassemblerStatus_t XOBADisassembler::GetSourceReferenceForAddress(XOBADisassemblerCB*, const XOBAAddr_t&)
{
    return XOBA_DISASSEMBLER_STATUS_ERROR;
}

XOBADisassemblerStatus_t XOBADisassembler::GetAddressForSourceReference(const char*, uint32_t, XOBAAddr_t*)
{
    return XOBA_DISASSEMBLER_STATUS_ERROR;
}

XOBADisassemblerStatus_t XOBADisassembler::GetDisassembly(XOBADisassemblerCB* callback, const XOBAAddr_t& address,
                                                          XOBAAddr_t* nextAddr, uint32_t mode, uint32_t desiredCount)
{
    TRACE("GetDisassembly({%u, 0x%lx}, %u, %u)", address.space, static_cast<unsigned long>(address.address), mode,
          desiredCount);
    if (!callback || !nextAddr)
        return XOBA_DISASSEMBLER_STATUS_ERROR;
    *nextAddr = address;
    if (running()) {
        callback->ReceiveDisassembly(address, "--------", "(target running)");
        return XOBA_DISASSEMBLER_STATUS_ERROR;
    }
    if (desiredCount == 0)
        return XOBA_DISASSEMBLER_STATUS_OK;
    if (mode >= modeList.size() || !host)
        return XOBA_DISASSEMBLER_STATUS_ERROR;
    const uint32_t modeNumber = modeList[mode].first;
    const uint32_t count = std::min(desiredCount, kMaxInstructionsPerCall);
    XOBAAddr_t current = address;
    for (uint32_t i = 0; i < count; ++i) {
        std::string opcodes;
        std::string disassembly;
        if (!host->get_disassembly(nextAddr->space, nextAddr->address, opcodes, disassembly, modeNumber))
            return XOBA_DISASSEMBLER_STATUS_NO_INSTRUCTION;
        callback->ReceiveDisassembly(current, opcodes.c_str(), disassembly.c_str());
        if (nextAddr->address == current.address)
            return XOBA_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS;
        current = *nextAddr;
    }
    return XOBA_DISASSEMBLER_STATUS_OK;
}

XOBADisassemblerStatus_t XOBADisassembler::GetInstructionType(const XOBAAddr_t&, uint32_t*)
{
    return XOBA_DISASSEMBLER_STATUS_ERROR;
}

} // namespace pyx
