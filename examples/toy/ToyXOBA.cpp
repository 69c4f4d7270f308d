// The sample core's debug interface: registers, memory space and parameters, loading, breakpoints and steps.
#include "examples/toy/ToyXOBA.h"

#include "component/Binding.h"
#include "component/Port.h"
#include "examples/toy/ToyCore.h"
#include "foundation/params/Params.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace toy {

using namespace mdlapi;

namespace {

// Copies at most size - 1 characters into a field zeroed beforehand, so longer text is cut and the
// field still ends in a terminator. size must be at least 1.
void setText(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}

// Fills in what the registers have in common, then lets fill add storage, accessors or display
// type. fill has to run before AddRegister, which is handed the finished description.
template <class F>
void describe(vq::XOBABase& x, const char* name, const char* description, uint32_t id, uint32_t bits, F fill)
{
    vq::RegisterDescription d;
    d.name = name;
    d.description = description;
    d.groups = "Core";
    d.registerId = id;
    d.bitsWide = bits;
    fill(d);
    x.AddRegister(d, vq::RegisterAccess{});
}

} // namespace

// The describe calls ask the core for its state, memory size and name, so those must be ready
// before this object is constructed. params is read during construction only.
ToyXOBA::ToyXOBA(ToyCore& core, const std::map<std::string, std::string>& params)
    : vq::XOBABase(core.getHierarchicalName(), nullptr), m_core(core)
{
    setText(features.targetName, sizeof features.targetName, "toy4");
    describeRegisters();
    describeMemory();
    describeParameters(params);
    componentProtocol.GetInstructionCount.addBinding(vq::Binding(this, &ToyXOBA::instructionCount));
    componentProtocol.GetCycleCount.addBinding(vq::Binding(this, &ToyXOBA::cycleCount));
    componentProtocol.LoadApplicationFile.addBinding(vq::Binding(this, &ToyXOBA::loadApplication));
}

// R0-R3, PC, PSR (N at bit 31 and Z at bit 30, listed as its two fields),
// V0 (128 bits no instruction uses) and ID (the id_text, read-only).
void ToyXOBA::describeRegisters()
{
    // The storage pointers and the accessor lambdas refer straight to this state object, so it
    // must stay at the same address for as long as the registers are in use.
    ToyState& s = m_core.state();
    static const char* names[] = {"R0", "R1", "R2", "R3"};
    for (uint32_t i = 0; i < 4; ++i)
        describe(*this, names[i], "general register", i, 32,
                 [&s, i](vq::RegisterDescription& d) { d.storage = &s.r[i]; });
    describe(*this, "PC", "program counter", kPC, 64, [&s](vq::RegisterDescription& d) {
        d.storage = &s.pc;
        d.display = XOBA_REGTYPE_PC;
    });
    // No accessor: RegisterRead and RegisterWrite serve PSR and its fields.
    describe(*this, "PSR", "status: N (bit 31) and Z (bit 30)", kPSR, 32, [](vq::RegisterDescription&) {});
    // PSR has id 5 and V0 has id 8, which leaves 6 and 7 (kN and kZ) for the two fields added
    // here.
    AddRegisterField("N", kPSR, 1, XOBA_REGTYPE_BOOL, "negative flag", 31, 0, nullptr, 0, nullptr);
    AddRegisterField("Z", kPSR, 1, XOBA_REGTYPE_BOOL, "zero flag", 30, 0, nullptr, 0, nullptr);
    describe(*this, "V0", "128-bit vector register", kV0, 128, [&s](vq::RegisterDescription& d) {
        // 128 bits travel as two 64-bit words, so v must have room for 16 bytes.
        d.readRegister = [&s](uint32_t, uint64_t* v, bool) -> vq::AccessFuncResult {
            std::memcpy(v, s.v0, 16);
            return 0;
        };
        d.writeRegister = [&s](uint32_t, uint64_t* v, bool) -> vq::AccessFuncResult {
            std::memcpy(s.v0, v, 16);
            return 0;
        };
    });
    describe(*this, "ID", "identification text", kID, 256, [this](vq::RegisterDescription& d) {
        d.display = XOBA_REGTYPE_STRING;
        d.attribute = XOBA_REG_READ_ONLY;
        // The text is fetched from the core at each read, so a later change of id_text through
        // XOBASetParameters shows up here.
        d.readRegisterString = [this](uint32_t, std::string& v, bool) -> vq::AccessFuncResult {
            v = m_core.idText();
            return 0;
        };
    });
    features.nPCRegNum = kPC;
    // ST is the only memory access a program makes: watches hit on writes
    features.handledBreakpoints =
        static_cast<uint16_t>((1u << XOBA_BPT_PROGRAM) | (1u << XOBA_BPT_PROGRAM_RANGE) | (1u << XOBA_BPT_MEMORY));
}

