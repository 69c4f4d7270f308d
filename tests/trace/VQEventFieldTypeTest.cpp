// Trace fields: sizes, copies from a template and the sorted symbol table,
// directly and through the source's index-based operations.
#include "trace/EventSource.h"
#include "trace/VQEventFieldType.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vq::VQEventFieldType;

std::vector<std::pair<uint32_t, std::string>> table(const VQEventFieldType& f)
{
    std::vector<std::pair<uint32_t, std::string>> out;
    for (uint32_t i = 0; i < f.getNumEnumElements(); ++i)
        out.emplace_back(f.getEnumElement(i).value, f.getEnumElement(i).symbol);
    return out;
}

TEST(VQEventFieldType, MaximumSizeDefaultsToTheSize)
{
    struct Case {
        uint16_t size, maxSize, wantMax;
    } cases[] = {{4, 0, 4}, {0, 0, 0}, {0, 16, 16}, {8, 2, 2}};
    for (const Case& c : cases) {
        VQEventFieldType f("F", "d", 0, c.size, c.maxSize);
        EXPECT_EQ(f.getSize(), c.size);
        EXPECT_EQ(f.getMaxSize(), c.wantMax);
        EXPECT_EQ(f.getTraceSource(), nullptr);
    }
    VQEventFieldType s(std::string("name"), std::string("desc"), 5, 0, 32);
    EXPECT_STREQ(s.getName(), "name");
    EXPECT_STREQ(s.getDescription(), "desc");
    EXPECT_EQ(s.getType(), 5u);
}

TEST(VQEventFieldType, SymbolsAreKeptInValueOrderAndNotReplaced)
{
    VQEventFieldType f("STATE", "", YRB::v1::TYPE_ENUM, 4, 0);
    EXPECT_EQ(f.insertEnumElement(7, "SEVEN"), 1);
    EXPECT_EQ(f.insertEnumElement(1, "ONE"), 1);
    EXPECT_EQ(f.insertEnumElement(4, "FOUR"), 1);
    EXPECT_EQ(f.insertEnumElement(4, "OTHER"), 0);
    using T = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(table(f), (T{{1, "ONE"}, {4, "FOUR"}, {7, "SEVEN"}}));
    EXPECT_STREQ(f.lookupEnumSymbol(4), "FOUR");
    EXPECT_EQ(f.lookupEnumSymbol(5), nullptr);
    EXPECT_EQ(f.renameEnumElement(7, "7"), 1);
    EXPECT_EQ(f.renameEnumElement(8, "8"), 0);
    EXPECT_EQ(f.removeEnumElement(1), 1);
    EXPECT_EQ(f.removeEnumElement(1), 0);
    EXPECT_EQ(table(f), (T{{4, "FOUR"}, {7, "7"}}));
}

TEST(VQEventFieldType, TemplateCopiesTypeSizesAndAnIndependentTable)
{
    VQEventFieldType t("T", "t", YRB::v1::TYPE_ENUM, 2, 0);
    t.insertEnumElement(0, "IDLE");
    t.insertEnumElement(1, "BUSY");
    VQEventFieldType c("C", "copy", t);
    EXPECT_STREQ(c.getName(), "C");
    EXPECT_STREQ(c.getDescription(), "copy");
    EXPECT_EQ(c.getType(), YRB::v1::TYPE_ENUM);
    EXPECT_EQ(c.getSize(), 2);
    EXPECT_EQ(c.getNumEnumElements(), 2u);
    EXPECT_EQ(c.getEnumElement(1).symbol, t.getEnumElement(1).symbol); // the pointer, not a copy
    c.insertEnumElement(2, "DONE");
    t.removeEnumElement(0);
    EXPECT_EQ(c.getNumEnumElements(), 3u);
    EXPECT_EQ(t.getNumEnumElements(), 1u);
}

TEST(VQEventFieldType, SourceOperationsCheckTheFieldIndex)
{
    vq::EventSource<> s("s", "");
    EXPECT_EQ(s.addField("A", "", YRB::v1::TYPE_ENUM, 4, 0), 0u);
    EXPECT_EQ(s.addField(std::string("B"), std::string(""), *s.field(0)), 1u);
    EXPECT_EQ(s.field(1)->getTraceSource(), &s);
    EXPECT_EQ(s.field(1)->getIndex(), 1u);
    EXPECT_EQ(s.addEnumElement(0, 3, "THREE"), 1);
    EXPECT_EQ(s.addEnumElement(0, 3, "AGAIN"), 0);
    EXPECT_EQ(s.addEnumElement(2, 3, "THREE"), 0);
    EXPECT_EQ(s.renameEnumElement(0, 3, "3"), 1);
    EXPECT_EQ(s.renameEnumElement(5, 3, "3"), 0);
    EXPECT_STREQ(s.field(0)->lookupEnumSymbol(3), "3");
    EXPECT_EQ(s.removeEnumElement(9, 3), 0);
    EXPECT_EQ(s.removeEnumElement(0, 3), 1);
    EXPECT_EQ(s.field(0)->getNumEnumElements(), 0u);
}

} // namespace
