// Function and section ranges: sorting, parents, holes, lookups, sizes, names.
#include "loader/debuginfo/FunctionInfoDB.h"

#include <gtest/gtest.h>

using namespace DebugInfoDB;

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

FunctionInfoRecord F(const char* name, uint64_t start, uint64_t end) { return {name, start, end, 0, nullptr}; }

std::vector<std::tuple<std::string, uint64_t, uint64_t>> Listed(const std::vector<FunctionInfoRecord>& list)
{
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> out;
    for (const FunctionInfoRecord& r : list)
        out.emplace_back(r.name, r.start, r.end);
    return out;
}

TEST(FunctionInfoDB, FinalizeSortsAndLinksParents)
{
    FunctionInfoDB db;
    db.addFunction(F("inner", 0x180, 0x190));
    db.addFunction(F("outer", 0x100, 0x200));
    db.addFunction(F("same_end", 0x1f0, 0x200)); // ends with outer: not nested by the rule
    db.addFunction(F("deeper", 0x184, 0x188));
    db.addFunction(F("after", 0x200, 0x210));
    EXPECT_EQ(db.dirty, 1);
    EXPECT_EQ(db.functionCount(), 5u);
    db.finalize();
    EXPECT_EQ(db.dirty, 0);
    ASSERT_EQ(db.functionAt(0)->name, "outer");
    EXPECT_EQ(db.functionAt(0)->parent, nullptr);
    EXPECT_EQ(db.functionAt(1)->name, "inner");
    EXPECT_EQ(db.functionAt(1)->parent, db.functionAt(0));
    EXPECT_EQ(db.functionAt(2)->name, "deeper");
    EXPECT_EQ(db.functionAt(2)->parent, db.functionAt(1)); // the innermost wins
    EXPECT_EQ(db.functionAt(3)->name, "same_end");
    EXPECT_EQ(db.functionAt(3)->parent, nullptr);
    EXPECT_EQ(db.functionAt(5), nullptr);
    EXPECT_EQ(db.indexOfFunction("deeper"), 2u);
    EXPECT_EQ(db.indexOfFunction("deep"), FunctionInfoDB::kNotFound);
    EXPECT_EQ(db.functionNames(), (std::vector<std::string>{"outer", "inner", "deeper", "same_end", "after"}));

    db.qualifyNames();
    EXPECT_EQ(db.functionAt(1)->name, "outer.inner");
    EXPECT_EQ(db.functionAt(2)->name, "outer.inner.deeper");
    db.setNestedLookup(true);
    db.removeNested();
    EXPECT_EQ(db.nestedLookup, 0);
    EXPECT_EQ(db.functionNames(), (std::vector<std::string>{"outer", "same_end", "after"}));
}

TEST(FunctionInfoDB, FindFunction)
{
    FunctionInfoDB db;
    db.addFunction(F("a", 0x100, 0x110));
    db.addFunction(F("outer", 0x200, 0x300));
    db.addFunction(F("inner", 0x220, 0x230));
    db.addFunction(F("empty", 0x400, 0x400));
    const struct {
        uint64_t address;
        const char* flat; // nestedLookup 0
        const char* nested; // nestedLookup 1
    } cases[] = {
        {0x0ff, nullptr, nullptr}, {0x100, "a", "a"},         {0x10f, "a", "a"},         {0x110, nullptr, nullptr},
        {0x200, "outer", "outer"}, {0x224, "inner", "inner"}, {0x240, nullptr, "outer"}, {0x2ff, nullptr, "outer"},
        {0x300, nullptr, nullptr}, {0x400, nullptr, nullptr}, {kAll, nullptr, nullptr},
    };
    for (int depth : {-1, 0, 1, 5}) {
        db.setHoleSearchDepth(depth);
        for (bool nested : {false, true}) {
            db.setNestedLookup(nested);
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << "depth " << depth << " nested " << nested << " address 0x" << std::hex << c.address);
                const FunctionInfoRecord* r = db.findFunction(c.address);
                const char* want = nested ? c.nested : c.flat;
                if (!want)
                    EXPECT_EQ(r, nullptr);
                else
                    EXPECT_EQ(r ? r->name : "(null)", want);
            }
        }
    }
    FunctionInfoDB none;
    EXPECT_EQ(none.findFunction(0), nullptr);
}