// One space "mem" (id 0, 8-bit units, little-endian, program memory): ROM
// in the lower half, RAM in the upper. Debuggers read both and write RAM.
void ToyXOBA::describeMemory()
{
    // With a size of 65536, ROM covers 0 to 32767 and RAM 32768 to 65535, the highest address
    // given to the space. RAM is sized as size - half, so the two blocks cover an odd size too.
    const uint64_t size = m_core.memorySize(), half = size / 2;
    uint32_t multiples[32] = {1, 2, 4};
    AddMemorySpace("mem", "memory of the core: ROM, then RAM", 0, 8, size - 1, 1, 1, 0, 0, 0);
    // offsets are the block's; the context is its first address
    auto unitRead = [this](uint64_t base, uint64_t off, uint64_t, uint8_t* d, uint32_t n,
                           bool) -> vq::AccessFuncResult {
        // A transfer that moves fewer bytes than asked counts as an error. The block forms below
        // report a short transfer through *done instead.
        return m_core.readMemory(base + off, d, n) == n ? 0u : uint32_t(XOBA_STATUS_GeneralError);
    };
    auto unitWrite = [this](uint64_t base, uint64_t off, uint64_t, uint8_t* d, uint32_t n,
                            bool) -> vq::AccessFuncResult {
        return m_core.writeMemory(base + off, d, n) == n ? 0u : uint32_t(XOBA_STATUS_GeneralError);
    };
    // ROM is given a read accessor but no write accessor. Its context is 0, so block offsets and
    // core addresses coincide here, while RAM adds half to each offset.
    AddMemoryBlock(0, "ROM", "read-only half", 0, 0, half, 1, XOBA_MEM_ReadOnly, 0, {}, {}, {}, unitRead, {}, multiples,
                   1, 0);
    AddMemoryBlock(0, "RAM", "read-write half", 0, half, size - half, 1, XOBA_MEM_ReadWrite, half, {}, unitWrite, {},
                   unitRead, {}, multiples, 1, 0);
    // Loaders and dumps move whole blocks: one copy per transfer.
    auto blockRead = [this](uint64_t base, uint64_t off, uint64_t, uint8_t* d, uint32_t unit, uint32_t n,
                            uint32_t* done, bool) -> vq::AccessFuncResult {
        // within one block of at most 32 MiB: the byte count fits
        *done = m_core.readMemory(base + off, d, unit * n) / unit;
        return 0;
    };
    // Only whole units are counted: if 10 bytes were written with a unit of 4, *done is 2. unit
    // must not be 0, as it is the divisor.
    auto blockWrite = [this](uint64_t base, uint64_t off, uint64_t, uint8_t* d, uint32_t unit, uint32_t n,
                             uint32_t* done, bool) -> vq::AccessFuncResult {
        *done = m_core.writeMemory(base + off, d, unit * n) / unit;
        return 0;
    };
    // The block accessors are attached after both blocks exist, by reference so that the stored
    // blocks change. Only the read-write block gets blockWrite, which keeps ROM closed to block
    // writes as well.
    for (vq::MemoryBlock& b : memorySpaces[0].blocks) {
        b.blockRead = blockRead;
        if (b.readWrite == XOBA_MEM_ReadWrite)
            b.blockWrite = blockWrite;
    }
}

