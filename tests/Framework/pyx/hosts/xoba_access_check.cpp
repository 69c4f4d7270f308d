// The in-process debugger objects on the real engine and kernel, beside the
// sample platform. One scenario per run:
//   xoba_access_check broker-save DIR PROGRAM   broker released, then a save
//   xoba_access_check factory PROGRAM           the factory's parameters
//   xoba_access_check disass PROGRAM            a host target's disassembler
//                                               asked while the model runs
// Prints "MISMATCH: ..." for each failed check and "checks passed" when every
// check held.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/pyx/XOBAFactory.h"
#include "examples/systemc/SystemCSimControl.h"
#include "../../Engine/hosts/host_checks.h"
#include "examples/toy/ToyTop.h"
#include "examples/toysc/ToySC.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBADisassembler.h"

#include <systemc>
#include <tlm>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace sc_core;
using namespace hostcheck;

namespace {

// Runs one chosen scenario on a toy platform and turns failed expectations into the exit code. The
// entry point makes the simulation control, initializes the runtime with it, builds the models and
// then hands over to a scenario, which starts the run itself. The scenarios share one engine, so a
// setting such as the save path stays in force until it is set again. The disassembler scenario
// adds a second thread, because the main thread is held inside the run while the questions are
// asked.
pyx::SimulationEngine* engine() { return pyx::SimulationEngine::instance(); }

// A directory that cannot be opened gives an empty list, not an exception. The order of the names
// is unspecified, so callers search the list or compare its size.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    return out;
}

bool hasFile(const std::string& dir, const std::string& name)
{
    for (const std::string& f : filesIn(dir))
        if (f == name)
            return true;
    return false;
}

void noHook() {}

// Broker released, then a save: the engine's stream is written as before.
void scenarioBrokerSave(pyxsc::SystemCSimControl& control, const std::string& dir)
{
    // The run is over before either save, so nothing advances the model between them and the two
    // sets of files can be compared.
    control.runSimulation();
    const std::string before = dir + "/before", after = dir + "/after";
    std::filesystem::create_directories(before);
    std::filesystem::create_directories(after);
    engine()->setSaveCheckpointPath(before);
    engine()->saveCheckpoints();
    // The baseline: without it, a stream absent after the release could not be told from one that
    // was never written.
    expect(hasFile(before, "SIMULATIONENGINE-root"), "the engine's stream before any broker");

    mdlapi::XOBABroker* broker = pyx::CreateXOBABroker("dbg", noHook, noHook);
    expect(broker != nullptr, "broker made");
    if (!broker)
        return;
    // Has the broker select the simulation first, so that the release below follows real use and
    // not just creation.
    expect(broker->SelectSimulation(0, nullptr, nullptr, nullptr) != nullptr, "simulation selected");
    broker->Release();

    // A directory of its own, so that files of the first save cannot satisfy the checks on the
    // second.
    engine()->setSaveCheckpointPath(after);
    engine()->saveCheckpoints();
    expect(hasFile(after, "SIMULATIONENGINE-root"), "the engine's stream after the broker's release");
    expect(filesIn(after).size() == filesIn(before).size(), "the same streams after the broker's release");
}

