// The disassembler forwarder over a scripted host: modes by index, the
// running placeholder and the three ways a listing ends.
#include "Framework/pyx/XOBADisassembler.h"
#include "support/RecordingXOBAReport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace mdlapi;
using pyx::XOBADisassembler;

// Instructions by address: (opcodes, text, size). Size 0 does not advance.
struct ScriptedHost : pyx::pyx_debug_disass_if {
    struct Insn {
        std::string opcodes, text;
        uint64_t size;
    };
    uint32_t get_current_mode() override
    {
        ++calls;
        return currentMode;
    }
    bool get_disassembly(uint32_t memSpace, uint64_t& address, std::string& opcodes, std::string& disassembly,
                         uint32_t mode) override
    {
        ++calls;
        seen.push_back({memSpace, mode});
        auto it = code.find(address);
        if (it == code.end())
            return false;
        opcodes = it->second.opcodes;
        disassembly = it->second.text;
        address += it->second.size;
        return true;
    }
    uint32_t currentMode = 0;
    std::map<uint64_t, Insn> code;
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    int calls = 0;
};

struct Receiver : XOBADisassemblerCB {
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t mode, const char* name) override { modes.push_back(std::to_string(mode) + name); }
    void ReceiveSourceReference(const XOBAAddr_t&, const char*, uint32_t) override {}
    void ReceiveDisassembly(const XOBAAddr_t& addr, const char* opcodes, const char* text) override
    {
        lines.push_back(std::to_string(addr.space) + ":" + std::to_string(addr.address) + " " + opcodes + " " + text);
    }
    std::vector<std::string> modes, lines;
};

struct DisassemblerFixture : ::testing::Test {
    ScriptedHost host;
    bool running = false;
    XOBADisassembler dis{{{7, "b"}, {3, "a"}}, &host, [this] { return running; }};
    Receiver rx;
};

TEST_F(DisassemblerFixture, ModesAreSortedByNumberAndAddressedByIndex)
{
    EXPECT_EQ(dis.GetModeCount(), 2u);
    dis.GetModeNames(&rx);
    EXPECT_EQ(rx.modes, (std::vector<std::string>{"0a", "1b"}));
    host.currentMode = 7;
    EXPECT_EQ(dis.GetCurrentMode(), 1u);
    host.currentMode = 3;
    EXPECT_EQ(dis.GetCurrentMode(), 0u);
    host.currentMode = 5;
    EXPECT_EQ(dis.GetCurrentMode(), 0u);

    host.code[0x100] = {"01000001", "addi r0, r0, 1", 4};
    XOBAAddr_t next{};
    EXPECT_EQ(dis.GetDisassembly(&rx, XOBAAddr_t{2, 0x100}, &next, 1, 1), XOBA_DISASSEMBLER_STATUS_OK);
    EXPECT_EQ(host.seen, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 7}})) << "index 1 is mode number 7";
}

TEST_F(DisassemblerFixture, ListingsEndAtTheCountAMissingOrAStuckInstruction)
{
    host.code[0x100] = {"01000001", "addi r0, r0, 1", 4};
    host.code[0x104] = {"02000000", "b 0", 4};
    host.code[0x200] = {"7f000000", "halt", 0};
    const struct {
        uint64_t start;
        uint32_t count;
        XOBADisassemblerStatus_t status;
        size_t delivered;
        uint64_t next;
    } cases[] = {
        {0x100, 2, XOBA_DISASSEMBLER_STATUS_OK, 2, 0x108},
        {0x104, 3, XOBA_DISASSEMBLER_STATUS_NO_INSTRUCTION, 1, 0x108},
        {0x200, 5, XOBA_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS, 1, 0x200},
        {0x300, 1, XOBA_DISASSEMBLER_STATUS_NO_INSTRUCTION, 0, 0x300},
        {0x100, 0, XOBA_DISASSEMBLER_STATUS_OK, 0, 0x100},
    };
    for (const auto& c : cases) {
        Receiver r;
        XOBAAddr_t next{9, 9};
        EXPECT_EQ(dis.GetDisassembly(&r, XOBAAddr_t{1, c.start}, &next, 0, c.count), c.status) << c.start;
        EXPECT_EQ(r.lines.size(), c.delivered) << c.start;
        EXPECT_EQ(next.address, c.next) << c.start;
        EXPECT_EQ(next.space, 1u);
    }
    Receiver r;
    XOBAAddr_t next{};
    dis.GetDisassembly(&r, XOBAAddr_t{1, 0x100}, &next, 0, 2);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"1:256 01000001 addi r0, r0, 1", "1:260 02000000 b 0"}));
}

