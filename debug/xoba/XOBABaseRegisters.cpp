// XOBABase: register list queries, register read and write (bit fields,
// wide and string registers, forwarding to merged sub-components) and the PC.
#include "debug/xoba/XOBABase.h"

#include <algorithm>
#include <cstring>

namespace vq {

using namespace mdlapi;

namespace {

// 64 bits of buf from bit pos on; bits past the buffer read as 0.
uint64_t getBits(const uint64_t* buf, size_t words, uint64_t pos)
{
    uint64_t word = pos / 64, shift = pos % 64;
    uint64_t v = word < words ? buf[word] >> shift : 0;
    if (shift != 0 && word + 1 < words)
        v |= buf[word + 1] << (64 - shift);
    return v;
}

// Replaces count (<= 64) bits of buf from bit pos on; bits past the buffer are dropped.
void setBits(uint64_t* buf, size_t words, uint64_t pos, uint32_t count, uint64_t v)
{
    if (count == 0)
        return;
    uint64_t mask = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    v &= mask;
    uint64_t word = pos / 64, shift = pos % 64;
    if (word < words)
        buf[word] = (buf[word] & ~(mask << shift)) | (v << shift);
    if (shift != 0 && word + 1 < words && count > 64 - shift)
        buf[word + 1] = (buf[word + 1] & ~(mask >> (64 - shift))) | (v >> (64 - shift));
}

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

} // namespace

// ---- registers

// Asking the getProxyingOK connector and calling runRunnable on the caller's
// thread, a debugger's thread would resolve (write) connector state that
// the simulation thread resolves and reads at the same time.
// Connectors are the simulation thread's; another thread asks the engine
// through the port link, both answers from one copy of it.
bool XOBABase::deferred(Runnable& r, XOBAReturn_t& status)
{
    if (isDirectCallThread()) {
        notePorts({&execControl.getProxyingOK, &execControl.runRunnable});
        if (execControl.getProxyingOK.isUnbound() || !execControl.getProxyingOK())
            return false;
        status = execControl.runRunnable(r);
        return true;
    }
    LinkUse use(*this, execControl.getProxyingOK);
    const std::vector<Binding>* ok = use.reach();
    if (!ok || ok->empty() || !callReach<bool>(*ok))
        return false;
    // Not marked in use from here: the engine's deferral waits for the
    // simulation thread, which may be the one waiting in portsChanged.
    use.leave();
    const std::vector<Binding>* run = linkedReach(use.get(), execControl.runRunnable);
    if (!run || run->empty()) {
        // As the unbound connector answers.
        reportUnlinkedCall(execControl.runRunnable);
        status = XOBA_STATUS_CmdNotSupported;
        return true;
    }
    status = callReach<XOBAReturn_t, Runnable&>(*run, r);
    return true;
}

XOBAReturn_t XOBABase::XOBARegWrite(uint32_t regCount, XOBAReg_t* reg, uint32_t* done, uint8_t se)
{
    XOBARegWriteRunnable r(this, regCount, reg, done, se);
    XOBAReturn_t s = XOBA_STATUS_OK;
    if (deferred(r, s))
        return s ? s : r.result;
    return XOBARegWriteImpl(regCount, reg, done, se);
}

XOBAReturn_t XOBABase::XOBARegRead(uint32_t regCount, XOBAReg_t* reg, uint32_t* done, uint8_t se)
{
    XOBARegReadRunnable r(this, regCount, reg, done, se);
    XOBAReturn_t s = XOBA_STATUS_OK;
    if (deferred(r, s))
        return s ? s : r.result;
    return XOBARegReadImpl(regCount, reg, done, se);
}

uint32_t XOBABase::topBitsOf(uint32_t n) const
{
    const RegisterDescription& d = registerDescriptions[n];
    if (d.parentRegisterId != kNoRegister) {
        auto it = registersById.find(d.parentRegisterId);
        if (it != registersById.end() && !it->second.empty())
            return std::max(registerDescriptions[it->second.front()].bitsWide, d.lsbOffset + d.bitsWide);
    }
    return d.bitsWide;
}

// The whole register that n is or belongs to, with room for any slice.
// The words of one register value: inline for the usual widths.
struct XOBABase::ValueBuffer {
    uint64_t local[8];
    std::vector<uint64_t> heap;
    uint64_t* data = local;
    size_t words = 0;
    void assign(size_t n)
    {
        if (n <= 8) {
            // All eight cleared: room for an accessor that writes a little more than it should.
            data = local;
            std::fill(local, local + 8, 0);
        } else {
            heap.assign(n, 0);
            data = heap.data();
        }
        words = n;
    }
};

XOBAReturn_t XOBABase::readValueBuffer(uint32_t n, ValueBuffer& buf, uint8_t se)
{
    const RegisterDescription& d = registerDescriptions[n];
    uint32_t top = topBitsOf(n);
    buf.assign(std::max<size_t>((top + 63) / 64, 1));
    AccessFuncResult r = 0;
    if (d.readRegister)
        r = d.readRegister(d.registerId, buf.data, se != 0);
    else if (d.readFunc)
        r = d.readFunc(d.storage, buf.data, se != 0);
    // The reader's result is not ignored: a reader that failed left no
    // value, so the call ends with its status
    // instead of handing the debugger zeros as the register's contents.
    if (r != 0)
        return AccessFuncResultToXobaStatus(r);
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::readStringRegister(uint32_t n, uint8_t se)
{
    const RegisterDescription& d = registerDescriptions[n];
    std::string& s = stringValues[n];
    s.clear();
    if (d.readRegisterString) {
        AccessFuncResult r = d.readRegisterString(d.registerId, s, se != 0);
        if (r != 0)
            return AccessFuncResultToXobaStatus(r);
    } else if (d.readFunc) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint64_t chunk[2] = {0, 0};
            uint8_t* bytes = reinterpret_cast<uint8_t*>(chunk);
            bytes[15] = static_cast<uint8_t>(i);
            AccessFuncResult r = d.readFunc(d.storage, chunk, se != 0);
            if (r != 0)
                return AccessFuncResultToXobaStatus(r);
            if (bytes[15] != i)
                break;
            size_t len = strnlen(reinterpret_cast<char*>(bytes), 15);
            s.append(reinterpret_cast<char*>(bytes), len);
            if (len != 15)
                break;
        }
    } else if (d.storage) {
        s = *static_cast<std::string*>(d.storage);
    } else {
        return XOBA_STATUS_GeneralError;
    }
    return XOBA_STATUS_OK;
}