// The construction parameters, read-only: a debugger sees what the core was
// built with.
void ToyXOBA::describeParameters(const std::map<std::string, std::string>& params)
{
    // Integer and boolean rows use min, max and def; string rows carry their default in defText
    // and leave the numbers at 0.
    struct Def {
        const char* name;
        uint32_t type;
        const char* description;
        int64_t min, max, def;
        const char* defText;
    };
    static const Def defs[] = {
        {"mem_size", XOBA_PARAM_INT, "memory in bytes; the upper half is RAM", 4096, 1 << 26, 65536, ""},
        {"clock_hz", XOBA_PARAM_INT, "instructions per second", 1, 1000000000000LL, 100000000, ""},
        {"trace_inst", XOBA_PARAM_BOOL, "print every instruction", 0, 1, 0, ""},
        {"id_text", XOBA_PARAM_STRING, "text of the ID register", 0, 0, 0, "toy4"},
        {"application", XOBA_PARAM_STRING, "image loaded at reset", 0, 0, 0, ""},
    };
    std::vector<XOBAParameterInfo_t> infos;
    vq::Params values;
    uint32_t id = 0;
    for (const Def& d : defs) {
        XOBAParameterInfo_t info{};
        // Ids follow the table order, so clock_hz is 1 here. The parameter calls further down use
        // toyParameter's own numbering, in which clock_hz is 0.
        info.id = id++;
        setText(info.name, sizeof info.name, d.name);
        setText(info.description, sizeof info.description, d.description);
        setText(info.defaultString, sizeof info.defaultString, d.defText);
        info.dataType = d.type;
        info.minValue = d.min;
        info.maxValue = d.max;
        info.defaultValue = d.def;
        infos.push_back(info);
        // Only parameters that were given get an entry in values; the others are described by
        // their default alone. Names in params that the table lacks are ignored.
        auto it = params.find(d.name);
        if (it == params.end())
            continue;
        values[d.name] = it->second;
    }
    initReadOnlyParameters(infos, values);
}

// Null ports are skipped, so one link can be made without the other. portsChanged comes last
// because it has to cover both connections.
void ToyXOBA::connectEngine(vq::Port* xobaExec, vq::Port* simExec)
{
    if (xobaExec)
        execControl.connectTo(xobaExec);
    if (simExec)
        simControl.connectTo(simExec);
    // Debuggers call from their own threads: they see the new links from here on.
    portsChanged();
}

// Trace and checkpoint requests are answered by objects of the core, so the returned interface
// belongs to them and not to this class. A null name skips both comparisons and goes to the base.
CAInterface* ToyXOBA::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    // the core's own trace sources
    if (ifName &&
        (std::strcmp(ifName, "ComponentTraceInterface1") == 0 || std::strcmp(ifName, "vq.ComponentTrace") == 0))
        return m_core.trace().ObtainInterface(ifName, minRev, actualRev);
    // the core's checkpoint: the engine's save and restore commands find it
    // on the core's debug target
    if (ifName && std::strcmp(ifName, cp::CheckpointInterface::IFNAME()) == 0)
        return m_core.checkpoint().ObtainInterface(ifName, minRev, actualRev);
    return vq::XOBABase::ObtainInterface(ifName, minRev, actualRev);
}

XOBAReturn_t ToyXOBA::XOBAGetTargetInfo(XOBATargetInfo_t* info)
{
    if (!info)
        return XOBA_STATUS_IllegalArgument;
    // Clearing the whole structure first means that fields not set below read as zero instead of
    // what the caller's memory held.
    std::memset(static_cast<void*>(info), 0, sizeof *info);
    setText(info->targetName, sizeof info->targetName, "toy4");
    setText(info->instanceName, sizeof info->instanceName, m_core.getHierarchicalName());
    setText(info->description, sizeof info->description, m_core.idText());
    info->executesSoftware = true;
    return XOBA_STATUS_OK;
}

// Keeps the text in errorMessage and hands the status back, so a caller can record the reason and
// return in one statement.
XOBAReturn_t ToyXOBA::fail(XOBAReturn_t status, const std::string& text)
{
    errorMessage = text;
    return status;
}

XOBAReturn_t ToyXOBA::instructionCount(unsigned long& n)
{
    n = m_core.instructionCount();
    return XOBA_STATUS_OK;
}

// The flag that selects system cycles is ignored: the core's own cycle count is returned either
// way.
XOBAReturn_t ToyXOBA::cycleCount(unsigned long& n, bool)
{
    n = m_core.cycleCount();
    return XOBA_STATUS_OK;
}

