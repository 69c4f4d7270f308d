// Call-frame information of executables built at test time, checked against
// readelf: the rules of every row of --debug-dump=frames-interp, and on a
// 32-bit big-endian image the decoded lines of --debug-dump=frames.
#include "loader/cfi/DWARFCallFrameInfoDB.h"

#include "../dwarf/DwarfTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace dwarf_test;

namespace {

const char kHostSource[] = R"(
#include <stdio.h>
#include <string.h>
int table[64];
__attribute__((noinline)) static long many(long a, long b, long c, long d, long e, long f)
{
    long x = a * b, y = c * d, z = e * f;
    for (int i = 0; i < 64; ++i) { x += table[i] * y; y ^= z + i; z += x >> 3; }
    printf("%ld %ld %ld\n", x, y, z);
    return x + y + z;
}
__attribute__((noinline)) int big(int n)
{
    char buf[512];
    memset(buf, n, sizeof buf);
    int s = 0;
    for (int i = 0; i < n && i < 512; ++i) s += buf[i] * table[i & 63];
    return s + (int)many(n, s, n + 1, s + 1, n + 2, s + 2);
}
__attribute__((noinline)) int leaf(int a) { return a * 3 + table[a & 63]; }
int main(int argc, char** argv)
{
    (void)argv;
    if (argc > 3) return leaf(argc);
    return big(argc * 100) + leaf(argc);
}
)";

const char kPowerPcSource[] = R"(
volatile int sink[32];
__attribute__((noinline)) static int helper(int a, int b)
{
    volatile int x[16];
    for (int i = 0; i < 16; ++i) x[i] = a * i + b;
    return x[a & 15] + sink[b & 31];
}
__attribute__((noinline)) int work(int n)
{
    int s = 0;
    for (int i = 0; i < n; ++i) s += helper(i, n);
    return s;
}
__attribute__((noinline)) long long wide(long long a, long long b, int c)
{
    long long r = a;
    for (int i = 0; i < c; ++i) r = r * b + helper(i, c);
    return r;
}
__attribute__((noinline)) int leaf(int a) { return a * 7 + sink[3]; }
void _start(void)
{
    sink[0] = work(5) + (int)wide(3, 5, 7) + leaf(2);
    for (;;) {}
}
)";

struct Image {
    std::string elf;
    std::vector<uint8_t> frame;
    bool big = false;
    int addressSize = 8;
};

Image Build(const std::string& name, const std::string& compiler, const char* source, const std::string& flags)
{
    Image img;
    const std::string dir = ScratchDir("cfi_" + name);
    WriteFile(dir + "/src.c", source);
    img.elf = dir + "/a.elf";
    int status = 0;
    const std::string out = Shell(compiler + " " + flags + " -o '" + img.elf + "' '" + dir + "/src.c' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    const std::string header = Shell("readelf -h '" + img.elf + "'");
    img.big = header.find("big endian") != std::string::npos;
    img.addressSize = header.find("ELF32") != std::string::npos ? 4 : 8;
    Shell("objcopy " + ObjcopyFormat(img.elf) + "--dump-section .debug_frame='" + dir + "/frame.bin' '" + img.elf +
          "' '" + dir + "/objcopy.out' 2>&1");
    const std::string bytes = ReadFile(dir + "/frame.bin");
    img.frame.assign(bytes.begin(), bytes.end());
    return img;
}

// The lines of readelf's report on .debug_frame (not .eh_frame).
std::vector<std::string> DebugFrameLines(const std::string& report)
{
    std::vector<std::string> lines;
    std::istringstream in(report);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("Contents of the ", 0) == 0) {
            inside = line.find(".debug_frame") != std::string::npos;
            continue;
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        if (inside && !line.empty())
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// readelf's register names: the x86-64 names it prints, otherwise r<number>.
int RegisterNumber(const std::string& name)
{
    static const std::map<std::string, int> x86_64 = {{"rax", 0}, {"rdx", 1}, {"rcx", 2}, {"rbx", 3}, {"rsi", 4},
                                                      {"rdi", 5}, {"rbp", 6}, {"rsp", 7}, {"rip", 16}};
    if (auto it = x86_64.find(name); it != x86_64.end())
        return it->second;
    if (name.size() > 1 && name[0] == 'r' && name.find_first_not_of("0123456789", 1) == std::string::npos)
        return std::stoi(name.substr(1));
    return -1;
}

struct Row {
    uint64_t location;
    std::vector<std::string> cells; // CFA, then one per column
};
struct InterpFde {
    uint64_t begin, end;
    std::vector<std::string> columns;
    std::vector<Row> rows;
};

std::vector<InterpFde> ParseInterp(const std::vector<std::string>& lines)
{
    static const std::regex fdeLine(
        R"(^[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.([0-9a-f]+)$)");
    std::vector<InterpFde> fdes;
    bool inFde = false;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, fdeLine)) {
            fdes.push_back(InterpFde{std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16), {}, {}});
            inFde = true;
            continue;
        }
        if (line.find(" CIE") != std::string::npos) {
            inFde = false;
            continue;
        }
        if (!inFde)
            continue;
        std::vector<std::string> w = Words(line);
        if (w.size() >= 2 && w[0] == "LOC") {
            fdes.back().columns.assign(w.begin() + 2, w.end());
        } else if (!w.empty()) {
            Row r{std::stoull(w[0], nullptr, 16), std::vector<std::string>(w.begin() + 1, w.end())};
            fdes.back().rows.push_back(r);
        }
    }
    return fdes;
}

