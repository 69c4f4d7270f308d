// Parameter sets: reading from text, typed assignment, merging, children and expansion.
#include "component/protocols/VQControlProtocol.h"
#include "foundation/params/Params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using vq::Params;

TEST(Params, SetFromText)
{
    // The split is at the first '=', and blanks around both halves are dropped: "\tb\t=x=y\n"
    // stores "x=y" under "b". If either half is empty after that, nothing is stored.
    struct Case {
        const char* text;
        bool stored;
    } cases[] = {{" a = 1 ", true}, {"a=", false}, {"=1", false}, {"a", false}, {"\tb\t=x=y\n", true}, {" = ", false}};
    Params p;
    for (const auto& c : cases)
        EXPECT_EQ(p.setFromText(c.text), c.stored) << c.text;
    // Comparing the whole map also shows that the refused texts left no entry behind.
    EXPECT_EQ(p.values, (Params::Map{{"a", "1"}, {"b", "x=y"}}));
}

// Whatever type is assigned, the set keeps text, so the checks compare strings.
TEST(Params, TypedAssignment)
{
    Params p, q;
    p["s"] = std::string("text");
    p["c"] = "chars";
    p["neg"] = int64_t(-5);
    p["max"] = std::numeric_limits<uint64_t>::max();
    p["min"] = std::numeric_limits<int64_t>::min();
    p["i32"] = int32_t(-7);
    // Above the largest signed 32-bit number, so a detour through int32_t would print a negative
    // value.
    p["u32"] = uint32_t(4000000000u);
    p["t"] = true;
    p["f"] = false;
    EXPECT_EQ(p.values.at("neg"), "-5");
    EXPECT_EQ(p.values.at("max"), "18446744073709551615");
    // This value has no positive counterpart in 64 bits, which rules out printing it by negating
    // first.
    EXPECT_EQ(p.values.at("min"), "-9223372036854775808");
    EXPECT_EQ(p.values.at("i32"), "-7");
    EXPECT_EQ(p.values.at("u32"), "4000000000");
    EXPECT_EQ(p.values.at("t"), "1");
    EXPECT_EQ(p.values.at("f"), "0");
    q["copy"] = p["neg"];
    // Reading a missing name gives an empty text and, unlike operator[] of std::map, adds no entry
    // to p; the check on has() below holds that.
    q["none"] = p["absent"];
    EXPECT_EQ(q.values.at("copy"), "-5");
    EXPECT_EQ(q.values.at("none"), "");
    EXPECT_FALSE(p.has("absent"));
}

TEST(Params, MergingAndChildren)
{
    Params a, b;
    a["x"] = "1";
    b["x"] = "2";
    b["y"] = "3";
    // On a duplicate name the added set wins, so x goes from "1" to "2".
    a.add(b);
    EXPECT_EQ(a.values, (Params::Map{{"x", "2"}, {"y", "3"}}));
    Params c;
    c.addWithPrefix("cpu", b);
    EXPECT_EQ(c.values, (Params::Map{{"cpu.x", "2"}, {"cpu.y", "3"}}));

    Params d;
    for (const char* n : {"cpu.a", "cpu.b.c", "cpu0.d", "cpu", ".x"})
        d[n] = n;
    // The name must be followed by a dot: "cpu0.d" and plain "cpu" drop out, and "cpu.b.c" keeps
    // its deeper part as "b.c".
    EXPECT_EQ(d.childParams("cpu").values, (Params::Map{{"a", "cpu.a"}, {"b.c", "cpu.b.c"}}));
    EXPECT_EQ(d.childParams(std::string("cpu0")).values, (Params::Map{{"d", "cpu0.d"}}));
    // An empty name selects nothing, not even ".x".
    EXPECT_TRUE(d.childParams("").values.empty());
}

TEST(Params, Expand)
{
    Params p;
    p["a"] = "1";
    p["b"] = "22";
    // A value that looks like a reference itself; expansion makes a single pass, so "$loop" gives
    // "$a" and not "1".
    p["loop"] = "$a";
    struct Case {
        const char* in;
        const char* out;
        // Each error pairs a name with the offset where it starts, just behind "$" or "${". In
        // "x=$a ${b} $$ $c" the last "$" is at 13, so c is reported at 14. The failed reference
        // stays in the output as written.
        std::vector<Params::ExpandError> errors;
    } cases[] = {
        {"x=$a ${b} $$ $c", "x=1 22 $ $c", {{"c", 14}}},
        {"abc$", "abc$", {{"", 4}}},
        {"${ab", "${ab", {{"ab", 2}}},
        {"${", "${", {{"", 2}}},
        {"${}z", "${}z", {{"", 2}}},
        {"$loop", "$a", {}},
        {"$ 1", "$ 1", {{"", 1}}},
        {"$a$b", "122", {}},
        {"$$$$", "$$", {}},
        {"no refs", "no refs", {}},
        {"${b}${c}${a}", "22${c}1", {{"c", 6}}},
    };
    for (const auto& c : cases) {
        std::vector<Params::ExpandError> errors;
        EXPECT_EQ(p.expand(c.in, errors), c.out) << c.in;
        EXPECT_EQ(errors, c.errors) << c.in;
    }
    std::vector<Params::ExpandError> errors;
    // The later arguments limit which part is expanded, and text outside it is copied unchanged. A
    // start at or beyond the end (5, npos) expands nothing and is no error.
    EXPECT_EQ(p.expand("$a $b", errors, 2), "$a 22");
    EXPECT_EQ(p.expand("$a $b", errors, std::string::npos), "$a $b");
    EXPECT_EQ(p.expand("$a $b", errors, 5), "$a $b");
    EXPECT_EQ(p.expand("$a $b", errors, 0, 2), "1 $b");
    EXPECT_TRUE(errors.empty());
}

// A parameter set reaches a component through its control port's "configure".
TEST(Params, ConfigureThroughTheControlPort)
{
    struct Component {
        Params received;
        void configure(const Params& p) { received = p; }
    } component;
    // Declared after component, so both ports are destroyed before the object whose address the
    // binding was given.
    vq::VQControlProtocol controller, control;
    control.configure.addBinding(vq::Binding(&component, &Component::configure));
    ASSERT_TRUE(controller.connectTo(&control));
    Params p;
    p.setFromText("cpu.freq=100");
    controller.configure(p);
    EXPECT_EQ(component.received.values, (Params::Map{{"cpu.freq", "100"}}));
}