// There is no status to return here, so a failed load shows only in errorMessage, which a
// successful load leaves as it was.
void ToyXOBA::loadApplication(const std::string& file)
{
    std::string error;
    if (!m_core.loadApp(file, error))
        errorMessage = error;
}

// "LoadApp:" reports a failed load with the loader's text; the other
// commands are the base's.
XOBAReturn_t ToyXOBA::XOBAXfaceBypassImpl(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                          char* response)
{
    static const char loadApp[] = "LoadApp:";
    // The terminator is not part of the prefix, so k is 8. The length must exceed k before the
    // comparison, which also keeps strncmp within the command.
    const size_t k = sizeof loadApp - 1;
    if (command && commandLength > k && std::strncmp(command, loadApp, k) == 0) {
        // The terminator must lie inside the given length: "LoadApp:a" has 9 characters and needs
        // a length of at least 10. As the prefix matched, len is at least k and len - k cannot
        // wrap.
        const size_t len = strnlen(command, commandLength);
        if (len >= commandLength)
            return fail(XOBA_STATUS_IllegalArgument, "command not terminated within its length");
        // The response is emptied before loading, so it holds a valid empty string whether the
        // load succeeds or fails.
        if (response && maxResponseLength)
            response[0] = '\0';
        std::string error;
        if (!m_core.loadApp(std::string(command + k, len - k), error))
            return fail(XOBA_STATUS_GeneralError, error);
        return XOBA_STATUS_OK;
    }
    static const char step64[] = "Orrery-Step64:";
    const size_t k64 = sizeof step64 - 1;
    if (command && commandLength > k64 && std::strncmp(command, step64, k64) == 0) {
        const size_t len = strnlen(command, commandLength);
        // Recorded before the digits are checked, so a refused command can be looked up too.
        // Unlike "LoadApp:", this command may fill its length without a terminator.
        lastStep64Command.assign(command, len);
        lastStep64Length = commandLength;
        const std::string digits(command + k64, len - k64);
        // Twenty digits are enough for the largest 64-bit count, 18446744073709551615. The digit
        // check also refuses signs and leading blanks, which strtoull would accept.
        if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos)
            return fail(XOBA_STATUS_IllegalArgument, "Orrery-Step64: needs a decimal count");
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // be mistaken for a new one. Twenty nines pass the digit check and are caught here.
        errno = 0;
        const unsigned long long n = std::strtoull(digits.c_str(), nullptr, 10);
        if (errno == ERANGE || n == 0)
            return fail(XOBA_STATUS_IllegalArgument, "Orrery-Step64: count out of range");
        return startCountedRun(n);
    }
    return vq::XOBABase::XOBAXfaceBypassImpl(commandLength, command, maxResponseLength, response);
}

// A cycle step of count instructions: run, and stop once they are done.
XOBAReturn_t ToyXOBA::XOBAExecSingleStep(uint32_t count, int8_t stepCycle, int8_t stepOver)
{
    // One instruction counts as one cycle. Steps by instruction, steps over calls and a count of 0
    // are left to the base.
    if (stepCycle && !stepOver && count > 0)
        return startCountedRun(count);
    return vq::XOBABase::XOBAExecSingleStep(count, stepCycle, stepOver);
}

// Turns a relative count into the absolute instruction count kept in m_runUntil: at 100
// instructions done, a count of 5 gives 105, and the core then holds before its 106th instruction.
XOBAReturn_t ToyXOBA::startCountedRun(uint64_t count)
{
    const uint64_t now = m_core.instructionCount();
    // The limit is stored before the run call, so the core cannot start without seeing it. A sum
    // that would wrap is capped at the largest 64-bit value.
    m_runUntil.store(count > ~uint64_t(0) - now ? ~uint64_t(0) : now + count, std::memory_order_release);
    // A call that yields no result is taken as OK and leaves the limit set. Only a reported
    // failure clears it, so that a refused run does not stop a later one.
    const XOBAReturn_t r = portTryCall(execControl.run).value_or(XOBA_STATUS_OK);
    if (r != XOBA_STATUS_OK)
        m_runUntil.store(0, std::memory_order_release);
    return r;
}

// Sets the same limit as startCountedRun, with the same cap, but starts nothing: it takes effect
// in whatever run is under way or comes next.
void ToyXOBA::stopAfter(uint64_t count)
{
    const uint64_t now = m_core.instructionCount();
    m_runUntil.store(count == 0                       ? 0
                         : count > ~uint64_t(0) - now ? ~uint64_t(0)
                                                      : now + count,
                     std::memory_order_release);
}

