// The engine's "simExec" and "xobaExec" handlers and the forwarding members
// of pyx_evs_base, on the real kernel with the sample platform. A component
// of this host calls "simExec" on the simulation thread, a debugger thread
// calls "xobaExec". One scenario per run:
//   sim_exec_check MODE PROGRAM_DIR
// MODE: shutdown-none, shutdown-disabled, shutdown-enabled, killed-none,
// killed-callbacks, message-callbacks, fatal, exec, evs-base; and
//   sim_exec_check signals PROGRAM_DIR [OPTION]...
// which runs with the library's command line OPTIONs and, after the run,
// prints "run ended" and waits 3 s before it returns.
// Prints "MISMATCH: ..." for each failed check, "ended by the engine" or
// "ended by the host" and "checks passed" when every check held.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "component/Binding.h"
#include "component/protocols/SimExecutionControlProtocolQuarn.h"
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"
#include "host_checks.h"

#include <systemc>
#include <tlm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace sc_core;

namespace {

using namespace hostcheck;

pyx::SimulationEngine* engine() { return pyx::SimulationEngine::instance(); }

// A debugger's notices about the whole simulation.
struct SimCallback : mdlapi::XOBASimulationCallback {
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void simMessage(const char* text) override
    {
        std::lock_guard<std::mutex> l(mutex);
        messages.push_back(text ? text : "(null)");
    }
    void simShutdown() override { ++shutdowns; }
    void simKilled() override { ++kills; }
    std::vector<std::string> got()
    {
        std::lock_guard<std::mutex> l(mutex);
        return messages;
    }
    std::mutex mutex;
    std::vector<std::string> messages;
    std::atomic<int> shutdowns{0}, kills{0};
};

// The debugger's end of "xobaExec"; callbackMessage bound only when asked.
struct Debugger {
    explicit Debugger(bool bindMessage)
    {
        if (bindMessage)
            port.callbackMessage.addBinding(vq::Binding(this, &Debugger::onMessage));
        port.callbackModeChangeStop.addBinding(vq::Binding(this, &Debugger::onStop));
    }
    void onMessage(const std::string& text)
    {
        std::lock_guard<std::mutex> l(mutex);
        messages.push_back(text);
    }
    void onStop() { ++stops; }
    std::vector<std::string> got()
    {
        std::lock_guard<std::mutex> l(mutex);
        return messages;
    }
    vq::XOBAExecutionControlProtocolQuarn port;
    std::mutex mutex;
    std::vector<std::string> messages;
    std::atomic<int> stops{0};
};

// A component of the host: its "simExec" end calls the engine on the
// simulation thread, 1 us of simulated time after the start (the cores run).
struct Caller : sc_module {
    SC_HAS_PROCESS(Caller);
    Caller(sc_module_name n, std::function<void(vq::SimExecutionControlProtocolQuarn&)> body)
        : sc_module(n), body(std::move(body))
    {
        SC_THREAD(run);
    }
    void end_of_elaboration() override
    {
        vq::Port* p = engine()->lookupPort("simExec");
        expect(p && port.connectTo(p), "component connected to simExec");
    }
    void run()
    {
        wait(sc_time(1, SC_US));
        if (body)
            body(port);
        called = true;
    }
    vq::SimExecutionControlProtocolQuarn port;
    std::function<void(vq::SimExecutionControlProtocolQuarn&)> body;
    std::atomic<bool> called{false};
};

std::atomic<bool> endedByHost{false};

// The host ends a run that the engine left running.
void endFromHost()
{
    endedByHost = true;
    engine()->runOnSimulationThread([] { engine()->requestStop(); });
}

// The simulation keeps running for a while after the call.
void expectStillRunning(pyxsc::SystemCSimControl& control, const char* what)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expect(control.simulation_running() && !engine()->isStopRequested(), what);
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string dir = argv[2];
    const bool signals = mode == "signals";
    // Before any thread: the stop signals go to the library's signal thread.
    if (signals)
        pyx::pyx_install_stop_signal_handling();
    const std::string spin = dir + "/spin.elf";
    const std::string exitProgram = dir + "/exit.elf";

