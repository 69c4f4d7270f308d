// Application and data loading on the real kernel with the sample platform.
//   load_check [--cores N] [--app SPEC FILE]... [--data SPEC FILE ADDRESS]...
//              [--start INSTANCE ADDRESS]... [--bpt INSTANCE ADDRESS]...
//              [--read CORE ADDRESS LENGTH OUTFILE]
// The subsystem is "ToyTop" and its cores load nothing by themselves. Every
// --app and --data is asked for, in the order given, before the simulation
// starts. After the run each core's state is printed as one JSON line;
// --read then copies memory of core CORE through its XOBA interface into
// OUTFILE. The exit status is core0's exit code, or 4 when --read failed.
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
                 "usage: load_check [--cores N] [--app SPEC FILE]... [--data SPEC FILE ADDRESS]... "
                 "[--read CORE ADDRESS LENGTH OUTFILE]\n");
    return 2;
}

// One --app or --data. The address stays text because load_data takes it as a string; for an
// application it is left empty and not used.
struct Request {
    bool data;
    std::string spec, file, address;
};

// One --start or --bpt; breakpoint tells which of the two engine calls the address goes to.
struct PcRequest {
    bool breakpoint;
    std::string instance;
    uint64_t address;
};

// Copies memory in blocks of up to 4096 bytes, so a length of 10000 is read as 4096, 4096 and
// 1808. A length of 0 leaves an empty file and succeeds. The first failed or short block ends the
// loop, and the file then keeps the blocks written before it.
bool readBack(toy::ToyCore& core, uint64_t address, uint64_t length, const std::string& out)
{
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f)
        return false;
    std::vector<uint8_t> buf(4096);
    bool ok = true;
    while (length > 0 && ok) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, buf.size()));
        uint32_t got = 0;
        // The order matters: the buffer is written out only after the read answered OK and
        // delivered all n bytes, so stale bytes of the previous block never reach the file.
        ok = core.xoba().XOBAMemRead(mdlapi::XOBAAddrComplete_t{0, {0, address}}, n, 1, buf.data(), &got, 0) ==
                mdlapi::XOBA_STATUS_OK &&
            got == n && std::fwrite(buf.data(), 1, n, f) == n;
        address += n;
        length -= n;
    }
    // fclose stands first so that the file is closed even when ok is already false. Its result
    // counts too, since buffered data may fail to reach the disk only at this point.
    return std::fclose(f) == 0 && ok;
}

} // namespace

int sc_main(int argc, char* argv[])
{
    int cores = 1;
    std::vector<Request> requests;
    std::vector<PcRequest> pcRequests;
    // -1 equals no core index, so without --read nothing is copied. A repeated --read replaces the
    // earlier one.
    int readCore = -1;
    uint64_t readAddress = 0, readLength = 0;
    std::string readFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each branch also tests that its operands are there. A known option with too few of them
        // therefore falls through to the last branch and ends in usage().
        if (a == "--cores" && i + 1 < argc) {
            cores = std::atoi(argv[++i]);
            if (cores < 1 || cores > 4)
                return usage();
        } else if (a == "--app" && i + 2 < argc) {
            requests.push_back({false, argv[i + 1], argv[i + 2], ""});
            i += 2;
        } else if (a == "--data" && i + 3 < argc) {
            requests.push_back({true, argv[i + 1], argv[i + 2], argv[i + 3]});
            i += 3;
        } else if ((a == "--start" || a == "--bpt") && i + 2 < argc) {
            pcRequests.push_back({a == "--bpt", argv[i + 1], std::strtoull(argv[i + 2], nullptr, 0)});
            i += 2;
        } else if (a == "--read" && i + 4 < argc) {
            readCore = std::atoi(argv[i + 1]);
            readAddress = std::strtoull(argv[i + 2], nullptr, 0);
            readLength = std::strtoull(argv[i + 3], nullptr, 0);
            readFile = argv[i + 4];
            i += 4;
        } else {
            return usage();
        }
    }

    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("load_check", &control);
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));

    toy::ToyFactory factory(std::string(), cores);
    auto top = std::make_unique<toy::ToyTop>("module", "ToyTop", &factory);
    // Both kinds share one list because their order counts: with an --app and a --data that
    // overlap, the requests reach top as they were typed.
    for (const Request& r : requests) {
        if (r.data)
            top->load_data(r.spec, r.file, r.address);
        else
            top->load_application(r.spec, r.file);
    }

    // Start addresses and breakpoints are handed over after all load requests, whatever their
    // place on the command line.
    for (const PcRequest& r : pcRequests) {
        if (r.breakpoint)
            pyx::SimulationEngine::instance()->addBreakpoint(r.instance, r.address, false, 0, std::string());
        else
            pyx::SimulationEngine::instance()->setStartPC(r.instance, r.address);
    }

    control.runSimulation();

    int status = 0;
    pyx::ExportedVirtualSubsystem* evs = top->get_subsystem();
    auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
    if (!platform)
        return 3;
    int index = 0;
    for (toy::ToyCore* c : platform->cores()) {
        std::printf("{\"core\": \"ToyTop.core%d\", \"pc\": %llu, \"count\": %llu, \"exit_code\": %u, "
                    "\"reg_reads\": %llu, \"reg_writes\": %llu, \"bypass\": %llu, \"mem_writes\": %llu}\n",
                    index, static_cast<unsigned long long>(c->state().pc),
                    static_cast<unsigned long long>(c->instructionCount()), c->exitCode(),
                    static_cast<unsigned long long>(c->xoba().regReadCalls),
                    static_cast<unsigned long long>(c->xoba().regWriteCalls),
                    static_cast<unsigned long long>(c->xoba().bypassCalls),
                    static_cast<unsigned long long>(c->xoba().memWriteCalls));
        // Only the low 8 bits are kept, as much as a POSIX exit status can carry: an exit code of
        // 298 (0x12A) becomes 42 (0x2A).
        if (index == 0)
            status = static_cast<int>(c->exitCode() & 0xFF);
        // This comes after the line that takes core0's exit code, so a failed read replaces that
        // code with 4 even when the core read is core0. The index is compared first, so the other
        // cores are not read.
        if (index == readCore && !readBack(*c, readAddress, readLength, readFile))
            status = 4;
        ++index;
    }
    std::fflush(stdout);
    top.reset();
    return status;
}
