// A small core described through the default debug base: general registers
// with storage, a status register with N and Z fields, a wide register read
// by id, a string register, a RAM block (unit access) and a ROM block (bulk
// access), joined to the fake engine's run-control ports.
#pragma once

#include "debug/xoba/XOBABase.h"
#include "support/FakeXOBAExecEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace xobatest {

using namespace mdlapi;

// Every callback kind recorded as text.
class RecordingCallback : public XOBACallbackObj {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char* f, const char*) override
    {
        log.push_back(std::string("open ") + f);
        return 7;
    }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override { log.push_back("input"); }
    void appliOutput(uint32_t s, uint32_t c, uint32_t* a, char*) override
    {
        log.push_back("output " + std::to_string(s) + " " + std::to_string(c));
        *a = c;
    }
    uint32_t appliClose(uint32_t) override { return 3; }
    void doString(const char* t) override { log.push_back(std::string("string ") + t); }
    void modeChange(uint32_t m, uint32_t b) override
    {
        log.push_back("mode " + std::to_string(m) + " " + std::to_string(b));
    }
    void reset(uint32_t l) override { log.push_back("reset " + std::to_string(l)); }
    void cycleTick() override { log.push_back("tick"); }
    void killInterface() override { log.push_back("kill"); }
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return bypassResult; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return lookupResult; }
    void refresh(uint32_t r) override { log.push_back("refresh " + std::to_string(r)); }

    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::vector<std::string> log;
    uint32_t bypassResult = 0;
    uint32_t lookupResult = 1;
};

inline std::array<char, 16> enableAll()
{
    std::array<char, 16> e;
    e.fill(1);
    return e;
}

inline XOBAAddrComplete_t addr(uint32_t space, uint64_t a) { return XOBAAddrComplete_t{0, {space, a}}; }

// The PSR flag fields have no access of their own: the debug base's
// RegisterRead and RegisterWrite serve them with PSR's id, as a generated
// model overrides them.
class TinyXOBA : public vq::XOBABase {
public:
    static constexpr uint32_t kPsrId = 105;
    TinyXOBA(const std::string& name, vq::ComponentBase* owner, uint32_t& psrValue)
        : vq::XOBABase(name, owner), psr(psrValue)
    {}
    XOBAReturn_t RegisterRead(uint32_t id, uint64_t* value, bool se) override
    {
        if (id != kPsrId)
            return vq::XOBABase::RegisterRead(id, value, se);
        value[0] = psr;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t RegisterWrite(uint32_t id, uint64_t* value, bool se) override
    {
        if (id != kPsrId)
            return vq::XOBABase::RegisterWrite(id, value, se);
        psr = static_cast<uint32_t>(value[0]);
        return XOBA_STATUS_OK;
    }

private:
    uint32_t& psr;
};

struct TinyCore {
    enum : uint32_t { R0, R1, R2, R3, PC, PSR, WIDE, NAME };
    static constexpr uint64_t kRamBase = 0x1000, kRamSize = 0x100, kRomBase = 0x0, kRomSize = 0x40;

    pyxtest::FakeXOBAExecEngine engine;
    std::unique_ptr<vq::XOBABase> xoba;
    uint32_t r[4] = {0x11, 0x22, 0x33, 0x44};
    uint64_t pc = 0x10;
    uint32_t psr = 0;
    uint64_t wide[2] = {0x0123456789abcdefull, 0xfedcba9876543210ull};
    std::string name = "tiny";
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
    std::vector<uint8_t> rom = std::vector<uint8_t>(kRomSize, 0);
    uint32_t reg[8] = {}; // XOBA numbers by enum, filled by the constructor
    uint32_t fieldN = 0, fieldZ = 0;
    int ramWrites = 0;

