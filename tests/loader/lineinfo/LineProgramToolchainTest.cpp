// Line tables read from executables that the host toolchains build, compared
// with llvm-dwarfdump (rows), addr2line (address to line) and readelf (paths).
#include "LineFixture.h"

#include <filesystem>
#include <map>
#include <set>

using namespace linetest;

namespace {

// One toolchain case for the parameterised tests. bigEndian and addressSize (in bytes) go to the
// fixture beside the command, so they must agree with the target that the command builds for.
struct Build {
    const char* name;
    const char* command;
    bool bigEndian;
    uint32_t addressSize;
    const char* probe; // a command that must work for the build to be possible
};

// Each name becomes part of a gtest test name and of a scratch directory name, so it must be
// unique and hold only letters, digits and underscores. The i386 entry links c.o, not sub/c.o,
// because gcc -c writes its objects into the current directory. A probe of "true" always succeeds.
const Build kBuilds[] = {
    {"x86_64_dwarf3",
     "gcc -O1 -gdwarf-3 -fno-pie -no-pie -nostdlib -static -fno-asynchronous-unwind-tables a.c b.c sub/c.c -o prog",
     false, 8, "true"},
    {"x86_64_dwarf2", "gcc -O0 -gdwarf-2 -fno-pie -no-pie -nostdlib -static a.c b.c sub/c.c -o prog", false, 8, "true"},
    {"i386_dwarf2",
     "gcc -m32 -O1 -gdwarf-2 -fno-pie -fno-asynchronous-unwind-tables -c a.c b.c sub/c.c && "
     "ld -m elf_i386 -e _start a.o b.o c.o -o prog",
     false, 4, "echo 'int x;' | gcc -m32 -x c -c - -o /dev/null && ld -V | grep -q elf_i386"},
    {"ppc64_big_endian_dwarf3",
     "clang --target=powerpc64-linux-gnu -fuse-ld=lld -nostdlib -O1 -gdwarf-3 a.c b.c sub/c.c -o prog", true, 8,
     "echo 'void _start(void) {}' | clang --target=powerpc64-linux-gnu -fuse-ld=lld -nostdlib -x c - -o /dev/null"},
};

// gtest finds this by argument-dependent lookup; without it a failing parameter would be printed
// as raw bytes.
void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

class LineProgramToolchain : public ::testing::TestWithParam<Build> {
protected:
    // FAIL and ASSERT return from here with a fatal failure, and gtest then doesn't run the test
    // body, so the bodies can rely on a loaded db.
    void SetUp() override
    {
        if (!dwarf_test::HaveTool("llvm-dwarfdump") || !dwarf_test::HaveTool("addr2line"))
            FAIL() << "llvm-dwarfdump or addr2line is not installed (scripts/install-deps installs them)";
        int status = 0;
        // The parentheses run the probe in a subshell, so the redirection covers every part of a
        // probe joined by && or pipes.
        Shell(std::string("(") + GetParam().probe + ") >/dev/null 2>&1", &status);
        if (status != 0)
            FAIL() << "toolchain for " << GetParam().name << " not usable here (" << GetParam().probe << ")";
        // One directory per test: CTest runs them in parallel.
        const std::string dir = dwarf_test::ScratchDir(std::string("lines_") +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                                       "_" + GetParam().name);
        WriteSources(dir);
        // The qualifier is needed: plain Build would name the struct above.
        image = linetest::Build(dir, GetParam().command, GetParam().bigEndian, GetParam().addressSize);
        ASSERT_FALSE(image.line.empty());
        image.Load(db);
    }
    Image image;
    // gtest makes a new fixture object for each test, so sorting the rows in one test doesn't
    // disturb the reading order that another one checks.
    LineInfoDB db;
};

TEST_P(LineProgramToolchain, RowsAsReadMatchDwarfdump)
{
    const std::vector<ExpectedRow> expected = DwarfdumpRows(image.elf);
    ASSERT_GT(expected.size(), 20u);
    // The rows are paired with the dump by index, which only works while they're still in the
    // order they were read.
    ASSERT_TRUE(db.isUnsorted());
    const std::vector<LineInfoRow>& rows = db.getRows();
    // Fatal, because the loop indexes expected by positions in rows.
    ASSERT_EQ(rows.size(), expected.size());
    std::set<std::string> paths;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(rows[i].address, expected[i].address);
        EXPECT_EQ(rows[i].line, expected[i].line);
        EXPECT_EQ(rows[i].column, expected[i].column);
        EXPECT_EQ(db.getFile(rows[i].file).name, expected[i].path);
        EXPECT_EQ(rows[i].end_sequence(), expected[i].endSequence);
        paths.insert(expected[i].path);
    }
    // Every unit contributed.
    EXPECT_TRUE(paths.count("a.c") && paths.count("b.c") && paths.count("sub/c.c") && paths.count("inc/util.h"));
}

