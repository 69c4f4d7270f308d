// The model a host describes and what debuggers list of it.
#include "Framework/Runtime/HostTargetFixture.h"

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace pyxtest;
using namespace mdlapi;

namespace {

std::vector<XOBARegGroup_t> groups(XOBA* x)
{
    std::vector<XOBARegGroup_t> out(64);
    uint32_t n = 0;
    EXPECT_EQ(x->XOBARegGetGroups(0, 64, &n, out.data()), XOBA_STATUS_OK);
    out.resize(n);
    return out;
}

std::vector<XOBARegInfo_t> regMap(XOBA* x, uint32_t group, uint32_t start = 0)
{
    std::vector<XOBARegInfo_t> out(64);
    uint32_t n = 0;
    EXPECT_EQ(x->XOBARegGetMap(group, start, 64, &n, out.data()), XOBA_STATUS_OK);
    out.resize(n);
    return out;
}

std::vector<std::string> names(const std::vector<XOBARegInfo_t>& regs)
{
    std::vector<std::string> out;
    for (const auto& r : regs)
        out.push_back(r.name);
    return out;
}

std::string extFeatures(XOBA* x)
{
    std::string text;
    for (uint16_t k = 0; k < 64; ++k) {
        XOBAReg_t r = regRecord(0, 0, k);
        uint32_t n = 0;
        EXPECT_EQ(x->XOBARegRead(1, &r, &n, 0), XOBA_STATUS_OK);
        std::string slice(reinterpret_cast<const char*>(r.bytes), 16);
        slice = slice.substr(0, slice.find('\0'));
        text += slice;
        if (slice.size() < 16)
            break;
    }
    return text;
}

} // namespace

