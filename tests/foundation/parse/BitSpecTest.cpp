// The field and bit-specification parser: ranges, expressions, nesting and its caret errors.
#include "foundation/parse/BitSpec.h"

#include "foundation/parse/TokenScanner.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vq::parse {
namespace {

// An Expr holds an offset and a length, not the characters, so it can only be read together with
// the string it was parsed from.
std::string text(const std::string& s, const Expr& e) { return s.substr(e.start, e.length); }

TEST(BitSpec, RangesOnBothSides)
{
    const std::string s = "ctrl[7:4] = status[3:0]";
    std::ostringstream err;
    BitSpec spec;
    const auto r = parseBitSpec(err, s, spec, 0, npos);
    EXPECT_TRUE(r.first);
    // npos means that the text was used up to its end; a real offset means that something is left.
    EXPECT_EQ(r.second, npos);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(text(s, spec.lhs.field), "ctrl");
    EXPECT_EQ(text(s, spec.rhs.field), "status");
    EXPECT_FALSE(spec.lhs.field.isNumber);
    for (const Expr* e : {&spec.lhs.msb, &spec.lhs.lsb, &spec.rhs.msb, &spec.rhs.lsb}) {
        EXPECT_TRUE(e->present);
        EXPECT_TRUE(e->isNumber);
    }
    EXPECT_EQ(spec.lhs.msb.value, 7u);
    EXPECT_EQ(spec.lhs.lsb.value, 4u);
    EXPECT_EQ(spec.rhs.msb.value, 3u);
    EXPECT_EQ(spec.rhs.lsb.value, 0u);

    // The numeric bounds print as sixteen hex digits and the names as they stand in the source.
    // The blanks around '=' are not kept.
    std::ostringstream printed;
    printBitSpec(printed, spec, s);
    EXPECT_EQ(printed.str(),
              "ctrl[0x0000000000000007:0x0000000000000004]="
              "status[0x0000000000000003:0x0000000000000000]");
}

TEST(BitSpec, SingleBitAndPlainField)
{
    // A single index is stored as the MSB and leaves the LSB absent, so code that reads a range
    // has to look at lsb.present first.
    const std::string s = "a[3]=b";
    std::ostringstream err;
    BitSpec spec;
    EXPECT_EQ(parseBitSpec(err, s, spec, 0, npos), std::make_pair(true, npos));
    EXPECT_TRUE(spec.lhs.msb.present);
    EXPECT_EQ(spec.lhs.msb.value, 3u);
    EXPECT_FALSE(spec.lhs.lsb.present);
    EXPECT_TRUE(spec.rhs.field.present);
    EXPECT_FALSE(spec.rhs.msb.present);
    EXPECT_FALSE(spec.rhs.lsb.present);
    std::ostringstream printed;
    printBitSpec(printed, spec, s);
    EXPECT_EQ(printed.str(), "a[0x0000000000000003]=b");
}

TEST(BitSpec, NumbersAndExpressions)
{
    // A number may stand where a field name does, and each bound is judged by itself: "WIDTH-1" is
    // not evaluated and stays text, while the 0 beside it becomes a value.
    const std::string s = "0x10 = x[WIDTH-1:0]";
    std::ostringstream err;
    BitSpec spec;
    EXPECT_TRUE(parseBitSpec(err, s, spec, 0, npos).first);
    EXPECT_TRUE(spec.lhs.field.isNumber);
    EXPECT_EQ(spec.lhs.field.value, 16u);
    EXPECT_EQ(text(s, spec.rhs.msb), "WIDTH-1");
    EXPECT_FALSE(spec.rhs.msb.isNumber);
    EXPECT_TRUE(spec.rhs.lsb.isNumber);
    EXPECT_EQ(spec.rhs.lsb.value, 0u);
}

TEST(BitSpec, NestedBrackets)
{
    // Brackets are matched in pairs, so the ']' behind the 1 closes x[1] and not the field of a.
    // The blanks around each bound are not part of it.
    const std::string s = "a[ x[1] : 0 ]=b";
    std::ostringstream err;
    BitSpec spec;
    EXPECT_TRUE(parseBitSpec(err, s, spec, 0, npos).first);
    EXPECT_EQ(text(s, spec.lhs.msb), "x[1]");
    EXPECT_EQ(text(s, spec.lhs.lsb), "0");
    std::ostringstream printed;
    printBitSpec(printed, spec, s);
    EXPECT_EQ(printed.str(), "a[x[1]:0x0000000000000000]=b");
}

TEST(BitSpec, Errors)
{
    struct Case {
        std::string text;
        std::string message;
        // The caret is the offset of the error in the text. The result is the same offset, except
        // that an error at the end of the text returns npos: "a[3:0" has its caret at 5, its
        // length, and so gives npos, while "a b" gives 2 for both.
        size_t caret;
        size_t result;
    };
    const Case cases[] = {
        {"a[3:0", "Expected ']'", 5, npos},
        {"a[:0]=b", "Field's MSB expression should be non-zero in length", 2, 2},
        {"a[3:]=b", "Field's LSB expression should be non-zero in length", 4, 4},
        {"a[]=b", "Field's MSB expression should be non-zero in length", 2, 2},
        {"[3:0]=b", "Expected a field name", 0, 0},
        {"a[1:0]", "Expected '=' but found end of string!", 6, npos},
        {"a b", "Expected '='", 2, 2},
        {"a=", "Expected a field name", 2, npos},
        {"a= [1]", "Expected a field name", 3, 3},
        {"   ", "Expected a field name", 3, npos},
        {"a[1", "Expected ']'", 3, npos},
        {"a[", "Expected ']'", 2, npos},
        {"a[x[1:0]=b", "Expected ']'", 10, npos},
    };
    // In the last case the only ']' closes the inner bracket of x, so the outer one is still open
    // when the text ends at 10.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream err;
        BitSpec spec;
        const auto r = parseBitSpec(err, c.text, spec, 0, npos);
        EXPECT_FALSE(r.first);
        EXPECT_EQ(r.second, c.result);
        // Both echoed lines are indented by four, so the caret stands right under the character at
        // its offset.
        EXPECT_EQ(err.str(), c.message + ":-\n    " + c.text + "\n    " + std::string(c.caret, ' ') + "^-- HERE\n");
    }
}

