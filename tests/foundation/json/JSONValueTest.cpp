// JSON value: tags, checked reads with their exact messages, comparisons.
#include "foundation/json/JSONValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using vq::JSONValue;

// Turns the outcome of f into a string, so one comparison checks both the exception type and its
// text. An exception of another type derived from std::exception comes back marked as wrong, and a
// normal return gives "no exception".
template <typename E>
std::string messageOf(const std::function<void()>& f)
{
    // The handler for E has to stand first, since the one for std::exception would also take an E
    // derived from it. It catches by reference, so classes derived from E match as well.
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception: ") + e.what();
    }
    return "no exception";
}

// A value is a 32-bit tag and a 64-bit payload; strings, members and
// elements live on the heap, so moving a value moves only the pointer.
TEST(JSONValue, AValueIsATagAndAPayload)
{
    // The tag takes 4 bytes, and 4 bytes of padding align the 8-byte payload: 16 in total.
    static_assert(sizeof(vq::JSONValue) == 16);
    vq::JSONValue big(std::string(1000, 'x'));
    const char* bytes = big.asString().data();
    vq::JSONValue moved(std::move(big));
    // The same address before and after proves that the 1000 characters were not copied.
    EXPECT_EQ(moved.asString().data(), bytes);
    // A value that has been moved from is Null, not left in an unspecified state.
    EXPECT_EQ(big.type(), vq::JSONValue::Null);
    vq::JSONValue list = vq::JSONValue::makeArray(2);
    list[0] = moved;
    list[1] = vq::JSONValue::makeObject();
    list[1]["k"] = "v";
    const vq::JSONValue copy = list;
    EXPECT_TRUE(copy == list);
    // Equal content at different addresses: copying a value duplicates the strings below it.
    EXPECT_NE(copy[0].asString().data(), list[0].asString().data());
    EXPECT_EQ(copy[1]["k"].asString(), "v");
}

TEST(JSONValue, DoubleConstructorKeepsWholeNumbersAsIntegers)
{
    struct Case {
        double d;
        uint32_t tag;
    };
    // A whole number becomes an integer if it lies in the range of uint64 or int64.
    // 18446744073709551616.0 is 2^64, just too large; 18446744073709549568.0 is 2^64 - 2048, the
    // next double below it, and fits. On the negative side -2^63 fits and the next double, -2^63 -
    // 2048, does not. NaN and the infinities stay Float.
    const std::vector<Case> cases = {
        {2.0, JSONValue::Unsigned},
        {-3.0, JSONValue::Negative},
        {0.5, JSONValue::Float},
        {-0.0, JSONValue::Unsigned},
        {std::nan(""), JSONValue::Float},
        {std::numeric_limits<double>::infinity(), JSONValue::Float},
        {-std::numeric_limits<double>::infinity(), JSONValue::Float},
        {18446744073709551616.0, JSONValue::Float},
        {18446744073709549568.0, JSONValue::Unsigned},
        {-9223372036854775808.0, JSONValue::Negative},
        {-9223372036854777856.0, JSONValue::Float},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JSONValue(c.d).type(), c.tag) << c.d;
    EXPECT_EQ(JSONValue(2.0).asUInt8(), 2);
    // Minus zero loses its sign and reads as plain 0.
    EXPECT_EQ(JSONValue(-0.0).asUInt64(), 0u);
    EXPECT_EQ(JSONValue(18446744073709549568.0).asUInt64(), 18446744073709549568ull);
    EXPECT_EQ(JSONValue(-9223372036854775808.0).asInt64(), std::numeric_limits<int64_t>::min());
}

TEST(JSONValue, IntegerConstructors)
{
    // The tag follows the sign of the value, not the type of the argument: Negative is used only
    // below zero, so a signed 5 or 0 is Unsigned.
    EXPECT_EQ(JSONValue(int32_t(-1)).type(), JSONValue::Negative);
    EXPECT_EQ(JSONValue(int32_t(5)).type(), JSONValue::Unsigned);
    EXPECT_EQ(JSONValue(int64_t(0)).type(), JSONValue::Unsigned);
    // The upper bit must not be taken for a sign when the value is widened to 64 bits; the result
    // is 4294967295.
    EXPECT_EQ(JSONValue(uint32_t(0xFFFFFFFF)).asUInt64(), 0xFFFFFFFFu);
    EXPECT_EQ(JSONValue(int32_t(-1)).asInt64(), -1);
}

