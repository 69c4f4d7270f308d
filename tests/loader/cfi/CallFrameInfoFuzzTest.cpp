// The call-frame fuzz target replays real .debug_frame sections and
// mutations of them without a finding.
#include "../dwarf/DwarfTestSupport.h"
#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

namespace {

TEST(CallFrameInfoFuzz, ReplaysRealSectionsAndMutations)
{
    using namespace dwarf_test;
    const std::string dir = ScratchDir("cfi_fuzz_seed");
    WriteFile(dir + "/a.c",
              "int g[8]; __attribute__((noinline)) int f(int a, int b) { int v[32]; for (int i = 0; "
              "i < 32; ++i) v[i] = a * i + g[i & 7]; return v[b & 31]; }\n"
              "int main(int c, char** v) { (void)v; return f(c, c * 3); }\n");
    std::vector<std::string> seeds;
    // The command compiles one seed program; the flags byte goes in front of the section taken
    // from it, as the first byte of the fuzz input.
    struct Build {
        std::string command;
        char flags;
    };
    // Without asynchronous unwind tables the compiler puts the frame information in .debug_frame,
    // the section dumped below, and not in .eh_frame.
    std::vector<Build> builds = {{"gcc -O2 -gdwarf-3 -fno-asynchronous-unwind-tables", 2}};
    // The PowerPC build needs lld, so on a machine without it only the host's section is replayed.
    if (HaveTool("ld.lld"))
        builds.push_back({"clang --target=powerpc-linux-gnu -fuse-ld=lld -nostdlib -Wl,-e,main -O2 -gdwarf-2 "
                          "-fno-asynchronous-unwind-tables",
                          1});
    for (size_t i = 0; i < builds.size(); ++i) {
        const std::string elf = dir + "/a" + std::to_string(i) + ".elf";
        int status = 0;
        const std::string out = Shell(builds[i].command + " -o '" + elf + "' '" + dir + "/a.c' 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        Shell("objcopy " + ObjcopyFormat(elf) + "--dump-section .debug_frame='" + dir + "/f.bin' '" + elf + "' '" +
              dir + "/o.out' 2>&1");
        const std::string frame = ReadFile(dir + "/f.bin");
        ASSERT_FALSE(frame.empty());
        seeds.push_back(std::string(1, builds[i].flags) + frame);
    }
    // Hand-made instruction mixes: every opcode once, with cut-off operands.
    std::string all(1, '\0');
    // The string already holds one zero as its flags byte. Opcodes 0x00 to 0x16 each get the same
    // five bytes, so an opcode with shorter operands leaves bytes that read as further
    // instructions.
    for (int op = 0; op < 0x17; ++op)
        all += std::string{static_cast<char>(op), '\x05', '\x7f', '\x02', '\x01', '\x02'};
    seeds.push_back(all);
    PYX_REPLAY_FUZZ_TARGET("fuzz_cfi", seeds, 300);
}

} // namespace
