// The sample platform under the SystemC host.
//   toy_platform [--cores N] [--tops N] [--same-name] [--summary] [OPTION]... [APPLICATION]...
// The four options above are the sample's own; every other argument is the
// library's command line (see --help): APPLICATION goes to the first core of
// each platform; -a INST=FILE loads core INST.
// --tops runs N platforms (top, top1, ...; with --same-name all are "top");
// --summary prints each core's state at halt as one JSON line, then each
// debug target the engine lists, as a debugger finds it. The exit status is
// core0's exit code, or 1 when a platform could not be built or, with exit
// code 0, when an error was reported (a checkpoint or a load that failed
// included).
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyControl.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"

#include <tlm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Printed after the library's options by --help.
const char* const kOwnOptions = "\nOptions of the sample platform:\n"
                                "  --cores N       cores per platform, 1 to 4 (default 1)\n"
                                "  --tops N        platforms, 1 to 4: top, top1, ... (default 1)\n"
                                "  --same-name     every platform is named \"top\"\n"
                                "  --summary       at the end, each core's state and each debug target as one JSON "
                                "line\n"
                                "An APPLICATION (or -a FILE) is loaded into the first core of each platform;\n"
                                "-a INST=FILE loads the core INST (-a top.core1=FILE). A core given no program,\n"
                                "or whose application did not load, halts at its start with exit code 255, and\n"
                                "toy_platform names it.";

// Status 2, with the reason before the usage line.
int usage(const std::string& reason)
{
    std::fprintf(stderr,
                 "toy_platform: %s\n"
                 "usage: toy_platform [--cores N] [--tops N] [--same-name] [--summary] [OPTION]... "
                 "[APPLICATION]...\n",
                 reason.c_str());
    return 2;
}

void printSummary(const std::string& evs, const toy::ToyCore& c)
{
    const toy::ToyState& s = c.state();
    std::printf(
        "{\"core\": \"%s.%s\", \"r0\": %u, \"r1\": %u, \"r2\": %u, \"r3\": %u, \"pc\": %llu, \"n\": %d, "
        "\"z\": %d, \"count\": %llu, \"exit_code\": %u, \"halt_ps\": %llu, \"loop_ns\": %llu, \"synchronous\": %s}\n",
        evs.c_str(), c.getName().c_str(), s.r[0], s.r[1], s.r[2], s.r[3], static_cast<unsigned long long>(s.pc),
        s.n ? 1 : 0, s.z ? 1 : 0, static_cast<unsigned long long>(c.instructionCount()), c.exitCode(),
        static_cast<unsigned long long>(c.haltTicks()), static_cast<unsigned long long>(c.loopNanos()),
        c.ranOnSynchronousThread() ? "true" : "false");
}

// What a debugger sees through the engine's XOBA simulation.
void printTargets()
{
    pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
    mdlapi::XOBATargetInfo_t infos[8];
    uint32_t n = 0;
    if (e->GetTargetInfos(0, 8, infos, &n) != mdlapi::XOBA_STATUS_OK)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        auto* x = static_cast<mdlapi::XOBA*>(e->GetTarget(infos[i].id));
        if (!x)
            continue;
        uint64_t count = 0;
        x->XOBAGetInstructionCount(count);
        uint8_t word[4] = {0, 0, 0, 0};
        uint32_t read = 0;
        x->XOBAMemRead(mdlapi::XOBAAddrComplete_t{0, {0, 0}}, 4, 1, word, &read, 0);
        const char bad[] = "LoadApp:/nonexistent/app.elf";
        const mdlapi::XOBAReturn_t load = x->XOBAXfaceBypass(sizeof bad, bad, 0, nullptr);
        // registers as a debugger reads them: R0-R3, PC, PSR
        mdlapi::XOBARegGroup_t group{};
        uint32_t groups = 0;
        x->XOBARegGetGroups(0, 1, &groups, &group);
        mdlapi::XOBAReg_t regs[6] = {};
        for (uint32_t r = 0; r < 6; ++r)
            regs[r].regNumber = r;
        uint32_t regsRead = 0;
        x->XOBARegRead(6, regs, &regsRead, 0);
        auto value = [&](int r) {
            unsigned long long v = 0;
            for (int b = 7; b >= 0; --b)
                v = v << 8 | regs[r].bytes[b];
            return v;
        };
        char error[256] = "";
        uint32_t len = 0;
        x->XOBAXfaceGetError(sizeof error, &len, error);
        std::printf(
            "{\"target\": \"%s\", \"id\": %u, \"count\": %llu, \"pc\": %llu, \"word0\": %u, "
            "\"bad_load\": %d, \"error_given\": %s, \"regs_in_group\": %u, \"regs_read\": %u, \"xr0\": %llu, "
            "\"xr1\": %llu, \"xr2\": %llu, \"xr3\": %llu, \"xpc\": %llu, \"xpsr\": %llu}\n",
            infos[i].instanceName, infos[i].id, static_cast<unsigned long long>(count),
            static_cast<unsigned long long>(x->XOBAGetPC()),
            static_cast<unsigned>(word[0] | word[1] << 8 | word[2] << 16 | static_cast<unsigned>(word[3]) << 24),
            static_cast<int>(load), error[0] ? "true" : "false", groups ? group.numRegsInGroup : 0, regsRead, value(0),
            value(1), value(2), value(3), value(4), value(5));
    }
}

} // namespace