uint64_t ToyXOBA::stepsLeft() const
{
    const uint64_t until = m_runUntil.load(std::memory_order_acquire);
    const uint64_t now = m_core.instructionCount();
    // The comparison guards the subtraction: with no limit set, or one already reached, the
    // difference would wrap to a huge number.
    return until > now ? until - now : 0;
}

XOBAReturn_t ToyXOBA::RegisterRead(uint32_t registerId, uint64_t* value, bool doSideEffects)
{
    if (registerId != kPSR)
        return vq::XOBABase::RegisterRead(registerId, value, doSideEffects);
    const ToyState& s = m_core.state();
    // The core keeps the flags apart, so the register value is put together on each read: N set
    // and Z clear gives 0x80000000.
    value[0] = (uint64_t(s.n) << 31) | (uint64_t(s.z) << 30);
    return XOBA_STATUS_OK;
}

XOBAReturn_t ToyXOBA::RegisterWrite(uint32_t registerId, uint64_t* value, bool doSideEffects)
{
    if (registerId != kPSR)
        return vq::XOBABase::RegisterWrite(registerId, value, doSideEffects);
    ToyState& s = m_core.state();
    // Only bits 31 and 30 are kept. A write of 0xC0000001 sets both flags and reads back as
    // 0xC0000000.
    s.n = (value[0] >> 31) & 1;
    s.z = (value[0] >> 30) & 1;
    return XOBA_STATUS_OK;
}

bool ToyXOBA::sendString(const std::string& text)
{
    if (!callbacks.anyEnabled(XOBA_CB_String))
        return false;
    callbacks.doString(text.c_str());
    return true;
}

void ToyXOBA::callbackModeChangeRun()
{
    // This is the one place that lifts a hold. A counted run's limit is left alone, because
    // startCountedRun sets it before the run begins.
    m_hold.store(false, std::memory_order_release);
    vq::XOBABase::callbackModeChangeRun();
}

// Checks in a fixed order: an existing hold, the end of a counted run, the end of a step, then
// program breakpoints. The first three come before the activeMask test, so they work with no
// breakpoint set.
bool ToyXOBA::holdBeforeInstruction(uint64_t pc, uint64_t count)
{
    if (m_hold.load(std::memory_order_acquire))
        return true;
    // a counted run ends once its instructions are done
    const uint64_t until = m_runUntil.load(std::memory_order_acquire);
    // A hold at the end of a counted run or a step is passed over on resume
    // as a breakpoint's is: a breakpoint at the instruction it reached would
    // otherwise hold the next step there without executing anything.
    if (until != 0 && count >= until) {
        // The limit is cleared as it is used up; otherwise the next resume would find count still
        // at or past it and hold again at once.
        m_runUntil.store(0, std::memory_order_release);
        holdAt(pc, count);
        return true;
    }
    // a step by count ends once its one instruction is done
    if (stepBreakpoint == 0 && count > stepStartCount) {
        // For a step that starts at count 7, the call with 7 lets the instruction run and the call
        // with 8 holds the core.
        holdAt(pc, count);
        return true;
    }
    if (!(activeMask & 1))
        return false;
    // Both pc and count must match, so only the very instruction that was held is passed over. A
    // loop that returns to the same pc does so with a higher count and hits the breakpoint again.
    if (m_resumeAtBreak && pc == m_breakPC && count == m_breakCount) {
        m_resumeAtBreak = false;
        return false;
    }
    // Once the core is anywhere else, the pass-over has lapsed and must not excuse a later visit.
    m_resumeAtBreak = false;
    // A step executes its one instruction also from a breakpoint that held
    // the core without a hit (the held start).
    if (stepBreakpoint == 0 && count == stepStartCount)
        return false;
    for (vq::Breakpoint& b : breakpointLists[0]) {
        const XOBABptRequest_t& r = b.request;
        if (!r.enabled || b.id == stepBreakpoint || r.address.location.space != 0)
            continue;
        // A range excludes its end: 0x100 with size 0x10 matches 0x100 to 0x10F, and size 0
        // matches nothing. Testing pc >= at first keeps pc - at from wrapping.
        const uint64_t at = r.address.location.address;
        const bool match = r.type == XOBA_BPT_PROGRAM ? pc == at
            : r.type == XOBA_BPT_PROGRAM_RANGE        ? pc >= at && pc - at < r.sizeOfAddressRange
                                                      : false;
        if (!match)
            continue;
        ++b.hit;
        // The id is copied and the hold state completed before breakpointHit and simulationStop
        // are called, so b is not touched after them. Returning here means that only the first
        // match in the list counts a hit.
        const uint32_t id = b.id;
        m_resumeAtBreak = true;
        m_breakPC = pc;
        m_breakCount = count;
        m_hold.store(true, std::memory_order_release);
        breakpointHit(id);
        simulationStop();
        return true;
    }
    return false;
}

