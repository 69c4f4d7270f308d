// Several debugger threads on the real engine and kernel: each calls a
// seeded mix of the XOBA calls (breakpoints, registers, memory, error texts,
// run control, callbacks, releases) on the sample core and on a host-written
// target while the simulation runs; a host thread sets the run limits and
// the simulation parameters meanwhile; at the end a debugger's release with
// shutdown ends the run.
//   xoba_threads_check SEED PROGRAM
// Prints "MISMATCH: ..." for each failed check and "checks passed" when every
// check held. Run under the thread sanitizer, any unguarded access ends it.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/pyx/XOBAFactory.h"
#include "examples/systemc/SystemCSimControl.h"
#include "../../Engine/hosts/host_checks.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"
#include "examples/toysc/ToySC.h"
#include "interfaces/xoba/XOBA.h"
#include "tests/support/QuietXOBACallback.h"

#include <systemc>
#include <tlm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace sc_core;
using namespace hostcheck;

namespace {

pyx::SimulationEngine* engine() { return pyx::SimulationEngine::instance(); }

constexpr int kDebuggers = 4;
constexpr int kCallsPerDebugger = 2000;
// A scratch area that neither program touches, in the RAM of both targets.
constexpr uint64_t kScratch = 0xF000;

// The host's simulation control, recording where the run is ended: model
// code (the host's end request among it) runs on the simulation thread.
class Host : public pyxsc::SystemCSimControl {
public:
    bool end_simulation() override
    {
        if (std::this_thread::get_id() != simulationThread)
            ++foreignEnds;
        return SystemCSimControl::end_simulation();
    }
    std::thread::id simulationThread = std::this_thread::get_id();
    std::atomic<int> foreignEnds{0};
};

class Counting : public pyxtest::QuietXOBACallback {
public:
    void modeChange(uint32_t, uint32_t) override { ++modes; }
    void refresh(uint32_t) override { ++refreshes; }
    std::atomic<int> modes{0}, refreshes{0};
};

// Finds the sample core once the platform exists.
struct Attach : sc_module {
    Attach(sc_module_name n, toy::ToyTop& t) : sc_module(n), top(t) {}
    void end_of_elaboration() override
    {
        pyx::ExportedVirtualSubsystem* evs = top.get_subsystem();
        auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
        expect(platform != nullptr && !platform->cores().empty(), "platform instantiated");
        if (platform && !platform->cores().empty())
            core = &platform->cores().front()->xoba();
    }
    toy::ToyTop& top;
    std::atomic<mdlapi::XOBA*> core{nullptr};
};

// An error text of the sample core's debug base read whole: one of the texts
// the calls below make it report, never a piece or a mix of two.
bool wholeCoreText(const std::string& text)
{
    static const std::regex known(
        "Error in XOBA: (XOBABptSet\\(\\): Both pointer arguments 'request' and 'breakpoint_id' must not be 0\\.\n"
        "|XOBABptGetList\\(\\): pointer '(actualNumOfBpts|breakpoints)' must not be zero\\."
        "|XOBABptConfigure\\(\\): No breakpoint with id=[0-9]+ found\\."
        "|XOBABptSet\\(\\): Breakpoint for invalid address requested\\."
        "|Breakpoint::GetCurrentValue: Could not read (memory|register) value)");
    return std::regex_match(text, known);
}

// A host-written target's text: printable, as it was reported.
bool wholeHostText(const std::string& text)
{
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 && ch != '\n')
            return false;
    return true;
}

bool oneOf(mdlapi::XOBAReturn_t r, std::initializer_list<mdlapi::XOBAReturn_t> allowed)
{
    for (mdlapi::XOBAReturn_t a : allowed)
        if (r == a)
            return true;
    return false;
}

using namespace mdlapi;

// One debugger: kCallsPerDebugger calls drawn from the seed, each on one of
// the two targets.
std::atomic<int> okCalls{0}, busyCalls{0}, otherCalls{0};