int sc_main(int argc, char* argv[])
{
    int cores = 1;
    int tops = 1;
    bool sameName = false;
    bool summary = false;
    // The sample's own options are taken out; the rest is the library's.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            rest.insert(rest.end(), argv + i, argv + argc);
            break;
        }
        if (a == "--cores" || a == "--tops") {
            if (i + 1 >= argc)
                return usage(a + " needs a number from 1 to 4");
            const std::string given = argv[++i];
            // one digit: atoi would take "2x" as 2
            if (given.size() != 1 || given[0] < '1' || given[0] > '4')
                return usage(a + " takes a number from 1 to 4, not '" + given + "'");
            (a == "--cores" ? cores : tops) = given[0] - '0';
        } else if (a == "--same-name") {
            sameName = true;
        } else if (a == "--summary") {
            summary = true;
        } else {
            rest.push_back(argv[i]);
        }
    }

    // Before any thread exists (the engine may start a Tarvo server at
    // once): every later thread inherits the blocked stop signals, so only
    // the signal thread takes them. The command line asks for it again.
    pyx::pyx_install_stop_signal_handling();
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("toy_platform", &control);
    // 1000 instructions of a 100 MHz core between synchronisations.
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));

    // The platforms exist before the command line is read: their options
    // (and their parameters) are offered only then.
    std::vector<std::unique_ptr<toy::ToyFactory>> factories;
    std::vector<std::unique_ptr<toy::ToyTop>> modules;
    for (int i = 0; i < tops; ++i) {
        const std::string evsName = sameName || i == 0 ? "top" : "top" + std::to_string(i);
        factories.push_back(std::make_unique<toy::ToyFactory>(std::string(), cores));
        modules.push_back(
            std::make_unique<toy::ToyTop>(("module" + std::to_string(i)).c_str(), evsName, factories.back().get()));
    }
    std::vector<toy::ToyTop*> topModules;
    for (auto& m : modules)
        topModules.push_back(m.get());
    // With a debug server the cores hold until a debugger runs them.
    auto controls = std::make_unique<toy::ToyDebugControls>("debug_controls", control, topModules);
    pyx::pyx_parse_and_configure(static_cast<int>(rest.size()), rest.data(), kOwnOptions, true);

    control.runSimulation();

    int status = 0;
    bool first = true;
    bool missing = false;
    for (auto& m : modules) {
        pyx::ExportedVirtualSubsystem* evs = m->get_subsystem();
        auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
        // A registered subsystem whose platform could not be built ends the
        // run with the error exit (a refused duplicate is reported as an error,
        // which ends it so too).
        if (!platform) {
            const auto& registered = pyx::SimulationEngine::instance()->getSubsystems();
            const auto it = evs ? registered.find(evs->getName()) : registered.end();
            missing = missing || (it != registered.end() && it->second == evs);
            continue;
        }
        for (toy::ToyCore* c : platform->cores()) {
            // Otherwise a core ends with 255 and no word why: its image did
            // not load (the loader's warning says why), or it had none. A
            // core restored halted for that did load its image in this run.
            if (c->halted() && c->loadFailed() && c->haltReason() == "application not loaded")
                std::fprintf(stderr,
                             "toy_platform: %s.%s: application not loaded (see the warning above): it halted at its "
                             "start with exit code %u\n",
                             evs->getName().c_str(), c->getName().c_str(), c->exitCode());
            else if (c->halted() && !c->programGiven())
                std::fprintf(stderr,
                             "toy_platform: %s.%s was given no program (-a %s.%s=FILE gives it one): it halted at "
                             "its first instruction with exit code %u\n",
                             evs->getName().c_str(), c->getName().c_str(), evs->getName().c_str(), c->getName().c_str(),
                             c->exitCode());
            if (summary)
                printSummary(evs->getName(), *c);
            if (first)
                status = static_cast<int>(c->exitCode() & 0xFF);
            first = false;
        }
    }
    if (summary)
        printTargets();
    std::fflush(stdout);
    controls.reset();
    modules.clear();
    // An error the engine counted or reported (a listing that could not be
    // written, a debug server that did not start, ...) ends the run with the
    // error exit unless core0's exit code says more.
    // A checkpoint that was not saved or restored, and an application or
    // data file that did not load, are reported as warnings, but the run did
    // not do what it was asked to.
    // Reports from the library's other threads count as well.
    const bool errors = pyx::pyx_get_error_count() != 0 || pyxsc::reportCount(sc_core::SC_ERROR) != 0 ||
        pyxsc::reportCount(sc_core::SC_FATAL) != 0 || pyxsc::reportCount(pyx::PYX_ID_SAVE_ERROR) != 0 ||
        pyxsc::reportCount(pyx::PYX_ID_RESTORE_ERROR) != 0 || pyxsc::reportCount(pyx::PYX_ID_LOAD_APPLICATION) != 0 ||
        pyxsc::reportCount(pyx::PYX_ID_LOAD_DATA) != 0;
    return missing || (errors && status == 0) ? 1 : status;
}
