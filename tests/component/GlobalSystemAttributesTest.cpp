// The process-wide name filter: rule order, empty names and patterns, and
// which instance is current.
#include "component/GlobalSystemAttributes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

class Attributes : public GlobalSystemAttributes {};

struct Rule {
    bool include;
    std::string pattern;
};

TEST(GlobalSystemAttributes, IsIncludedCaseTable)
{
    struct Case {
        std::vector<Rule> rules;
        std::string name;
        bool included;
    };
    const std::vector<Case> cases = {
        {{}, "anything", true},
        {{}, "", false},
        {{{true, "*"}}, "", false},
        {{{false, "*"}, {true, "cpu*"}}, "cpu0", true},
        {{{false, "*"}, {true, "cpu*"}}, "intc", false},
        // The last matching rule decides, not the most specific one.
        {{{true, "cpu*"}, {false, "*"}}, "cpu0", false},
        {{{false, "cpu1"}}, "cpu0", true},
        {{{false, "cpu?.*"}}, "cpu0.freq", false},
        // Empty patterns are not added: no rule is left, all is included.
        {{{false, ""}}, "x", true},
        // A malformed pattern matches nothing.
        {{{false, "[ab"}}, "a", true},
        {{{false, "a\\"}}, "a", true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + " name '" + cases[i].name + "'");
        Attributes a;
        for (const Rule& r : cases[i].rules) {
            if (r.include)
                a.addIncludePattern(r.pattern);
            else
                a.addExcludePattern(r.pattern);
        }
        EXPECT_EQ(a.isIncluded(cases[i].name), cases[i].included);
    }
}

TEST(GlobalSystemAttributes, ConstructingMakesCurrentDestroyingAnyClears)
{
    EXPECT_EQ(GlobalSystemAttributes::current(), nullptr);
    auto first = std::make_unique<Attributes>();
    EXPECT_EQ(GlobalSystemAttributes::current(), first.get());
    auto second = std::make_unique<Attributes>();
    EXPECT_EQ(GlobalSystemAttributes::current(), second.get());
    first.reset();
    EXPECT_EQ(GlobalSystemAttributes::current(), nullptr);
    second.reset();
    EXPECT_EQ(GlobalSystemAttributes::current(), nullptr);
}

} // namespace