TEST(FunctionInfoDB, Holes)
{
    FunctionInfoDB db;
    db.addFunction(F("b", 0x200, 0x300));
    db.addFunction(F("a", 0x100, 0x110));
    db.addFunction(F("in_b", 0x220, 0x230));
    db.finalize();
    EXPECT_TRUE(db.holes.empty()); // depth -1: not built
    db.setHoleSearchDepth(2);
    db.finalize();
    EXPECT_EQ(Listed(db.holes),
              (decltype(Listed(db.holes)){{"hole", 0, 0x100}, {"hole", 0x110, 0x200}, {"hole", 0x300, kAll}}));
    FunctionInfoDB empty;
    empty.setHoleSearchDepth(0);
    empty.finalize();
    EXPECT_EQ(Listed(empty.holes), (decltype(Listed(empty.holes)){{"Hole", 0, kAll}}));
    FunctionInfoDB fromZero;
    fromZero.addFunction(F("z", 0, 0x10));
    fromZero.setHoleSearchDepth(0);
    fromZero.finalize();
    EXPECT_EQ(Listed(fromZero.holes), (decltype(Listed(fromZero.holes)){{"hole", 0x10, kAll}}));
}

TEST(FunctionInfoDB, CompleteSizes)
{
    const struct {
        const char* what;
        std::vector<FunctionInfoRecord> functions, sections;
        uint64_t start, end; // of the zero-size function after completeSizes
    } cases[] = {
        {"next function 0x40 later", {F("z", 0x1000, 0x1000), F("n", 0x1040, 0x1080)}, {}, 0x1000, 0x1040},
        {"nothing after", {F("z", 0x1000, 0x1000)}, {}, 0x1000, kAll},
        {"next section start",
         {F("z", 0x1000, 0x1000), F("n", 0x1040, 0x1080)},
         {F(".s", 0x1010, 0x2000)},
         0x1000,
         0x1010},
        {"end of the section it is in", {F("z", 0x1000, 0x1000)}, {F(".text", 0xf00, 0x1020)}, 0x1000, 0x1020},
        {"section that ended before",
         {F("z", 0x1000, 0x1000), F("n", 0x1040, 0x1080)},
         {F(".a", 0x0, 0x800)},
         0x1000,
         0x1040},
        {"parent size", {F("p", 0x100, 0x110), F("z", 0x104, 0x104)}, {}, 0x104, 0x114},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FunctionInfoDB db;
        for (const auto& f : c.functions)
            db.addFunction(f);
        for (const auto& s : c.sections)
            db.addSection(s);
        db.completeSizes();
        EXPECT_EQ(db.dirty, 1);
        const FunctionInfoRecord* z = db.functionAt(db.indexOfFunction("z"));
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->start, c.start);
        EXPECT_EQ(z->end, c.end);
    }
}

TEST(FunctionInfoDB, AdjustClearAndFlags)
{
    FunctionInfoDB db;
    db.addFunction(F("quib_fn", 0x1001, 0x1011));
    db.addFunction(F("h32_fn", 0x2000, 0x2010));
    db.addSection(F(".text", 0x1000, 0x3000));
    db.finalize();
    db.adjustQuibFunctions();
    EXPECT_EQ(db.dirty, 0);
    EXPECT_EQ(Listed(db.functions),
              (decltype(Listed(db.functions)){{"quib_fn", 0x1000, 0x1010}, {"h32_fn", 0x2000, 0x2010}}));

    db.findFunction(0x1004);
    db.lastFound = db.functionAt(0);
    db.markDirty();
    EXPECT_EQ(db.lastFound, nullptr);
    db.setHoleSearchDepth(3);
    db.setNestedLookup(true);
    db.clear();
    EXPECT_EQ(db.functionCount(), 0u);
    EXPECT_EQ(db.sections.size(), 1u); // sections stay
    EXPECT_EQ(db.holeSearchDepth, -1);
    EXPECT_EQ(db.nestedLookup, 0);
    EXPECT_EQ(db.dirty, 0);
    db.init();
    EXPECT_TRUE(db.sections.empty());
}

} // namespace
