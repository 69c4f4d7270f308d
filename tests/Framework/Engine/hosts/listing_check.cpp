// Listings, memory dumps and breakpoints on the real kernel with the sample
// platform.
//   listing_check [--cores N] [--app SPEC FILE]... [--list KIND FILE]...
//                 [--dump INSTANCE FILE SPACE ADDRESS SIZE]... [--bpt INSTANCE ADDRESS]...
// KIND is instances, memory, registers or check (registers with the
// consistency check); FILE "-" is the standard output. After the run each
// core's PC, as its XOBA interface reads it, is printed as one JSON line.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"

#include <systemc>
#include <tlm>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: listing_check [--cores N] [--app SPEC FILE]... [--list KIND FILE]... "
                 "[--dump INSTANCE FILE SPACE ADDRESS SIZE]... [--bpt INSTANCE ADDRESS]...\n");
    return 2;
}

} // namespace

int sc_main(int argc, char* argv[])
{
    int cores = 1;
    std::vector<std::pair<std::string, std::string>> apps;
    std::vector<std::vector<std::string>> requests;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // n is the number of operands that follow the option, with -1 for an unknown one. The last
        // operand sits at index i + n, so that index must stay below argc: "--list" at i = 2 with
        // argc = 4 is refused, because its FILE would be argv[4].
        int n = a == "--cores" ? 1 : a == "--app" || a == "--list" || a == "--bpt" ? 2 : a == "--dump" ? 5 : -1;
        if (n < 0 || i + n >= argc)
            return usage();
        // The option's own name is kept as element 0, so the operands start at 1 and the loops
        // below can tell the requests apart by r[0].
        std::vector<std::string> args(argv + i, argv + i + n + 1);
        i += n;
        if (a == "--cores") {
            // atoi answers 0 for text that is no number, which the range check then refuses.
            cores = std::atoi(args[1].c_str());
            if (cores < 1 || cores > 4)
                return usage();
        } else if (a == "--app") {
            apps.emplace_back(args[1], args[2]);
        } else {
            requests.push_back(args);
        }
    }

    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("listing_check", &control);
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));
    pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();

    toy::ToyFactory factory(std::string(), cores);
    auto top = std::make_unique<toy::ToyTop>("module", "ToyTop", &factory);
    // Applications go in ahead of the other requests, wherever --app stood on the command line.
    for (const auto& [spec, file] : apps)
        top->load_application(spec, file);
    for (const std::vector<std::string>& r : requests) {
        if (r[0] == "--bpt") {
            // Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is 10.
            engine->addBreakpoint(r[1], std::strtoull(r[2].c_str(), nullptr, 0), false, 0, std::string());
        } else if (r[0] == "--dump") {
            engine->addDump(r[1], r[2], r[3], std::strtoull(r[4].c_str(), nullptr, 0),
                            std::strtoull(r[5].c_str(), nullptr, 0));
        } else {
            const std::string file = r[2] == "-" ? std::string() : r[2];
            // KIND is first checked here, so an unknown one returns 2 after the set-up but before
            // the simulation runs.
            if (r[1] == "instances")
                engine->requestListInstances(file);
            else if (r[1] == "memory")
                engine->requestListMemory(file);
            else if (r[1] == "registers")
                engine->requestListRegisters(file);
            else if (r[1] == "check")
                engine->requestCheckRegisters(file);
            else
                return usage();
        }
    }

    control.runSimulation();

    pyx::ExportedVirtualSubsystem* evs = top->get_subsystem();
    // The cast gives null when the component is of another type, and a missing subsystem takes the
    // same path to status 3.
    auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
    if (!platform)
        return 3;
    int index = 0;
    for (toy::ToyCore* c : platform->cores())
        std::printf("{\"core\": \"ToyTop.core%d\", \"xoba_pc\": %llu}\n", index++,
                    static_cast<unsigned long long>(c->xoba().XOBAGetPC()));
    std::fflush(stdout);
    // The core pointers used above were reached through top, so it goes only after the last of
    // them has been read.
    top.reset();
    return 0;
}
