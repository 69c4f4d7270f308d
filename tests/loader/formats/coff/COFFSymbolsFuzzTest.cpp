// The COFF fuzz target replays builder tables in both byte orders and
// mutations of them without a finding.
#include "loader/dwarf/DwarfTestSupport.h"
#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include "CoffTableBuilder.h"

namespace {

std::string Seed(bool big)
{
    coff_test::CoffTable t(big);
    t.File("seed.c");
    t.Sym("gvar", 0x1234, 4, 2);
    t.Sym("a_long_function_name", 0x100, 0x24, 2);
    t.Bracket(".bf", 0x100, 101);
    t.Sym("x", 8, 4, 1);
    t.Sym("r", 5u << 16, 14, 4);
    t.Bracket(".bb", 0x110, 100);
    t.Sym("y", 0xFFFFFFF0, 2, 1);
    t.Bracket(".eb", 0x120, 100);
    t.Bracket(".ef", 0x140, 101);
    t.File("next.c");
    std::string out(1, big ? '\x1b' : '\x1a');
    out += static_cast<char>(t.strs.size() & 0xff);
    out += static_cast<char>(t.strs.size() >> 8);
    out.append(t.strs.begin(), t.strs.end());
    out.append(t.syms.b.begin(), t.syms.b.end());
    return out;
}

TEST(COFFSymbolsFuzz, ReplaysBuilderTablesAndMutations)
{
    const std::vector<std::string> seeds{Seed(false), Seed(true)};
    PYX_REPLAY_FUZZ_TARGET("fuzz_coff_symbols", seeds, 400);
}

} // namespace