// A run of registers from i on that one merged sub-component serves, in
// one call and in its numbers; the records get their local numbers back.
// *done says how far the call got; false ends it with status.
bool XOBABase::forwardRegisterRun(bool write, XOBAReg_t* regs, uint32_t regCount, uint32_t& i, uint32_t* done,
                                  uint8_t se, XOBAReturn_t& status)
{
    const uint32_t local = static_cast<uint32_t>(registerDescriptions.size());
    XOBA* target = registerForwarding[regs[i].regNumber].target;
    uint32_t j = i;
    while (j < regCount && regs[j].regNumber < local && registerForwarding[regs[j].regNumber].target == target)
        ++j;
    std::vector<uint32_t> locals;
    for (uint32_t k = i; k < j; ++k) {
        locals.push_back(regs[k].regNumber);
        regs[k].regNumber = registerForwarding[regs[k].regNumber].remoteNumber;
    }
    uint32_t got = 0;
    status = write ? target->XOBARegWrite(j - i, regs + i, &got, se) : target->XOBARegRead(j - i, regs + i, &got, se);
    for (uint32_t k = i; k < j; ++k)
        regs[k].regNumber = locals[k - i];
    *done = i + std::min(got, j - i);
    if (status != XOBA_STATUS_OK || got != j - i)
        return false;
    i = j;
    return true;
}