void debugger(unsigned seed, int index, mdlapi::XOBA* core, mdlapi::XOBA* host, std::atomic<int>& calls)
{
    std::mt19937 random(seed * 131u + static_cast<unsigned>(index));
    Counting callback;
    bool added[2] = {false, false};
    char all[XOBA_CB_EnableCount];
    std::memset(all, 1, sizeof all);
    XOBASimulation* simulation = engine()->SelectSimulation(0, nullptr, nullptr, nullptr);
    expect(simulation != nullptr, "a debugger selects the simulation");
    std::vector<uint32_t> mine;
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int i = 0; i < kCallsPerDebugger; ++i, ++calls) {
        const bool onCore = pick(2) == 0;
        XOBA* x = onCore ? core : host;
        const std::string where = (onCore ? "core" : "host target") + std::string(" call ") + std::to_string(i);
        const uint32_t op = pick(16);
        XOBAReturn_t r = XOBA_STATUS_OK;
        switch (op) {
        case 0: { // a program breakpoint, sometimes at an address no block holds
            XOBABptRequest_t b{};
            b.type = XOBA_BPT_PROGRAM;
            b.enabled = 1;
            b.address.location.address = pick(4) == 0 ? 0xFFFFFFF0ull : pick(2) * 4;
            uint32_t id = 0;
            r = x->XOBABptSet(&b, &id);
            if (r == XOBA_STATUS_OK)
                mine.push_back(id);
            break;
        }
        case 1: // refused on the caller's thread
            r = x->XOBABptSet(nullptr, nullptr);
            expect(r != XOBA_STATUS_OK, where + ": a null breakpoint is refused");
            if (onCore) {
                uint32_t n = 0;
                r = x->XOBABptGetList(0, 1, nullptr, nullptr);
                r = x->XOBABptGetList(0, 0, &n, nullptr);
            }
            break;
        case 2: { // the list, a read, and a configure of an id that may be gone
            XOBABptDescription_t list[8];
            uint32_t n = 0;
            r = x->XOBABptGetList(0, 8, &n, list);
            XOBABptRequest_t read{};
            x->XOBABptRead(pick(2) ? 77777u : (mine.empty() ? 1u : mine.back()), &read);
            x->XOBABptConfigure(pick(2) ? 77777u : (mine.empty() ? 1u : mine.back()),
                                pick(2) ? XOBA_BPT_Enable : XOBA_BPT_Disable);
            break;
        }
        case 3: // a clear, of its own breakpoint or of one that is gone
            if (!mine.empty() && pick(2)) {
                x->XOBABptClear(mine.back());
                mine.pop_back();
            } else {
                x->XOBABptClear(88888u);
            }
            break;
        case 4: { // registers
            XOBAReg_t regs[3]{};
            regs[0].regNumber = 0;
            regs[1].regNumber = 4;
            regs[2].regNumber = pick(12);
            uint32_t n = 0;
            r = x->XOBARegRead(3, regs, &n, 0);
            expect(r != XOBA_STATUS_OK || n <= 3, where + ": registers read");
            XOBAReg_t none{};
            none.regNumber = 100000;
            x->XOBARegWrite(1, &none, &n, 0);
            break;
        }
        case 5: { // memory of the scratch area
            uint8_t bytes[16];
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(random());
            uint32_t n = 0;
            const XOBAAddrComplete_t at{0, {0, kScratch + 16 * pick(8)}};
            if (pick(2))
                r = x->XOBAMemWrite(at, 16, 1, bytes, &n, 0);
            else
                r = x->XOBAMemRead(at, 16, 1, bytes, &n, 0);
            expect(r != XOBA_STATUS_OK || n <= 16, where + ": memory accessed");
            break;
        }
        case 6:
        case 7: { // the error text, read whole
            char text[2048];
            uint32_t n = 0;
            r = x->XOBAXfaceGetError(sizeof text, &n, text);
            expect(r == XOBA_STATUS_OK, where + ": error text read");
            const std::string got(text, strnlen(text, sizeof text));
            if (!got.empty())
                expect(onCore ? wholeCoreText(got) : wholeHostText(got), where + ": a whole error text: " + got);
            break;
        }
        case 8: // stop
            r = x->XOBAExecStop();
            expect(r == XOBA_STATUS_OK, where + ": stop answers " + std::to_string(r));
            break;
        case 9:
        case 10: // continue
            r = x->XOBAExecContinue();
            expect(oneOf(r, {XOBA_STATUS_OK, XOBA_STATUS_TargetBusy}),
                   where + ": continue answers " + std::to_string(r));
            break;
        case 11: { // a step, or the mode
            if (pick(2)) {
                r = x->XOBAExecSingleStep(1, 0, 0);
                expect(oneOf(r, {XOBA_STATUS_OK, XOBA_STATUS_TargetBusy, XOBA_STATUS_CmdNotSupported}),
                       where + ": step answers " + std::to_string(r));
            } else {
                uint32_t mode = 99;
                r = x->XOBAExecGetMode(&mode);
                expect(r == XOBA_STATUS_OK && (mode == XOBA_EXECMODE_Run || mode == XOBA_EXECMODE_Stop),
                       where + ": mode " + std::to_string(mode));
            }
            break;
        }
        case 12: { // callbacks
            const int t = onCore ? 0 : 1;
            if (added[t])
                r = x->XOBAXfaceRemoveCallback(&callback);
            else
                r = x->XOBAXfaceAddCallback(&callback, all);
            expect(r == XOBA_STATUS_OK, where + ": callback added or removed");
            added[t] = !added[t];
            break;
        }
        case 13: { // what a debugger reads on connecting
            XOBATargetFeatures_t f{};
            x->XOBAXfaceGetFeatures(&f);
            uint64_t count = 0;
            x->XOBAGetInstructionCount(count);
            x->XOBAGetPC();
            XOBATargetInfo_t info{};
            x->XOBAGetTargetInfo(&info);
            break;
        }
        case 14: // a reset, refused while running
            r = x->XOBAExecReset(0);
            break;
        case 15: // a release without shutdown, and a new selection
            if (simulation)
                simulation->Release(false);
            simulation = engine()->SelectSimulation(0, nullptr, nullptr, nullptr);
            expect(simulation != nullptr, "a debugger selects the simulation again");
            break;
        }
        ++(r == XOBA_STATUS_OK ? okCalls : r == XOBA_STATUS_TargetBusy ? busyCalls : otherCalls);
    }
    if (added[0])
        core->XOBAXfaceRemoveCallback(&callback);
    if (added[1])
        host->XOBAXfaceRemoveCallback(&callback);
    for (uint32_t id : mine) {
        core->XOBABptClear(id);
        host->XOBABptClear(id);
    }
    if (simulation)
        simulation->Release(false);
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const std::string program = argv[2];
    Host control;
    pyx::pyx_initialize("xoba_threads_check", &control);
    tlm::tlm_global_quantum::instance().set(sc_time(10, SC_US));
    toy::ToyFactory factory(program, 1);
    toy::ToyTop top("module0", "top", &factory);
    toysc::ToySC model("sysc0", "top.sysc0", program);
    Attach attach("attach", top);
    // The limits the limit thread counts down from the start; the host
    // sets them again while it does.
    pyx::pyx_cpulimit(100000.0);
    pyx::pyx_timelimit(100000.0);
    // The host's own selection: a stop suspends the run while debuggers come and go.
    XOBASimulation* held = engine()->SelectSimulation(0, nullptr, nullptr, nullptr);

    // The factory the host sets parameters through, made here (it takes the
    // engine's parameter list when it is made).
    mdlapi::XOBABroker* broker = pyx::CreateXOBABroker(
        "host", [] {}, [] {});
    mdlapi::XOBASimulationFactory* f = nullptr;
    uint32_t n = 0;
    expect(broker && broker->GetSimulationFactories(0, 1, &f, &n) == XOBA_STATUS_OK && n == 1, "a factory");
    std::vector<XOBAParameterInfo_t> infos(4096);
    uint32_t count = 0;
    if (f)
        f->GetParameterInfos(0, static_cast<uint32_t>(infos.size()), infos.data(), &count);
    uint32_t idText = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(infos[i].name, "top.core0.id_text") == 0)
            idText = i;
    expect(idText != 0xFFFFFFFFu, "top.core0.id_text listed");

    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    std::thread hostThread([&] {
        eventually([&] { return control.simulation_running() || finished; }, 60000);
        for (int i = 0; !finished; ++i) {
            pyx::pyx_cpulimit(100000.0 + i % 7);
            pyx::pyx_timelimit(100000.0 + i % 5);
            if (f && idText != 0xFFFFFFFFu && i % 20 == 0) {
                XOBAParameterValue_t values[2] = {};
                values[0].parameterID = idText;
                values[0].dataType = infos[idText].dataType;
                std::snprintf(values[0].stringValue, sizeof values[0].stringValue, "host %d", i);
                values[1].parameterID = 0xFFFFFFFFu;
                f->Instantiate(values, nullptr, nullptr, nullptr);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> debuggers;
    std::atomic<bool> debuggersDone{false};
    std::thread driver([&] {
        expect(eventually([&] { return attach.core.load() != nullptr && control.simulation_running(); }, 60000),
               "the simulation runs");
        mdlapi::XOBA* core = attach.core.load();
        if (core) {
            for (int i = 0; i < kDebuggers; ++i)
                debuggers.emplace_back(debugger, seed, i, core, model.target().get_xoba(), std::ref(calls));
            for (std::thread& t : debuggers)
                t.join();
        }
        debuggersDone = true;
        // The last debugger leaves with shutdown: the run ends, stopped on
        // the simulation thread.
        XOBASimulation* last = engine()->SelectSimulation(0, nullptr, nullptr, nullptr);
        if (last)
            last->Release(true);
    });
    // Every call returns: a run that does not end in time is a failure.
    std::thread watchdog([&] {
        for (int i = 0; i < 240 * 10 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::printf("MISMATCH: not finished after 240 s (%d calls made, debuggers %s)\n", calls.load(),
                        debuggersDone ? "done" : "still calling");
            std::fflush(stdout);
            std::_Exit(1);
        }
    });
    control.runSimulation();
    driver.join();
    finished = true;
    hostThread.join();
    watchdog.join();
    expect(calls.load() == kDebuggers * kCallsPerDebugger, "every call returned: " + std::to_string(calls.load()));
    expect(control.foreignEnds.load() == 0, "the run was ended on the simulation thread only");
    std::printf("{\"ok\": %d, \"busy\": %d, \"other\": %d, \"model_count\": %llu}\n", okCalls.load(), busyCalls.load(),
                otherCalls.load(), static_cast<unsigned long long>(model.instructionCount()));
    if (held)
        held->Release(false);
    if (broker)
        broker->Release();
    if (failures == 0)
        std::printf("checks passed\n");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
