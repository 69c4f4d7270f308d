// Register access of a host-written target.
#include "Framework/Runtime/HostTargetRegisters.h"

#include "Framework/Runtime/HostTargetCallbacks.h"
#include "Framework/Runtime/HostTargetError.h"
#include "Framework/Runtime/HostTargetInterfaces.h"
#include "Framework/Runtime/HostTargetModel.h"
#include "Framework/Runtime/HostTargetSupport.h"

using namespace mdlapi;

namespace pyx {

namespace {

// Serves register reads and writes by asking the model for each register's path and acting on its
// kind: pseudo registers are handled here, ordinary ones go to the host, and components are cut
// from or merged into the 128-bit value of their top register. Bits count from the lowest bit of
// byte 0, so bit 10 is bit 2 of byte 1. Both list calls stop at the first failing entry, mark it
// undefined and report how many came before it; getPC is a one-entry read. registerLock is not
// recursive, so code that holds it must not call hostRead or hostWrite.
bool getBit(const uint8_t* bytes, uint32_t bit) { return (bytes[bit / 8] >> (bit % 8)) & 1; }
void setBit(uint8_t* bytes, uint32_t bit, bool on)
{
    if (on)
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (1u << (bit % 8)));
    else
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] & ~(1u << (bit % 8)));
}

} // namespace

bool HostTargetRegisters::hostRead(uint32_t reg, uint8_t value[16])
{
    std::lock_guard<std::mutex> guard(registerLock);
    return host.registers->read_register(reg, value);
}

bool HostTargetRegisters::hostWrite(uint32_t reg, const uint8_t value[16])
{
    std::lock_guard<std::mutex> guard(registerLock);
    return host.registers->write_register(reg, value);
}

