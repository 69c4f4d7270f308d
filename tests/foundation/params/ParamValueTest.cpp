// Parameter value checks against their definitions, and parsing and printing of values.
#include "foundation/params/ParamValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

using namespace mdlapi;
namespace pv = vq::ParamValue;

namespace {

// The default bounds 0 and -1 put min above max as signed numbers, so they read as the unsigned
// range 0 to 2^64-1 and refuse no integer. That is why the first two cases in CheckText accept
// both 18446744073709551615 and -3.
XOBAParameterInfo_t definition(uint32_t type, int64_t minValue = 0, int64_t maxValue = -1)
{
    XOBAParameterInfo_t d{};
    // checkText expects this id in each error report, so a change here has to be made there too.
    d.id = 42;
    d.dataType = type;
    d.minValue = minValue;
    d.maxValue = maxValue;
    return d;
}

struct Checked {
    bool ok;
    uint32_t code;
    std::string message;
};

// Runs one check and folds the outcome into a Checked that a table row can be compared with.
// Success gives code 0 and an empty message without looking at e; a refusal first has to pass the
// conditions that hold for every error report, whatever its code.
Checked checkText(const XOBAParameterInfo_t& d, const std::string& text)
{
    XOBAFactoryErrorMessage_t e{};
    // The record starts out full of non-zero bytes, so a field that check() leaves unwritten shows
    // up: the id would read 0x55555555 instead of 42, and the bytes behind a short message would
    // not be NUL.
    std::memset(&e, 0x55, sizeof e);
    const bool ok = pv::check(&d, text, &e);
    if (ok)
        return {true, 0, ""};
    EXPECT_EQ(e.erroneousParameterId, 42u);
    EXPECT_EQ(e.severity, 1u);
    EXPECT_EQ(e.message[sizeof e.message - 1], '\0');
    EXPECT_EQ(e.message[std::strlen(e.message) + 1], '\0'); // padded with NUL, not left over
    return {false, e.errorCode, e.message};
}

} // namespace

TEST(ParamValue, CheckText)
{
    // A bound equal to one of these extremes switches the range check off, while the neighbouring
    // values kMax - 1 and kMin + 1 still limit the value. The cases come in such pairs: with min
    // 5, the text "4" passes under kMax and fails under kMax - 1.
    const int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        XOBAParameterInfo_t def;
        std::string text;
        // Code 8 goes with a number outside its range, 9 with text that cannot be read or is too
        // long, and 11 with a type that is not known.
        Checked expected;
    } cases[] = {
        {definition(XOBA_PARAM_INT, 0, -1), "18446744073709551615", {true, 0, ""}},
        {definition(XOBA_PARAM_INT, 0, -1), "-3", {true, 0, ""}},
        {definition(XOBA_PARAM_INT, -10, 10), "11", {false, 8, "value is out of range"}},
        {definition(XOBA_PARAM_INT, -10, 10), "-11", {false, 8, "value is out of range"}},
        {definition(XOBA_PARAM_INT, -10, 10), "0x0a", {true, 0, ""}},
        {definition(XOBA_PARAM_INT, -10, 10), "012", {true, 0, ""}}, // octal: 10
        {definition(XOBA_PARAM_INT, -10, 10), "013", {false, 8, "value is out of range"}},
        {definition(XOBA_PARAM_INT, -10, 10), "10x", {false, 9, "invalid integer value"}},
        {definition(XOBA_PARAM_INT, -10, 10), "", {false, 9, "invalid integer value"}},
        {definition(XOBA_PARAM_INT, -10, 10), "99999999999999999999", {false, 9, "invalid integer value"}},
        {definition(XOBA_PARAM_INT, -10, 10), "  5", {true, 0, ""}},
        // either extreme bound: no range at all
        {definition(XOBA_PARAM_INT, 5, kMax), "4", {true, 0, ""}},
        {definition(XOBA_PARAM_INT, 5, kMax), "-1", {true, 0, ""}},
        {definition(XOBA_PARAM_INT, kMin, 10), "11", {true, 0, ""}},
        {definition(XOBA_PARAM_INT, kMin, 10), "-9223372036854775808", {true, 0, ""}},
        {definition(XOBA_PARAM_INT, 5, kMax - 1), "4", {false, 8, "value is out of range"}},
        {definition(XOBA_PARAM_INT, kMin + 1, 10), "11", {false, 8, "value is out of range"}},
        {definition(XOBA_PARAM_INT, kMin, kMax), "123", {true, 0, ""}},
        // min above max as signed: an unsigned range
        {definition(XOBA_PARAM_INT, 0x10, static_cast<int64_t>(0xF000000000000000ULL)),
         "0xE000000000000000",
         {true, 0, ""}},
        {definition(XOBA_PARAM_INT, 0x10, static_cast<int64_t>(0xF000000000000000ULL)),
         "0xF000000000000001",
         {false, 8, "value is out of range"}},
        {definition(XOBA_PARAM_BOOL), "maybe", {false, 9, "invalid boolean value"}},
        {definition(XOBA_PARAM_BOOL), "Yes", {true, 0, ""}},
        {definition(XOBA_PARAM_STRING), std::string(1023, 's'), {true, 0, ""}},
        {definition(XOBA_PARAM_STRING), std::string(1024, 's'), {false, 9, "string value length exceeds maximum"}},
        {definition(7), "x", {false, 11, "unknown parameter type"}},
    };
    for (const auto& c : cases) {
        const Checked got = checkText(c.def, c.text);
        // Only the first 40 characters go into the failure text, because the string cases are over
        // a thousand characters long.
        EXPECT_EQ(got.ok, c.expected.ok) << c.text.substr(0, 40);
        EXPECT_EQ(got.code, c.expected.code) << c.text.substr(0, 40);
        EXPECT_EQ(got.message, c.expected.message) << c.text.substr(0, 40);
    }
}

