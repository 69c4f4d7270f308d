// Checkpoint serializer: SAVE/RESTORE/CHECK walks, paths and every error text.
#include "foundation/checkpoint/JSONSerialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using cp::CHECK;
using cp::JSONSerialization;
using cp::RESTORE;
using cp::SAVE;
using vq::JSONValue;

// Copies each text into a string of its own, so the list does not depend on how long the reported
// pointer stays valid.
struct Messages : cp::SerializationInterface::Callback {
    std::vector<std::string> texts;
    void report_message(const char* text) override { texts.emplace_back(text); }
};

// Folds the outcome into one string, so a single comparison checks both the exception type and its
// text. An exception of type E, or derived from it, gives its bare message; another standard
// exception gets a prefix, and a normal return gives "no exception", neither of which matches an
// expected text.
template <typename E = JSONValue::SerializationException>
std::string raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

TEST(JSONSerialization, SaveStoresConvertedValues)
{
    JSONSerialization<SAVE> s(nullptr);
    EXPECT_TRUE(s.is_saving());
    // 65 is also the letter A, but the document must hold the number; only the CHECK messages show
    // a uint8_t as a character.
    uint8_t u8 = 65;
    int8_t i8 = -2;
    uint16_t u16 = 65535;
    int16_t i16 = -300;
    uint32_t u32 = 4000000000u;
    int32_t i32 = -5;
    uint64_t u64 = std::numeric_limits<uint64_t>::max();
    int64_t i64 = std::numeric_limits<int64_t>::min();
    // 3.0 has no fraction and is stored as an Unsigned value, while 0.125 stays a Float. The
    // restore at the end of the test shows that the integer form still reads back into a double.
    double d = 3.0, f = 0.125;
    bool b = true;
    std::string str = "text";
    s.field("u8", &u8);
    s.field("i8", &i8);
    s.field("u16", &u16);
    s.field("i16", &i16);
    s.field("u32", &u32);
    s.field("i32", &i32);
    s.field("u64", &u64);
    s.field("i64", &i64);
    s.field("d", &d);
    s.field("f", &f);
    s.field("b", &b);
    s.field("s", &str);
    const JSONValue& r = s.root();
    // The narrow types are compared as 64-bit values of the same signedness, the form in which the
    // document holds them.
    EXPECT_TRUE(r["u8"] == uint64_t(65));
    EXPECT_TRUE(r["i8"] == int64_t(-2));
    EXPECT_TRUE(r["u16"] == uint64_t(65535));
    EXPECT_TRUE(r["i16"] == int64_t(-300));
    EXPECT_TRUE(r["u32"] == uint64_t(4000000000u));
    EXPECT_TRUE(r["i32"] == int64_t(-5));
    EXPECT_TRUE(r["u64"] == u64);
    EXPECT_TRUE(r["i64"] == i64);
    EXPECT_EQ(r["d"].type(), JSONValue::Unsigned);
    EXPECT_EQ(r["f"].type(), JSONValue::Float);
    EXPECT_EQ(r["b"].type(), JSONValue::True);
    EXPECT_EQ(r["s"].asString(), "text");
    // A SAVE serializer answers false even after an undisturbed walk, so the result says something
    // about the state only for CHECK.
    EXPECT_FALSE(s.consistent());

    JSONSerialization<RESTORE> back(nullptr, r);
    EXPECT_FALSE(back.is_saving());
    double d2 = 0;
    back.field("d", &d2);
    EXPECT_EQ(d2, 3.0);
}

TEST(JSONSerialization, SaveRefusesNonFiniteDoubles)
{
    JSONSerialization<SAVE> s(nullptr);
    double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(raised([&] { s.field("x", &nan); }), "field(\"x\", ...) cannot save nan: JSON has no non-finite numbers");
    s.start_array("a", nullptr);
    // Without a name the message drops the quoted part and shows "field(...)".
    EXPECT_EQ(raised([&] { s.field(nullptr, &inf); }), "field(...) cannot save inf: JSON has no non-finite numbers");
    // The value is refused before a member is created, so no empty "x" is left in the document.
    EXPECT_FALSE(s.root().hasKey("x"));
}