XOBAReturn_t XOBABase::XOBARegReadImpl(uint32_t regCount, XOBAReg_t* regs, uint32_t* numRegsRead, uint8_t se)
{
    if (!numRegsRead || !regs || se > 1)
        return XOBA_STATUS_IllegalArgument;
    *numRegsRead = 0;
    const uint32_t local = static_cast<uint32_t>(registerDescriptions.size());
    uint32_t i = 0;
    ValueBuffer buf;
    while (i < regCount) {
        XOBAReg_t& e = regs[i];
        // Beyond the table the call ends: OK, and the count says how far it got.
        if (e.regNumber >= local) {
            *numRegsRead = i;
            return XOBA_STATUS_OK;
        }
        if (registerForwarding[e.regNumber].target) {
            XOBAReturn_t r = XOBA_STATUS_OK;
            if (!forwardRegisterRun(false, regs, regCount, i, numRegsRead, se, r))
                return r;
            continue;
        }
        const RegisterDescription& d = registerDescriptions[e.regNumber];
        // The table decides the access right, never the caller's record: were
        // the attribute the caller put in its own record checked, a
        // write-only register would read for anyone who leaves it out.
        if (d.attribute == XOBA_REG_WRITE_ONLY || d.attribute == XOBA_REG_WRITE_ONLY_RESTRICTED) {
            *numRegsRead = i;
            return XOBA_STATUS_PermissionDenied;
        }
        if (d.display == XOBA_REGTYPE_STRING) {
            if (e.offset128 == 0) {
                XOBAReturn_t r = readStringRegister(e.regNumber, se);
                if (r != XOBA_STATUS_OK) {
                    *numRegsRead = i;
                    return r;
                }
            }
            const std::string& s = stringValues[e.regNumber];
            std::memset(e.bytes, 0, 16);
            size_t pos = size_t(16) * e.offset128;
            if (pos < s.size())
                std::memcpy(e.bytes, s.data() + pos, std::min<size_t>(16, s.size() - pos));
        } else {
            XOBAReturn_t r = readValueBuffer(e.regNumber, buf, se);
            if (r != XOBA_STATUS_OK) {
                *numRegsRead = i;
                return r;
            }
            uint64_t pos = uint64_t(d.lsbOffset) + 128ull * e.offset128;
            uint64_t lo = getBits(buf.data, buf.words, pos);
            uint64_t hi = getBits(buf.data, buf.words, pos + 64);
            if (d.bitsWide < 64) {
                lo &= d.bitsWide ? (uint64_t(1) << d.bitsWide) - 1 : 0;
                hi = 0;
            } else if (d.bitsWide < 128) {
                hi &= d.bitsWide == 64 ? 0 : (uint64_t(1) << (d.bitsWide - 64)) - 1;
            }
            store64(e.bytes, lo);
            store64(e.bytes + 8, hi);
        }
        ++i;
        *numRegsRead = i;
    }
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBARegWriteImpl(uint32_t regCount, XOBAReg_t* regs, uint32_t* done, uint8_t se)
{
    if (!done || !regs || se > 1)
        return XOBA_STATUS_IllegalArgument;
    *done = 0;
    if (regCount == 0) {
        callbacks.refresh(2);
        return XOBA_STATUS_OK;
    }
    const uint32_t local = static_cast<uint32_t>(registerDescriptions.size());
    bool wrotePC = false;
    ValueBuffer buf;
    uint32_t i = 0;
    while (i < regCount) {
        XOBAReg_t& e = regs[i];
        // Beyond the table the call ends as a complete one (refresh, OK);
        // the count says how far it got.
        if (e.regNumber >= local)
            break;
        if (registerForwarding[e.regNumber].target) {
            XOBAReturn_t r = XOBA_STATUS_OK;
            if (!forwardRegisterRun(true, regs, regCount, i, done, se, r))
                return r;
            continue;
        }
        RegisterDescription& d = registerDescriptions[e.regNumber];
        if (d.attribute == XOBA_REG_READ_ONLY || d.attribute == XOBA_REG_READ_ONLY_RESTRICTED) {
            *done = i;
            return XOBA_STATUS_PermissionDenied;
        }
        if (e.regNumber == features.nPCRegNum)
            wrotePC = true;
        if (d.display == XOBA_REGTYPE_STRING) {
            std::string& s = stringValues[e.regNumber];
            if (e.offset128 == 0)
                s.clear();
            size_t len = strnlen(reinterpret_cast<const char*>(e.bytes), 16);
            if (s.size() + len > kMaxStringRegister) {
                s.clear();
                *done = i;
                return XOBA_STATUS_IllegalArgument;
            }
            s.append(reinterpret_cast<const char*>(e.bytes), len);
            if (len < 16) {
                AccessFuncResult r = 0;
                if (d.writeRegisterString)
                    r = d.writeRegisterString(d.registerId, s, se != 0);
                else if (d.writeFunc)
                    r = d.writeFunc(d.storage, reinterpret_cast<uint64_t*>(s.data()), se != 0);
                else if (d.storage)
                    *static_cast<std::string*>(d.storage) = s;
                else {
                    *done = i;
                    return XOBA_STATUS_GeneralError;
                }
                if (r != 0) {
                    *done = i;
                    return AccessFuncResultToXobaStatus(r);
                }
            }
        } else if (d.writeRegister || d.writeFunc) {
            XOBAReturn_t r = readValueBuffer(e.regNumber, buf, 0);
            if (r != XOBA_STATUS_OK) {
                *done = i;
                return r;
            }
            uint32_t width = d.bitsWide < 128 ? d.bitsWide : 128;
            uint64_t pos = uint64_t(d.lsbOffset) + 128ull * e.offset128;
            uint32_t top = topBitsOf(e.regNumber);
            uint64_t lo = load64(e.bytes), hi = load64(e.bytes + 8);
            // Bits past the register stay untouched (and absent).
            uint64_t room = pos < top ? top - pos : 0;
            uint32_t w = static_cast<uint32_t>(std::min<uint64_t>(width, room));
            setBits(buf.data, buf.words, pos, std::min<uint32_t>(w, 64), lo);
            if (w > 64)
                setBits(buf.data, buf.words, pos + 64, w - 64, hi);
            AccessFuncResult ar = d.writeRegister ? d.writeRegister(d.registerId, buf.data, se != 0)
                                                  : d.writeFunc(d.storage, buf.data, se != 0);
            if (ar != 0) {
                *done = i;
                return AccessFuncResultToXobaStatus(ar);
            }
        }
        ++i;
        *done = i;
    }
    if (wrotePC) {
        pcWriteValue = XOBAGetPC();
        uint64_t c = 0;
        if (XOBAGetCycleCount(c, true) == XOBA_STATUS_OK)
            pcWriteCycle = c;
    }
    callbacks.refresh(2);
    return XOBA_STATUS_OK;
}

uint64_t XOBABase::XOBAGetPC()
{
    XOBATargetFeatures_t f{};
    if (XOBAXfaceGetFeatures(&f) != XOBA_STATUS_OK)
        return 0;
    XOBAReg_t r{};
    r.regNumber = f.nPCRegNum;
    uint32_t n = 0;
    if (XOBARegRead(1, &r, &n, 0) != XOBA_STATUS_OK || n != 1)
        return 0;
    return load64(r.bytes);
}

uint64_t XOBABase::XOBAGetPC(bool* is_virtual)
{
    if (is_virtual)
        *is_virtual = true;
    return XOBAGetPC();
}

XOBAReturn_t XOBABase::XOBARegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual, XOBARegGroup_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    ensureSetUp();
    resetPCCache();
    uint32_t n = 0;
    for (uint32_t g = index; g < features.nrRegisterGroups && n < desired; ++g) {
        for (auto& [name, e] : groupsByName)
            if (e.group.groupID == g) {
                out[n] = e.group;
                out[n].numRegsInGroup = e.registerCount;
                ++n;
                break;
            }
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBARegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                     XOBARegInfo_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    ensureSetUp();
    resetPCCache();
    *actual = 0;
    std::vector<uint32_t> all;
    const std::vector<uint32_t>* list = nullptr;
    if (groupID == 0xFFFFFFFFu) {
        for (auto& l : groupRegisters)
            all.insert(all.end(), l.begin(), l.end());
        list = &all;
    } else {
        for (auto& [name, e] : groupsByName)
            if (e.group.groupID == groupID && e.listIndex < groupRegisters.size())
                list = &groupRegisters[e.listIndex];
        if (!list)
            return XOBA_STATUS_OK;
    }
    uint32_t n = 0;
    for (size_t k = start; k < list->size() && n < desired; ++k)
        out[n++] = registerInfos[(*list)[k]];
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBARegGetCompound(uint32_t reg, uint32_t index, uint32_t desired, uint32_t* actual,
                                          uint32_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    ensureSetUp();
    resetPCCache();
    *actual = 0;
    if (reg >= registerDescriptions.size())
        return XOBA_STATUS_OK;
    const ForwardEntry& fw = registerForwarding[reg];
    if (fw.target) {
        XOBAReturn_t r = fw.target->XOBARegGetCompound(fw.remoteNumber, index, desired, actual, out);
        for (uint32_t k = 0; k < *actual; ++k)
            out[k] = out[k] - fw.remoteNumber + reg;
        return r;
    }
    // Only the register that heads its id lists components; a field made by
    // AddRegisterField answers none, rather than list its parent's fields
    // under the shared id as if they were its own.
    auto it = registersById.find(registerDescriptions[reg].registerId);
    if (it == registersById.end() || it->second.front() != reg)
        return XOBA_STATUS_OK;
    uint32_t n = 0;
    for (size_t k = 1 + size_t(index); k < it->second.size() && n < desired; ++k)
        out[n++] = it->second[k];
    *actual = n;
    return XOBA_STATUS_OK;
}

} // namespace vq