TEST_P(LineProgramToolchain, RowForAddressMatchesAddr2line)
{
    db.sortRows();
    const std::vector<LineInfoRow> rows = db.getRows();
    std::map<uint64_t, unsigned> perAddress;
    for (const LineInfoRow& r : rows)
        ++perAddress[r.address];
    std::vector<uint64_t> samples;
    // Stopping one short keeps rows[i + 1] valid, also when there are no rows.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        // One row at the address, so that both readers must pick the same one.
        if (rows[i].end_sequence() || perAddress[rows[i].address] != 1)
            continue;
        samples.push_back(rows[i].address);
        // Also samples an address inside the row's range. Rows at 0x1000 and 0x1004 give 0x1000
        // and 0x1001; with the next row at 0x1001, that address belongs to the next row and isn't
        // added here.
        if (rows[i + 1].address > rows[i].address + 1)
            samples.push_back(rows[i].address + 1);
    }
    ASSERT_GT(samples.size(), 10u);
    std::ostringstream cmd;
    cmd << "addr2line -e '" << image.elf << "'" << std::hex;
    for (uint64_t a : samples)
        cmd << " 0x" << a;
    // addr2line answers one line per address in argument order, which lets the loop below pair
    // answers with samples.
    std::istringstream out(Shell(cmd.str()));
    for (uint64_t a : samples) {
        std::string l;
        ASSERT_TRUE(std::getline(out, l));
        SCOPED_TRACE("address 0x" + [&] {
            std::ostringstream s;
            s << std::hex << a;
            return s.str();
        }() + ": " + l);
        // Cut off first, so that "a.c:12 (discriminator 2)" leaves "12" after the colon.
        const size_t disc = l.find(" (discriminator");
        if (disc != std::string::npos)
            l.erase(disc);
        // The last colon is the separator, since a path may contain colons itself.
        const size_t colon = l.rfind(':');
        ASSERT_NE(colon, std::string::npos);
        const LineInfoRow* row = db.rowForAddress(a);
        ASSERT_NE(row, nullptr);
        const std::string line = l.substr(colon + 1);
        EXPECT_EQ(std::to_string(row->line), line == "?" ? "0" : line); // addr2line writes line 0 as '?'

        // Only file names are compared, because addr2line may put the compilation directory in
        // front; SourcePathsMatchReadelf compares whole paths.
        EXPECT_EQ(std::filesystem::path(db.getFile(row->file).name).filename(),
                  std::filesystem::path(l.substr(0, colon)).filename());
    }
}

TEST_P(LineProgramToolchain, SourcePathsMatchReadelf)
{
    // readelf prints each program's directory and file-name tables raw.
    std::istringstream in(Shell("readelf --debug-dump=rawline '" + image.elf + "'"));
    std::set<std::string> expected;
    // Directory numbers start again in each line program, so this is cleared at every directory
    // table.
    std::map<unsigned, std::string> dirs;
    enum { None, Dirs, Files } table = None;
    for (std::string l; std::getline(in, l);) {
        if (l.find("The Directory Table") != std::string::npos) {
            dirs.clear();
            table = Dirs;
            continue;
        }
        if (l.find("The File Name Table") != std::string::npos) {
            table = Files;
            continue;
        }
        if (l.find("Line Number Statements") != std::string::npos) {
            table = None;
            continue;
        }
        std::istringstream f(l);
        if (table == Dirs) {
            unsigned n;
            std::string d;
            if (f >> n >> d)
                dirs[n] = d;
        } else if (table == Files) {
            unsigned entry, dir;
            std::string time, size, name;
            // Column headings and blank lines fail the numeric reads and are passed over.
            if (f >> entry >> dir >> time >> size >> name) {
                // Directory 0 is the compilation directory, which isn't in the table, so the name
                // stays as it is. With directory 1 as "inc", "util.h" becomes "inc/util.h".
                std::filesystem::path p = dir == 0 || name[0] == '/' ? name : dirs[dir] + "/" + name;
                expected.insert(p.lexically_normal().string());
            }
        }
    }
    ASSERT_GE(expected.size(), 4u);
    // Sets on both sides, since several units may list the same header.
    std::set<std::string> ours;
    for (uint32_t i = 0; i < db.fileCount(); ++i)
        ours.insert(db.getFile(i).name);
    EXPECT_EQ(ours, expected);
}

INSTANTIATE_TEST_SUITE_P(Images, LineProgramToolchain, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<Build>& p) { return std::string(p.param.name); });

TEST(LineProgramToolchainDwarf5, ImageGivesNoRows)
{
    const std::string dir = dwarf_test::ScratchDir("lines_dwarf5");
    WriteSources(dir);
    const Image image =
        linetest::Build(dir, "gcc -O1 -gdwarf-5 -fno-pie -no-pie -nostdlib -static a.c b.c sub/c.c -o prog", false, 8);
    ASSERT_FALSE(image.line.empty());
    // Shows that the empty result below comes from a version 5 table and not from a toolchain that
    // wrote another version.
    ASSERT_NE(Shell("llvm-dwarfdump --debug-line '" + image.elf + "'").find("version: 5"), std::string::npos);
    LineInfoDB db;
    image.Load(db);
    EXPECT_TRUE(db.getRows().empty());
}

} // namespace