// Compares the rules at address with one row of readelf; counts the cells checked.
void CheckRow(const DWARFCallFrameInfoDB& db, uint64_t address, const InterpFde& fde, const Row& row, int& checked)
{
    SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << address);
    uint32_t cfaRegister = 0, cfaOffset = 0, ra = 0;
    DWARFCallFrameInfoDB::RuleTable rules;
    ASSERT_TRUE(db.FindRulesForAddress(address, cfaRegister, cfaOffset, ra, rules));
    ASSERT_EQ(row.cells.size(), fde.columns.size() + 1);
    const std::string& cfa = row.cells[0];
    if (cfa != "exp") {
        const size_t sign = cfa.find_last_of("+-");
        ASSERT_NE(sign, std::string::npos) << cfa;
        EXPECT_EQ(static_cast<int>(cfaRegister), RegisterNumber(cfa.substr(0, sign))) << cfa;
        EXPECT_EQ(static_cast<int32_t>(cfaOffset), std::stoi(cfa.substr(sign))) << cfa;
        ++checked;
    }
    for (size_t c = 0; c < fde.columns.size(); ++c) {
        const int reg = fde.columns[c] == "ra" ? static_cast<int>(ra) : RegisterNumber(fde.columns[c]);
        ASSERT_GE(reg, 0) << fde.columns[c];
        const DWARFCallFrameInfoDB::RegisterRule rule = static_cast<size_t>(reg) < rules.size()
            ? rules[static_cast<size_t>(reg)]
            : DWARFCallFrameInfoDB::RegisterRule{};
        const std::string& cell = row.cells[c + 1];
        SCOPED_TRACE(fde.columns[c] + " " + cell);
        if (cell == "u") {
            EXPECT_TRUE(rule.kind == DWARFCallFrameInfoDB::RR_undefined ||
                        rule.kind == DWARFCallFrameInfoDB::RR_unspecified);
        } else if (cell == "s") {
            EXPECT_EQ(rule.kind, DWARFCallFrameInfoDB::RR_same_value);
        } else if (cell[0] == 'c') {
            EXPECT_EQ(rule.kind, DWARFCallFrameInfoDB::RR_offset);
            EXPECT_EQ(rule.value, std::stoi(cell.substr(1)));
        } else if (RegisterNumber(cell) >= 0) {
            EXPECT_EQ(rule.kind, DWARFCallFrameInfoDB::RR_register);
            EXPECT_EQ(rule.value, RegisterNumber(cell));
        } else {
            continue; // expression rules are not interpreted
        }
        ++checked;
    }
}

