// A host-written debug target over recording host interfaces, registered with
// a stand-in engine.
#pragma once

#include "Framework/Runtime/PyxXOBATargetImpl.h"
#include "Framework/Runtime/pyx_xoba_target.h"
#include "interfaces/xoba/XOBADisassembler.h"
#include "Framework/pyx/XOBAEngineLink.h"
#include "interfaces/xoba/XOBA.h"
#include "support/FakeXOBAEngine.h"
#include "support/QuietXOBACallback.h"
#include "support/RecordingXOBAReport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pyxtest {

// Register values by number, 16 little-endian bytes each; every call recorded.
class RecordingRegisters : public pyx::pyx_debug_registers_if {
public:
    bool read_register(uint32_t reg, uint8_t value[16]) override
    {
        reads.push_back(reg);
        if (failRead.count(reg))
            return false;
        std::memcpy(value, values[reg].data(), 16);
        return true;
    }
    bool write_register(uint32_t reg, const uint8_t value[16]) override
    {
        writes.push_back(reg);
        if (failWrite.count(reg))
            return false;
        std::memcpy(values[reg].data(), value, 16);
        return true;
    }
    void set(uint32_t reg, uint64_t v)
    {
        values[reg] = {};
        for (int i = 0; i < 8; ++i)
            values[reg][i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint64_t get(uint32_t reg)
    {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | values[reg][i];
        return v;
    }

    std::map<uint32_t, std::array<uint8_t, 16>> values;
    std::vector<uint32_t> reads, writes;
    std::map<uint32_t, bool> failRead, failWrite;
};

// Memory of one space as an array from address 0; calls recorded.
class RecordingMemory : public pyx::pyx_debug_memory_if {
public:
    struct Call {
        bool write;
        uint32_t space;
        uint64_t address;
        uint32_t size;
        bool operator==(const Call&) const = default;
    };
    explicit RecordingMemory(size_t size = 0x10000) : bytes(size) {}

    bool read_memory(uint32_t space, uint64_t address, uint32_t size, uint8_t* data) override
    {
        if (record)
            calls.push_back({false, space, address, size});
        if (fails(address, size))
            return false;
        if (address >= bytes.size() || size > bytes.size() - address)
            return anyAddress;
        std::memcpy(data, bytes.data() + address, size);
        return true;
    }
    bool write_memory(uint32_t space, uint64_t address, uint32_t size, const uint8_t* data) override
    {
        if (record)
            calls.push_back({true, space, address, size});
        if (fails(address, size))
            return false;
        if (address >= bytes.size() || size > bytes.size() - address)
            return anyAddress;
        std::memcpy(bytes.data() + address, data, size);
        return true;
    }
    bool fails(uint64_t address, uint32_t size) const
    {
        for (uint64_t a : failAt)
            if (a >= address && a < address + size)
                return true;
        return false;
    }

    std::vector<uint8_t> bytes;
    std::vector<Call> calls;
    std::vector<uint64_t> failAt;
    bool record = true;
    bool anyAddress = false; // addresses past the array answer true
};

class RecordingControl : public pyx::pyx_debug_control_if {
public:
    bool debug_run() override { return true; }
    bool debug_step(uint32_t) override { return true; }
    bool is_debuggable() override { return debuggable; }
    void set_execution_state(bool running) override { states.push_back(running); }
    uint32_t get_pc_memspace() override { return pcSpace; }

    bool debuggable = true;
    uint32_t pcSpace = 3;
    std::vector<bool> states;
};

class RecordingCallback : public QuietXOBACallback {
public:
    void modeChange(uint32_t mode, uint32_t bpt) override { modes.emplace_back(mode, bpt); }
    void killInterface() override { ++kills; }
    void refresh(uint32_t reason) override { refreshes.push_back(reason); }

    std::vector<std::pair<uint32_t, uint32_t>> modes;
    std::vector<uint32_t> refreshes;
    int kills = 0;
};

inline mdlapi::XOBAReg_t regRecord(uint32_t number, uint64_t value = 0, uint16_t offset128 = 0)
{
    mdlapi::XOBAReg_t r{};
    r.regNumber = number;
    r.offset128 = offset128;
    for (int i = 0; i < 8; ++i)
        r.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return r;
}

inline uint64_t regValue(const mdlapi::XOBAReg_t& r)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | r.bytes[i];
    return v;
}

inline mdlapi::XOBAAddrComplete_t addr(uint32_t space, uint64_t address, uint32_t overlay = 0)
{
    mdlapi::XOBAAddrComplete_t a{};
    a.overlay = overlay;
    a.location.space = space;
    a.location.address = address;
    return a;
}

class HostTargetTest : public ::testing::Test {
protected:
    HostTargetTest() { pyx::setXOBAEngineLink(&engine); }
    ~HostTargetTest() override
    {
        target.reset();
        pyx::setXOBAEngineLink(nullptr);
    }

    pyx::pyx_xoba_target& make(const char* instance = "sys.core")
    {
        target = std::make_unique<pyx::pyx_xoba_target>("ToyCore", instance, "Core", "1.0");
        xoba = target->get_xoba();
        target->set_registers_if(&hostRegisters);
        return *target;
    }

    std::string lastError()
    {
        char text[1024];
        uint32_t length = 0;
        xoba->XOBAXfaceGetError(sizeof text, &length, text);
        return text;
    }

    std::vector<std::string> lines(const std::string& kind)
    {
        std::vector<std::string> out;
        for (const auto& l : report.lines())
            if (l.kind == kind)
                out.push_back(l.text);
        return out;
    }

    RecordingXOBAReport report;
    RecordingRegisters hostRegisters;
    FakeXOBAEngine engine;
    std::unique_ptr<pyx::pyx_xoba_target> target;
    mdlapi::XOBA* xoba = nullptr;
};

} // namespace pyxtest