TEST(JSONSerialization, SaveErrors)
{
    // Each case is a walk that must end in an exception, paired with the exact text. The steps
    // before the last one only set up the state in which the last call is wrong.
    struct Case {
        std::function<void(JSONSerialization<SAVE>&)> walk;
        std::string text;
    };
    // The lambdas capture v by reference, so it has to outlive the table.
    uint32_t v = 1;
    const std::vector<Case> cases = {
        {[&](auto& s) {
             s.start_array("a", nullptr);
             s.field("n", &v);
         },
         "field(\"n\", ...) current container is an array, so cannot have named members"},
        {[&](auto& s) { s.field(nullptr, &v); }, "field(...) current container is an object, so members must be named"},
        {[&](auto& s) {
             s.field("x", &v);
             s.field("x", &v);
         },
         "field \"x\" already exists"},
        {[&](auto& s) {
             s.start_array("a", nullptr);
             s.start_object("o");
         },
         "start_object(\"o\") current container is an array, so cannot have named members"},
        {[&](auto& s) {
             s.start_array("a", nullptr);
             s.start_array("o", nullptr);
         },
         "start_array(\"o\") current container is an array, so cannot have named members"},
        {[&](auto& s) { s.start_object(nullptr); },
         "start_object() current container is an object, so members must be named"},
        {[&](auto& s) { s.start_array(nullptr, nullptr); },
         "start_array() current container is an object, so members must be named"},
        {[&](auto& s) {
             // The same clash of names reads differently by caller: start_object speaks of a
             // "member", field of a "field".
             s.field("x", &v);
             s.start_object("x");
         },
         "member \"x\" already exists"},
        {[&](auto& s) {
             // The name given to an end call is judged against the container that holds the
             // closing item. Here that is the root object, so nullptr is refused although the item
             // being closed is an array.
             s.start_array("a", nullptr);
             s.end_array(nullptr);
         },
         "end_array() current container is an object, so members must be named"},
        {[&](auto& s) {
             s.start_object("o");
             s.end_object(nullptr);
         },
         "end_object() current container is an object, so members must be named"},
        {[&](auto& s) {
             s.start_array("a", nullptr);
             s.end_object("a");
         },
         "end_object(\"a\") current item is an array not an object"},
        {[&](auto& s) {
             s.start_object("o");
             s.end_array("o");
         },
         "end_array(\"o\") current item is an object not an array"},
        {[&](auto& s) {
             // No member "p" exists at all, so the lookup of the name fails. The next case saves a
             // "p" first, so the lookup succeeds and the comparison with the open object is what
             // fails.
             s.start_object("o");
             s.end_object("p");
         },
         "JSON object has no key \"p\""},
        {[&](auto& s) {
             s.start_object("p");
             s.end_object("p");
             s.start_object("o");
             s.end_object("p");
         },
         "end_object(\"p\") does not match current object"},
        {[&](auto& s) {
             s.start_array("p", nullptr);
             s.end_array("p");
             s.start_array("o", nullptr);
             s.end_array("p");
         },
         "end_array(\"p\") does not match current array"},
        {[&](auto& s) {
             // The reverse of the unnamed end calls above: the closing object is an element of an
             // array, so it must not be given a name.
             s.start_array("a", nullptr);
             s.start_object(nullptr);
             s.end_object("x");
         },
         "end_object(\"x\") current container is an array, so cannot have named members"},
        {[&](auto& s) {
             s.start_array("a", nullptr);
             s.start_array(nullptr, nullptr);
             s.end_array("x");
         },
         "end_array(\"x\") current container is an array, so cannot have named members"},
        {[&](auto& s) { s.end_object("x"); }, "end_object(\"x\") called with no open object"},
        {[&](auto& s) { s.end_array(nullptr); }, "end_array(\"\") called with no open array"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case starts from a new serializer, since a failed walk leaves containers open.
        JSONSerialization<SAVE> s(nullptr);
        EXPECT_EQ(raised([&] { cases[i].walk(s); }), cases[i].text) << "case " << i;
    }
    JSONSerialization<SAVE> s(nullptr);
    uint32_t first = 1, second = 2;
    s.field("x", &first);
    // The second save throws and the first value stays: "x" is still 1, not 2.
    EXPECT_THROW(s.field("x", &second), JSONValue::SerializationException);
    EXPECT_TRUE(s.root()["x"] == uint64_t(1));
}

// Gives {"a": [1, 2, 3]} for the restore tests. The document is returned by value because the
// serializer that owns it ends with the function.
JSONValue savedArrayDoc()
{
    JSONSerialization<SAVE> s(nullptr);
    uint32_t a = 1, b = 2, c = 3;
    s.start_array("a", nullptr);
    s.field(nullptr, &a);
    s.field(nullptr, &b);
    s.field(nullptr, &c);
    s.end_array("a");
    return s.root();
}

TEST(JSONSerialization, RestoreArrays)
{
    JSONValue doc = savedArrayDoc();
    {
        JSONSerialization<RESTORE> r(nullptr, doc);
        size_t n = 0;
        r.start_array("a", &n);
        EXPECT_EQ(n, 3u);
        uint32_t x = 0, y = 0, z = 0;
        r.field(nullptr, &x);
        // While restoring, a name given inside an array is ignored and the next element is read by
        // position. SAVE refuses the same call.
        r.field("ignored", &y);
        r.field(nullptr, &z);
        // The weights make the order visible: 1 + 20 + 300 is 321, while a plain sum would be 6 in
        // whatever order the elements arrive.
        EXPECT_EQ(x + y * 10 + z * 100, 321u);
        r.end_array("a");
    }
    {
        JSONSerialization<RESTORE> r(nullptr, doc);
        r.start_array("a", nullptr);
        uint32_t x = 0;
        r.field(nullptr, &x);
        r.field(nullptr, &x);
        // end_array insists that all elements were read, so a walk that expects a shorter array
        // than the saved one cannot pass unnoticed.
        EXPECT_EQ(
            raised([&] { r.end_array("a"); }),
            "end_array(\"a\") called before all elements were consumed. 2items consumed but array has 3 elements");
    }
    {
        JSONSerialization<RESTORE> r(nullptr, doc);
        r.start_array("a", nullptr);
        uint32_t x = 0;
        for (int i = 0; i < 3; ++i)
            r.field(nullptr, &x);
        // Three elements are used up, so the fourth read runs past the end and raises OutOfRange
        // instead of leaving x as it was.
        EXPECT_THROW(r.field(nullptr, &x), JSONValue::OutOfRange);
    }
    {
        JSONValue withObject = doc;
        withObject["o"] = JSONValue::makeObject();
        JSONSerialization<RESTORE> r(nullptr, withObject);
        // With no count requested, start_array accepts an object. The wrong type comes to light
        // only when end_array is called.
        r.start_array("o", nullptr);
        EXPECT_EQ(raised<JSONValue::WrongType>([&] { r.end_array("o"); }),
                  "tried to access value of type object as array");
    }
}

TEST(JSONSerialization, RestoreRangeAndMissingMembers)
{
    JSONValue doc = JSONValue::makeObject();
    // 300 lies above 255 and -1 below 0, so each breaks one end of the uint8_t range; neither is
    // wrapped or clamped.
    doc["big"] = JSONValue(300);
    doc["neg"] = JSONValue(-1);
    // The walk does not ask for this member, and nothing is raised for it.
    doc["extra"] = JSONValue("never read");
    // One serializer serves all the checks below: a failed call does not keep the next one from
    // working at the same place in the document.
    JSONSerialization<RESTORE> r(nullptr, doc);
    uint8_t u = 0;
    EXPECT_EQ(raised<JSONValue::Overflow>([&] { r.field("big", &u); }), "Value 300 is too large for uint8");
    EXPECT_EQ(raised<JSONValue::Underflow>([&] { r.field("neg", &u); }), "Value -1 is too small for uint8");
    EXPECT_EQ(raised<JSONValue::OutOfRange>([&] { r.field("missing", &u); }), "JSON object has no key \"missing\"");
    std::string s;
    // A number is not turned into text for a string field; the types have to agree.
    EXPECT_EQ(raised<JSONValue::WrongType>([&] { r.field("big", &s); }),
              "tried to access value of type integer as string");
    EXPECT_EQ(raised([&] { r.start_object(nullptr); }),
              "start_object() current container is an object, so members must be named");
}

TEST(JSONSerialization, UnnamedArrayInsideArrayGivesItsCount)
{
    JSONValue doc = JSONValue::makeObject();
    doc["m"] = JSONValue::makeArray(0);
    JSONValue inner = JSONValue::makeArray(4);
    // Builds "m" as [1, inner]. The plain number comes first so that the restore has to step past
    // it before it reaches the nested array.
    doc["m"].append(JSONValue(1)).append(inner);
    JSONSerialization<RESTORE> r(nullptr, doc);
    r.start_array("m", nullptr);
    uint32_t one = 0;
    r.field(nullptr, &one);
    size_t n = 0;
    // The nested array is found by position alone, and n receives its own count of 4, not the 2
    // elements of the outer array.
    r.start_array(nullptr, &n);
    EXPECT_EQ(n, 4u);
}

TEST(JSONSerialization, CheckReportsEveryDifferenceWithItsPath)
{
    JSONSerialization<SAVE> s(nullptr);
    uint8_t x = 65;
    uint32_t pc = 0x100, r0 = 7, r1 = 8, v = 1, w = 2;
    double d = 1.5;
    bool flag = true;
    std::string name = "core";
    s.field("x", &x);
    s.field("pc", &pc);
    s.start_object("cpu");
    s.field("pc", &pc);
    s.start_array("regs", nullptr);
    s.field(nullptr, &r0);
    s.field(nullptr, &r1);
    s.end_array("regs");
    s.field("d", &d);
    s.field("flag", &flag);
    s.field("name", &name);
    s.end_object("cpu");
    // Saves "a" as [{"v": 1}, [1, {"v": 2}]], which nests objects and arrays both ways and so
    // exercises mixed paths.
    s.start_array("a", nullptr);
    s.start_object(nullptr);
    s.field("v", &v);
    s.end_object(nullptr);
    s.start_array(nullptr, nullptr);
    s.field(nullptr, &v);
    s.start_object(nullptr);
    s.field("v", &w);
    s.end_object(nullptr);
    s.end_array(nullptr);
    s.end_array("a");

    Messages m;
    JSONSerialization<CHECK> c(&m, s.root());
    // CHECK counts as saving, so a walk that resizes its containers only when not saving leaves
    // the running state alone.
    EXPECT_TRUE(c.is_saving());
    EXPECT_TRUE(c.consistent());
    uint8_t x2 = 66;
    uint32_t pc2 = 0x104, r1b = 9, v2 = 5, w2 = 6;
    double d2 = 2.25;
    bool flag2 = false;
    std::string name2 = "other";
    c.field("x", &x2);
    // The root "pc" agrees and stays silent, while the "pc" inside "cpu" differs. The prefix in
    // the message tells the two apart.
    c.field("pc", &pc);
    c.start_object("cpu");
    c.field("pc", &pc2);
    size_t n = 0;
    // As in a restore, n receives the count from the document: 0 becomes 2.
    c.start_array("regs", &n);
    EXPECT_EQ(n, 2u);
    // An equal element gives no message but still advances the index, so the next difference is
    // reported as regs[1].
    c.field(nullptr, &r0);
    c.field(nullptr, &r1b);
    c.end_array("regs");
    c.field("d", &d2);
    c.field("flag", &flag2);
    c.field("name", &name2);
    c.end_object("cpu");
    c.start_array("a", nullptr);
    c.start_object(nullptr);
    c.field("v", &v2);
    c.end_object(nullptr);
    c.start_array(nullptr, nullptr);
    // Equal again, which moves the inner index to 1; the object that follows is therefore a[1][1].
    c.field(nullptr, &v);
    c.start_object(nullptr);
    c.field("v", &w2);
    c.end_object(nullptr);
    c.end_array(nullptr);
    c.end_array("a");
    EXPECT_FALSE(c.consistent());
    // Names are joined with dots and indexes stand in brackets. The uint8_t values 65 and 66 show
    // as A and B, the bools as 1 and 0. A difference does not stop the walk, so all eight are
    // listed in the order of the calls.
    EXPECT_EQ(m.texts,
              (std::vector<std::string>{
                  "x is inconsistent: Expected A, found B",
                  "cpu.pc is inconsistent: Expected 256, found 260",
                  "cpu.regs[1] is inconsistent: Expected 8, found 9",
                  "cpu.d is inconsistent: Expected 1.5, found 2.25",
                  "cpu.flag is inconsistent: Expected 1, found 0",
                  "cpu.name is inconsistent: Expected core, found other",
                  "a[0].v is inconsistent: Expected 1, found 5",
                  "a[1][1].v is inconsistent: Expected 2, found 6",
              }));
}

TEST(JSONSerialization, ReportMessageWithoutCallbackIsQuiet)
{
    // With a null callback the message is dropped without a failure. The second half shows that a
    // callback is served in SAVE as well, not just in CHECK.
    JSONSerialization<CHECK> c(nullptr, JSONValue::makeObject());
    c.report_message("nobody listens");
    Messages m;
    JSONSerialization<SAVE> s(&m);
    s.report_message("hello");
    EXPECT_EQ(m.texts, std::vector<std::string>{"hello"});
}

} // namespace