TEST(JSONValue, IntegerReadMessages)
{
    struct Case {
        JSONValue v;
        std::function<void(const JSONValue&)> read;
        std::string message;
    };
    // Several values lie exactly one past a limit: -129 for int8, -32769 for int16, 65536 for
    // uint16, 2^31 for int32 and 2^63 for int64. The message names the value and the type asked
    // for, not the type stored.
    const std::vector<Case> cases = {
        {JSONValue(int32_t(-1)), [](const JSONValue& v) { v.asUInt32(); }, "Value -1 is too small for uint32"},
        {JSONValue(uint64_t(300)), [](const JSONValue& v) { v.asUInt8(); }, "Value 300 is too large for uint8"},
        {JSONValue(uint64_t(300)), [](const JSONValue& v) { v.asInt8(); }, "Value 300 is too large for int8"},
        {JSONValue(uint64_t(9223372036854775808ull)), [](const JSONValue& v) { v.asInt64(); },
         "Value 9223372036854775808 is too large for int64"},
        {JSONValue(int64_t(-129)), [](const JSONValue& v) { v.asInt8(); }, "Value -129 is too small for int8"},
        {JSONValue(int64_t(-1)), [](const JSONValue& v) { v.asUInt64(); }, "Value -1 is too small for uint64"},
        {JSONValue(uint64_t(65536)), [](const JSONValue& v) { v.asUInt16(); }, "Value 65536 is too large for uint16"},
        {JSONValue(int64_t(-32769)), [](const JSONValue& v) { v.asInt16(); }, "Value -32769 is too small for int16"},
        {JSONValue(uint64_t(2147483648ull)), [](const JSONValue& v) { v.asInt32(); },
         "Value 2147483648 is too large for int32"},
    };
    // SerializationException is the common base caught here; the kind thrown, Overflow or
    // Underflow, is checked separately below.
    for (const Case& c : cases)
        EXPECT_EQ(messageOf<JSONValue::SerializationException>([&] { c.read(c.v); }), c.message);
    EXPECT_THROW(JSONValue(uint64_t(300)).asUInt8(), JSONValue::Overflow);
    EXPECT_THROW(JSONValue(int64_t(-1)).asUInt8(), JSONValue::Underflow);
    // The same 300 that uint8 refuses fits uint16: the range is checked against the type of each
    // read, not fixed when the value is stored.
    EXPECT_EQ(JSONValue(uint64_t(300)).asUInt16(), 300);
    EXPECT_EQ(JSONValue(int64_t(-128)).asInt8(), -128);
    EXPECT_EQ(JSONValue(uint64_t(9223372036854775808ull)).asUInt64(), 9223372036854775808ull);
}

TEST(JSONValue, WrongTypeMessages)
{
    // Booleans have two tags, True and False, and the exception carries a single expected tag, so
    // the message of asBool says "true".
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue().asBool(); }),
              "tried to access value of type null as true");
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue::makeArray(0).asString(); }),
              "tried to access value of type array as string");
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue()["a"]; }),
              "tried to access value of type null as object");
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue("s").asUInt32(); }),
              "tried to access value of type string as integer");
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue(true).asDouble(); }),
              "tried to access value of type true as floating point");
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue(0.5).append(JSONValue()); }),
              "tried to access value of type floating point as array");
    // Caught by hand because messageOf returns only the text, while expected() and actual() are
    // needed from the exception itself.
    try {
        JSONValue(false).asString();
        FAIL();
    } catch (const JSONValue::WrongType& e) {
        EXPECT_EQ(e.expected(), JSONValue::String);
        EXPECT_EQ(e.actual(), JSONValue::False);
    }
    // 99 is no tag, and typeWord has to answer with a fixed word for it.
    EXPECT_STREQ(JSONValue::typeWord(99), "invalid");
}

