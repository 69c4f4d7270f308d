// Debugger calls that need the host model's state run on the simulation
// thread while the engine is busy; descriptive calls stay on the caller's.
#include "Framework/Runtime/HostTargetFixture.h"

#include <thread>

using namespace pyxtest;
using namespace mdlapi;

namespace {

// A stand-in engine with a simulation thread of its own: every runnable runs
// there, or is refused with the engine's status.
class SimThreadEngine : public pyx::HostTargetEngine {
public:
    void registerControlTarget(pyx::pyx_debug_control_if*, const std::string&) override {}
    void unregisterControlTarget(pyx::pyx_debug_control_if*) override {}
    void broadcastRun() override {}
    bool broadcastStep(pyx::pyx_debug_control_if*, uint32_t) override { return true; }
    void requestStop(pyx::pyx_debug_control_if*) override {}
    void controlTargetHalted(pyx::pyx_debug_control_if*, bool) override {}
    bool simulationRunning() override { return false; }
    XOBAReturn_t reset(uint32_t) override { return XOBA_STATUS_OK; }
    bool mustDefer() override { return std::this_thread::get_id() != simThread && defer; }
    XOBAReturn_t runRunnable(vq::Runnable& runnable) override
    {
        ++runnables;
        if (refuse != XOBA_STATUS_OK)
            return refuse;
        std::thread sim([&] {
            simThread = std::this_thread::get_id();
            runnable.run();
        });
        sim.join();
        return XOBA_STATUS_OK;
    }
    void addSimCallback(pyx::pyx_simcallback_if* cb) override { callbacks.push_back(cb); }
    void removeSimCallback(pyx::pyx_simcallback_if* cb) override { std::erase(callbacks, cb); }

    bool defer = true;
    XOBAReturn_t refuse = XOBA_STATUS_OK;
    int runnables = 0;
    std::thread::id simThread;
    std::vector<pyx::pyx_simcallback_if*> callbacks;
};

// Host interfaces that note the thread of every call.
struct ThreadNotes {
    std::mutex lock;
    std::vector<std::thread::id> threads;
    void note()
    {
        std::lock_guard<std::mutex> g(lock);
        threads.push_back(std::this_thread::get_id());
    }
};

class NotingRegisters : public RecordingRegisters {
public:
    explicit NotingRegisters(ThreadNotes& n) : notes(n) {}
    bool read_register(uint32_t reg, uint8_t value[16]) override
    {
        notes.note();
        return RecordingRegisters::read_register(reg, value);
    }
    ThreadNotes& notes;
};

class NotingMemory : public RecordingMemory {
public:
    explicit NotingMemory(ThreadNotes& n) : notes(n) {}
    bool read_memory(uint32_t space, uint64_t address, uint32_t size, uint8_t* data) override
    {
        notes.note();
        return RecordingMemory::read_memory(space, address, size, data);
    }
    bool write_memory(uint32_t space, uint64_t address, uint32_t size, const uint8_t* data) override
    {
        notes.note();
        return RecordingMemory::write_memory(space, address, size, data);
    }
    ThreadNotes& notes;
};

class NotingControl : public RecordingControl {
public:
    explicit NotingControl(ThreadNotes& n) : notes(n) {}
    bool get_instruction_count(uint64_t& count) override
    {
        notes.note();
        count = 77;
        return true;
    }
    void set_program_bpt(uint32_t, uint64_t) override { notes.note(); }
    ThreadNotes& notes;
};

class NotingParams : public pyx::pyx_debug_params_if {
public:
    explicit NotingParams(ThreadNotes& n) : notes(n) {}
    bool get_parameter(const std::string&, std::string& value) override
    {
        notes.note();
        value = "5";
        return true;
    }
    bool set_parameter(const std::string&, const std::string&) override
    {
        notes.note();
        return true;
    }
    ThreadNotes& notes;
};

class HostTargetDefer : public HostTargetTest {
protected:
    HostTargetDefer() { pyx::setHostTargetEngine(&simEngine); }
    ~HostTargetDefer() override
    {
        target.reset();
        pyx::setHostTargetEngine(nullptr);
    }

