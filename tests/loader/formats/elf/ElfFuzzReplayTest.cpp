// The ELF fuzz target over built images, a toolchain executable and
// mutations of them.
#include "ElfBuilder.h"
#include "ElfToolchain.h"
#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

using namespace elftest;

// Feeds two fuzz targets, one of them for debug information, with four built images (both classes
// in both byte orders) and, where there is one, a toolchain executable. The images carry a segment
// with zeros, .bss, debug sections and symbols, so that mutations start from files that reach
// those parts of the loader.
TEST(ElfFuzzTarget, ReplayMutatedImagesClean)
{
    std::vector<std::string> seeds;
    for (bool is64 : {true, false})
        for (bool big : {false, true}) {
            Image img;
            img.is64 = is64;
            img.big = big;
            img.entry = 0x1000;
            Seg s;
            s.vaddr = s.paddr = 0x1000;
            s.data = "codecodecodecode";
            s.memsz = 0x40;
            img.segs.push_back(s);
            img.secs.push_back(Sec{".text", 1, 6, 0x1000, s.data});
            img.secs.push_back(Sec{".bss", 8, 3, 0x2000, "", 0, 0, 0, 0x20});
            img.secs.push_back(Sec{".debug_line", 1, 0, 0, "LINE"});
            img.secs.push_back(Sec{"dbg_syms", 1, 0, 0, "SYMS"});
            img.addSymbols({Sym{"main", 0x1000, 4, 1, 2, 1}, Sym{"x.c", 0, 0, 0, 4, 0xFFF1}});
            seeds.push_back(img.build());
        }
    const ToolchainElf& e = toolchainElf("host64");
    // Empty content means there is no such executable; the replay then runs on the built images.
    if (!e.content.empty())
        seeds.push_back(e.content);
    PYX_REPLAY_FUZZ_TARGET("fuzz_elf", seeds, 600);
    PYX_REPLAY_FUZZ_TARGET("fuzz_elf_debuginfo", seeds, 300);
}