TEST_F(HostTargetTest, FreshTargetListsItsDefaults)
{
    make();
    EXPECT_TRUE(engine.manager.isRegistered("sys.core"));
    auto g = groups(xoba);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].groupID, 0u);
    EXPECT_STREQ(g[0].name, "Pseudo registers");
    EXPECT_STREQ(g[0].description, "Group of registers not for display");
    EXPECT_TRUE(g[0].isPseudo);
    EXPECT_EQ(g[0].numRegsInGroup, 1u);
    auto regs = regMap(xoba, 0);
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_STREQ(regs[0].name, "ExtendedTargetFeatures");
    EXPECT_EQ(regs[0].regNumber, 0u);
    EXPECT_EQ(regs[0].display, XOBA_REGTYPE_STRING);
    EXPECT_EQ(regs[0].attribute, XOBA_REG_READ_ONLY);
    EXPECT_EQ(regs[0].dwarfIndex, 0xFFFFFFFFu);

    XOBAExecMode_t modes[4];
    uint32_t n = 0;
    ASSERT_EQ(xoba->XOBAExecGetModes(0, 10, &n, modes), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(modes[0].number, 1u);
    EXPECT_STREQ(modes[0].name, "Run");
    EXPECT_EQ(modes[1].number, 0u);
    EXPECT_STREQ(modes[1].name, "Stop");
    ASSERT_EQ(xoba->XOBAExecGetModes(1, 1, &n, modes), XOBA_STATUS_OK);
    EXPECT_STREQ(modes[0].name, "Stop");

    XOBAResetLevel_t levels[4];
    ASSERT_EQ(xoba->XOBAExecGetResetLevels(0, 4, &n, levels), XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(levels[0].name, "Hard");
    EXPECT_EQ(xoba->XOBAExecGetResetLevels(1, 4, &n, levels), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);

    XOBAMemSpaceInfo_t spaces[2];
    EXPECT_EQ(xoba->XOBAMemGetSpaces(0, 2, &n, spaces), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    XOBAParameterInfo_t params[2];
    EXPECT_EQ(xoba->XOBAGetParameters(0, 2, &n, params), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(target->get_curr_group_id(), 0u);
    EXPECT_EQ(target->get_curr_register_number(), 0u);

    XOBATargetFeatures_t f{};
    ASSERT_EQ(xoba->XOBAXfaceGetFeatures(&f), XOBA_STATUS_OK);
    EXPECT_STREQ(f.targetName, "ToyCore");
    EXPECT_STREQ(f.targetVersion, "1.0");
    EXPECT_EQ(f.nrResetLevels, 1u);
    EXPECT_EQ(f.nPCRegNum, 0xFFFFFFFFu);
    EXPECT_TRUE(f.nExtendedTargetFeaturesRegNumValid);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, 0u);
    EXPECT_EQ(f.handledBreakpoints, XOBA_TARGET_FEATURE_BPT_REGISTER);
    EXPECT_EQ(f.nrBreakpointsAvailable, 128u);
    EXPECT_EQ(f.nrRegisterGroups, 1u);
    // Bpt joins the modes once, however often the features are read.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(xoba->XOBAXfaceGetFeatures(&f), XOBA_STATUS_OK);
        EXPECT_EQ(f.nrExecModes, 3u);
    }
    ASSERT_EQ(xoba->XOBAExecGetModes(0, 10, &n, modes), XOBA_STATUS_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(modes[2].number, 2u);
    EXPECT_STREQ(modes[2].name, "Bpt");

    XOBATargetInfo_t info{};
    ASSERT_EQ(xoba->XOBAGetTargetInfo(&info), XOBA_STATUS_OK);
    EXPECT_STREQ(info.targetName, "ToyCore");
    EXPECT_STREQ(info.instanceName, "sys.core");
    EXPECT_STREQ(info.componentType, "Core");
    EXPECT_STREQ(info.version, "1.0");
    EXPECT_FALSE(info.executesSoftware);
}

TEST_F(HostTargetTest, DestructorUnregistersAndTellsKillListeners)
{
    make();
    RecordingCallback listening, deaf;
    char on[16] = {}, off[16] = {};
    on[XOBA_CB_KillInterface] = 1;
    ASSERT_EQ(xoba->XOBAXfaceAddCallback(&listening, on), XOBA_STATUS_OK);
    ASSERT_EQ(xoba->XOBAXfaceAddCallback(&deaf, off), XOBA_STATUS_OK);
    EXPECT_EQ(xoba->XOBAXfaceAddCallback(nullptr, on), XOBA_STATUS_IllegalArgument);
    target.reset();
    EXPECT_EQ(listening.kills, 1);
    EXPECT_EQ(deaf.kills, 0);
    EXPECT_FALSE(engine.manager.isRegistered("sys.core"));
}

// The construction of a small core, and the table those calls should give.
TEST_F(HostTargetTest, ConstructionMatchesTheListedModel)
{
    auto& t = make();
    static const char* kSymbols[] = {"IDLE", "BUSY", "HALT"};
    uint32_t core = t.add_group("Core", "Core registers");
    uint32_t r0 = t.add_register("R0", "general", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    uint32_t pc = t.add_register("PC", "program counter", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    uint32_t sr = t.add_register("SR", "status", 16, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    t.register_is_compound(sr);
    uint32_t flags = t.add_bitfield(sr, "FLAGS", "flags", 6, 4);
    EXPECT_EQ(t.get_curr_register_number(), flags);
    uint32_t state = t.add_register("STATE", "run state", 2, pyx::PYX_DEBUG_ACCESS_READ);
    t.register_has_symbols(state, 3, kSymbols);
    uint32_t wide = t.add_register("V0", "vector", 128, pyx::PYX_DEBUG_ACCESS_WRITE);
    t.register_is_pc(pc);
    t.register_is_sp(r0);
    t.register_is_status(sr);
    uint32_t extra = t.add_group("Status", "");
    t.register_is_in_group(sr, extra);

    EXPECT_EQ(core, 1u);
    EXPECT_EQ(extra, 2u);
    // r0=1, pc=2, sr=3, flags=4, state=5, wide=6, PC_MEMSPACE=7
    EXPECT_EQ(std::vector<uint32_t>({r0, pc, sr, flags, state, wide}), std::vector<uint32_t>({1, 2, 3, 4, 5, 6}));

    struct Row {
        const char* name;
        uint32_t bits, type, count, display, attribute, lsb;
    };
    const Row all[] = {
        {"ExtendedTargetFeatures", 0, 0, 0, XOBA_REGTYPE_STRING, XOBA_REG_READ_ONLY, 0},
        {"R0", 32, 0, 0, XOBA_REGTYPE_HEX, XOBA_REG_READ_WRITE, 0},
        {"PC", 32, 0, 0, XOBA_REGTYPE_PC, XOBA_REG_READ_WRITE, 0},
        {"SR", 16, 1, 1, XOBA_REGTYPE_HEX, XOBA_REG_READ_WRITE, 0},
        {"FLAGS", 4, 0, 0, XOBA_REGTYPE_HEX, XOBA_REG_READ_WRITE, 6},
        {"STATE", 2, 0, 0, XOBA_REGTYPE_SYMBOL, XOBA_REG_READ_ONLY, 0},
        {"V0", 128, 0, 0, XOBA_REGTYPE_HEX, XOBA_REG_WRITE_ONLY, 0},
        {"PC_MEMSPACE", 32, 0, 0, XOBA_REGTYPE_HEX, XOBA_REG_READ_ONLY, 0},
    };
    auto regs = regMap(xoba, 0xFFFFFFFF);
    ASSERT_EQ(regs.size(), std::size(all));
    for (size_t i = 0; i < regs.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        EXPECT_STREQ(regs[i].name, all[i].name);
        EXPECT_EQ(regs[i].regNumber, i);
        EXPECT_EQ(regs[i].bitsWide, all[i].bits);
        EXPECT_EQ(regs[i].details.type, all[i].type);
        EXPECT_EQ(regs[i].details.count, all[i].count);
        EXPECT_EQ(regs[i].display, all[i].display);
        EXPECT_EQ(regs[i].attribute, all[i].attribute);
        EXPECT_EQ(regs[i].lsbOffset, all[i].lsb);
    }
    EXPECT_EQ(regs[5].symbols.numSymbols, 3u);
    EXPECT_EQ(regs[5].symbols.symbols, kSymbols);

    auto g = groups(xoba);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].numRegsInGroup, 2u); // ExtendedTargetFeatures, PC_MEMSPACE
    EXPECT_EQ(g[1].numRegsInGroup, 6u);
    EXPECT_EQ(g[2].numRegsInGroup, 1u);
    EXPECT_EQ(names(regMap(xoba, 0)), (std::vector<std::string>{"ExtendedTargetFeatures", "PC_MEMSPACE"}));
    EXPECT_EQ(names(regMap(xoba, 1)), (std::vector<std::string>{"R0", "PC", "SR", "FLAGS", "STATE", "V0"}));
    EXPECT_EQ(names(regMap(xoba, 2)), (std::vector<std::string>{"SR"}));
    EXPECT_TRUE(regMap(xoba, 5).empty());
    // The start index is compared with the count of all registers.
    EXPECT_TRUE(regMap(xoba, 2, 3).empty());

    uint32_t comps[4] = {};
    uint32_t n = 0;
    ASSERT_EQ(xoba->XOBARegGetCompound(sr, 0, 4, &n, comps), XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(comps[0], flags);
    ASSERT_EQ(xoba->XOBARegGetCompound(r0, 0, 4, &n, comps), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(extFeatures(xoba),
              "PC_MEMSPACE_REGNUM=7:STACK_MEMSPACE_REGNUM=7:LOCALVAR_MEMSPACE_REGNUM=7:"
              "GLOBAL_MEMSPACE_REGNUM=7:SP_REGNUM=1:STATUS_REGNUM=3");
    XOBATargetFeatures_t f{};
    ASSERT_EQ(xoba->XOBAXfaceGetFeatures(&f), XOBA_STATUS_OK);
    EXPECT_EQ(f.nPCRegNum, pc);
    EXPECT_EQ(f.nrRegisterGroups, 3u);
    EXPECT_EQ(f.handledBreakpoints, XOBA_TARGET_FEATURE_BPT_REGISTER | XOBA_TARGET_FEATURE_BPT_PROGRAM);
    XOBATargetInfo_t info{};
    xoba->XOBAGetTargetInfo(&info);
    EXPECT_TRUE(info.executesSoftware);
}

TEST_F(HostTargetTest, ExtendedFeaturesTextFollowsTheRoleCalls)
{
    auto& t = make();
    for (int i = 1; i <= 7; ++i)
        t.add_register(("R" + std::to_string(i)).c_str(), "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    t.register_is_sp(5);
    t.register_is_pc(7);
    EXPECT_EQ(extFeatures(xoba),
              "SP_REGNUM=5:PC_MEMSPACE_REGNUM=8:STACK_MEMSPACE_REGNUM=8:"
              "LOCALVAR_MEMSPACE_REGNUM=8:GLOBAL_MEMSPACE_REGNUM=8");
    // A slice past the end reads as zeros.
    XOBAReg_t r = regRecord(0, 0, 40);
    uint32_t n = 0;
    r.bytes[0] = 0x55;
    ASSERT_EQ(xoba->XOBARegRead(1, &r, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(regValue(r), 0u);
}

TEST_F(HostTargetTest, RegisterDescriptionReports)
{
    auto& t = make();
    // The first register without a group makes one named after the target.
    uint32_t r1 = t.add_register("R1", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    EXPECT_EQ(r1, 1u);
    auto g = groups(xoba);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_STREQ(g[1].name, "ToyCore");
    EXPECT_STREQ(g[1].description, "");
    EXPECT_EQ(t.add_register("HALT_CORE", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE), 2u);
    uint32_t bf = t.add_bitfield(r1, "B", "", 0, 4);
    EXPECT_EQ(bf, 3u);
    EXPECT_EQ(regMap(xoba, 0xFFFFFFFF)[1].details.count, 1u);
    EXPECT_EQ(t.add_bitfield(99, "X", "", 0, 1), 0u);
    t.register_is_pc(r1);
    t.register_is_pc(2);
    t.register_is_sp(99);
    t.register_is_in_group(r1, 1);
    t.register_is_in_group(2, 0);
    t.register_is_in_group(99, 1);
    t.register_is_in_group(1, 42);
    t.register_is_compound(77);
    t.register_has_symbols(77, 0, nullptr);

    EXPECT_EQ(lines("warning"),
              (std::vector<std::string>{"register name \"HALT_CORE\" reserved", "register 1 already in group 1"}));
    EXPECT_EQ(lines("error"),
              (std::vector<std::string>{"register 1 not compound", "parent register 99 not found", "PC register exists",
                                        "register 99 not found", "register 99 not found", "register group 42 not found",
                                        "register 77 not found", "register 77 not found"}));
    XOBATargetFeatures_t f{};
    xoba->XOBAXfaceGetFeatures(&f);
    EXPECT_EQ(f.nPCRegNum, 2u);
    // PC_MEMSPACE once, HALT_CORE (host's) joined group 0.
    EXPECT_EQ(names(regMap(xoba, 0)), (std::vector<std::string>{"ExtendedTargetFeatures", "PC_MEMSPACE", "HALT_CORE"}));
    EXPECT_EQ(groups(xoba)[0].numRegsInGroup, 3u);
    EXPECT_EQ(extFeatures(xoba),
              "PC_MEMSPACE_REGNUM=4:STACK_MEMSPACE_REGNUM=4:LOCALVAR_MEMSPACE_REGNUM=4:"
              "GLOBAL_MEMSPACE_REGNUM=4:PC_MEMSPACE_REGNUM=4:STACK_MEMSPACE_REGNUM=4:"
              "LOCALVAR_MEMSPACE_REGNUM=4:GLOBAL_MEMSPACE_REGNUM=4");
}

TEST_F(HostTargetTest, HaltCoreOnceAndNeverWhenAsyncDisabled)
{
    RecordingControl control;
    {
        auto& t = make();
        t.set_control_if(&control);
        t.set_control_if(&control);
        auto pseudo = names(regMap(xoba, 0));
        EXPECT_EQ(pseudo, (std::vector<std::string>{"ExtendedTargetFeatures", "HALT_CORE"}));
        EXPECT_EQ(extFeatures(xoba), "HALT_CORE=1");
    }
    setenv("TQ_PYX_ASYNC_DEBUG_DISABLED", "", 1);
    auto& t = make("sys.other");
    unsetenv("TQ_PYX_ASYNC_DEBUG_DISABLED");
    t.set_control_if(&control);
    EXPECT_EQ(names(regMap(xoba, 0)), (std::vector<std::string>{"ExtendedTargetFeatures"}));
}

TEST_F(HostTargetTest, SpacesBlocksAndParameters)
{
    auto& t = make();
    // A block before any space makes the whole-range space of the target.
    EXPECT_EQ(t.add_block("boot", "", 0x0, 0xff, pyx::PYX_DEBUG_ACCESS_READ), 0u);
    uint32_t s1 = t.add_space("data", "data space", 16, 0xFFFF, 0x0, false, false, 1);
    EXPECT_EQ(s1, 1u);
    EXPECT_EQ(t.add_block("hi", "", 0x200, 0x2ff, pyx::PYX_DEBUG_ACCESS_READ_WRITE), 1u);
    EXPECT_EQ(t.add_block("lo", "", 0x100, 0x1ff, pyx::PYX_DEBUG_ACCESS_WRITE), 2u);
    EXPECT_EQ(t.add_block("ov1", "", 0x180, 0x37f, pyx::PYX_DEBUG_ACCESS_READ_WRITE), 3u);
    EXPECT_EQ(t.add_block("ov2", "", 0x000, 0x1ff, pyx::PYX_DEBUG_ACCESS_READ_WRITE), 4u);
    t.add_block("out", "", 0x10000, 0x10001, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    t.add_block("rev", "", 0x9000, 0x8000, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    EXPECT_EQ(
        lines("error"),
        (std::vector<std::string>{"block \"ov1\" start address 0x180 overlaps with block \"lo\" [0x100 - 0x1ff]",
                                  "block \"ov2\" end address 0x1ff overlaps with block \"lo\" [0x100 - 0x1ff]",
                                  "block \"out\" [0x10000 - 0x10001] falls outside of space \"data\" [0x0 - 0xffff]",
                                  "block \"rev\" start address 0x9000 greater than end address 0x8000"}));

    XOBAMemSpaceInfo_t spaces[4];
    uint32_t n = 0;
    ASSERT_EQ(xoba->XOBAMemGetSpaces(0, 4, &n, spaces), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(spaces[0].name, "ToyCore");
    EXPECT_EQ(spaces[0].bitsPerMau, 8u);
    EXPECT_EQ(spaces[0].maxAddress, ~uint64_t(0));
    EXPECT_EQ(spaces[0].nrMemBlocks, 1u);
    EXPECT_EQ(spaces[1].maxAddress, 0xFFFFu);
    EXPECT_EQ(spaces[1].minAddress, 0u);
    EXPECT_EQ(spaces[1].endianness, 1u);
    EXPECT_EQ(spaces[1].nrMemBlocks, 6u); // the end-address duplicate counts
    EXPECT_EQ(spaces[1].dwarfMemSpaceId, 0xFFFFFFFFu);

    XOBAMemBlockInfo_t blocks[8];
    ASSERT_EQ(xoba->XOBAMemGetBlocks(1, 0, 8, &n, blocks), XOBA_STATUS_OK);
    std::vector<std::string> order;
    for (uint32_t i = 0; i < n; ++i)
        order.push_back(blocks[i].name);
    EXPECT_EQ(order, (std::vector<std::string>{"lo", "hi", "ov1", "rev", "out"}));
    EXPECT_EQ(blocks[0].readWrite, XOBA_MEM_WriteOnly);
    EXPECT_EQ(blocks[1].readWrite, XOBA_MEM_ReadWrite);
    EXPECT_EQ(blocks[0].parentID, 0xFFFF);
    EXPECT_EQ(blocks[0].supportedMultiplesOfMAU[3], 8u);
    EXPECT_EQ(blocks[0].supportedMultiplesOfMAU[4], 0u);
    EXPECT_EQ(xoba->XOBAMemGetBlocks(9, 0, 8, nullptr, nullptr), XOBA_STATUS_IllegalArgument);

    EXPECT_EQ(t.add_param("speed", "clock", pyx::PYX_DEBUG_PARAM_INT, true, 1, 100, 10, ""), 0u);
    EXPECT_EQ(t.add_param("odd", "", static_cast<pyx::pyx_debug_param_value_type>(7), false, 0, 0, 0, "x"), 1u);
    EXPECT_EQ(t.add_param("speed", "again", pyx::PYX_DEBUG_PARAM_BOOL, false, 0, 1, 0, ""), 2u);
    XOBATargetInfo_t info{};
    xoba->XOBAGetTargetInfo(&info);
    EXPECT_EQ(info.numberOfParameters, 3u);
    XOBAParameterInfo_t p{};
    ASSERT_EQ(xoba->XOBAGetParameterInfo("speed", &p), XOBA_STATUS_OK);
    EXPECT_EQ(p.id, 2u);
    EXPECT_EQ(xoba->XOBAGetParameterInfo("Speed", &p), XOBA_STATUS_IllegalArgument);
    XOBAParameterInfo_t ps[4];
    ASSERT_EQ(xoba->XOBAGetParameters(1, 4, &n, ps), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ps[0].dataType, 0u);
    EXPECT_STREQ(ps[0].defaultString, "x");
    XOBATargetFeatures_t f{};
    xoba->XOBAXfaceGetFeatures(&f);
    EXPECT_EQ(f.nrMemSpaces, 2u);
    EXPECT_EQ(f.handledBreakpoints, XOBA_TARGET_FEATURE_BPT_REGISTER | XOBA_TARGET_FEATURE_BPT_MEMORY);
}

TEST_F(HostTargetTest, PagingAndLongTexts)
{
    auto& t = make();
    std::string longName(2000, 'n');
    t.add_group(longName.c_str(), nullptr);
    auto g = groups(xoba);
    EXPECT_EQ(std::strlen(g[1].name), 1023u);
    XOBARegGroup_t out[2];
    uint32_t n = 7;
    EXPECT_EQ(xoba->XOBARegGetGroups(0, 2, nullptr, out), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(xoba->XOBARegGetGroups(0, 2, &n, nullptr), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(xoba->XOBARegGetGroups(1, 1, &n, out), XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(out[0].groupID, 1u);
    EXPECT_EQ(xoba->XOBARegGetGroups(2, 1, &n, out), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(xoba->XOBARegGetGroups(0, 0, &n, out), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(HostTargetTest, LastErrorText)
{
    auto& t = make();
    RecordingRegisters regs;
    t.set_registers_if(&regs);
    t.add_register("R1", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    regs.failRead[1] = true;
    XOBAReg_t r = regRecord(1);
    uint32_t n = 0;
    ASSERT_EQ(xoba->XOBARegRead(1, &r, &n, 0), XOBA_STATUS_GeneralError);
    // "register 1: read error" has 22 characters.
    char small[8];
    uint32_t len = 0;
    ASSERT_EQ(xoba->XOBAXfaceGetError(8, &len, small), XOBA_STATUS_OK);
    EXPECT_STREQ(small, "registe");
    EXPECT_EQ(len, 8u);
    ASSERT_EQ(xoba->XOBAXfaceGetError(8, &len, small), XOBA_STATUS_OK);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(len, 1u);
    // No room for the terminator: nothing written, the text kept.
    xoba->XOBARegRead(1, &r, &n, 0);
    small[0] = 'Z';
    EXPECT_EQ(xoba->XOBAXfaceGetError(0, &len, small), XOBA_STATUS_BufferSize);
    EXPECT_EQ(small[0], 'Z');
    EXPECT_EQ(lastError(), "register 1: read error");
    EXPECT_EQ(xoba->XOBAXfaceGetError(8, nullptr, small), XOBA_STATUS_IllegalArgument);
}

namespace {
class NoDisassembly : public pyx::pyx_debug_disass_if {
public:
    uint32_t get_current_mode() override { return 0; }
    bool get_disassembly(uint32_t, uint64_t&, std::string&, std::string&, uint32_t) override { return false; }
};
} // namespace

TEST_F(HostTargetTest, InterfacesAndDisassembler)
{
    auto& t = make();
    uint32_t rev = 9;
    EXPECT_EQ(xoba->ObtainInterface("mdlapi.XOBA2", 0, &rev), xoba);
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(xoba->ObtainInterface("mdlapi.CAInterface", 0, nullptr), xoba);
    EXPECT_NE(xoba->ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_EQ(xoba->ObtainInterface("mdlapi.XOBA2", 1, &rev), nullptr);
    ASSERT_EQ(lines("warning").size(), 1u);
    EXPECT_NE(lines("warning")[0].find("newer revision 1 of interface \"mdlapi.XOBA2\" requested than available (0)"),
              std::string::npos);
    EXPECT_EQ(xoba->ObtainInterface("", 0, nullptr), nullptr);

    EXPECT_EQ(xoba->ObtainInterface("mdlapi.XOBADisassembler2", 0, nullptr), nullptr);
    EXPECT_EQ(xoba->XOBAGetDisassembler(), nullptr);
    NoDisassembly dis;
    t.add_mode(0, "Main");
    t.set_disass_if(&dis);
    CAInterface* viaName = xoba->ObtainInterface("mdlapi.XOBADisassembler2", 0, nullptr);
    ASSERT_NE(viaName, nullptr);
    XOBADisassembler* d = xoba->XOBAGetDisassembler();
    EXPECT_EQ(static_cast<CAInterface*>(d), viaName);
    t.add_mode(1, "Alt");
    EXPECT_EQ(d->GetModeCount(), 1u);

    // Host entries: a newer one stays, null and empty are ignored.
    RecordingCallback a, b;
    t.register_interface("host.Thing", 2, &a);
    t.register_interface("host.Thing", 1, &b);
    EXPECT_EQ(xoba->ObtainInterface("host.Thing", 0, &rev), &a);
    EXPECT_EQ(rev, 2u);
    t.register_interface("host.Thing", 3, &b);
    EXPECT_EQ(xoba->ObtainInterface("host.Thing", 0, &rev), &b);
    t.register_interface(nullptr, 0, &a);
    t.register_interface("", 0, &a);
    t.register_interface("host.None", 0, nullptr);
    EXPECT_EQ(xoba->ObtainInterface("host.None", 0, nullptr), nullptr);

    XOBAAddrComplete_t zero = xoba->XOBAVirtualToPhysical(addr(1, 0x1234, 1));
    EXPECT_EQ(zero.location.address, 0u);
    EXPECT_EQ(xoba->XOBAGetCacheInfo(0, nullptr), XOBA_STATUS_CmdNotSupported);
}

// Debugger threads list the model while the host keeps describing it.
TEST_F(HostTargetTest, ListingWhileTheModelGrowsIsClean)
{
    auto& t = make();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<XOBARegGroup_t> g(512);
        std::vector<XOBARegInfo_t> r(512);
        uint32_t n = 0;
        while (!done) {
            xoba->XOBARegGetGroups(0, 512, &n, g.data());
            xoba->XOBARegGetMap(0xFFFFFFFF, 0, 512, &n, r.data());
            XOBATargetFeatures_t f{};
            xoba->XOBAXfaceGetFeatures(&f);
        }
    });
    for (int i = 0; i < 200; ++i) {
        if (i % 20 == 0)
            t.add_group(("G" + std::to_string(i)).c_str(), "");
        t.add_register(("R" + std::to_string(i)).c_str(), "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        if (i % 50 == 0)
            t.add_space("s", "", 8, 0xFFFF, 0, false, false, 0);
    }
    done = true;
    reader.join();
    EXPECT_EQ(regMap(xoba, 0xFFFFFFFF).size(), 64u); // first page
    EXPECT_EQ(groups(xoba).size(), 11u);
}
