// A host-written SystemC model of a toy4 core that describes itself to debuggers.
#include "examples/toysc/ToySC.h"

#include "interfaces/xoba/XOBA.h"

#include <cstdlib>
#include <cstring>

using namespace sc_core;

namespace toysc {

namespace {

int32_t sext(uint32_t v, int bits)
{
    const uint32_t m = 1u << (bits - 1);
    v &= (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
    return static_cast<int32_t>((v ^ m) - m);
}

void put(uint8_t value[16], uint64_t v)
{
    std::memset(value, 0, 16);
    for (int i = 0; i < 8; ++i)
        value[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get(const uint8_t value[16])
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | value[i];
    return v;
}

const char* kModes[] = {"User", "Super", "Debug", "Spare"};

} // namespace

ToySC::ToySC(sc_module_name name, const std::string& instance, const std::string& application)
    : sc_module(name), m_target("ToySC", instance.c_str(), "Core", "1.0"), m_mem(kMemSize, 0)
{
    pyx::pyx_xoba_target& t = m_target;
    t.set_registers_if(this);
    t.add_group("Core", "toy4 core registers");
    static const char* const names[4] = {"R0", "R1", "R2", "R3"};
    for (int i = 0; i < 4; ++i)
        m_regs.r[i] = t.add_register(names[i], "general purpose register", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    m_regs.pc = t.add_register("PC", "program counter", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    t.register_is_pc(m_regs.pc);
    m_regs.psr = t.add_register("PSR", "processor status", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    t.register_is_compound(m_regs.psr);
    t.register_is_status(m_regs.psr);
    m_regs.n = t.add_bitfield(m_regs.psr, "N", "negative result", 31, 1);
    m_regs.z = t.add_bitfield(m_regs.psr, "Z", "zero result", 30, 1);
    m_regs.mode = t.add_bitfield(m_regs.psr, "MODE", "privilege mode", 0, 2);
    t.register_has_symbols(m_regs.mode, 4, kModes);
    t.add_group("Vector", "wide registers");
    m_regs.v0 = t.add_register("V0", "128-bit register", 128, pyx::PYX_DEBUG_ACCESS_READ_WRITE);

    t.set_memory_if(this);
    m_space = t.add_space("mem", "core memory", 8, kMemSize - 1, 0, true, false, 0);
    t.add_block("code", "program memory", 0, kMemSize / 2 - 1, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    t.add_block("data", "data memory", kMemSize / 2, kMemSize - 1, pyx::PYX_DEBUG_ACCESS_READ_WRITE);

    t.set_params_if(this);
    t.add_param("clock_hz", "instructions per second", pyx::PYX_DEBUG_PARAM_INT, true, 1, 1000000000, 100000000,
                nullptr);
    t.add_param("id_text", "free text", pyx::PYX_DEBUG_PARAM_STRING, true, 0, 0, 0, "ToySC");

    t.set_control_if(this);
    // Asked before the reset: the target keeps it until reset_done.
    if (!application.empty())
        t.get_xoba()->XOBAExecLoadApplication(application.c_str(), true, false, nullptr);
    SC_THREAD(run);
}

ToySC::~ToySC() = default;

bool ToySC::step()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_halted)
        return false;
    m_count.store(m_count.load() + 1);
    if (m_pc > m_mem.size() - 4) {
        m_exitCode = 255;
        m_halted = true;
        return false;
    }
    uint32_t w;
    std::memcpy(&w, m_mem.data() + m_pc, 4);
    const uint32_t op = w >> 24, rd = (w >> 20) & 15, rs = (w >> 16) & 15;
    switch (op) {
    case 0x01:
        if (rd > 3 || rs > 3)
            break;
        m_r[rd] = m_r[rs] + static_cast<uint32_t>(sext(w, 16));
        m_psr = (m_psr & 0x3FFFFFFFu) | (m_r[rd] >> 31 ? 0x80000000u : 0) | (m_r[rd] == 0 ? 0x40000000u : 0);
        m_pc += 4;
        return true;
    case 0x02:
        m_pc += static_cast<uint64_t>(static_cast<int64_t>(sext(w, 24)) * 4);
        return true;
    case 0x03:
        if (rs > 3)
            break;
        m_pc += m_r[rs] ? static_cast<uint64_t>(static_cast<int64_t>(sext(w, 16)) * 4) : 4;
        return true;
    case 0x04: {
        if (rd > 3 || rs > 3)
            break;
        // A program writes only the upper half (data).
        const uint64_t a = static_cast<uint32_t>(m_r[rs] + static_cast<uint32_t>(sext(w, 16)));
        if (a < m_mem.size() / 2 || a > m_mem.size() - 4)
            break;
        std::memcpy(m_mem.data() + a, &m_r[rd], 4);
        m_stored = true;
        m_storeAddress = a;
        m_pc += 4;
        return true;
    }
    case 0x05:
        if (rs > 3)
            break;
        m_pc = m_r[rs] & ~3u;
        return true;
    case 0x7E: // traps write nothing here
        m_pc += 4;
        return true;
    case 0x7F:
        m_exitCode = m_r[0];
        m_halted = true;
        return false;
    default:
        break;
    }
    m_exitCode = 255;
    m_halted = true;
    return false;
}

void ToySC::run()
{
    // Power-on reset done: requested images load now.
    m_target.reset_done();
    const sc_time perInstruction(1.0e12 / static_cast<double>(m_clockHz), SC_PS);
    const uint64_t budget = 1000;
    while (!m_halted) {
        if (m_held) {
            wait(perInstruction * static_cast<double>(budget));
            continue;
        }
        uint64_t done = 0;
        m_executing = true;
        while (done < budget && !m_held && !m_halted) {
            if (m_stopPending.exchange(false)) {
                m_held = true;
                m_target.stop_acknowledge(true);
                break;
            }
            if (!m_resumeAtBreak || m_count.load() != m_breakCount) {
                m_checking = true;
                const bool hit = m_target.program_bpt_check(m_space, m_pc);
                m_checking = false;
                if (hit) {
                    m_held = true;
                    m_stopPending = false;
                    m_resumeAtBreak = true;
                    m_breakCount = m_count.load();
                    break;
                }
            }
            m_resumeAtBreak = false;
            if (!step())
                break;
            ++done;
            // A write watch stops after the store, before the next instruction.
            if (m_stored) {
                m_stored = false;
                m_checking = true;
                const bool hit = m_target.memory_bpt_check(m_space, m_storeAddress, false);
                m_checking = false;
                if (hit) {
                    m_held = true;
                    m_stopPending = false;
                    m_stepsLeft = 0;
                    break;
                }
            }
            if (m_stepsLeft.load() != 0 && --m_stepsLeft == 0) {
                m_held = true;
                m_stopPending = false;
                m_target.step_acknowledge(true);
                break;
            }
        }
        m_executing = false;
        wait(perInstruction * static_cast<double>(done ? done : 1));
    }
}

bool ToySC::read_register(uint32_t reg, uint8_t value[16])
{
    std::lock_guard<std::mutex> g(m_lock);
    for (int i = 0; i < 4; ++i)
        if (reg == m_regs.r[i]) {
            put(value, m_r[i]);
            return true;
        }
    if (reg == m_regs.pc)
        put(value, m_pc);
    else if (reg == m_regs.psr)
        put(value, m_psr);
    else if (reg == m_regs.v0)
        std::memcpy(value, m_v0, 16);
    else
        return false;
    return true;
}

bool ToySC::write_register(uint32_t reg, const uint8_t value[16])
{
    std::lock_guard<std::mutex> g(m_lock);
    for (int i = 0; i < 4; ++i)
        if (reg == m_regs.r[i]) {
            m_r[i] = static_cast<uint32_t>(get(value));
            return true;
        }
    if (reg == m_regs.pc)
        m_pc = get(value) & 0xFFFFFFFFu;
    else if (reg == m_regs.psr)
        m_psr = static_cast<uint32_t>(get(value));
    else if (reg == m_regs.v0)
        std::memcpy(m_v0, value, 16);
    else
        return false;
    return true;
}

bool ToySC::read_memory(uint32_t space, uint64_t address, uint32_t size, uint8_t* data)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (space != m_space || address >= m_mem.size() || size > m_mem.size() - address)
        return false;
    std::memcpy(data, m_mem.data() + address, size);
    return true;
}

bool ToySC::write_memory(uint32_t space, uint64_t address, uint32_t size, const uint8_t* data)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (space != m_space || address >= m_mem.size() || size > m_mem.size() - address)
        return false;
    std::memcpy(m_mem.data() + address, data, size);
    return true;
}

bool ToySC::get_parameter(const std::string& name, std::string& value)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (name == "clock_hz")
        value = std::to_string(m_clockHz);
    else if (name == "id_text")
        value = m_idText;
    else
        return false;
    return true;
}

bool ToySC::set_parameter(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (name == "clock_hz") {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(value.c_str(), &end, 0);
        if (value.empty() || *end != '\0' || v == 0)
            return false;
        m_clockHz = v;
        return true;
    }
    if (name == "id_text") {
        m_idText = value;
        return true;
    }
    return false;
}

bool ToySC::debug_run()
{
    m_stopPending = false;
    m_stepsLeft = 0;
    m_held = false;
    return !m_halted;
}

bool ToySC::debug_step(uint32_t count)
{
    if (m_halted || count == 0)
        return false;
    m_stopPending = false;
    m_stepsLeft = count;
    m_held = false;
    return true;
}

bool ToySC::debug_stop()
{
    // Held, halted, or stopping at a breakpoint right now: stopped already.
    if (m_held || m_halted || m_checking)
        return false;
    m_stopPending = true;
    return true;
}

void ToySC::reset(uint32_t)
{
    std::lock_guard<std::mutex> g(m_lock);
    std::memset(m_r, 0, sizeof m_r);
    m_pc = 0;
    m_psr = 0;
}

bool ToySC::get_instruction_count(uint64_t& count)
{
    count = m_count.load();
    return true;
}

} // namespace toysc