TEST(JSONValue, ObjectAccess)
{
    JSONValue o = JSONValue::makeObject();
    // On a value that is not const, naming a missing key is enough to add it with a Null value.
    o["a"];
    EXPECT_TRUE(o.hasKey("a"));
    EXPECT_EQ(o["a"].type(), JSONValue::Null);
    const JSONValue& co = o;
    // A const object cannot add the key, so the same access throws and names the key.
    EXPECT_EQ(messageOf<JSONValue::OutOfRange>([&] { co[std::string("speed")]; }), "JSON object has no key \"speed\"");
    // insert keeps the member already there: it returns false with an iterator to the old Null
    // value, and the 1 is dropped.
    auto [it, inserted] = o.insert("a", JSONValue(1));
    EXPECT_FALSE(inserted);
    EXPECT_EQ(it->second.type(), JSONValue::Null);
    EXPECT_TRUE(o.insert("b", JSONValue(2)).second);
    EXPECT_EQ(o.objectSize(), 2u);

    JSONValue k = JSONValue::makeObject();
    for (const char* key : {"b", "ab", "B", "a"})
        k[key] = JSONValue(key);
    std::vector<std::string> order;
    for (auto i = k.objectBegin(); i != k.objectEnd(); ++i)
        order.push_back(i->first);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab", "b"}));

    JSONValue bytes = JSONValue::makeObject();
    bytes["\xC3"] = JSONValue(1);
    bytes["z"] = JSONValue(2);
    EXPECT_EQ(bytes.objectBegin()->first, "z"); // bytes compare unsigned
}

TEST(JSONValue, MemberTableEdits)
{
    JSONValue o = JSONValue::makeObject();
    // Keys added out of order, each far enough apart that later ones land in the middle.
    for (const char* key : {"m", "c", "x", "a", "p", "e", "z"})
        o[key] = JSONValue(std::string(40, key[0])); // heap strings: moves must carry them
    // A reference to o's own table: what is erased through m is gone from o as well.
    JSONValue::ObjectMap& m = o.asObject();
    std::string keys;
    for (const auto& [k, v] : m)
        keys += k;
    EXPECT_EQ(keys, "acempxz");
    // Erasing by key returns the number of members removed, so the second call gives 0 and is no
    // error.
    EXPECT_EQ(m.erase("p"), 1u);
    EXPECT_EQ(m.erase("p"), 0u);
    EXPECT_FALSE(o.hasKey("p"));
    EXPECT_TRUE(m.find("q") == m.end());
    EXPECT_EQ(m.count("x"), 1u);
    m.erase(m.begin());
    EXPECT_EQ(m.begin()->first, "c");
    EXPECT_EQ(o["z"].asString(), std::string(40, 'z'));
    // Seven keys were added; "p" and then the first one, "a", were erased.
    EXPECT_EQ(m.size(), 5u);

    // A copy of an own member inserted under a new key: the table grows while
    // the source lies inside it.
    for (int k = 0; k < 20; ++k)
        o.insert("b" + std::to_string(k), o["c"]);
    EXPECT_EQ(o["b7"].asString(), std::string(40, 'c'));
    EXPECT_EQ(o["c"].asString(), std::string(40, 'c'));
    // Unlike insert, this replaces the value. false means only that the key existed before.
    EXPECT_EQ(m.insert_or_assign(std::string("c"), JSONValue(3)).second, false);
    EXPECT_EQ(o["c"].asUInt32(), 3u);
    // The table's own at() throws std::out_of_range, while the access through a const JSONValue
    // throws OutOfRange with the key in its message.
    EXPECT_THROW(m.at("nope"), std::out_of_range);
    const JSONValue& co = o;
    EXPECT_EQ(messageOf<JSONValue::OutOfRange>([&] { co["nope"]; }), "JSON object has no key \"nope\"");
    EXPECT_FALSE(co.hasKey("nope"));
}

TEST(JSONValue, ArrayAccess)
{
    // makeArray(2) creates two Null elements; it does not merely reserve room for them.
    JSONValue a = JSONValue::makeArray(2);
    EXPECT_EQ(a.arraySize(), 2u);
    EXPECT_EQ(a[size_t(0)].type(), JSONValue::Null);
    JSONValue& self = a.append(JSONValue(1));
    EXPECT_EQ(&self, &a);
    // Indices count from 0, so with three elements 3 is the first one out of range.
    EXPECT_EQ(messageOf<JSONValue::OutOfRange>([&] { a[size_t(3)]; }),
              "JSON array index out of range (index 3 but array size 3)");
    // Both arguments refer to the array being changed. After its own element is appended it has 4
    // elements; the second append stores a copy taken at that moment, so the last element has 4
    // and the outer array 5.
    a.append(a[size_t(2)]).append(a);
    EXPECT_EQ(a.arraySize(), 5u);
    EXPECT_EQ(a[size_t(4)].arraySize(), 4u);
    EXPECT_THROW(JSONValue::makeArray(std::numeric_limits<size_t>::max()), std::length_error);
}