    // A run that nobody ends is a failure, not a hang.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::printf("MISMATCH: the run did not end within 60 s\n");
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();

    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("sim_exec_check", &control);
    tlm::tlm_global_quantum::instance().set(sc_time(10, SC_US));
    if (signals) {
        // The library's command line: the program name and the rest (-q).
        std::vector<char*> args{argv[0]};
        args.insert(args.end(), argv + 3, argv + argc);
        pyx::pyx_parse_and_configure(static_cast<int>(args.size()), args.data(), nullptr, true);
    }

    SimCallback enabled, disabled, messageOff;
    // Enable arrays: entry i enables notice i when it holds 1.
    const char noShutdown[3] = {1, 0, 1};
    const char noMessage[3] = {0, 1, 1};
    const char noKilled[3] = {1, 1, 0};
    if (mode == "shutdown-disabled")
        engine()->addSimulationCallback(&disabled, noShutdown);
    if (mode == "shutdown-enabled")
        engine()->addSimulationCallback(&enabled, nullptr);
    if (mode == "killed-callbacks") {
        engine()->addSimulationCallback(&enabled, nullptr);
        engine()->addSimulationCallback(&disabled, noKilled);
    }

    Debugger dbg(mode == "message-callbacks");
    toy::ToyFactory factory(mode == "evs-base" ? std::string() : spin, 1);
    toy::ToyTop top("module0", "top", &factory);

    // ---- the forwarding members before the connect step
    vq::SimExecutionControlProtocolQuarn hostOut, hostIn;
    if (mode == "evs-base") {
        expect(&top.find_vq_port("$control") == vq::NullPort::instance(), "find_vq_port before connect: null port");
        expect(&top.find_vq_port("$control", 2) == vq::NullPort::instance(),
               "indexed find_vq_port before connect: null port");
        expect(top.set_parameter("num_cores", "2"), "set_parameter num_cores");
        expect(!top.set_parameter("num_cores", "9"), "set_parameter out of range refused");
        expect(!top.set_parameter("no_such_parameter", "1"), "set_parameter unknown name refused");
        expect(top.set_parameter("core1.mem_size", "8192"), "set_parameter of a wildcard family member");
        std::string v;
        expect(top.get_parameter("num_cores", v) && v == "2", "get_parameter num_cores: '" + v + "'");
        const auto list = top.get_parameter_list();
        expect(list.count("num_cores") && list.at("num_cores") == "2", "get_parameter_list holds num_cores=2");
        expect(top.publish_master_port("hostOut", hostOut), "publish_master_port");
        expect(!top.publish_master_port("hostOut", hostIn), "a second publication under one name refused");
        expect(top.publish_slave_port_index("hostIn", hostIn, 3), "publish_slave_port_index");
        pyx::ExportedVirtualSubsystem* evs = top.get_subsystem();
        expect(evs && evs->lookupPort("hostOut") == &hostOut, "the wrapper holds hostOut");
        expect(evs && evs->lookupPort("hostIn", 3) == &hostIn, "the wrapper holds hostIn[3]");
        top.load_application("core1", exitProgram);
    }

    std::unique_ptr<Caller> caller;
    std::function<void(vq::SimExecutionControlProtocolQuarn&)> body;
    if (mode == "shutdown-none" || mode == "shutdown-disabled" || mode == "shutdown-enabled")
        body = [](vq::SimExecutionControlProtocolQuarn& p) { p.simShutdown(); };
    else if (mode == "killed-none" || mode == "killed-callbacks")
        body = [](vq::SimExecutionControlProtocolQuarn& p) { p.simKilled(); };
    else if (mode == "fatal")
        body = [](vq::SimExecutionControlProtocolQuarn& p) { p.stopAndFatalError("the core melted"); };
    else if (mode == "message-callbacks")
        body = [&](vq::SimExecutionControlProtocolQuarn& p) {
            // No simulation callback: the bound callbackMessage gets it.
            p.simMessage("msg-one");
            expect(dbg.got() == std::vector<std::string>{"msg-one"}, "callbackMessage got the first message");
            // One callback whose message flag is clear: nobody gets it.
            engine()->addSimulationCallback(&messageOff, noMessage);
            p.simMessage("msg-two");
            expect(messageOff.got().empty(), "disabled callback got no message");
            expect(dbg.got().size() == 1, "callbackMessage not called while a callback exists");
            // An enabled one next to it: only that one gets it.
            engine()->addSimulationCallback(&enabled, nullptr);
            p.simMessage("msg-three");
            expect(enabled.got() == std::vector<std::string>{"msg-three"}, "enabled callback got the third message");
            expect(messageOff.got().empty() && dbg.got().size() == 1, "no one else got the third message");
        };
    if (body)
        caller = std::make_unique<Caller>("caller", body);

