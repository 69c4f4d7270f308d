// Application loading into a host-written debug target: requests wait for
// the end of the host's reset, images land in host memory as objcopy sees them.
#include "Framework/target/HostTargetFixture.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "support/RunCommand.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace pyxtest;
using namespace mdlapi;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AppLoading : public HostTargetTest {
protected:
    void SetUp() override
    {
        std::string tmpl = std::string(PYX_TEST_BINARY_DIR) + "/pyxhostload-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        std::vector<uint8_t> code;
        for (int i = 0; i < 200; ++i)
            code.push_back(static_cast<uint8_t>(i * 13 + 1));
        std::ofstream(dir / "code.bin", std::ios::binary).write(reinterpret_cast<const char*>(code.data()), 200);
        auto r = runCommand("cd " + pyxtest::shellQuote(dir.string()) +
                                " && objcopy -I binary -O elf32-little --change-section-address .data=0x1000"
                                " --rename-section .data=.text,alloc,load,contents,code --set-start 0x1008"
                                " code.bin app.elf && objcopy -I elf32-little -O binary app.elf app.bin",
                            true);
        ASSERT_EQ(r.status, 0) << r.output;
        std::ofstream(dir / "bad.elf") << "\x7f"
                                          "ELF but not really";

        pyx::setHostTargetEngine(&runEngine);
        auto& t = make();
        t.set_registers_if(&regs);
        t.set_memory_if(&mem);
        t.add_space("code", "", 8, 0xFFFF, 0, true, false, 1);
        t.add_block("ram", "", 0x0, 0xFFFF, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        control.pcSpace = 0;
        pc = t.add_register("PC", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        t.register_is_pc(pc);
    }
    void TearDown() override
    {
        target.reset();
        pyx::setHostTargetEngine(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    bool loaded()
    {
        auto flat = readBytes(dir / "app.bin");
        return std::equal(flat.begin(), flat.end(), mem.bytes.begin() + 0x1000);
    }
    XOBAReturn_t load(const fs::path& p) { return xoba->XOBAExecLoadApplication(p.c_str(), true, false, nullptr); }

    class Engine : public pyx::HostTargetEngine {
    public:
        void registerControlTarget(pyx::pyx_debug_control_if*, const std::string&) override {}
        void unregisterControlTarget(pyx::pyx_debug_control_if*) override {}
        void broadcastRun() override {}
        bool broadcastStep(pyx::pyx_debug_control_if*, uint32_t) override { return true; }
        void requestStop(pyx::pyx_debug_control_if*) override {}
        void controlTargetHalted(pyx::pyx_debug_control_if*, bool) override {}
        bool simulationRunning() override { return running; }
        XOBAReturn_t reset(uint32_t) override { return XOBA_STATUS_OK; }
        bool running = false;
    } runEngine;
    fs::path dir;
    RecordingRegisters regs;
    RecordingMemory mem;
    RecordingControl control;
    uint32_t pc = 0;
};

} // namespace

TEST_F(AppLoading, RequestsBeforeResetDoneWaitThenLoad)
{
    EXPECT_EQ(load(dir / "app.elf"), XOBA_STATUS_CmdNotSupported); // no control interface yet
    target->set_control_if(&control);
    EXPECT_EQ(xoba->XOBAExecLoadApplication(nullptr, true, false, nullptr), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(xoba->XOBAExecLoadApplication("x", true, false, ""), XOBA_STATUS_ArgNotSupported);
    runEngine.running = true;
    EXPECT_EQ(load(dir / "app.elf"), XOBA_STATUS_TargetBusy);
    runEngine.running = false;

    ASSERT_EQ(load(dir / "app.elf"), XOBA_STATUS_OK);
    EXPECT_FALSE(loaded());
    EXPECT_TRUE(mem.calls.empty());
    EXPECT_EQ(report.traces(pyx::PYX_ID_LOAD_APPLICATION),
              std::vector<std::string>{"sys.core: app loading will start after reset_done notification"});
    target->reset_done();
    EXPECT_TRUE(loaded());
    EXPECT_EQ(regs.get(pc), 0x1008u);
    // Image bytes go to the host in runs, not byte by byte.
    EXPECT_LT(mem.calls.size(), 10u);

    // After the reset: at once.
    std::fill(mem.bytes.begin(), mem.bytes.end(), 0);
    ASSERT_EQ(load(dir / "app.elf"), XOBA_STATUS_OK);
    EXPECT_TRUE(loaded());
    EXPECT_EQ(xoba->XOBAExecUnloadApplication((dir / "app.elf").c_str()), XOBA_STATUS_OK);
    EXPECT_EQ(xoba->XOBAExecUnloadApplication(nullptr), XOBA_STATUS_IllegalArgument);
    char names[64], params[64];
    uint32_t n = 0;
    EXPECT_EQ(xoba->XOBAExecGetLoadedApplications(0, 1, &n, names, 64, params, 64), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(xoba->XOBAExecGetLoadedApplications(0, 1, nullptr, names, 64, params, 64), XOBA_STATUS_IllegalArgument);
}

TEST_F(AppLoading, ResetDropsPendingRequests)
{
    target->set_control_if(&control);
    ASSERT_EQ(load(dir / "app.elf"), XOBA_STATUS_OK);
    ASSERT_EQ(xoba->XOBAExecReset(0), XOBA_STATUS_OK);
    target->reset_done();
    EXPECT_FALSE(loaded());
    EXPECT_TRUE(mem.calls.empty());
}

TEST_F(AppLoading, ACorruptImageAnswersGeneralErrorAndLeavesNothingPending)
{
    target->set_control_if(&control);
    ASSERT_EQ(load(dir / "bad.elf"), XOBA_STATUS_OK); // deferred
    report.clear();
    target->reset_done();
    ASSERT_EQ(lines("warning").size(), 1u);
    EXPECT_NE(lines("warning")[0].find("bad.elf"), std::string::npos);

    EXPECT_EQ(load(dir / "bad.elf"), XOBA_STATUS_GeneralError);
    EXPECT_NE(lastError().find("bad.elf"), std::string::npos);
    // Nothing was left pending: a good image loads on its own.
    ASSERT_EQ(load(dir / "app.elf"), XOBA_STATUS_OK);
    EXPECT_TRUE(loaded());
}
