// Application loading into a host-written debug target: requests wait for
// the end of the host's reset, images land in host memory as objcopy sees them.
#include "Framework/Runtime/HostTargetFixture.h"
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
    // The loader writes in byte units, and each unit is one host call.
    EXPECT_EQ(mem.calls.size(), 200u);
    for (size_t i = 0; i < mem.calls.size(); ++i)
        EXPECT_EQ(mem.calls[i], (RecordingMemory::Call{true, 0, 0x1000 + i, 1})) << i;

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
    // reset_done reports nothing; the loader's reason waits as the error text.
    EXPECT_TRUE(lines("warning").empty());
    EXPECT_TRUE(lines("error").empty());
    EXPECT_NE(lastError().find("bad.elf"), std::string::npos);

    EXPECT_EQ(load(dir / "bad.elf"), XOBA_STATUS_GeneralError);
    EXPECT_NE(lastError().find("bad.elf"), std::string::npos);
    // Nothing was left pending: a good image loads on its own.
    ASSERT_EQ(load(dir / "app.elf"), XOBA_STATUS_OK);
    EXPECT_TRUE(loaded());
}

namespace {

// The target's implementation itself, to see its list of loaded images.
class LoadOrder : public AppLoading {
protected:
    void SetUp() override
    {
        AppLoading::SetUp();
        std::vector<uint8_t> data(16, 0x3C);
        std::ofstream(dir / "data.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 16);
        auto r = runCommand("cd " + pyxtest::shellQuote(dir.string()) +
                                " && objcopy -I binary -O elf32-little --change-section-address .data=0x2000"
                                " --set-start 0x2004 data.bin data.elf",
                            true);
        ASSERT_EQ(r.status, 0) << r.output;
        impl = std::make_unique<pyx::PyxXOBATargetImpl>("ToyCore", "sys.impl", "Core", "1.0");
        impl->setRegistersIf(&regs);
        impl->setMemoryIf(&mem);
        impl->addSpace("code", "", 8, 0xFFFF, 0, true, false, 1);
        impl->addBlock("ram", "", 0x0, 0xFFFF, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        impl->addSpace("data", "", 8, 0xFFFF, 0, false, false, 1);
        impl->addBlock("ram", "", 0x0, 0xFFFF, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        implPc = impl->addRegister("PC", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        impl->registerIsPc(implPc);
        impl->setControlIf(&control);
    }
    void TearDown() override
    {
        impl.reset();
        AppLoading::TearDown();
    }
    XOBAReturn_t implLoad(const std::string& name)
    {
        return impl->xoba()->XOBAExecLoadApplication((dir / name).c_str(), true, false, nullptr);
    }
    std::string implError()
    {
        char text[1024];
        uint32_t length = 0;
        impl->xoba()->XOBAXfaceGetError(sizeof text, &length, text);
        return text;
    }
    std::vector<uint64_t> writtenAddresses()
    {
        std::vector<uint64_t> out;
        for (const auto& c : mem.calls)
            if (c.write)
                out.push_back(c.address);
        return out;
    }
    std::string path(const std::string& name) { return (dir / name).string(); }

    std::unique_ptr<pyx::PyxXOBATargetImpl> impl;
    uint32_t implPc = 0;
};

} // namespace

TEST_F(LoadOrder, PendingImagesLoadInRequestOrderIntoTheSpaceNamedAtResetDone)
{
    control.pcSpace = 0;
    ASSERT_EQ(implLoad("data.elf"), XOBA_STATUS_OK);
    ASSERT_EQ(implLoad("app.elf"), XOBA_STATUS_OK);
    EXPECT_TRUE(mem.calls.empty());
    control.pcSpace = 1; // asked when the images are loaded, not when requested
    impl->resetDone();
    std::vector<uint64_t> want;
    for (uint64_t a = 0x2000; a < 0x2010; ++a)
        want.push_back(a);
    for (uint64_t a = 0x1000; a < 0x1000 + 200; ++a)
        want.push_back(a);
    EXPECT_EQ(writtenAddresses(), want);
    for (const auto& c : mem.calls)
        EXPECT_EQ(c.space, 1u);
    EXPECT_EQ(impl->loadedApplications(), (std::vector<std::string>{path("data.elf"), path("app.elf")}));
    EXPECT_EQ(regs.get(implPc), 0x1008u); // the last image's start address
}

TEST_F(LoadOrder, AFailedImageKeepsTheWriteErrorTextAndOnlyTheOthersAreLoaded)
{
    control.pcSpace = 0;
    mem.failAt = {0x2005};
    // Triggered by reset_done: nothing reported, the memory call's text stays.
    ASSERT_EQ(implLoad("data.elf"), XOBA_STATUS_OK);
    ASSERT_EQ(implLoad("app.elf"), XOBA_STATUS_OK);
    report.clear();
    impl->resetDone();
    EXPECT_TRUE(lines("warning").empty());
    EXPECT_TRUE(lines("error").empty());
    EXPECT_EQ(impl->loadedApplications(), std::vector<std::string>{path("app.elf")});
    EXPECT_EQ(implError(), "memory {0, 0x2005}: write error");
    EXPECT_TRUE(loaded()); // the other image arrived whole

    // Triggered by a request: its status tells, the text is the write's again.
    ASSERT_EQ(impl->xoba()->XOBAExecUnloadApplication(path("app.elf").c_str()), XOBA_STATUS_OK);
    EXPECT_TRUE(impl->loadedApplications().empty());
    EXPECT_EQ(implLoad("data.elf"), XOBA_STATUS_GeneralError);
    EXPECT_EQ(implError(), "memory {0, 0x2005}: write error");
    EXPECT_TRUE(impl->loadedApplications().empty());
    mem.failAt.clear();
    EXPECT_EQ(implLoad("data.elf"), XOBA_STATUS_OK);
    EXPECT_EQ(impl->loadedApplications(), std::vector<std::string>{path("data.elf")});
}