TEST(ParamValue, SkipRangeCheckAndCheckValue)
{
    XOBAParameterInfo_t intDef = definition(XOBA_PARAM_INT, -10, 10);
    XOBAParameterValue_t v{};
    XOBAFactoryErrorMessage_t e{};
    // The type is compared as well as the number: intValue is 0 here, which lies within -10 to 10,
    // yet a boolean value against an integer definition gives code 7.
    v.dataType = XOBA_PARAM_BOOL;
    EXPECT_FALSE(pv::checkValue(&intDef, &v, &e));
    EXPECT_EQ(e.errorCode, 7u);
    EXPECT_STREQ(e.message, "type mispatch");
    v.dataType = XOBA_PARAM_INT;
    v.intValue = 11;
    EXPECT_FALSE(pv::checkValue(&intDef, &v, &e));
    EXPECT_EQ(e.errorCode, 8u);
    // Bounds are inclusive, so the minimum itself passes.
    v.intValue = -10;
    EXPECT_TRUE(pv::checkValue(&intDef, &v, &e));
    // Value and definition agree on type 9, so this gets past the type comparison and is refused
    // as unknown, with code 11 rather than 7.
    XOBAParameterInfo_t odd = definition(9);
    v.dataType = 9;
    EXPECT_FALSE(pv::checkValue(&odd, &v, &e));
    EXPECT_EQ(e.errorCode, 11u);

    // The flag is shared by the whole namespace. The test needs it off at the start, since the
    // refusals above depend on it.
    ASSERT_FALSE(pv::skipRangeCheck);
    pv::setSkipRangeCheck();
    v.dataType = XOBA_PARAM_INT;
    v.intValue = 1000;
    EXPECT_TRUE(pv::checkValue(&intDef, &v, &e));
    EXPECT_TRUE(pv::check(&intDef, "1000", &e));
    EXPECT_FALSE(pv::check(&intDef, "x", &e)); // still must be a number
    // Must be put back: left on, the out-of-range rows of CheckText would be accepted if that test
    // ran later in the same process.
    pv::skipRangeCheck = false;
}

// One value record and one text are carried through all the types, so that each refused call can
// be followed by a look at what the last successful one left behind.
TEST(ParamValue, ParseAndPrint)
{
    XOBAParameterValue_t v{};
    std::string text = "unchanged";
    v.dataType = XOBA_PARAM_BOOL;
    EXPECT_EQ(pv::parseFromString(&v, "on"), XOBA_STATUS_OK);
    EXPECT_EQ(v.intValue, 1);
    EXPECT_EQ(pv::parseFromString(&v, "perhaps"), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(v.intValue, 1);
    // Any non-zero number would do to show that printing does not depend on the stored 1: here 5
    // prints as "true".
    v.intValue = 5;
    EXPECT_EQ(pv::toString(&v, text), XOBA_STATUS_OK);
    EXPECT_EQ(text, "true");

    v.dataType = XOBA_PARAM_INT;
    EXPECT_EQ(pv::parseFromString(&v, "-1"), XOBA_STATUS_OK);
    EXPECT_EQ(v.intValue, -1);
    EXPECT_EQ(pv::toString(&v, text), XOBA_STATUS_OK);
    EXPECT_EQ(text, "-1");
    // A prefix without digits and a number followed by more text are both refused as a whole, and
    // the -1 stored before stays.
    EXPECT_EQ(pv::parseFromString(&v, "0x"), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(pv::parseFromString(&v, "1 2"), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(v.intValue, -1);

    v.dataType = XOBA_PARAM_STRING;
    // With the field full of 'z', index 4 tells padding from mere termination: "abc" ends with its
    // NUL at index 3, so index 4 is NUL only if the rest of the field is cleared too.
    std::memset(v.stringValue, 'z', sizeof v.stringValue);
    EXPECT_EQ(pv::parseFromString(&v, "abc"), XOBA_STATUS_OK);
    EXPECT_EQ(v.stringValue[1023], '\0');
    EXPECT_EQ(v.stringValue[4], '\0');
    EXPECT_EQ(pv::toString(&v, text), XOBA_STATUS_OK);
    EXPECT_EQ(text, "abc");
    // 1024 characters would fill the field and leave no room for the terminator, so the text is
    // refused and "abc" stays.
    EXPECT_EQ(pv::parseFromString(&v, std::string(1024, 'q')), XOBA_STATUS_IllegalArgument);
    EXPECT_STREQ(v.stringValue, "abc");
    std::memset(v.stringValue, 'y', sizeof v.stringValue); // no terminator: read only the field
    EXPECT_EQ(pv::toString(&v, text), XOBA_STATUS_OK);
    EXPECT_EQ(text.size(), 1024u);

    // Type 0 can be neither parsed nor printed, and the output text is left as it was.
    v.dataType = 0;
    text = "kept";
    EXPECT_EQ(pv::parseFromString(&v, "1"), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(pv::toString(&v, text), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(text, "kept");
}
