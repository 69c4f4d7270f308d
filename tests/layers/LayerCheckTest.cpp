// scripts/check-layers on small trees made here: it passes what the table
// allows and fails, naming file:line, on an include against the table, a
// cycle, a folder without a row and a table that is itself cyclic; and it
// passes the real tree.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// The commands below put this path between single quotes, so spaces in the source directory reach
// the shell intact.
const std::string kScript = std::string(PYX_TEST_SOURCE_DIR) + "/scripts/check-layers";

// The table of a small tree: lib/low at the bottom, lib/high on it, top on
// lib, tests on everything.
const char* const kTable = "| folder | may include | what it holds |\n"
                           "|---|---|---|\n"
                           "| `base/` | nothing | the bottom |\n"
                           "| `lib/low/` | `base` | |\n"
                           "| `lib/high/` | `lib/low` | |\n"
                           "| `top/` | `lib` | |\n"
                           "| `tests/` | everything | |\n";

// Each test works in a fresh directory under the build tree. check() hands that directory to the
// script as --root, so a test first writes its files and then runs the script over them.
class LayerCheck : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = std::string(PYX_TEST_BINARY_DIR) + "/layers-XXXXXX";
        // mkdtemp writes the chosen name over the six X, so it needs a mutable buffer. If it
        // fails, root stays empty and TearDown has nothing to remove.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void write(const std::string& path, const std::string& text)
    {
        fs::create_directories((root / path).parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the script starts. An existing file is overwritten, which lets a test lay the
        // tree out again.
        std::ofstream(root / path) << text;
    }
    // A tree whose includes all keep to kTable.
    void writeGoodTree(const std::string& table = kTable)
    {
        // The row under "Next" lies outside the layer table. If it were read, `top/` would have
        // two rows, or leave to include `tests`, and the cases below expect neither.
        write("README.md", "# sample\n\n## Layers\n\n" + table + "\n## Next\n\n| `top/` | `tests` | |\n");
        write("base/Base.h", "#pragma once\n#include <string>\n");
        write("lib/low/Low.h", "#pragma once\n#include \"base/Base.h\"\n");
        // base is not in the row of lib/high and is allowed through lib/low, so permission passes
        // down the table.
        write("lib/high/High.cpp",
              "#include \"lib/high/High.h\"\n#include \"lib/low/Low.h\"\n#include \"base/Base.h\"\n");
        write("lib/high/High.h", "#pragma once\n");
        // "Local.h" names no folder and must not count as an include across layers.
        write("top/Top.cpp", "#include \"lib/high/High.h\"\n#include \"base/Base.h\"\n#include \"Local.h\"\n");
        // top/Top.h is never written: the path in the include decides, not a file on disk.
        write("tests/AnyTest.cpp", "#include \"top/Top.h\"\n#include \"lib/low/Low.h\"\n");
    }
    pyxtest::CommandResult check()
    {
        return pyxtest::runCommand("python3 '" + kScript + "' --root '" + root.string() + "'", true);
    }

    fs::path root;
};

TEST_F(LayerCheck, TheRealTreeKeepsToItsTable)
{
    const auto r = pyxtest::runCommand("python3 '" + kScript + "'", true);
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(LayerCheck, IncludesWithinTheTablePass)
{
    writeGoodTree();
    const auto r = check();
    EXPECT_EQ(r.status, 0) << r.output;
}

// Each case adds one file to the good tree; the check fails and names it.
TEST_F(LayerCheck, AnIncludeAgainstTheTableFailsWithItsPlace)
{
    const struct {
        const char* file;
        const char* text;
        const char* expected;
    } cases[] = {
        {"base/Up.h", "#pragma once\n\n#include \"lib/low/Low.h\"\n", "base/Up.h:3: base may not include lib/low"},
        {"lib/low/Up.cpp", "#include \"lib/high/High.h\"\n", "lib/low/Up.cpp:1: lib/low may not include lib/high"},
        {"lib/high/Up.cpp", "  #  include \"top/Top.h\"\n", "lib/high/Up.cpp:1: lib/high may not include top"},
        {"top/Back.cpp", "#include \"tests/AnyTest.h\"\n", "top/Back.cpp:1: top may not include tests"},
        {"lib/new/New.h", "#include \"base/Base.h\"\n", "lib/new has no row in the layer table"},
    };
    // The added file is removed at the end of each round, so a later case fails for its own
    // include alone. The checks are EXPECT, not ASSERT, so that a mismatch still reaches the
    // removal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeGoodTree();
        write(c.file, c.text);
        const auto r = check();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        fs::remove(root / c.file);
    }
}

TEST_F(LayerCheck, ACycleIsShownWithTheIncludesThatCloseIt)
{
    writeGoodTree();
    // High.cpp includes lib/low and Low.h includes base, so this one include closes the ring base,
    // lib/high, lib/low.
    write("base/Loop.h", "#include \"lib/high/High.h\"\n");
    const auto r = check();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cycle between base, lib/high, lib/low:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("base/Loop.h:1: base includes lib/high"), std::string::npos) << r.output;
}

TEST_F(LayerCheck, ABrokenTableIsRefused)
{
    // Status 2 means the table itself cannot be used, against 1 for a tree that breaks it. The
    // folders of the good tree have no rows in these tables, which alone would give 1, so the
    // table has to be judged before the files. In "no row", `a/` may include `c`, which has no
    // row.
    const std::map<std::string, std::string> tables = {
        {"cycle", "| `a/` | `b` | |\n| `b/` | `a` | |\n"},
        {"no row", "| `a/` | `c` | |\n"},
        {"two rows", "| `a/` | nothing | |\n| `a/` | nothing | |\n"},
        {"no table", "no table here\n"},
    };
    for (const auto& [name, table] : tables) {
        SCOPED_TRACE(name);
        writeGoodTree(table);
        const auto r = check();
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("check-layers: "), std::string::npos) << r.output;
    }
}

} // namespace
