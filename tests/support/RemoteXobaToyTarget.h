// A toy core served over the remote XOBA server in tests: five registers
// (R0 to R3 and the PC), one memory space "mem", breakpoints on addresses,
// continue and single step on a model thread of its own, a disassembler,
// and a simulation/broker component that lists the targets.
#pragma once

#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "interfaces/xoba/XOBABroker.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/xoba/XOBADisassembler.h"
#include "interfaces/xoba/XOBAProfiling.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pyxtest {

// Models a small processor for a debug server to serve. ToySimulation lists the targets and hands
// them out by id; ToyTarget holds registers, memory, breakpoints and a cache, and through it a
// debugger reaches ToyDisassembler and, when offered, ToyProfiling. Most calls finish on the
// caller's thread, but continue and console input run on ToyTarget's model thread, which reports
// to the registered callback objects. Those objects are called with the state mutexes free, so
// they may call back in for registers or memory.
class ToyDisassembler : public mdlapi::XOBADisassembler {
public:
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    mdlapi::XOBADisassemblerType_t GetType() override { return mdlapi::XOBA_DISASSEMBLER_TYPE_STANDARD; }
    uint32_t GetModeCount() override { return 1; }
    void GetModeNames(mdlapi::XOBADisassemblerCB* cb) override { cb->ReceiveModeName(0, "toy"); }
    uint32_t GetCurrentMode() override { return 0; }
    // There is no source information, so both source lookups answer with an error and leave their
    // outputs unwritten.
    mdlapi::XOBADisassemblerStatus_t GetSourceReferenceForAddress(mdlapi::XOBADisassemblerCB*,
                                                                  const mdlapi::XOBAAddr_t&) override
    {
        return mdlapi::XOBA_DISASSEMBLER_STATUS_ERROR;
    }
    mdlapi::XOBADisassemblerStatus_t GetAddressForSourceReference(const char*, uint32_t, mdlapi::XOBAAddr_t*) override
    {
        return mdlapi::XOBA_DISASSEMBLER_STATUS_ERROR;
    }
    mdlapi::XOBADisassemblerStatus_t GetDisassembly(mdlapi::XOBADisassemblerCB* cb, const mdlapi::XOBAAddr_t& a,
                                                    mdlapi::XOBAAddr_t* next, uint32_t, uint32_t count) override
    {
        mdlapi::XOBAAddr_t at = a;
        // At most 16 instructions a call, 4 bytes apart: from 0x100 a count of 3 lists 0x100,
        // 0x104 and 0x108 and gives 0x10c as next. A count of 100 stops at next = 0x140, from
        // where the caller can go on.
        for (uint32_t i = 0; i < count && i < 16; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "tnop %u", i);
            cb->ReceiveDisassembly(at, "0000", text);
            at.address += 4;
        }
        *next = at;
        return mdlapi::XOBA_DISASSEMBLER_STATUS_OK;
    }
    mdlapi::XOBADisassemblerStatus_t GetInstructionType(const mdlapi::XOBAAddr_t&, uint32_t* t) override
    {
        *t = 0;
        return mdlapi::XOBA_DISASSEMBLER_STATUS_OK;
    }
};

