// A host-written SystemC model of a toy4 core (the sample core's instruction
// set) that describes itself to debuggers through pyx::pyx_xoba_target:
// registers, one memory space, parameters and run control. It runs in its own
// SC_THREAD, a quantum of instructions at a time, and stops at breakpoints,
// at the end of a step and when the engine asks it to.
#pragma once

#include "Framework/Runtime/pyx_debug_control_if.h"
#include "Framework/Runtime/pyx_xoba_target.h"
#include "Framework/pyx/PyxDebugInterfaces.h"

#include <systemc>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace toysc {

class ToySC : public sc_core::sc_module,
              private pyx::pyx_debug_registers_if,
              private pyx::pyx_debug_memory_if,
              private pyx::pyx_debug_params_if,
              private pyx::pyx_debug_control_if {
public:
    static constexpr uint64_t kMemSize = 0x10000;
    // Register numbers, in the order the constructor adds them.
    struct Regs {
        uint32_t r[4], pc, psr, n, z, mode, v0;
    };

    SC_HAS_PROCESS(ToySC);
    // instance: the name debuggers see; application (may be empty): an ELF
    // image requested at construction and loaded once the reset is done.
    ToySC(sc_core::sc_module_name name, const std::string& instance, const std::string& application);
    ~ToySC() override;

    pyx::pyx_xoba_target& target() { return m_target; }
    const Regs& regs() const { return m_regs; }
    uint64_t instructionCount() const { return m_count.load(); }
    bool halted() const { return m_halted.load(); }
    uint32_t exitCode() const { return m_exitCode; }

private:
    void run();
    // One instruction; false once halted.
    bool step();

    // pyx_debug_registers_if
    bool read_register(uint32_t reg, uint8_t value[16]) override;
    bool write_register(uint32_t reg, const uint8_t value[16]) override;
    // pyx_debug_memory_if
    bool read_memory(uint32_t space, uint64_t address, uint32_t size, uint8_t* data) override;
    bool write_memory(uint32_t space, uint64_t address, uint32_t size, const uint8_t* data) override;
    // pyx_debug_params_if
    bool get_parameter(const std::string& name, std::string& value) override;
    bool set_parameter(const std::string& name, const std::string& value) override;
    // pyx_debug_control_if
    bool debug_run() override;
    bool debug_step(uint32_t count) override;
    bool debug_stop() override;
    // Between quanta, and while held, no instruction is half done.
    bool is_debuggable() override { return !m_executing.load(); }
    void set_execution_state(bool) override {}
    void reset(uint32_t level) override;
    bool get_instruction_count(uint64_t& count) override;
    uint32_t get_pc_memspace() override { return m_space; }

    pyx::pyx_xoba_target m_target;
    Regs m_regs{};
    uint32_t m_space = 0;

    // The model's state; the debugger's accesses come on the simulation
    // thread (or while it is stopped), the lock keeps a report consistent.
    std::mutex m_lock;
    uint32_t m_r[4] = {};
    uint64_t m_pc = 0;
    uint32_t m_psr = 0; // N bit 31, Z bit 30, MODE bits 0-1
    uint8_t m_v0[16] = {};
    std::vector<uint8_t> m_mem;
    uint64_t m_clockHz = 100000000;
    std::string m_idText = "ToySC";

    std::atomic<uint64_t> m_count{0};
    std::atomic<bool> m_halted{false};
    uint32_t m_exitCode = 0;

    // Run control: held at an instruction boundary until run or stepped.
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_executing{false};
    std::atomic<bool> m_stopPending{false};
    std::atomic<uint32_t> m_stepsLeft{0};
    std::atomic<bool> m_checking{false};
    // A resumed breakpoint does not hit again before its instruction ran.
    bool m_resumeAtBreak = false;
    uint64_t m_breakCount = 0;
    // The last instruction stored a word there (for the write watches).
    bool m_stored = false;
    uint64_t m_storeAddress = 0;
};

} // namespace toysc
