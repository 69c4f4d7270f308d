// ToySC as a debugger finds it on the real kernel, beside the sample
// platform (which gives the engine its phases):
//   toysc_check PROGRAM
// Prints, as one line each: the fresh target's defaults, then, after
// construction, "group", "reg", "field", "space", "block", "param" and
// "features" lines; at the end the model's registers as JSON, in the keys of
// the reference interpreter tests/peers/toy4.py.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyTop.h"
#include "examples/toysc/ToySC.h"
#include "interfaces/xoba/XOBA.h"

#include <systemc>
#include <tlm>

#include <cstdio>
#include <cstring>
#include <string>

using namespace sc_core;

namespace {

// Runs before any model exists, so the "fresh" line shows just what the target's constructor sets
// up. The queries share one count, n, and each loop has to read it before the next query
// overwrites it.
void printDefaults()
{
    // A target without a model: what every host-written target starts with.
    pyx::pyx_xoba_target fresh("Fresh", "fresh.target", "Core", "0.1");
    mdlapi::XOBA* x = fresh.get_xoba();
    mdlapi::XOBAExecMode_t modes[4];
    uint32_t n = 0;
    x->XOBAExecGetModes(0, 4, &n, modes);
    std::printf("fresh modes");
    for (uint32_t i = 0; i < n; ++i)
        std::printf(" %u:%s", modes[i].number, modes[i].name);
    mdlapi::XOBAResetLevel_t levels[2];
    x->XOBAExecGetResetLevels(0, 2, &n, levels);
    std::printf("; levels");
    for (uint32_t i = 0; i < n; ++i)
        std::printf(" %s", levels[i].name);
    mdlapi::XOBARegGroup_t groups[2];
    x->XOBARegGetGroups(0, 2, &n, groups);
    // With a count of 0 the groups array was never filled in, so the name and the register count
    // are replaced by empty text and 0 instead of being read from uninitialized memory.
    std::printf("; groups %u %s %u", n, n ? groups[0].name : "", n ? groups[0].numRegsInGroup : 0);
    mdlapi::XOBATargetInfo_t info{};
    x->XOBAGetTargetInfo(&info);
    std::printf("; info %s %s %s %s sw=%d\n", info.targetName, info.instanceName, info.componentType, info.version,
                info.executesSoftware ? 1 : 0);
}

// Prints groups with their registers, then memory spaces with their blocks, parameters and
// features. ToySCTest.cpp compares these lines as one sequence, so the order of the prints matters
// as much as their text.
void printModel(mdlapi::XOBA* x)
{
    mdlapi::XOBARegGroup_t groups[8];
    uint32_t ng = 0;
    x->XOBARegGetGroups(0, 8, &ng, groups);
    for (uint32_t g = 0; g < ng; ++g) {
        std::printf("group %u %s %u pseudo=%d\n", groups[g].groupID, groups[g].name, groups[g].numRegsInGroup,
                    groups[g].isPseudo ? 1 : 0);
        // Each list is asked for once, from index 0, so the array size is the limit of what gets
        // printed: 8 groups, 16 registers in a group, 8 parts in a compound register.
        mdlapi::XOBARegInfo_t regs[16];
        uint32_t nr = 0;
        x->XOBARegGetMap(groups[g].groupID, 0, 16, &nr, regs);
        for (uint32_t r = 0; r < nr; ++r) {
            const bool compound = regs[r].details.type == mdlapi::XOBA_REGTYPE_Compound;
            std::printf("reg %s %u bits=%u lsb=%u compound=%d symbols=%u", regs[r].name, regs[r].regNumber,
                        regs[r].bitsWide, regs[r].lsbOffset, compound ? 1 : 0, regs[r].symbols.numSymbols);
            for (uint32_t s = 0; s < regs[r].symbols.numSymbols && regs[r].symbols.symbols; ++s)
                std::printf(" %s", regs[r].symbols.symbols[s]);
            std::printf("\n");
            // Just compound registers get a "field" line. PSR gives "field PSR 8 9 10", the
            // numbers of N, Z and MODE, which also have "reg" lines of their own.
            if (!compound)
                continue;
            uint32_t parts[8];
            uint32_t np = 0;
            x->XOBARegGetCompound(regs[r].regNumber, 0, 8, &np, parts);
            std::printf("field %s", regs[r].name);
            for (uint32_t p = 0; p < np; ++p)
                std::printf(" %u", parts[p]);
            std::printf("\n");
        }
    }
    mdlapi::XOBAMemSpaceInfo_t spaces[2];
    uint32_t ns = 0;
    x->XOBAMemGetSpaces(0, 2, &ns, spaces);
    for (uint32_t s = 0; s < ns; ++s) {
        std::printf("space %s %u bits=%u max=0x%llx program=%u blocks=%u\n", spaces[s].name, spaces[s].memSpaceId,
                    spaces[s].bitsPerMau, static_cast<unsigned long long>(spaces[s].maxAddress),
                    spaces[s].isProgramMemory, spaces[s].nrMemBlocks);
        mdlapi::XOBAMemBlockInfo_t blocks[4];
        uint32_t nb = 0;
        x->XOBAMemGetBlocks(spaces[s].memSpaceId, 0, 4, &nb, blocks);
        for (uint32_t b = 0; b < nb; ++b)
            std::printf("block %s 0x%llx-0x%llx\n", blocks[b].name,
                        static_cast<unsigned long long>(blocks[b].startAddr),
                        static_cast<unsigned long long>(blocks[b].endAddr));
    }
    mdlapi::XOBAParameterInfo_t params[4];
    uint32_t np = 0;
    x->XOBAGetParameters(0, 4, &np, params);
    for (uint32_t p = 0; p < np; ++p)
        std::printf("param %u %s type=%u default=%lld \"%s\"\n", params[p].id, params[p].name, params[p].dataType,
                    static_cast<long long>(params[p].defaultValue), params[p].defaultString);
    // The features text in the 16-byte slices a debugger reads.
    mdlapi::XOBATargetFeatures_t f{};
    x->XOBAXfaceGetFeatures(&f);
    std::string text;
    // Slice k covers bytes 16k to 16k+15 of the text. The bound of 64 slices stops the loop after
    // 1024 bytes even if no short slice ever comes.
    for (uint16_t slice = 0; slice < 64; ++slice) {
        mdlapi::XOBAReg_t r{};
        r.regNumber = f.nExtendedTargetFeaturesRegNum;
        r.offset128 = slice;
        uint32_t done = 0;
        // A refused read ends the text instead of failing the program. A text whose length is a
        // multiple of 16 has no short last slice, so it ends here or with an empty slice.
        if (x->XOBARegRead(1, &r, &done, 0) != mdlapi::XOBA_STATUS_OK || done != 1)
            break;
        // A full slice holds 16 characters and no terminating NUL, so the length has to be bounded
        // by 16.
        const std::string part(reinterpret_cast<const char*>(r.bytes),
                               strnlen(reinterpret_cast<const char*>(r.bytes), 16));
        text += part;
        // A text of 40 characters comes as slices of 16, 16 and 8, and the third ends the loop.
        if (part.size() < 16)
            break;
    }
    std::printf("features %s\n", text.c_str());
}

// Reads one register through the debugger interface and returns its low 64 bits. The structure
// starts zeroed, so bytes that the read leaves alone count as 0.
uint64_t reg(mdlapi::XOBA* x, uint32_t number)
{
    mdlapi::XOBAReg_t r{};
    r.regNumber = number;
    uint32_t done = 0;
    x->XOBARegRead(1, &r, &done, 0);
    uint64_t v = 0;
    // The bytes are little-endian: going from the highest index down leaves bytes[0] in the low
    // eight bits, so 04 10 00 ... becomes 0x1004.
    for (int i = 7; i >= 0; --i)
        v = v << 8 | r.bytes[i];
    return v;
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("toysc_check", &control);
    tlm::tlm_global_quantum::instance().set(sc_time(10, SC_US));
    printDefaults();
    toy::ToyFactory factory(argv[1], 1);
    toy::ToyTop top("module0", "top", &factory);
    toysc::ToySC model("sysc0", "top.sysc0", argv[1]);
    mdlapi::XOBA* x = model.target().get_xoba();
    // Printed between construction and the run, so the lines show the model as built, before a
    // program instruction can change it.
    printModel(x);
    control.runSimulation();
    const toysc::ToySC::Regs& n = model.regs();
    // The test finds this line by its leading "r0" key, so that key must stay first. Register
    // values go through the debugger interface, with regs() supplying just the numbers, while the
    // count and exit code come from the model itself.
    std::printf("{\"r0\": %llu, \"r1\": %llu, \"r2\": %llu, \"r3\": %llu, \"pc\": %llu, \"n\": %llu, \"z\": %llu, "
                "\"count\": %llu, \"exit_code\": %u}\n",
                static_cast<unsigned long long>(reg(x, n.r[0])), static_cast<unsigned long long>(reg(x, n.r[1])),
                static_cast<unsigned long long>(reg(x, n.r[2])), static_cast<unsigned long long>(reg(x, n.r[3])),
                static_cast<unsigned long long>(reg(x, n.pc)), static_cast<unsigned long long>(reg(x, n.n)),
                static_cast<unsigned long long>(reg(x, n.z)), static_cast<unsigned long long>(model.instructionCount()),
                model.exitCode());
    std::fflush(stdout);
    return 0;
}