// The toy core's profiling: every result is a rule of its arguments or of
// what was set before, so a debugger can check it without shared state.
//   set-up and control: GetExecution's info is the last set-up mode plus the
//     number of set-up records, GetMemory's the last control word;
//   execution values 1000 + i, memory values 2000 + i (i from the start
//     index), four, respectively three, in all; trace: (0, 7, 0x1122334455),
//     (1, 8, 0), (2, 0, 0);
//   register accesses: reads = 2 x register + word, writes = 3 x register;
//   memory accesses: at most two, location = address + i (8 bytes), reads i + 1,
//     writes = the space;
//   address frequencies address + i; three instructions "op<i>" / "op<i> r<i>";
//   instruction frequencies 100 x number + 5; set calls answer their count;
//   unregistering a resource that is not registered: IllegalArgument.
class ToyProfiling : public mdlapi::XOBAProfiling {
public:
    using XOBAReturn_t = mdlapi::XOBAReturn_t;
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    XOBAReturn_t XOBAProfileSetup(uint32_t mode, uint32_t count, const mdlapi::XOBAProfileSetup_t*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The sum shows that both arguments arrived: mode 2 with 3 records makes
        // XOBAProfileGetExecution report 5. The records themselves are not read.
        m_info = mode + count;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileControl(uint32_t control) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_control = control;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileTraceControl(uint32_t, uint32_t, uint32_t) override { return mdlapi::XOBA_STATUS_OK; }
    XOBAReturn_t XOBAProfileGetExecution(uint32_t* info, uint32_t start, uint32_t desired, uint32_t* actual,
                                         uint64_t* values) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *info = m_info;
        return series(1000, 4, start, desired, actual, values);
    }
    XOBAReturn_t XOBAProfileGetMemory(uint32_t* info, uint32_t start, uint32_t desired, uint32_t* actual,
                                      uint64_t* values) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *info = m_control;
        return series(2000, 3, start, desired, actual, values);
    }
    XOBAReturn_t XOBAProfileGetTrace(uint32_t start, uint32_t desired, uint32_t* actual,
                                     mdlapi::XOBAProfileTraceEntry_t* entries) override
    {
        const mdlapi::XOBAProfileTraceEntry_t all[3] = {{0, 7, 0x1122334455ull}, {1, 8, 0}, {2, 0, 0}};
        *actual = 0;
        // Start 1 with desired 5 gives entries 1 and 2; a start of 3 or more gives none, with OK.
        for (uint32_t i = start; i < 3 && *actual < desired; ++i)
            entries[(*actual)++] = all[i];
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileGetRegAccesses(uint32_t word, uint32_t count, mdlapi::XOBAProfileRegAccess_t* records,
                                           uint32_t* actual) override
    {
        // regNumber is input, filled in by the caller in each record, and just the two counts are
        // set. Register 5 with word 1 gives 11 reads and 15 writes.
        for (uint32_t i = 0; i < count; ++i) {
            records[i].reads = 2ull * records[i].regNumber + word;
            records[i].writes = 3ull * records[i].regNumber;
        }
        *actual = count;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileSetRegAccesses(uint32_t, uint32_t count, const mdlapi::XOBAProfileRegAccess_t*,
                                           uint32_t* result) override
    {
        *result = count;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileGetMemAccesses(mdlapi::XOBAAddrComplete_t a, uint32_t count,
                                           mdlapi::XOBAProfileMemAccess_t* records, uint32_t* actual) override
    {
        *actual = std::min<uint32_t>(count, 2);
        for (uint32_t i = 0; i < *actual; ++i) {
            // The address goes out as eight raw bytes in host byte order. Address 0x1000 with
            // count 5 gives two records, for 0x1000 and 0x1001, with 1 and 2 reads.
            const uint64_t at = a.location.address + i;
            std::memcpy(records[i].location, &at, 8);
            records[i].reads = i + 1;
            records[i].writes = a.location.space;
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileSetMemAccesses(mdlapi::XOBAAddrComplete_t, uint32_t count,
                                           const mdlapi::XOBAProfileMemAccess_t*, uint32_t* result) override
    {
        *result = count;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileGetAddrExecutionFrequency(uint64_t address, uint32_t count, uint64_t* values,
                                                      uint32_t* actual) override
    {
        for (uint32_t i = 0; i < count; ++i)
            values[i] = address + i;
        *actual = count;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileSetAddrExecutionFrequency(uint64_t, uint32_t count, const uint64_t*,
                                                      uint32_t* result) override
    {
        *result = count;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAGetNumberOfInstructions(uint32_t* count) override
    {
        *count = 3;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileInitInstructionResultArray(uint32_t count, mdlapi::XOBAProfileInstructionResult_t* records,
                                                       uint32_t* actual) override
    {
        *actual = std::min<uint32_t>(count, 3);
        for (uint32_t i = 0; i < *actual; ++i) {
            // Reset first, so fields not set below don't keep what the caller's buffer held.
            records[i] = mdlapi::XOBAProfileInstructionResult_t{};
            records[i].number = i;
            std::snprintf(records[i].name, sizeof records[i].name, "op%u", i);
            std::snprintf(records[i].text, sizeof records[i].text, "op%u r%u", i, i);
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileGetInstructionExecutionFrequency(uint32_t count,
                                                             mdlapi::XOBAProfileInstructionResult_t* records,
                                                             uint32_t* actual) override
    {
        // The caller picks the instructions through number, so records may come in a different
        // order than the list; number 2 gives 205.
        for (uint32_t i = 0; i < count; ++i)
            records[i].frequency = 100ull * records[i].number + 5;
        *actual = count;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileSetInstructionExecutionFrequency(uint32_t count,
                                                             const mdlapi::XOBAProfileInstructionResult_t*,
                                                             uint32_t* result) override
    {
        *result = count;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegisterProfileResourceAccess(const char* resource, uint32_t access) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Registering a name again replaces its access word, so report mentions it once.
        m_resources[resource] = access;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAUnregisterProfileResourceAccess(const char* resource) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_resources.erase(resource) != 0 ? mdlapi::XOBA_STATUS_OK : mdlapi::XOBA_STATUS_IllegalArgument;
    }
    XOBAReturn_t XOBAProfileRegisterCallBack(mdlapi::XOBAProfilingCallbacks* cb) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The pointer is not owned. An object added twice is reported to twice, and one unregister
        // call takes out one entry.
        m_callbacks.push_back(cb);
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileUnregisterCallBack(mdlapi::XOBAProfilingCallbacks* cb) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = std::find(m_callbacks.begin(), m_callbacks.end(), cb);
        if (it == m_callbacks.end())
            return mdlapi::XOBA_STATUS_IllegalArgument;
        m_callbacks.erase(it);
        return mdlapi::XOBA_STATUS_OK;
    }
    // What the model reports while it runs: every registered resource with
    // its access word, then one hazard (registers 1 and 2 at cycle 77).
    void report()
    {
        // Both lists are copied under m_mutex and the callbacks run with it free, since a callback
        // that registers or unregisters would otherwise deadlock. An object has to stay alive
        // until a report in progress has ended.
        std::vector<mdlapi::XOBAProfilingCallbacks*> cbs;
        std::map<std::string, uint32_t> resources;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            cbs = m_callbacks;
            resources = m_resources;
        }
        mdlapi::XOBAProfileRegisterHazard_t hazard{};
        hazard.producerRegister = 1;
        hazard.consumerRegister = 2;
        hazard.cycle = 77;
        std::snprintf(hazard.producer, sizeof hazard.producer, "op1");
        std::snprintf(hazard.consumer, sizeof hazard.consumer, "op2");
        for (auto* cb : cbs) {
            // The map yields the resources in name order, so the sequence of calls is predictable.
            for (auto& [name, access] : resources)
                cb->profileResourceAccess(name.c_str(), access);
            cb->profileRegisterHazard(&hazard);
        }
    }

private:
    // Common paging of the two value queries: base 1000, total 4, start 2 and desired 5 write 1002
    // and 1003 and set actual to 2. A start at or past total writes nothing and still answers OK.
    static XOBAReturn_t series(uint64_t base, uint32_t total, uint32_t start, uint32_t desired, uint32_t* actual,
                               uint64_t* values)
    {
        *actual = 0;
        for (uint32_t i = start; i < total && *actual < desired; ++i)
            values[(*actual)++] = base + i;
        return mdlapi::XOBA_STATUS_OK;
    }
    std::mutex m_mutex;
    uint32_t m_info = 0;
    uint32_t m_control = 0;
    std::map<std::string, uint32_t> m_resources;
    std::vector<mdlapi::XOBAProfilingCallbacks*> m_callbacks;
};

class ToyTarget : public XOBAAllUnsupported {
public:
    // Also the highest valid register number: XOBARegRead refuses what lies above it.
    static constexpr uint32_t kPC = 4;
    static constexpr size_t kMemSize = 0x10000;

    // With profiling, "mdlapi.XOBAProfiling2" gives a ToyProfiling.
    explicit ToyTarget(std::string name, bool profiling = false)
        : m_name(std::move(name)), m_profilingOffered(profiling), m_mem(kMemSize, 0)
    {
        // Different values make a mixed-up register visible: R0 to R3 hold 0x100 to 0x103. The
        // PC's value is replaced by 0 right after, so runs begin at address 0.
        for (uint32_t i = 0; i < 5; ++i)
            m_regs[i] = 0x100 + i;
        m_regs[kPC] = 0;
    }
    // The model thread uses the members, so it has to end before they are destroyed; a std::thread
    // destroyed while joinable would also terminate the process.
    ~ToyTarget() override { joinModel(); }

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (!ifName || minRev > 0)
            return nullptr;
        // Both possible results live inside this object, so the pointer is good for as long as the
        // target is. Without profiling offered, that name gives null like an unknown one.
        mdlapi::CAInterface* found = nullptr;
        if (std::strcmp(ifName, IFNAME()) == 0)
            found = this;
        else if (m_profilingOffered && std::strcmp(ifName, mdlapi::XOBAProfiling::IFNAME()) == 0)
            found = &profiling;
        if (found && actualRev)
            *actualRev = 0;
        return found;
    }
    ToyProfiling profiling;
    XOBAReturn_t XOBAXfaceGetFeatures(mdlapi::XOBATargetFeatures_t* f) override
    {
        // Fields not set below read as 0. The counts have to agree with the rest of the class: one
        // group as in XOBARegGetGroups, and kPC as the PC's number.
        std::memset(f, 0, sizeof *f);
        std::snprintf(f->targetName, sizeof f->targetName, "%s", m_name.c_str());
        std::snprintf(f->targetVersion, sizeof f->targetVersion, "1.0");
        f->nrBreakpointsAvailable = 8;
        f->nrMemSpaces = 1;
        f->nrRegisterGroups = 1;
        f->nPCRegNum = kPC;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAXfaceAddCallback(mdlapi::XOBACallbackObj* cb, char* enable) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Keyed by the object, so adding it again replaces its entry instead of doubling its
        // calls; addCalls counts both.
        m_callbacks[cb] = enable != nullptr && enable[mdlapi::XOBA_CB_ModeChange] != 0;
        ++addCalls;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAXfaceRemoveCallback(mdlapi::XOBACallbackObj* cb) override
    {
        // A last mode change to the object that goes, when asked for.
        if (modeChangeOnRemove && cb != nullptr)
            cb->modeChange(0, 0);
        // Taken after the mode change above, so the object can still query the target from that
        // call. Removing an object that was never added also answers OK and counts in removeCalls.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callbacks.erase(cb);
        ++removeCalls;
        return mdlapi::XOBA_STATUS_OK;
    }
    bool modeChangeOnRemove = false;
    // "input N": the model thread asks for N console bytes; "inputwait N":
    // the same, and the call waits (at most kInputWaitSeconds) for the model
    // thread to have its input, as a call that the model runs on its own
    // thread does; "refresh": refresh(0).
    static constexpr int kInputWaitSeconds = 20;
    // Drives the model by text commands. "profile" sends the profiling reports on the calling
    // thread, and "lastinput" reads back what the last input delivered and is the one command that
    // writes response. An unknown command answers OK and does nothing.
    XOBAReturn_t XOBAXfaceBypass(uint32_t length, const char* command, uint32_t maxResponse, char* response) override
    {
        // The debugger's length counts the terminating zero.
        const std::string cmd(command, strnlen(command, length));
        const bool wait = cmd.rfind("inputwait ", 0) == 0;
        if (cmd.rfind("input ", 0) == 0 || wait) {
            // Skips the prefix, 6 characters or 10: "input 12" and "inputwait 12" both give 12. A
            // number has to follow, as stoul throws without one.
            const uint32_t n = static_cast<uint32_t>(std::stoul(cmd.substr(wait ? 10 : 6)));
            // The previous model thread must be gone before inputDone is cleared; otherwise its
            // late store could set the flag again and end the new wait too early. Assigning to a
            // joinable std::thread would terminate the process as well.
            joinModel();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                inputDone = false;
            }
            std::lock_guard<std::mutex> modelLock(m_modelMutex);
            m_model = std::thread([this, n] {
                // The callbacks share buf and actual, so with several objects the last one to
                // write them decides lastInput.
                std::vector<char> buf(n + 1, 0);
                uint32_t actual = 0;
                for (auto* cb : callbacks())
                    cb->appliInput(0, n, &actual, buf.data());
                // Locked after the callbacks have returned: an input can take long, and holding
                // m_mutex meanwhile would block register and memory calls.
                std::lock_guard<std::mutex> lock(m_mutex);
                lastInput.assign(buf.data(), actual);
                inputDone = true;
                m_inputCond.notify_all();
            });
            if (wait) {
                std::unique_lock<std::mutex> lock(m_mutex);
                // The wait frees m_mutex, which the model thread needs to store its input.
                // m_modelMutex stays held, so joinModel on another thread waits until this call
                // returns. After a timeout the model thread goes on and is joined later.
                if (!m_inputCond.wait_for(lock, std::chrono::seconds(kInputWaitSeconds), [this] { return inputDone; }))
                    return mdlapi::XOBA_STATUS_TargetNotResponding;
            }
        } else if (cmd == "profile") {
            profiling.report();
        } else if (cmd == "refresh") {
            // Sent on the calling thread, from a copy of the callback list.
            for (auto* cb : callbacks())
                cb->refresh(0);
        } else if (cmd == "lastinput") {
            // Joining first makes sure that an input still under way has been stored, so
            // "lastinput" may directly follow "input 5"; it blocks until that input is there.
            joinModel();
            std::lock_guard<std::mutex> lock(m_mutex);
            std::snprintf(response, maxResponse, "%s", lastInput.c_str());
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    // The text of the last error, cut to the caller's buffer; actual is the
    // whole text's length.
    static constexpr const char* kErrorText = "no such register";
    XOBAReturn_t XOBAXfaceGetError(uint32_t max, uint32_t* actual, char* text) override
    {
        // snprintf cuts and terminates: max 8 gives "no such", while actual is 16 and tells the
        // caller how long the whole text is.
        if (text != nullptr && max > 0)
            std::snprintf(text, max, "%s", kErrorText);
        if (actual != nullptr)
            *actual = static_cast<uint32_t>(std::strlen(kErrorText));
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* info) override
    {
        std::memset(info, 0, sizeof *info);
        std::snprintf(info->targetName, sizeof info->targetName, "%s", m_name.c_str());
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecGetMode(uint32_t* mode) override
    {
        *mode = m_running.load() ? 1 : 0;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecSingleStep(uint32_t count, int8_t, int8_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A step is 4 bytes, the disassembler's instruction size: count 3 takes the PC from 0x10
        // to 0x1c. It happens on the calling thread, looks at no breakpoints and sends no mode
        // change.
        m_regs[kPC] += 4ull * count;
        return mdlapi::XOBA_STATUS_OK;
    }
    // Runs on the model thread until a breakpoint (at most 4096 steps).
    XOBAReturn_t XOBAExecContinue() override
    {
        joinModel();
        // Set after the join and before the new thread starts: the old thread can no longer clear
        // it, and the new one can't have cleared it yet.
        m_running = true;
        std::lock_guard<std::mutex> modelLock(m_modelMutex);
        m_model = std::thread([this] {
            uint32_t hit = 0;
            for (int i = 0; i < 4096 && hit == 0; ++i) {
                // Locked per step rather than for the whole run, so other calls, such as setting a
                // breakpoint, get in between steps.
                std::lock_guard<std::mutex> lock(m_mutex);
                // The PC moves before the comparison, so a breakpoint at the starting PC doesn't
                // stop the run at once and continuing from a hit makes progress. From 0, a
                // breakpoint at 0x10 is hit after four steps; without one the PC ends at 0x4000.
                m_regs[kPC] += 4;
                for (auto& [id, addr] : m_bpts)
                    if (addr == m_regs[kPC])
                        hit = id;
            }
            // Cleared before the callbacks, so a debugger that asks for the mode from modeChange
            // finds the target stopped. hit is the breakpoint's id, or 0 when the steps ran out.
            m_running = false;
            for (auto* cb : callbacks())
                cb->modeChange(0, hit);
        });
        return mdlapi::XOBA_STATUS_OK;
    }
    // Accepted without cutting a run short: that ends at a breakpoint or after its 4096 steps, and
    // then sends its mode change.
    XOBAReturn_t XOBAExecStop() override { return mdlapi::XOBA_STATUS_OK; }
    XOBAReturn_t XOBARegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                  mdlapi::XOBARegGroup_t* groups) override
    {
        *actual = 0;
        // There is one group, at index 0. A later start gives none with OK, which ends a paging
        // loop.
        if (start == 0 && desired > 0) {
            std::memset(groups, 0, sizeof *groups);
            std::snprintf(groups->name, sizeof groups->name, "core");
            groups->numRegsInGroup = 5;
            *actual = 1;
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegRead(uint32_t count, mdlapi::XOBAReg_t* regs, uint32_t* done, uint8_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *done = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // Checked record by record, so the ones before an unknown number are already filled:
            // for registers 1, 9 and 2, done is 1 and the third is not touched.
            if (regs[i].regNumber > kPC)
                return mdlapi::XOBA_STATUS_IllegalArgument;
            std::memset(regs[i].bytes, 0, sizeof regs[i].bytes);
            // Eight bytes in host byte order; the memset leaves the rest of the field 0.
            std::memcpy(regs[i].bytes, &m_regs[regs[i].regNumber], 8);
            ++*done;
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemRead(mdlapi::XOBAAddrComplete_t a, uint32_t units, uint32_t unitSize, uint8_t* data,
                             uint32_t* done, uint8_t) override
    {
        // Multiplied in 64 bits, so two large 32-bit factors can't wrap to a small length.
        const uint64_t n = static_cast<uint64_t>(units) * unitSize;
        // The address is compared first because the subtraction would wrap for one above kMemSize
        // and let a large n through. At 0xfff0, 16 bytes fit and 17 are refused. Address 0x10000
        // passes with a length of 0 alone.
        if (a.location.space != 0 || a.location.address > kMemSize || n > kMemSize - a.location.address)
            return mdlapi::XOBA_STATUS_IllegalArgument;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::memcpy(data, m_mem.data() + a.location.address, n);
        *done = units;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemWrite(mdlapi::XOBAAddrComplete_t a, uint32_t units, uint32_t unitSize, const uint8_t* data,
                              uint32_t* done, uint8_t) override
    {
        const uint64_t n = static_cast<uint64_t>(units) * unitSize;
        // The same bounds as for reading. A write that doesn't fit is refused as a whole, with
        // memory and done unchanged.
        if (a.location.space != 0 || a.location.address > kMemSize || n > kMemSize - a.location.address)
            return mdlapi::XOBA_STATUS_IllegalArgument;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::memcpy(m_mem.data() + a.location.address, data, n);
        *done = units;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBABptSet(mdlapi::XOBABptRequest_t* req, uint32_t* id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *id = static_cast<uint32_t>(m_bpts.size()) + 1;
        // Just the address is kept; the other fields of the request play no part in a run.
        m_bpts[*id] = req->address.location.address;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBABptClear(uint32_t id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bpts.erase(id) != 0 ? mdlapi::XOBA_STATUS_OK : mdlapi::XOBA_STATUS_IllegalArgument;
    }
    uint64_t XOBAGetPC() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_regs[kPC];
    }
    mdlapi::XOBADisassembler* XOBAGetDisassembler() override { return &m_disassembler; }

    // Space 1 is a cache of kCacheLines lines of 8 bytes, a line per 8 addresses.
    static constexpr uint32_t kCacheSpace = 1;
    static constexpr uint32_t kCacheLines = 4;
    XOBAReturn_t XOBAGetCacheInfo(uint32_t space, mdlapi::XOBACacheInfo_t* info) override
    {
        if (space != kCacheSpace)
            return mdlapi::XOBA_STATUS_IllegalArgument;
        *info = mdlapi::XOBACacheInfo_t{8, 20, 2, false};
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBACacheRead(mdlapi::XOBAAddr_t addr, uint32_t lines, uint8_t* data, uint8_t* tags, bool* dirty,
                               bool* valid, uint32_t* done, uint8_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *done = 0;
        for (uint64_t line = addr.address / 8; *done < lines && line < kCacheLines; ++line, ++*done) {
            std::memcpy(data + 8 * *done, m_cache[line].data, 8);
            tags[*done] = m_cache[line].tag;
            dirty[*done] = m_cache[line].dirty;
            valid[*done] = m_cache[line].valid;
        }
        return *done == lines ? mdlapi::XOBA_STATUS_OK : mdlapi::XOBA_STATUS_IllegalArgument;
    }
    XOBAReturn_t XOBACacheWrite(mdlapi::XOBAAddr_t addr, uint32_t lines, const uint8_t* data, const uint8_t* tags,
                                const bool* dirty, const bool* valid, uint32_t* done, uint8_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *done = 0;
        // Lines that exist are written even when the request goes past the end, so after
        // IllegalArgument done tells how many were changed.
        for (uint64_t line = addr.address / 8; *done < lines && line < kCacheLines; ++line, ++*done) {
            std::memcpy(m_cache[line].data, data + 8 * *done, 8);
            m_cache[line].tag = tags[*done];
            m_cache[line].dirty = dirty[*done];
            m_cache[line].valid = valid[*done];
        }
        return *done == lines ? mdlapi::XOBA_STATUS_OK : mdlapi::XOBA_STATUS_IllegalArgument;
    }

    // Waits for the current model thread, if there is one. It must not be called with m_mutex
    // held, which that thread needs in order to finish, nor from a callback on the model thread,
    // which would wait for itself.
    void joinModel()
    {
        std::lock_guard<std::mutex> lock(m_modelMutex);
        if (m_model.joinable())
            m_model.join();
    }
    size_t callbackCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callbacks.size();
    }
    std::atomic<int> addCalls{0};
    std::atomic<int> removeCalls{0};
    // The model thread writes these two under m_mutex; a test that reads them directly should call
    // joinModel first.
    std::string lastInput;
    bool inputDone = false;

private:
    // Gives a copy, so loops over it can call out without m_mutex. An object removed meanwhile may
    // still be in such a copy, so it has to outlive a call in progress.
    std::vector<mdlapi::XOBACallbackObj*> callbacks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<mdlapi::XOBACallbackObj*> out;
        for (auto& [cb, wanted] : m_callbacks)
            out.push_back(cb);
        return out;
    }

    std::string m_name;
    bool m_profilingOffered;
    std::mutex m_mutex;
    uint64_t m_regs[5];
    std::vector<uint8_t> m_mem;
    // Breakpoint id to address. Ids are never 0, as a run uses 0 for "no breakpoint hit".
    std::map<uint32_t, uint64_t> m_bpts;
    struct CacheLine {
        uint8_t data[8] = {};
        uint8_t tag = 0;
        bool dirty = false, valid = false;
    };
    CacheLine m_cache[kCacheLines];
    std::map<mdlapi::XOBACallbackObj*, bool> m_callbacks;
    // Atomic because XOBAExecGetMode reads it without m_mutex.
    std::atomic<bool> m_running{false};
    std::condition_variable m_inputCond;
    // Held around each start and join of m_model. Where both mutexes are needed this one is taken
    // first; the reverse order could deadlock.
    std::mutex m_modelMutex;
    std::thread m_model;
    ToyDisassembler m_disassembler;
};

// The "xobaSimulation" component: simulation and broker in one, no factories.
class ToySimulation : public mdlapi::XOBASimulation, public mdlapi::XOBABroker {
public:
    // The two names are copied into the info records. target is a plain pointer that is not owned,
    // so the core has to outlive its entry.
    struct Entry {
        std::string instance;
        std::string targetName;
        mdlapi::CAInterface* target;
    };
    // An entry's position gives its id, index plus 1, so entries must keep their places once a
    // client has seen the ids.
    std::vector<Entry> targets;
    std::vector<uint32_t> infoStarts; // start index of every GetTargetInfos

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t* actualRev) override
    {
        if (actualRev)
            *actualRev = 0;
        // The cast picks the base that belongs to the requested name. With two interface bases the
        // addresses can differ, and the caller will convert the pointer back to the interface it
        // asked for.
        if (ifName && std::strcmp(ifName, mdlapi::XOBASimulation::IFNAME()) == 0)
            return static_cast<mdlapi::XOBASimulation*>(this);
        if (ifName && std::strcmp(ifName, mdlapi::XOBABroker::IFNAME()) == 0)
            return static_cast<mdlapi::XOBABroker*>(this);
        return nullptr;
    }
    void Release(bool) override {}
    void AddCallbackObject(mdlapi::XOBASimulationCallback*) override {}
    void RemoveCallbackObject(mdlapi::XOBASimulationCallback*) override {}
    mdlapi::XOBAReturn_t GetTargetInfos(uint32_t start, uint32_t desired, mdlapi::XOBATargetInfo_t* infos,
                                        uint32_t* actual) override
    {
        *actual = 0;
        // Recorded before the range check, so a refused start is listed too.
        infoStarts.push_back(start);
        // A start equal to the size is a valid empty page, which lets a client page until it gets
        // none. With 3 targets, start 2 gives one record, start 3 none with OK, and start 4
        // IllegalArgument.
        if (start > targets.size())
            return mdlapi::XOBA_STATUS_IllegalArgument;
        for (size_t i = start; i < targets.size() && *actual < desired; ++i) {
            mdlapi::XOBATargetInfo_t& info = infos[(*actual)++];
            std::memset(&info, 0, sizeof info);
            // Counted over the whole list, not the page: a request from start 2 begins with id 3,
            // which GetTarget maps back to index 2.
            info.id = static_cast<uint32_t>(i + 1);
            std::snprintf(info.instanceName, sizeof info.instanceName, "%s", targets[i].instance.c_str());
            std::snprintf(info.targetName, sizeof info.targetName, "%s", targets[i].targetName.c_str());
            std::snprintf(info.version, sizeof info.version, "1.0");
            info.executesSoftware = true;
        }
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::CAInterface* GetTarget(uint32_t id) override
    {
        // The lower bound is tested first, since id - 1 would wrap for 0. Id 0 and ids past the
        // list give null.
        return id >= 1 && id <= targets.size() ? targets[id - 1].target : nullptr;
    }
    // Neither form of Release does anything: the object belongs to whoever built it and stays
    // usable for the next client.
    void Release() override {}
    mdlapi::XOBAReturn_t GetSimulationFactories(uint32_t, uint32_t, mdlapi::XOBASimulationFactory**,
                                                uint32_t* actual) override
    {
        *actual = 0;
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::XOBAReturn_t GetSimulationInfos(uint32_t, uint32_t, mdlapi::XOBASimulationInfo_t*,
                                            uint32_t* actual) override
    {
        *actual = 0;
        return mdlapi::XOBA_STATUS_OK;
    }
    mdlapi::XOBASimulation* SelectSimulation(uint32_t, mdlapi::XOBAErrorCallback*, mdlapi::XOBASimulationCallback*,
                                             const char*) override
    {
        // The same object whatever id is asked for, so the simulation a client selects lists the
        // same targets. The callbacks passed in are not kept.
        return this;
    }
};

} // namespace pyxtest