    struct Attach : sc_module {
        Attach(sc_module_name n, Debugger& d, bool select) : sc_module(n), dbg(d), select(select) {}
        void end_of_elaboration() override
        {
            vq::Port* p = engine()->lookupPort("xobaExec");
            expect(p && dbg.port.connectTo(p), "debugger connected to xobaExec");
            // An attached debugger: a stop suspends the simulation.
            if (select)
                engine()->SelectSimulation(0, nullptr, nullptr, nullptr);
        }
        // After elaboration: the debugger's port is connected by then.
        void start_of_simulation() override { attached = true; }
        Debugger& dbg;
        bool select;
        std::atomic<bool> attached{false};
    } attach("attach", dbg, mode == "exec");

    std::thread debugger([&] {
        auto running = [&] { return attach.attached && control.simulation_running(); };
        if (mode == "shutdown-disabled" || mode == "shutdown-enabled") {
            expect(eventually([&] { return caller->called.load(); }), "shutdown notice given");
            expectStillRunning(control, "a shutdown notice with a callback leaves the simulation running");
            expect(disabled.shutdowns == 0, "callback with its shutdown flag clear not called");
            expect(enabled.shutdowns == (mode == "shutdown-enabled" ? 1 : 0), "enabled callback called once");
            endFromHost();
        } else if (mode == "message-callbacks") {
            expect(eventually([&] { return caller->called.load(); }), "messages sent");
            expectStillRunning(control, "a message leaves the simulation running");
            endFromHost();
        } else if (mode == "exec") {
            expect(eventually(running), "running");
            expect(dbg.port.getExecMode() == 1, "getExecMode while running: 1");
            expect(dbg.port.stepCycle(10) == mdlapi::XOBA_STATUS_CmdNotSupported, "stepCycle while running");
            const mdlapi::XOBAReturn_t stopped = dbg.port.stop();
            expect(stopped == mdlapi::XOBA_STATUS_OK, "stop answers OK, got " + std::to_string(stopped));
            expect(eventually([&] { return dbg.stops > 0; }), "stopped");
            expect(dbg.port.getExecMode() == 0, "getExecMode while stopped: 0");
            expect(dbg.port.stepCycle(1) == mdlapi::XOBA_STATUS_CmdNotSupported, "stepCycle while stopped");
            expect(dbg.port.getExecMode() == 0, "stepCycle did not run the simulation");
            expect(dbg.port.run() == mdlapi::XOBA_STATUS_OK, "run");
            expect(eventually([&] { return dbg.port.getExecMode() == 1; }), "getExecMode after run: 1");
            endFromHost();
        }
    });

    control.runSimulation();
    debugger.join();
    if (signals) {
        // The run is over, the process not: room for a second signal.
        std::printf("run ended\n");
        std::fflush(stdout);
        for (int i = 0; i < 30; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::printf("no second signal\n");
    }

    std::printf("%s\n", endedByHost ? "ended by the host" : "ended by the engine");
    if (mode == "killed-callbacks") {
        expect(enabled.kills == 1, "enabled callback killed once");
        expect(disabled.kills == 0, "callback with its killed flag clear not called");
    }
    if (caller)
        expect(caller->called, "the component's call returned");
    if (mode == "evs-base") {
        auto* platform = dynamic_cast<toy::ToyPlatform*>(top.get_subsystem()->getComponent());
        expect(platform && platform->cores().size() == 2, "two cores from set_parameter");
        if (platform && platform->cores().size() == 2) {
            expect(platform->cores()[1]->exitCode() == 42, "core1 ran the program of load_application");
            expect(platform->cores()[1]->memorySize() == 8192, "core1's memory from the wildcard parameter");
        }
        vq::Port& control0 = top.find_vq_port("$control");
        expect(platform && &control0 == &platform->findPort("$control") && &control0 != vq::NullPort::instance(),
               "find_vq_port after instantiation: the platform's own port");
    }
    std::printf("%s\n", failures == 0 ? "checks passed" : "checks failed");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