// The factory lists the engine's parameters and sets them through the engine.
void scenarioFactory(pyxsc::SystemCSimControl& control)
{
    mdlapi::XOBABroker* broker = pyx::CreateXOBABroker("dbg", noHook, noHook);
    expect(broker != nullptr, "broker made");
    if (!broker)
        return;
    mdlapi::XOBASimulationFactory* factory = nullptr;
    uint32_t n = 0;
    expect(broker->GetSimulationFactories(0, 1, &factory, &n) == mdlapi::XOBA_STATUS_OK && n == 1, "one factory");
    std::vector<mdlapi::XOBAParameterInfo_t> infos(4096);
    uint32_t count = 0;
    expect(factory->GetParameterInfos(0, static_cast<uint32_t>(infos.size()), infos.data(), &count) ==
               mdlapi::XOBA_STATUS_OK,
           "parameter infos listed");
    const std::vector<mdlapi::XOBAParameterInfo_t> engineInfos = engine()->getParameterInfos();
    expect(count == engineInfos.size() && count > 0,
           "the factory lists the engine's parameters: " + std::to_string(count) + " of " +
               std::to_string(engineInfos.size()));
    // All ones means "not found". Otherwise this is a position in infos that also serves as the
    // parameter's id, which holds because each id is checked to equal its position.
    uint32_t idText = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        expect(infos[i].id == i, "ids renumbered by position");
        // A failed expectation does not end the scenario, so after a size mismatch this bound
        // keeps the index inside the engine's list.
        if (i < engineInfos.size())
            expect(std::strcmp(infos[i].name, engineInfos[i].name) == 0,
                   std::string("names in order: ") + infos[i].name);
        if (std::strcmp(infos[i].name, "top.core0.id_text") == 0)
            idText = i;
    }
    expect(idText != 0xFFFFFFFFu, "top.core0.id_text listed");
    if (idText != 0xFFFFFFFFu) {
        mdlapi::XOBAParameterValue_t values[2] = {};
        values[0].parameterID = idText;
        values[0].dataType = infos[idText].dataType;
        std::strcpy(values[0].stringValue, "from the debugger");
        // Instantiate takes no count: an entry with this id ends the list.
        values[1].parameterID = 0xFFFFFFFFu;
        expect(factory->Instantiate(values, nullptr, nullptr, nullptr) != nullptr, "instantiated");
        std::string value;
        // Read back through the runtime and not through the factory, so the value must have got as
        // far as the engine.
        expect(pyx::pyx_get_parameter("top.core0.id_text", value) && value == "from the debugger",
               "the value reached the engine: '" + value + "'");
    }
    control.runSimulation();
    broker->Release();
}

// Disassembly that records whether it ran while the simulation ran.
class Disassembly : public pyx::pyx_debug_disass_if {
public:
    explicit Disassembly(pyxsc::SystemCSimControl& c) : control(c) {}
    // Answers with a mode number, not an index: 5 is the second mode the scenario adds, so the
    // debugger should see index 1.
    uint32_t get_current_mode() override
    {
        ++calls;
        duringRun += control.simulation_running() ? 1 : 0;
        return 5;
    }
    bool get_disassembly(uint32_t, uint64_t& address, std::string& opcodes, std::string& disassembly, uint32_t) override
    {
        ++calls;
        duringRun += control.simulation_running() ? 1 : 0;
        opcodes = "01000000";
        disassembly = "nop";
        // The address is passed in and out: moving it on by one four-byte instruction takes two
        // requests from 0x40 over 0x44 to 0x48.
        address += 4;
        return true;
    }
    pyxsc::SystemCSimControl& control;
    std::atomic<int> calls{0}, duringRun{0};
};

// Keeps each reported instruction as one string with the address in decimal, so 0x40 appears as
// "64".
struct Lines : mdlapi::XOBADisassemblerCB {
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t, const char*) override {}
    void ReceiveDisassembly(const mdlapi::XOBAAddr_t& a, const char* opcodes, const char* text) override
    {
        lines.push_back(std::to_string(a.address) + " " + opcodes + " " + text);
    }
    void ReceiveSourceReference(const mdlapi::XOBAAddr_t&, const char*, uint32_t) override {}
    std::vector<std::string> lines;
};