// The table above builds its expected text by counting blanks; here one of its cases is written
// out in full, so the column can be seen. The error is at offset 4, which makes eight blanks with
// the indent.
TEST(BitSpec, CaretLinesUpUnderTheEchoedText)
{
    std::ostringstream err;
    BitSpec spec;
    parseBitSpec(err, "a[3:]=b", spec, 0, npos);
    EXPECT_EQ(err.str(),
              "Field's LSB expression should be non-zero in length:-\n"
              "    a[3:]=b\n"
              "        ^-- HERE\n");
}

TEST(BitSpecList, TwoSpecifications)
{
    const std::string s = "a=b, c=d";
    std::ostringstream err;
    std::vector<BitSpec> out;
    EXPECT_EQ(parseBitSpecList(err, s, out, 0, npos), std::make_pair(true, npos));
    ASSERT_EQ(out.size(), 2u);
    std::ostringstream printed;
    printBitSpecList(printed, out, s);
    EXPECT_EQ(printed.str(), "a=b, c=d");
}

// A specification with no comma behind it ends the list. That is a success, not an error: the
// returned 4 is the offset of "c=d", where a caller can go on reading.
TEST(BitSpecList, StopsAtTrailingText)
{
    const std::string s = "a=b c=d";
    std::ostringstream err;
    std::vector<BitSpec> out;
    EXPECT_EQ(parseBitSpecList(err, s, out, 0, npos), std::make_pair(true, size_t{4}));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(err.str(), "");
}

// The specification that fails is not added, but the ones before it stay in the output. With no
// ']' anywhere, the search runs to the end of the text, so the caret stands at 11, behind the last
// character.
TEST(BitSpecList, ErrorKeepsEarlierSpecifications)
{
    const std::string s = "a=b, c[1:=d";
    std::ostringstream err;
    std::vector<BitSpec> out;
    const auto r = parseBitSpecList(err, s, out, 0, npos);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(err.str(), "Expected ']':-\n    a=b, c[1:=d\n               ^-- HERE\n");
}