    explicit TinyCore(bool withEngine = true)
    {
        testing::internal::CaptureStdout();
        xoba = std::make_unique<TinyXOBA>("sys.core", withEngine ? &engine : nullptr, psr);
        testing::internal::GetCapturedStdout();
        for (size_t i = 0; i < rom.size(); ++i)
            rom[i] = static_cast<uint8_t>(0xA0 + i);
        xoba->AddMemorySpace("mem", "memory", 9, 8, 0xFFFF, 1, 1, 0, 0, 0);
        uint32_t multiples[32] = {1, 2, 4};
        xoba->AddMemoryBlock(
            9, "ram", "", 0, kRamBase, kRamSize, 1, XOBA_MEM_ReadWrite, 0, {},
            [this](uint64_t, uint64_t off, uint64_t, uint8_t* d, uint32_t n, bool) -> vq::AccessFuncResult {
                std::memcpy(&ram[off], d, n);
                ++ramWrites;
                return 0;
            },
            {},
            [this](uint64_t, uint64_t off, uint64_t, uint8_t* d, uint32_t n, bool) -> vq::AccessFuncResult {
                std::memcpy(d, &ram[off], n);
                return 0;
            },
            {}, multiples, 1, 0);
        xoba->AddMemoryBlock(
            9, "rom", "", 0, kRomBase, kRomSize, 1, XOBA_MEM_ReadOnly, 0, {}, {},
            [this](uint32_t, uint32_t, uint64_t off, uint32_t m, uint64_t* v, bool) -> vq::AccessFuncResult {
                for (uint32_t i = 0; i < m; ++i)
                    v[i] = rom[off + i];
                return 0;
            },
            {}, {}, multiples, 1, 0);
        const char* gp = "core, general";
        std::vector<vq::RegisterDescription> d(8);
        const char* names[] = {"R0", "R1", "R2", "R3", "PC", "PSR", "WIDE", "NAME"};
        for (uint32_t i = 0; i < 8; ++i) {
            d[i].name = names[i];
            d[i].groups = i < 4 ? gp : "core";
            d[i].registerId = 100 + i; // deliberately not the XOBA number
            d[i].bitsWide = 32;
            d[i].readBreakpoints = 1;
            d[i].writeBreakpoints = 1;
        }
        for (uint32_t i = 0; i < 4; ++i)
            d[i].storage = &r[i];
        d[PC].bitsWide = 64;
        d[PC].storage = &pc;
        d[PC].display = XOBA_REGTYPE_PC;
        d[PSR].storage = &psr;
        d[WIDE].bitsWide = 128;
        d[WIDE].readRegister = [this](uint32_t, uint64_t* v, bool) -> vq::AccessFuncResult {
            v[0] = wide[0];
            v[1] = wide[1];
            return 0;
        };
        d[WIDE].writeRegister = [this](uint32_t, uint64_t* v, bool) -> vq::AccessFuncResult {
            wide[0] = v[0];
            wide[1] = v[1];
            return 0;
        };
        d[NAME].display = XOBA_REGTYPE_STRING;
        d[NAME].storage = &name;
        xoba->construct(d.data(), 8, nullptr, 0, nullptr, 0, nullptr, 0);
        for (uint32_t i = 0; i < 8; ++i)
            reg[i] = i;
        fieldN = static_cast<uint32_t>(xoba->registerDescriptions.size());
        xoba->AddRegisterField("N", 100 + PSR, 1, XOBA_REGTYPE_BOOL, "negative", 31, 0, nullptr, 0, nullptr);
        fieldZ = fieldN + 1;
        xoba->AddRegisterField("Z", 100 + PSR, 1, XOBA_REGTYPE_BOOL, "zero", 30, 0, nullptr, 0, nullptr);
        xoba->features.nPCRegNum = PC;
        xoba->features.handledBreakpoints = XOBA_TARGET_FEATURE_BPT_PROGRAM | XOBA_TARGET_FEATURE_BPT_MEMORY |
            XOBA_TARGET_FEATURE_BPT_REGISTER | XOBA_TARGET_FEATURE_BPT_INST_STEP |
            XOBA_TARGET_FEATURE_BPT_PROGRAM_RANGE;
    }

    XOBAReturn_t read(std::vector<XOBAReg_t>& regs, uint32_t& done)
    {
        return xoba->XOBARegRead(static_cast<uint32_t>(regs.size()), regs.data(), &done, 0);
    }
};

inline XOBAReg_t regOf(uint32_t n, uint16_t offset128 = 0)
{
    XOBAReg_t r{};
    r.regNumber = n;
    r.offset128 = offset128;
    return r;
}

inline uint64_t lo(const XOBAReg_t& r)
{
    uint64_t v;
    std::memcpy(&v, r.bytes, 8);
    return v;
}
inline uint64_t hi(const XOBAReg_t& r)
{
    uint64_t v;
    std::memcpy(&v, r.bytes + 8, 8);
    return v;
}

} // namespace xobatest
