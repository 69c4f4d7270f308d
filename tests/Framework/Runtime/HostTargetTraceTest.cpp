// The trace lines of a host-written debug target, one row per call: the text
// each call writes on entry, and nothing for the calls that trace nothing.
#include "Framework/Runtime/HostTargetFixture.h"

#include <cstdarg>
#include <cstdio>
#include <functional>

using namespace pyxtest;
using namespace mdlapi;

namespace {

__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

void* p(const void* q) { return const_cast<void*>(q); }

class HostTargetTraces : public HostTargetTest {
protected:
    std::vector<std::string> traced(const std::function<void()>& call)
    {
        report.clear();
        call();
        return report.traces("pyx_xoba_target");
    }
};

} // namespace

TEST_F(HostTargetTraces, EveryCallTracesItsText)
{
    auto& t = make();
    RecordingMemory mem;
    RecordingControl control;
    // The first register without a group makes the target's own group, as add_group does.
    EXPECT_EQ(traced([&] { t.add_register("R0", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE); }),
              (std::vector<std::string>{"add_register(\"R0\")", "add_group(\"ToyCore\")"}));
    t.set_memory_if(&mem);
    t.add_space("ram", "", 8, 0xFFFF, 0, true, false, 1);
    t.add_block("ram", "", 0, 0xFFFF, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    t.set_control_if(&control);
    uint32_t pc = t.add_register("PC", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    t.register_is_pc(pc);

    XOBATargetFeatures_t features{};
    XOBATargetInfo_t info{};
    XOBAParameterInfo_t params[2]{};
    XOBARegGroup_t groups[2]{};
    XOBARegInfo_t regs[2]{};
    uint32_t parts[2]{};
    XOBAMemSpaceInfo_t spaces[2]{};
    XOBAMemBlockInfo_t blocks[2]{};
    XOBAExecMode_t modes[4]{};
    XOBAResetLevel_t levels[2]{};
    uint8_t data[8]{};
    uint32_t n = 0, mode = 0;
    bool isVirtual = false;
    QuietXOBACallback listener;
    char on[16] = {};
    char text[64];
    struct Row {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> want;
    };
    const Row rows[] = {
        {"ObtainInterface", [&] { xoba->ObtainInterface("mdlapi.XOBA2", 0, nullptr); }, {}},
        {"XOBAXfaceGetFeatures",
         [&] { xoba->XOBAXfaceGetFeatures(&features); },
         {format("XOBAXfaceGetFeatures(%p)", p(&features))}},
        {"XOBAXfaceGetError", [&] { xoba->XOBAXfaceGetError(sizeof text, &n, text); }, {}},
        {"XOBAXfaceBypass", [&] { xoba->XOBAXfaceBypass(1, "x", sizeof text, text); }, {}},
        {"XOBAXfaceAddCallback",
         [&] { xoba->XOBAXfaceAddCallback(&listener, on); },
         {format("XOBAXfaceAddCallback(%p)", p(&listener))}},
        {"XOBAXfaceRemoveCallback",
         [&] { xoba->XOBAXfaceRemoveCallback(&listener); },
         {format("XOBAXfaceRemoveCallback(%p)", p(&listener))}},
        {"XOBAGetTargetInfo", [&] { xoba->XOBAGetTargetInfo(&info); }, {format("XOBAGetTargetInfo(%p)", p(&info))}},
        {"XOBAGetParameters",
         [&] { xoba->XOBAGetParameters(0, 2, &n, params); },
         {format("XOBAGetParameters(0, 2, %p, %p)", p(&n), p(params))}},
        {"XOBAGetParameterInfo",
         [&] { xoba->XOBAGetParameterInfo("a\tb", params); },
         {format("XOBAGetParameterInfo(\"a\\tb\", %p)", p(params))}},
        {"XOBARegGetGroups",
         [&] { xoba->XOBARegGetGroups(1, 2, &n, groups); },
         {format("XOBARegGetGroups(1, 2, %p, %p)", p(&n), p(groups))}},
        {"XOBARegGetMap",
         [&] { xoba->XOBARegGetMap(0xFFFFFFFF, 0, 2, &n, regs); },
         {format("XOBARegGetMap(4294967295, 0, 2, %p, %p)", p(&n), p(regs))}},
        {"XOBARegGetCompound",
         [&] { xoba->XOBARegGetCompound(3, 0, 2, &n, parts); },
         {format("XOBARegGetCompound(3, 0, 2, %p, %p)", p(&n), p(parts))}},
        {"XOBAMemGetSpaces",
         [&] { xoba->XOBAMemGetSpaces(0, 2, &n, spaces); },
         {format("XOBAMemGetSpaces(0, 2, %p, %p)", p(&n), p(spaces))}},
        {"XOBAMemGetBlocks",
         [&] { xoba->XOBAMemGetBlocks(0, 0, 2, &n, blocks); },
         {format("XOBAMemGetBlocks(0, 0, 2, %p, %p)", p(&n), p(blocks))}},
        {"XOBAMemRead",
         [&] { xoba->XOBAMemRead(addr(0, 0x1f), 2, 4, data, &n, 0); },
         {format("XOBAMemRead({0, 0x1f}, 2, 4, %p, %p)", p(data), p(&n))}},
        {"XOBAMemWrite",
         [&] { xoba->XOBAMemWrite(addr(0, 0x20), 1, 1, data, &n, 0); },
         {format("XOBAMemWrite({0, 0x20}, 1, 1, %p, %p)", p(data), p(&n))}},
        {"XOBAExecGetModes",
         [&] { xoba->XOBAExecGetModes(0, 4, &n, modes); },
         {format("XOBAExecGetModes(0, 4, %p, %p)", p(&n), p(modes))}},
        {"XOBAExecGetResetLevels",
         [&] { xoba->XOBAExecGetResetLevels(0, 2, &n, levels); },
         {format("XOBAExecGetResetLevels(0, 2, %p, %p)", p(&n), p(levels))}},
        {"XOBAExecGetMode", [&] { xoba->XOBAExecGetMode(&mode); }, {"XOBAExecGetMode(XOBA_EXECMODE_Stop)"}},
        {"XOBAExecSetMode 7", [&] { xoba->XOBAExecSetMode(7); }, {"XOBAExecSetMode(7)"}},
        {"XOBAExecContinue", [&] { xoba->XOBAExecContinue(); }, {"XOBAExecContinue()"}},
        {"XOBAExecStop", [&] { xoba->XOBAExecStop(); }, {"XOBAExecStop()"}},
        {"XOBAExecSetMode stop",
         [&] { xoba->XOBAExecSetMode(0); },
         {"XOBAExecSetMode(XOBA_EXECMODE_Stop)", "XOBAExecStop()"}},
        {"XOBAExecUnloadApplication",
         [&] { xoba->XOBAExecUnloadApplication("a\"b"); },
         {"XOBAExecUnloadApplication(\"a\\\"b\")"}},
        {"XOBABptClear", [&] { xoba->XOBABptClear(9); }, {"XOBABptClear(9)"}},
        {"XOBABptConfigure", [&] { xoba->XOBABptConfigure(9, XOBA_BPT_Enable); }, {"XOBABptConfigure(9, 1)"}},
        {"XOBAGetPC", [&] { xoba->XOBAGetPC(); }, {"XOBAGetPC()"}},
        {"XOBAGetPC with a flag",
         [&] { xoba->XOBAGetPC(&isVirtual); },
         {format("XOBAGetPC(%p)", p(&isVirtual)), "XOBAGetPC()"}},
        {"XOBAGetPC with a null flag",
         [&] { xoba->XOBAGetPC(nullptr); },
         {format("XOBAGetPC(%p)", nullptr), "XOBAGetPC()"}},
        {"XOBAGetDisassembler", [&] { xoba->XOBAGetDisassembler(); }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<std::string> got = traced(row.call);
        // Calls that read registers trace the read after their own line.
        const std::vector<std::string> first(got.begin(), got.begin() + std::min(got.size(), row.want.size()));
        EXPECT_EQ(first, row.want);
        if (row.want.empty()) {
            EXPECT_TRUE(got.empty()) << got.front();
        }
    }
}

// XOBAXfaceRemoveCallback removes every entry of an object, leaves the others
// notified, and accepts an object that is not listed.
// A block before any space makes the target's space as add_space does,
// with its trace.
TEST_F(HostTargetTraces, ABlockWithoutASpaceTracesTheSpaceItMakes)
{
    auto& t = make();
    EXPECT_EQ(traced([&] { t.add_block("b", "", 0, 0xFF, pyx::PYX_DEBUG_ACCESS_READ_WRITE); }),
              (std::vector<std::string>{"add_block(\"b\")", "add_space(\"ToyCore\")"}));
    EXPECT_EQ(traced([&] { t.add_block("c", "", 0x100, 0x1FF, pyx::PYX_DEBUG_ACCESS_READ_WRITE); }),
              (std::vector<std::string>{"add_block(\"c\")"}));
}

TEST_F(HostTargetTraces, RemoveCallbackDropsEveryEntryOfTheObject)
{
    auto& t = make();
    RecordingMemory mem;
    t.set_memory_if(&mem);
    t.add_space("ram", "", 8, 0xFF, 0, false, false, 1);
    t.add_block("ram", "", 0, 0xFF, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    RecordingCallback twice, other, never;
    char on[16] = {};
    on[XOBA_CB_Refresh] = 1;
    ASSERT_EQ(xoba->XOBAXfaceAddCallback(&twice, on), XOBA_STATUS_OK);
    ASSERT_EQ(xoba->XOBAXfaceAddCallback(&other, on), XOBA_STATUS_OK);
    ASSERT_EQ(xoba->XOBAXfaceAddCallback(&twice, on), XOBA_STATUS_OK);
    uint8_t byte = 1;
    uint32_t n = 0;
    ASSERT_EQ(xoba->XOBAMemWrite(addr(0, 0x10), 1, 1, &byte, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(twice.refreshes, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(other.refreshes, std::vector<uint32_t>{1});

    EXPECT_EQ(xoba->XOBAXfaceRemoveCallback(&twice), XOBA_STATUS_OK);
    EXPECT_EQ(xoba->XOBAXfaceRemoveCallback(&never), XOBA_STATUS_OK);
    EXPECT_EQ(xoba->XOBAXfaceRemoveCallback(nullptr), XOBA_STATUS_IllegalArgument);
    ASSERT_EQ(xoba->XOBAMemWrite(addr(0, 0x11), 1, 1, &byte, &n, 0), XOBA_STATUS_OK);
    EXPECT_EQ(twice.refreshes, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(other.refreshes, (std::vector<uint32_t>{1, 1}));
}