TEST(JSONValue, AsDoubleExactness)
{
    // 9007199254740993 is 2^53 + 1, which lies between two doubles. It is refused instead of being
    // rounded; 2^53 itself is exact and is returned.
    EXPECT_THROW(JSONValue(uint64_t(9007199254740993ull)).asDouble(), JSONValue::WrongType);
    EXPECT_EQ(messageOf<JSONValue::WrongType>([] { JSONValue(uint64_t(9007199254740993ull)).asDouble(); }),
              "tried to access value of type integer as floating point");
    EXPECT_EQ(JSONValue(uint64_t(9007199254740992ull)).asDouble(), 9007199254740992.0);
    EXPECT_EQ(JSONValue(std::numeric_limits<uint64_t>::max()).asDouble(), 18446744073709551616.0);
    EXPECT_EQ(JSONValue(std::numeric_limits<int64_t>::min()).asDouble(), -9223372036854775808.0);
    EXPECT_EQ(JSONValue(0.25).asDouble(), 0.25);
}

TEST(JSONValue, Comparisons)
{
    EXPECT_FALSE(JSONValue("5") == JSONValue(5));
    EXPECT_TRUE(JSONValue(5) == 5.0);
    // 5.5 - 0.5 is 5.0, which the double constructor stores as an integer.
    EXPECT_TRUE(JSONValue(5) == JSONValue(5.5 - 0.5));
    EXPECT_FALSE(JSONValue(-5) == 3.0);
    EXPECT_TRUE(JSONValue(-5) == -5.0);
    // NaN differs from itself, as IEEE floating point requires.
    EXPECT_FALSE(JSONValue(std::nan("")) == JSONValue(std::nan("")));
    EXPECT_TRUE(JSONValue("ab") == "ab");
    // Two values are compared over their full length, so the zero byte and the c count. Against a
    // C string, as on the next line, the comparison ends at the zero byte and "ab" is equal.
    EXPECT_FALSE(JSONValue(std::string("ab\0c", 4)) == JSONValue("ab"));
    EXPECT_TRUE(JSONValue(std::string("ab\0c", 4)) == "ab"); // as C strings
    EXPECT_TRUE(JSONValue(uint64_t(7)) == uint64_t(7));
    EXPECT_TRUE(JSONValue(uint64_t(7)) == int64_t(7));
    // 2^63 as uint64 and -2^63 as int64 share the same 64 bits, so comparing the raw payload would
    // wrongly call them equal.
    EXPECT_FALSE(JSONValue(uint64_t(9223372036854775808ull)) == std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(JSONValue() == JSONValue());
    EXPECT_FALSE(JSONValue(true) == JSONValue(false));

    // The members are added in opposite order, and one number comes from an int and the other from
    // a double; neither may matter.
    JSONValue a = JSONValue::makeObject(), b = JSONValue::makeObject();
    a["x"] = JSONValue(1);
    a["y"] = JSONValue("t");
    b["y"] = JSONValue("t");
    b["x"] = JSONValue(1.0);
    EXPECT_TRUE(a == b);
    // Naming "z" adds a Null member, and a member that is Null still counts as a difference.
    b["z"];
    EXPECT_FALSE(a == b);
}

TEST(JSONValue, CopyIsDeepAndAssignmentFromOwnMemberIsSafe)
{
    JSONValue v = JSONValue::makeObject();
    v["k"] = JSONValue::makeArray(0);
    v["k"].append(JSONValue("deep")).append(JSONValue::makeObject());
    JSONValue copy = v;
    // Changes the copy two levels down; the original must still hold "deep" there.
    copy["k"][size_t(0)] = JSONValue(1);
    EXPECT_EQ(v["k"][size_t(0)].asString(), "deep");

    JSONValue& alias = v;
    v = alias; // self-assignment
    EXPECT_EQ(v["k"].arraySize(), 2u);
    // The source lies inside the object that this assignment discards, so its content has to be
    // secured before the old content is released.
    v = v["k"];
    ASSERT_EQ(v.type(), JSONValue::Array);
    EXPECT_EQ(v[size_t(0)].asString(), "deep");
    // The same with a move: the element is taken out of the array that the assignment is about to
    // destroy.
    v = std::move(v[size_t(1)]);
    EXPECT_EQ(v.type(), JSONValue::Object);
}

} // namespace