// Shares the hold and pass-over state with breakpoint hits but reports no hit. m_hold is set
// before the stop request, so the core is already held when simulationStop runs.
void ToyXOBA::holdAt(uint64_t pc, uint64_t count)
{
    m_resumeAtBreak = true;
    m_breakPC = pc;
    m_breakCount = count;
    m_hold.store(true, std::memory_order_release);
    simulationStop();
}

void ToyXOBA::noteStore(uint64_t address, uint32_t size, uint32_t oldValue, uint32_t newValue)
{
    // Bit 2 of the masks goes with breakpointLists[2], as bit 0 goes with the program list. Stores
    // return here at once when neither mask has it.
    if (!((activeMask | modifyMask) & 4))
        return;
    for (vq::Breakpoint& b : breakpointLists[2]) {
        const XOBABptRequest_t& r = b.request;
        if (!r.enabled || r.address.location.space != 0)
            continue;
        const uint64_t at = r.address.location.address;
        // A watch without a range size falls back to its access size, and to 1 byte if that is 0
        // too. With 4 bytes watched at 0x100, a 4-byte store at 0xFE overlaps (distance 2), while
        // one at 0xFC does not (distance 4).
        const uint64_t len = r.sizeOfAddressRange ? r.sizeOfAddressRange : std::max<uint32_t>(b.accessSize, 1);
        // the two ranges overlap (no sum that could wrap)
        if (address >= at ? address - at >= len : at - address >= size)
            continue;
        // Storing 5 over 5 triggers a write watch but not a modify watch, which needs the value to
        // differ.
        const bool write = (r.triggerType & XOBA_BPT_TRIGGER_ON_WRITE) != 0;
        const bool modify = (r.triggerType & XOBA_BPT_TRIGGER_ON_MODIFY) != 0 && oldValue != newValue;
        if (!write && !modify)
            continue;
        ++b.hit;
        const uint32_t id = b.id;
        // The store is already done and the core will hold before the next instruction, so nothing
        // may be passed over: a program breakpoint on that instruction still hits after the
        // resume.
        m_resumeAtBreak = false;
        m_hold.store(true, std::memory_order_release);
        breakpointHit(id);
        simulationStop();
        return;
    }
}

namespace {

// id indexes the names array and must be below kToyParameters; callers check it or loop within
// that bound. Zeroing the structure first leaves the texts terminated and unset fields at 0.
mdlapi::XOBAParameterInfo_t toyParameter(uint32_t id)
{
    mdlapi::XOBAParameterInfo_t p;
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.id = id;
    const char* names[] = {"clock_hz", "trace_inst", "id_text"};
    std::strncpy(p.name, names[id], sizeof p.name - 1);
    p.dataType = id == 0 ? mdlapi::XOBA_PARAM_INT : id == 1 ? mdlapi::XOBA_PARAM_BOOL : mdlapi::XOBA_PARAM_STRING;
    // Only clock_hz is init-time, which is why XOBASetParameters refuses it and accepts the other
    // two.
    p.isRunTime = id == 0 ? 0 : 1;
    p.minValue = id == 0 ? 1 : 0;
    p.maxValue = id == 0 ? 1000000000000LL : id == 1 ? 1 : 0;
    p.defaultValue = id == 0 ? 100000000 : 0;
    if (id == 2)
        std::strncpy(p.defaultString, "toy4", sizeof p.defaultString - 1);
    return p;
}

// Must match the number of names in toyParameter. A new parameter also needs its own branch in
// XOBAGetParameterValues and XOBASetParameters.
constexpr uint32_t kToyParameters = 3;

} // namespace