TEST_F(DisassemblerFixture, WhileRunningOnlyThePlaceholderIsDelivered)
{
    running = true;
    host.code[0x100] = {"01000001", "addi r0, r0, 1", 4};
    XOBAAddr_t next{};
    EXPECT_EQ(dis.GetDisassembly(&rx, XOBAAddr_t{1, 0x100}, &next, 0, 4), XOBA_DISASSEMBLER_STATUS_ERROR);
    EXPECT_EQ(rx.lines, (std::vector<std::string>{"1:256 -------- (target running)"}));
    host.currentMode = 7;
    EXPECT_EQ(dis.GetCurrentMode(), 0u);
    EXPECT_EQ(host.calls, 0);
}

TEST_F(DisassemblerFixture, AModeIndexOutOfRangeNeverReachesTheHost)
{
    host.code[0x100] = {"01000001", "addi r0, r0, 1", 4};
    XOBAAddr_t next{};
    EXPECT_EQ(dis.GetDisassembly(&rx, XOBAAddr_t{1, 0x100}, &next, 2, 1), XOBA_DISASSEMBLER_STATUS_ERROR);
    XOBADisassembler none({}, &host, nullptr);
    EXPECT_EQ(none.GetDisassembly(&rx, XOBAAddr_t{1, 0x100}, &next, 0, 1), XOBA_DISASSEMBLER_STATUS_ERROR);
    EXPECT_EQ(none.GetCurrentMode(), 0u);
    EXPECT_EQ(host.seen.size(), 0u);
    EXPECT_TRUE(rx.lines.empty());
}

TEST_F(DisassemblerFixture, AHugeCountIsServedInBoundedSteps)
{
    // A target whose every address holds a one-byte instruction.
    struct Endless : pyx::pyx_debug_disass_if {
        uint32_t get_current_mode() override { return 0; }
        bool get_disassembly(uint32_t, uint64_t& address, std::string& op, std::string& text, uint32_t) override
        {
            op = "00";
            text = "nop";
            ++address;
            return true;
        }
    } endless;
    struct Counter : XOBADisassemblerCB {
        CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        void ReceiveModeName(uint32_t, const char*) override {}
        void ReceiveSourceReference(const XOBAAddr_t&, const char*, uint32_t) override {}
        void ReceiveDisassembly(const XOBAAddr_t&, const char*, const char*) override { ++n; }
        uint64_t n = 0;
    } counter;
    XOBADisassembler d({{0, "m"}}, &endless, nullptr);
    XOBAAddr_t next{};
    EXPECT_EQ(d.GetDisassembly(&counter, XOBAAddr_t{0, 0}, &next, 0, 0xFFFFFFFFu), XOBA_DISASSEMBLER_STATUS_OK);
    EXPECT_EQ(counter.n, XOBADisassembler::kMaxInstructionsPerCall);
    EXPECT_EQ(next.address, XOBADisassembler::kMaxInstructionsPerCall);
}

TEST_F(DisassemblerFixture, InterfaceLookupAndUnsupportedQueries)
{
    uint32_t rev = 5;
    EXPECT_EQ(dis.ObtainInterface("mdlapi.XOBADisassembler2", 0, &rev), static_cast<CAInterface*>(&dis));
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(dis.ObtainInterface("mdlapi.CAInterface", 0, nullptr), static_cast<CAInterface*>(&dis));
    EXPECT_EQ(dis.ObtainInterface("mdlapi.XOBADisassembler2", 1, nullptr), nullptr);
    EXPECT_EQ(dis.ObtainInterface("mdlapi.XOBA2", 0, nullptr), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(dis.GetType()), 0u);
    XOBAAddr_t a{};
    uint32_t type;
    EXPECT_EQ(dis.GetSourceReferenceForAddress(&rx, a), XOBA_DISASSEMBLER_STATUS_ERROR);
    EXPECT_EQ(dis.GetAddressForSourceReference("f.c", 1, &a), XOBA_DISASSEMBLER_STATUS_ERROR);
    EXPECT_EQ(dis.GetInstructionType(a, &type), XOBA_DISASSEMBLER_STATUS_ERROR);
}

TEST(XOBADisassemblerTrace, TracesMatchTheirTexts)
{
    pyxtest::RecordingXOBAReport report;
    ScriptedHost host;
    XOBADisassembler dis({{1, "m"}}, &host, nullptr);
    Receiver rx;
    dis.GetModeCount();
    dis.GetModeNames(&rx);
    dis.GetCurrentMode();
    XOBAAddr_t next{};
    dis.GetDisassembly(&rx, XOBAAddr_t{2, 0x1f0}, &next, 0, 3);
    char ctor[64], names[64];
    std::snprintf(ctor, sizeof ctor, "XOBADisassembler(%p)", static_cast<void*>(&host));
    std::snprintf(names, sizeof names, "GetModeNames(%p)", static_cast<void*>(&rx));
    EXPECT_EQ(report.traces("XOBADisassembler"),
              (std::vector<std::string>{ctor, "GetModeCount()", names, "GetCurrentMode()",
                                        "GetDisassembly({2, 0x1f0}, 0, 3)"}));
    EXPECT_EQ(report.lines().at(0).source, "PYXXOBADisassembler");
}

} // namespace