    pyx::pyx_xoba_target& build()
    {
        auto& t = make();
        t.set_registers_if(&registers);
        t.set_memory_if(&memory);
        t.set_params_if(&params);
        t.set_control_if(&control);
        t.add_group("Core", "core registers");
        t.add_register("R0", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        t.add_register("PC", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        t.register_is_pc(t.get_curr_register_number());
        t.add_space("mem", "", 8, 0xFFFF, 0, true, false, 0);
        t.add_block("ram", "", 0, 0xFFFF, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        t.add_param("speed", "", pyx::PYX_DEBUG_PARAM_INT, true, 0, 10, 1, nullptr);
        return t;
    }

    // Runs call and answers whether every host call it made ran on the
    // engine's simulation thread (and at least one was made).
    template <class F>
    bool onSimThread(F call)
    {
        notes.threads.clear();
        call();
        if (notes.threads.empty())
            return false;
        for (std::thread::id id : notes.threads)
            if (id != simEngine.simThread || id == std::this_thread::get_id())
                return false;
        return true;
    }

    SimThreadEngine simEngine;
    ThreadNotes notes;
    NotingRegisters registers{notes};
    NotingMemory memory{notes};
    NotingControl control{notes};
    NotingParams params{notes};
};

} // namespace

TEST_F(HostTargetDefer, ModelCallsRunOnTheSimulationThread)
{
    build();
    uint32_t done = 0;
    XOBAReg_t r = regRecord(2);
    uint8_t bytes[4] = {1, 2, 3, 4};
    uint64_t count = 0;
    XOBAParameterValue_t value{};
    value.parameterID = 0;
    XOBABptRequest_t bpt{};
    bpt.type = XOBA_BPT_PROGRAM;
    bpt.enabled = 1;
    bpt.useFormalCondition = true;
    bpt.address = addr(0, 0x10);
    uint32_t bptNumber = 0;

    EXPECT_TRUE(onSimThread([&] { EXPECT_EQ(xoba->XOBARegRead(1, &r, &done, 0), XOBA_STATUS_OK); }));
    EXPECT_TRUE(onSimThread([&] { xoba->XOBAGetPC(); }));
    EXPECT_TRUE(onSimThread([&] { EXPECT_EQ(xoba->XOBAMemWrite(addr(0, 8), 4, 1, bytes, &done, 0), XOBA_STATUS_OK); }));
    EXPECT_TRUE(onSimThread([&] { EXPECT_EQ(xoba->XOBAMemRead(addr(0, 8), 4, 1, bytes, &done, 0), XOBA_STATUS_OK); }));
    EXPECT_TRUE(onSimThread([&] { EXPECT_EQ(xoba->XOBAGetInstructionCount(count), XOBA_STATUS_OK); }));
    EXPECT_EQ(count, 77u);
    EXPECT_TRUE(onSimThread([&] { EXPECT_EQ(xoba->XOBAGetParameterValues(1, &done, &value), XOBA_STATUS_OK); }));
    EXPECT_TRUE(onSimThread([&] { EXPECT_EQ(xoba->XOBABptSet(&bpt, &bptNumber), XOBA_STATUS_OK); }));
    EXPECT_EQ(memory.bytes[9], 2);

    // Descriptive calls need no model state: no runnable.
    const int before = simEngine.runnables;
    XOBARegGroup_t groups[4];
    EXPECT_EQ(xoba->XOBARegGetGroups(0, 4, &done, groups), XOBA_STATUS_OK);
    XOBAMemSpaceInfo_t spaces[2];
    EXPECT_EQ(xoba->XOBAMemGetSpaces(0, 2, &done, spaces), XOBA_STATUS_OK);
    XOBABptRequest_t read{};
    EXPECT_EQ(xoba->XOBABptRead(bptNumber, &read), XOBA_STATUS_OK);
    EXPECT_EQ(simEngine.runnables, before);
}

TEST_F(HostTargetDefer, AnEngineThatCannotRunTheCallAnswersForIt)
{
    build();
    simEngine.refuse = XOBA_STATUS_TargetBusy;
    uint32_t done = 7;
    XOBAReg_t r = regRecord(2);
    uint8_t bytes[4] = {};
    EXPECT_EQ(xoba->XOBARegRead(1, &r, &done, 0), XOBA_STATUS_TargetBusy);
    EXPECT_EQ(xoba->XOBAMemRead(addr(0, 0), 4, 1, bytes, &done, 0), XOBA_STATUS_TargetBusy);
    EXPECT_EQ(xoba->XOBAExecLoadApplication("missing.elf", true, false, nullptr), XOBA_STATUS_TargetBusy);
    EXPECT_TRUE(notes.threads.empty());

    // The call's own status comes back when it ran.
    simEngine.refuse = XOBA_STATUS_OK;
    EXPECT_EQ(xoba->XOBAMemRead(addr(0, 0x10000), 4, 1, bytes, &done, 0), XOBA_STATUS_IllegalArgument);
}

TEST_F(HostTargetDefer, IdleEngineRunsCallsAtOnce)
{
    build();
    simEngine.defer = false;
    uint32_t done = 0;
    XOBAReg_t r = regRecord(2);
    notes.threads.clear();
    EXPECT_EQ(xoba->XOBARegRead(1, &r, &done, 0), XOBA_STATUS_OK);
    EXPECT_EQ(simEngine.runnables, 0);
    ASSERT_EQ(notes.threads.size(), 1u);
    EXPECT_EQ(notes.threads[0], std::this_thread::get_id());
}

TEST_F(HostTargetDefer, TargetIsASimulationCallbackWhileItLives)
{
    build();
    ASSERT_EQ(simEngine.callbacks.size(), 1u);
    RecordingCallback cb;
    char en[16] = {};
    en[XOBA_CB_ModeChange] = 1;
    ASSERT_EQ(xoba->XOBAXfaceAddCallback(&cb, en), XOBA_STATUS_OK);
    simEngine.callbacks[0]->notify_running();
    simEngine.callbacks[0]->notify_stopped();
    EXPECT_EQ(cb.modes, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {0, 0}}));
    target.reset();
    EXPECT_TRUE(simEngine.callbacks.empty());
}
