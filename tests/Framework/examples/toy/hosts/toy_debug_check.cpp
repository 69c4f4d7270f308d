// The sample core's own debug interface on the real kernel, driven from a
// debugger thread the way a debugger drives it. One scenario per run:
//   toy_debug_check breakpoint|step|stepstop|memory|watch PROGRAM
// Prints "MISMATCH: ..." for each failed check, JSON lines with what was
// seen, and "checks passed" when every check held.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "../../../Engine/hosts/host_checks.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"
#include "tests/support/QuietXOBACallback.h"

#include <systemc>
#include <tlm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace sc_core;

namespace {

using namespace hostcheck;

// Plain pointer read by the debugger thread. sc_main sets it before that thread starts and joins
// the thread before the control object goes out of scope, so it needs no lock.
pyxsc::SystemCSimControl* g_control = nullptr;
pyx::SimulationEngine* engine() { return pyx::SimulationEngine::instance(); }

// The debugger's callback object: the mode changes it was sent.
class Recorder : public pyxtest::QuietXOBACallback {
public:
    // Appends under the lock because the scenario thread polls the list through count and bptIds
    // while callbacks may still be arriving.
    void modeChange(uint32_t mode, uint32_t bpt) override
    {
        std::lock_guard<std::mutex> l(lock);
        modes.emplace_back(mode, bpt);
    }