void CompareWithInterp(const Image& img)
{
    ASSERT_FALSE(img.frame.empty()) << "no .debug_frame in " << img.elf;
    DWARFCallFrameInfoDB db;
    testing::internal::CaptureStderr();
    db.LoadDWARF(img.frame.data(), static_cast<uint32_t>(img.frame.size()), img.big, img.addressSize);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const auto& cie : db.GetCIEs())
        EXPECT_LE(cie.version, 3);
    const std::vector<InterpFde> fdes =
        ParseInterp(DebugFrameLines(Shell("readelf --debug-dump=frames-interp '" + img.elf + "'")));
    ASSERT_GE(fdes.size(), 3u);
    ASSERT_EQ(db.GetFDEs().size(), fdes.size());
    int checked = 0, rows = 0;
    for (size_t f = 0; f < fdes.size(); ++f) {
        const InterpFde& fde = fdes[f];
        EXPECT_EQ(db.GetFDEs()[f].startAddress, fde.begin);
        EXPECT_EQ(db.GetFDEs()[f].endAddress, fde.end - 1);
        for (size_t r = 0; r < fde.rows.size(); ++r) {
            const uint64_t first = fde.rows[r].location;
            const uint64_t last = (r + 1 < fde.rows.size() ? fde.rows[r + 1].location : fde.end) - 1;
            CheckRow(db, first, fde, fde.rows[r], checked);
            if (last != first)
                CheckRow(db, last, fde, fde.rows[r], checked);
            ++rows;
        }
    }
    EXPECT_GE(rows, 6);
    EXPECT_GE(checked, 3 * rows);
}

TEST(CallFrameInfoToolchain, HostGccRulesMatchReadelfInterp)
{
    for (const char* dwarf : {"-gdwarf-2", "-gdwarf-3"}) {
        SCOPED_TRACE(dwarf);
        const Image img = Build(std::string("host") + (dwarf + 2), "gcc", kHostSource,
                                std::string("-O2 -fno-asynchronous-unwind-tables ") + dwarf);
        EXPECT_EQ(img.addressSize, 8);
        CompareWithInterp(img);
    }
}

Image BuildPowerPc(const std::string& opt, const char* dwarf)
{
    return Build("ppc" + opt + (dwarf + 2), "clang", kPowerPcSource,
                 "--target=powerpc-linux-gnu -fuse-ld=lld -nostdlib -fno-asynchronous-unwind-tables " + opt + " " +
                     dwarf);
}

TEST(CallFrameInfoToolchain, PowerPcBigEndianRulesMatchReadelfInterp)
{
    if (!HaveTool("ld.lld"))
        FAIL() << "ld.lld is not installed (scripts/install-deps installs it)";
    for (const std::string opt : {"-O2", "-O0"}) {
        for (const char* dwarf : {"-gdwarf-2", "-gdwarf-3"}) {
            SCOPED_TRACE(opt + " " + dwarf);
            const Image img = BuildPowerPc(opt, dwarf);
            EXPECT_TRUE(img.big);
            EXPECT_EQ(img.addressSize, 4);
            CompareWithInterp(img);
        }
    }
}

TEST(CallFrameInfoToolchain, PowerPcDumpMatchesReadelfFrames)
{
    if (!HaveTool("ld.lld"))
        FAIL() << "ld.lld is not installed (scripts/install-deps installs it)";
    for (const std::string opt : {"-O2", "-O0"}) {
        SCOPED_TRACE(opt);
        const Image img = BuildPowerPc(opt, "-gdwarf-3");
        DWARFCallFrameInfoDB db;
        testing::internal::CaptureStderr();
        db.LoadDWARF(img.frame.data(), static_cast<uint32_t>(img.frame.size()), img.big, img.addressSize);
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStdout();
        db.Dump();
        std::fflush(stdout);
        const std::string ours = testing::internal::GetCapturedStdout();
        std::vector<std::string> ourLines;
        std::istringstream in(ours);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                ourLines.push_back(line);
        // readelf writes positive offsets with a plus sign ("at cfa+4").
        std::vector<std::string> theirs;
        for (std::string line : DebugFrameLines(Shell("readelf --debug-dump=frames '" + img.elf + "'"))) {
            for (size_t at; (at = line.find("cfa+")) != std::string::npos;)
                line.erase(at + 3, 1);
            theirs.push_back(line);
        }
        ASSERT_GE(theirs.size(), 10u);
        EXPECT_EQ(ourLines, theirs);
    }
}

} // namespace