XOBAReturn_t HostTargetRegisters::regRead(uint32_t count, XOBAReg_t* regs, uint32_t* numRead)
{
    TQ_TRACE("XOBARegRead(%u, %p, %p)", count, static_cast<void*>(regs), static_cast<void*>(numRead));
    if (!regs || !numRead)
        return XOBA_STATUS_IllegalArgument;
    if (!host.registers)
        return XOBA_STATUS_CmdNotSupported;
    for (uint32_t i = 0; i < count; ++i) {
        XOBAReg_t& r = regs[i];
        HostTargetModel::RegPath path = model.regPath(r.regNumber);
        // Ends the whole call at this entry: a failure at index 2 sets numRead to 2 and marks
        // regs[2], while entries after it are left alone.
        auto fail = [&](XOBAReturn_t status) {
            r.isUndefined = true;
            *numRead = i;
            return status;
        };
        if (!path.found)
            return fail(XOBA_STATUS_IllegalArgument);
        // A write-only register reads as zero without a host call and still counts as read.
        if (path.attribute == XOBA_REG_WRITE_ONLY) {
            std::memset(r.bytes, 0, sizeof r.bytes);
            continue;
        }
        if (path.haltCore) {
            // The value is stored lowest byte first, so 1 becomes 1, 0, 0, 0 in the first four
            // bytes.
            uint32_t v = haltCore;
            for (int b = 0; b < 4; ++b)
                r.bytes[b] = static_cast<uint8_t>(v >> (8 * b));
            continue;
        }
        if (path.extFeatures) {
            std::string text = model.extendedTargetFeatures();
            // The text is served in windows of 16 bytes. With 40 characters, offset128 = 2 gives k
            // = 32 and returns the last 8 characters followed by 8 zeros; offset128 = 3 gives k =
            // 48, past the end, and returns all zeros.
            size_t k = 16u * r.offset128;
            std::memset(r.bytes, 0, sizeof r.bytes);
            if (text.size() >= k) {
                TQ_TRACE("XOBARegRead(): ExtendedTargetFeatures=\"%.*s\"", 16, text.c_str() + k);
                std::memcpy(r.bytes, text.data() + k, std::min<size_t>(16, text.size() - k));
            }
            continue;
        }
        // Of the registers that get this far none spans more than one 128-bit piece, so a nonzero
        // offset is refused.
        if (r.offset128 != 0) {
            errors.setError("XOBARegRead", "register %u: string type not supported", r.regNumber);
            return fail(XOBA_STATUS_ArgNotSupported);
        }
        if (path.pcMemspace) {
            if (!host.control) {
                errors.setError("XOBARegRead", "register %u: internal error", r.regNumber);
                return fail(XOBA_STATUS_GeneralError);
            }
            uint32_t v = host.control->get_pc_memspace();
            TQ_TRACE("XOBARegRead(): PC_MEMSPACE=%u", v);
            for (int b = 0; b < 4; ++b)
                r.bytes[b] = static_cast<uint8_t>(v >> (8 * b));
            continue;
        }
        // A component needs the whole top register read into a scratch buffer first; an ordinary
        // register is read straight into the caller's record.
        uint8_t top[16] = {};
        if (!hostRead(path.top, path.component ? top : r.bytes)) {
            errors.setError("XOBARegRead", "register %u: read error", r.regNumber);
            return fail(XOBA_STATUS_GeneralError);
        }
        if (path.component) {
            std::memset(r.bytes, 0, sizeof r.bytes);
            // Bits past the end of the top register are not copied: with offset 120 and width 16
            // the loop takes 8 bits, and the rest of the result stays zero from the clearing
            // above.
            uint32_t w = std::min<uint32_t>(path.width, 128);
            for (uint32_t bit = 0; bit < w && path.offset + bit < 128; ++bit)
                setBit(r.bytes, bit, getBit(top, path.offset + bit));
        }
    }
    *numRead = count;
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetRegisters::regWrite(uint32_t count, XOBAReg_t* regs, uint32_t* numWritten)
{
    TQ_TRACE("XOBARegWrite(%u, %p, %p)", count, static_cast<void*>(regs), static_cast<void*>(numWritten));
    if (!regs || !numWritten)
        return XOBA_STATUS_IllegalArgument;
    if (!host.registers)
        return XOBA_STATUS_CmdNotSupported;
    if (count == 0) {
        *numWritten = 0;
        return XOBA_STATUS_OK;
    }
    uint32_t written = 0;
    XOBAReturn_t status = XOBA_STATUS_OK;
    for (uint32_t i = 0; i < count && status == XOBA_STATUS_OK; ++i) {
        XOBAReg_t& r = regs[i];
        HostTargetModel::RegPath path = model.regPath(r.regNumber);
        if (!path.found) {
            r.isUndefined = true;
            status = XOBA_STATUS_IllegalArgument;
            break;
        }
        // This comes before the debug-point test below, so HALT_CORE can be written while the
        // target is not at a debug point. The value is kept because regRead answers from it
        // without asking the host.
        if (path.haltCore) {
            haltCore = uint32_t(r.bytes[0]) | uint32_t(r.bytes[1]) << 8 | uint32_t(r.bytes[2]) << 16 |
                uint32_t(r.bytes[3]) << 24;
            if (!host.control) {
                r.isUndefined = true;
                errors.setError("XOBARegWrite", "register %u: internal error", r.regNumber);
                status = XOBA_STATUS_GeneralError;
                break;
            }
            TQ_TRACE("XOBARegWrite(HALT_CORE): pyx_debug_control_if::set_execution_state(%d)", haltCore != 0);
            host.control->set_execution_state(haltCore != 0);
            ++written;
            continue;
        }
        // With no control interface there is nobody to ask about the debug point, and the write
        // goes ahead.
        if (host.control && !host.control->is_debuggable()) {
            r.isUndefined = true;
            errors.setError("XOBARegWrite", "target %s not at debug point", model.instanceName());
            status = XOBA_STATUS_GeneralError;
            break;
        }
        if (r.offset128 != 0) {
            r.isUndefined = true;
            errors.setError("XOBARegWrite", "register %u: string type not supported", r.regNumber);
            status = XOBA_STATUS_ArgNotSupported;
            break;
        }
        // The write is dropped but counted, so a read-only register in a list does not stop the
        // entries after it.
        if (path.attribute == XOBA_REG_READ_ONLY) {
            ++written;
            continue;
        }
        bool ok;
        if (!path.component) {
            ok = hostWrite(path.top, r.bytes);
        } else {
            // Read-modify-write of the top register under one hold of the lock.
            std::lock_guard<std::mutex> guard(registerLock);
            uint8_t buffer[16] = {};
            // A write-only register is not read first, so the buffer stays zero outside the
            // component's bits.
            ok = path.attribute == XOBA_REG_WRITE_ONLY || host.registers->read_register(path.top, buffer);
            if (ok) {
                // Only the component's bits change: offset 8 and width 4 replace the low half of
                // byte 1 and keep its high half as read.
                for (uint32_t bit = 0; bit < path.width && path.offset + bit < 128; ++bit)
                    setBit(buffer, path.offset + bit, bit < 128 && getBit(r.bytes, bit));
                ok = host.registers->write_register(path.top, buffer);
            }
        }
        if (!ok) {
            r.isUndefined = true;
            errors.setError("XOBARegWrite", "register %u: write error", r.regNumber);
            status = XOBA_STATUS_GeneralError;
            break;
        }
        ++written;
    }
    *numWritten = written;
    if (written)
        callbacks.notifyRefresh(2);
    return status;
}

uint64_t HostTargetRegisters::getPC(bool* isVirtual, bool withFlag)
{
    // The form with the flag traces its argument, a null one too.
    if (withFlag)
        TQ_TRACE("XOBAGetPC(%p)", static_cast<void*>(isVirtual));
    if (isVirtual)
        *isVirtual = model.programSpaceVirtual();
    TQ_TRACE("XOBAGetPC()");
    XOBAReg_t reg{};
    reg.regNumber = model.pcRegister();
    uint32_t n = 0;
    // A failed read also gives 0, so the caller cannot tell it from a program counter of 0.
    if (regRead(1, &reg, &n) != XOBA_STATUS_OK)
        return 0;
    uint64_t pc = 0;
    // Bytes are joined from the highest down, as the lowest comes first in the record: 0x34, 0x12
    // and six zeros give 0x1234.
    for (int b = 7; b >= 0; --b)
        pc = pc << 8 | reg.bytes[b];
    return pc;
}

} // namespace pyx