    // Counts from the start of the run, as the list is not cleared. To wait for a new event, take
    // the count first and then wait for a larger one.
    size_t count(uint32_t mode)
    {
        std::lock_guard<std::mutex> l(lock);
        size_t n = 0;
        for (auto& m : modes)
            n += m.first == mode;
        return n;
    }
    // Returns a copy in arrival order. Comparing it with a one-element vector therefore checks two
    // things at once: that there was a single hit and that it carried the expected id.
    std::vector<uint32_t> bptIds()
    {
        std::lock_guard<std::mutex> l(lock);
        std::vector<uint32_t> out;
        for (auto& m : modes)
            if (m.first == mdlapi::XOBA_EXECMODE_Bpt)
                out.push_back(m.second);
        return out;
    }

private:
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> modes;
};

// Registers with core0 once the platform exists; the breakpoint scenario
// sets its breakpoint there too, before the simulation runs.
struct Attach : sc_module {
    // Keeps references to top and rec, so both must outlive this module; sc_main declares them
    // first. The mode string is copied.
    Attach(sc_module_name n, toy::ToyTop& top, Recorder& rec, const std::string& mode)
        : sc_module(n), top(top), rec(rec), mode(mode)
    {}
    void end_of_elaboration() override
    {
        pyx::ExportedVirtualSubsystem* evs = top.get_subsystem();
        auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
        expect(platform != nullptr, "platform instantiated");
        if (!platform)
            return;
        core = platform->cores().at(0);
        char all[16];
        std::memset(all, 1, sizeof all);
        expect(core->xoba().XOBAXfaceAddCallback(&rec, all) == mdlapi::XOBA_STATUS_OK, "callback added");
        // An attached debugger: a stop suspends the simulation, it does not end it.
        engine()->SelectSimulation(0, nullptr, nullptr, nullptr);
        if (mode == "breakpoint") {
            // Value-initialised so that the fields not set here are zero. The id written to the
            // breakpoint member is what the scenario later compares with the ids the Recorder
            // collected.
            mdlapi::XOBABptRequest_t b{};
            b.type = mdlapi::XOBA_BPT_PROGRAM;
            b.enabled = 1;
            b.address.location.address = 4; // the HALT of exit.elf
            expect(core->xoba().XOBABptSet(&b, &breakpoint) == mdlapi::XOBA_STATUS_OK, "breakpoint set");
        }
        if (mode == "watch") {
            // watch.elf stores 1 and 2 at 0x8010 and 3 at 0x8014: the
            // enabled write watch on 0x8014 hits once, the disabled one on
            // 0x8010 never
            mdlapi::XOBABptRequest_t w{};
            w.type = mdlapi::XOBA_BPT_MEMORY;
            w.triggerType = mdlapi::XOBA_BPT_TRIGGER_ON_WRITE;
            w.sizeOfAddressRange = 4;
            w.enabled = 1;
            w.address.location.address = 0x8014;
            expect(core->xoba().XOBABptSet(&w, &breakpoint) == mdlapi::XOBA_STATUS_OK, "watch set");
            // The same request is sent again with only the enable flag and the address changed.
            // Its id goes to a local, because the final check accepts nothing but the first
            // watch's id.
            w.enabled = 0;
            w.address.location.address = 0x8010;
            uint32_t off = 0;
            expect(core->xoba().XOBABptSet(&w, &off) == mdlapi::XOBA_STATUS_OK, "disabled watch set");
        }
    }
    // SystemC calls this after end_of_elaboration, so core and breakpoint are already written when
    // the flag turns true. The atomic store publishes them to the debugger thread, which must wait
    // for the flag before it touches either.
    void start_of_simulation() override { attached = true; }
    toy::ToyTop& top;
    Recorder& rec;
    std::string mode;
    toy::ToyCore* core = nullptr;
    uint32_t breakpoint = 0;
    std::atomic<bool> attached{false};
};

// Ends the whole run, unlike XOBAExecStop, which only suspends it. The request is posted to the
// simulation thread instead of being made on the debugger thread, and it lets runSimulation return
// in sc_main.
void endFromDebugger()
{
    engine()->runOnSimulationThread([] { engine()->requestStop(); });
}

uint64_t instructionCount(mdlapi::XOBA& x)
{
    uint64_t n = 0;
    expect(x.XOBAGetInstructionCount(n) == mdlapi::XOBA_STATUS_OK, "instruction count");
    return n;
}

// Tells only that the simulation is not running now, not why. The scenarios therefore pair it with
// a recorded mode change or an instruction count.
bool stopped() { return !g_control->simulation_running(); }
// Set once the simulation has returned to sc_main.
std::atomic<bool> g_runReturned{false};

// Asks for four units of one byte, so a full read reports n == 4. The bytes are copied straight
// into v and so take the host's byte order. A failed read is recorded as a mismatch and v is still
// returned.
uint32_t readWord(mdlapi::XOBA& x, uint64_t address)
{
    uint32_t v = 0;
    uint32_t n = 0;
    const mdlapi::XOBAReturn_t r = x.XOBAMemRead({0, {0, address}}, 4, 1, reinterpret_cast<uint8_t*>(&v), &n, 0);
    expect(r == mdlapi::XOBA_STATUS_OK && n == 4, "word read");
    return v;
}

// Does not call endFromDebugger: after the continue, the run has to end by itself once the core
// halts, or sc_main would stay in runSimulation.
void scenarioWatch(Attach& at)
{
    mdlapi::XOBA& x = at.core->xoba();
    expect(eventually([&] { return at.rec.count(mdlapi::XOBA_EXECMODE_Bpt) > 0; }), "Bpt mode change arrived");
    // The mode change can be recorded before the simulation has come to rest, so both are awaited
    // before the PC, memory and count are read.
    expect(eventually(stopped), "simulation stopped at the watch");
    const uint64_t pc = x.XOBAGetPC();
    const uint32_t value = readWord(x, 0x8014);
    std::printf("{\"watch_id\": %u, \"pc\": %llu, \"value\": %u, \"count\": %llu}\n", at.breakpoint,
                static_cast<unsigned long long>(pc), value, static_cast<unsigned long long>(instructionCount(x)));
    expect(value == 3, "the store is done when the watch stops the core");
    expect(!at.core->halted(), "HALT not executed yet");
    expect(x.XOBAExecContinue() == mdlapi::XOBA_STATUS_OK, "continue answers OK");
    expect(eventually([&] { return at.core->halted(); }), "core halts after the run");
    // Checked only after the HALT, when all the stores have run. A hit from the disabled watch, or
    // a second one from the enabled watch, would be in the list by now.
    expect(at.rec.bptIds() == std::vector<uint32_t>{at.breakpoint}, "exactly one Bpt, with the watch's id");
}

// Unlike the watch, which stops after its store, the breakpoint must hold the core before the
// instruction at its address: the PC still reads 4 and the core has not halted.
void scenarioBreakpoint(Attach& at)
{
    mdlapi::XOBA& x = at.core->xoba();
    expect(eventually([&] { return at.rec.count(mdlapi::XOBA_EXECMODE_Bpt) > 0; }), "Bpt mode change arrived");
    expect(eventually(stopped), "simulation stopped at the breakpoint");
    mdlapi::XOBAReg_t pc{};
    pc.regNumber = toy::ToyXOBA::kPC;
    uint32_t n = 0;
    expect(x.XOBARegRead(1, &pc, &n, 0) == mdlapi::XOBA_STATUS_OK && n == 1, "PC read while stopped");
    uint64_t at4 = 0;
    // The register value arrives as raw bytes; copying eight of them into an integer avoids an
    // unaligned or aliasing access.
    std::memcpy(&at4, pc.bytes, 8);
    std::printf("{\"bpt_id\": %u, \"pc\": %llu, \"count\": %llu}\n", at.breakpoint,
                static_cast<unsigned long long>(at4), static_cast<unsigned long long>(instructionCount(x)));
    expect(at4 == 4, "held before the HALT");
    expect(!at.core->halted(), "HALT not executed yet");
    expect(x.XOBAExecContinue() == mdlapi::XOBA_STATUS_OK, "continue answers OK");
    expect(eventually([&] { return at.core->halted(); }), "core halts after the run");
    expect(at.rec.bptIds() == std::vector<uint32_t>{at.breakpoint}, "exactly one Bpt, with the breakpoint's id");
}

void scenarioStep(Attach& at)
{
    mdlapi::XOBA& x = at.core->xoba();
    expect(eventually([&] { return g_control->simulation_running(); }), "running");
    // Waiting for more than 1000 instructions shows that the core is really executing, so the stop
    // below interrupts a moving program. The program given must run longer than that.
    expect(eventually([&] { return instructionCount(x) > 1000; }), "core executes");
    expect(x.XOBAExecStop() == mdlapi::XOBA_STATUS_OK, "stop answers OK");
    expect(eventually([&] { return at.rec.count(mdlapi::XOBA_EXECMODE_Stop) >= 1 && stopped(); }), "stopped");
    const uint64_t first = instructionCount(x);
    for (int i = 1; i <= 3; ++i) {
        // Taken before the step. The simulation is already stopped here, so stopped() alone would
        // be true at once; only a Stop count above this one proves that the step ran and ended.
        const size_t stops = at.rec.count(mdlapi::XOBA_EXECMODE_Stop);
        const uint64_t pcBefore = x.XOBAGetPC();
        const mdlapi::XOBAReturn_t r = x.XOBAExecSingleStep(1, 0, 0);
        expect(r == mdlapi::XOBA_STATUS_OK, "step " + std::to_string(i) + " answers " + std::to_string(r));
        expect(eventually([&] { return at.rec.count(mdlapi::XOBA_EXECMODE_Stop) > stops && stopped(); }),
               "step " + std::to_string(i) + " ends with a stop");
        const uint64_t now = instructionCount(x);
        std::printf("{\"step\": %d, \"pc_before\": %llu, \"count\": %llu}\n", i,
                    static_cast<unsigned long long>(pcBefore), static_cast<unsigned long long>(now));
        // Measured from the count at the first stop, so errors add up instead of hiding. With
        // first at 1500, the count must be 1502 after step 2.
        expect(now == first + static_cast<uint64_t>(i), "step " + std::to_string(i) + " did one instruction");
    }
    endFromDebugger();
}

// Rounds of a step followed at once by a stop, from the same debugger or
// from a second one at the same moment. Once both are answered: the
// simulation comes to a stop with the mode Stop, nothing runs after that,
// and the next step is accepted and does exactly one instruction.
void scenarioStepStop(Attach& at)
{
    mdlapi::XOBA& x = at.core->xoba();
    expect(eventually([&] { return g_control->simulation_running(); }), "running");
    expect(eventually([&] { return instructionCount(x) > 1000; }), "core executes");
    expect(x.XOBAExecStop() == mdlapi::XOBA_STATUS_OK, "stop answers OK");
    expect(eventually([&] { return at.rec.count(mdlapi::XOBA_EXECMODE_Stop) >= 1 && stopped(); }), "stopped");
    constexpr int kRounds = 120;
    // Handshake with the second thread: this thread stores the round number in armed, and the
    // other stores it in answered once its stop has returned. Both start at -1, which matches the
    // helper's initial seen value, so it idles until the first armed round.
    std::atomic<int> armed{-1}, answered{-1};
    std::atomic<bool> quit{false};
    std::thread other([&] {
        for (int seen = -1; !quit.load();) {
            const int round = armed.load();
            if (round == seen) {
                std::this_thread::yield();
                continue;
            }
            // Remembering the round limits the helper to one stop for each armed round.
            seen = round;
            expect(x.XOBAExecStop() == mdlapi::XOBA_STATUS_OK, "the other debugger's stop answers OK");
            answered = round;
        }
    });
    int refused = 0, late = 0, notOne = 0, notStop = 0;
    for (int round = 0; round < kRounds && refused == 0; ++round) {
        // Even rounds send the stop from this thread right after the step; odd rounds arm the
        // helper just before the step, so that the two calls overlap.
        const bool fromOther = round % 2 == 1;
        const uint64_t start = instructionCount(x);
        if (fromOther)
            armed = round;
        const mdlapi::XOBAReturn_t s = x.XOBAExecSingleStep(1, 0, 0);
        if (s != mdlapi::XOBA_STATUS_OK) {
            ++refused;
            std::printf("{\"round\": %d, \"step\": %u}\n", round, s);
        }
        if (!fromOther)
            expect(x.XOBAExecStop() == mdlapi::XOBA_STATUS_OK, "stop answers OK");
        else
            expect(eventually([&] { return answered.load() == round; }), "the other debugger's stop returned");
        expect(eventually(stopped), "stopped after the stop");
        uint64_t before = instructionCount(x);
        if (fromOther) {
            // The two calls are concurrent: the step may come after the
            // stop, and then runs its one instruction and stops by itself.
            expect(eventually([&] {
                       // Settled means stopped, with the same count 20 ms apart. Sampling once
                       // could catch the moment between the stop and a step that is still to run.
                       const uint64_t n = instructionCount(x);
                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                       return stopped() && instructionCount(x) == n;
                   }),
                   "settled");
            before = instructionCount(x);
            // The step may or may not have run, so with start at 1500 both 1500 and 1501 are
            // accepted, while 1502 counts as late.
            if (before > start + 1)
                ++late;
        } else {
            // Here the step came first and the stop has been answered, so nothing may still be
            // pending. The short wait gives a leftover step time to show itself as a changed
            // count.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (instructionCount(x) != before || !stopped())
                ++late;
        }
        // Asked only once the round has settled: the other debugger's stop
        // may come before the step, which then runs and stops by itself.
        uint32_t mode = 9;
        if (x.XOBAExecGetMode(&mode) != mdlapi::XOBA_STATUS_OK || mode != mdlapi::XOBA_EXECMODE_Stop)
            ++notStop;
        // the next step is accepted, does one instruction and ends with a stop
        const size_t stops = at.rec.count(mdlapi::XOBA_EXECMODE_Stop);
        const mdlapi::XOBAReturn_t next = x.XOBAExecSingleStep(1, 0, 0);
        if (next != mdlapi::XOBA_STATUS_OK) {
            ++refused;
            std::printf("{\"round\": %d, \"next_step\": %u}\n", round, next);
            break;
        }
        // All three must hold together: a new Stop, a resting simulation and exactly one more
        // instruction. If the count overshoots, the condition cannot become true and the round is
        // counted in notOne.
        if (!eventually(
                [&] {
                    return at.rec.count(mdlapi::XOBA_EXECMODE_Stop) > stops && stopped() &&
                        instructionCount(x) == before + 1;
                },
                5000)) {
            ++notOne;
            std::printf("{\"round\": %d, \"count_before\": %llu, \"count\": %llu}\n", round,
                        static_cast<unsigned long long>(before), static_cast<unsigned long long>(instructionCount(x)));
            // The result is ignored on purpose; this only lets the simulation come to rest before
            // the next round takes its starting count.
            eventually(stopped);
        }
    }
    // Reached after the break as well, so the helper is told to quit and joined on both ways out
    // of the loop. It uses locals of this function and must not outlive them.
    quit = true;
    other.join();
    std::printf("{\"refused\": %d, \"late\": %d, \"not_one\": %d, \"not_stop\": %d}\n", refused, late, notOne, notStop);
    expect(refused == 0, "no step refused after an answered stop");
    expect(late == 0, "nothing runs after an answered stop");
    expect(notOne == 0, "each checked step does one instruction");
    expect(notStop == 0, "the mode is Stop once the stop is answered and the simulation stopped");
    endFromDebugger();
}

// A debugger thread's memory reads through the full interface and the SXOBA
// view. Running, the engine's marshalling runs each read on the simulation
// thread between quanta: the data. Stopped: the data at once. Once the run
// has ended nothing runs deferred work any more: TargetBusy.
void scenarioMemory(Attach& at)
{
    mdlapi::XOBA& x = at.core->xoba();
    auto* s = static_cast<mdlapi::XOBA*>(x.ObtainInterface("mdlapi.SXOBA2", 0, nullptr));
    expect(s != nullptr, "SXOBA view");
    if (!s) {
        // The run must be ended even on this early return, otherwise sc_main would not get past
        // runSimulation to join this thread.
        endFromDebugger();
        return;
    }
    // the image's first words, as the interpreter ran them
    const uint8_t want[8] = {0x01, 0x00, 0x11, 0x01, 0xFF, 0xFF, 0xFF, 0x02};
    expect(eventually([&] { return g_control->simulation_running(); }), "running");
    // The state is a label for the output, except that "ended" switches the expectation from eight
    // units of data to TargetBusy with none.
    auto check = [&](mdlapi::XOBA& via, const char* name, const char* state) {
        uint8_t got[8] = {};
        uint32_t n = 0;
        const mdlapi::XOBAReturn_t r = via.XOBAMemRead({0, {0, 0}}, 8, 1, got, &n, 0);
        std::printf("{\"via\": \"%s\", \"state\": \"%s\", \"status\": %u, \"units\": %u}\n", name, state, r, n);
        if (std::strcmp(state, "ended") == 0) {
            expect(r == mdlapi::XOBA_STATUS_TargetBusy && n == 0, std::string(name) + " ended: busy, no units");
            return r;
        }
        expect(r == mdlapi::XOBA_STATUS_OK && n == 8, std::string(name) + " " + state + ": all units");
        expect(std::memcmp(got, want, 8) == 0, std::string(name) + " " + state + ": the image bytes");
        return r;
    };
    for (int i = 0; i < 20; ++i) {
        check(x, "xoba", "running");
        check(*s, "sxoba", "running");
    }
    // The reads must not have suspended the simulation as a side effect.
    expect(g_control->simulation_running(), "still running after the reads");
    expect(x.XOBAExecStop() == mdlapi::XOBA_STATUS_OK, "stop answers OK");
    expect(eventually([&] { return at.rec.count(mdlapi::XOBA_EXECMODE_Stop) >= 1 && stopped(); }), "stopped");
    expect(check(x, "xoba", "stopped") == mdlapi::XOBA_STATUS_OK, "xoba stopped: data");
    expect(check(*s, "sxoba", "stopped") == mdlapi::XOBA_STATUS_OK, "sxoba stopped: data");
    endFromDebugger();
    // Ending the run is only a request, so the reads below wait until runSimulation has returned;
    // an earlier one could still be served. The core still exists then, because sc_main joins this
    // thread before its locals are destroyed.
    expect(eventually([] { return g_runReturned.load(); }), "run returned");
    check(x, "xoba", "ended");
    check(*s, "sxoba", "ended");
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    const std::string program = argv[2];

    pyxsc::SystemCSimControl control;
    g_control = &control;
    pyx::pyx_initialize("toy_debug_check", &control);
    // Sets how far a core may run ahead before it synchronises. The memory scenario relies on
    // these boundaries, since reads made while running are served between quanta.
    tlm::tlm_global_quantum::instance().set(sc_time(10, SC_US));
    toy::ToyFactory factory(program, 1);
    toy::ToyTop top("module0", "top", &factory);
    Recorder rec;
    Attach at("attach", top, rec, mode);

    // The scenario needs a thread of its own because runSimulation occupies this one. It captures
    // locals by reference, which holds because of the join below.
    std::thread debugger([&] {
        if (!eventually([&] { return at.attached.load(); })) {
            expect(false, "simulation started");
            endFromDebugger();
            return;
        }
        if (mode == "breakpoint")
            scenarioBreakpoint(at);
        else if (mode == "step")
            scenarioStep(at);
        else if (mode == "stepstop")
            scenarioStepStop(at);
        else if (mode == "memory")
            scenarioMemory(at);
        else if (mode == "watch")
            scenarioWatch(at);
        else
            endFromDebugger();
    });
    control.runSimulation();
    // Must be set before the join: the memory scenario waits for this flag on the debugger thread,
    // and joining first would leave each thread waiting for the other.
    g_runReturned = true;
    debugger.join();
    // The core is null if the platform was not found. Its state and the failure total are read
    // after the join, when the debugger thread can no longer change them.
    if (at.core)
        std::printf("{\"exit_code\": %u, \"halted\": %d}\n", at.core->exitCode(), at.core->halted() ? 1 : 0);
    std::printf("%s\n", failures == 0 ? "checks passed" : "checks failed");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