// The last argument is an end offset, one past the 'b' at 10. Reaching it returns that same 11
// rather than npos, and the stored offsets count from the start of the whole string, not of the
// range.
TEST(BitSpec, RangeWithinLongerString)
{
    const std::string s = "xx a[2:1]=b yy";
    std::ostringstream err;
    BitSpec spec;
    const auto r = parseBitSpec(err, s, spec, 3, 11);
    EXPECT_EQ(r, std::make_pair(true, size_t{11}));
    EXPECT_EQ(spec.rhs.field.start, 10u);
}

// Looks at the scan's own record, which takes incomplete text without an error. A bracket left
// open prints as "mismatched", with the last bound as bare text, and a part that is missing ahead
// of others prints as "(null)".
TEST(ScanFieldSpec, DebugPrint)
{
    struct Case {
        std::string text;
        std::string printed;
    };
    const Case cases[] = {
        {"ctrl[7:4] = x", "bitspec: field:ctrl msb:7(0x0000000000000007) lsb:4(0x0000000000000004) trailing:= x"},
        {"a[3:0", "mismatched: field:a msb:3(0x0000000000000003) lsb:0"},
        {"[x]", "bitspec: field:(null) msb:x"},
        {"a[:0]", "bitspec: field:a msb:(null) lsb:0(0x0000000000000000)"},
        {"name", "field:name"},
        {"", ""},
        {"a[ W-1 ]", "bitspec: field:a msb:W-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream os;
        printFieldSpec(os, scanFieldSpec(c.text, 0, npos), c.text);
        EXPECT_EQ(os.str(), c.printed);
    }
}

// For a blank range every flag is false and every start is the end of the range, 3, so each piece
// can be taken as empty without testing its flag first.
TEST(ScanFieldSpec, FreshRecordForBlankRange)
{
    const FieldSpec f = scanFieldSpec("  \t", 0, 3);
    EXPECT_FALSE(f.hasField || f.hasMsb || f.hasLsb || f.complete || f.openBracket);
    EXPECT_EQ(f.fieldStart, 3u);
    EXPECT_EQ(f.msbStart, 3u);
    EXPECT_EQ(f.lsbStart, 3u);
    EXPECT_EQ(f.rest, 3u);
}

// The last argument is a length. In " 12 apples" the leading blank is skipped and the word behind
// the number does not stop it from counting as 12.
TEST(MakeExpr, NumberTestUsesTheFirstToken)
{
    const std::string s = " 12 apples";
    const Expr e = makeExpr(s, 0, s.size());
    EXPECT_TRUE(e.present);
    EXPECT_TRUE(e.isNumber);
    EXPECT_EQ(e.value, 12u);
    // Twenty nines do not fit into 64 bits; the text is then no number at all, instead of the
    // largest value that strtoull returns on overflow.
    EXPECT_FALSE(makeExpr("99999999999999999999", 0, 20).isNumber);
    // strtoull reads the sign: "-1" is all ones.
    EXPECT_TRUE(makeExpr("-1", 0, 2).isNumber);
    EXPECT_EQ(makeExpr("-1", 0, 2).value, UINT64_MAX);
    EXPECT_FALSE(makeExpr(std::string(63, '0') + "1", 0, 64).isNumber); // 64 bytes: no number
    EXPECT_FALSE(makeExpr("", 0, 0).isNumber);
}

// The reference is put together by hand from offsets into "f 5", to reach the printer with an LSB
// and no MSB.
TEST(PrintFieldRef, LsbWithoutMsb)
{
    const std::string s = "f 5";
    FieldRef ref;
    ref.field = makeExpr(s, 0, 1);
    ref.lsb = makeExpr(s, 2, 1);
    std::ostringstream os;
    printFieldRef(os, ref, s);
    EXPECT_EQ(os.str(), "f:0x0000000000000005]");
    // The right side is left empty here, and the output comes wrapped in "partial:[" and "]".
    BitSpec partial;
    partial.lhs = ref;
    std::ostringstream p;
    printBitSpec(p, partial, s);
    EXPECT_EQ(p.str(), "partial:[f:0x0000000000000005]=]");
}

} // namespace
} // namespace vq::parse
