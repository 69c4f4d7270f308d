// XOBABase: memory-space and block queries, memory read and write through
// the blocks' operations, and address translation.
#include "debug/xoba/XOBABase.h"

#include "debug/xoba/XOBABaseText.h"
#include "debug/xoba/XOBAMauSize.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vq {

using namespace mdlapi;

namespace {

// Called for bulk operations, which carry each MAU in one uint64_t, so a MAU must fit in 8 bytes.
bool isMauSize(uint32_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

} // namespace

// ---- memory

XOBAReturn_t XOBABase::XOBAMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual, XOBAMemSpaceInfo_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    ensureSetUp();
    resetPCCache();
    uint32_t n = 0;
    // Forwarded spaces are numbered after the local ones: with two local spaces and one forwarded,
    // total is 3 and number 2 is looked up in spaceForwarding. A start at or past total gives a
    // count of 0 and OK.
    const uint64_t total = memorySpaces.size() + spaceForwarding.size();
    for (uint64_t s = start; s < total && n < desired; ++s) {
        XOBAMemSpaceInfo_t& o = out[n];
        if (s < memorySpaces.size()) {
            const MemorySpace& m = memorySpaces[s];
            o.memSpaceId = static_cast<uint32_t>(s);
            copyXobaText(o.name, sizeof o.name, m.name);
            copyXobaText(o.description, sizeof o.description, m.description);
            o.bitsPerMau = m.bitsPerMau;
            o.maxAddress = m.maxAddress;
            o.nrMemBlocks = static_cast<uint32_t>(m.blocks.size());
            o.isProgramMemory = m.isProgramMemory;
            o.minAddress = 0;
            o.isVirtualMemory = m.isVirtualMemory;
            o.isCache = m.isCache;
            o.endianness = m.endianness;
            o.invariance = m.invariance;
        } else {
            // The map is keyed by the local space number. A missing entry or a failing target ends
            // the listing, and the records filled so far are still returned with OK.
            auto it = spaceForwarding.find(static_cast<uint32_t>(s));
            if (it == spaceForwarding.end())
                break;
            uint32_t got = 0;
            // The target fills the caller's record directly, so the name and id in it are the
            // target's own until they are replaced below.
            if (it->second.target->XOBAMemGetSpaces(it->second.remoteNumber, 1, &got, &o) != XOBA_STATUS_OK || got != 1)
                break;
            // The prefix keeps equal names from different targets apart: entry "sub" and space
            // "ram" give "sub.ram". The text is built in a separate string because o.name is both
            // source and destination.
            std::string name = it->second.name + "." + o.name;
            copyXobaText(o.name, sizeof o.name, name);
            // Callers pass this id back in later calls, so it has to be the local number, not the
            // target's.
            o.memSpaceId = static_cast<uint32_t>(s);
        }
        ++n;
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAMemGetBlocks(uint32_t space, uint32_t index, uint32_t desired, uint32_t* actual,
                                        XOBAMemBlockInfo_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    ensureSetUp();
    resetPCCache();
    *actual = 0;
    if (space >= memorySpaces.size()) {
        auto it = spaceForwarding.find(space);
        // An unknown space is not an error here; the caller sees OK with no blocks.
        if (it == spaceForwarding.end())
            return XOBA_STATUS_OK;
        return it->second.target->XOBAMemGetBlocks(it->second.remoteNumber, index, desired, actual, out);
    }
    const auto& blocks = memorySpaces[space].blocks;
    uint32_t n = 0;
    for (size_t b = index; b < blocks.size() && n < desired; ++b) {
        const MemoryBlock& m = blocks[b];
        XOBAMemBlockInfo_t& o = out[n++];
        copyXobaText(o.name, sizeof o.name, m.name);
        copyXobaText(o.description, sizeof o.description, m.description);
        // The id is the block's position in the list, the same index that memAccess hands to a
        // bulk operation.
        o.id = static_cast<uint16_t>(b);
        o.parentID = m.parentID;
        o.startAddr = m.startAddr;
        // The end address is inclusive: start 0x1000 and size 0x100 give 0x10FF.
        o.endAddr = m.startAddr + m.size - 1;
        o.cyclesToAccess = m.cyclesToAccess;
        o.readWrite = m.readWrite;
        std::copy(m.supportedMultiplesOfMAU.begin(), m.supportedMultiplesOfMAU.end(), o.supportedMultiplesOfMAU);
        o.endianness = m.endianness;
        o.invariance = m.invariance;
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAMemWrite(XOBAAddrComplete_t a, uint32_t units, uint32_t size, const uint8_t* data,
                                    uint32_t* actual, uint8_t se)
{
    XOBAMemWriteRunnable r(this, a, units, size, data, actual, se);
    XOBAReturn_t s = XOBA_STATUS_OK;
    // When deferred returns true the call is already finished and must not run again here. A
    // nonzero s means the deferral itself failed; otherwise the runnable holds the access's own
    // result.
    if (deferred(r, s))
        return s ? s : r.result;
    return XOBAMemWriteImpl(a, units, size, data, actual, se);
}

XOBAReturn_t XOBABase::XOBAMemRead(XOBAAddrComplete_t a, uint32_t units, uint32_t size, uint8_t* data, uint32_t* actual,
                                   uint8_t se)
{
    XOBAMemReadRunnable r(this, a, units, size, data, actual, se);
    XOBAReturn_t s = XOBA_STATUS_OK;
    if (deferred(r, s))
        return s ? s : r.result;
    return XOBAMemReadImpl(a, units, size, data, actual, se);
}

namespace {

// Shared by read and write; data is the caller's buffer.
struct MemAccess {
    bool write;
    uint8_t* data;
};

} // namespace

// Checks the arguments, passes forwarded spaces on, finds the one block holding the start address,
// then uses its bulk, block or unit operation. *actual counts whole units completed, not bytes or
// MAUs.
static XOBAReturn_t memAccess(XOBABase& x, const XOBAAddrComplete_t& a, uint32_t units, uint32_t unitSize,
                              MemAccess acc, uint32_t* actual, uint8_t se)
{
    if (!acc.data || !actual || se > 1)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    // Zero units succeed before the unit size or address is looked at, and without a refresh.
    if (units == 0)
        return XOBA_STATUS_OK;
    if (unitSize == 0)
        return XOBA_STATUS_IllegalArgument;
    uint32_t space = a.location.space;
    if (space >= x.memorySpaces.size()) {
        auto it = x.spaceForwarding.find(space);
        if (x.mergeEnabled && it != x.spaceForwarding.end()) {
            XOBAAddrComplete_t remote = a;
            remote.location.space = it->second.remoteNumber;
            // Only the space number is translated; the address goes through unchanged. The refresh
            // after a write is left to the target, as this returns at once.
            return acc.write ? it->second.target->XOBAMemWrite(remote, units, unitSize, acc.data, actual, se)
                             : it->second.target->XOBAMemRead(remote, units, unitSize, acc.data, actual, se);
        }
        return XOBA_STATUS_ArgNotSupported;
    }
    const MemorySpace& s = x.memorySpaces[space];
    const uint32_t mau = xobaMauBytes(s.bitsPerMau);
    if (mau == 0 || unitSize < mau || unitSize % mau != 0)
        return XOBA_STATUS_ArgNotSupported;
    const uint64_t addr = a.location.address;
    size_t bi = 0;
    // The subtraction avoids computing startAddr + size, which could wrap for a block at the top
    // of the address space. If blocks overlap, the first one wins.
    for (; bi < s.blocks.size(); ++bi)
        if (addr >= s.blocks[bi].startAddr && addr - s.blocks[bi].startAddr < s.blocks[bi].size)
            break;
    if (bi == s.blocks.size())
        return XOBA_STATUS_ArgNotSupported;
    const MemoryBlock& b = s.blocks[bi];
    const uint32_t multiple = unitSize / mau;
    // One MAU per unit is accepted without being listed. With a 4-byte MAU, a unit size of 8 gives
    // multiple 2, which the block must list.
    if (multiple != 1 &&
        std::find(b.supportedMultiplesOfMAU.begin(), b.supportedMultiplesOfMAU.end(), multiple) ==
            b.supportedMultiplesOfMAU.end())
        return XOBA_STATUS_ArgNotSupported;
    if (acc.write ? !(b.readWrite == XOBA_MEM_WriteOnly || b.readWrite == XOBA_MEM_ReadWrite)
                  : !(b.readWrite == XOBA_MEM_ReadOnly || b.readWrite == XOBA_MEM_ReadWrite))
        return XOBA_STATUS_PermissionDenied;
    // A bulk operation takes precedence over the other two kinds.
    const MemoryBulkFunc& bulk = acc.write ? b.bulkWrite : b.bulkRead;
    const MemoryUnitFunc& unit = acc.write ? b.unitWrite : b.unitRead;
    if (!bulk && !unit)
        return XOBA_STATUS_GeneralError;
    if (bulk && !isMauSize(mau))
        return XOBA_STATUS_ArgNotSupported;
    const uint64_t blockEnd = b.size; // offsets below this are in the block
    const MemoryBlockFunc& many = acc.write ? b.blockWrite : b.blockRead;
    if (!bulk && many) {
        // The units that lie wholly inside the block, in one call; the rest
        // fail as they would unit by unit.
        const uint64_t offset = addr - b.startAddr;
        // Offsets and block sizes count MAUs. With size 16, offset 12 and multiple 2, (16 - 12) /
        // 2 lets 2 units fit, even if 5 were asked for.
        const uint32_t fit = static_cast<uint32_t>(std::min<uint64_t>(units, (blockEnd - offset) / multiple));
        uint32_t done = 0;
        // If not even one unit fits, the operation is not called and the short count below ends
        // the access with GeneralError.
        const AccessFuncResult r =
            fit ? many(b.context, offset, b.startAddr, acc.data, unitSize, fit, &done, se != 0) : 0;
        // an operation that claims more than it was given is not believed
        *actual = std::min(done, fit);
        if (r != 0)
            // Mapped in place, without the register path's "unknown AccessFuncResult"
            // line, which would be printed once per failing memory call.
            return r <= 11 ? static_cast<XOBAReturn_t>(r) : XOBA_STATUS_GeneralError;
        // A short count without an error code still fails, and *actual tells the caller how many
        // units are good.
        if (*actual < units)
            return XOBA_STATUS_GeneralError;
        if (acc.write)
            x.callbacks.refresh(1);
        return XOBA_STATUS_OK;
    }
    std::vector<uint64_t> values(multiple);
    uint32_t done = 0;
    for (uint32_t u = 0; u < units; ++u) {
        uint64_t offset = addr - b.startAddr;
        // Widened to 64 bits before multiplying, since the product of two 32-bit counts can
        // overflow. In the test below each comparison guards the next subtraction: size 16, offset
        // 12 and multiple 2 pass for steps 0 and 2 and stop at step 4.
        uint64_t step = uint64_t(u) * multiple;
        // No wrap: the unit must lie wholly inside the block.
        if (offset > blockEnd || step > blockEnd - offset || multiple > blockEnd - offset - step)
            break;
        offset += step;
        // The buffer advances in bytes while offset advances in MAUs: with a 4-byte MAU and
        // multiple 2, unit 3 is 6 MAUs and 24 bytes on.
        uint8_t* p = acc.data + size_t(u) * unitSize;
        AccessFuncResult r;
        if (bulk) {
            if (acc.write)
                for (uint32_t m = 0; m < multiple; ++m) {
                    // The copy fills only mau bytes, so without clearing, the upper bytes would
                    // keep data from the previous unit.
                    values[m] = 0;
                    std::memcpy(&values[m], p + size_t(m) * mau, mau);
                }
            r = bulk(s.memSpaceId, static_cast<uint32_t>(bi), offset, multiple, values.data(), se != 0);
            // The caller's bytes for this unit are written only once the bulk read has succeeded.
            if (!acc.write && r == 0)
                for (uint32_t m = 0; m < multiple; ++m)
                    std::memcpy(p + size_t(m) * mau, &values[m], mau);
        } else {
            r = unit(b.context, offset, b.startAddr, p, unitSize, se != 0);
        }
        // Units before the failing one stay done and are counted; nothing is rolled back.
        if (r != 0) {
            *actual = done;
            return r <= 11 ? static_cast<XOBAReturn_t>(r) : XOBA_STATUS_GeneralError;
        }
        ++done;
    }
    *actual = done;
    // The access ran past the end of its block. It does not continue into a neighbouring block,
    // even an adjacent one.
    if (done < units)
        return XOBA_STATUS_GeneralError;
    if (acc.write)
        x.callbacks.refresh(1);
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAMemWriteImpl(const XOBAAddrComplete_t& a, uint32_t units, uint32_t size, const uint8_t* data,
                                        uint32_t* actual, uint8_t se)
{
    // The const is dropped only so that reads and writes can share MemAccess; memAccess itself
    // does not store into the buffer when write is true.
    return memAccess(*this, a, units, size, MemAccess{true, const_cast<uint8_t*>(data)}, actual, se);
}

XOBAReturn_t XOBABase::XOBAMemReadImpl(const XOBAAddrComplete_t& a, uint32_t units, uint32_t size, uint8_t* data,
                                       uint32_t* actual, uint8_t se)
{
    return memAccess(*this, a, units, size, MemAccess{false, data}, actual, se);
}

XOBAAddrComplete_t XOBABase::XOBAVirtualToPhysical(XOBAAddrComplete_t v)
{
    // All ones in both space and address is the answer for "no translation".
    XOBAAddrComplete_t none{0, {0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull}};
    uint32_t space = v.location.space;
    if (space < memorySpaces.size()) {
        for (const MemoryBlock& b : memorySpaces[space].blocks) {
            if (v.location.address >= b.startAddr && v.location.address - b.startAddr < b.size) {
                uint64_t result = 0;
                if (b.translate && b.translate(v.location.address, space, &result, nullptr, b.context) == 0)
                    return XOBAAddrComplete_t{0, {space, result}};
                // The first block containing the address decides; if it has no translate function
                // or that function fails, later blocks are not tried.
                break;
            }
        }
        return none;
    }
    auto it = spaceForwarding.find(space);
    if (it != spaceForwarding.end()) {
        XOBAAddrComplete_t remote = v;
        remote.location.space = it->second.remoteNumber;
        return it->second.target->XOBAVirtualToPhysical(remote);
    }
    return none;
}

XOBAAddrComplete_t XOBABase::XOBAPhysicalToVirtual(XOBAAddrComplete_t)
{
    // No reverse translation is offered: whatever the argument, the space is all ones, and the
    // address is 0 rather than the all ones used above.
    return XOBAAddrComplete_t{0, {0xFFFFFFFFu, 0}};
}

} // namespace vq