void scenarioDisass(pyxsc::SystemCSimControl& control, toysc::ToySC& model)
{
    // Must outlive both the run and the questions asked after it, since the target is given its
    // address.
    Disassembly host(control);
    model.target().set_disass_if(&host);
    model.target().add_mode(3, "Narrow");
    model.target().add_mode(5, "Wide");
    mdlapi::XOBADisassembler* dis = model.target().get_xoba()->XOBAGetDisassembler();
    expect(dis != nullptr, "disassembler made");
    if (!dis)
        return;

    std::atomic<bool> asked{false};
    Lines running;
    // The starting values of mode and status are ones the checks reject, so a question that was
    // never asked shows up as a failure.
    uint32_t runningMode = 99;
    mdlapi::XOBADisassemblerStatus_t runningStatus = mdlapi::XOBA_DISASSEMBLER_STATUS_OK;
    std::thread debugger([&] {
        // Waits for an executed instruction as well as the running flag, so the questions meet a
        // model that is truly under way.
        const bool started = eventually([&] { return control.simulation_running() && model.instructionCount() > 0; });
        expect(started, "the model runs");
        if (started) {
            mdlapi::XOBAAddr_t at{};
            at.address = 0x40;
            mdlapi::XOBAAddr_t next{};
            runningStatus = dis->GetDisassembly(&running, at, &next, 0, 3);
            runningMode = dis->GetCurrentMode();
        }
        asked = true;
        // Outside the condition on purpose: the stop is requested even if the start was never
        // seen, so that the main thread can leave the run. It is handed to the simulation thread,
        // not called from this one.
        engine()->runOnSimulationThread([] { engine()->requestStop(); });
    });
    control.runSimulation();
    // The results are plain variables written by the thread, so they are read only after the join.
    debugger.join();
    expect(asked, "asked while running");
    expect(runningStatus == mdlapi::XOBA_DISASSEMBLER_STATUS_ERROR, "error status while running");
    expect(running.lines == std::vector<std::string>{"64 -------- (target running)"},
           "one placeholder line while running: " + (running.lines.empty() ? std::string() : running.lines[0]));
    expect(runningMode == 0, "mode 0 while running: " + std::to_string(runningMode));
    // Has to come before the questions below, which do reach the host and raise the count.
    expect(host.calls == 0, "the host's model was not asked while it ran: " + std::to_string(host.calls.load()));
    expect(host.duringRun == 0, "no host call during the run");

    // Stopped: the host answers.
    expect(!control.simulation_running(), "stopped");
    Lines stopped;
    mdlapi::XOBAAddr_t at{};
    at.address = 0x40;
    mdlapi::XOBAAddr_t next{};
    // Asks for two instructions in the mode with index 1. The request during the run asked for
    // three and still got a single line.
    expect(dis->GetDisassembly(&stopped, at, &next, 1, 2) == mdlapi::XOBA_DISASSEMBLER_STATUS_OK, "OK when stopped");
    expect(stopped.lines == std::vector<std::string>{"64 01000000 nop", "68 01000000 nop"}, "two instructions");
    expect(next.address == 0x48, "next address after them");
    expect(dis->GetCurrentMode() == 1, "mode number 5 is index 1");
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    const std::string scenario = argv[1];
    // The program comes last in every form, which leaves argv[2] for the directory of broker-save.
    const std::string program = argv[argc - 1];
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("xoba_access_check", &control);
    tlm::tlm_global_quantum::instance().set(sc_time(10, SC_US));
    toy::ToyFactory factory(program, 1);
    toy::ToyTop top("module0", "top", &factory);
    if (scenario == "broker-save" && argc == 4) {
        scenarioBrokerSave(control, argv[2]);
    } else if (scenario == "factory") {
        scenarioFactory(control);
    } else if (scenario == "disass") {
        // Made only for this scenario, and before it starts the run, while the model hierarchy can
        // still be extended.
        toysc::ToySC model("sysc0", "top.sysc0", program);
        scenarioDisass(control, model);
    } else {
        return 2;
    }
    if (failures == 0)
        std::printf("checks passed\n");
    std::fflush(stdout);
    // 1 means a failed check; 2, returned above, means unusable arguments.
    return failures == 0 ? 0 : 1;
}