mdlapi::XOBAReturn_t ToyXOBA::XOBAGetParameters(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                                mdlapi::XOBAParameterInfo_t* params)
{
    if (!actual || (desired && !params))
        return fail(mdlapi::XOBA_STATUS_IllegalArgument, "null argument");
    *actual = 0;
    // Returns a window of the list: start 1 with room for 5 gives ids 1 and 2 and a count of 2. A
    // start past the end gives a count of 0 and still OK.
    for (uint32_t i = startIndex; i < kToyParameters && *actual < desired; ++i)
        params[(*actual)++] = toyParameter(i);
    return mdlapi::XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAGetParameterInfo(const char* name, mdlapi::XOBAParameterInfo_t* param)
{
    if (!name || !param)
        return fail(mdlapi::XOBA_STATUS_IllegalArgument, "null argument");
    for (uint32_t i = 0; i < kToyParameters; ++i) {
        const mdlapi::XOBAParameterInfo_t p = toyParameter(i);
        if (std::strcmp(p.name, name) == 0) {
            *param = p;
            return mdlapi::XOBA_STATUS_OK;
        }
    }
    return fail(mdlapi::XOBA_STATUS_IllegalArgument, std::string("no parameter ") + name);
}

// The caller puts a parameterID in each entry and the rest is filled in here. On an unknown id,
// the entries before it stay filled and *read tells how many there are.
mdlapi::XOBAReturn_t ToyXOBA::XOBAGetParameterValues(uint32_t count, uint32_t* read,
                                                     mdlapi::XOBAParameterValue_t* values)
{
    if (!read || (count && !values))
        return fail(mdlapi::XOBA_STATUS_IllegalArgument, "null argument");
    *read = 0;
    for (uint32_t i = 0; i < count; ++i) {
        mdlapi::XOBAParameterValue_t& v = values[i];
        if (v.parameterID >= kToyParameters)
            return fail(mdlapi::XOBA_STATUS_IllegalArgument, "no such parameter id");
        v.dataType = toyParameter(v.parameterID).dataType;
        std::memset(v.stringValue, 0, sizeof v.stringValue);
        v.intValue = v.parameterID == 0 ? static_cast<int64_t>(m_core.clockHz())
            : v.parameterID == 1        ? (m_core.traceInst() ? 1 : 0)
                                        : 0;
        // Text longer than the field is cut; the memset above supplies the terminator.
        if (v.parameterID == 2)
            std::strncpy(v.stringValue, m_core.idText().c_str(), sizeof v.stringValue - 1);
        ++*read;
    }
    return mdlapi::XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBASetParameters(uint32_t count, mdlapi::XOBAParameterValue_t* values,
                                                mdlapi::XOBAFactoryErrorMessage_t* error)
{
    // Gives the reason twice: in the caller's error structure, if there is one, and in
    // errorMessage through fail. An id of ~0u means that no single parameter is at fault.
    auto refuse = [&](uint32_t id, const char* text) {
        if (error) {
            error->errorCode = 1;
            error->erroneousParameterId = id;
            std::strncpy(error->message, text, sizeof error->message - 1);
        }
        return fail(mdlapi::XOBA_STATUS_IllegalArgument, text);
    };
    if (count && !values)
        return refuse(~0u, "null argument");
    // Values take effect one by one, with no rollback: if the third entry is refused, the first
    // two remain set.
    for (uint32_t i = 0; i < count; ++i) {
        const mdlapi::XOBAParameterValue_t& v = values[i];
        if (v.parameterID == 1) {
            m_core.setTraceInst(v.intValue != 0);
        } else if (v.parameterID == 2) {
            // strnlen bounds the copy by the field's size, so a text that fills the field without
            // a terminator is taken whole and not read past its end.
            m_core.setIdText(std::string(v.stringValue, strnlen(v.stringValue, sizeof v.stringValue)));
        } else if (v.parameterID == 0) {
            return refuse(0, "clock_hz is an init-time parameter");
        } else {
            return refuse(v.parameterID, "no such parameter id");
        }
    }
    return mdlapi::XOBA_STATUS_OK;
}

} // namespace toy
