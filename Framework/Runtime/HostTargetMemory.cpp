// Memory access of a host-written target.
#include "Framework/Runtime/HostTargetMemory.h"

#include "Framework/Runtime/HostTargetCallbacks.h"
#include "Framework/Runtime/HostTargetError.h"
#include "Framework/Runtime/HostTargetInterfaces.h"
#include "Framework/Runtime/HostTargetModel.h"
#include "Framework/Runtime/HostTargetSupport.h"

using namespace mdlapi;

namespace pyx {

XOBAReturn_t HostTargetMemory::memAccess(bool write, XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize,
                                         uint8_t* data, uint32_t* actual)
{
    const char* method = write ? "XOBAMemWrite" : "XOBAMemRead";
    const uint32_t spaceId = start.location.space;
    const uint64_t address = start.location.address;
    TQ_TRACE("%s({%u, 0x%lx}, %u, %u, %p, %p)", method, spaceId, static_cast<unsigned long>(address), units, unitSize,
             static_cast<void*>(data), static_cast<void*>(actual));
    if (!data || !actual)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    if (start.overlay != 0)
        return XOBA_STATUS_ArgNotSupported;

    // Only the block that holds the start address is checked: a transfer may
    // run past its end, and the host decides about every unit.
    HostTargetModel::Transfer transfer;
    if (XOBAReturn_t refused = model.checkTransfer(spaceId, address, unitSize, host.memory != nullptr, transfer))
        return refused;
    const bool multipleOk = transfer.multipleOk;
    const uint32_t readWrite = transfer.readWrite;
    if (write && host.control && !host.control->is_debuggable()) {
        errors.setError("XOBAMemWrite", "target '%s' not at debug point", model.instanceName());
        return XOBA_STATUS_GeneralError;
    }
    if (!multipleOk)
        return XOBA_STATUS_ArgNotSupported;
    const bool allowed = write ? (readWrite == XOBA_MEM_WriteOnly || readWrite == XOBA_MEM_ReadWrite)
                               : (readWrite == XOBA_MEM_ReadOnly || readWrite == XOBA_MEM_ReadWrite);
    if (!allowed)
        return XOBA_STATUS_PermissionDenied;

    // One host call per unit: a host whose memory has side effects sees each
    // unit exactly once, and a failed unit ends the transfer.
    std::lock_guard<std::mutex> guard(memoryLock);
    XOBAReturn_t status = XOBA_STATUS_OK;
    // An address that wrapped past the top of the address space to 0 would
    // hand the host the data of the end for the start: the
    // units that do not lie below 2^64 are not sent, the first of them fails
    // like a refused one.
    const uint64_t rest = ~uint64_t(0) - address; // bytes after the first one
    uint32_t sendable = 0;
    if (rest >= unitSize - 1) {
        const uint64_t more = (rest - (unitSize - 1)) / unitSize; // whole units after the first
        sendable = more >= units ? units : static_cast<uint32_t>(more + 1);
    }
    pyx_debug_memory_if* memory = host.memory;
    uint32_t done = 0;
    uint64_t addr = address;
    uint8_t* buffer = data;
    if (write) {
        for (; done < sendable && memory->write_memory(spaceId, addr, unitSize, buffer); ++done)
            addr += unitSize, buffer += unitSize;
    } else {
        for (; done < sendable && memory->read_memory(spaceId, addr, unitSize, buffer); ++done)
            addr += unitSize, buffer += unitSize;
    }
    if (done < units) {
        if (write)
            errors.setError(method, "memory {%u, 0x%lx}: write error", spaceId, static_cast<unsigned long>(addr));
        else
            errors.setError(method, "memory {%u, 0x%lx}: read error", spaceId, static_cast<unsigned long>(addr));
        status = XOBA_STATUS_GeneralError;
    }
    *actual = done;
    if (!write && host.control && !host.control->is_debuggable())
        status = XOBA_STATUS_GeneralError;
    if (write && done)
        callbacks.notifyRefresh(1);
    return status;
}

} // namespace pyx
